// End to end in the program, offscreen, on the MapServer fixture's 3067 raster: a landmark is
// added and edited through the landmark editor, landmarks are imported from a KMZ file and
// exported to GPX through the manager box, a geocache's detail box switches between its
// description, logs and hint, and no hostile text from a file or the geocache database makes the
// pages fetch a remote image.

#include "poi/geocache.h"
#include "poi/geocaches.h"
#include "poi/landmarks.h"
#include "poi/selectionpoint.h"
#include "tests/poi/cachesfixture.h"
#include "tests/poi/landmarkfiles.h"
#include "tests/tracks/onmapfixture.h"

#include <QApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <cmath>
#include <memory>

using namespace onmap;
using namespace program;

namespace {

// The hostile cache of the fixture lies 5 km north and east of the point it is made around: so
// made, it lies at the map's centre.
constexpr double CachesSouth = 5000.0 / 111320.0;
const QString HostileCache = QStringLiteral("GC'QUOTE");
constexpr int HostilePlace = 12; // at the centre of the places around the map's centre

// Records the path of every request that reaches it.
class RequestRecorder : public QObject
{
public:
    RequestRecorder()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QList<QByteArray> line = socket->readLine().split(' ');
                    paths.append(QString::fromUtf8(line.value(1)));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port()).arg(path);
    }

    QStringList paths;

private:
    QTcpServer m_server;
};

// Made once the program runs, whose event loop serves it.
RequestRecorder *recorder = nullptr;

// In the visual tree, which also holds the rows of lists.
QQuickItem *findItem(QQuickItem *within, const QString &objectName)
{
    for (QQuickItem *child : within->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

QString imageTag(const QString &path)
{
    return QStringLiteral("<img src=\"%1\">").arg(recorder->url(path));
}

// The fixture's texts point at a port of their own; here they point at the recorder.
bool pointCachesAtRecorder(const QString &database)
{
    const QString port = QString::number(recorder->port());
    for (const char *column : { "desc", "logs", "hints", "title" }) {
        const QString statement
            = QStringLiteral("UPDATE geocaches SET \"%1\" = replace(\"%1\", 'PORT', ?)")
                  .arg(QLatin1String(column));
        if (!CachesDb::execute(database, statement, { port }))
            return false;
    }
    return true;
}

} // namespace

class tst_PoiPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addsAndEditsALandmark();
    void importsAndExportsLandmarks();
    void geocacheBoxSwitchesTexts_data();
    void geocacheBoxSwitchesTexts();
    void geocacheListShowsTheBoxRatings();
    void showsNoRemoteImage();

public slots:
    void recordNotice() { m_notices.append(noticeLines()); }

private:
    QQuickItem *item(const char *objectName) const;
    QQuickItem *loaded(const char *loader) const;
    void openPage(const char *loader, const QString &page);
    void click(QQuickItem *target);
    QQuickItem *button(QQuickItem *within, const QString &text) const;
    void recordNotices();
    void showInInfoBox(const QString &name, const QString &text, int type);

    QTemporaryDir m_files;
    QStringList m_notices;
};

void tst_PoiPages::initTestCase()
{
    QVERIFY(applicationView());
    QVERIFY2(wmsTestServerUrl().isValid(), "the WMS fixture is not running");
    recorder = new RequestRecorder;
    recorder->setParent(this);
    QVERIFY(recorder->listen());
    QVERIFY(pointCachesAtRecorder(QDir::home().filePath(QStringLiteral(".agtl/caches.db"))));
    QVERIFY(QQmlProperty(rootChild("notice"), QStringLiteral("fullText"))
                .connectNotifySignal(this, SLOT(recordNotice())));
}

QQuickItem *tst_PoiPages::item(const char *objectName) const
{
    return qobject_cast<QQuickItem *>(rootChild(objectName));
}

QQuickItem *tst_PoiPages::loaded(const char *loader) const
{
    return rootChild(loader)->property("item").value<QQuickItem *>();
}

void tst_PoiPages::openPage(const char *loader, const QString &page)
{
    QVERIFY(!loaded(loader));
    const bool box = qstrcmp(loader, "defaultLoader") == 0;
    QVERIFY(QMetaObject::invokeMethod(rootChild("menu"), box ? "openInBox" : "openFullscreen",
                                      Q_ARG(QVariant, page)));
    QVERIFY(loaded(loader));
    QTRY_COMPARE(loaded(loader)->property("state").toString(), QStringLiteral("show"));
}

void tst_PoiPages::click(QQuickItem *target)
{
    QVERIFY(target);
    QTRY_VERIFY_WITH_TIMEOUT(fullyShown(target), WaitMs);
    QTest::mouseClick(
        applicationView(), Qt::LeftButton, {},
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
}

// The framed part of the visible text button with that text; searched in the visual tree,
// which also holds the items a repeater makes.
QQuickItem *tst_PoiPages::button(QQuickItem *within, const QString &text) const
{
    for (QQuickItem *child : within->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->inherits("QQuickText") && child->property("text").toString() == text)
            return child->parentItem();
        if (QQuickItem *found = button(child, text))
            return found;
    }
    return nullptr;
}

void tst_PoiPages::recordNotices()
{
    m_notices.clear();
}

void tst_PoiPages::showInInfoBox(const QString &name, const QString &text, int type)
{
    QQuickItem *box = item("landmarkInfoBox");
    QVERIFY(QMetaObject::invokeMethod(box, "update", Q_ARG(QVariant, name), Q_ARG(QVariant, text),
                                      Q_ARG(QVariant, WalkStart.latitude()),
                                      Q_ARG(QVariant, WalkStart.longitude()),
                                      Q_ARG(QVariant, type)));
    box->setProperty("state", QStringLiteral("show"));
    QTRY_COMPARE(box->opacity(), 1.0);
}

// Saved through the editor at a point, the landmark becomes the selection; edited, it keeps
// its coordinate to the last digit.
void tst_PoiPages::addsAndEditsALandmark()
{
    auto *selection = contextObject<SelectionPoint>("selectionPoint");
    const GeoCoordinate point(WalkStart.latitude() + 0.0012345678, WalkStart.longitude());
    selection->setToCoordinate(point.latitude(), point.longitude());
    openPage("defaultLoader", QStringLiteral("LandmarkAdder.qml"));
    item("landmarkAdderName")->setProperty("text", QStringLiteral("Hut <b>1</b>"));
    item("landmarkAdderDescription")->setProperty("text", QStringLiteral("Warm & dry"));
    recordNotices();
    click(item("landmarkAdderSave"));
    // The first save also turns landmarks on, which is announced first.
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.value(m_notices.size() - 1),
                              QStringLiteral("Landmark Hut <b>1</b> added successfully."), WaitMs);
    QCOMPARE(m_notices.value(m_notices.size() - 2), QStringLiteral("Saving landmark..."));
    QTRY_VERIFY(!loaded("defaultLoader"));

    QCOMPARE(selection->type(), int(SelectionPoint::LandmarkType));
    const QPointF saved = selection->latLon();
    QCOMPARE(saved.x(), point.latitude());
    QCOMPARE(saved.y(), WalkStart.longitude());

    openPage("defaultLoader", QStringLiteral("LandmarkAdder.qml"));
    QCOMPARE(item("landmarkAdderName")->property("text").toString(),
             QStringLiteral("Hut <b>1</b>"));
    item("landmarkAdderName")->setProperty("text", QStringLiteral("Hut 2"));
    recordNotices();
    click(item("landmarkAdderSave"));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.value(1),
                              QStringLiteral("Landmark Hut 2 updated successfully."), WaitMs);
    QCOMPARE(m_notices.value(0), QStringLiteral("Updating landmark..."));
    QCOMPARE(selection->latLon(), saved);
    QTRY_VERIFY(!loaded("defaultLoader"));
}

// A KMZ file chosen in the box's file chooser is imported; the export writes GPX, which gpsbabel
// reads back.
void tst_PoiPages::importsAndExportsLandmarks()
{
    QList<LandmarkFiles::Place> places
        = LandmarkFiles::placesAround(WalkStart.latitude(), WalkStart.longitude());
    places[HostilePlace].name = imageTag(QStringLiteral("name.png")) + QStringLiteral("Hostile");
    places[HostilePlace].description = imageTag(QStringLiteral("x.png"));
    const QString kmz = LandmarkFiles::make(QDir(m_files.path()), QStringLiteral("kmz"), places);
    QVERIFY(!kmz.isEmpty());

    openPage("defaultLoader", QStringLiteral("LandmarkManagerBox.qml"));
    QVERIFY(QMetaObject::invokeMethod(loaded("defaultLoader"), "chooseImportFile"));
    QObject *chooser = rootChild("landmarkFileChooser");
    QVERIFY(chooser);
    recordNotices();
    QVERIFY(QMetaObject::invokeMethod(chooser, "open", Q_ARG(QVariant, QFileInfo(kmz).fileName()),
                                      Q_ARG(QVariant, QUrl::fromLocalFile(kmz)),
                                      Q_ARG(QVariant, false)));
    QTRY_VERIFY_WITH_TIMEOUT(m_notices.size() >= 2, WaitMs);
    QCOMPARE(m_notices.at(0), QStringLiteral("Importing landmarks..."));
    QVERIFY2(m_notices.at(1).startsWith(QLatin1String("Landmarks imported successfully from "))
                 && m_notices.at(1).endsWith(QLatin1String("places.kmz")),
             qPrintable(m_notices.at(1)));
    QTRY_VERIFY(!loaded("defaultLoader"));

    const QString gpx = QDir(m_files.path()).filePath(QStringLiteral("export.gpx"));
    // The platform's save dialog does not answer reliably offscreen; the pages test presses the
    // box's export, here the model exports and the root page announces it.
    recordNotices();
    QVERIFY(contextObject<Landmarks>("landmarks")->exportLandmarks(gpx));
    QTRY_COMPARE_WITH_TIMEOUT(m_notices.value(0),
                              QStringLiteral("Landmarks exported successfully to ") + gpx, WaitMs);
    const std::optional<QList<LandmarkFiles::Place>> exported
        = LandmarkFiles::readBack(QStringLiteral("gpsbabel"), gpx, QStringLiteral("gpx"));
    QVERIFY(exported);
    for (const LandmarkFiles::Place &place : places) {
        QVERIFY2(std::any_of(exported->cbegin(), exported->cend(),
                             [&place](const LandmarkFiles::Place &read) {
                                 return read.name == place.name
                                     && read.description == place.description;
                             }),
                 qPrintable(place.name));
    }
}

void tst_PoiPages::geocacheBoxSwitchesTexts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("extraInfoType");

    QTest::newRow("logs") << "Logs" << 1;
    QTest::newRow("hints") << "Hints" << 2;
    QTest::newRow("description") << "Description" << 0;
}

// The selected cache's box shows its sanitised HTML formatted, whichever text is chosen.
void tst_PoiPages::geocacheBoxSwitchesTexts()
{
    QFETCH(QString, button);
    QFETCH(int, extraInfoType);

    auto *caches = contextObject<Geocaches>("geocaches");
    QVERIFY(caches->enable());
    Geocache cache = caches->geocache(HostileCache);
    QVERIFY(cache.isValid());
    auto *selection = contextObject<SelectionPoint>("selectionPoint");
    selection->setToGeocache(HostileCache);
    showInInfoBox(cache.title(), selection->extraInfo(), SelectionPoint::GeocacheType);

    QQuickItem *box = item("landmarkInfoBox");
    click(this->button(box, button));
    const QString expected = extraInfoType == 1 ? cache.logsToHtml()
        : extraInfoType == 2                    ? cache.hints()
                                                : cache.toHtml();
    QCOMPARE(box->property("descriptionText").toString(), expected);
    QCOMPARE(item("landmarkInfoDescription")->property("textFormat").toInt(), int(Qt::RichText));
    QCOMPARE(item("landmarkInfoName")->property("text").toString(), cache.title());
    box->setProperty("state", QStringLiteral("hide"));
}

// A row of the list shows a cache's ratings as its details do: with their halves, labelled, in
// one order.
void tst_PoiPages::geocacheListShowsTheBoxRatings()
{
    auto *caches = contextObject<Geocaches>("geocaches");
    QVERIFY(caches->enable());
    QTRY_VERIFY_WITH_TIMEOUT(caches->rowCount() > 0, WaitMs);
    const Geocache cache = caches->geocache(HostileCache);
    QCOMPARE(cache.ratings(), QStringLiteral("(D 2.5 / T 1.5)"));
    QVERIFY(cache.toHtml().contains(QStringLiteral("<br>(D 2.5 / T 1.5)\t")));

    openPage("fullscreenLoader", QStringLiteral("GeocacheViewer.qml"));
    QQuickItem *row = nullptr;
    QTRY_VERIFY((
        row = findItem(loaded("fullscreenLoader"), QStringLiteral("geocacheRow-") + HostileCache)));
    const QStringList details
        = row->property("details").value<QJSValue>().toVariant().toStringList();
    QCOMPARE(details.value(0), cache.ratings());
    loaded("fullscreenLoader")->setProperty("state", QStringLiteral("hide"));
    QTRY_VERIFY(!loaded("fullscreenLoader"));
}

// The hostile landmark and cache in the info box and both lists; then an image of a rich text
// made for the purpose is fetched, which shows that a fetch would have been seen.
void tst_PoiPages::showsNoRemoteImage()
{
    auto *marks = contextObject<Landmarks>("landmarks");
    auto *caches = contextObject<Geocaches>("geocaches");
    QVERIFY(marks->enable());
    QVERIFY(caches->enable());
    marks->updateLandmarks(true);
    QTRY_VERIFY_WITH_TIMEOUT(marks->rowCount() > 0, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(caches->rowCount() > 0, WaitMs);

    const QString hostile = imageTag(QStringLiteral("name.png")) + QStringLiteral("Hostile");
    showInInfoBox(hostile, imageTag(QStringLiteral("x.png")), 2);
    QCOMPARE(item("landmarkInfoDescription")->property("textFormat").toInt(), int(Qt::PlainText));
    const Geocache cache = caches->geocache(HostileCache);
    showInInfoBox(cache.title(), cache.toHtml(), 3);
    showInInfoBox(cache.title(), cache.logsToHtml(), 3);
    item("landmarkInfoBox")->setProperty("state", QStringLiteral("hide"));

    QString hostileId;
    for (int row = 0; row < marks->rowCount(); ++row) {
        if (marks->data(marks->index(row), Landmarks::NameRole).toString() == hostile)
            hostileId = marks->data(marks->index(row), Landmarks::LocalIdRole).toString();
    }
    QVERIFY(!hostileId.isEmpty());
    openPage("fullscreenLoader", QStringLiteral("LandmarkViewer.qml"));
    QTRY_VERIFY(findItem(loaded("fullscreenLoader"), QStringLiteral("landmarkRow-") + hostileId));
    loaded("fullscreenLoader")->setProperty("state", QStringLiteral("hide"));
    QTRY_VERIFY(!loaded("fullscreenLoader"));
    openPage("fullscreenLoader", QStringLiteral("GeocacheViewer.qml"));
    QTRY_VERIFY(
        findItem(loaded("fullscreenLoader"), QStringLiteral("geocacheRow-") + HostileCache));
    loaded("fullscreenLoader")->setProperty("state", QStringLiteral("hide"));
    QTRY_VERIFY(!loaded("fullscreenLoader"));

    QQmlComponent control(applicationView()->engine());
    control.setData(
        QStringLiteral("import QtQuick 2.15\nText { textFormat: Text.RichText; text: '%1' }")
            .arg(imageTag(QStringLiteral("control.png")))
            .toUtf8(),
        QUrl());
    std::unique_ptr<QObject> text(control.create());
    QVERIFY2(text, qPrintable(control.errorString()));
    qobject_cast<QQuickItem *>(text.get())->setParentItem(applicationView()->rootObject());
    QTRY_VERIFY_WITH_TIMEOUT(recorder->paths.contains(QStringLiteral("/control.png")), WaitMs);
    // The engine may ask for the control again once the recorder has closed the connection.
    QStringList others = recorder->paths;
    others.removeAll(QStringLiteral("/control.png"));
    QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
}

int main(int argc, char *argv[])
{
    return runInTheProgram<tst_PoiPages>(argc, argv, [](const QString &folder) {
        return writeSettings(folder, WalkStart)
            && !CachesDb::makeFixture(folder + QStringLiteral("/../../.agtl/caches.db"),
                                      WalkStart.latitude() - CachesSouth,
                                      WalkStart.longitude()
                                          - CachesSouth
                                              / std::cos(qDegreesToRadians(WalkStart.latitude())))
                    .isEmpty();
    });
}

#include "tst_poipages.moc"

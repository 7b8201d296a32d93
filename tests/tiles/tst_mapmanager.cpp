/*
 * Runs MapManager through Qt Test against real settings files in a temporary folder. A test
 * usually writes ini text, loads it through registryOn(), and compares either the maps in memory,
 * flattened to strings by summary(), or what ends up in the file. Maps find their layers through a
 * WMSManager, so the servers have to be loaded before a registry reads its maps, and must outlive
 * it. Most failure cases pair the in-memory result with a look at the file, because keeping the
 * user's settings intact matters as much as reading them.
 */
#include "geo/layer.h"
#include "geo/map.h"
#include "geo/scales.h"
#include "tests/common/missingasroot.h"
#include "tests/common/smallfilesystem.h"
#include "tests/common/temporaryfolder.h"
#include "tests/tiles/settingsfiles.h"
#include "tiles/mapmanager.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// "name type epsg: layer(steps) ..." for every map the registry lists, base maps first.
QStringList summary(MapManager &maps)
{
    QStringList result;
    QVariantList names = maps.baseMapNames();
    names.append(maps.layerMapNames());
    // qAsConst keeps the loop from detaching the list, which would copy it.
    for (const QVariant &name : qAsConst(names)) {
        const Map *map = maps.getMap(name.toString());
        QStringList layers;
        for (const Layer *layer : map->layers())
            layers << layer->name() + QLatin1Char('(')
                    + layer->scaleStrings().join(QLatin1Char('/')) + QLatin1Char(')');
        // An unset type leaves two spaces between name and code, as in "Map  3067: ...", and a map
        // without layers ends in ": ". The expected strings below depend on both.
        result << QStringLiteral("%1 %2 %3: %4")
                      .arg(map->name(), map->typeString())
                      .arg(map->epsg())
                      .arg(layers.join(QLatin1Char(' ')));
    }
    return result;
}

// The smallest complete map. Tests derive their variants with QByteArray(BaseMap).replace(...),
// where the copy is needed because replace() edits in place. A replacement whose search text no
// longer occurs here changes nothing, silently, so edit this text together with the rows that
// search it. The backslashes are how QSettings writes nested keys in an ini file: layer\1\name is
// read as layer/1/name.
const QByteArray BaseMap
    = "[Map]\nepsg=3067\ntype=baseMap\nlayer\\1\\name=b_layer\nlayer\\1\\wms=Topo/Maps\n"
      "layer\\1\\scales=1.0000000000\nlayer\\size=1\n";

// A second server in the grid of "b_layer": a layer of coarser tiles, and one whose tiles are
// as wide as the widest of "b_layer".
const QByteArray CoarseServer
    = "[Coarse]\nurl=http://127.0.0.1:1/coarse\nlayer\\1\\name=overview\nlayer\\1\\epsg=3067\n"
      "layer\\1\\scaleHintMin=16\nlayer\\1\\scaleHintMax=64\nlayer\\2\\name=twin\n"
      "layer\\2\\epsg=3067\nlayer\\2\\scaleHintMin=8\nlayer\\2\\scaleHintMax=8\nlayer\\size=2\n";

// A layer as the map pages choose it.
QVariant chosenLayer(const char *wms, const char *name)
{
    // These keys are the ones createMap() is given. layerInTheMapsGrid() adds a third, "epsg", to
    // tell apart layers of the same name.
    return QVariantMap({ { QStringLiteral("wms"), QString::fromUtf8(wms) },
                         { QStringLiteral("name"), QString::fromUtf8(name) } });
}

} // namespace

// Qt Test runs the private slots in order and feeds the rows of a "_data" slot to the slot of the
// same name. init() and cleanup() surround each row, not just each slot, so no row sees the files
// or servers of another.
class TestMapManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void goldenRoundTrip();
    void reading_data();
    void reading();
    void baseCoordinateIsReadBack();
    void nameTakenInEitherList();
    void queries();
    void savingIsExplicit_data();
    void savingIsExplicit();
    void unresolvedMapsAreKept_data();
    void unresolvedMapsAreKept();
    void brokenFileIsKept_data();
    void brokenFileIsKept();
    void missingFile();
    void createMap_data();
    void createMap();
    void destroyingDeletesItsMaps();
    void unusableScalesAreRefused_data();
    void unusableScalesAreRefused();
    void layerInTheMapsGrid();
    void unreadableFileIsKept_data();
    void unreadableFileIsKept();
    void unchangedFileIsNotWritten_data();
    void unchangedFileIsNotWritten();

private:
    std::unique_ptr<MapManager> registryOn(const QByteArray &contents);

    // Assigning a new folder in init() deletes the previous one with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only a path after init(): no file exists there until a test writes one, which missingFile()
    // relies on.
    QString m_file;
    // Declared before m_servers, which is given its address: members are destroyed in reverse
    // order, so the network manager goes last.
    QNetworkAccessManager m_network;
    // The servers of the current row. Registries get this as a raw pointer, so a test that swaps
    // it does so before it creates a registry.
    std::unique_ptr<WMSManager> m_servers;
};

// Sets up a fresh folder and a loaded server registry. If a check fails here, Qt Test does not run
// the test function for that row.
void TestMapManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("map_settings.ini"));
    const QString serverFile = m_dir->filePath(QStringLiteral("wms_settings.ini"));
    // Work on a copy, since createMap() appends a server to this file and the test data must stay
    // as it is.
    QVERIFY(QFile::copy(QFINDTESTDATA("data/registry/wms_settings.ini"), serverFile));
    m_servers = std::make_unique<WMSManager>(serverFile, &m_network);
    // The 1 is not a count of servers: createMap() expects the same result after it has added
    // another one to the file.
    QCOMPARE(m_servers->loadSettings(), 1);
}

void TestMapManager::cleanup()
{
    // Registries are local to the test functions, so none is left holding this pointer by now.
    m_servers.reset();
}

// Replaces the map file with the given text and loads it. The text is written first because
// loadSettings() reads the file as it stands at that moment. The registry uses the current
// m_servers, and the caller owns it and must let it go before the servers.
std::unique_ptr<MapManager> TestMapManager::registryOn(const QByteArray &contents)
{
    writeAll(m_file, contents);
    auto maps = std::make_unique<MapManager>(m_file, m_servers.get());
    maps->loadSettings();
    return maps;
}

// Reading the sample file and saving it unchanged must reproduce it byte for byte, including key
// order and number format.
void TestMapManager::goldenRoundTrip()
{
    const QByteArray golden = readAll(QFINDTESTDATA("data/registry/map_settings.ini"));
    QVERIFY(!golden.isEmpty());
    auto maps = registryOn(golden);
    // "Finland/South" has a slash in its name on purpose: QSettings treats a slash as a group
    // separator, so such a name only survives if it is escaped on the way in and out.
    QCOMPARE(
        summary(*maps),
        QStringList(
            { QStringLiteral(
                  "Finland/South baseMap 3067: b_layer(0.5000000000/1.0000000000/4.0000000000)"),
              QStringLiteral("UTM 35 baseMap 32635: utm(2.0000000000/16.0000000000)"),
              QStringLiteral("Sweden layer 3006: a_layer(1.0000000000)") }));
    QVERIFY(maps->saveSettings());
    // Line by line, so that a failure names the first line that differs.
    QCOMPARE(readAll(m_file).split('\n'), golden.split('\n'));
}

// Most rows change one detail of BaseMap and give the summary expected from it. An empty list
// means that no map is offered.
void TestMapManager::reading_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("maps");

    QTest::newRow("complete") << BaseMap
                              << QStringList(
                                     { QStringLiteral("Map baseMap 3067: b_layer(1.0000000000)") });
    // Kept aside, not offered without its layer.
    QTest::newRow("unknown server")
        << QByteArray(BaseMap).replace("wms=Topo/Maps", "wms=Gone") << QStringList();
    QTest::newRow("unknown layer")
        << QByteArray(BaseMap).replace("name=b_layer", "name=c_layer") << QStringList();
    // The type comes out empty, hence the double space, yet the map is still listed.
    QTest::newRow("no type is an overlay of unset type")
        << QByteArray(BaseMap).replace("type=baseMap\n", "")
        << QStringList({ QStringLiteral("Map  3067: b_layer(1.0000000000)") });
    // The type text is matched by case: "basemap" is not "baseMap" and counts as unset.
    QTest::newRow("other type text")
        << QByteArray(BaseMap).replace("type=baseMap", "type=basemap")
        << QStringList({ QStringLiteral("Map  3067: b_layer(1.0000000000)") });
    // With no epsg line the map takes the 3067 of b_layer.
    QTest::newRow("first layer sets the code")
        << QByteArray(BaseMap).replace("epsg=3067\n", "")
        << QStringList({ QStringLiteral("Map baseMap 3067: b_layer(1.0000000000)") });
    // "abc" is no number and gives 0, and there is no layer to supply a code instead.
    QTest::newRow("code without layers stays") << QByteArray("[Map]\nepsg=abc\ntype=layer\n")
                                               << QStringList({ QStringLiteral("Map layer 0: ") });
    // QSettings returns a quoted value as one string but splits an unquoted one at its commas into
    // a list. This row covers the string and the next one the list. The steps also come back
    // sorted: "2, 1" gives 1/2.
    QTest::newRow("quoted, hand-edited scales")
        << QByteArray(BaseMap).replace("scales=1.0000000000", "scales=\"2, 1\"")
        << QStringList({ QStringLiteral("Map baseMap 3067: b_layer(1.0000000000/2.0000000000)") });
    // The hints of b_layer run from 0.5 to 8, so 0.1 and 100 fall outside and only 4 remains.
    QTest::newRow("steps outside the hints dropped")
        << QByteArray(BaseMap).replace("scales=1.0000000000", "scales=0.1, 4, 100")
        << QStringList({ QStringLiteral("Map baseMap 3067: b_layer(4.0000000000)") });
    // The server has that layer only in another grid: the map is kept aside, not cut down.
    QTest::newRow("layer of another code keeps the map aside")
        << QByteArray(BaseMap).replace("layer\\size=1",
                                       "layer\\2\\name=a_layer\nlayer\\2\\wms=Topo/Maps\n"
                                       "layer\\2\\scales=1\nlayer\\size=2")
        << QStringList();
    // The count is not to be trusted as a loop bound or an allocation size. Only entry 1 exists,
    // and the absent ones are passed over without spoiling the map.
    QTest::newRow("huge layer count")
        << QByteArray(BaseMap).replace("layer\\size=1", "layer\\size=2147483647")
        << QStringList({ QStringLiteral("Map baseMap 3067: b_layer(1.0000000000)") });
    // Shows that the entry at the last index is really looked at: a_layer is in another grid than
    // the map, so finding it keeps the map aside. Were it skipped, b_layer would remain and the
    // map would be listed.
    QTest::newRow("huge count, entry at the huge index")
        << QByteArray(BaseMap).replace("layer\\size=1",
                                       "layer\\2147483647\\name=a_layer\n"
                                       "layer\\2147483647\\wms=Topo/Maps\n"
                                       "layer\\size=2147483647")
        << QStringList();
    // The length is given because the text holds a zero byte: without it the QByteArray would end
    // after the first two bytes.
    QTest::newRow("garbage") << QByteArray("\xff\xfe\x00[[]]\n=\n", 10) << QStringList();
}

void TestMapManager::reading()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, maps);

    auto registry = registryOn(contents);
    QCOMPARE(summary(*registry), maps);
}

// The coordinate is checked twice, in the loaded map and in the saved file, so that a value read
// but lost on saving is noticed.
void TestMapManager::baseCoordinateIsReadBack()
{
    auto maps = registryOn(
        QByteArray(BaseMap).replace("[Map]\n", "[Map]\nbaseCoordLat=60.17\nbaseCoordLon=24.94\n"));
    // QVERIFY returns from the function on failure, so the null check protects the lines that
    // dereference the map.
    const Map *map = maps->getMap(QStringLiteral("Map"));
    QVERIFY(map);
    // Compared with a tolerance because the value passes through decimal text; 1e-9 degrees is
    // about a tenth of a millimetre on the ground.
    QVERIFY(qAbs(map->baseCoordinate().latitude() - 60.17) < 1e-9);
    QVERIFY(qAbs(map->baseCoordinate().longitude() - 24.94) < 1e-9);

    QVERIFY(maps->saveSettings());
    // Opened separately, so that the values come from the file and not from the registry.
    const QSettings saved(m_file, QSettings::IniFormat);
    QVERIFY(qAbs(saved.value(QStringLiteral("Map/baseCoordLat")).toDouble() - 60.17) < 1e-9);
    QVERIFY(qAbs(saved.value(QStringLiteral("Map/baseCoordLon")).toDouble() - 24.94) < 1e-9);
}

// Base maps and overlays share one set of names, because a name is also the group of the map in
// the settings file.
void TestMapManager::nameTakenInEitherList()
{
    auto maps = registryOn(BaseMap);
    auto overlay = std::make_unique<Map>();
    overlay->setName(QStringLiteral("Map"));
    overlay->setType(QStringLiteral("layer"));
    // A refused map stays with the caller, so get() is passed and the same object is tried again.
    // Only the last call, which is expected to succeed, hands it over with release().
    QVERIFY(!maps->addMap(overlay.get()));
    overlay->setType(QStringLiteral("baseMap"));
    QVERIFY(!maps->addMap(overlay.get()));
    overlay->setName(QStringLiteral("Other"));
    overlay->setType(QStringLiteral("layer"));
    QVERIFY(maps->addMap(overlay.release()));

    QVERIFY(maps->saveSettings());
    const auto reread = std::make_unique<MapManager>(m_file, m_servers.get());
    reread->loadSettings();
    // "Other" has no layers and no code, yet it is saved and read back as an overlay.
    QCOMPARE(summary(*reread),
             QStringList({ QStringLiteral("Map baseMap 3067: b_layer(1.0000000000)"),
                           QStringLiteral("Other layer 0: ") }));
}

// Covers the lookups on the sample file, first with known names, then with unknown ones, which
// must give empty results instead of failing.
void TestMapManager::queries()
{
    auto maps = registryOn(readAll(QFINDTESTDATA("data/registry/map_settings.ini")));
    QCOMPARE(maps->baseMapNames(),
             QVariantList({ QStringLiteral("Finland/South"), QStringLiteral("UTM 35") }));
    // Code 0 means no filter. With 3006 the list holds the overlays of that grid, and with 3067
    // none, since the only overlay is Swedish.
    QCOMPARE(maps->layerMapNames(0), QVariantList({ QStringLiteral("Sweden") }));
    QCOMPARE(maps->layerMapNames(3006), QVariantList({ QStringLiteral("Sweden") }));
    QVERIFY(maps->layerMapNames(3067).isEmpty());
    QCOMPARE(maps->mapLayers(QStringLiteral("Sweden")),
             QVariantList({ QStringLiteral("a_layer") }));
    QCOMPARE(maps->lastLayer(QStringLiteral("UTM 35")), QStringLiteral("utm"));
    QCOMPARE(maps->layerCount(QStringLiteral("Finland/South")), 1);

    const QString unknown = QStringLiteral("nope");
    QVERIFY(!maps->getMap(unknown));
    QVERIFY(maps->mapLayers(unknown).isEmpty());
    QVERIFY(maps->lastLayer(unknown).isEmpty());
    QCOMPARE(maps->layerCount(unknown), 0);
    // When the map or the layer is unknown, the answer is a layer with code 0, so callers can tell
    // by epsg().
    QCOMPARE(maps->getLayer(unknown, QStringLiteral("utm"), 4.0).epsg(), 0);
    QCOMPARE(maps->getLayer(QStringLiteral("UTM 35"), unknown, 4.0).epsg(), 0);

    // The requested scale is taken over as it is: 4 is not among the steps of "utm" in the file,
    // which are 2 and 16.
    const Layer layer = maps->getLayer(QStringLiteral("UTM 35"), QStringLiteral("utm"), 4.0);
    QCOMPARE(layer.epsg(), 32635);
    QCOMPARE(layer.scale(), 4.0);
    // The client is found by the server's name, here one with a percent sign and a space, both of
    // which QSettings escapes in ini keys.
    QCOMPARE(layer.wmsClient(), m_servers->wms(QStringLiteral("50% off")));
}

void TestMapManager::savingIsExplicit_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("saveSettings writes the file") << true;
    QTest::newRow("destroying leaves the file") << false;
}

// Only a call to save may touch the file. The same steps run with and without saveSettings(), and
// then the file is compared with what it held before the last map was added.
void TestMapManager::savingIsExplicit()
{
    QFETCH(bool, save);
    // "Stray" carries a key x that the registry does not know. Saving keeps the group as a map but
    // drops x, so a save visibly changes the file.
    const QByteArray before = BaseMap + "[Stray]\nlayer\\size=0\nx=1\n";
    QByteArray written = before;
    {
        auto maps = registryOn(before);
        if (save) {
            QVERIFY(maps->saveSettings());
            written = readAll(m_file);
        }
        // A map added after the last save, not made by the user, goes with the registry.
        auto added = std::make_unique<Map>();
        added->setName(QStringLiteral("Unsaved"));
        added->setType(QStringLiteral("baseMap"));
        QVERIFY(maps->addMap(added.release()));
    }
    // The registry was destroyed at the end of the block, so a destructor that saved would have
    // added "Unsaved" here.
    QCOMPARE(readAll(m_file), written);
    // Guards the comparison above: if saving changed nothing, the two rows could not be told
    // apart.
    QCOMPARE(written == before, !save);
    const QSettings saved(m_file, QSettings::IniFormat);
    QCOMPARE(saved.childGroups(), QStringList({ QStringLiteral("Map"), QStringLiteral("Stray") }));
    QCOMPARE(saved.contains(QStringLiteral("Stray/x")), !save);
    QCOMPARE(saved.value(QStringLiteral("Map/layer/1/wms")).toString(),
             QStringLiteral("Topo/Maps"));
}

void TestMapManager::unresolvedMapsAreKept_data()
{
    // "lacking" is the part of the notice that says what is missing, the server or the layer.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("lacking");

    QTest::newRow("server gone") << QByteArray(BaseMap).replace("wms=Topo/Maps", "wms=Gone")
                                 << QStringLiteral("wms_settings.ini has no WMS server \"Gone\"");
    QTest::newRow("layer gone") << QByteArray(BaseMap).replace("name=b_layer", "name=c_layer")
                                << QStringLiteral(
                                       "the WMS server \"Topo/Maps\" has no layer \"c_layer\"");
}

// A map whose layer the servers lack is not offered, keeps its name, goes back into the file as
// it was, and is whole again once the server has the layer.
void TestMapManager::unresolvedMapsAreKept()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, lacking);

    // "Other" needs no layer and loads normally, so exactly one notice is expected for the two
    // maps.
    const QByteArray file = contents + "[Other]\nepsg=3067\ntype=layer\n";
    auto maps = registryOn(file);
    QCOMPARE(maps->notices().size(), 1);
    QVERIFY2(maps->notices().first().contains(QLatin1String("Map \"Map\"")),
             qPrintable(maps->notices().first()));
    QVERIFY2(maps->notices().first().contains(lacking), qPrintable(maps->notices().first()));
    QVERIFY(maps->getMap(QStringLiteral("Map")) == nullptr);
    // The name counts as taken although getMap() finds nothing; a new map of that name would
    // overwrite the kept entry in the file.
    QVERIFY(!maps->createMap(QStringLiteral("Map"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    // createMap() saves at once, so this is also what writes the kept map back. Destroying the
    // registry afterwards writes nothing.
    QVERIFY(maps->createMap(QStringLiteral("New"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    maps.reset();

    // The original text gets a file of its own, so that both sides are parsed by QSettings and
    // differences of layout do not matter.
    const QString beforeFile = m_dir->filePath(QStringLiteral("before.ini"));
    QVERIFY(writeAll(beforeFile, file));
    QSettings before(beforeFile, QSettings::IniFormat);
    const QSettings after(m_file, QSettings::IniFormat);
    QCOMPARE(
        after.childGroups(),
        QStringList({ QStringLiteral("Map"), QStringLiteral("New"), QStringLiteral("Other") }));
    before.beginGroup(QStringLiteral("Map"));
    // The keys are epsg, type, layer/size, and name, wms and scales of layer 1. The count makes
    // sure that the loop below has something to compare.
    QCOMPARE(before.allKeys().size(), 6);
    for (const QString &key : before.allKeys()) {
        QCOMPARE(after.value(QStringLiteral("Map/") + key).toString(),
                 before.value(key).toString());
    }
    // Equal counts rule out keys added to the map; the loop above only finds lost or changed ones.
    QCOMPARE(after.allKeys().filter(QStringLiteral("Map/")).size(), before.allKeys().size());

    // A new path: QSettings caches a file by size and time stamp, and the mended layer name is
    // as long as the lost one.
    const QString fixedFile = m_dir->filePath(QStringLiteral("fixed.ini"));
    // Each row needs just one of these replacements, and the other finds nothing to replace.
    QVERIFY(writeAll(
        fixedFile,
        readAll(m_file).replace("wms=Gone", "wms=Topo/Maps").replace("c_layer", "b_layer")));
    MapManager reread(fixedFile, m_servers.get());
    reread.loadSettings();
    QVERIFY(reread.notices().isEmpty());
    QCOMPARE(reread.mapLayers(QStringLiteral("Map")), QVariantList({ QStringLiteral("b_layer") }));
}

void TestMapManager::brokenFileIsKept_data()
{
    QTest::addColumn<QByteArray>("contents");
    for (const auto &broken : brokenSettingsFiles())
        QTest::newRow(broken.first) << broken.second;
}

// A file that does not parse gives no maps and a notice naming it, and is not written while
// there is nothing to keep; a map made then moves it aside under the name the notice gave.
void TestMapManager::brokenFileIsKept()
{
    QFETCH(QByteArray, contents);

    auto maps = registryOn(contents);
    QVERIFY(maps->baseMapNames().isEmpty() && maps->layerMapNames().isEmpty());
    QCOMPARE(maps->notices().size(), 1);
    const QString notice = maps->notices().first();
    const QString aside = m_file + QStringLiteral(".broken");
    // The space after the path matters: the name of the copy, which ends in ".broken", begins with
    // the same path, and without the space it alone would satisfy the check.
    QVERIFY2(notice.contains(m_file + QLatin1Char(' ')), qPrintable(notice));
    QVERIFY2(notice.contains(aside), qPrintable(notice));
    // With no maps to store, saving succeeds and still leaves the unparsable text in place.
    QVERIFY(maps->saveSettings());
    QCOMPARE(readAll(m_file), contents);

    // The spy is connected before createMap() so that it cannot miss the signal.
    QSignalSpy told(maps.get(), &MapManager::settingsFileFailed);
    QVERIFY(maps->createMap(QStringLiteral("New"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    QCOMPARE(readAll(aside), contents);
    QCOMPARE(QSettings(m_file, QSettings::IniFormat).childGroups(),
             QStringList({ QStringLiteral("New") }));
    // wait() only counts signals that arrive while it runs. The signal therefore has to come from
    // the event loop after createMap() has returned, not from inside the call.
    QVERIFY(told.wait(10000));
    QVERIFY2(told.first().first().toString().contains(aside),
             qPrintable(told.first().first().toString()));
}

// A first start without a file is an ordinary case and gives an empty registry.
void TestMapManager::missingFile()
{
    MapManager maps(m_file, m_servers.get());
    maps.loadSettings();
    QVERIFY(maps.baseMapNames().isEmpty());
    QVERIFY(maps.layerMapNames().isEmpty());
}

void TestMapManager::createMap_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("baseMap");
    QTest::addColumn<QVariantList>("layers");
    QTest::addColumn<QString>("created"); // empty when refused
    QTest::addColumn<QString>("error");

    const QVariant fine = chosenLayer("Topo/Maps", "b_layer");
    const QVariant coarse = chosenLayer("Coarse", "overview");
    // The steps double from the lower hint to the upper one: 0.5, 1, 2, 4, 8. By the same rule
    // "overview", with hints 16 to 64, gets 16, 32 and 64.
    const QString fineSteps = QStringLiteral(
        "b_layer(0.5000000000/1.0000000000/2.0000000000/4.0000000000/8.0000000000)");
    QTest::newRow("base map") << "New" << true << QVariantList({ fine })
                              << QStringLiteral("New baseMap 3067: ") + fineSteps << QString();
    // The layers are chosen as b_layer, then overview, but come out in reverse, since 64 is wider
    // than 8.
    QTest::newRow("overlay of two servers, widest first")
        << "New" << false << QVariantList({ fine, coarse })
        << QStringLiteral("New layer 3067: overview(16.0000000000/32.0000000000/64.0000000000) ")
            + fineSteps
        << QString();
    QTest::newRow("blank name") << " " << true << QVariantList({ fine }) << QString()
                                << "The map needs a name.";
    // The request is for an overlay and the existing "Map" is a base map, so this checks the name
    // across both lists.
    QTest::newRow("name of a base map, as an overlay")
        << "Map" << false << QVariantList({ fine }) << QString()
        << "A map named \"Map\" exists already.";
    QTest::newRow("no layers") << "New" << true << QVariantList() << QString()
                               << "Choose at least one layer.";
    // The first choice is good and the second is not: the whole map is refused, not created with
    // the remaining layer.
    QTest::newRow("unknown server")
        << "New" << true << QVariantList({ fine, chosenLayer("Gone", "b_layer") }) << QString()
        << "The WMS server \"Gone\" has no layer \"b_layer\".";
    QTest::newRow("unknown layer")
        << "New" << true << QVariantList({ chosenLayer("Topo/Maps", "c_layer") }) << QString()
        << "The WMS server \"Topo/Maps\" has no layer \"c_layer\".";
    // A plain string does not convert to a map of values, so both names are read as empty and the
    // message quotes them so.
    QTest::newRow("not a layer entry")
        << "New" << true << QVariantList({ QStringLiteral("b_layer") }) << QString()
        << "The WMS server \"\" has no layer \"\".";
    QTest::newRow("layer chosen twice")
        << "New" << true << QVariantList({ fine, fine }) << QString()
        << "Layer \"b_layer\" of \"Topo/Maps\" is chosen twice.";
    // The first layer chosen sets the code of the map, here 3067, and later ones have to match it.
    QTest::newRow("layers of two codes")
        << "New" << true << QVariantList({ fine, chosenLayer("Topo/Maps", "a_layer") }) << QString()
        << "Layer \"a_layer\" is in EPSG:3006 and the map in EPSG:3067: a map shows one grid.";
    // "twin" has 8 as both hints and so the single step 8, which is also the widest step of
    // b_layer.
    QTest::newRow("as wide as the widest layer")
        << "New" << true << QVariantList({ fine, chosenLayer("Coarse", "twin") }) << QString()
        << "Layer \"twin\" has tiles as wide as another layer of the map: each layer needs "
           "scales of its own.";
}

void TestMapManager::createMap()
{
    QFETCH(QString, name);
    QFETCH(bool, baseMap);
    QFETCH(QVariantList, layers);
    QFETCH(QString, created);
    QFETCH(QString, error);

    // The second server is appended to the copy in the temporary folder, and a new WMSManager
    // reads it. This has to precede registryOn(), which hands the servers to the registry.
    const QString serverFile = m_servers->settingsFile();
    QVERIFY(writeAll(serverFile, readAll(serverFile) + CoarseServer));
    m_servers = std::make_unique<WMSManager>(serverFile, &m_network);
    QCOMPARE(m_servers->loadSettings(), 1);
    auto maps = registryOn(BaseMap);

    QCOMPARE(maps->createMap(name, baseMap, layers), !created.isEmpty());
    // The error is empty after a success, so one comparison serves both kinds of row.
    QCOMPARE(maps->createMapError(), error);
    QStringList expected({ QStringLiteral("Map baseMap 3067: b_layer(1.0000000000)") });
    if (!created.isEmpty()) {
        expected << created;
        const Map *map = maps->getMap(name);
        // Overlays are drawn over a base map and need transparent tiles; a base map does not.
        for (const Layer *layer : map->layers())
            QCOMPARE(layer->transparent(), !baseMap);
        // Mid-range: servers may draw nothing at the ends of their hints.
        QCOMPARE(map->currentLayer()->name(), QStringLiteral("b_layer"));
        // 2 is the middle of 0.5, 1, 2, 4, 8. The map of two servers also starts there, although
        // its first layer is "overview".
        QCOMPARE(map->currentLayer()->scale(), 2.0);
    }
    // A refusal must leave the registry as it was, with "Map" alone.
    QCOMPARE(summary(*maps), expected);

    // Saved at once with the others, and read back alike.
    maps.reset();
    // Nothing but createMap() can have saved the new map, since destroying a registry does not
    // write.
    const auto reread = std::make_unique<MapManager>(m_file, m_servers.get());
    reread->loadSettings();
    QCOMPARE(summary(*reread), expected);
}

// The faults show under the address sanitizer: a leak, or a refused map deleted.
void TestMapManager::destroyingDeletesItsMaps()
{
    // Maps reach the registry in three ways here, loaded, added and created, and it has to delete
    // them all. Three come from the file, so with the two others there are 5.
    auto maps = registryOn(readAll(QFINDTESTDATA("data/registry/map_settings.ini")));
    auto added = std::make_unique<Map>();
    added->setName(QStringLiteral("Added"));
    added->setType(QStringLiteral("layer"));
    QVERIFY(maps->addMap(added.release()));
    QVERIFY(
        maps->createMap(QStringLiteral("Created"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    auto refused = std::make_unique<Map>();
    refused->setName(QStringLiteral("Sweden"));
    refused->setType(QStringLiteral("baseMap"));
    // get() leaves ownership with the test, because a refused map is not taken over.
    QVERIFY(!maps->addMap(refused.get()));
    QCOMPARE(maps->baseMapNames().size() + maps->layerMapNames().size(), 5);

    maps.reset();
    // Still the caller's.
    QCOMPARE(refused->name(), QStringLiteral("Sweden"));
}

void TestMapManager::unusableScalesAreRefused_data()
{
    QTest::addColumn<QByteArray>("scales");
    QTest::addColumn<QString>("steps");

    // Without a usable step the layer keeps its own scale, the middle of its first hints.
    QTest::newRow("1e308") << QByteArray("1e308") << QStringLiteral("4.2500000000");
    // Qt converts the texts "inf" and "nan" to doubles without reporting an error, so a successful
    // conversion does not make a step usable.
    QTest::newRow("inf") << QByteArray("inf") << QStringLiteral("4.2500000000");
    QTest::newRow("nan") << QByteArray("nan") << QStringLiteral("4.2500000000");
    QTest::newRow("beside a usable step")
        << QByteArray("\"1e308, 1, -inf\"") << QStringLiteral("1.0000000000");
}

// A hand-edited hint that admits anything (the server page takes what the user types) must not
// let a garbage step in, whose tile width no integer holds.
void TestMapManager::unusableScalesAreRefused()
{
    QFETCH(QByteArray, scales);
    QFETCH(QString, steps);

    // Everything is passed back unchanged except the upper hint, which becomes 1e308. After that
    // the hints no longer keep large values out, and only the check for usable scales does.
    const Layer *layer = m_servers->layer(QStringLiteral("Topo/Maps"), QStringLiteral("b_layer"));
    QVERIFY(m_servers->updateLayer(QStringLiteral("Topo/Maps"), layer->name(), layer->title(),
                                   layer->epsg(), layer->scaleHintMin(), 1e308,
                                   layer->imageFormat(), layer->minx(), layer->miny(),
                                   layer->maxx(), layer->maxy()));
    auto maps = registryOn(QByteArray(BaseMap).replace("scales=1.0000000000", "scales=" + scales));
    // The fallback of 4.25 is (0.5 + 8) / 2, from the hints before the update.
    QCOMPARE(summary(*maps),
             QStringList({ QStringLiteral("Map baseMap 3067: b_layer(%1)").arg(steps) }));
    QCOMPARE(maps->getMap(QStringLiteral("Map"))->layersWidthsAndScales().size(), 3);

    QVERIFY(maps->createMap(QStringLiteral("New"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    // Here the steps are not read from a file but derived from the hints, which now reach up to
    // 1e308, so the derivation has to stop at usable values by itself.
    for (const double step : maps->getMap(QStringLiteral("New"))->layers().first()->scales())
        QVERIFY2(isUsableScale(step), qPrintable(QString::number(step)));
    QVERIFY(!maps->getMap(QStringLiteral("New"))->layersWidthsAndScales().isEmpty());
}

// A server may offer one name in several grids: a map finds the layer of its own grid.
void TestMapManager::layerInTheMapsGrid()
{
    // Both layers are named "x". The 3067 one comes first, so a lookup by name alone would find it
    // for a map in 3006.
    const QString serverFile = m_dir->filePath(QStringLiteral("grids.ini"));
    writeAll(serverFile,
             "[Grids]\nurl=http://127.0.0.1:1/wms\n"
             "layer\\1\\name=x\nlayer\\1\\epsg=3067\nlayer\\1\\maxx=400000\n"
             "layer\\1\\maxy=6700000\nlayer\\1\\minx=300000\nlayer\\1\\miny=6600000\n"
             "layer\\2\\name=x\nlayer\\2\\epsg=3006\nlayer\\2\\maxx=600000\n"
             "layer\\2\\maxy=6700000\nlayer\\2\\minx=500000\nlayer\\2\\miny=6600000\n"
             "layer\\1\\scaleHintMin=1\nlayer\\1\\scaleHintMax=8\nlayer\\2\\scaleHintMin=1\n"
             "layer\\2\\scaleHintMax=8\nlayer\\size=2\n");
    m_servers = std::make_unique<WMSManager>(serverFile, &m_network);
    QCOMPARE(m_servers->loadSettings(), 1);

    auto maps = registryOn("[Sweden]\nepsg=3006\ntype=baseMap\nlayer\\1\\name=x\n"
                           "layer\\1\\wms=Grids\nlayer\\size=1\n");
    QCOMPARE(maps->getMap(QStringLiteral("Sweden"))->layers().first()->epsg(), 3006);

    QVariantMap chosen = chosenLayer("Grids", "x").toMap();
    // For a new map there is no code yet to go by, so the choice itself carries it.
    chosen.insert(QStringLiteral("epsg"), 3006);
    QVERIFY(maps->createMap(QStringLiteral("Chosen"), true, { chosen }));
    QCOMPARE(maps->getMap(QStringLiteral("Chosen"))->epsg(), 3006);
    // insert() replaces the earlier code, and the same name now leads to the other layer.
    chosen.insert(QStringLiteral("epsg"), 3067);
    QVERIFY(maps->createMap(QStringLiteral("Other"), true, { chosen }));
    QCOMPARE(maps->getMap(QStringLiteral("Other"))->epsg(), 3067);
}

void TestMapManager::unreadableFileIsKept_data()
{
    // The two rows fail at different places: in one the file is fine but the temporary folder that
    // reading depends on has no room, in the other the path itself cannot be opened as a file.
    QTest::addColumn<bool>("fullTemporaryFolder");
    QTest::addColumn<QString>("reason");

    QTest::newRow("full temporary folder") << true << "No space left on device";
    QTest::newRow("a folder in place of the file") << false << "file to open is a directory";
}

// A file that cannot be read gives no maps and a notice naming the path that failed and why;
// no save of the run replaces it, not even once it could be read.
void TestMapManager::unreadableFileIsKept()
{
    QFETCH(bool, fullTemporaryFolder);
    QFETCH(QString, reason);

    const SmallFileSystem disk(256 * 1024);
    QString failedPath = m_file;
    if (fullTemporaryFolder) {
        if (!disk.isMounted())
            ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
        // The map file lies in the ordinary folder and stays intact; only the temporary folder is
        // filled.
        QVERIFY(writeAll(m_file, BaseMap));
        QVERIFY(disk.fill());
        failedPath = QStringLiteral("the temporary folder ") + disk.path();
    } else {
        QVERIFY(QDir().mkdir(m_file));
    }
    MapManager maps(m_file, m_servers.get());
    {
        // Lives only as long as the load, so that later steps do not run with the full folder.
        std::unique_ptr<TemporaryFolder> temporary;
        if (fullTemporaryFolder)
            temporary = std::make_unique<TemporaryFolder>(disk.path());
        maps.loadSettings();
    }
    // The space is given back before any save, so the file staying as it is cannot be put down to
    // a full disk. In the other row the result does not matter.
    QVERIFY(disk.release() || !fullTemporaryFolder);

    QVERIFY(maps.baseMapNames().isEmpty() && maps.layerMapNames().isEmpty());
    QCOMPARE(maps.notices().size(), 1);
    const QString notice = maps.notices().first();
    QVERIFY2(notice.startsWith(m_file + QStringLiteral(" cannot be read (")), qPrintable(notice));
    QVERIFY2(notice.contains(failedPath + QStringLiteral(": ") + reason), qPrintable(notice));
    // The map is created in memory and both calls report success, although the file is left alone.
    QVERIFY(maps.createMap(QStringLiteral("New"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    QVERIFY(maps.saveSettings());
    if (fullTemporaryFolder)
        QCOMPARE(readAll(m_file), BaseMap);
    else
        QVERIFY(QFileInfo(m_file).isDir());
}

void TestMapManager::unchangedFileIsNotWritten_data()
{
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("writable folder") << false;
    // A card remounted read-only while the program runs.
    QTest::newRow("read-only folder") << true;
}

// A save whose content is the file's own leaves the file (its inode and time) as it is and
// succeeds, where nothing can be written too; a change is written, or named with the reason.
void TestMapManager::unchangedFileIsNotWritten()
{
    QFETCH(bool, readOnly);

    // A file system of its own can be remounted read-only without affecting the rest of the
    // machine.
    const SmallFileSystem disk(256 * 1024);
    if (!disk.isMounted())
        ZORVI_MISSING("A small tmpfs could not be mounted (that needs root).");
    const QString file = disk.filePath(QStringLiteral("map_settings.ini"));
    QVERIFY(writeAll(file, readAll(QFINDTESTDATA("data/registry/map_settings.ini"))));
    QFile old(file);
    // setFileTime() needs an open file, and Append opens it without cutting it off.
    QVERIFY(old.open(QIODevice::Append));
    // An hour back, so that a rewrite within the same clock tick would still show in the time
    // stamp.
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                            QFileDevice::FileModificationTime));
    // Closed before the remount, which fails while a file on the file system is open for writing.
    old.close();
    // The inode reveals a file replaced by renaming a new one over it, the time one rewritten in
    // place.
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);
    MapManager maps(file, m_servers.get());
    maps.loadSettings();
    if (readOnly) {
        // Remounted only after loading, so the registry has read the file normally and just the
        // saving meets the read-only folder.
        QCOMPARE(::mount("tmpfs", QFile::encodeName(disk.path()).constData(), "tmpfs",
                         MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    }

    QString failure;
    QVERIFY2(maps.saveSettings(&failure), qPrintable(failure));
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Succeeds in both rows, since the map exists in memory even when its save fails. The explicit
    // save below then tells whether the file could take it.
    QVERIFY(maps.createMap(QStringLiteral("New"), true, { chosenLayer("Topo/Maps", "b_layer") }));
    QCOMPARE(maps.saveSettings(&failure), !readOnly);
    QCOMPARE(QSettings(file, QSettings::IniFormat).childGroups().contains(QStringLiteral("New")),
             !readOnly);
    if (readOnly)
        QVERIFY2(failure.startsWith(file + QStringLiteral(" was not saved: ")),
                 qPrintable(failure));
}

// A QCoreApplication is enough: no window is needed, but brokenFileIsKept() waits on an event
// loop. The moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestMapManager)
#include "tst_mapmanager.moc"

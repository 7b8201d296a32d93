// The landmark and geocache list pages with 500 rows against a bare ListView of the same 500
// rows and texts: the time from loading the page to the first frame swapped after it, the three
// taken in turn within each iteration so that a busy machine weighs on all alike. The goal: each
// page within 1.5 times the bare list (the counters *_ratio).
//
// Run by hand:  QT_QPA_PLATFORM=offscreen bench_poilists

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointF>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

namespace {

// One window, one model and one root item serve the whole run. buildBench publishes the model
// under the names the pages read, creates the root item and shows the view. BM_FirstFrame then has
// firstFrameMs swap the bare list and the two pages through the root's Loader in a rotating order.
// They all share the global bench, whose frame count rises with each swapped frame and is polled
// by waitForFrame, so buildBench must succeed before the benchmark runs.
constexpr int Rows = 500;
constexpr int WaitTimeoutMs = 30000;

// The roles of both list models, with texts of the length the pages meet.
class PoiRows : public QAbstractListModel
{
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        TitleRole,
        DescriptionRole,
        LocalIdRole,
        DistanceRole,
        DirectionRole,
        CoordinateRole,
        FoundRole,
        TypeRole,
        TerrainRole,
        DifficultyRole,
    };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The list is flat: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : Rows;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const int row = index.row();
        switch (role) {
        case NameRole:
            // Padded with zeros to five digits, so row 7 gives GC00007 and the names all have the
            // same length.
            return QStringLiteral("GC%1").arg(row, 5, 10, QLatin1Char('0'));
        case TitleRole:
            return QStringLiteral("Cache by the lake number %1").arg(row);
        case DescriptionRole:
            return QStringLiteral("A path along the shore, then up the hill to the old tower %1.")
                .arg(row);
        case LocalIdRole:
            return QString::number(row);
        case DistanceRole:
            // Row 2 gives 175.0, which the bare delegate divides by 1000 and shows as 0.175km.
            return 100.0 + row * 37.5;
        case DirectionRole:
            return (row * 17) % 360;
        case CoordinateRole:
            return QPointF(24.9 + row * 1e-4, 60.2 + row * 1e-4);
        case FoundRole:
            return row % 4 == 0;
        case TypeRole:
            return row % 3 == 0 ? QStringLiteral("multi") : QStringLiteral("regular");
        case TerrainRole:
            // Stays within 15 to 44, and the difficulty below within 10 to 49; the bare delegate
            // divides both by 10, so row 0 reads (1.5/1).
            return 15 + row % 30;
        case DifficultyRole:
            return 10 + row % 40;
        default:
            return QVariant();
        }
    }

    QHash<int, QByteArray> roleNames() const override
    {
        // Delegates find the values by these names; the bare list in RootQml reads title,
        // description, terrain, difficulty, name and distance, so a name changed here must change
        // there too.
        return { { NameRole, "name" },
                 { TitleRole, "title" },
                 { DescriptionRole, "description" },
                 { LocalIdRole, "localId" },
                 { DistanceRole, "distance" },
                 { DirectionRole, "direction" },
                 { CoordinateRole, "coordinate" },
                 { FoundRole, "found" },
                 { TypeRole, "type" },
                 { TerrainRole, "terrain" },
                 { DifficultyRole, "difficulty" } };
    }
};

// The parts of the root page the list pages use, and a loader for the page measured.
const char *RootQml = R"qml(
import QtQuick 2.15
Rectangle {
    id: mainWindow
    property bool inPortrait: true
    property bool ownGpsFix: true
    width: 480
    height: 800
    Loader { id: visual; readonly property Item theme: item; source: "theme_1/Visual.qml" }
    Item { id: infoBox }
    QtObject {
        id: selectionPoint
        function setToLandmark(localId) {}
        function setToGeocache(name) {}
    }
    Loader { id: pageLoader; anchors.fill: parent }
    Component {
        id: bareList
        ListView {
            spacing: 5
            model: geocaches
            delegate: Column {
                height: 90
                Text { text: title }
                Text { text: description }
                Text { text: "(" + terrain / 10 + "/" + difficulty / 10 + ")" }
                Text { text: "(" + name + ")" }
                Text { text: (distance / 1000).toFixed(3) + "km" }
            }
        }
    }
    function load(which) {
        if (which === "bare")
            pageLoader.sourceComponent = bareList
        else
            pageLoader.source = which
        if (pageLoader.item.state !== undefined)
            pageLoader.item.state = "show"
    }
    function unload() {
        pageLoader.source = ""
        pageLoader.sourceComponent = undefined
    }
}
)qml";

// The rows are declared before the view so that they are destroyed after it, and its items never
// outlive their model.
struct Bench
{
    PoiRows rows;
    QQuickView view;
    QQmlComponent *root = nullptr;
    // Never reset: a caller saves the count and waits for it to rise above that.
    int frames = 0;
};

Bench *bench = nullptr;

// True once the count has passed the given value, false after WaitTimeoutMs.
bool waitForFrame(int after)
{
    QElapsedTimer timer;
    timer.start();
    while (bench->frames <= after) {
        if (timer.elapsed() > WaitTimeoutMs)
            return false;
        // Frames are only drawn while events are processed, so the wait has to run the event loop
        // itself; each round takes up to about 5 ms before the count and the timeout are looked at
        // again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Milliseconds from the load to the first frame after it; -1 when none came.
double firstFrameMs(const char *page)
{
    QObject *root = bench->view.rootObject();
    QMetaObject::invokeMethod(root, "unload");
    // Waiting for a frame after the unload keeps the removal of the previous page out of the
    // measured time.
    const int before = bench->frames;
    if (!waitForFrame(before))
        return -1;
    QElapsedTimer timer;
    timer.start();
    const int loaded = bench->frames;
    // QML functions take untyped parameters as QVariant, hence the wrapped argument. The call
    // returns with the page already created, since the Loader is not asynchronous, so building the
    // page counts towards the time.
    QMetaObject::invokeMethod(root, "load", Q_ARG(QVariant, QString::fromLatin1(page)));
    if (!waitForFrame(loaded))
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

bool buildBench()
{
    bench = new Bench;
    QQmlContext *context = bench->view.rootContext();
    // The context properties have to be set before the root is created. Both names lead to the
    // same object, so the three lists show identical rows.
    context->setContextProperty(QStringLiteral("landmarks"), &bench->rows);
    context->setContextProperty(QStringLiteral("geocaches"), &bench->rows);
    context->setContextProperty(QStringLiteral("mapAreaModel"), nullptr);
    // Connected before the view is shown, so that the very first frame counts and the wait at the
    // end of this function can finish.
    QObject::connect(&bench->view, &QQuickWindow::frameSwapped, [] { ++bench->frames; });
    bench->root = new QQmlComponent(bench->view.engine(), &bench->view);
    // The address serves as the base for relative ones: LandmarkViewer.qml in the Loader becomes
    // qrc:/qml/LandmarkViewer.qml.
    bench->root->setData(RootQml, QUrl(QStringLiteral("qrc:/qml/PoiListsBench.qml")));
    auto *item = qobject_cast<QQuickItem *>(bench->root->create());
    if (!item) {
        qWarning() << bench->root->errorString();
        return false;
    }
    bench->view.setContent(bench->root->url(), bench->root, item);
    bench->view.show();
    return waitForFrame(0);
}

void BM_FirstFrame(benchmark::State &state)
{
    const char *pages[] = { "bare", "LandmarkViewer.qml", "GeocacheViewer.qml" };
    double total[3] = { 0, 0, 0 };
    int turn = 0;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            // The start moves on by one each iteration: 0 1 2, then 1 2 0, then 2 0 1. The index
            // also picks the total, so times stay with their page whatever the order.
            const int page = (turn + i) % 3;
            const double ms = firstFrameMs(pages[page]);
            // Leaves before the counters are set, so a run that timed out reports no averages.
            if (ms < 0) {
                state.SkipWithError("no frame came");
                return;
            }
            total[page] += ms;
        }
        ++turn;
    }
    // The library divides such a counter by the number of iterations: a sum of 800 ms over 40
    // gives 20.
    const auto average = [&state](double sum) {
        return benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
    };
    state.counters["bare_ms"] = average(total[0]);
    state.counters["landmarks_ms"] = average(total[1]);
    state.counters["geocaches_ms"] = average(total[2]);
    // Both totals cover the same iterations, so no division by their number is needed: 300 ms
    // against 200 ms gives 1.5.
    state.counters["landmarks_ratio"] = total[1] / total[0];
    state.counters["geocaches_ratio"] = total[2] / total[0];
}
// The time the library prints per iteration spans all three loads and the waits after unloading,
// so the counters are the figures to compare.
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    // Qt takes the backend only before the first QQuickWindow exists, so this must precede
    // buildBench.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    if (!buildBench())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window has to go while the application object still exists.
    delete bench;
    return 0;
}

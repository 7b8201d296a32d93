// A pan of the map view by one tile over tiles that are all in memory: the 11 × 11 base grid and
// both overlay grids rebuilt, every cell served from the broker's cache. Ours against a bare
// baseline in interleaved pairs (the median of the per-pair ratios with their min and max, and
// the machine's load): the same three grids' cells computed by plain loops from the moved
// centre, each looked up by its grid indices in a plain hash of the cached images, and its
// image URL written into a plain list.
//
// Run by hand: bench_mapareamodel [Google Benchmark options].

#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "bench/pairedratio.h"
#include "bench/qtbenchmarkmain.h"
#include "geo/coordinatesystem.h"
#include "tests/app/gridfixture.h"

#include <benchmark/benchmark.h>

#include <QHash>
#include <QImage>
#include <QSignalSpy>
#include <QStringList>

#include <cmath>

namespace {

constexpr int GridSize = 11;
constexpr double Width = 1000.0;
constexpr int Grids = 3;
// Pans a side makes in one timed run, there and back.
constexpr int RunLength = 20;

QList<qint64> imageKeys(MapAreaModel &model)
{
    QList<qint64> keys;
    for (int cell = 0; cell < model.rowCount(); ++cell) {
        const QString key = model.data(model.index(cell), MapAreaModel::TextRole).toString();
        keys.append(model.requestImage(key, nullptr).cacheKey());
    }
    return keys;
}

// The three grids at their barest: a plain hash of cached images by the cells' grid indices,
// and the URLs of the cells on screen.
class BareGrids
{
public:
    BareGrids()
    {
        QImage tile(GridFixture::TileSize, GridFixture::TileSize, QImage::Format_RGB32);
        tile.fill(Qt::white);
        for (int grid = 0; grid < Grids; ++grid) {
            for (int row = -GridSize; row <= GridSize; ++row) {
                for (int column = -GridSize; column <= GridSize; ++column)
                    m_cache.insert(key(grid, column, row), tile);
            }
        }
    }

    // The grids around the centre's column, every cell from the cache; the cells shown.
    int show(int centreColumn)
    {
        int shown = 0;
        for (int grid = 0; grid < Grids; ++grid) {
            QStringList urls;
            urls.reserve(GridSize * GridSize);
            for (int row = GridSize / 2; row >= -GridSize / 2; --row) {
                for (int column = -GridSize / 2; column <= GridSize / 2; ++column) {
                    const uint cell = key(grid, centreColumn + column, row);
                    if (m_cache.contains(cell)) {
                        urls.append(QStringLiteral("image://map/") + QString::number(cell));
                        ++shown;
                    } else {
                        urls.append(QString());
                    }
                }
            }
            m_urls[grid] = urls;
        }
        return shown;
    }

private:
    static uint key(int grid, int column, int row)
    {
        return qHash(qMakePair(grid, qMakePair(column, row)));
    }

    QHash<uint, QImage> m_cache;
    QStringList m_urls[Grids];
};

void panRebuild(benchmark::State &state)
{
    GridFixture fixture(QUrl(), 5000);
    fixture.addMap(QStringLiteral("base"), Epsg::EtrsTm35Fin, { { Width } });
    Map *first = fixture.addMap(QStringLiteral("overlay"), Epsg::EtrsTm35Fin, { { Width } },
                                QStringLiteral("layer"), QPointF(100, 50));
    Map *second = fixture.addMap(QStringLiteral("overlay2"), Epsg::EtrsTm35Fin, { { Width } },
                                 QStringLiteral("layer"));
    MapAreaModel base(&fixture.tileManager, &fixture.mapManager, GridSize, GridSize, -1);
    const GeoCoordinate centre = GridFixture::viewCentre(Epsg::EtrsTm35Fin);
    base.applyMap(centre.latitude(), centre.longitude(), QStringLiteral("base"), QString(), 0.0);
    LayerAreaModel overlay(&base, &fixture.tileManager, &fixture.mapManager,
                           QStringLiteral("layermodel"));
    LayerAreaModel overlay2(&base, &fixture.tileManager, &fixture.mapManager,
                            QStringLiteral("layermodel2"));
    overlay.setMap(QStringLiteral("overlay"));
    overlay.enable();
    overlay2.setMap(QStringLiteral("overlay2"));
    overlay2.enable();
    // Once all three grids count on screen, the cache's budget holds their tiles.
    for (const Layer *layer :
         { base.getCurrentLayer(), static_cast<const Layer *>(first->currentLayer()),
           static_cast<const Layer *>(second->currentLayer()) })
        fixture.cacheTiles(layer, centre, GridSize + 2, GridSize + 2);

    QSignalSpy lookups(&fixture.tileManager, &MapTileManager::tilesFromDbRequested);
    const QPoint middle = base.geoCoordinateToPixelCoordinate(base.center());
    const QList<qint64> imagesBefore = imageKeys(base);
    // The pixels count from the grid, which follows the pan: east by a tile, then west.
    BareGrids bare;
    int bareShown = 0;
    runPairs(
        state,
        [&] {
            return secondsOf([&] {
                for (int pan = 0; pan < RunLength; ++pan)
                    base.setCenterToPixelPos(
                        middle.x() + (pan % 2 ? -GridFixture::TileSize : GridFixture::TileSize),
                        middle.y());
            });
        },
        [&] {
            return secondsOf([&] {
                for (int pan = 0; pan < RunLength; ++pan)
                    bareShown = bare.show(pan % 2 ? 0 : 1);
            });
        })
        .report(state, std::string(), "_us", 1e6);
    state.SetItemsProcessed(state.iterations() * RunLength * GridSize * GridSize * Grids);
    if (bareShown != GridSize * GridSize * Grids)
        state.SkipWithError("the bare grids missed a cached cell");
    if (!lookups.isEmpty())
        state.SkipWithError("a cached tile was looked up again");
    if (imageKeys(base) != imagesBefore)
        state.SkipWithError("a cached tile image was replaced");
}

BENCHMARK(panRebuild)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()

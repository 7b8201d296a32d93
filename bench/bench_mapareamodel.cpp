// A pan of the map view over tiles that are all in memory: the 11 × 11 base grid and both
// overlay grids rebuilt, every cell served from the broker's cache.

#include "app/layerareamodel.h"
#include "app/mapareamodel.h"
#include "bench/qtbenchmarkmain.h"
#include "geo/coordinatesystem.h"
#include "tests/app/gridfixture.h"

#include <benchmark/benchmark.h>

#include <QSignalSpy>

namespace {

constexpr int GridSize = 11;
constexpr double Width = 1000.0;

QList<qint64> imageKeys(MapAreaModel &model)
{
    QList<qint64> keys;
    for (int cell = 0; cell < model.rowCount(); ++cell) {
        const QString key = model.data(model.index(cell), MapAreaModel::TextRole).toString();
        keys.append(model.requestImage(key, nullptr).cacheKey());
    }
    return keys;
}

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
    for (const Layer *layer :
         { base.getCurrentLayer(), static_cast<const Layer *>(first->currentLayer()),
           static_cast<const Layer *>(second->currentLayer()) })
        fixture.cacheTiles(layer, centre, GridSize + 2, GridSize + 2);
    LayerAreaModel overlay(&base, &fixture.tileManager, &fixture.mapManager,
                           QStringLiteral("layermodel"));
    LayerAreaModel overlay2(&base, &fixture.tileManager, &fixture.mapManager,
                            QStringLiteral("layermodel2"));
    overlay.setMap(QStringLiteral("overlay"));
    overlay.enable();
    overlay2.setMap(QStringLiteral("overlay2"));
    overlay2.enable();

    QSignalSpy lookups(&fixture.tileManager, &MapTileManager::tilesFromDbRequested);
    const QPoint middle = base.geoCoordinateToPixelCoordinate(base.center());
    const QList<qint64> imagesBefore = imageKeys(base);
    int step = GridFixture::TileSize;
    for (auto _ : state) {
        base.setCenterToPixelPos(middle.x() + step, middle.y());
        step = -step;
    }
    state.SetItemsProcessed(state.iterations() * GridSize * GridSize * 3);
    if (step < 0)
        base.setCenterToPixelPos(middle.x() + step, middle.y());
    if (!lookups.isEmpty())
        state.SkipWithError("a cached tile was looked up again");
    if (imageKeys(base) != imagesBefore)
        state.SkipWithError("a cached tile image was replaced");
}

BENCHMARK(panRebuild)->Unit(benchmark::kMicrosecond);

} // namespace

ZORVI_QT_BENCHMARK_MAIN()

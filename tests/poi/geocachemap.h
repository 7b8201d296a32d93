#ifndef GEOCACHEMAP_H
#define GEOCACHEMAP_H

#include "app/mapareamodel.h"
#include "geo/coordinatesystem.h"
#include "poi/geocaches.h"
#include "positioning/geopositions.h"
#include "tests/app/gridfixture.h"
#include "tests/common/rununtil.h"
#include "tests/poi/cachesfixture.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QTemporaryDir>

// A demo-like map (the fixture's raster in ETRS-TM35FIN, 1 km tiles, a 5 × 5 grid) with the
// geocache model over it under a model tester, the test caches around its centre in
// HOME/.agtl/caches.db of a temporary home.
class GeocacheMap
{
public:
    static constexpr double TileWidth = 1000.0;
    // Every cache of the fixture that lies inside the view's query area is nearer than this;
    // every other is much farther.
    static constexpr double NearMetres = 2000.0;

    explicit GeocacheMap(const QString &homeTemplate = QString())
        : home(homeTemplate.isEmpty() ? QTemporaryDir() : QTemporaryDir(homeTemplate))
        , model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1)
        , sources(model.view(), QString(), nullptr)
    {
        fixture.addMap(QStringLiteral("base"), Epsg::EtrsTm35Fin, { { TileWidth } });
        const GeoCoordinate centre = GridFixture::viewCentre(Epsg::EtrsTm35Fin);
        model.applyMap(centre.latitude(), centre.longitude(), QStringLiteral("base"), QString(),
                       0.0);
        caches = CachesDb::makeFixture(databasePath(), view()->center().latitude(),
                                       view()->center().longitude());
        geocaches = std::make_unique<Geocaches>(view(), &sources, databasePath());
        tester = std::make_unique<QAbstractItemModelTester>(
            geocaches.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    QString databasePath() const { return home.filePath(QStringLiteral(".agtl/caches.db")); }
    MapView *view() { return model.view(); }

    // The names of the fixture's caches near the centre that the filters let through, nearest
    // first.
    QStringList nearNames(bool showFound, bool showInactive, int limit)
    {
        QList<QPair<double, QString>> near;
        for (const QJsonValue &value : qAsConst(caches)) {
            const QJsonObject cache = value.toObject();
            const double distance = view()->center().distanceTo(GeoCoordinate(
                cache[QLatin1String("lat")].toDouble(), cache[QLatin1String("lon")].toDouble()));
            if (cache[QLatin1String("lat")].isNull() || distance > NearMetres
                || (!showFound && cache[QLatin1String("found")].toInt() == 1)
                || (!showInactive && cache[QLatin1String("status")].toInt() == 1))
                continue;
            near.append({ distance, cache[QLatin1String("name")].toString() });
        }
        std::sort(near.begin(), near.end());
        QStringList names;
        for (int i = 0; i < near.size() && i < limit; ++i)
            names.append(near.at(i).second);
        return names;
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (int row = 0; row < geocaches->rowCount(); ++row)
            names.append(geocaches->index(row).data(Geocaches::NameRole).toString());
        return names;
    }

    // The rows that are not drawn where the map draws their coordinate (up to slack pixels off
    // in x and y together).
    QStringList misplacedRows(int slack = 2)
    {
        QStringList misplaced;
        for (int row = 0; row < geocaches->rowCount(); ++row) {
            const QModelIndex index = geocaches->index(row);
            const QPointF lonLat = index.data(Geocaches::CoordinateRole).toPointF();
            const Geocache record = geocaches->geocache(index.data(Geocaches::NameRole).toString());
            const QPoint expected = view()->geoCoordinateToPixelCoordinate(record.coordinate());
            const QPoint actual = index.data(Geocaches::PixelCoordinateRole).toPoint();
            if ((expected - actual).manhattanLength() > slack
                || std::abs(lonLat.x() - record.coordinate().longitude()) > 1e-4)
                misplaced.append(QStringLiteral("%1 %2,%3 != %4,%5")
                                     .arg(record.name())
                                     .arg(actual.x())
                                     .arg(actual.y())
                                     .arg(expected.x())
                                     .arg(expected.y()));
        }
        return misplaced;
    }

    // Runs the event loop until the model has no query waiting or under way.
    bool settle(int timeout = 60000)
    {
        return runUntil([this] { return !geocaches->isFetching(); }, timeout);
    }

    QTemporaryDir home;
    GridFixture fixture;
    MapAreaModel model;
    GeoPositions sources;
    QJsonArray caches;
    std::unique_ptr<Geocaches> geocaches;
    // Checks every change the model announces.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

#endif // GEOCACHEMAP_H

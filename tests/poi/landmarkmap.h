#ifndef LANDMARKMAP_H
#define LANDMARKMAP_H

#include "app/mapareamodel.h"
#include "geo/coordinatesystem.h"
#include "poi/landmarks.h"
#include "positioning/geopositions.h"
#include "tests/app/gridfixture.h"
#include "tests/common/rununtil.h"
#include "tests/poi/landmarkfiles.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

// A demo-like map (the fixture's raster in ETRS-TM35FIN, tiles of 1000, 500 and 250 m, a 5 × 5
// grid) with the landmark model over it under a model tester, its landmarks.db in an empty settings
// folder.
class LandmarkMap
{
public:
    LandmarkMap()
        : model(&fixture.tileManager, &fixture.mapManager, 5, 5, -1)
        , sources(model.view(), QString(), nullptr)
    {
        fixture.addMap(QStringLiteral("base"), Epsg::EtrsTm35Fin, { { 1000.0, 500.0, 250.0 } });
        const GeoCoordinate centre = GridFixture::viewCentre(Epsg::EtrsTm35Fin);
        model.applyMap(centre.latitude(), centre.longitude(), QStringLiteral("base"), QString(),
                       0.0);
        restart();
    }

    QString databasePath() const { return settings.filePath(QStringLiteral("landmarks.db")); }
    MapView *view() { return model.view(); }
    // The program quits and starts again on the same settings folder.
    void restart()
    {
        tester.reset();
        landmarks.reset();
        landmarks = std::make_unique<Landmarks>(view(), &sources, databasePath());
        tester = std::make_unique<QAbstractItemModelTester>(
            landmarks.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // A point of the grid that lies on screen.
    GeoCoordinate coordinateAt(int pixelX, int pixelY)
    {
        const QPointF lonLat = view()->toLatLonCoordinate(pixelX, pixelY);
        return GeoCoordinate(lonLat.y(), lonLat.x());
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (int row = 0; row < landmarks->rowCount(); ++row)
            names.append(landmarks->index(row).data(Landmarks::NameRole).toString());
        names.sort();
        return names;
    }

    // The rows not drawn where the map draws their coordinate (up to slack pixels off each way).
    QStringList misplacedRows(int slack = 1)
    {
        QStringList misplaced;
        for (int row = 0; row < landmarks->rowCount(); ++row) {
            const QModelIndex index = landmarks->index(row);
            const QPointF lonLat = index.data(Landmarks::CoordinateRole).toPointF();
            const QPoint expected
                = view()->geoCoordinateToPixelCoordinate(GeoCoordinate(lonLat.y(), lonLat.x()));
            const QPoint actual = index.data(Landmarks::PixelCoordinateRole).toPoint();
            if (std::abs(expected.x() - actual.x()) > slack
                || std::abs(expected.y() - actual.y()) > slack)
                misplaced.append(QStringLiteral("%1 %2,%3 != %4,%5")
                                     .arg(index.data(Landmarks::NameRole).toString())
                                     .arg(actual.x())
                                     .arg(actual.y())
                                     .arg(expected.x())
                                     .arg(expected.y()));
        }
        return misplaced;
    }

    // Imports the test places around the map's centre into the current category; none when the
    // import failed.
    QList<LandmarkFiles::Place> importPlacesAround()
    {
        const GeoCoordinate centre = view()->center();
        const QList<LandmarkFiles::Place> places
            = LandmarkFiles::placesAround(centre.latitude(), centre.longitude());
        const QString file = settings.filePath(QStringLiteral("places.gpx"));
        QSignalSpy imported(landmarks.get(), &Landmarks::importFinished);
        if (!LandmarkFiles::write(file, LandmarkFiles::gpx(places).toUtf8())
            || !landmarks->importLandmarks(file) || !imported.wait(120000)
            || !imported.first().at(1).toBool())
            return {};
        return places;
    }

    // Runs the event loop until no fetch waits, runs or is asked for.
    bool settle(int timeout = 120000)
    {
        return runUntil([this] { return !landmarks->isFetching(); }, timeout);
    }

    QTemporaryDir settings;
    GridFixture fixture;
    MapAreaModel model;
    GeoPositions sources;
    std::unique_ptr<Landmarks> landmarks;
    // Checks every change the model announces.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

#endif // LANDMARKMAP_H

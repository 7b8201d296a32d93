#ifndef GEOCACHES_H
#define GEOCACHES_H

#include "geo/geocoordinate.h"
#include "geo/projectedpoint.h"
#include "geo/workerthread.h"
#include "poi/geocache.h"
#include "poi/geocachequery.h"

#include <QAbstractListModel>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>
#include <optional>

class GeocacheDatabaseManager;
class GeoPositions;
class MapView;
class GeocacheQueryWorker;

// The geocaches around the centre of the map, read from the other program's database: the
// nearest ones, filtered and limited, each at its pixel of the map grid.
//
// Once the map has been still for the quiet period, the model takes a copy of what the query
// needs and hands it to the query thread; the rows are replaced by the newest answer only, and a
// change while a query runs asks for one more. A failed query keeps the rows and reports why.
// Single records are read on the calling (GUI) thread over a second connection.
class Geocaches : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CoordinateRole = Qt::UserRole + 1,
        PixelCoordinateRole,
        EtrsCoordinateRole,
        NameRole,
        TitleRole,
        FoundRole,
        TypeRole,
        TerrainRole,
        DifficultyRole,
        DistanceRole,
        DirectionRole,
        RatingsRole,
    };

    // Without map changes of the view are not followed and nothing is queried.
    static constexpr int QuietPeriodMs = 600;
    static constexpr int DefaultLimit = 100;

    Geocaches(MapView *map, GeoPositions *sources, const QString &databasePath);
    // Stops the query thread, ending a query under way.
    ~Geocaches() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A query is waiting for the quiet period, under way, or asked for.
    bool isFetching() const;

public slots:
    // False, with databaseError, when the database cannot be read.
    bool enable();
    void disable();
    bool isEnabled() const { return m_enabled; }
    // The full record; invalid when disabled or not found.
    Geocache geocache(const QString &name);
    bool databaseExists() const;
    int limit() const { return m_limit; }
    // Below 10 gives 10; above 200, except 500, gives 200.
    void setLimit(int limit);
    // True: found caches are shown too.
    void switchShowOnlyUnfound();
    bool showOnlyUnfound() const { return m_showFound; }
    void switchShowInactive();
    bool showInactive() const { return m_showInactive; }
    int count() const { return m_rows.size(); }
    // A pan starts: the quiet period begins again.
    void wait();
    void setBounds(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight);
    void setScale(double pixelWidthInMeters);
    // Queries now.
    void fetchGeocaches();
    // From the own position while its source runs, else from the map centre.
    void sortByDistance();

signals:
    void enabled();
    void disabled();
    void databaseError(QString errorMessage);
    // New rows have been taken.
    void geocachesFetchFinished(QList<Geocache> geocaches);
    // A query goes to the query thread.
    void queryRequested(GeocacheQuery query);

private:
    void startWorker();
    void stopWorker();
    void followMap(bool follow);
    bool gateOpen() const;
    void requestQuery();
    GeocacheQuery snapshot();
    void takeResult(const GeocacheQueryResult &result);
    void replaceRows(const QList<Geocache> &geocaches, const QVector<ProjectedPoint> &projected,
                     int epsg);
    void clearRows();
    std::optional<QPoint> pixelOf(const ProjectedPoint &point) const;

    MapView *m_map = nullptr;
    GeoPositions *m_sources = nullptr;
    QString m_databasePath;
    std::unique_ptr<GeocacheDatabaseManager> m_reader;
    WorkerThread m_queryThread { QStringLiteral("geocache query") };
    // Lives on the query thread while that runs, and is used only there.
    GeocacheQueryWorker *m_worker = nullptr;
    QTimer m_quietPeriod;
    bool m_enabled = false;
    QList<Geocache> m_rows;
    QVector<QPoint> m_pixels;
    ProjectedPoint m_topLeft;
    ProjectedPoint m_bottomRight;
    // 0 while the map has no scale.
    double m_pixelsPerMetre = 0.0;
    quint64 m_generation = 0;
    bool m_queryRunning = false;
    bool m_queryAgain = false;
    bool m_showFound = false;
    bool m_showInactive = false;
    int m_limit = DefaultLimit;
};

#endif // GEOCACHES_H

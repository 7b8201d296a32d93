#ifndef GEOCACHES_H
#define GEOCACHES_H

#include "geo/geocoordinate.h"
#include "geo/projectedpoint.h"
#include "geo/workerthread.h"
#include "poi/geocache.h"
#include "poi/geocachequery.h"
#include "poi/overlaymodel.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

class GeocacheDatabaseManager;
class GeoPositions;
class MapView;
class GeocacheQueryWorker;

// The geocaches around the centre of the map, read from the other program's database: the
// nearest ones, filtered and limited, each at its pixel of the map grid. The map's gate for
// landmarks is theirs too.
//
// Once the map has been still for the quiet period, the model takes a copy of what the query
// needs and hands it to the query thread; the rows are replaced by the newest answer only, and a
// change while a query runs asks for one more. A failed query keeps the rows and reports why.
// Single records are read on the calling (GUI) thread over a second connection.
class Geocaches : public OverlayModel
{
    Q_OBJECT

public:
    enum Role {
        NameRole = FirstOwnRole,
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

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A query is waiting for the quiet period, under way, or asked for.
    bool isFetching() const;

public slots:
    // False, with databaseError, when the database cannot be read.
    bool enable();
    void disable();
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
    // A pan starts: the quiet period begins again.
    void wait();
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

protected:
    void viewMoved(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight,
                   bool shown) override;

private:
    void startWorker();
    void stopWorker();
    void requestQuery();
    GeocacheQuery snapshot();
    void takeResult(const GeocacheQueryResult &result);
    void replaceRows(const QList<Geocache> &geocaches, const QVector<ProjectedPoint> &projected,
                     int epsg);
    QList<Geocache> rows() const;

    GeoPositions *m_sources = nullptr;
    QString m_databasePath;
    std::unique_ptr<GeocacheDatabaseManager> m_reader;
    WorkerThread m_queryThread { QStringLiteral("geocache query") };
    // Lives on the query thread while that runs, and is used only there.
    GeocacheQueryWorker *m_worker = nullptr;
    QTimer m_quietPeriod;
    // The caches of the last answer; the rows show those the map could place.
    QList<Geocache> m_caches;
    ProjectedPoint m_topLeft;
    ProjectedPoint m_bottomRight;
    quint64 m_generation = 0;
    bool m_queryRunning = false;
    bool m_queryAgain = false;
    bool m_showFound = false;
    bool m_showInactive = false;
    int m_limit = DefaultLimit;
};

#endif // GEOCACHES_H

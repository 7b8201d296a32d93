#ifndef LANDMARKS_H
#define LANDMARKS_H

#include "geo/geocoordinate.h"
#include "poi/landmark.h"
#include "poi/landmarkjob.h"
#include "poi/overlaymodel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class GeoPositions;
class LandmarkStore;
class MapView;

// The user's landmarks in the landmark store, and the list of those of the current category
// that lie in the map's view, each at its pixel of the map grid.
//
// Once the map has been still for a whole quiet period, at most FetchLimit landmarks of the
// view's box are fetched, nearest its middle first; a fetch asked for while one runs follows
// it. Changes go to the store as requests: each slot answers at once whether its request
// started, and a ...Finished signal tells the outcome. A store that does not open, or that
// cannot hold the default category, makes the model refuse everything.
class Landmarks : public OverlayModel
{
    Q_OBJECT

public:
    enum Role {
        DescriptionRole = FirstOwnRole,
        NameRole,
        LocalIdRole,
        DistanceRole,
        DirectionRole,
    };

    static constexpr int QuietPeriodMs = 600;
    static constexpr int FetchLimit = 100;

    // Without a map, changes of the view are not followed.
    Landmarks(MapView *map, GeoPositions *sources, const QString &databasePath);
    // Requests still out go unanswered: the store ends an import, carries out the others and
    // its thread ends.
    ~Landmarks() override;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A fetch waits for the quiet period, runs, or is asked for.
    bool isFetching() const;
    LandmarkStore *store() const { return m_store.get(); }

public slots:
    bool enable();
    void disable();
    // A pan starts: the quiet period begins again.
    void wait();
    // The stored landmark; one that is not stored (no id) when none has the id.
    Landmark landmark(const QString &localId);
    QString category();
    QStringList categories();
    bool saveCategory(const QString &name);
    // Refused for the current category and for one that holds landmarks.
    bool removeCategory(const QString &name);
    bool setCategory(const QString &name);
    // Without the box, the last box and category are fetched again (every landmark before
    // the first box).
    void updateLandmarks(bool useBoxFilter);
    void updateLandmarks() { updateLandmarks(false); }
    void clearLandmarks();
    bool updateLandmark(const QString &localId, const QString &name, const QString &description,
                        double lat, double lon);
    bool saveLandmark(const QString &name, const QString &description, double lat, double lon);
    // Every landmark of a GPX, KML, KMZ or LMX file into the current category, or none.
    bool importLandmarks(const QString &filename);
    // Format "Gpx", "Kml", "Kmz" or "Lmx"; the file name absolute or a file URL. A name without
    // an extension gets the format's, and then no existing file is replaced.
    bool exportLandmarks(const QString &filename, const QString &format);
    bool exportLandmarks(const QString &filename)
    {
        return exportLandmarks(filename, QStringLiteral("Gpx"));
    }
    bool removeLandmark(const QString &localId);
    bool removeLandmark(const Landmark &landmark);
    bool removeAllLandmarks();

signals:
    void enabled();
    void disabled();
    // enable() was refused, for the store did not open: why, as the store said it. It comes
    // after the caller's own answer to the refusal, which it explains.
    void unavailable(QString reason);
    void updateFinished(QString name, QString localId, bool success, QString error);
    void importFinished(QString filename, bool success, QString error);
    void exportFinished(QString filename, bool success, QString error);
    void removeFinished(bool success, QString error);
    void saveFinished(QString name, QString localId, bool success, QString error);

protected:
    void viewMoved(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight,
                   bool shown) override;

private:
    bool findDefaultCategory();
    qint64 categoryIdOf(const QString &name);
    void takeViewCorners();
    void quietPeriodEnded();
    LandmarkFilter boxFilter() const;
    bool startSave(const Landmark &landmark, bool isUpdate);
    bool startRemove(const QList<qint64> &ids);
    void takeResult(const LandmarkResult &result);
    void takeFetch(const LandmarkResult &result);
    void takeSave(const LandmarkResult &result);
    void replaceRows(const QList<Landmark> &landmarks);

    GeoPositions *m_sources = nullptr;
    std::unique_ptr<LandmarkStore> m_store;
    bool m_usable = false;
    // Why the store cannot be used; empty when it can.
    QString m_unusableReason;
    // The landmarks of the last fetch; the rows show those the map could place.
    QList<Landmark> m_fetched;
    GeoCoordinate m_topLeft;
    GeoCoordinate m_bottomRight;
    QTimer m_quietPeriod;
    bool m_boundsPending = false;
    qint64 m_categoryId = 0;
    LandmarkFilter m_filter;
    bool m_refetch = false;
    bool m_refetchUsesBox = false;
    // The landmark the running save request carries and whether it updates.
    Landmark m_saving;
    bool m_savingIsUpdate = false;
};

#endif // LANDMARKS_H

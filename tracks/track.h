#ifndef TRACK_H
#define TRACK_H

#include "geo/boundingbox.h"
#include "geo/geocoordinate.h"
#include "tracks/gpxtrackwriter.h"
#include "tracks/trackcells.h"
#include "tracks/trackgrid.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

class AbstractGeoPosition;
class QElapsedTimer;
class MapView;
class QTimer;
class TrackMapTile;

// A line of positions over the map: a recorded track follows one position source and keeps
// its positions with the time each was stored, a fixed track (a route) gets its line whole.
// Either draws itself over the map as tiles on the current layer's grid: its rows are the
// tiles of its line among the cells the map shows, each with an image URL and the pixel of
// its top-left corner. Its list's image provider serves their images, finding the track by the
// id in the URL.
//
// Large tracks stay cheap: each point is projected once per grid and not kept, the line is
// filed by cell as points come (points closer than a pixel are thinned out), a tile is drawn only
// when it is shown and again only when its cell changed, and only a bounded number of tile images
// is kept. The catching up after a new grid runs in slices between events. GUI thread only.
class Track : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { ImageUrlRole = Qt::UserRole + 1, PixelCoordinateRole };

    // Positions closer than this to the last stored one are noise.
    static constexpr double MinStep = 4.0;
    // A position further than this from the last stored one, and than MaxSpeed allows for the
    // time between their fixes (a source polled now and then while driving), is a jump: kept
    // aside until RelocationFixes consistent ones confirm it; it then starts a new segment.
    static constexpr double MaxStep = 500.0;
    static constexpr double MaxSpeed = 100.0;
    static constexpr int RelocationFixes = 3;
    // A fix taken this long or longer after the one before (stored or not) starts a new segment
    // wherever it lies: the way between them is not known.
    static constexpr int GapSeconds = 60;

    // Recording from source, switched off.
    Track(const AbstractGeoPosition *source, MapView *map, QObject *parent = nullptr);
    // A fixed track, named name.
    Track(MapView *map, const QString &name, QObject *parent = nullptr);
    ~Track() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "track" and the id for a recorded track.
    const QString &name() const { return m_name; }
    // The provider of the tile images of every recorded track; a fixed track's is its name.
    static const QString RecordedImageProvider;
    bool isFixed() const { return m_fixed; }
    // Null once the source has gone.
    const AbstractGeoPosition *source() const { return m_source; }

    // A copy of the image of the row; null outside the rows.
    QImage tileImage(int row) const;
    // The image of an id "<track id>/<row>/<key and digits>"; null with fewer than two parts.
    QImage requestImage(const QString &id, QSize *size) const;
    // The same from the track of the id's first part among tracks; null, with an empty size,
    // when none has that id.
    static QImage requestImage(const QList<Track *> &tracks, const QString &id, QSize *size);

    // The line of a fixed track; a length of -1 is measured along the line.
    void setCoordinates(const QList<GeoCoordinate> &coordinates, double length);
    // A writer of the line as it is now, for a save on another thread.
    GpxTrackWriter gpxWriter() const
    {
        return GpxTrackWriter(m_coordinates, m_times, m_segmentStarts);
    }
    // The same from a vector, which a long line shares rather than copies, in segments that
    // start at the given indices besides 0 (ascending); a length of -1 is measured along the
    // segments.
    void setCoordinateVector(const QVector<GeoCoordinate> &coordinates, double length,
                             const QVector<int> &segmentStarts = {});
    // Where a segment starts, besides at 0: the line is not drawn or measured across a gap.
    const QVector<int> &segmentStarts() const { return m_segmentStarts; }
    // A fix taken at time (the time it is stored when not valid).
    void addCoordinate(const GeoCoordinate &coord, const QDateTime &time);

    // The key of each row, in row order.
    const QVector<quint64> &rowKeys() const { return m_rowKeys; }
    // Whether the rows show the whole line: it is filed up to the newest point in the current
    // grid and no shown tile waits to be drawn.
    bool isCaughtUp() const;
    // Tiles kept for the grid of the rows, drawn or not.
    int keptTileCount() const { return m_tiles.size(); }

public slots:
    int id() const { return m_id; }
    bool enable();
    bool disable();
    bool enabled() const { return m_enabled; }
    void pause(bool paused) { m_paused = paused; }
    bool paused() const { return m_paused; }
    int errorCode() const { return m_errorCode; }
    QString errorString() const { return m_errorString; }
    void clear();
    double length() const { return m_length; }
    void addCoordinate(const GeoCoordinate &coord);
    QList<GeoCoordinate> coordinates() const;
    // When each point was taken (its fix's time, else when it was stored), in UTC: a local time
    // would cost a look at the zone per point.
    QList<QDateTime> coordinateTimes() const;
    int coordinateCount() const { return m_coordinates.size(); }
    // The GPX file of the line with its times (GpxTrackWriter::write): false for a route.
    bool saveToGpxFile(QString filename) const;
    // The box of the points the grid can take; the default box when none can.
    BoundingBox bounds(int epsg) const;
    // Brings the rows up to date now (the redraw timer does it after a change).
    void redraw();

signals:
    void lengthUpdated();
    void error();
    void aboutToRemove();

private slots:
    void onPositionChanged();
    void onGeoPositionDestroyed();
    void processBoundsChange(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight);
    void processLayerChange();
    void onTimerTimeOut();

private:
    struct Candidate
    {
        GeoCoordinate coordinate;
        QDateTime time;
    };
    // The rows a redraw found: keys and tile corners in row order, and the tiles drawn anew.
    struct ShownRows
    {
        QVector<quint64> keys;
        QVector<QPoint> positions;
        QSet<quint64> redrawn;
    };

    void init(MapView *map);
    void followMap();
    static bool isUsable(const GeoCoordinate &coord);
    static double maxStep(const QDateTime &from, const QDateTime &to);
    void holdAsRelocation(const GeoCoordinate &coord, const QDateTime &time);
    bool startsSegment(int index) const;
    void startSegment(const GeoCoordinate &coord, const QDateTime &time);
    void store(const GeoCoordinate &coord, const QDateTime &time, double step);
    void announceStored(int countBefore);
    bool catchUp(TrackCells &cells, const QElapsedTimer &turn);
    TrackCells &cellsFor(const TrackGrid &grid);
    void showRows(const Layer *layer, TrackCells &cells, const QElapsedTimer &turn);
    void updateRows(const ShownRows &shown);
    void updateRow(int row, const QPoint &position, bool redrawn);
    void removeRowsNotIn(const QSet<quint64> &keys);
    void dropRows(int first, int last);
    TrackMapTile *tileFor(quint64 key, const Layer *layer);
    void forgetChangedTiles(TrackCells &cells);
    void trimTiles();
    void dropTiles();
    void dropDrawing();
    int tileBudget() const;

    static int nextId;

    int m_id;
    QPointer<MapView> m_map;
    QString m_name;
    bool m_fixed;
    QString m_imageProvider;
    int m_errorCode = 0;
    QString m_errorString;
    bool m_paused = false;
    bool m_enabled = false;
    bool m_followsMap = false;
    QTimer *m_redrawTimer = nullptr;
    QTimer *m_catchUpTimer = nullptr;
    const AbstractGeoPosition *m_source = nullptr;
    QVector<GeoCoordinate> m_coordinates;
    QVector<QDateTime> m_times;
    QVector<int> m_segmentStarts;
    double m_length = 0.0;
    QList<Candidate> m_candidates;
    // When the last usable fix was taken, kept or not.
    QDateTime m_lastFix;

    // The drawing: cells by grid (the newest last), the tiles of the grid of the rows.
    QList<TrackCells> m_cells;
    TrackGrid m_tileGrid;
    QHash<quint64, TrackMapTile *> m_tiles;
    QHash<quint64, quint64> m_tileLastShown;
    quint64 m_tick = 0;
    QVector<quint64> m_rowKeys;
    QVector<QPoint> m_rowPositions;
};

#endif // TRACK_H

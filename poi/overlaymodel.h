#ifndef OVERLAYMODEL_H
#define OVERLAYMODEL_H

#include "geo/geocoordinate.h"
#include "geo/projectedpoint.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class MapView;

// A list model of points drawn over the map: each row stands at its pixel of the map grid, placed
// through MapView. While switched on it follows the map: a new grid places the rows again, a new
// scale removes them, and so does a grid at a scale that hides landmarks and geocaches.
//
// The rows show entries of the subclass's last answer: an answer becomes the rows through
// showEntries, which keeps the rows of the keys that stay (moved where needed) and inserts and
// removes only the others, so that views keep their delegates. Rows are placed only while the
// map is at the scale last given to setScale.
class OverlayModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CoordinateRole = Qt::UserRole + 1,
        PixelCoordinateRole,
        EtrsCoordinateRole,
        // The first role of a subclass.
        FirstOwnRole,
    };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    bool isEnabled() const { return m_enabled; }
    // The rows, also while switched off.
    int count() const { return m_rows.size(); }
    void setBounds(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight);
    void setScale(double pixelWidthInMeters);

protected:
    // One entry of an answer: the key that tells it from the others, and its point in the map's
    // grid.
    struct Entry
    {
        QString key;
        ProjectedPoint point;
    };

    // Without a map nothing is placed or followed.
    explicit OverlayModel(MapView *map);

    MapView *map() const { return m_map; }
    // The map draws landmarks and geocaches at its scale.
    bool gateOpen() const;
    // Switched on, the model reports its rows and follows the map.
    void setEnabled(bool enabled);
    // The entry of the last answer that the row shows.
    int entryAt(int row) const { return m_rows.at(row).entry; }
    QPoint pixelAt(int row) const { return m_rows.at(row).pixel; }
    // The entries the map can place become the rows, in their order; their points are in the
    // map's current code. takeEntries is called once the rows of keys that went are removed,
    // before any row of the new answer is shown: the subclass takes the answer there.
    void showEntries(const QVector<Entry> &entries, const std::function<void()> &takeEntries);
    void clearRows();
    // order holds the present row of each row, new row by new row.
    void reorderRows(const QVector<int> &order);

    // The map moved to a new grid: the rows are placed on it when shown, else removed.
    virtual void viewMoved(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight,
                           bool shown)
        = 0;

private:
    struct Row
    {
        QString key;
        int entry = 0;
        ProjectedPoint point;
        QPoint pixel;
    };

    void followMap(bool follow);
    bool canPlace() const;
    std::optional<QPoint> pixelOf(const ProjectedPoint &point) const;
    QVector<Row> placed(const QVector<Entry> &entries) const;
    QVector<int> keepRowsOf(const QVector<Row> &fresh);
    void removeRowsWithout(QVector<int> *freshRows);
    void arrangeAs(const QVector<Row> &fresh, QVector<int> freshRows);
    void placeRowsAgain();

    MapView *m_map = nullptr;
    bool m_enabled = false;
    QVector<Row> m_rows;
    // The code of the rows' points.
    int m_epsg = 0;
    // Metres per pixel as last given.
    double m_pixelWidth = 0.0;
};

#endif // OVERLAYMODEL_H

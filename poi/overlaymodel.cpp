/*
 * Keeps a flat list of points at their pixels on the map grid and tells views about changes in the
 * smallest steps it can. Rows change from two sides: the map's signals move or clear them through
 * setBounds and setScale, and a subclass's new answer is merged into them through showEntries.
 * Both work on m_rows, which is kept up while the model is switched off, but row signals go out
 * only while it is on. Each structural change must sit between its begin and end call, because
 * views read the model from within those signals.
 */
#include "poi/overlaymodel.h"

#include "view/mapview.h"

#include <cmath>
#include <cstdlib>

namespace {

// Pixels farther off the grid than this are no place to draw at.
constexpr qint64 MaxPixel = 100000000;

} // namespace

OverlayModel::OverlayModel(MapView *map)
    : m_map(map)
{ }

int OverlayModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children. While switched off the model reports no
    // rows, although m_rows may hold some.
    return parent.isValid() || !m_enabled ? 0 : m_rows.size();
}

QHash<int, QByteArray> OverlayModel::roleNames() const
{
    return { { CoordinateRole, "coordinate" },
             { PixelCoordinateRole, "pixelCoordinate" },
             { EtrsCoordinateRole, "etrsCoordinate" } };
}

bool OverlayModel::gateOpen() const
{
    return m_map && m_map->showLandmarks();
}

void OverlayModel::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    followMap(enabled);
    // An empty list has no valid row range to announce (last would be -1), so only the flag
    // changes.
    if (m_rows.isEmpty()) {
        m_enabled = enabled;
    } else if (enabled) {
        // rowCount() depends on m_enabled, so the flag has to flip between begin and end: with
        // three rows, views see the count go from 0 to 3 as rows 0 to 2 are inserted.
        beginInsertRows(QModelIndex(), 0, m_rows.size() - 1);
        m_enabled = true;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_enabled = false;
        endRemoveRows();
    }
}

void OverlayModel::followMap(bool follow)
{
    if (!m_map)
        return;
    if (follow) {
        connect(m_map, &MapView::boundsChanged, this, &OverlayModel::setBounds);
        connect(m_map, &MapView::layerChanged, this, &OverlayModel::setScale);
    } else {
        // Cuts every connection from the map to this object, including one a subclass made itself.
        disconnect(m_map, nullptr, this, nullptr);
    }
}

void OverlayModel::setBounds(const GeoCoordinate &topLeft, const GeoCoordinate &bottomRight)
{
    // The rows are placed or cleared before viewMoved, so the subclass finds them already fitting
    // the new grid.
    const bool shown = gateOpen();
    if (shown)
        placeRowsAgain();
    else
        clearRows();
    viewMoved(topLeft, bottomRight, shown);
}

void OverlayModel::setScale(double pixelWidthInMeters)
{
    m_pixelWidth = pixelWidthInMeters;
    // The points go with the rows, so a later setBounds has nothing to place and the list stays
    // empty until the next showEntries.
    clearRows();
}

// A map switched to another layer but not announced yet places nothing.
bool OverlayModel::canPlace() const
{
    // The widths are compared exactly, so setScale must be given the very value getPixelWidth()
    // returns.
    return m_map && m_map->hasView() && m_pixelWidth == m_map->getPixelWidth();
}

std::optional<QPoint> OverlayModel::pixelOf(const ProjectedPoint &point) const
{
    // A pixel is a pair of ints, and converting NaN or infinity to int is undefined, so such
    // points are turned away first. Callers must have checked canPlace(), as m_map is used without
    // a test.
    if (!std::isfinite(point.easting) || !std::isfinite(point.northing))
        return std::nullopt;
    const QPoint pixel = m_map->toPixelCoordinate(point.easting, point.northing);
    // Widened before abs(), since the absolute value of the smallest int does not fit in an int.
    if (std::abs(qint64(pixel.x())) > MaxPixel || std::abs(qint64(pixel.y())) > MaxPixel)
        return std::nullopt;
    return pixel;
}

void OverlayModel::showEntries(const QVector<Entry> &entries,
                               const std::function<void()> &takeEntries)
{
    const QVector<Row> fresh = placed(entries);
    if (m_map)
        m_epsg = m_map->epsg();
    if (!m_enabled) {
        takeEntries();
        m_rows = fresh;
        return;
    }
    // From the end of keepRowsOf until takeEntries the rows hold entry numbers of the new answer
    // while the subclass still has the old one, so no signal may be emitted in between.
    const QVector<int> freshRows = keepRowsOf(fresh);
    takeEntries();
    arrangeAs(fresh, freshRows);
    // A kept row may show a record changed since, at another pixel.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(m_rows.size() - 1));
}

QVector<OverlayModel::Row> OverlayModel::placed(const QVector<Entry> &entries) const
{
    QVector<Row> rows;
    if (!canPlace())
        return rows;
    for (int entry = 0; entry < entries.size(); ++entry) {
        const ProjectedPoint &point = entries.at(entry).point;
        // An entry without a pixel is skipped, so row and entry numbers can differ: if the second
        // of three entries cannot be placed, rows 0 and 1 show entries 0 and 2.
        if (const std::optional<QPoint> pixel = pixelOf(point))
            rows.append({ entries.at(entry).key, entry, point, *pixel });
    }
    return rows;
}

// Removes the rows whose key the answer no longer holds; each other row becomes the first fresh
// row of its key not taken yet. Gives the fresh row of each remaining row.
QVector<int> OverlayModel::keepRowsOf(const QVector<Row> &fresh)
{
    QHash<QString, QVector<int>> freshOfKey;
    // Filled from the back so that takeLast() gives the lowest number first: for the keys A, B, A
    // the list of A is {2, 0}, and the first old row of A gets 0. Old rows beyond the number of
    // fresh ones keep -1 and are removed.
    for (int i = fresh.size() - 1; i >= 0; --i)
        freshOfKey[fresh.at(i).key].append(i);
    QVector<int> freshRows(m_rows.size(), -1);
    for (int row = 0; row < m_rows.size(); ++row) {
        const auto candidates = freshOfKey.find(m_rows.at(row).key);
        if (candidates != freshOfKey.end() && !candidates->isEmpty())
            freshRows[row] = candidates->takeLast();
    }
    removeRowsWithout(&freshRows);
    for (int row = 0; row < m_rows.size(); ++row)
        m_rows[row] = fresh.at(freshRows.at(row));
    return freshRows;
}

// Removes the rows without a fresh row, a run at a time from the end.
void OverlayModel::removeRowsWithout(QVector<int> *freshRows)
{
    // Going backwards keeps the numbers of the rows still to be tested valid. With {0, -1, -1, 2},
    // rows 1 to 2 go in one step and {0, 2} remains.
    int last = m_rows.size() - 1;
    while (last >= 0) {
        if (freshRows->at(last) >= 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && freshRows->at(first - 1) < 0)
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.remove(first, last - first + 1);
        freshRows->remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
}

// Brings the kept rows into the answer's order and inserts the new ones between them: every row
// above the one in hand is already where the answer wants it.
void OverlayModel::arrangeAs(const QVector<Row> &fresh, QVector<int> freshRows)
{
    QVector<bool> kept(fresh.size(), false);
    for (const int freshRow : qAsConst(freshRows))
        kept[freshRow] = true;
    // Example: the answer is A, B, C, D and the kept rows are C, A, so freshRows is {2, 0}. A
    // moves up to give {0, 2}, B is inserted to give {0, 1, 2}, C already fits, and D is inserted
    // at the end.
    int row = 0;
    while (row < fresh.size()) {
        if (row < freshRows.size() && freshRows.at(row) == row) {
            ++row;
        } else if (kept.at(row)) {
            // The search always finds a row, since this one is kept, is not in place and cannot be
            // among the settled rows above. As from is greater than row, the move is never the one
            // onto itself that beginMoveRows rejects.
            const int from = freshRows.indexOf(row, row + 1);
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), row);
            m_rows.move(from, row);
            freshRows.move(from, row);
            endMoveRows();
            ++row;
        } else {
            int last = row;
            while (last + 1 < fresh.size() && !kept.at(last + 1))
                ++last;
            beginInsertRows(QModelIndex(), row, last);
            for (int inserted = row; inserted <= last; ++inserted) {
                m_rows.insert(inserted, fresh.at(inserted));
                freshRows.insert(inserted, inserted);
            }
            endInsertRows();
            row = last + 1;
        }
    }
}

// The rows keep their points; a pan moves only their pixels.
void OverlayModel::placeRowsAgain()
{
    if (m_rows.isEmpty())
        return;
    // Points in another code than the map's cannot be turned into its pixels, so the rows go until
    // a new answer brings fresh points.
    if (!canPlace() || m_map->epsg() != m_epsg) {
        clearRows();
        return;
    }
    int first = -1;
    int last = -1;
    for (int row = 0; row < m_rows.size(); ++row) {
        Row &shown = m_rows[row];
        const QPoint pixel = m_map->toPixelCoordinate(shown.point.easting, shown.point.northing);
        if (pixel == shown.pixel)
            continue;
        shown.pixel = pixel;
        // One signal spans the first to the last moved row: if rows 1 and 3 moved, it covers 1 to
        // 3, with the unchanged row 2 included.
        first = first < 0 ? row : first;
        last = row;
    }
    if (m_enabled && first >= 0)
        emit dataChanged(index(first), index(last), { PixelCoordinateRole });
}

void OverlayModel::clearRows()
{
    if (m_rows.isEmpty())
        return;
    if (!m_enabled) {
        m_rows.clear();
        return;
    }
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    m_rows.clear();
    endRemoveRows();
}

// The order must name each present row exactly once. Views are told of a layout change instead of
// removals and insertions, so their persistent indexes survive and follow their rows.
void OverlayModel::reorderRows(const QVector<int> &order)
{
    if (m_enabled)
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QVector<Row> rows;
    QVector<int> newRowOf(m_rows.size());
    for (int row = 0; row < order.size(); ++row) {
        rows.append(m_rows.at(order.at(row)));
        // The inverse of order: {2, 0, 1} gives {1, 2, 0}, so an index on old row 0 is sent to row
        // 1.
        newRowOf[order.at(row)] = row;
    }
    m_rows = rows;
    if (!m_enabled)
        return;
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex &index : before)
        after.append(this->index(newRowOf.at(index.row()), index.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

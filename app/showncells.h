#ifndef SHOWNCELLS_H
#define SHOWNCELLS_H

#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>

// What the cells of a grid model show, as their image URLs ("" for an empty cell), and the
// least a view needs to hear to get from that to a new set: a grid that moved by whole tiles
// keeps the images it still shows by moving its cells, so only the cells that came in change.
class ShownCells
{
public:
    int size() const { return m_urls.size(); }
    const QString &url(int cell) const { return m_urls.at(cell); }

    void assign(const QVector<QString> &urls) { m_urls = urls; }
    // Cells taken in at the end show nothing.
    void resize(int count) { m_urls.resize(count); }
    // The move that puts most of the present images where urls has them: after it, cell i shows
    // what cell i + shift shows now. 0 when nothing is shown in both.
    int shiftTowards(const QVector<QString> &urls) const;
    void shift(int by);
    // Takes the new URLs; the runs of cells [first, last] that changed, ascending.
    QVector<QPair<int, int>> update(const QVector<QString> &urls);
    // true when the cell showed something else.
    bool set(int cell, const QString &url);

private:
    // The cell of each image shown; false when none is.
    bool indexShown(QHash<QString, int> *shownAt) const;

    QVector<QString> m_urls;
};

#endif // SHOWNCELLS_H

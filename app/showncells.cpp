#include "app/showncells.h"

#include <algorithm>

int ShownCells::shiftTowards(const QVector<QString> &urls) const
{
    if (urls.size() != m_urls.size())
        return 0;
    // A grid that moved as a whole: any image in both gives the shift, the middle first as the
    // one most likely kept. The images shown are indexed only once the new grid has one: a
    // grid that waits for all its tiles, as after a jump, keeps nothing.
    QHash<QString, int> shownAt;
    const int middle = urls.size() / 2;
    for (int step = 0; step < urls.size(); ++step) {
        const int cell = (middle + step) % urls.size();
        if (urls.at(cell).isEmpty())
            continue;
        if (shownAt.isEmpty() && !indexShown(&shownAt))
            return 0;
        const auto found = shownAt.constFind(urls.at(cell));
        if (found != shownAt.constEnd())
            return found.value() - cell;
    }
    return 0;
}

bool ShownCells::indexShown(QHash<QString, int> *shownAt) const
{
    shownAt->reserve(m_urls.size());
    for (int cell = 0; cell < m_urls.size(); ++cell) {
        if (!m_urls.at(cell).isEmpty())
            shownAt->insert(m_urls.at(cell), cell);
    }
    return !shownAt->isEmpty();
}

void ShownCells::shift(int by)
{
    if (by > 0)
        std::rotate(m_urls.begin(), m_urls.begin() + by, m_urls.end());
    else if (by < 0)
        std::rotate(m_urls.begin(), m_urls.end() + by, m_urls.end());
}

QVector<QPair<int, int>> ShownCells::update(const QVector<QString> &urls)
{
    QVector<QPair<int, int>> runs;
    if (urls.size() != m_urls.size()) {
        m_urls = urls;
        if (!urls.isEmpty())
            runs.append({ 0, urls.size() - 1 });
        return runs;
    }
    for (int cell = 0; cell < urls.size(); ++cell) {
        if (!set(cell, urls.at(cell)))
            continue;
        if (!runs.isEmpty() && runs.last().second == cell - 1)
            runs.last().second = cell;
        else
            runs.append({ cell, cell });
    }
    return runs;
}

bool ShownCells::set(int cell, const QString &url)
{
    if (m_urls.at(cell) == url)
        return false;
    m_urls[cell] = url;
    return true;
}

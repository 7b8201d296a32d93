/*
 * Measures how late the event loop delivers a repeating 10 ms timer, keeping the largest excess
 * seen between one firing and the next.
 */
#ifndef LATENESSPROBE_H
#define LATENESSPROBE_H

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The worst lateness of a 10 ms timer while it runs.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            // A gap of 37 ms counts as 27; early firings go negative and change nothing.
            m_worstMs = std::max(m_worstMs, m_since.nsecsElapsed() / 1e6 - 10.0);
            m_since.start();
        });
        m_since.start();
        m_timer.start();
    }
    double worstMs() const { return m_worstMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    double m_worstMs = 0.0;
};

#endif // LATENESSPROBE_H

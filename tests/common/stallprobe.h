#ifndef STALLPROBE_H
#define STALLPROBE_H

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <ctime>

// The longest time the GUI thread kept a 5 ms repeating timer waiting beyond its interval while
// it ran. longestStallMs() counts only the thread's own processor time, as a wait in which the
// thread got no processor is the machine's load, not the code's; longestWaitMs() counts the
// clock's time, as a thread blocked on another gets no processor either.
class StallProbe
{
public:
    static constexpr int Interval = 5;

    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_clock.start();
        m_lastCpuNs = threadCpuNs();
        m_timer.start(Interval);
    }
    qint64 longestStallMs() const { return m_longestNs / 1000000; }
    qint64 longestWaitMs() const { return m_longestWaitNs / 1000000; }

private:
    static qint64 threadCpuNs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 late = now - m_lastNs - qint64(Interval) * 1000000;
        m_longestNs = std::max(m_longestNs, std::min(late, cpu - m_lastCpuNs));
        m_longestWaitNs = std::max(m_longestWaitNs, late);
        m_lastNs = now;
        m_lastCpuNs = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestWaitNs = 0;
};

#endif // STALLPROBE_H

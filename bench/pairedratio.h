#ifndef PAIREDRATIO_H
#define PAIREDRATIO_H

// Ours against its bare baseline, measured in pairs whose order alternates (ours then bare, bare
// then ours, ...) so that a machine whose speed drifts weighs on both alike. What is quoted is
// the median of the per-pair ratios with their minimum and maximum, beside the median times of
// both sides and the machine's load, which says how far the figures can be trusted.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <functional>
#include <string>

// The one-minute load average, -1 where it cannot be read.
inline double machineLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    bool ok = false;
    const double load
        = QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? load : -1.0;
}

class PairedRatio
{
public:
    // Lower is better when the figures are times; for rates (tiles per second) the ratio reads
    // the other way round, which the caller says by its counter names.
    void add(double ours, double bare)
    {
        m_ours << ours;
        m_bare << bare;
        m_ratios << ours / bare;
    }

    int pairs() const { return m_ratios.size(); }
    double ratio() const { return median(m_ratios); }

    // Counters <prefix>ratio, <prefix>ratio_min, <prefix>ratio_max, <prefix>ours and
    // <prefix>bare (medians, in the unit given), load and cpus.
    void report(benchmark::State &state, const std::string &prefix = std::string(),
                const std::string &unit = "_ms", double scale = 1e3) const
    {
        if (m_ratios.isEmpty())
            return;
        state.counters[prefix + "ratio"] = median(m_ratios);
        state.counters[prefix + "ratio_min"] = *std::min_element(m_ratios.begin(), m_ratios.end());
        state.counters[prefix + "ratio_max"] = *std::max_element(m_ratios.begin(), m_ratios.end());
        state.counters[prefix + "ours" + unit] = median(m_ours) * scale;
        state.counters[prefix + "bare" + unit] = median(m_bare) * scale;
        state.counters["load"] = machineLoad();
        state.counters["cpus"] = QThread::idealThreadCount();
    }

    static double median(QVector<double> values)
    {
        if (values.isEmpty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const int middle = values.size() / 2;
        return values.size() % 2 ? values.at(middle)
                                 : (values.at(middle - 1) + values.at(middle)) / 2;
    }

private:
    QVector<double> m_ours;
    QVector<double> m_bare;
    QVector<double> m_ratios;
};

// Seconds that a run of work() takes.
inline double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// One pair per iteration, the order alternating; each side returns its seconds, or a negative
// value when it failed, which ends the benchmark with an error. The iteration's time is ours
// (run the benchmark with UseManualTime).
inline PairedRatio runPairs(benchmark::State &state, const std::function<double()> &ours,
                            const std::function<double()> &bare)
{
    PairedRatio pairs;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursSeconds = 0.0;
        double bareSeconds = 0.0;
        if (oursFirst) {
            oursSeconds = ours();
            bareSeconds = bare();
        } else {
            bareSeconds = bare();
            oursSeconds = ours();
        }
        oursFirst = !oursFirst;
        if (oursSeconds < 0 || bareSeconds < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(oursSeconds);
        pairs.add(oursSeconds, bareSeconds);
    }
    return pairs;
}

#endif // PAIREDRATIO_H

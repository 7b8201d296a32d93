#ifndef QTBENCHMARKMAIN_H
#define QTBENCHMARKMAIN_H

#include <QCoreApplication>

#include <benchmark/benchmark.h>

// Google Benchmark's main with the application object that queued signals and timers need.
#define ZORVI_QT_BENCHMARK_MAIN()                                                                  \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QCoreApplication application(argc, argv);                                                  \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }

// The same, for benchmarks registered at run time (their arguments known only then).
#define ZORVI_QT_BENCHMARK_MAIN_REGISTERING(registerBenchmarks)                                    \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QCoreApplication application(argc, argv);                                                  \
        registerBenchmarks();                                                                      \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }

#endif // QTBENCHMARKMAIN_H

#pragma once

// The start of a benchmark that shows the library window: Qt's offscreen platform unless another is asked for, the
// locale the window's texts are measured in, then the benchmarks.

#include <QApplication>
#include <QLocale>
#include <benchmark/benchmark.h>

namespace morvanel::bench {

inline int runWindowBenchmarks(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

} // namespace morvanel::bench

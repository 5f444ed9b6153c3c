#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include <cstdio>

// Runs the benchmarks with the report on stderr and standard output silenced: the store, the
// engine and the generator print a line per change, exchange or chunk, which would bury it.
inline int runBenchmarksReportingOnStderr(int *argc, char **argv) {
    benchmark::Initialize(argc, argv);
    std::fflush(stdout);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::close(devNull);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

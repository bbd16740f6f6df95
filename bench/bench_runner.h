// The benchmarks' common start: single-thread OpenCV (which also keeps each call's resize
// on the calling thread), the run's context, then the registered benchmarks.
#ifndef VISTREL_BENCH_RUNNER_H
#define VISTREL_BENCH_RUNNER_H

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "allocation_counter.h"

namespace vistrel::bench {

inline int RunRegisteredBenchmarks(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::AddCustomContext("opencv_threads", "1");
    benchmark::AddCustomContext("allocation_counting", AllocationCountingAvailable() ? "on" : "off");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vistrel::bench

#endif  // VISTREL_BENCH_RUNNER_H

// Counts the heap allocations of the calling thread between Start and Stop: every
// malloc-family call and operator new, OpenCV's aligned image buffers included.
#ifndef VISTREL_BENCH_ALLOCATION_COUNTER_H
#define VISTREL_BENCH_ALLOCATION_COUNTER_H

#include <cstdint>

namespace vistrel::bench {

struct AllocationTally {
    int64_t bytes = 0;  // requested bytes, summed over every allocation
    int64_t count = 0;  // allocations
    int64_t peak = 0;   // most bytes live at once above the level at Start (usable sizes)
};

// False where the allocator cannot be hooked (non-glibc, sanitizer builds); the tally
// then stays zero.
bool AllocationCountingAvailable();

void StartCountingAllocations();
AllocationTally StopCountingAllocations();

}  // namespace vistrel::bench

#endif  // VISTREL_BENCH_ALLOCATION_COUNTER_H

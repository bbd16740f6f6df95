// A replacement of the C allocator for one test program. On the thread that arms it, it
// refuses a chosen allocation, as an exhausted heap would, and remembers where each block
// of that window was allocated until it is freed (by any thread). Every operator new of
// the process goes through it as well.
#ifndef VISTREL_TESTS_RELIABILITY_FAILING_ALLOCATOR_H
#define VISTREL_TESTS_RELIABILITY_FAILING_ALLOCATOR_H

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel_test {

// From now on, on this thread: allocation number `nth` (1 = the next) fails, and so does
// every later one when `persistent`. Other threads are never refused.
void FailAllocation(int64_t nth, bool persistent);

// What the armed window saw. An owner is the file name of the first caller on the stack
// outside the allocator and the C and C++ runtimes ("libVistrel.so.1", "libopencv_...").
struct AllocationLog {
    int64_t requested = 0;           // allocations that this thread asked for
    bool refused = false;            // whether one of them was refused
    std::string refusedOwner;        // who asked for the first refused one
    std::vector<std::string> live;   // owners of the blocks that are still allocated
};

// Stops refusing on this thread and reports the window.
AllocationLog StopFailing();

}  // namespace vistrel_test

#endif  // VISTREL_TESTS_RELIABILITY_FAILING_ALLOCATOR_H

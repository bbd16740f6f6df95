// The benchmark program replaces the malloc family (glibc supports that for an
// executable) and forwards to glibc's own allocator, tallying on the way. The tally is
// per thread and plain data, so the hook itself never allocates or locks.
#include "allocation_counter.h"

#if defined(VISTREL_BENCH_COUNT_ALLOCATIONS) && defined(__GLIBC__)

#include <cerrno>
#include <cstddef>

#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}

namespace {

struct Tally {
    bool on;
    int64_t bytes;
    int64_t count;
    int64_t live;
    int64_t peak;
};
thread_local Tally tTally;  // zero-initialised, no constructor: safe inside malloc

void NoteAllocation(void* p, size_t requested) {
    Tally& t = tTally;
    if (!t.on || p == nullptr) return;
    t.bytes += static_cast<int64_t>(requested);
    t.count += 1;
    t.live += static_cast<int64_t>(malloc_usable_size(p));
    if (t.live > t.peak) t.peak = t.live;
}

void NoteRelease(void* p) {
    Tally& t = tTally;
    if (!t.on || p == nullptr) return;
    t.live -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    NoteAllocation(p, size);
    return p;
}

void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    NoteAllocation(p, count * size);
    return p;
}

void* realloc(void* old, size_t size) {
    const size_t oldUsable = old != nullptr ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    if (p == nullptr && size != 0) return nullptr;  // failed: the old block stays as it was
    if (tTally.on) tTally.live -= static_cast<int64_t>(oldUsable);
    NoteAllocation(p, size);
    return p;
}

void free(void* p) {
    NoteRelease(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    NoteAllocation(p, size);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    void* p = __libc_valloc(size);
    NoteAllocation(p, size);
    return p;
}

void* pvalloc(size_t size) {
    void* p = __libc_pvalloc(size);
    NoteAllocation(p, size);
    return p;
}

}  // extern "C"

namespace vistrel::bench {

bool AllocationCountingAvailable() { return true; }

void StartCountingAllocations() { tTally = Tally{true, 0, 0, 0, 0}; }

AllocationTally StopCountingAllocations() {
    const Tally t = tTally;
    tTally.on = false;
    return AllocationTally{t.bytes, t.count, t.peak};
}

}  // namespace vistrel::bench

#else

namespace vistrel::bench {

bool AllocationCountingAvailable() { return false; }
void StartCountingAllocations() {}
AllocationTally StopCountingAllocations() { return AllocationTally{}; }

}  // namespace vistrel::bench

#endif

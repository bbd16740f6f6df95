// glibc lets a program replace malloc and its family; each replacement here hands the
// request to glibc's own implementation unless the arming thread is to be refused.
#include "failing_allocator.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

constexpr int kDepth = 24;
constexpr int kRecords = 8192;

// Blocks allocated in the armed window; a slot is free when its block is null. Frees come
// from any thread, so the table is guarded by a spin lock (no allocation inside).
struct Record {
    void* block;
    void* frames[kDepth];
    int depth;
};
Record gRecords[kRecords];
int gRecordCount = 0;
std::atomic_flag gLock = ATOMIC_FLAG_INIT;
std::atomic<bool> gWatching{false};

struct Guard {
    Guard() {
        while (gLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Guard() { gLock.clear(std::memory_order_release); }
};

thread_local int64_t tRemaining = -1;  // allocations until the refused one; -1 = disarmed
thread_local bool tPersistent = false;
thread_local bool tInside = false;  // unwinding for a stack may allocate: never recurse
thread_local int64_t tRequested = 0;
thread_local bool tRefused = false;
thread_local void* tRefusedFrames[kDepth];
thread_local int tRefusedDepth = 0;

bool Armed() { return tRemaining >= 0 && !tInside; }

// True when this request is to fail.
bool Refuse() {
    if (!Armed()) return false;
    ++tRequested;
    if (tRemaining > 1) {
        --tRemaining;
        return false;
    }
    if (!tRefused) {
        tInside = true;
        tRefusedDepth = backtrace(tRefusedFrames, kDepth);
        tInside = false;
    }
    if (!tPersistent) tRemaining = -1;
    tRefused = true;
    return true;
}

void* Remember(void* block) {
    if (block == nullptr || !Armed()) return block;
    tInside = true;
    Record record;
    record.block = block;
    record.depth = backtrace(record.frames, kDepth);
    {
        Guard guard;
        if (gRecordCount < kRecords) gRecords[gRecordCount++] = record;
    }
    tInside = false;
    return block;
}

void Forget(void* block) {
    if (!gWatching.load(std::memory_order_relaxed)) return;
    Guard guard;
    for (int i = 0; i < gRecordCount; ++i) {
        if (gRecords[i].block == block) gRecords[i].block = nullptr;
    }
}

// The first frame outside this program, the C runtime, the C++ runtime and the unwinder.
std::string Owner(void* const* frames, int depth) {
    for (int i = 0; i < depth; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
        const char* slash = std::strrchr(info.dli_fname, '/');
        const std::string file = slash ? slash + 1 : info.dli_fname;
        Dl_info self;
        if (dladdr(reinterpret_cast<void*>(&Owner), &self) != 0 && std::strcmp(self.dli_fname, info.dli_fname) == 0) {
            continue;
        }
        if (file.rfind("libc.so", 0) == 0 || file.rfind("libstdc++", 0) == 0 || file.rfind("libgcc_s", 0) == 0) {
            continue;
        }
        return file;
    }
    return "unknown";
}

bool ValidAlignment(size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof(void*) == 0;
}

}  // namespace

namespace vistrel_test {

void FailAllocation(int64_t nth, bool persistent) {
    void* warm[1];
    backtrace(warm, 1);  // the unwinder loads on first use; not inside the window
    {
        Guard guard;
        gRecordCount = 0;
    }
    gWatching.store(true);
    tRequested = 0;
    tRefused = false;
    tRefusedDepth = 0;
    tPersistent = persistent;
    tRemaining = nth;
}

AllocationLog StopFailing() {
    tRemaining = -1;
    AllocationLog log;
    log.requested = tRequested;
    log.refused = tRefused;
    if (tRefused) log.refusedOwner = Owner(tRefusedFrames, tRefusedDepth);
    // Copied out under the lock, and only then turned into strings: those allocate, and
    // an allocation may free, which takes the lock.
    static Record live[kRecords];
    int liveCount = 0;
    {
        Guard guard;
        for (int i = 0; i < gRecordCount; ++i) {
            if (gRecords[i].block != nullptr) live[liveCount++] = gRecords[i];
        }
        gRecordCount = 0;
    }
    gWatching.store(false);
    for (int i = 0; i < liveCount; ++i) log.live.push_back(Owner(live[i].frames, live[i].depth));
    return log;
}

}  // namespace vistrel_test

extern "C" {

void* malloc(size_t size) {
    if (Refuse()) return nullptr;
    return Remember(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
    if (Refuse()) return nullptr;
    return Remember(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size) {
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (Refuse()) return nullptr;  // the old block stays valid, as on a real failure
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr && moved != block) {
        Forget(block);
        Remember(moved);
    }
    return moved;
}

void free(void* block) {
    if (block == nullptr) return;
    Forget(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    if (Refuse()) return nullptr;
    return Remember(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (!ValidAlignment(alignment)) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

void* reallocarray(void* block, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

}  // extern "C"

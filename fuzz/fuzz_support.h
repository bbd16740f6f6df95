// What both fuzz targets share: the contract check and the filling of pixels from the
// input's bytes.
#ifndef VISTREL_FUZZ_SUPPORT_H
#define VISTREL_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A broken contract is a crash, so that libFuzzer keeps the input and CI fails.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace vistrel_fuzz {

// Fills `total` bytes at `out` with the input bytes repeated; zeros when there are none.
inline void RepeatBytes(const uint8_t* bytes, size_t count, uint8_t* out, size_t total) {
    if (total == 0) return;
    if (count == 0) {
        std::memset(out, 0, total);
        return;
    }
    // Copy the bytes once, then keep doubling what is there.
    size_t filled = std::min(count, total);
    std::memcpy(out, bytes, filled);
    while (filled < total) {
        const size_t step = std::min(filled, total - filled);
        std::memcpy(out + filled, out, step);
        filled += step;
    }
}

}  // namespace vistrel_fuzz

#endif  // VISTREL_FUZZ_SUPPORT_H

// Sixteen bytes handled together: vector registers where the target has them, plain code
// elsewhere (the compiler lowers the same operations either way).
#ifndef VISTREL_BYTE_LANES_H
#define VISTREL_BYTE_LANES_H

#include <cstdint>
#include <cstring>

namespace vistrel {

constexpr int kByteLanes = 16;

using ByteLanes = uint8_t __attribute__((vector_size(kByteLanes)));

inline ByteLanes LoadByteLanes(const uint8_t* bytes) {
    ByteLanes lanes;
    std::memcpy(&lanes, bytes, sizeof lanes);
    return lanes;
}

inline ByteLanes SameInEveryLane(uint8_t value) { return ByteLanes{} + value; }

inline ByteLanes Smaller(ByteLanes a, ByteLanes b) { return a < b ? a : b; }
inline ByteLanes Larger(ByteLanes a, ByteLanes b) { return a < b ? b : a; }

// All ones in the lanes where the comparison holds, zero elsewhere.
inline ByteLanes Equal(ByteLanes a, ByteLanes b) { return reinterpret_cast<ByteLanes>(a == b); }
inline ByteLanes Above(ByteLanes a, ByteLanes b) { return reinterpret_cast<ByteLanes>(a > b); }

}  // namespace vistrel

#endif  // VISTREL_BYTE_LANES_H

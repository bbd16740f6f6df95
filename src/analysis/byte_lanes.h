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

// The low and the high halves of two vectors, byte by byte interleaved: a0 b0 a1 b1 ...
inline ByteLanes InterleaveLow(ByteLanes a, ByteLanes b) {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline ByteLanes InterleaveHigh(ByteLanes a, ByteLanes b) {
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// Transposes a 16 x 16 byte matrix held as 16 rows: four rounds of interleaving rows i
// and i + 8, each of which rotates the eight bits of a byte's position (row, column) by one.
inline void TransposeByteLanes(ByteLanes (&rows)[kByteLanes]) {
    for (int round = 0; round < 4; ++round) {
        ByteLanes next[kByteLanes];
        for (int i = 0; i < kByteLanes / 2; ++i) {
            next[2 * i] = InterleaveLow(rows[i], rows[i + kByteLanes / 2]);
            next[2 * i + 1] = InterleaveHigh(rows[i], rows[i + kByteLanes / 2]);
        }
        std::memcpy(rows, next, sizeof next);
    }
}

}  // namespace vistrel

#endif  // VISTREL_BYTE_LANES_H

// The inner loops of the fused reduction, each once in portable code and once for AVX2.
// They work on plain pointers and fixed integer arithmetic, the image library's own:
//   horizontal tap     t = (S[x] * a0 + S[x + cn] * a1) >> 4        (a0, a1 in 1/2048 steps)
//   vertical step      v = ((b0 * t0) >> 16) + ((b1 * t1) >> 16) + 2) >> 2
//   gray               (B * 3735 + G * 19235 + R * 9798 + 16384) >> 15
// Tap rows hold four int16 per output pixel: blue, green, red, and 0.
#ifndef VISTREL_REDUCTION_KERNELS_H
#define VISTREL_REDUCTION_KERNELS_H

#include <cstdint>

namespace vistrel::kernels {

constexpr int32_t kGrayBlue = 3735;
constexpr int32_t kGrayGreen = 19235;
constexpr int32_t kGrayRed = 9798;
constexpr int32_t kGrayShift = 15;

// Bytes that one vector tap load reads from its first pixel on.
constexpr int32_t kTapLoadBytes = 8;

// The weights of one output column: a0 in the low 16 bits, a1 in the high 16 bits.
inline int32_t PackWeights(int32_t a0, int32_t a1) {
    return static_cast<int32_t>(static_cast<uint32_t>(a0 & 0xFFFF) | (static_cast<uint32_t>(a1) << 16));
}

// Output columns [begin, end) of one source row into taps[4 * dx ...]. offsets[dx] is the
// byte offset of the column's first pixel; its second pixel is read only when a1 != 0.
void TapRowScalar(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* weights,
                  int32_t begin, int32_t end, int16_t* taps);
// The same for [begin, end) with end - begin a multiple of 4, where every column's load of
// kTapLoadBytes from its offset stays inside the row.
void TapRowAvx2(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* weights,
                int32_t begin, int32_t end, int16_t* taps);

// Gray pixels [begin, end) of an output row from two tap rows and their weights.
void BlendToGrayScalar(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                       int32_t end, uint8_t* gray);
// The same for [begin, end) with end - begin a multiple of 8.
void BlendToGrayAvx2(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                     int32_t end, uint8_t* gray);

// Gray pixels [begin, end) of a source row taken as it is (no reduction).
void RowToGrayScalar(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray);
// The same for [begin, end) with end - begin a multiple of 8, where the 16-byte loads at
// channels * x + {0, 4 * channels} of each group of eight stay inside the row.
void RowToGrayAvx2(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray);

// Whether the processor and the system run the AVX2 kernels.
bool Avx2Available();

}  // namespace vistrel::kernels

#endif  // VISTREL_REDUCTION_KERNELS_H

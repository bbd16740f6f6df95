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
// The same for [begin, end) with begin and end multiples of 4, where every column's load of
// kTapLoadBytes from its offset stays inside the row. groupWeights holds 16 int32 per four
// columns dx .. dx + 3, each column's packed weights four times, in the order dx, dx + 2,
// dx + 1, dx + 3 (see GroupWeights).
void TapRowAvx2(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* groupWeights,
                int32_t begin, int32_t end, int16_t* taps);

// Fills groupWeights for columns [0, end), end a multiple of 4, from the packed weights.
void GroupWeights(const int32_t* weights, int32_t end, int32_t* groupWeights);

// Gray pixels [begin, end) of an output row from two tap rows and their weights.
void BlendToGrayScalar(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                       int32_t end, uint8_t* gray);
// The same for [begin, end) with end - begin a multiple of 8.
void BlendToGrayAvx2(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                     int32_t end, uint8_t* gray);

// Gray pixels [begin, end) of an output row whose two rows and two columns all weigh 1024
// (an even factor that divides both sides), for four-byte pixels 16 bytes apart: column dx
// starts at byte 16 * dx of row0 and row1. Then each tap is 64 times a pixel pair's sum and
// the vertical step is the rounded mean of the four pixels, (sum + 2) >> 2, exactly.
// end - begin a multiple of 8, and the 32-byte loads at 16 * dx stay inside the rows.
void BoxToGrayAvx2(const uint8_t* row0, const uint8_t* row1, int32_t begin, int32_t end, uint8_t* gray);

// Gray pixels [begin, end) of a source row taken as it is (no reduction).
void RowToGrayScalar(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray);
// The same for [begin, end) with end - begin a multiple of kRowGroup, where each group's
// reads, RowGroupBytes(channels) from channels * x on, stay inside the row.
constexpr int32_t kRowGroup = 32;
constexpr int32_t RowGroupBytes(int32_t channels) { return channels == 4 ? 4 * kRowGroup : 3 * (kRowGroup - 4) + 16; }
void RowToGrayAvx2(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray);

// Whether the processor and the system run the AVX2 kernels.
bool Avx2Available();

}  // namespace vistrel::kernels

#endif  // VISTREL_REDUCTION_KERNELS_H

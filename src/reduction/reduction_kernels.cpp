// The portable kernels: the reference that the vector kernels must match bit for bit.
#include "reduction_kernels.h"

namespace vistrel::kernels {
namespace {

// Computes gray pixels in integer fixed point. A resize first mixes two neighbouring pixels per
// output column into tap rows, then blends two tap rows by their row weights and converts to gray;
// an unscaled row goes straight to the conversion. Column ranges are half-open and index from
// column 0, so a caller can finish a row that a vector kernel began.
inline uint8_t Gray(int32_t blue, int32_t green, int32_t red) {
    return static_cast<uint8_t>((blue * kGrayBlue + green * kGrayGreen + red * kGrayRed + (1 << (kGrayShift - 1))) >>
                                kGrayShift);
}

// Each product is truncated before the sum; shifting the sum instead would change low bits. For
// two taps of 32640 weighted 1024 each: 510 + 510 + 2 = 1022, and 1022 >> 2 = 255.
inline int32_t Blend(int32_t b0, int32_t t0, int32_t b1, int32_t t1) {
    return (((b0 * t0) >> 16) + ((b1 * t1) >> 16) + 2) >> 2;
}

}  // namespace

void TapRowScalar(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* weights,
                  int32_t begin, int32_t end, int16_t* taps) {
    for (int32_t dx = begin; dx < end; ++dx) {
        const uint8_t* first = row + offsets[dx];
        const int32_t a0 = static_cast<int16_t>(weights[dx] & 0xFFFF);
        const int32_t a1 = static_cast<int16_t>(static_cast<uint32_t>(weights[dx]) >> 16);
        int16_t* out = taps + 4 * dx;
        for (int32_t c = 0; c < 3; ++c) {
            int32_t t = first[c] * a0;
            // A weight of 0 also marks the last column, whose neighbour lies outside the row.
            if (a1 != 0) t += first[channels + c] * a1;
            // The shift makes the tap fit int16: at most 255 * 2048 >> 4 = 32640 when the weights
            // sum to 2048.
            out[c] = static_cast<int16_t>(t >> 4);
        }
        out[3] = 0;
    }
}

// Weights a, b, c, d of four columns become aaaa cccc bbbb dddd. `end` must be a multiple of 4,
// and groupWeights needs 4 * end entries.
void GroupWeights(const int32_t* weights, int32_t end, int32_t* groupWeights) {
    constexpr int32_t kOrder[4] = {0, 2, 1, 3};
    for (int32_t dx = 0; dx < end; dx += 4) {
        for (int32_t k = 0; k < 4; ++k) {
            for (int32_t copy = 0; copy < 4; ++copy) groupWeights[4 * dx + 4 * k + copy] = weights[dx + kOrder[k]];
        }
    }
}

void BlendToGrayScalar(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                       int32_t end, uint8_t* gray) {
    for (int32_t dx = begin; dx < end; ++dx) {
        const int16_t* t0 = taps0 + 4 * dx;
        const int16_t* t1 = taps1 + 4 * dx;
        gray[dx] = Gray(Blend(b0, t0[0], b1, t1[0]), Blend(b0, t0[1], b1, t1[1]), Blend(b0, t0[2], b1, t1[2]));
    }
}

void RowToGrayScalar(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray) {
    for (int32_t x = begin; x < end; ++x) {
        const uint8_t* pixel = row + static_cast<int64_t>(x) * channels;
        gray[x] = Gray(pixel[0], pixel[1], pixel[2]);
    }
}

}  // namespace vistrel::kernels

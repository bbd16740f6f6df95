// The network's input from a screenshot: B, G, R means and a roughness channel on a
// 128 x 128 grid, each value defined to the last bit (tools/train/netio.py computes the
// same floats). Compiled without contraction or reordering of float operations.
//
// The screenshot is cut into 256 x 256 fine blocks (block u covers columns
// [floor(u*W/256), max(floor((u+1)*W/256), that + 1)), rows likewise). Colour channels are the
// means over 2 x 2 fine blocks; the roughness channel is twice the sum over those four of
// |gray - mean of its 3 x 3 neighbourhood|, on the fine blocks' gray means, border replicated.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "net.h"
#include "reduction_kernels.h"

namespace vistrel::refine {
namespace {

#if defined(__GNUC__)
#define VISTREL_INPUT_INLINE inline __attribute__((always_inline))
#else
#define VISTREL_INPUT_INLINE inline
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VISTREL_INPUT_AVX2 1
#endif

constexpr int kFine = 2 * kNetSide;
// Rows one 16-bit column sum holds: 257 * 255 < 65536.
constexpr int32_t kNarrowRows = 257;

// Start and end of each fine block along a side of n pixels.
void BlockBounds(int64_t n, int32_t* begin, int32_t* end) {
    for (int u = 0; u < kFine; ++u) {
        const int64_t b = u * n / kFine;
        begin[u] = static_cast<int32_t>(b);
        end[u] = static_cast<int32_t>(std::max<int64_t>((u + 1) * n / kFine, b + 1));
    }
}

// Byte-wise column sums of rows [y0, y1): four rows per pass, so that the sums are loaded
// and stored once for four rows.
template <class Acc>
VISTREL_INPUT_INLINE void SumRows(const uint8_t* pixels, int64_t stride, int32_t y0, int32_t y1,
                                  size_t rowBytes, Acc* __restrict sums) {
    std::fill(sums, sums + rowBytes, Acc{0});
    int32_t y = y0;
    for (; y + 4 <= y1; y += 4) {
        const uint8_t* __restrict r0 = pixels + y * stride;
        const uint8_t* __restrict r1 = r0 + stride;
        const uint8_t* __restrict r2 = r1 + stride;
        const uint8_t* __restrict r3 = r2 + stride;
        for (size_t k = 0; k < rowBytes; ++k)
            sums[k] = static_cast<Acc>(sums[k] + static_cast<Acc>(static_cast<Acc>(r0[k]) + r1[k]) +
                                       static_cast<Acc>(static_cast<Acc>(r2[k]) + r3[k]));
    }
    for (; y < y1; ++y) {
        const uint8_t* __restrict row = pixels + y * stride;
        for (size_t k = 0; k < rowBytes; ++k) sums[k] = static_cast<Acc>(sums[k] + row[k]);
    }
}

#if defined(__GNUC__)
typedef uint16_t Lanes16 __attribute__((vector_size(8)));
typedef uint32_t Lanes32 __attribute__((vector_size(16)));
#endif

// B, G, R totals of each fine block's columns from 16-bit column sums. Four lanes per pixel
// (for three channels the fourth is the next pixel's blue, one slack element past the row),
// 32-bit totals over runs short enough not to wrap.
template <int Channels>
VISTREL_INPUT_INLINE void SumBlocks(const uint16_t* sums, const int32_t* begin, const int32_t* end,
                                    uint64_t* totals) {
    constexpr int32_t kRun = 65536;  // 65536 * 65535 < 2^32
    for (int u = 0; u < kFine; ++u) {
        uint64_t t[4] = {0, 0, 0, 0};
        for (int32_t x = begin[u]; x < end[u];) {
            const int32_t stop = x + std::min(kRun, end[u] - x);
            uint32_t run[4] = {0, 0, 0, 0};
#if defined(__GNUC__)
            Lanes32 lanes = {0, 0, 0, 0};
            for (; x < stop; ++x) {
                Lanes16 pixel;
                std::memcpy(&pixel, sums + static_cast<size_t>(x) * Channels, sizeof pixel);
                lanes += __builtin_convertvector(pixel, Lanes32);
            }
            for (int c = 0; c < 4; ++c) run[c] = lanes[c];
#else
            for (; x < stop; ++x) {
                const uint16_t* p = sums + static_cast<size_t>(x) * Channels;
                for (int c = 0; c < 4; ++c) run[c] += p[c];
            }
#endif
            for (int c = 0; c < 4; ++c) t[c] += run[c];
        }
        totals[3 * u] = t[0];
        totals[3 * u + 1] = t[1];
        totals[3 * u + 2] = t[2];
    }
}

// The same from 32-bit column sums (fine blocks of many rows), in 64 bits throughout.
template <int Channels>
void SumBlocks(const uint32_t* sums, const int32_t* begin, const int32_t* end, uint64_t* totals) {
    for (int u = 0; u < kFine; ++u) {
        uint64_t t[3] = {0, 0, 0};
        for (int32_t x = begin[u]; x < end[u]; ++x) {
            const uint32_t* p = sums + static_cast<size_t>(x) * Channels;
            for (int c = 0; c < 3; ++c) t[c] += p[c];
        }
        for (int c = 0; c < 3; ++c) totals[3 * u + c] = t[c];
    }
}

// One fine row's B, G, R totals per fine block; `sums` holds width * channels + 1 elements,
// the last one 0.
template <class Acc>
VISTREL_INPUT_INLINE void FineRow(const uint8_t* pixels, const ImageInfo& info, int32_t y0, int32_t y1,
                                  const int32_t* colBegin, const int32_t* colEnd, Acc* sums,
                                  uint64_t* totals) {
    const size_t rowBytes = static_cast<size_t>(info.width) * info.channels;
    SumRows(pixels, info.stride, y0, y1, rowBytes, sums);
    if (info.channels == 4)
        SumBlocks<4>(sums, colBegin, colEnd, totals);
    else
        SumBlocks<3>(sums, colBegin, colEnd, totals);
}

// Integer sums only: the AVX2 build of the same loops gives the same totals.
using NarrowRow = void (*)(const uint8_t*, const ImageInfo&, int32_t, int32_t, const int32_t*, const int32_t*,
                           uint16_t*, uint64_t*);

void NarrowRowPortable(const uint8_t* pixels, const ImageInfo& info, int32_t y0, int32_t y1,
                       const int32_t* colBegin, const int32_t* colEnd, uint16_t* sums, uint64_t* totals) {
    FineRow(pixels, info, y0, y1, colBegin, colEnd, sums, totals);
}

#ifdef VISTREL_INPUT_AVX2
__attribute__((target("avx2"))) void NarrowRowAvx2(const uint8_t* pixels, const ImageInfo& info, int32_t y0,
                                                   int32_t y1, const int32_t* colBegin, const int32_t* colEnd,
                                                   uint16_t* sums, uint64_t* totals) {
    FineRow(pixels, info, y0, y1, colBegin, colEnd, sums, totals);
}
#endif

NarrowRow ChooseNarrowRow() {
#ifdef VISTREL_INPUT_AVX2
    if (kernels::Avx2Available()) return NarrowRowAvx2;
#endif
    return NarrowRowPortable;
}

}  // namespace

Tensor NetInput(const uint8_t* pixels, const ImageInfo& info) {
    int32_t colBegin[kFine], colEnd[kFine], rowBegin[kFine], rowEnd[kFine];
    BlockBounds(info.width, colBegin, colEnd);
    BlockBounds(info.height, rowBegin, rowEnd);

    // Per fine block (row v, column u): B, G, R totals.
    std::vector<uint64_t> totals(static_cast<size_t>(kFine) * kFine * 3);
    // Column sums of one fine row, one slack element past the row.
    const size_t sumCount = static_cast<size_t>(info.width) * info.channels + 1;
    int32_t mostRows = 0;
    for (int v = 0; v < kFine; ++v) mostRows = std::max(mostRows, rowEnd[v] - rowBegin[v]);
    std::vector<uint16_t> narrow(sumCount, 0);
    std::vector<uint32_t> wide(mostRows > kNarrowRows ? sumCount : 0, 0);
    const NarrowRow narrowRow = ChooseNarrowRow();
    for (int v = 0; v < kFine; ++v) {
        uint64_t* row = totals.data() + static_cast<size_t>(v) * kFine * 3;
        if (rowEnd[v] - rowBegin[v] <= kNarrowRows)
            narrowRow(pixels, info, rowBegin[v], rowEnd[v], colBegin, colEnd, narrow.data(), row);
        else
            FineRow(pixels, info, rowBegin[v], rowEnd[v], colBegin, colEnd, wide.data(), row);
    }
    const auto count = [&](int v, int u) {
        return static_cast<int64_t>(rowEnd[v] - rowBegin[v]) * (colEnd[u] - colBegin[u]);
    };
    const auto total = [&](int v, int u, int c) {
        return totals[(static_cast<size_t>(v) * kFine + u) * 3 + c];
    };

    Tensor out;
    out.channels = kNetChannels;
    out.height = kNetSide;
    out.width = kNetSide;
    out.data.resize(static_cast<size_t>(kNetChannels) * kNetSide * kNetSide);
    for (int i = 0; i < kNetSide; ++i) {
        for (int j = 0; j < kNetSide; ++j) {
            const int64_t n = count(2 * i, 2 * j) + count(2 * i, 2 * j + 1) + count(2 * i + 1, 2 * j) +
                              count(2 * i + 1, 2 * j + 1);
            for (int c = 0; c < 3; ++c) {
                const uint64_t s = total(2 * i, 2 * j, c) + total(2 * i, 2 * j + 1, c) +
                                   total(2 * i + 1, 2 * j, c) + total(2 * i + 1, 2 * j + 1, c);
                out.plane(c)[i * kNetSide + j] =
                    static_cast<float>(static_cast<double>(s) / (static_cast<double>(n) * 255.0));
            }
        }
    }

    std::vector<float> gray(static_cast<size_t>(kFine) * kFine);
    for (int v = 0; v < kFine; ++v) {
        for (int u = 0; u < kFine; ++u) {
            const uint64_t s = total(v, u, 0) + total(v, u, 1) + total(v, u, 2);
            gray[static_cast<size_t>(v) * kFine + u] =
                static_cast<float>(static_cast<double>(s) / (3.0 * static_cast<double>(count(v, u)) * 255.0));
        }
    }
    // The gray means with their border replicated once, so that the 3 x 3 sums need no clamp;
    // each value's nine additions keep their order.
    constexpr int kPadded = kFine + 2;
    std::vector<float> padded(static_cast<size_t>(kPadded) * kPadded);
    for (int v = 0; v < kPadded; ++v) {
        const float* source = gray.data() + static_cast<size_t>(std::clamp(v - 1, 0, kFine - 1)) * kFine;
        float* row = padded.data() + static_cast<size_t>(v) * kPadded;
        std::copy(source, source + kFine, row + 1);
        row[0] = source[0];
        row[kFine + 1] = source[kFine - 1];
    }
    std::vector<float> rough(gray.size());
    for (int v = 0; v < kFine; ++v) {
        const float* above = padded.data() + static_cast<size_t>(v) * kPadded;
        const float* middle = above + kPadded;
        const float* below = middle + kPadded;
        const float* g = gray.data() + static_cast<size_t>(v) * kFine;
        float* r = rough.data() + static_cast<size_t>(v) * kFine;
        for (int u = 0; u < kFine; ++u) {
            float mean = 0.0f;
            mean += above[u];
            mean += above[u + 1];
            mean += above[u + 2];
            mean += middle[u];
            mean += middle[u + 1];
            mean += middle[u + 2];
            mean += below[u];
            mean += below[u + 1];
            mean += below[u + 2];
            mean /= 9.0f;
            r[u] = std::fabs(g[u] - mean);
        }
    }
    float* roughness = out.plane(3);
    for (int i = 0; i < kNetSide; ++i) {
        const float* top = rough.data() + static_cast<size_t>(2 * i) * kFine;
        const float* bottom = top + kFine;
        for (int j = 0; j < kNetSide; ++j)
            roughness[i * kNetSide + j] =
                (((top[2 * j] + top[2 * j + 1]) + bottom[2 * j]) + bottom[2 * j + 1]) * 2.0f;
    }
    return out;
}

}  // namespace vistrel::refine

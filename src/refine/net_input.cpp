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
#include <vector>

#include "net.h"

namespace vistrel::refine {
namespace {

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
void SumRows(const uint8_t* pixels, int64_t stride, int32_t y0, int32_t y1, size_t rowBytes, Acc* __restrict sums) {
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

// B, G, R totals of each fine block's columns from the column sums.
template <int Channels, class Acc>
void SumBlocks(const Acc* sums, const int32_t* begin, const int32_t* end, uint64_t* totals) {
    for (int u = 0; u < kFine; ++u) {
        uint64_t b = 0, g = 0, r = 0;
        for (int32_t x = begin[u]; x < end[u]; ++x) {
            const Acc* p = sums + static_cast<size_t>(x) * Channels;
            b += p[0];
            g += p[1];
            r += p[2];
        }
        totals[3 * u] = b;
        totals[3 * u + 1] = g;
        totals[3 * u + 2] = r;
    }
}

template <class Acc>
void FineRow(const uint8_t* pixels, const ImageInfo& info, int32_t y0, int32_t y1, const int32_t* colBegin,
             const int32_t* colEnd, std::vector<Acc>* sums, uint64_t* totals) {
    const size_t rowBytes = static_cast<size_t>(info.width) * info.channels;
    sums->resize(rowBytes);
    SumRows(pixels, info.stride, y0, y1, rowBytes, sums->data());
    if (info.channels == 4)
        SumBlocks<4>(sums->data(), colBegin, colEnd, totals);
    else
        SumBlocks<3>(sums->data(), colBegin, colEnd, totals);
}

}  // namespace

Tensor NetInput(const uint8_t* pixels, const ImageInfo& info) {
    int32_t colBegin[kFine], colEnd[kFine], rowBegin[kFine], rowEnd[kFine];
    BlockBounds(info.width, colBegin, colEnd);
    BlockBounds(info.height, rowBegin, rowEnd);

    // Per fine block (row v, column u): B, G, R totals.
    std::vector<uint64_t> totals(static_cast<size_t>(kFine) * kFine * 3);
    std::vector<uint16_t> narrow;
    std::vector<uint32_t> wide;
    for (int v = 0; v < kFine; ++v) {
        uint64_t* row = totals.data() + static_cast<size_t>(v) * kFine * 3;
        if (rowEnd[v] - rowBegin[v] <= kNarrowRows)
            FineRow(pixels, info, rowBegin[v], rowEnd[v], colBegin, colEnd, &narrow, row);
        else
            FineRow(pixels, info, rowBegin[v], rowEnd[v], colBegin, colEnd, &wide, row);
    }
    const auto count = [&](int v, int u) {
        return static_cast<int64_t>(rowEnd[v] - rowBegin[v]) * (colEnd[u] - colBegin[u]);
    };
    const auto total = [&](int v, int u, int c) { return totals[(static_cast<size_t>(v) * kFine + u) * 3 + c]; };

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
    std::vector<float> rough(gray.size());
    for (int v = 0; v < kFine; ++v) {
        for (int u = 0; u < kFine; ++u) {
            float mean = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                const int vv = std::clamp(v + dy, 0, kFine - 1);
                for (int dx = -1; dx <= 1; ++dx) mean += gray[static_cast<size_t>(vv) * kFine + std::clamp(u + dx, 0, kFine - 1)];
            }
            mean /= 9.0f;
            const size_t at = static_cast<size_t>(v) * kFine + u;
            rough[at] = std::fabs(gray[at] - mean);
        }
    }
    float* roughness = out.plane(3);
    for (int i = 0; i < kNetSide; ++i) {
        const float* top = rough.data() + static_cast<size_t>(2 * i) * kFine;
        const float* bottom = top + kFine;
        for (int j = 0; j < kNetSide; ++j)
            roughness[i * kNetSide + j] = (((top[2 * j] + top[2 * j + 1]) + bottom[2 * j]) + bottom[2 * j + 1]) * 2.0f;
    }
    return out;
}

}  // namespace vistrel::refine

// The fused reduction. The sample positions are computed exactly as the image library
// computes them (a double position rounded to float, its floor and fraction, weights
// rounded to 1/2048), so every weight and therefore every integer after it is the same.
#include "fused_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "reduction_kernels.h"

namespace vistrel {
namespace {

constexpr float kWeightScale = 2048.0F;

// A source position of an output index along one axis: the first sample and the weights
// of it and of its successor.
struct Sample {
    int32_t first;
    int32_t w0;
    int32_t w1;
};

// `scale` is source over target as the image library forms it: 1 / (target / source).
Sample SampleAt(int32_t index, double scale) {
    float position = static_cast<float>((index + 0.5) * scale - 0.5);
    const auto first = static_cast<int32_t>(std::floor(position));
    position -= static_cast<float>(first);
    // Round half to even, as the conversion to short does.
    return Sample{first, static_cast<int32_t>(std::lrint((1.0F - position) * kWeightScale)),
                  static_cast<int32_t>(std::lrint(position * kWeightScale))};
}

double ScaleOf(int32_t source, int32_t target) {
    return 1.0 / (static_cast<double>(target) / static_cast<double>(source));
}

const uint8_t* RowAt(const uint8_t* pixels, int32_t stride, int32_t y) {
    return pixels + static_cast<ptrdiff_t>(y) * stride;
}

// Kernels for one call: portable only, or vector where the loads stay inside the rows.
struct KernelSet {
    bool vector;
};

void ConvertRows(const uint8_t* pixels, const ImageInfo& info, KernelSet k, cv::Mat* gray) {
    const int32_t width = info.width;
    // Whole groups whose reads end inside the row.
    int32_t vectorEnd = 0;
    if (k.vector) {
        // In 64 bits: a row may come close to the 32-bit limit.
        const int64_t rowBytes = int64_t{width} * info.channels;
        vectorEnd = width / kernels::kRowGroup * kernels::kRowGroup;
        while (vectorEnd > 0 &&
               int64_t{vectorEnd - kernels::kRowGroup} * info.channels + kernels::RowGroupBytes(info.channels) >
                   rowBytes) {
            vectorEnd -= kernels::kRowGroup;
        }
    }
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = RowAt(pixels, info.stride, y);
        auto* out = gray->ptr<uint8_t>(y);
        if (vectorEnd > 0) kernels::RowToGrayAvx2(row, info.channels, 0, vectorEnd, out);
        kernels::RowToGrayScalar(row, info.channels, vectorEnd, width, out);
    }
}

// The two source rows of an output row (clamped to the image) and their weights.
struct RowPair {
    int32_t y0;
    int32_t y1;
    Sample weights;
};

RowPair RowsOf(int32_t dy, double scaleY, int32_t height) {
    const Sample s = SampleAt(dy, scaleY);
    return RowPair{std::min(std::max(s.first, 0), height - 1), std::min(std::max(s.first + 1, 0), height - 1), s};
}

}  // namespace

std::vector<int32_t> RowsRead(int32_t height, int32_t rows) {
    std::vector<int32_t> read;
    const double scaleY = ScaleOf(height, rows);
    for (int32_t dy = 0; dy < rows; ++dy) {
        const RowPair p = RowsOf(dy, scaleY, height);
        if (p.weights.w0 != 0) read.push_back(p.y0);
        if (p.weights.w1 != 0) read.push_back(p.y1);
    }
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    return read;
}

bool FusedReductionCovers(int32_t width, int32_t height, cv::Size target) {
    return target.width >= 1 && target.height >= 1 && target.width <= width && target.height <= height;
}

void FuseReductionToGray(const uint8_t* pixels, const ImageInfo& info, cv::Size target, ReductionKernels choice,
                         cv::Mat* gray) {
    const int32_t width = info.width;
    const int32_t height = info.height;
    const int32_t channels = info.channels;
    const int32_t cols = target.width;
    const int32_t rows = target.height;
    const KernelSet k{choice == ReductionKernels::kFastest && kernels::Avx2Available()};
    gray->create(rows, cols, CV_8UC1);

    // Same size: the image library copies, so the gray image comes from the rows as they are.
    if (cols == width && rows == height) {
        ConvertRows(pixels, info, k, gray);
        return;
    }

    // Column table, then two tap rows of four int16 per column; every column of a tap row
    // is written before it is read.
    const size_t tapCount = 4 * static_cast<size_t>(cols);
    std::unique_ptr<int32_t[]> table(new int32_t[6 * static_cast<size_t>(cols)]);
    std::unique_ptr<int16_t[]> tapStore(new int16_t[2 * tapCount]);
    int32_t* offsets = table.get();
    int32_t* weights = table.get() + cols;
    int32_t* groupWeights = table.get() + 2 * static_cast<size_t>(cols);
    int16_t* tapRows[2] = {tapStore.get(), tapStore.get() + tapCount};

    const double scaleX = ScaleOf(width, cols);
    const int64_t rowBytes = int64_t{width} * channels;  // 64 bits, as every bound below
    int32_t tapVectorEnd = 0;  // columns below it load their two pixels inside the row
    for (int32_t dx = 0; dx < cols; ++dx) {
        Sample s = SampleAt(dx, scaleX);
        if (s.first < 0) s = Sample{0, static_cast<int32_t>(kWeightScale), 0};
        // The last column has no successor: all weight on it.
        if (s.first >= width - 1) s = Sample{width - 1, static_cast<int32_t>(kWeightScale), 0};
        offsets[dx] = s.first * channels;
        weights[dx] = kernels::PackWeights(s.w0, s.w1);
        if (int64_t{offsets[dx]} + kernels::kTapLoadBytes <= rowBytes) tapVectorEnd = dx + 1;
    }
    if (!k.vector) tapVectorEnd = 0;
    tapVectorEnd = tapVectorEnd / 4 * 4;
    kernels::GroupWeights(weights, tapVectorEnd, groupWeights);

    // Four-byte pixels and an even factor that divides the width: every column the mean of
    // a pixel pair 16 bytes on from the last. Rows that weigh the same take the 2x2 mean.
    constexpr int32_t kHalf = static_cast<int32_t>(kWeightScale) / 2;
    bool boxColumns = k.vector && channels == 4;
    for (int32_t dx = 0; dx < cols && boxColumns; ++dx) {
        boxColumns = weights[dx] == kernels::PackWeights(kHalf, kHalf) && offsets[dx] == int64_t{offsets[0]} + 16 * int64_t{dx};
    }
    int32_t boxEnd = boxColumns ? cols / 8 * 8 : 0;
    while (boxEnd > 0 && int64_t{offsets[0]} + 16 * int64_t{boxEnd} > rowBytes) boxEnd -= 8;

    int32_t tapRowOf[2] = {-1, -1};
    // The taps of source row y, in a slot other than the one holding `keep`.
    auto tapsOf = [&](int32_t y, int32_t keep) -> const int16_t* {
        for (int slot = 0; slot < 2; ++slot) {
            if (tapRowOf[slot] == y) return tapRows[slot];
        }
        const int slot = tapRowOf[0] == keep ? 1 : 0;
        const uint8_t* row = RowAt(pixels, info.stride, y);
        if (tapVectorEnd > 0) kernels::TapRowAvx2(row, channels, offsets, groupWeights, 0, tapVectorEnd, tapRows[slot]);
        kernels::TapRowScalar(row, channels, offsets, weights, tapVectorEnd, cols, tapRows[slot]);
        tapRowOf[slot] = y;
        return tapRows[slot];
    };

    const double scaleY = ScaleOf(height, rows);
    const int32_t blendVectorEnd = k.vector ? cols / 8 * 8 : 0;
    for (int32_t dy = 0; dy < rows; ++dy) {
        const RowPair p = RowsOf(dy, scaleY, height);
        const int32_t y0 = p.y0;
        const int32_t y1 = p.y1;
        const Sample& s = p.weights;
        // A row of weight 0 adds exactly 0: it is neither read nor tapped.
        auto* out = gray->ptr<uint8_t>(dy);
        if (boxEnd > 0 && s.w0 == kHalf && s.w1 == kHalf) {
            const uint8_t* row0 = RowAt(pixels, info.stride, y0);
            const uint8_t* row1 = RowAt(pixels, info.stride, y1);
            kernels::BoxToGrayAvx2(row0 + offsets[0], row1 + offsets[0], 0, boxEnd, out);
            // The columns after the last whole group through taps, in slots no row keeps.
            kernels::TapRowScalar(row0, channels, offsets, weights, boxEnd, cols, tapRows[0]);
            kernels::TapRowScalar(row1, channels, offsets, weights, boxEnd, cols, tapRows[1]);
            tapRowOf[0] = tapRowOf[1] = -1;
            kernels::BlendToGrayScalar(tapRows[0], s.w0, tapRows[1], s.w1, boxEnd, cols, out);
            continue;
        }
        const int16_t* t0 = s.w0 != 0 ? tapsOf(y0, s.w1 != 0 ? y1 : -1) : nullptr;
        const int16_t* t1 = s.w1 != 0 ? tapsOf(y1, y0) : t0;
        if (t0 == nullptr) t0 = t1;
        if (blendVectorEnd > 0) kernels::BlendToGrayAvx2(t0, s.w0, t1, s.w1, 0, blendVectorEnd, out);
        kernels::BlendToGrayScalar(t0, s.w0, t1, s.w1, blendVectorEnd, cols, out);
    }
}

}  // namespace vistrel

// Top banner: the rows at the top whose brighter-than-background pixels pile up in few
// gray levels, as in a uniformly coloured information band.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "analysis.h"

namespace vistrel {
namespace {

constexpr double kBannerRowShare = 0.18;  // only the top 18 % of the rows can be band rows
constexpr float kBandThreshold = 60.0f;   // a band row's tail variance exceeds this
constexpr int kLevels = 256;

using Histogram = std::array<int32_t, kLevels>;

// Adds one row's `cols` pixels into four partial histograms, so that runs of equal
// levels, common on interface graphics, do not stall on one counter.
void CountRow(const uint8_t* row, int32_t cols, int32_t (*partial)[kLevels]) {
    int32_t j = 0;
    for (; j + 4 <= cols; j += 4) {
        ++partial[0][row[j]];
        ++partial[1][row[j + 1]];
        ++partial[2][row[j + 2]];
        ++partial[3][row[j + 3]];
    }
    for (; j < cols; ++j) ++partial[0][row[j]];
}

void CountRows(const cv::Mat& gray, int32_t first, int32_t last, Histogram* counts) {
    int32_t partial[4][kLevels] = {};
    if (gray.cols == 0) last = first;
    for (int32_t i = first; i < last; ++i) CountRow(gray.ptr<uint8_t>(i), gray.cols, partial);
    for (int k = 0; k < kLevels; ++k) {
        (*counts)[k] = partial[0][k] + partial[1][k] + partial[2][k] + partial[3][k];
    }
}

}  // namespace

void HistogramTailVariance(const int32_t* histogram, int32_t mode, float* variance) {
    const int32_t n = kLevels - mode;
    int32_t sum = 0;
    for (int k = mode + 1; k < kLevels; ++k) sum += histogram[k];
    const float mean = static_cast<float>(sum) / static_cast<float>(n);
    float squares = 0.0f;
    for (int k = mode + 1; k < kLevels; ++k) {
        const float d = static_cast<float>(histogram[k]) - mean;
        squares += d * d;
    }
    *variance = squares / static_cast<float>(n);
}

bool DetectTopBanner(cv::Mat gray, RegionRect* banner) {
    const int32_t rows = gray.rows;
    const int32_t cols = gray.cols;

    Histogram global{};
    CountRows(gray, 0, rows, &global);
    int32_t mode = 0;
    int32_t best = -1;
    for (int k = 0; k < kLevels; ++k) {
        if (global[k] > best) {
            best = global[k];
            mode = k;
        }
    }

    const auto examined = static_cast<int32_t>(rows * kBannerRowShare);
    std::vector<float> tails(static_cast<size_t>(examined), 0.0f);
    Histogram row{};
    for (int32_t i = 0; i < examined; ++i) {
        CountRows(gray, i, i + 1, &row);
        HistogramTailVariance(row.data(), mode, &tails[static_cast<size_t>(i)]);
    }

    int32_t height = 0;
    for (int32_t i = 0; i < examined; ++i) {
        if (tails[static_cast<size_t>(i)] > kBandThreshold) height = i;
    }
    *banner = RegionRect{0, 0, cols, height};
    return cols != 0 && height != 0;
}

}  // namespace vistrel

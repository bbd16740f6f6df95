// Top banner: the rows at the top whose brighter-than-background pixels pile up in few
// gray levels, as in a uniformly coloured information band.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <opencv2/core.hpp>

#include "analysis.h"
#include "byte_lanes.h"

namespace vistrel {
namespace {

constexpr double kBannerRowShare = 0.18;  // only the top 18 % of the rows can be band rows
constexpr float kBandThreshold = 60.0f;   // a band row's tail variance exceeds this
constexpr int kLevels = 256;
// Rows up to this width are first judged by their exact tail variance in integers. The
// single-precision computation lies within 1.6e-5 of it relatively, plus 1.3e-7 m^2 / n
// (m the tail mean, n the divisor); only inside the wider band below does it decide.
constexpr int32_t kMaxExactCols = 1 << 20;
constexpr double kRelativeBand = 1e-4;
constexpr double kMeanBand = 1e-6;

using Histogram = std::array<int32_t, kLevels>;

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Adds one row's `cols` pixels into `Tables` histograms, alternating so that
// neighbouring pixels of one level do not wait on one counter. Eight equal pixels, as in
// flat fills, count at once, and a run of such words is added in one step.
template <int Tables>
void CountRow(const uint8_t* row, int32_t cols, int32_t (*tables)[kLevels]) {
    int32_t runLevel = 0;
    int32_t runCount = 0;
    int32_t j = 0;
    for (; j + 8 <= cols; j += 8) {
        uint64_t word = 0;
        std::memcpy(&word, row + j, sizeof word);
        if (word == row[j] * kEveryByte) {
            if (row[j] != runLevel) {
                tables[0][runLevel] += runCount;
                runLevel = row[j];
                runCount = 0;
            }
            runCount += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) ++tables[k % Tables][row[j + k]];
    }
    tables[0][runLevel] += runCount;
    for (; j < cols; ++j) ++tables[0][row[j]];
}

// The histogram of every pixel of the image.
void CountImage(const cv::Mat& gray, Histogram* counts) {
    int32_t partial[4][kLevels] = {};
    if (gray.cols > 0) {
        for (int32_t i = 0; i < gray.rows; ++i) CountRow<4>(gray.ptr<uint8_t>(i), gray.cols, partial);
    }
    for (int k = 0; k < kLevels; ++k) {
        (*counts)[k] = partial[0][k] + partial[1][k] + partial[2][k] + partial[3][k];
    }
}

// The number of a row's pixels that `match` (on sixteen lanes, all ones where it holds)
// and `matchOne` (on one level) accept.
template <typename Match, typename MatchOne>
int64_t CountMatching(const uint8_t* row, int32_t cols, Match match, MatchOne matchOne) {
    constexpr int32_t kMostSteps = 255;  // a lane counts up to 255
    int64_t total = 0;
    int32_t j = 0;
    while (j + kByteLanes <= cols) {
        ByteLanes counts{};
        const int32_t steps = std::min(kMostSteps, (cols - j) / kByteLanes);
        for (int32_t t = 0; t < steps; ++t, j += kByteLanes) counts -= match(LoadByteLanes(row + j));
        for (int l = 0; l < kByteLanes; ++l) total += counts[l];
    }
    for (; j < cols; ++j) total += matchOne(row[j]) ? 1 : 0;
    return total;
}

int64_t CountLevel(const uint8_t* row, int32_t cols, uint8_t level) {
    const ByteLanes levels = SameInEveryLane(level);
    return CountMatching(
        row, cols, [levels](ByteLanes v) { return Equal(v, levels); }, [level](uint8_t g) { return g == level; });
}

int64_t CountAboveLevel(const uint8_t* row, int32_t cols, uint8_t level) {
    const ByteLanes levels = SameInEveryLane(level);
    return CountMatching(
        row, cols, [levels](ByteLanes v) { return Above(v, levels); }, [level](uint8_t g) { return g > level; });
}

// The most common level, the lowest of several that share the largest count. A level
// that holds more than half of the pixels is it; a histogram of every sixteenth row names
// the one level that can, and counting that one level is much cheaper than counting all.
int32_t ModeOfImage(const cv::Mat& gray) {
    constexpr int32_t kSampleStep = 16;
    if (gray.rows >= kSampleStep && gray.cols > 0) {
        int32_t sample[4][kLevels] = {};
        for (int32_t i = 0; i < gray.rows; i += kSampleStep) CountRow<4>(gray.ptr<uint8_t>(i), gray.cols, sample);
        int32_t candidate = 0;
        int32_t most = -1;
        for (int k = 0; k < kLevels; ++k) {
            const int32_t count = sample[0][k] + sample[1][k] + sample[2][k] + sample[3][k];
            if (count > most) {
                most = count;
                candidate = k;
            }
        }
        int64_t held = 0;
        for (int32_t i = 0; i < gray.rows; ++i) {
            held += CountLevel(gray.ptr<uint8_t>(i), gray.cols, static_cast<uint8_t>(candidate));
        }
        if (2 * held > int64_t{gray.rows} * gray.cols) return candidate;
    }
    Histogram global{};
    CountImage(gray, &global);
    int32_t mode = 0;
    int32_t best = -1;
    for (int k = 0; k < kLevels; ++k) {
        if (global[k] > best) {
            best = global[k];
            mode = k;
        }
    }
    return mode;
}

// The band threshold widened by the margin of the single-precision computation around an
// exact tail variance v with tail mean `mean` and divisor n.
double BandMargin(double v, double mean, int32_t n) {
    return kRelativeBand * (v + kBandThreshold) + kMeanBand * mean * mean / n;
}

// Whether a row whose pixels above the mode number `above` surely fails, before its
// histogram is made: its tail variance is at most above^2 (n^2 - n - 1) / n^3, since the
// squared counts of the bins sum to at most the square of their sum.
bool SurelyNoBandRow(int64_t above, int32_t mode, int32_t cols) {
    if (cols > kMaxExactCols) return false;
    const int32_t n = kLevels - mode;
    const double nn = static_cast<double>(n);
    const double most = static_cast<double>(above) * static_cast<double>(above) * (nn * nn - nn - 1.0) / (nn * nn * nn);
    return most + BandMargin(most, static_cast<double>(above) / nn, n) < kBandThreshold;
}

// Whether a row is a band row, from its histogram: the tail variance in single precision
// exceeds 60. Away from 60 the exact value, from integer sums, gives the same answer.
bool IsBandRow(const int32_t* h, int32_t mode, int32_t cols) {
    const int32_t n = kLevels - mode;
    if (cols <= kMaxExactCols) {
        int64_t s = 0;
        uint64_t t = 0;
        for (int k = mode + 1; k < kLevels; ++k) {
            s += h[k];
            t += static_cast<uint64_t>(static_cast<uint32_t>(h[k])) * static_cast<uint32_t>(h[k]);
        }
        // n^3 times the exact tail variance: n^2 T - (n + 1) S^2.
        const int64_t n2 = int64_t{n} * n;
        const double scaled = static_cast<double>(static_cast<int64_t>(t) * n2 - (n + 1) * s * s);
        const double v = scaled / static_cast<double>(n2 * n);
        const double mean = static_cast<double>(s) / n;
        const double band = BandMargin(v, mean, n);
        if (v > kBandThreshold + band) return true;
        if (v < kBandThreshold - band) return false;
    }
    float tail = 0.0f;
    HistogramTailVariance(h, mode, &tail);
    return tail > kBandThreshold;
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

    const int32_t mode = ModeOfImage(gray);

    // The banner height is the last examined row that passes, so the rows are measured
    // from the bottom up and the first pass ends the search: rows above it cannot move it,
    // and row 0 passing or not leaves the height at 0.
    const auto examined = static_cast<int32_t>(rows * kBannerRowShare);
    int32_t height = 0;
    int32_t row[1][kLevels] = {};
    for (int32_t i = examined - 1; i > 0 && cols > 0; --i) {
        const uint8_t* pixels = gray.ptr<uint8_t>(i);
        if (SurelyNoBandRow(CountAboveLevel(pixels, cols, static_cast<uint8_t>(mode)), mode, cols)) continue;
        CountRow<1>(pixels, cols, row);
        const bool band = IsBandRow(row[0], mode, cols);
        std::fill(std::begin(row[0]), std::end(row[0]), 0);
        if (band) {
            height = i;
            break;
        }
    }
    *banner = RegionRect{0, 0, cols, height};
    return cols != 0 && height != 0;
}

}  // namespace vistrel

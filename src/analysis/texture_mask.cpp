// Texture mask: square blocks whose gray levels are varied (entropy) but not harshly
// contrasted (variance) look like scan speckle and become 255; everything else 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace vistrel {
namespace {

constexpr double kBlockDivisor = 100.0;  // block side grows by one per hundred pixels of the smaller side
constexpr int32_t kMinBlockSize = 6;
constexpr double kMinEntropy = 3.0;
constexpr double kMaxEntropy = 10.0;
constexpr double kMinVariance = 4.0;
constexpr double kMaxVariance = 1000.0;
constexpr uint8_t kScanLike = 255;
constexpr uint8_t kOther = 0;
constexpr double kThreshold = 254.0;
constexpr double kMaxValue = 255.0;
constexpr int kLevels = 256;

int32_t BlockSize(int32_t width, int32_t height) {
    const auto side = static_cast<int32_t>(std::ceil(static_cast<double>(std::min(width, height)) / kBlockDivisor));
    return std::max(side, kMinBlockSize);
}

int LowestSetBit(uint64_t bits) {
#if defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward64(&index, bits);
    return static_cast<int>(index);
#else
    return __builtin_ctzll(bits);
#endif
}

}  // namespace

std::vector<double> TabulateEntropyTerms(int32_t pixels) {
    std::vector<double> terms(static_cast<size_t>(pixels) + 1, 0.0);
    const double ln2 = std::log(2.0);
    for (int32_t c = 1; c <= pixels; ++c) {
        const double p = static_cast<double>(c) / static_cast<double>(pixels);
        terms[static_cast<size_t>(c)] = (std::log(p) * p) / ln2;
    }
    return terms;
}

void ComputeBlockStatistics(const cv::Mat& block, const double* entropyTerms, double* variance,
                            double* entropy) {
    const int32_t w = block.cols;
    const int32_t h = block.rows;
    const int32_t n = w * h;

    // Levels present, as bits, so that only non-empty bins are visited, in ascending order.
    int32_t counts[kLevels] = {};
    uint64_t present[kLevels / 64] = {};
    int64_t sum = 0;  // exact, as the double sum of whole gray levels would be
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = block.ptr<uint8_t>(y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t g = row[x];
            ++counts[g];
            present[g >> 6] |= uint64_t{1} << (g & 63);
            sum += g;
        }
    }
    const double mean = (static_cast<double>(sum) / w) / h;

    double squares = 0.0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = block.ptr<uint8_t>(y);
        for (int32_t x = 0; x < w; ++x) {
            const double d = static_cast<double>(row[x]) - mean;
            squares += d * d;
        }
    }

    double e = 0.0;
    for (int word = 0; word < kLevels / 64; ++word) {
        for (uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
            const int g = word * 64 + LowestSetBit(bits);
            e = e - entropyTerms[counts[g]];
        }
    }

    *variance = squares / static_cast<double>(n - 1);
    *entropy = e;
}

void ComputeBlockStatistics(cv::Mat block, double* variance, double* entropy) {
    const std::vector<double> terms = TabulateEntropyTerms(block.cols * block.rows);
    ComputeBlockStatistics(block, terms.data(), variance, entropy);
}

bool BuildTextureMask(cv::Mat area, cv::Mat* mask) {
    const int32_t width = area.cols;
    const int32_t height = area.rows;
    const int32_t s = BlockSize(width, height);

    cv::Mat work = area.clone();
    const int32_t blockRows = height / s;
    const int32_t blockCols = width / s;
    if (blockRows > 0 && blockCols > 0) {
        const std::vector<double> terms = TabulateEntropyTerms(s * s);
        for (int32_t i = 0; i < blockRows; ++i) {
            for (int32_t j = 0; j < blockCols; ++j) {
                const cv::Mat block(work, cv::Rect(j * s, i * s, s, s));
                double v = 0.0;
                double e = 0.0;
                ComputeBlockStatistics(block, terms.data(), &v, &e);
                const bool scanLike = e < kMaxEntropy && e > kMinEntropy && v > kMinVariance && v < kMaxVariance;
                const uint8_t level = scanLike ? kScanLike : kOther;
                for (int32_t y = 0; y < s; ++y) std::memset(work.ptr<uint8_t>(i * s + y) + j * s, level, static_cast<size_t>(s));
            }
        }
    }
    // Inside the grid this keeps the verdicts; in the uncovered margin only level 255 stays.
    cv::threshold(work, *mask, kThreshold, kMaxValue, cv::THRESH_BINARY);
    return true;
}

}  // namespace vistrel

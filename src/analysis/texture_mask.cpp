// Texture mask: square blocks whose gray levels are varied (entropy) but not harshly
// contrasted (variance) look like scan speckle and become 255; everything else 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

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
constexpr int kLevels = 256;

int32_t BlockSize(int32_t width, int32_t height) {
    const auto side =
        static_cast<int32_t>(std::ceil(static_cast<double>(std::min(width, height)) / kBlockDivisor));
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

// Block sides up to this take the integer route below: column sums and block sums fit
// 32 bits, level counts 8 bits, and every table lives on the stack.
constexpr int32_t kMaxFastBlock = 16;
constexpr int32_t kChunkColumns = 1024;        // columns summed per pass over a block row
constexpr double kFixedOne = 1099511627776.0;  // 2^40: fixed point of the c ln c sums
// Half-width, in nats times pixels, of the band around the 3-bit bound in which the
// entropy is taken from the exact computation. The fixed-point sum and the exact double
// computation each stay within 1e-9 of the true value for blocks up to 16 x 16.
constexpr double kEntropyBand = 1e-6;

static_assert(kMinVariance == static_cast<double>(static_cast<int64_t>(kMinVariance)) &&
                  kMaxVariance == static_cast<double>(static_cast<int64_t>(kMaxVariance)),
              "the variance bounds are whole numbers, so they compare exactly in integers");
static_assert(kMaxEntropy > 8.0, "an 8-bit block never reaches the upper entropy bound");

bool IsScanLike(double variance, double entropy) {
    return entropy < kMaxEntropy && entropy > kMinEntropy && variance > kMinVariance &&
           variance < kMaxVariance;
}

// The verdict from the block's statistics as ComputeBlockStatistics gives them.
bool ExactVerdict(const cv::Mat& area, int32_t x, int32_t y, int32_t s, std::vector<double>* terms) {
    if (terms->empty()) *terms = TabulateEntropyTerms(s * s);
    double v = 0.0;
    double e = 0.0;
    ComputeBlockStatistics(area(cv::Rect(x, y, s, s)), terms->data(), &v, &e);
    return IsScanLike(v, e);
}

void FillBlock(cv::Mat* mask, int32_t x, int32_t y, int32_t s, bool scanLike) {
    for (int32_t r = 0; r < s; ++r) {
        std::memset(mask->ptr<uint8_t>(y + r) + x, scanLike ? kScanLike : kOther, static_cast<size_t>(s));
    }
}

// Large blocks (areas whose smaller side exceeds 1600 pixels): each one measured in full.
void ClassifyBlocksExact(const cv::Mat& area, int32_t s, int32_t blockRows, int32_t blockCols,
                         cv::Mat* mask) {
    std::vector<double> terms;
    for (int32_t i = 0; i < blockRows; ++i) {
        for (int32_t j = 0; j < blockCols; ++j) {
            FillBlock(mask, j * s, i * s, s, ExactVerdict(area, j * s, i * s, s, &terms));
        }
    }
}

// Per column of one block row: the sum of the s gray levels and of their squares.
void SumColumns(const cv::Mat& area, int32_t top, int32_t s, int32_t x0, int32_t span, uint32_t* sums,
                uint32_t* squares) {
    const uint8_t* first = area.ptr<uint8_t>(top) + x0;
    for (int32_t x = 0; x < span; ++x) {
        const uint32_t g = first[x];
        sums[x] = g;
        squares[x] = g * g;
    }
    for (int32_t r = 1; r < s; ++r) {
        const uint8_t* row = area.ptr<uint8_t>(top + r) + x0;
        for (int32_t x = 0; x < span; ++x) {
            const uint32_t g = row[x];
            sums[x] += g;
            squares[x] += g * g;
        }
    }
}

// Sum over the block's gray levels of c ln c (c = the level's count), in fixed point:
// each pixel adds the growth of its level's term. No growth is negative, so the count
// stops after the first row that takes the sum past `enough`; the sum returned is then
// past it too. Only blocks of at least two levels come here, so no count reaches 256.
// `counts` is all zero before and after.
int64_t SumCountLogCounts(const cv::Mat& area, int32_t x, int32_t top, int32_t s, uint8_t* counts,
                          const int64_t* growth, int64_t enough) {
    int64_t sum = 0;
    for (int32_t r = 0; r < s; ++r) {
        const uint8_t* row = area.ptr<uint8_t>(top + r) + x;
        for (int32_t t = 0; t < s; ++t) {
            const uint8_t c = counts[row[t]];
            sum += growth[c];
            counts[row[t]] = static_cast<uint8_t>(c + 1);
        }
        if (sum > enough) break;
    }
    for (int32_t r = 0; r < s; ++r) {
        const uint8_t* row = area.ptr<uint8_t>(top + r) + x;
        for (int32_t t = 0; t < s; ++t) counts[row[t]] = 0;
    }
    return sum;
}

// Byte t of an 8-byte word read from memory, whatever the byte order.
unsigned ByteOf(uint64_t word, int t) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<unsigned>(word >> (8 * (7 - t))) & 0xFFu;
#else
    return static_cast<unsigned>(word >> (8 * t)) & 0xFFu;
#endif
}

// The same for the 6 x 6 blocks of every reduced screenshot, each row read as one 8-byte
// word; the block must not end within the last two bytes of its rows.
int64_t SumCountLogCounts6(const cv::Mat& area, int32_t x, int32_t top, uint8_t* counts,
                           const int64_t* growth, int64_t enough) {
    uint64_t words[6];
    for (int r = 0; r < 6; ++r) std::memcpy(&words[r], area.ptr<uint8_t>(top + r) + x, sizeof words[r]);
    int64_t sum = 0;
    for (const uint64_t word : words) {
        for (int t = 0; t < 6; ++t) {
            const uint8_t c = counts[ByteOf(word, t)];
            sum += growth[c];
            counts[ByteOf(word, t)] = static_cast<uint8_t>(c + 1);
        }
        if (sum > enough) break;
    }
    for (const uint64_t word : words) {
        for (int t = 0; t < 6; ++t) counts[ByteOf(word, t)] = 0;
    }
    return sum;
}

// Blocks up to 16 x 16. The verdict comes from exact integers wherever they decide it:
// - variance: v = d / (n (n - 1)) with d = n S2 - S1^2 exactly; the double computation
//   stays within (n + 5) ulp of that, far less than the distance 1 / (n (n - 1)) from a
//   bound that d misses by at least 1, so only d equal to a bound needs it;
// - entropy: in bits it exceeds 3 exactly when F = sum c ln c < n (ln n - 3 ln 2); only an
//   F within kEntropyBand of that bound needs the exact computation.
// Those few blocks take ComputeBlockStatistics, so every verdict is the one it gives.
void ClassifyBlocksFast(const cv::Mat& area, int32_t s, int32_t blockRows, int32_t blockCols, cv::Mat* mask) {
    const int32_t n = s * s;
    const int64_t pairs = int64_t{n} * (n - 1);
    const int64_t lowVariance = static_cast<int64_t>(kMinVariance) * pairs;
    const int64_t highVariance = static_cast<int64_t>(kMaxVariance) * pairs;

    int64_t growth[kMaxFastBlock * kMaxFastBlock];  // (c + 1) ln (c + 1) - c ln c, c = 0 .. n - 1
    growth[0] = 0;
    for (int32_t c = 1; c < n; ++c) {
        const double grown =
            (c + 1) * std::log(static_cast<double>(c + 1)) - c * std::log(static_cast<double>(c));
        growth[c] = std::llround(grown * kFixedOne);
    }
    const double bound = n * (std::log(static_cast<double>(n)) - kMinEntropy * std::log(2.0));
    const int64_t surelyAbove = std::llround((bound - kEntropyBand) * kFixedOne);  // F below: entropy > 3
    const int64_t surelyBelow = std::llround((bound + kEntropyBand) * kFixedOne);  // F above: entropy < 3

    uint32_t sums[kChunkColumns];
    uint32_t squares[kChunkColumns];
    uint8_t levels[kChunkColumns];  // the verdicts of the chunk's blocks, one per column
    uint8_t counts[kLevels] = {};
    std::vector<double> terms;  // made only if some block needs the exact statistics

    const int32_t chunk = (kChunkColumns / s) * s;
    const int32_t gridWidth = blockCols * s;
    for (int32_t i = 0; i < blockRows; ++i) {
        const int32_t top = i * s;
        for (int32_t x0 = 0; x0 < gridWidth; x0 += chunk) {
            const int32_t span = std::min(chunk, gridWidth - x0);
            SumColumns(area, top, s, x0, span, sums, squares);
            for (int32_t b = 0; b * s < span; ++b) {
                uint32_t s1 = 0;
                uint32_t s2 = 0;
                if (s == 6) {  // the side of every reduced screenshot, unrolled
                    for (int32_t t = b * 6; t < b * 6 + 6; ++t) {
                        s1 += sums[t];
                        s2 += squares[t];
                    }
                } else {
                    for (int32_t t = b * s; t < (b + 1) * s; ++t) {
                        s1 += sums[t];
                        s2 += squares[t];
                    }
                }
                const int32_t x = x0 + b * s;
                const int64_t d = int64_t{n} * s2 - int64_t{s1} * s1;
                bool scanLike = false;
                if (d == lowVariance || d == highVariance) {
                    scanLike = ExactVerdict(area, x, top, s, &terms);
                } else if (d > lowVariance && d < highVariance) {
                    const int64_t f = s == 6 && x + 8 <= area.cols
                                          ? SumCountLogCounts6(area, x, top, counts, growth, surelyBelow)
                                          : SumCountLogCounts(area, x, top, s, counts, growth, surelyBelow);
                    if (f < surelyAbove) {
                        scanLike = true;
                    } else if (f <= surelyBelow) {
                        scanLike = ExactVerdict(area, x, top, s, &terms);
                    }
                }
                const uint8_t level = scanLike ? kScanLike : kOther;
                if (s == 6) {
                    for (int32_t t = b * 6; t < b * 6 + 6; ++t) levels[t] = level;
                } else {
                    for (int32_t t = b * s; t < (b + 1) * s; ++t) levels[t] = level;
                }
            }
            for (int32_t r = 0; r < s; ++r) {
                std::memcpy(mask->ptr<uint8_t>(top + r) + x0, levels, static_cast<size_t>(span));
            }
        }
    }
}

// Outside the block grid a mask pixel is 255 exactly where the area's level is 255.
void KeepLevel255(const uint8_t* area, uint8_t* mask, int32_t count) {
    for (int32_t x = 0; x < count; ++x) mask[x] = area[x] == 255 ? kScanLike : kOther;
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
    const int32_t blockRows = height / s;
    const int32_t blockCols = width / s;

    // The verdicts go straight into the mask; the area is only read, so the mask is what
    // thresholding a filled copy of the area at 254 would give.
    mask->create(height, width, CV_8UC1);
    const int32_t gridWidth = blockCols * s;
    const int32_t gridHeight = blockRows * s;
    if (blockRows > 0 && blockCols > 0) {
        if (s <= kMaxFastBlock) {
            ClassifyBlocksFast(area, s, blockRows, blockCols, mask);
        } else {
            ClassifyBlocksExact(area, s, blockRows, blockCols, mask);
        }
    }
    // The uncovered margin keeps only level 255: the right strip of the grid rows, then
    // the bottom rows in full.
    for (int32_t y = 0; y < height; ++y) {
        const int32_t from = y < gridHeight ? gridWidth : 0;
        KeepLevel255(area.ptr<uint8_t>(y) + from, mask->ptr<uint8_t>(y) + from, width - from);
    }
    return true;
}

}  // namespace vistrel

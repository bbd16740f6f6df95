// Texture mask: square blocks whose gray levels are varied (entropy) but not harshly
// contrasted (variance) look like scan speckle and become 255; everything else 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "analysis.h"
#include "byte_lanes.h"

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

// The plain route, for every block side but the pipeline's: each block measured in full.
void ClassifyBlocksPlain(const cv::Mat& area, int32_t s, int32_t blockRows, int32_t blockCols, cv::Mat* mask) {
    std::vector<double> terms;
    for (int32_t i = 0; i < blockRows; ++i) {
        for (int32_t j = 0; j < blockCols; ++j) {
            FillBlock(mask, j * s, i * s, s, ExactVerdict(area, j * s, i * s, s, &terms));
        }
    }
}

// The fast route: the 6 x 6 blocks of every reduced screenshot (its smaller side is at
// most 600 pixels). Level counts stay at most 36 and fit 8 bits; a block's sum of squares
// is at most 36 * 255^2, so every sum fits 32 bits.
constexpr int32_t kFastBlock = kMinBlockSize;
constexpr int32_t kChunkColumns = (1024 / kFastBlock) * kFastBlock;  // columns summed per pass over a block row

// Per column of one block row: the sum of the 6 gray levels and of their squares. Sixteen
// columns go down the six rows in registers: a level and its square fit 16 bits, a sum of
// six squares needs 32.
void SumColumns6(const cv::Mat& area, int32_t top, int32_t x0, int32_t span, uint32_t* sums, uint32_t* squares) {
    using Wide16 = uint16_t __attribute__((vector_size(2 * kByteLanes)));
    using Wide32 = uint32_t __attribute__((vector_size(4 * kByteLanes)));
    const uint8_t* rows[kFastBlock];
    for (int32_t r = 0; r < kFastBlock; ++r) rows[r] = area.ptr<uint8_t>(top + r) + x0;
    int32_t x = 0;
    for (; x + kByteLanes <= span; x += kByteLanes) {
        Wide16 s{};
        Wide32 q{};
        for (int32_t r = 0; r < kFastBlock; ++r) {
            const Wide16 g = __builtin_convertvector(LoadByteLanes(rows[r] + x), Wide16);
            s += g;
            q += __builtin_convertvector(g * g, Wide32);
        }
        const Wide32 s32 = __builtin_convertvector(s, Wide32);
        std::memcpy(sums + x, &s32, sizeof s32);
        std::memcpy(squares + x, &q, sizeof q);
    }
    for (; x < span; ++x) {
        uint32_t s = 0;
        uint32_t q = 0;
        for (int32_t r = 0; r < kFastBlock; ++r) {
            const uint32_t g = rows[r][x];
            s += g;
            q += g * g;
        }
        sums[x] = s;
        squares[x] = q;
    }
}

// A short copy in sixteen-byte pieces (the library call is slow to start for a few hundred bytes).
void CopyBytes(const uint8_t* from, int32_t count, uint8_t* to) {
    int32_t j = 0;
    for (; j + kByteLanes <= count; j += kByteLanes) std::memcpy(to + j, from + j, kByteLanes);
    std::memcpy(to + j, from + j, static_cast<size_t>(count - j));
}

// Byte t of an 8-byte word filled from memory, whatever the byte order.
unsigned ByteOf(uint64_t word, int t) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<unsigned>(word >> (8 * (7 - t))) & 0xFFu;
#else
    return static_cast<unsigned>(word >> (8 * t)) & 0xFFu;
#endif
}

// Sum over the block's gray levels of c ln c (c = the level's count), in fixed point:
// each pixel adds the growth of its level's term. No growth is negative, so the count
// stops after the first row that takes the sum past `enough`; the sum returned is then
// past it too. `counts` is all zero before and after.
int64_t SumCountLogCounts6(const cv::Mat& area, int32_t x, int32_t top, uint8_t* counts, const int64_t* growth,
                           int64_t enough) {
    // Each row read as one 8-byte word where the row has two bytes to spare after the block.
    uint64_t words[kFastBlock] = {};
    const bool wide = x + 8 <= area.cols;
    for (int r = 0; r < kFastBlock; ++r) {
        const uint8_t* row = area.ptr<uint8_t>(top + r) + x;
        if (wide) {
            std::memcpy(&words[r], row, sizeof words[r]);
        } else {
            std::memcpy(&words[r], row, kFastBlock);
        }
    }
    int64_t sum = 0;
    for (const uint64_t word : words) {
        for (int t = 0; t < kFastBlock; ++t) {
            const uint8_t c = counts[ByteOf(word, t)];
            sum += growth[c];
            counts[ByteOf(word, t)] = static_cast<uint8_t>(c + 1);
        }
        if (sum > enough) break;
    }
    for (const uint64_t word : words) {
        for (int t = 0; t < kFastBlock; ++t) counts[ByteOf(word, t)] = 0;
    }
    return sum;
}

// Blocks whose entropy is still open are measured in groups, one block per lane: the 36
// levels of each block sorted across the lanes tell its number of distinct levels and the
// sum of its squared level counts, with loops the compiler turns into vector code.
constexpr int kLanes = kByteLanes;
using Lanes = ByteLanes;
constexpr int kBlockPixels = kFastBlock * kFastBlock;
constexpr int kNetworkWires = 64;  // Batcher's network for 64 wires, cut to the first 36

struct Comparator {
    uint8_t low;
    uint8_t high;
};

// Odd-even merge sort over 64 wires, keeping the comparators between the first 36 wires:
// with the others held at the largest level every dropped comparator would leave its
// wires as they are, so the kept ones sort 36 levels.
template <typename Visit>
constexpr void VisitSortingComparators(Visit visit) {
    for (int p = 1; p < kNetworkWires; p <<= 1) {
        for (int k = p; k >= 1; k >>= 1) {
            for (int j = k % p; j + k < kNetworkWires; j += 2 * k) {
                for (int i = 0; i < k && i + j + k < kNetworkWires; ++i) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < kBlockPixels) visit(i + j, i + j + k);
                }
            }
        }
    }
}

constexpr int CountSortingComparators() {
    int count = 0;
    VisitSortingComparators([&count](int, int) { ++count; });
    return count;
}

constexpr int kComparators = CountSortingComparators();

struct SortingNetwork {
    Comparator at[kComparators];
};

constexpr SortingNetwork MakeSortingNetwork() {
    SortingNetwork network{};
    int next = 0;
    VisitSortingComparators([&network, &next](int low, int high) {
        network.at[next].low = static_cast<uint8_t>(low);
        network.at[next].high = static_cast<uint8_t>(high);
        ++next;
    });
    return network;
}

constexpr SortingNetwork kSortingNetwork = MakeSortingNetwork();

template <size_t... I>
void SortWires(ByteLanes (&wires)[3 * kByteLanes], std::index_sequence<I...>) {
    // Unrolled, so that every wire has a fixed place and the compiler keeps what it can in registers.
    const auto compare = [&wires](const Comparator& c) {
        const ByteLanes a = wires[c.low];
        const ByteLanes b = wires[c.high];
        wires[c.low] = Smaller(a, b);
        wires[c.high] = Larger(a, b);
    };
    const int inOrder[] = {(compare(kSortingNetwork.at[I]), 0)...};  // a list, so one after another
    static_cast<void>(inOrder);
}

// What the entropy verdict needs from each lane's block: how many equal neighbours its
// sorted levels have, and how many pairs of equal pixels, counted up to kPairsCap.
struct LevelSpread {
    Lanes equalNeighbours;
    Lanes equalPairs;
};

constexpr uint8_t kPairsCap = 200;  // more pairs than any decision looks at

// Sorts each lane's 36 levels (wire k holds pixel k of every lane's block) and reads the
// runs of equal levels.
LevelSpread SpreadOfLevels(Lanes (&wires)[3 * kLanes]) {
    SortWires(wires, std::make_index_sequence<kComparators>{});
    // A level of count c gives runs of 0 .. c - 1 equal predecessors: summed, c (c - 1) / 2.
    const Lanes one = SameInEveryLane(1);
    const Lanes cap = SameInEveryLane(kPairsCap);
    Lanes run{};
    LevelSpread spread{Lanes{}, Lanes{}};
    for (int k = 1; k < kBlockPixels; ++k) {
        const Lanes same = Equal(wires[k], wires[k - 1]);
        run = (run + one) & same;
        spread.equalNeighbours -= same;
        spread.equalPairs = Smaller(spread.equalPairs, cap) + run;
    }
    return spread;
}

// Every verdict is the one ComputeBlockStatistics gives: exact integers decide wherever
// they can, and the few blocks at a bound take the plain computation.
void ClassifyBlocks6(const cv::Mat& area, int32_t blockRows, int32_t blockCols, cv::Mat* mask) {
    constexpr int32_t n = kBlockPixels;
    // Variance: v = d / (n (n - 1)) with d = n S2 - S1^2 exact in integers. The double
    // computation stays within (n + 5) ulp of that, far less than the 1 / (n (n - 1)) by
    // which a d that misses a bound misses it, so only a d equal to a bound needs it.
    static_assert(kMinVariance == static_cast<double>(static_cast<int64_t>(kMinVariance)) &&
                      kMaxVariance == static_cast<double>(static_cast<int64_t>(kMaxVariance)),
                  "the variance bounds are whole numbers, so they compare exactly in integers");
    constexpr int64_t pairs = int64_t{n} * (n - 1);
    constexpr int64_t lowVariance = static_cast<int64_t>(kMinVariance) * pairs;
    constexpr int64_t highVariance = static_cast<int64_t>(kMaxVariance) * pairs;

    // Entropy, first from the level counts alone. With at most 8 distinct levels it is at
    // most 3 bits, and exactly 3 only for 8 equal counts, which 36 pixels cannot have; so
    // it fails. It is at least the collision entropy log2(n^2 / sum c^2), which exceeds 3
    // bits when sum c^2 < n^2 / 8; so it passes. Either way it clears 3 bits by more than
    // 0.008, far beyond any rounding of the double computation.
    static_assert(kMinEntropy == 3.0 && n % 8 != 0 && (n * n) % 8 == 0,
                  "8 levels hold 3 bits only when equally filled, which n pixels cannot do");
    constexpr int kFewestDistinct = 9;                   // fewer: the entropy fails
    constexpr int kCollisionBound = n * n / 8;           // sum c^2 below: the entropy passes
    static_assert((kCollisionBound - n) / 2 < kPairsCap, "the capped pair count still decides");
    // Otherwise F = sum c ln c decides: the entropy exceeds 3 bits exactly when
    // F < n (ln n - 3 ln 2), and it never reaches the upper bound. F is summed from
    // growths rounded to 2^-40, so it is off by at most n 2^-41; the double computation is
    // off by less than 1e-9. Only an F within kEntropyBand (nats times pixels) of the
    // bound, far wider than both, needs the plain computation.
    static_assert(kMaxEntropy > 8.0, "an 8-bit block never reaches the upper entropy bound");
    constexpr double kFixedOne = 1099511627776.0;  // 2^40
    constexpr double kEntropyBand = 1e-6;
    int64_t growth[n];  // (c + 1) ln (c + 1) - c ln c, c = 0 .. n - 1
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
    int32_t open[kChunkColumns / kFastBlock];  // first columns of the chunk's blocks left to the entropy
    Lanes wires[3 * kLanes];  // the first 36 are the block's pixels
    uint8_t staged[kLanes][3 * kLanes] = {};  // each lane's 36 pixels in a row, room for 8-byte stores
    uint8_t counts[kLevels] = {};
    std::vector<double> terms;  // made only if some block needs the plain computation

    const int32_t gridWidth = blockCols * kFastBlock;
    for (int32_t i = 0; i < blockRows; ++i) {
        const int32_t top = i * kFastBlock;
        const uint8_t* rows[kFastBlock];
        for (int32_t r = 0; r < kFastBlock; ++r) rows[r] = area.ptr<uint8_t>(top + r);
        for (int32_t x0 = 0; x0 < gridWidth; x0 += kChunkColumns) {
            const int32_t span = std::min(kChunkColumns, gridWidth - x0);
            SumColumns6(area, top, x0, span, sums, squares);
            int32_t openCount = 0;
            for (int32_t b = 0; b < span; b += kFastBlock) {
                uint32_t s1 = 0;
                uint32_t s2 = 0;
                for (int32_t t = b; t < b + kFastBlock; ++t) {
                    s1 += sums[t];
                    s2 += squares[t];
                }
                const int32_t x = x0 + b;
                const int64_t d = int64_t{n} * s2 - int64_t{s1} * s1;
                bool scanLike = false;
                if (d == lowVariance || d == highVariance) {
                    scanLike = ExactVerdict(area, x, top, kFastBlock, &terms);
                } else if (d > lowVariance && d < highVariance) {
                    open[openCount++] = b;
                }
                std::memset(levels + b, scanLike ? kScanLike : kOther, kFastBlock);
            }
            for (int32_t first = 0; first < openCount; first += kLanes) {
                const int lanes = std::min(kLanes, openCount - first);
                for (int l = 0; l < kLanes; ++l) {
                    // Lanes past the last open block repeat it; their results are not read.
                    const int32_t x = x0 + open[first + std::min(l, lanes - 1)];
                    if (x + 8 <= area.cols) {  // 8 bytes where the row has 2 to spare
                        for (int32_t r = 0; r < kFastBlock; ++r) std::memcpy(staged[l] + r * kFastBlock, rows[r] + x, 8);
                    } else {
                        for (int32_t r = 0; r < kFastBlock; ++r) {
                            std::memcpy(staged[l] + r * kFastBlock, rows[r] + x, kFastBlock);
                        }
                    }
                }
                // Lane l's pixels k = 0 .. 35 become byte l of wire k, sixteen pixels at a time.
                for (int part = 0; part * kLanes < kBlockPixels; ++part) {
                    Lanes square[kLanes];
                    for (int l = 0; l < kLanes; ++l) square[l] = LoadByteLanes(staged[l] + part * kLanes);
                    TransposeByteLanes(square);
                    std::memcpy(wires + part * kLanes, square, sizeof square);
                }
                const LevelSpread spread = SpreadOfLevels(wires);
                for (int l = 0; l < lanes; ++l) {
                    const int32_t b = open[first + l];
                    const int32_t x = x0 + b;
                    const int distinct = n - spread.equalNeighbours[l];
                    const int squaredCounts = n + 2 * spread.equalPairs[l];
                    bool scanLike = false;
                    if (distinct < kFewestDistinct) {
                        scanLike = false;
                    } else if (squaredCounts < kCollisionBound) {
                        scanLike = true;
                    } else {
                        const int64_t f = SumCountLogCounts6(area, x, top, counts, growth, surelyBelow);
                        if (f < surelyAbove) {
                            scanLike = true;
                        } else if (f <= surelyBelow) {
                            scanLike = ExactVerdict(area, x, top, kFastBlock, &terms);
                        }
                    }
                    if (scanLike) std::memset(levels + b, kScanLike, kFastBlock);
                }
            }
            for (int32_t r = 0; r < kFastBlock; ++r) CopyBytes(levels, span, mask->ptr<uint8_t>(top + r) + x0);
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
        if (s == kFastBlock) {
            ClassifyBlocks6(area, blockRows, blockCols, mask);
        } else {
            ClassifyBlocksPlain(area, s, blockRows, blockCols, mask);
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

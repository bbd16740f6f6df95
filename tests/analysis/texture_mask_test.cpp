// Texture mask: block statistics, the block grid, the margin rule and the final threshold.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"

namespace vistrel {
namespace {

// Block statistics computed the plain way, step by step: a double sum, a 256-bin
// histogram walked in full, and a logarithm per non-empty bin.
void ReferenceStatistics(const cv::Mat& block, double* variance, double* entropy) {
    const int w = block.cols;
    const int h = block.rows;
    const int n = w * h;
    int32_t counts[256] = {};
    double sum = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int g = block.at<uint8_t>(y, x);
            ++counts[g];
            sum += g;
        }
    }
    const double m = (sum / w) / h;
    double acc = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) acc += (block.at<uint8_t>(y, x) - m) * (block.at<uint8_t>(y, x) - m);
    }
    *variance = acc / static_cast<double>(n - 1);
    double e = 0.0;
    for (int g = 0; g < 256; ++g) {
        const double p = static_cast<double>(counts[g]) / n;
        if (p > 0) e = e - (std::log(p) * p) / std::log(2.0);
    }
    *entropy = e;
}

cv::Mat Block6(const std::vector<int>& levels) {
    cv::Mat block(6, 6, CV_8UC1);
    for (int k = 0; k < 36; ++k) block.at<uint8_t>(k / 6, k % 6) = static_cast<uint8_t>(levels[static_cast<size_t>(k)]);
    return block;
}

std::vector<int> Levels(int first, int step, int count, int repeat) {
    std::vector<int> levels;
    for (int k = 0; k < count; ++k) {
        for (int r = 0; r < repeat; ++r) levels.push_back(first + k * step);
    }
    return levels;
}

struct BlockCase {
    const char* name;
    std::vector<int> levels;  // 36, row-major
    double variance;
    double entropy;
    bool scanLike;
};

std::vector<BlockCase> BlockCases() {
    std::vector<int> eight = Levels(10, 3, 4, 5);  // five pixels on four levels ...
    for (int level : Levels(22, 3, 4, 4)) eight.push_back(level);  // ... four on four more
    std::vector<int> ramp;
    for (int k = 0; k < 36; ++k) ramp.push_back(100 + k % 6);
    std::vector<int> twoLevels = Levels(0, 250, 2, 18);
    return {
        {"ThirtySixLevels", Levels(0, 1, 36, 1), 111.0, std::log2(36.0), true},
        {"VarianceJustBelowBound", Levels(0, 3, 36, 1), 999.0, std::log2(36.0), true},
        {"VarianceFarAboveBound", Levels(0, 4, 36, 1), 1776.0, std::log2(36.0), false},
        {"NineLevels", Levels(0, 1, 9, 4), 240.0 / 35.0, std::log2(9.0), true},
        {"EightLevelsStayBelowThreeBits", eight, -1,
         -4 * (5 / 36.0) * std::log2(5 / 36.0) - 4 * (4 / 36.0) * std::log2(4 / 36.0), false},
        {"Ramp", ramp, 3.0, std::log2(6.0), false},
        {"Flat", std::vector<int>(36, 77), 0.0, 0.0, false},
        {"TwoLevels", twoLevels, 250.0 * 250.0 * 36.0 / 4.0 / 35.0, 1.0, false},
        // Integer mean: every step exact, the variance is exactly 1000 and fails the bound.
        {"VarianceExactly1000",
         {68,  72,  79,  81,  85,  101, 107, 121, 121, 122, 127, 128, 128, 129, 129, 130, 130, 130,
          131, 131, 131, 131, 131, 131, 132, 132, 133, 133, 136, 138, 156, 174, 175, 192, 199, 206},
         1000.0, -1, false},
        // Exactly 1000 in rationals, but the mean is not a binary fraction: summed row by row
        // in pixel order the variance rounds to just below 1000 and the block is scan-like
        // (column order or reversed order round to 1000 or above).
        {"VarianceRoundsBelow1000InPixelOrder",
         {135, 123, 129, 127, 213, 143, 123, 139, 123, 137, 130, 127, 78,  89,  131, 96,  59,  196,
          128, 134, 128, 126, 154, 127, 125, 87,  91,  156, 129, 122, 132, 143, 66,  192, 130, 128},
         -1, -1, true},
    };
}

class BlockStatisticsTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockStatisticsTest, VarianceEntropyAndVerdict) {
    const BlockCase& c = GetParam();
    const cv::Mat block = Block6(c.levels);
    double v = -1.0;
    double e = -1.0;
    ComputeBlockStatistics(block, &v, &e);
    if (c.variance >= 0) {
        EXPECT_NEAR(v, c.variance, 1e-9);
    }
    if (c.entropy >= 0) {
        EXPECT_NEAR(e, c.entropy, 1e-9);
    }

    double refV = 0.0;
    double refE = 0.0;
    ReferenceStatistics(block, &refV, &refE);
    EXPECT_EQ(v, refV);  // bit for bit
    EXPECT_EQ(e, refE);

    cv::Mat mask(6, 6, CV_8UC1, cv::Scalar(77));
    EXPECT_TRUE(BuildTextureMask(block, &mask));
    const int expected = c.scanLike ? 255 * 36 : 0;
    EXPECT_EQ(cv::sum(mask)[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockStatisticsTest, ::testing::ValuesIn(BlockCases()),
                         [](const ::testing::TestParamInfo<BlockCase>& p) { return std::string(p.param.name); });

TEST(BlockStatisticsTest, VarianceSumsInPixelOrder) {
    // The pinned case above: exactly 1000 in rationals, just below in pixel order.
    const std::vector<int> levels = BlockCases()[9].levels;
    double v = 0.0;
    double e = 0.0;
    ComputeBlockStatistics(Block6(levels), &v, &e);
    EXPECT_LT(v, 1000.0);
    EXPECT_GT(v, 1000.0 - 1e-9);
    cv::Mat transposed;
    cv::transpose(Block6(levels), transposed);
    ComputeBlockStatistics(transposed, &v, &e);
    EXPECT_GE(v, 1000.0);
}

TEST(BlockStatisticsTest, BitIdenticalToThePlainComputation) {
    // Many blocks of every kind of spread, as views with a row step wider than the block.
    cv::RNG rng(20261223);
    cv::Mat canvas(64, 64, CV_8UC1);
    for (int trial = 0; trial < 3000; ++trial) {
        const int spread = 1 + trial % 120;
        const int base = rng.uniform(0, 256 - spread);
        rng.fill(canvas, cv::RNG::UNIFORM, base, base + spread);
        const int side = 6 + trial % 5;
        const cv::Mat block = canvas(cv::Rect(trial % 7, trial % 11, side, side + trial % 3));
        double v = 0.0, e = 0.0, refV = 0.0, refE = 0.0;
        ComputeBlockStatistics(block, &v, &e);
        ReferenceStatistics(block, &refV, &refE);
        ASSERT_EQ(v, refV) << "trial " << trial;
        ASSERT_EQ(e, refE) << "trial " << trial;
    }
}

// The mask as the plain computation gives it, block by block, for comparison.
cv::Mat ReferenceMask(const cv::Mat& area) {
    const int s = std::max(6, static_cast<int>(std::ceil(std::min(area.cols, area.rows) / 100.0)));
    cv::Mat work = area.clone();
    for (int i = 0; i < area.rows / s; ++i) {
        for (int j = 0; j < area.cols / s; ++j) {
            cv::Mat block = work(cv::Rect(j * s, i * s, s, s));
            double v = 0.0, e = 0.0;
            ReferenceStatistics(block, &v, &e);
            block.setTo(e > 3.0 && e < 10.0 && v > 4.0 && v < 1000.0 ? 255 : 0);
        }
    }
    cv::Mat mask(area.size(), CV_8UC1);
    for (int y = 0; y < area.rows; ++y) {
        for (int x = 0; x < area.cols; ++x) mask.at<uint8_t>(y, x) = work.at<uint8_t>(y, x) == 255 ? 255 : 0;
    }
    return mask;
}

int CountDifferent(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() ? cv::countNonZero(a != b) : -1;
}

TEST(BuildTextureMaskTest, MatchesThePlainComputationAndKeepsTheArea) {
    cv::RNG rng(7);
    for (const cv::Size size : {cv::Size(480, 230), cv::Size(97, 61), cv::Size(426, 240), cv::Size(13, 200)}) {
        cv::Mat area(size, CV_8UC1);
        rng.fill(area, cv::RNG::NORMAL, 128, 20);
        // Flat panels and bright strokes among the texture.
        area(cv::Rect(0, 0, size.width / 3, size.height / 2)).setTo(30);
        cv::line(area, {0, size.height - 1}, {size.width - 1, 0}, cv::Scalar(255), 2);
        const cv::Mat before = area.clone();
        cv::Mat mask(size, CV_8UC1, cv::Scalar(9));
        EXPECT_TRUE(BuildTextureMask(area, &mask));
        EXPECT_EQ(CountDifferent(mask, ReferenceMask(area)), 0) << size;
        EXPECT_EQ(CountDifferent(area, before), 0) << "area written";
        EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), size.area());
    }
}

TEST(BuildTextureMaskTest, LargerBlocksMatchThePlainComputation) {
    // Smaller sides 601, 704 and 1601 give blocks of 7, 8 and 17 pixels, which take the
    // plain route, not the one of the 6 x 6 blocks.
    cv::RNG rng(11);
    for (const cv::Size size : {cv::Size(640, 601), cv::Size(760, 704), cv::Size(1700, 1601)}) {
        cv::Mat area(size, CV_8UC1);
        rng.fill(area, cv::RNG::NORMAL, 120, 14);
        area(cv::Rect(0, 0, size.width / 4, size.height / 3)).setTo(40);
        cv::rectangle(area, cv::Rect(size.width / 2, size.height / 2, size.width / 5, size.height / 6), cv::Scalar(255),
                      3);
        cv::Mat mask(size, CV_8UC1, cv::Scalar(9));
        BuildTextureMask(area, &mask);
        EXPECT_EQ(CountDifferent(mask, ReferenceMask(area)), 0) << size;
    }
}

TEST(BuildTextureMaskTest, BlocksOfExactlyThreeBitsFollowTheComputedEntropy) {
    // 8 x 8 blocks (smaller side 704) of eight levels, eight pixels each, have an entropy of
    // exactly 3 bits in real numbers: the computed value alone decides. Some blocks move
    // one pixel onto a ninth level (just above 3 bits) or onto a level already used (below).
    constexpr int kSide = 704;
    constexpr int kBlock = 8;
    cv::Mat area(kSide, kSide, CV_8UC1);
    cv::RNG rng(8);
    for (int by = 0; by < kSide / kBlock; ++by) {
        for (int bx = 0; bx < kSide / kBlock; ++bx) {
            const int base = rng.uniform(0, 200);
            const int step = 1 + (bx + by) % 4;  // variance from about 5 to 85
            std::vector<int> levels;
            for (int k = 0; k < kBlock * kBlock; ++k) levels.push_back(base + step * (k % 8));
            const int variant = (bx * 7 + by) % 3;
            if (variant == 1) levels[0] = base + step * 8;
            if (variant == 2) levels[0] = base + step;
            for (int k = kBlock * kBlock - 1; k > 0; --k) std::swap(levels[k], levels[rng.uniform(0, k + 1)]);
            for (int k = 0; k < kBlock * kBlock; ++k) {
                area.at<uint8_t>(by * kBlock + k / kBlock, bx * kBlock + k % kBlock) =
                    static_cast<uint8_t>(levels[static_cast<size_t>(k)]);
            }
        }
    }
    cv::Mat mask(area.size(), CV_8UC1);
    BuildTextureMask(area, &mask);
    const cv::Mat reference = ReferenceMask(area);
    EXPECT_EQ(CountDifferent(mask, reference), 0);
    EXPECT_GT(cv::countNonZero(reference), 0);  // the ninth level passes
}

TEST(BuildTextureMaskTest, BlocksNearEveryBoundMatchThePlainComputation) {
    // 6 x 6 blocks of 7 to 12 levels in random proportions and spacings: entropies around
    // 3 bits, variances from below 4 to above 1000, so many verdicts sit near a bound.
    cv::Mat area(480, 480, CV_8UC1);
    cv::RNG rng(31);
    for (int trial = 0; trial < 4; ++trial) {
        for (int by = 0; by < area.rows / 6; ++by) {
            for (int bx = 0; bx < area.cols / 6; ++bx) {
                const int levels = rng.uniform(7, 13);
                const int step = rng.uniform(1, 16);
                const int base = rng.uniform(0, 256 - step * (levels - 1));
                for (int k = 0; k < 36; ++k) {
                    const int level = k < levels ? k : rng.uniform(0, levels);  // every level at least once
                    area.at<uint8_t>(by * 6 + k / 6, bx * 6 + k % 6) = static_cast<uint8_t>(base + step * level);
                }
            }
        }
        cv::Mat mask(area.size(), CV_8UC1);
        BuildTextureMask(area, &mask);
        const cv::Mat reference = ReferenceMask(area);
        EXPECT_EQ(CountDifferent(mask, reference), 0) << "trial " << trial;
        EXPECT_GT(cv::countNonZero(reference), 0);
        EXPECT_GT(cv::countNonZero(reference == 0), 0);
    }
}

// Writes a 6 x 6 block at block position (bx, by): level base + step * k for count[k]
// pixels each, in an order shuffled by rng.
void PutBlockOfCounts(cv::Mat* area, int bx, int by, const std::vector<int>& counts, int base, int step,
                      cv::RNG* rng) {
    std::vector<int> levels;
    for (size_t k = 0; k < counts.size(); ++k) levels.insert(levels.end(), static_cast<size_t>(counts[k]), base + step * static_cast<int>(k));
    ASSERT_EQ(levels.size(), 36u);
    for (int k = 35; k > 0; --k) std::swap(levels[static_cast<size_t>(k)], levels[static_cast<size_t>(rng->uniform(0, k + 1))]);
    for (int k = 0; k < 36; ++k) {
        area->at<uint8_t>(by * 6 + k / 6, bx * 6 + k % 6) = static_cast<uint8_t>(levels[static_cast<size_t>(k)]);
    }
}

TEST(BuildTextureMaskTest, BlocksJudgedByTheirLevelCountsMatchThePlainComputation) {
    // The level counts decide first: 8 distinct levels or fewer fail, a sum of squared
    // counts under 162 passes, the rest goes on to the entropy itself. Profiles on each
    // side of those lines, then random profiles, at levels that reach 0 and 255.
    const std::vector<std::vector<int>> profiles = {
        {5, 5, 5, 5, 4, 4, 4, 4},              // 8 levels, the most entropy they allow
        {5, 5, 5, 4, 4, 4, 4, 4, 1},           // 9 levels
        {4, 4, 4, 4, 4, 4, 4, 4, 4},           // 9 equal levels: squares 144
        {7, 5, 5, 4, 3, 3, 3, 3, 3},           // squares 160
        {7, 6, 4, 4, 3, 3, 3, 3, 3},           // squares 162: on to the entropy
        {8, 4, 4, 4, 4, 3, 3, 3, 3},           // squares 164
        {28, 1, 1, 1, 1, 1, 1, 1, 1},          // 9 levels, one dominant
        {20, 2, 2, 2, 2, 2, 2, 2, 2},          // 9 levels, squares 432
        {11, 11, 2, 2, 2, 2, 2, 2, 2},         // squares 270
        {6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1},     // 11 levels, squares 186
        {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},  // 12 levels, squares 108
    };
    cv::RNG rng(44);
    cv::Mat area(240, 480, CV_8UC1);
    const int blockCols = area.cols / 6;
    for (int index = 0; index < (area.rows / 6) * blockCols; ++index) {
        std::vector<int> counts;
        if (index < static_cast<int>(profiles.size()) * 40) {
            counts = profiles[static_cast<size_t>(index % static_cast<int>(profiles.size()))];
        } else {
            // 6 to 16 levels, one pixel each, the rest piled onto a few of them.
            counts.assign(static_cast<size_t>(rng.uniform(6, 17)), 1);
            const int favoured = rng.uniform(1, static_cast<int>(counts.size()) + 1);
            for (int k = static_cast<int>(counts.size()); k < 36; ++k) ++counts[static_cast<size_t>(rng.uniform(0, favoured))];
        }
        const int step = rng.uniform(1, 12);
        const int span = step * (static_cast<int>(counts.size()) - 1);
        const int base = index % 3 == 0 ? 0 : index % 3 == 1 ? 255 - span : rng.uniform(0, 256 - span);
        PutBlockOfCounts(&area, index % blockCols, index / blockCols, counts, base, step, &rng);
    }
    cv::Mat mask(area.size(), CV_8UC1);
    BuildTextureMask(area, &mask);
    const cv::Mat reference = ReferenceMask(area);
    EXPECT_EQ(CountDifferent(mask, reference), 0);
    EXPECT_GT(cv::countNonZero(reference), area.total() / 10);
    EXPECT_GT(cv::countNonZero(reference == 0), static_cast<int>(area.total() / 10));
}

TEST(BuildTextureMaskTest, MarginKeepsOnlyLevel255) {
    // 8 x 8 with 6 x 6 blocks: the last two columns and rows are the uncovered margin.
    cv::Mat area(8, 8, CV_8UC1, cv::Scalar(254));
    area.at<uint8_t>(0, 7) = 255;
    area.at<uint8_t>(7, 2) = 255;
    cv::Mat mask(8, 8, CV_8UC1);
    BuildTextureMask(area, &mask);
    EXPECT_EQ(mask.at<uint8_t>(0, 7), 255);
    EXPECT_EQ(mask.at<uint8_t>(7, 2), 255);
    EXPECT_EQ(mask.at<uint8_t>(1, 7), 0);  // 254
    EXPECT_EQ(cv::countNonZero(mask), 2);  // the flat block became 0
}

TEST(BuildTextureMaskTest, AreasSmallerThanABlock) {
    for (const cv::Size size : {cv::Size(5, 300), cv::Size(300, 5)}) {
        cv::Mat area(size, CV_8UC1);
        cv::randu(area, 0, 256);
        cv::Mat mask(size, CV_8UC1);
        BuildTextureMask(area, &mask);
        EXPECT_EQ(CountDifferent(mask, (area == 255)), 0) << size;
    }
    cv::Mat mask;
    EXPECT_TRUE(BuildTextureMask(cv::Mat(0, 0, CV_8UC1), &mask));
    EXPECT_TRUE(mask.empty());
}

// Where the block grid ends shows the block size: texture everywhere, no level 255.
int LastMaskColumn(cv::Size size) {
    cv::Mat area(size, CV_8UC1);
    cv::RNG(3).fill(area, cv::RNG::UNIFORM, 100, 140);
    cv::Mat mask(size, CV_8UC1);
    BuildTextureMask(area, &mask);
    int last = -1;
    for (int x = 0; x < size.width; ++x) {
        if (mask.at<uint8_t>(0, x) == 255) last = x;
    }
    return last;
}

TEST(BuildTextureMaskTest, BlockSizeFollowsTheSmallerSide) {
    EXPECT_EQ(LastMaskColumn({601, 600}), 599);    // s = 6: 100 blocks
    EXPECT_EQ(LastMaskColumn({601, 601}), 594);    // s = 7: 85 blocks, 6 columns of margin
    EXPECT_EQ(LastMaskColumn({2000, 601}), 1994);  // s = 7: 285 blocks; the larger side never decides
    EXPECT_EQ(LastMaskColumn({480, 222}), 479);    // s = 6
}

}  // namespace
}  // namespace vistrel

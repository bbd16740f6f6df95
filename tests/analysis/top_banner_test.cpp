// Top banner: the tail variance of row histograms and the band height it gives.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis.h"

namespace vistrel {
namespace {

using Histogram = std::array<int32_t, 256>;

// The exact tail variance, in rationals turned to double at the end: the bins strictly
// above the mode, divisor 256 - mode.
double ExactTailVariance(const Histogram& h, int mode) {
    const int n = 256 - mode;
    long long sum = 0;
    long long squares = 0;
    for (int k = mode + 1; k < 256; ++k) {
        sum += h[static_cast<size_t>(k)];
        squares += static_cast<long long>(h[static_cast<size_t>(k)]) * h[static_cast<size_t>(k)];
    }
    // sum over bins of (h - S/n)^2 = squares - 2 S^2 / n + (n - 1) S^2 / n^2
    const long double s = static_cast<long double>(sum);
    const long double q = squares - 2 * s * s / n + (n - 1) * s * s / (static_cast<long double>(n) * n);
    return static_cast<double>(q / n);
}

struct TailCase {
    const char* name;
    int mode;
    std::vector<std::pair<int, int32_t>> bins;  // level, count
    bool bandRow;                               // tail variance > 60 in single precision
};

class HistogramTailVarianceTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(HistogramTailVarianceTest, ComparesWithSixtyInSinglePrecision) {
    const TailCase& c = GetParam();
    Histogram h{};
    for (const auto& [level, count] : c.bins) h[static_cast<size_t>(level)] = count;
    float v = -1.0f;
    HistogramTailVariance(h.data(), c.mode, &v);
    EXPECT_EQ(v > 60.0f, c.bandRow) << "tail variance " << v;
    EXPECT_NEAR(v, ExactTailVariance(h, c.mode), 1e-3);
}

const TailCase kTailCases[] = {
    // One brighter level of P pixels over mode 0: P^2 (N^2 - N - 1) / N^3.
    {"Mode0P124Fails", 0, {{200, 124}}, false},
    {"Mode0P125Passes", 0, {{200, 125}}, true},
    {"Mode0P480", 0, {{77, 480}}, true},
    // Bins at or below the mode never count.
    {"BinsBelowModeIgnored", 100, {{0, 5000}, {50, 900}, {100, 3000}}, false},
    {"Mode255HasNoTail", 255, {{255, 480}, {10, 300}}, false},
    // Within 1e-4 of 60: only the single-precision terms in ascending order give these.
    {"ExactBelowButSinglePasses", 63, {{64, 95}, {65, 49}, {66, 17}}, true},
    {"ExactAboveButSingleFails", 30, {{31, 116}, {32, 11}, {33, 8}}, false},
    {"ExactlySixtyFails", 213, {{214, 40}, {215, 30}, {216, 16}}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HistogramTailVarianceTest, ::testing::ValuesIn(kTailCases),
                         [](const ::testing::TestParamInfo<TailCase>& p) { return std::string(p.param.name); });

TEST(HistogramTailVarianceTest, WorkedValues) {
    Histogram h{};
    h[9] = 480;
    float v = 0.0f;
    HistogramTailVariance(h.data(), 0, &v);
    EXPECT_NEAR(v, 896.47, 0.01);
    h[9] = 124;
    HistogramTailVariance(h.data(), 0, &v);
    EXPECT_NEAR(v, 59.83, 0.01);
}

int32_t ReferenceBannerHeight(const cv::Mat& gray);

constexpr uint8_t kBackground = 20;
constexpr uint8_t kBand = 200;

// A dark image in which the listed rows are bright band rows.
cv::Mat ImageWithBandRows(int rows, int cols, const std::vector<int>& bandRows) {
    cv::Mat gray(rows, cols, CV_8UC1, cv::Scalar(kBackground));
    for (int r : bandRows) gray.row(r).setTo(kBand);
    return gray;
}

struct BannerCase {
    const char* name;
    int rows;
    std::vector<int> bandRows;
    int32_t height;
};

class DetectTopBannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(DetectTopBannerTest, HeightIsTheLastPassingExaminedRow) {
    const BannerCase& c = GetParam();
    constexpr int kCols = 200;
    const cv::Mat gray = ImageWithBandRows(c.rows, kCols, c.bandRows);
    RegionRect banner{-1, -2, -3, -4};
    const bool found = DetectTopBanner(gray, &banner);
    EXPECT_EQ(banner.x, 0);
    EXPECT_EQ(banner.y, 0);
    EXPECT_EQ(banner.width, kCols);
    EXPECT_EQ(banner.height, c.height);
    EXPECT_EQ(found, c.height != 0);
}

const BannerCase kBannerCases[] = {
    {"FiveRowsExamineNone", 5, {0, 1, 2, 3, 4}, 0},
    {"SixRowsExamineOnlyRowZero", 6, {0}, 0},
    {"ElevenRowsExamineOnlyRowZero", 11, {0, 1}, 0},
    {"TwelveRowsExamineTwo", 12, {0, 1}, 1},
    {"OnlyRowZeroPasses", 270, {0}, 0},
    {"FailingRowsBetweenDoNotEndIt", 270, {3, 40}, 40},
    {"LastExaminedRowOf270", 270, {47}, 47},
    {"Row48Of270IsNotExamined", 270, {48}, 0},
    {"BarAtRow18Of100IsIgnored", 100, {2, 18}, 2},
    {"Row17Of100IsExamined", 100, {17}, 17},
    {"NoBand", 270, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, DetectTopBannerTest, ::testing::ValuesIn(kBannerCases),
                         [](const ::testing::TestParamInfo<BannerCase>& p) { return std::string(p.param.name); });

TEST(DetectTopBannerTest, ModeTieTakesTheLowerLevel) {
    // Rows alternate 10 and 20, so both levels have the same count. With mode 10 the rows of
    // 20 are band rows; a mode of 20 would leave no tail at all.
    cv::Mat gray(20, 200, CV_8UC1);
    for (int r = 0; r < gray.rows; ++r) gray.row(r).setTo(r % 2 == 0 ? 10 : 20);
    RegionRect banner{};
    EXPECT_TRUE(DetectTopBanner(gray, &banner));
    EXPECT_EQ(banner.height, 1);  // 3 rows examined: rows 0 and 2 hold only the mode
}

TEST(DetectTopBannerTest, ModeHoldsWhereEveryRowHasItOrOnlySomeRows) {
    // 64 rows, 11 examined. Row 5 at level 30 is a band row over mode 10 and none over a
    // mode above 30. Level 10 fills the other rows except row 0 and rows 11 onward from a
    // list, which take level 50: rows that the mode's first estimate may read alone, and
    // enough of them to bring level 10 to just past half, to half, or below level 50.
    struct Case {
        const char* name;
        std::vector<int> rowsAt50;
        int32_t height;
    };
    const auto rowsFrom11 = [](int count) {
        std::vector<int> rows{0};
        for (int r = 11; r < 11 + count; ++r) rows.push_back(r);
        return rows;
    };
    const Case cases[] = {
        {"MajorityEverywhere", {}, 5},
        {"SampledRowsHoldAnotherLevel", {0, 16, 32, 48}, 5},
        {"MajorityByOneRow", rowsFrom11(29), 5},  // 33 rows of 10 against 30 of 50
        {"HalfOnOneLevel", rowsFrom11(30), 5},    // 32 rows of 10, 31 of 50
        {"FiftyIsTheMode", rowsFrom11(32), 0},    // 30 rows of 10, 33 of 50
    };
    for (const Case& c : cases) {
        cv::Mat gray(64, 480, CV_8UC1, cv::Scalar(10));
        for (int r : c.rowsAt50) gray.row(r).setTo(50);
        gray.row(5).setTo(30);
        RegionRect banner{};
        DetectTopBanner(gray, &banner);
        EXPECT_EQ(banner.height, c.height) << c.name;
        EXPECT_EQ(banner.height, ReferenceBannerHeight(gray)) << c.name;
    }
}

TEST(DetectTopBannerTest, UniformAndBrightestModeImagesHaveNoBand) {
    RegionRect banner{};
    EXPECT_FALSE(DetectTopBanner(cv::Mat(270, 480, CV_8UC1, cv::Scalar(90)), &banner));
    EXPECT_EQ(banner.height, 0);
    // The most common level is 255: nothing lies above it, whatever bars the image shows.
    cv::Mat bright(270, 480, CV_8UC1, cv::Scalar(255));
    bright.rowRange(5, 10).setTo(0);
    EXPECT_FALSE(DetectTopBanner(bright, &banner));
    EXPECT_EQ(banner.height, 0);
}

TEST(DetectTopBannerTest, EmptyImages) {
    RegionRect banner{-1, -1, -1, -1};
    EXPECT_FALSE(DetectTopBanner(cv::Mat(), &banner));
    EXPECT_EQ(banner.width, 0);
    EXPECT_EQ(banner.height, 0);
    EXPECT_FALSE(DetectTopBanner(cv::Mat(30, 0, CV_8UC1), &banner));
    EXPECT_EQ(banner.height, 0);
}

TEST(DetectTopBannerTest, ReadsOnlyColsBytesOfEachRowOfAView) {
    // Band pixels beyond the view's columns, and rows below it, must not count.
    cv::Mat parent = ImageWithBandRows(300, 400, {});
    parent(cv::Rect(200, 0, 200, 300)).setTo(kBand);
    parent(cv::Rect(0, 5, 200, 1)).setTo(kBand);
    const cv::Mat view = parent(cv::Rect(0, 0, 200, 100));
    ASSERT_GT(view.step[0], static_cast<size_t>(view.cols));
    RegionRect banner{};
    EXPECT_TRUE(DetectTopBanner(view, &banner));
    EXPECT_EQ(banner.width, 200);
    EXPECT_EQ(banner.height, 5);

    const cv::Mat plain = parent(cv::Rect(0, 10, 200, 100));
    EXPECT_FALSE(DetectTopBanner(plain, &banner));
}

TEST(DetectTopBannerTest, RowsFollowTheSinglePrecisionVerdict) {
    // Each histogram case as row 10 of an image otherwise at the mode level, the near-60
    // ones included: the band height follows the single-precision comparison.
    constexpr int kCols = 480;
    for (const TailCase& c : kTailCases) {
        int used = 0;
        for (const auto& bin : c.bins) used += bin.second;
        if (used > kCols) continue;
        cv::Mat gray(100, kCols, CV_8UC1, cv::Scalar(c.mode));
        int x = 0;
        for (const auto& [level, count] : c.bins) {
            gray(cv::Rect(x, 10, count, 1)).setTo(level);
            x += count;
        }
        RegionRect banner{};
        EXPECT_EQ(DetectTopBanner(gray, &banner), c.bandRow) << c.name;
        EXPECT_EQ(banner.height, c.bandRow ? 10 : 0) << c.name;
    }
}

// The banner height the plain way: one global histogram, then every examined row from the
// top, each measured with HistogramTailVariance.
int32_t ReferenceBannerHeight(const cv::Mat& gray) {
    Histogram global{};
    for (int r = 0; r < gray.rows; ++r) {
        for (int x = 0; x < gray.cols; ++x) ++global[gray.at<uint8_t>(r, x)];
    }
    int mode = 0;
    for (int k = 1; k < 256; ++k) {
        if (global[static_cast<size_t>(k)] > global[static_cast<size_t>(mode)]) mode = k;
    }
    int32_t height = 0;
    for (int r = 0; r < static_cast<int>(gray.rows * 0.18); ++r) {
        Histogram row{};
        for (int x = 0; x < gray.cols; ++x) ++row[gray.at<uint8_t>(r, x)];
        float v = 0.0f;
        HistogramTailVariance(row.data(), mode, &v);
        if (v > 60.0f) height = r;
    }
    return height;
}

TEST(DetectTopBannerTest, MatchesThePlainComputation) {
    // Random screens tops: flat or noisy backgrounds, full and partial bars, bars of a few
    // levels, noisy rows, as views into wider images.
    cv::RNG rng(2026);
    for (int trial = 0; trial < 400; ++trial) {
        const int rows = 12 + rng.uniform(0, 290);
        const int cols = 1 + rng.uniform(0, 700);
        cv::Mat parent(rows, cols + 9, CV_8UC1);
        const int background = rng.uniform(0, 256);
        rng.fill(parent, cv::RNG::UNIFORM, background, std::min(256, background + 1 + trial % 4));
        cv::Mat gray = parent(cv::Rect(trial % 10, 0, cols, rows));
        const int examined = static_cast<int>(rows * 0.18);
        for (int r = 0; r < examined + 2 && r < rows; ++r) {
            const int kind = rng.uniform(0, 5);
            const int level = rng.uniform(0, 256);
            const int width = rng.uniform(0, cols + 1);
            cv::Mat row = gray(cv::Rect(0, r, cols, 1));
            if (kind == 1) row.setTo(level);
            if (kind == 2 && width > 0) row(cv::Rect(0, 0, width, 1)).setTo(level);
            if (kind == 3) rng.fill(row, cv::RNG::UNIFORM, level / 2, level / 2 + 1 + rng.uniform(1, 8));
            if (kind == 4) rng.fill(row, cv::RNG::UNIFORM, 0, 256);
        }
        RegionRect banner{};
        const int32_t expected = ReferenceBannerHeight(gray);
        EXPECT_EQ(DetectTopBanner(gray, &banner), cols != 0 && expected != 0) << "trial " << trial;
        ASSERT_EQ(banner.height, expected) << "trial " << trial << ", " << rows << " x " << cols;
    }
}

}  // namespace
}  // namespace vistrel

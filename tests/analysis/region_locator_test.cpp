// The locator: stage wiring on a built screen, and the verdict by covered share.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "analyze.h"

namespace vistrel {
namespace {

struct ShareCase {
    const char* name;
    RegionRect selection;  // mask coordinates
    int32_t banner;
    bool found;
    RegionRect expected;
};

class JudgeCoveredShareTest : public ::testing::TestWithParam<ShareCase> {};

// All on the 480 x 270 reduced image of a 1920 x 1080 screenshot (129 600 pixels).
TEST_P(JudgeCoveredShareTest, ThreeOutcomesAtTheirSinglePrecisionBounds) {
    const ShareCase& c = GetParam();
    RegionRect result{-1, -1, -1, -1};
    const bool found = JudgeCoveredShare(c.selection, c.banner, 270, 480, &result);
    ASSERT_EQ(found, c.found);
    if (!found) return;
    EXPECT_EQ(result.x, c.expected.x);
    EXPECT_EQ(result.y, c.expected.y);
    EXPECT_EQ(result.width, c.expected.width);
    EXPECT_EQ(result.height, c.expected.height);
}

const ShareCase kShareCases[] = {
    {"MovedDownByTheBanner", {10, 5, 300, 200}, 40, true, {10, 45, 300, 200}},
    {"WholeMaskBelow16RowsIsTheWholeImage", {0, 0, 480, 254}, 16, true, {0, 0, 480, 270}},
    {"WholeMaskBelow17RowsIsMoved", {0, 0, 480, 253}, 17, true, {0, 17, 480, 253}},
    {"From121825PixelsTheWholeImage", {3, 1, 121825, 1}, 2, true, {0, 0, 480, 270}},
    {"Exactly94PercentIsMoved", {7, 3, 121824, 1}, 2, true, {7, 5, 121824, 1}},
    {"Exactly10PercentIsAccepted", {0, 0, 480, 27}, 9, true, {0, 9, 480, 27}},
    {"Below10PercentIsRefused", {1, 1, 12959, 1}, 0, false, {}},
    {"EmptySelectionIsRefused", {0, 0, 0, 0}, 0, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, JudgeCoveredShareTest, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase>& p) { return std::string(p.param.name); });

constexpr uint8_t kInterface = 30;
constexpr uint8_t kBand = 200;

// A 480 x 270 screen: a band over rows 0 .. bandRows - 1, flat interface, and speckle in
// `scan` (image coordinates). Gray levels go into B, G and R alike, so the gray image
// holds them exactly; a fourth channel holds noise that must not matter.
cv::Mat BuildReduced(int channels, int bandRows, cv::Rect scan) {
    cv::Mat gray(270, 480, CV_8UC1, cv::Scalar(kInterface));
    gray.rowRange(0, bandRows).setTo(kBand);
    cv::RNG rng(11);
    if (!scan.empty()) rng.fill(gray(scan), cv::RNG::UNIFORM, 100, 140);
    std::vector<cv::Mat> planes{gray, gray, gray};
    if (channels == 4) {
        cv::Mat alpha(gray.size(), CV_8UC1);
        rng.fill(alpha, cv::RNG::UNIFORM, 0, 256);
        planes.push_back(alpha);
    }
    cv::Mat image;
    cv::merge(planes, image);
    return image;
}

class LocateImagingRegionTest : public ::testing::TestWithParam<int> {};

TEST_P(LocateImagingRegionTest, BandTextureAndShare) {
    const int channels = GetParam();
    // Band rows 0 .. 40 pass, so the analysed area starts at row 40; the speckle sits on the
    // 6-pixel block grid of the area, mask box (12, 6, 300, 198).
    RegionRect result{};
    ASSERT_TRUE(LocateImagingRegion(BuildReduced(channels, 41, {12, 46, 300, 198}), &result));
    EXPECT_EQ(result.x, 12);
    EXPECT_EQ(result.y, 46);
    EXPECT_EQ(result.width, 300);
    EXPECT_EQ(result.height, 198);

    // Speckle everywhere below a thin band: the whole reduced image, band included.
    ASSERT_TRUE(LocateImagingRegion(BuildReduced(channels, 3, {0, 2, 480, 268}), &result));
    EXPECT_EQ(result.x, 0);
    EXPECT_EQ(result.y, 0);
    EXPECT_EQ(result.width, 480);
    EXPECT_EQ(result.height, 270);

    // No texture at all, and texture too small to be believed.
    EXPECT_FALSE(LocateImagingRegion(BuildReduced(channels, 41, {0, 0, 0, 0}), &result));
    EXPECT_FALSE(LocateImagingRegion(BuildReduced(channels, 0, {60, 60, 60, 60}), &result));
}

TEST_P(LocateImagingRegionTest, ReducedImageIsNotWritten) {
    const cv::Mat image = BuildReduced(GetParam(), 41, {12, 46, 300, 198});
    const cv::Mat before = image.clone();
    RegionRect result{};
    LocateImagingRegion(image, &result);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0.0);
}

// A wide, low strip of speckle along the bottom is an interface bar unless a band was
// found: the banner stage's flag decides what the contour stage drops.
struct BarCase {
    const char* name;
    int bandRows;
    cv::Rect strip;  // image coordinates, on the 6-pixel grid of the analysed area
    bool bannerFlag;
    bool found;
};

class BannerFlagTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(BannerFlagTest, BarsAreDroppedOnlyWithoutABand) {
    const BarCase& c = GetParam();
    const cv::Mat image = BuildReduced(3, c.bandRows, c.strip);
    RegionRect result{-1, -1, -1, -1};
    ASSERT_EQ(LocateImagingRegion(image, &result), c.found);
    if (c.found) {
        EXPECT_EQ(result.x, c.strip.x);
        EXPECT_EQ(result.y, c.strip.y);
        EXPECT_EQ(result.width, c.strip.width);
        EXPECT_EQ(result.height, c.strip.height);
    }

    cv::Mat gray;
    cv::extractChannel(image, gray, 0);
    AnalysisTrace trace;
    RegionRect traced{};
    EXPECT_EQ(LocateInGray(gray, &traced, &trace), c.found);
    EXPECT_EQ(trace.bannerFlag, c.bannerFlag);
    ASSERT_EQ(trace.candidates.size(), 1u);
    EXPECT_EQ(trace.candidates[0].verdict, c.bannerFlag ? CandidateVerdict::kKept : CandidateVerdict::kBar);
}

// 360 x 42 pixels: 0.117 of the image, wide (0.75 of the columns), low and in the bottom
// quarter of the mask with or without the band.
const BarCase kBarCases[] = {
    {"BelowABandKept", 41, {0, 220, 360, 42}, true, true},
    {"WithoutABandDropped", 0, {0, 222, 360, 42}, false, false},
};

INSTANTIATE_TEST_SUITE_P(Strips, BannerFlagTest, ::testing::ValuesIn(kBarCases),
                         [](const ::testing::TestParamInfo<BarCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Channels, LocateImagingRegionTest, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Channels"; });

}  // namespace
}  // namespace vistrel

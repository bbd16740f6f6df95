// Contour candidates: tracing, the bar and size tests, and the choice of the answer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "analysis.h"

namespace vistrel {
namespace {

constexpr RegionRect kUntouched{0, 0, 0, 0};

bool Same(const RegionRect& a, const RegionRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string Show(const RegionRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

cv::Mat MaskWith(cv::Size size, const std::vector<cv::Rect>& regions) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    for (const cv::Rect& r : regions) mask(r).setTo(255);
    return mask;
}

RegionRect Select(const cv::Mat& mask, bool bannerFlag) {
    RegionRect result = kUntouched;
    SelectRegionFromMask(mask, &result, &bannerFlag);
    return result;
}

// One region in the 200 x 100 mask: wide means width >= 130, low height <= 20, top fifth
// bottom <= 20, bottom quarter bottom >= 75.
struct BoxCase {
    const char* name;
    cv::Rect box;
    bool keptWithoutBanner;
    bool keptWithBanner;
};

class SingleRegionTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(SingleRegionTest, BarAndSizeTests) {
    const BoxCase& c = GetParam();
    const cv::Mat mask = MaskWith({200, 100}, {c.box});
    const RegionRect expected{c.box.x, c.box.y, c.box.width, c.box.height};
    for (const bool flag : {false, true}) {
        const bool kept = flag ? c.keptWithBanner : c.keptWithoutBanner;
        const RegionRect result = Select(mask, flag);
        EXPECT_TRUE(Same(result, kept ? expected : kUntouched)) << "banner " << flag << ": " << Show(result);
    }
}

const BoxCase kBoxCases[] = {
    {"WideLowInTopFifth", {10, 5, 150, 15}, false, true},
    {"NotWide", {10, 5, 129, 15}, true, true},
    {"JustWide", {10, 5, 130, 15}, false, true},
    {"BetweenTheBands", {0, 40, 200, 20}, true, true},
    {"ReachesBottomQuarter", {0, 55, 200, 20}, false, true},
    {"JustAboveBottomQuarter", {0, 54, 200, 20}, true, true},
    {"NotLow", {0, 79, 200, 21}, true, true},
    {"BottomEdgeBar", {0, 80, 200, 20}, false, true},
    {"ExactlyOneHundredthIsTooSmall", {50, 50, 20, 10}, false, false},
    {"JustOverOneHundredth", {50, 50, 67, 3}, true, true},
    {"WholeMask", {0, 0, 200, 100}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Boxes, SingleRegionTest, ::testing::ValuesIn(kBoxCases),
                         [](const ::testing::TestParamInfo<BoxCase>& p) { return std::string(p.param.name); });

TEST(SelectRegionFromMaskTest, EmptyMaskLeavesTheRecord) {
    const cv::Mat mask(100, 200, CV_8UC1, cv::Scalar(0));
    const bool flag = false;
    RegionRect result{3, 4, 5, 6};
    SelectRegionFromMask(mask, &result, &flag);
    EXPECT_TRUE(Same(result, RegionRect{3, 4, 5, 6}));
}

TEST(SelectRegionFromMaskTest, NeverWritesTheMask) {
    cv::Mat mask = MaskWith({200, 100}, {{10, 10, 50, 50}, {100, 20, 60, 60}});
    const cv::Mat before = mask.clone();
    Select(mask, false);
    EXPECT_EQ(cv::countNonZero(mask != before), 0);
}

TEST(SelectRegionFromMaskTest, BoundingBoxDecidesSizeNotContourArea) {
    // A one-pixel diagonal stroke: contour area near 0, box half the mask.
    cv::Mat mask(100, 200, CV_8UC1, cv::Scalar(0));
    cv::line(mask, {0, 0}, {99, 99}, cv::Scalar(255), 1, cv::LINE_8);
    EXPECT_TRUE(Same(Select(mask, false), RegionRect{0, 0, 100, 100}));
}

TEST(SelectRegionFromMaskTest, RingGivesItsOuterBox) {
    cv::Mat mask = MaskWith({200, 100}, {{20, 10, 100, 80}});
    mask(cv::Rect(30, 20, 80, 60)).setTo(0);
    EXPECT_TRUE(Same(Select(mask, true), RegionRect{20, 10, 100, 80}));
}

TEST(SelectRegionFromMaskTest, HoleGivesNoCandidate) {
    // The ring is a bar and dropped; the boundary of its hole, narrow enough to pass the bar
    // test and large enough to pass the size test, must not be a candidate of its own.
    cv::Mat mask = MaskWith({200, 100}, {{0, 0, 200, 20}});
    mask(cv::Rect(80, 2, 40, 16)).setTo(0);
    EXPECT_TRUE(Same(Select(mask, false), kUntouched));
}

TEST(SelectRegionFromMaskTest, RegionInsideAHoleIsACandidate) {
    // The ring is a bar along the top and is dropped without a banner; the region in its
    // hole is found by the walk all the same.
    cv::Mat mask = MaskWith({200, 100}, {{0, 0, 200, 20}});
    mask(cv::Rect(2, 2, 196, 16)).setTo(0);
    mask(cv::Rect(40, 5, 30, 10)).setTo(255);
    EXPECT_TRUE(Same(Select(mask, false), RegionRect{40, 5, 30, 10}));
    // With a banner the ring is kept, and the inner region, a tenth of its area or less,
    // does not widen it.
    EXPECT_TRUE(Same(Select(mask, true), RegionRect{0, 0, 200, 20}));
}

TEST(SelectRegionFromMaskTest, SeveralSurvivorsGoThroughRankingAndMerge) {
    // Two similar regions: their union. A small one beside a large one: the large box.
    EXPECT_TRUE(Same(Select(MaskWith({200, 100}, {{10, 30, 60, 50}, {120, 25, 70, 55}}), false),
                     RegionRect{10, 25, 180, 55}));
    EXPECT_TRUE(Same(Select(MaskWith({200, 100}, {{10, 10, 120, 80}, {150, 40, 30, 20}}), false),
                     RegionRect{10, 10, 120, 80}));
    // A dropped bar never takes part in the merge.
    EXPECT_TRUE(Same(Select(MaskWith({200, 100}, {{0, 0, 200, 10}, {50, 30, 80, 40}}), false),
                     RegionRect{50, 30, 80, 40}));
}

// The tracing on the foreground's rectangle against the image library on the whole mask:
// the same outlines, point for point, in the same order, with the same links.
::testing::AssertionResult TracesLikeTheWholeMask(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    TraceMaskOutlines(mask, &contours, &hierarchy);
    std::vector<std::vector<cv::Point>> expectedContours;
    std::vector<cv::Vec4i> expectedHierarchy;
    cv::findContours(mask, expectedContours, expectedHierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    if (contours != expectedContours) return ::testing::AssertionFailure() << "outlines differ";
    if (hierarchy != expectedHierarchy) return ::testing::AssertionFailure() << "links differ";
    return ::testing::AssertionSuccess();
}

TEST(TraceMaskOutlinesTest, EverySmallMaskTracesLikeTheWholeMask) {
    for (const cv::Size size : {cv::Size(4, 4), cv::Size(6, 3), cv::Size(2, 8)}) {
        const int pixels = size.area();
        cv::Mat mask(size, CV_8UC1);
        for (int bits = 0; bits < (1 << pixels); ++bits) {
            for (int k = 0; k < pixels; ++k) mask.at<uint8_t>(k / size.width, k % size.width) = (bits >> k) & 1 ? 255 : 0;
            ASSERT_TRUE(TracesLikeTheWholeMask(mask)) << size << " pattern " << bits;
        }
    }
}

TEST(TraceMaskOutlinesTest, RandomAndScreenLikeMasksTraceLikeTheWholeMask) {
    cv::RNG rng(1613);
    for (int trial = 0; trial < 600; ++trial) {
        const cv::Size size(rng.uniform(1, 120), rng.uniform(1, 90));
        cv::Mat parent(size.height + 4, size.width + 11, CV_8UC1, cv::Scalar(0));
        cv::Mat mask = parent(cv::Rect(trial % 11, 2, size.width, size.height));  // a view with a wider row step
        switch (trial % 4) {
            case 0:  // speckle of any density, any non-zero level
                rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
                mask.setTo(0, mask < rng.uniform(0, 256));
                break;
            case 1:  // 6 x 6 blocks, as the texture mask makes them
                for (int y = 0; y + 6 <= size.height; y += 6) {
                    for (int x = 0; x + 6 <= size.width; x += 6) {
                        if (rng.uniform(0, 3) == 0) mask(cv::Rect(x, y, 6, 6)).setTo(255);
                    }
                }
                break;
            case 2:  // rings and filled boxes, nested, some touching the edges
                for (int k = 0; k < 4; ++k) {
                    const cv::Point a(rng.uniform(-5, size.width + 5), rng.uniform(-5, size.height + 5));
                    const cv::Point b(rng.uniform(-5, size.width + 5), rng.uniform(-5, size.height + 5));
                    cv::rectangle(mask, a, b, cv::Scalar(255), k % 2 == 0 ? cv::FILLED : 1 + k);
                }
                break;
            default:  // empty, or a single pixel anywhere
                if (rng.uniform(0, 2) == 0) mask.at<uint8_t>(rng.uniform(0, size.height), rng.uniform(0, size.width)) = 1;
                break;
        }
        ASSERT_TRUE(TracesLikeTheWholeMask(mask)) << "trial " << trial << ", " << size;
    }
}

}  // namespace
}  // namespace vistrel

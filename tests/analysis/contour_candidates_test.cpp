// Contour candidates: tracing, the bar and size tests, and the choice of the answer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// The stage's tracer against the image library on the whole mask: the boxes and areas of
// the top level of its outlines, in the order of its links, traced on the whole mask and on
// the rectangle around the foreground.
::testing::AssertionResult TracesLikeTheWholeMask(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    std::vector<MaskOutline> expected;
    for (int i = contours.empty() ? -1 : 0; i >= 0; i = hierarchy[static_cast<size_t>(i)][0]) {
        const std::vector<cv::Point>& contour = contours[static_cast<size_t>(i)];
        expected.push_back(MaskOutline{cv::boundingRect(contour), std::abs(cv::contourArea(contour, false))});
    }
    std::vector<cv::Point> foreground;
    cv::findNonZero(mask, foreground);
    for (const cv::Rect& bounds : {cv::Rect(0, 0, mask.cols, mask.rows), cv::boundingRect(foreground)}) {
        std::vector<MaskOutline> outlines;
        TraceOuterOutlines(mask, bounds, &outlines);
        if (outlines.size() != expected.size()) {
            return ::testing::AssertionFailure() << outlines.size() << " outlines, not " << expected.size();
        }
        for (size_t k = 0; k < expected.size(); ++k) {
            if (outlines[k].box != expected[k].box || outlines[k].area != expected[k].area) {
                return ::testing::AssertionFailure() << "outline " << k << ": " << outlines[k].box << " area "
                                                     << outlines[k].area << ", not " << expected[k].box << " area "
                                                     << expected[k].area;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(TraceMaskOutlinesTest, EverySmallMaskTracesLikeTheWholeMask) {
    for (const cv::Size size : {cv::Size(4, 4), cv::Size(6, 3), cv::Size(2, 8), cv::Size(3, 7)}) {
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

// Random masks of many sizes, each at a density of its own, in views with a wider row step.
void TraceRandomMasks(int count, int largestSide, uint64_t seed) {
    cv::RNG rng(seed);
    for (int trial = 0; trial < count; ++trial) {
        const cv::Size size(rng.uniform(1, largestSide + 1), rng.uniform(1, largestSide + 1));
        cv::Mat parent(size.height + 2, size.width + 7, CV_8UC1, cv::Scalar(0));
        cv::Mat mask = parent(cv::Rect(trial % 7, 1, size.width, size.height));
        const double density = rng.uniform(0.0, 1.0);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) mask.at<uint8_t>(y, x) = rng.uniform(0.0, 1.0) < density ? 255 : 0;
        }
        ASSERT_TRUE(TracesLikeTheWholeMask(mask)) << "trial " << trial << ", " << size << ", density " << density;
    }
}

TEST(TraceMaskOutlinesTest, ThousandsOfRandomMasksTraceLikeTheWholeMask) { TraceRandomMasks(6000, 40, 2718); }

TEST(TraceMaskOutlinesTest, NestedRingsLinesAndPixelsTraceLikeTheWholeMask) {
    // Rings inside rings with regions in their holes, touching the edges or not.
    for (int inset = 0; inset < 3; ++inset) {
        cv::Mat mask(61, 67, CV_8UC1, cv::Scalar(0));
        for (int k = 0; inset + 3 * k < 30; k += 2) {
            const int d = inset + 3 * k;
            cv::rectangle(mask, cv::Point(d, d), cv::Point(66 - d, 60 - d), cv::Scalar(255), 1 + k % 3);
        }
        mask.at<uint8_t>(30, 33) = 255;
        ASSERT_TRUE(TracesLikeTheWholeMask(mask)) << "inset " << inset;
    }
    // One-pixel and one-line regions: lone pixels, rows, columns and diagonals of each length.
    for (int length = 1; length <= 9; ++length) {
        cv::Mat mask(12, 14, CV_8UC1, cv::Scalar(0));
        cv::line(mask, {0, 0}, {length - 1, 0}, cv::Scalar(255));
        cv::line(mask, {13, 0}, {13, length - 1}, cv::Scalar(255));
        cv::line(mask, {1, 2}, {length, length + 1}, cv::Scalar(255));
        cv::line(mask, {12, 2}, {13 - length, length + 1}, cv::Scalar(255));
        mask.at<uint8_t>(11, 0) = 255;
        mask.at<uint8_t>(11, 13) = 255;
        ASSERT_TRUE(TracesLikeTheWholeMask(mask)) << "length " << length;
    }
}

// The long sweep (CI's own stage) sets VISTREL_OUTLINE_SWEEP=long: every 5 x 5 mask and
// many more random ones.
bool LongSweep() {
    const char* sweep = std::getenv("VISTREL_OUTLINE_SWEEP");
    return sweep != nullptr && std::string(sweep) == "long";
}

TEST(TraceMaskOutlinesTest, LongSweepTracesLikeTheWholeMask) {
    if (!LongSweep()) GTEST_SKIP() << "the long sweep runs with VISTREL_OUTLINE_SWEEP=long";
    cv::Mat mask(5, 5, CV_8UC1);
    for (int bits = 0; bits < (1 << 25); ++bits) {
        for (int k = 0; k < 25; ++k) mask.at<uint8_t>(k / 5, k % 5) = (bits >> k) & 1 ? 255 : 0;
        ASSERT_TRUE(TracesLikeTheWholeMask(mask)) << "5 x 5 pattern " << bits;
    }
    TraceRandomMasks(200000, 90, 31415);
}

}  // namespace
}  // namespace vistrel

// The refined locator's own kernels against the image library's calls they stand in for:
// the evidence stage's integer box filters and vertical opening, and the fill that picks a
// view's support components, on small images of odd sizes, flat and random, where the
// border makes up much of the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pictures.h"
#include "stages.h"

namespace {

using vistrel::refine::BoxSums;
using vistrel::refine::DenseMask;
using vistrel::refine::FillFrom;
using vistrel::refine::OpenVertically;
using vistrel::refine::Roughness;
using vistrel::refine::Textured;

using vistrel::refine::pictures::Fill;
using vistrel::refine::pictures::LibraryDense;
using vistrel::refine::pictures::Make;
using vistrel::refine::pictures::Picture;

// Each entry gives a name for failure messages, then width, height and fill. A picture can be
// smaller than the box laid over it: a 9x9 box on the 2x3 picture reads mostly replicated border.
// The two tests that need 0/255 masks skip the kRandom and kLowRandom entries, which leaves them 8
// of the 14.
const Picture kPictures[] = {
    {"one-pixel", 1, 1, Fill::kRandom},     {"one-row", 40, 1, Fill::kRandom},
    {"one-column", 1, 33, Fill::kMask},     {"two-by-three", 2, 3, Fill::kRandom},
    {"all-zero", 17, 9, Fill::kZero},       {"all-255", 17, 9, Fill::kFull},
    {"odd-random", 31, 17, Fill::kRandom},  {"low-random", 29, 23, Fill::kLowRandom},
    {"mask", 37, 21, Fill::kMask},          {"sparse-mask", 64, 48, Fill::kSparseMask},
    {"edges", 13, 11, Fill::kEdges},        {"full-mask", 6, 5, Fill::kFull},
    {"wide-random", 483, 7, Fill::kRandom}, {"narrow-mask", 4, 70, Fill::kMask},
};

// Where two 8-bit images differ, for the failure message.
std::string FirstDifference(const cv::Mat& a, const cv::Mat& b) {
    // Scans row by row and indexes b by a's size, so both images must be 8-bit and of equal size.
    // ExpectSame asserts size and type equality before it calls this.
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<uint8_t>(y, x) != b.at<uint8_t>(y, x))
                return "at (" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + std::to_string(a.at<uint8_t>(y, x)) + " against " +
                       std::to_string(b.at<uint8_t>(y, x));
    return "none";
}

// An ASSERT that fails in here returns from this helper only, so the calling test goes on to its
// next picture.
void ExpectSame(const cv::Mat& ours, const cv::Mat& library, const std::string& what) {
    // Size and type come first because the comparison below needs matrices that match in both.
    ASSERT_EQ(ours.size(), library.size()) << what;
    ASSERT_EQ(ours.type(), library.type()) << what;
    // The comparison gives 255 at each differing pixel, so a count of zero means equality. The
    // streamed message is built only on failure, so FirstDifference costs nothing when the images
    // agree.
    EXPECT_EQ(cv::countNonZero(ours != library), 0)
        << what << ", first difference " << FirstDifference(ours, library);
}

TEST(BoxSums, AreTheLibrarysUnnormalisedBoxFilterWithReplicatedBorder) {
    for (const Picture& p : kPictures) {
        const cv::Mat image = Make(p);
        for (const int side : {1, 3, 5, 7, 9}) {
            cv::Mat ours;
            BoxSums(image, side, &ours);
            cv::Mat library;
            // With normalising off the library returns raw sums, and the anchor of -1, -1 centres
            // the box on its pixel. The largest possible sum is 9 * 9 * 255 = 20655, which fits
            // the 16-bit result expected of BoxSums.
            cv::boxFilter(image, library, CV_32S, {side, side}, {-1, -1}, false, cv::BORDER_REPLICATE);
            cv::Mat ours32;
            // Widening loses nothing and gives both sides one type to compare in. It would also
            // hide a wrong result type, hence the separate check of ours.
            ours.convertTo(ours32, CV_32S);
            ASSERT_EQ(ours.type(), CV_16UC1);
            EXPECT_EQ(cv::countNonZero(ours32 != library), 0) << p.name << ", side " << side;
        }
    }
}

TEST(DenseMask, IsTheLibrarysBoxMeanAndThresholdOnMasks) {
    struct Case {
        int side;
        double share;
    };
    // Shares 0 and 1 are the two ends of the range. The others fall between whole pixel counts:
    // half of a 5x5 box is 12.5 pixels, half of a 3x3 box 4.5, and a quarter of a 7x7 box 12.25.
    const Case cases[] = {{5, 0.5}, {5, 0.3}, {3, 0.5}, {5, 0.0}, {5, 1.0}, {7, 0.25}};
    for (const Picture& p : kPictures) {
        if (p.fill == Fill::kRandom || p.fill == Fill::kLowRandom) continue;  // the masks are 0/255
        // The comparison turns whatever nonzero bytes the fill holds into 255.
        const cv::Mat mask = Make(p) > 0;
        for (const Case& c : cases) {
            ExpectSame(DenseMask(mask, c.side, c.share), LibraryDense(mask, c.side, c.share),
                       std::string(p.name) + ", side " + std::to_string(c.side) + ", share " +
                           std::to_string(c.share));
        }
    }
}

TEST(Roughness, IsTheDistanceFromTheLibrarys3x3Mean) {
    for (const Picture& p : kPictures) {
        const cv::Mat gray = Make(p);
        cv::Mat mean, library;
        // The mean is rounded to a whole level before the distance is taken, so Roughness has to
        // round the same way. The distance is absolute: a pixel below its mean counts like one
        // above it.
        cv::blur(gray, mean, {3, 3}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::absdiff(gray, mean, library);
        ExpectSame(Roughness(gray), library, p.name);
    }
}

TEST(Roughness, RoundsEverySumOfNineLikeTheLibrary) {
    // Every sum 0 .. 9 * 255 in the middle of a 3x3 box: eight equal neighbours and a centre.
    for (int sum = 0; sum <= 9 * 255; ++sum) {
        const int around = sum / 9;
        // The centre takes the remainder. Sum 13 gives neighbours of 1 and a centre of 5, a mean
        // of 1.44 rounded to 1 and a distance of 4. Sum 14 gives a centre of 6 and a mean of 1.56
        // rounded to 2, again a distance of 4.
        const int centre = sum - 8 * around;
        // Near the top the centre may not fit a byte: sum 2240 would need neighbours of 248 and a
        // centre of 256.
        if (centre > 255) continue;
        cv::Mat gray(3, 3, CV_8UC1, cv::Scalar(around));
        gray.at<uint8_t>(1, 1) = static_cast<uint8_t>(centre);
        cv::Mat mean;
        cv::blur(gray, mean, {3, 3}, {-1, -1}, cv::BORDER_REPLICATE);
        const int library = std::abs(centre - mean.at<uint8_t>(1, 1));
        ASSERT_EQ(Roughness(gray).at<uint8_t>(1, 1), library) << "sum " << sum;
    }
}

TEST(Textured, IsTheLibrarysBoxMeanOfEighthsAboveOneAndAHalf) {
    for (const Picture& p : kPictures) {
        const cv::Mat rough = Make(p);
        cv::Mat eighths, mean, library;
        // The conversion saturates, so a roughness of 32 or more becomes 255 and not 256.
        rough.convertTo(eighths, CV_8U, 8.0);
        cv::blur(eighths, mean, {5, 5}, {-1, -1}, cv::BORDER_REPLICATE);
        // The mean is already a whole number, so above 1.5 means at least 2. Five pixels of
        // roughness 1 in a 5x5 box give 40 / 25 = 1.6, which rounds to 2 and passes; four give
        // 1.28, which rounds to 1 and fails.
        cv::threshold(mean, library, 1.5, 255, cv::THRESH_BINARY);
        ExpectSame(Textured(rough), library, p.name);
    }
}

TEST(OpenVertically, IsTheLibrarysOpeningWithAThreeRowElement) {
    for (const Picture& p : kPictures) {
        if (p.fill == Fill::kRandom || p.fill == Fill::kLowRandom) continue;  // the masks are 0/255
        const cv::Mat mask = Make(p) > 0;
        cv::Mat library;
        // By default the library ignores rows outside the image, so a run of two rows survives
        // when it touches the top or bottom edge and vanishes elsewhere. A picture one row high
        // stays as it was.
        cv::morphologyEx(mask, library, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, 3}));
        // OpenVertically works in place, so it gets a copy.
        cv::Mat ours = mask.clone();
        OpenVertically(&ours);
        ExpectSame(ours, library, p.name);
    }
}

TEST(FillFrom, ReachesTheLibrarysEightConnectedComponentsOfTheSeeds) {
    for (const Picture& p : kPictures) {
        const cv::Mat support = Make(p);
        cv::Mat labels;
        // The count includes the background, label 0, so it is also the length needed for the
        // table of taken labels.
        const int count = cv::connectedComponents(support, labels, 8, CV_32S);
        // Seeds on every seventh pixel, on the support and off it, the image's corners too.
        std::vector<cv::Point> seeds;
        for (int y = 0; y < support.rows; ++y)
            for (int x = 0; x < support.cols; ++x)
                if ((x * 3 + y * 5) % 7 == 0) seeds.emplace_back(x, y);
        // This corner may already be among the seeds, as in the one-pixel picture, so duplicates
        // are covered. It also guarantees at least two seeds, since (0, 0) always passes the test
        // above; keeping two is therefore valid for every picture.
        seeds.emplace_back(support.cols - 1, support.rows - 1);
        for (const size_t keep : {size_t{1}, size_t{2}, seeds.size()}) {
            // FillFrom empties the list it is given, so each round works on a copy.
            std::vector<cv::Point> some(seeds.begin(), seeds.begin() + static_cast<std::ptrdiff_t>(keep));
            std::vector<uint8_t> taken(static_cast<size_t>(count), 0);
            for (const cv::Point& s : some) taken[static_cast<size_t>(labels.at<int32_t>(s))] = 1;
            // A seed off the support marks the background's label. Clearing it states that such a
            // seed reaches nothing; otherwise the whole background would be expected as filled.
            taken[0] = 0;
            cv::Mat library(support.size(), CV_8UC1);
            for (int y = 0; y < support.rows; ++y)
                for (int x = 0; x < support.cols; ++x)
                    library.at<uint8_t>(y, x) =
                        taken[static_cast<size_t>(labels.at<int32_t>(y, x))] ? 255 : 0;
            cv::Mat reached(support.size(), CV_8UC1, cv::Scalar(0));
            FillFrom(support, &some, &reached);
            EXPECT_TRUE(some.empty()) << p.name;
            ExpectSame(reached, library, std::string(p.name) + ", " + std::to_string(keep) + " seeds");
        }
    }
}

TEST(FillFrom, FollowsDiagonalsAndStopsAtGaps) {
    // Two parallel diagonal lines two columns apart: pixels touching at corners join, the
    // other line is never reached.
    cv::Mat support(9, 12, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 9; ++i) {
        // The nearest pixels of the two lines are two steps apart, for instance (2, 2) and (4, 1)
        // as column and row, so not even an eight-connected fill can cross.
        support.at<uint8_t>(i, i) = 255;
        if (i + 3 < 12) support.at<uint8_t>(i, i + 3) = 255;
    }
    // One seed at the end of the line has to travel through all nine pixels by corner contact
    // alone.
    std::vector<cv::Point> seeds{{0, 0}};
    cv::Mat reached(support.size(), CV_8UC1, cv::Scalar(0));
    FillFrom(support, &seeds, &reached);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(reached.at<uint8_t>(i, i), 255) << i;
        if (i + 3 < 12) {
            EXPECT_EQ(reached.at<uint8_t>(i, i + 3), 0) << i;
        }
    }
}

}  // namespace

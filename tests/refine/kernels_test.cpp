// The refined locator's labelling and rectangular erosion and dilation against the image
// library's calls they replace, and its box filter for masks against the one for levels:
// the same labels, numbered alike, and the same pixels, on small masks of odd sizes, flat,
// random and drawn, where borders and ties matter.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pictures.h"
#include "stages.h"

namespace {

using vistrel::refine::ClearLines;
using vistrel::refine::CountInCorners;
using vistrel::refine::CountLevels;
using vistrel::refine::CountLine;
using vistrel::refine::CountLines;
using vistrel::refine::CountSplit;
using vistrel::refine::DenseMask;
using vistrel::refine::Dilate;
using vistrel::refine::Erode;
using vistrel::refine::LabelRegions;
using vistrel::refine::LineCounts;

using vistrel::refine::pictures::Fill;
using vistrel::refine::pictures::LibraryDense;
using vistrel::refine::pictures::Make;
using vistrel::refine::pictures::Picture;

// Each entry gives a name for the trace, then width, height and fill. Widths such as 67, 131 and
// 157 hold several 16-byte blocks and a remainder, so code that works in blocks meets both. The
// one-pixel, row and column pictures are smaller than most of the boxes and elements used below.
const Picture kPictures[] = {
    {"one pixel empty", 1, 1, Fill::kZero},
    {"one pixel full", 1, 1, Fill::kFull},
    {"column", 1, 9, Fill::kMask},
    {"row", 11, 1, Fill::kMask},
    {"empty", 17, 13, Fill::kZero},
    {"full", 17, 13, Fill::kFull},
    {"random", 23, 19, Fill::kRandom},
    {"random wide", 67, 5, Fill::kRandom},
    {"dense", 31, 29, Fill::kMask},
    {"dense tall", 7, 41, Fill::kMask},
    {"dense large", 131, 97, Fill::kMask},
    {"sparse", 33, 27, Fill::kSparseMask},
    {"sparse large", 157, 83, Fill::kSparseMask},
    {"checker", 15, 14, Fill::kChecker},
    {"checker odd", 9, 11, Fill::kChecker},
    {"stripes", 21, 12, Fill::kStripes},
    {"diagonals", 25, 18, Fill::kDiagonals},
    {"diagonals odd", 19, 23, Fill::kDiagonals},
    {"blobs", 40, 30, Fill::kBlobs},
    {"blobs odd", 37, 33, Fill::kBlobs},
    {"staggered", 26, 16, Fill::kStaggered},
    {"staggered odd", 29, 17, Fill::kStaggered},
};

// The order matters: size and type are compared first, and the short circuit keeps the pixel
// comparison from running on matrices that do not match.
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(KernelsTest, LabelsAsTheLibraryNumbersThem) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        // Any nonzero byte is foreground to both, as the random fills check.
        const cv::Mat mask = Make(p);
        cv::Mat expected;
        // The count includes the background, so an empty picture gives 1 and a full one gives 2.
        const int expectedCount = cv::connectedComponents(mask, expected, 8, CV_32S);
        cv::Mat labels(3, 3, CV_32SC1, cv::Scalar(-7));  // a stale buffer is replaced
        const int count = LabelRegions(mask, &labels);
        EXPECT_EQ(count, expectedCount);
        // Comparing the label matrices directly tests the numbering as well: the right regions
        // numbered in another order would fail.
        EXPECT_TRUE(Same(labels, expected));
    }
}

TEST(KernelsTest, LabelsTheRowsOfALargerImage) {
    // A view into a wider image: rows are read by their step, not their width.
    cv::Mat wide = Make({"dense wide", 61, 37, Fill::kMask});
    // The view covers columns 5 to 48 and rows 3 to 32, but its rows stay 61 bytes apart. Stepping
    // by the width of 44 would read the second row 17 bytes too early. Foreground just outside the
    // view must not join regions inside it either.
    const cv::Mat mask = wide(cv::Rect(5, 3, 44, 30));
    cv::Mat expected;
    const int expectedCount = cv::connectedComponents(mask, expected, 8, CV_32S);
    cv::Mat labels;
    EXPECT_EQ(LabelRegions(mask, &labels), expectedCount);
    EXPECT_TRUE(Same(labels, expected));
}

TEST(KernelsTest, ErodesAndDilatesAsTheLibrary) {
    for (const Picture& p : kPictures) {
        // Side 1 must give back the picture unchanged, while side 9 reaches past every border of
        // the smallest pictures.
        for (const int side : {1, 3, 5, 9}) {
            SCOPED_TRACE(std::string(p.name) + " side " + std::to_string(side));
            const cv::Mat image = Make(p);
            const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, {side, side});
            cv::Mat expected, found;
            // The default border leaves pixels outside the image out of the minimum, so a full
            // picture stays full after erosion. The random fills also test this on grey levels,
            // where erosion is a minimum and dilation a maximum.
            cv::erode(image, expected, element);
            Erode(image, side, &found);
            EXPECT_TRUE(Same(found, expected)) << "erode";
            cv::dilate(image, expected, element);
            // The result buffer still holds the eroded picture, so Dilate has to overwrite every
            // pixel of it.
            Dilate(image, side, &found);
            EXPECT_TRUE(Same(found, expected)) << "dilate";
        }
    }
}

TEST(KernelsTest, OpensAndClosesAsTheLibrary) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const cv::Mat image = Make(p);
        cv::Mat expected, step, found;
        cv::morphologyEx(image, expected, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
        // Opening is erosion followed by dilation with the same side, and closing below is the
        // reverse. The result of the first step goes to its own matrix, so neither kernel is asked
        // to work in place.
        Erode(image, 5, &step);
        Dilate(step, 5, &found);
        EXPECT_TRUE(Same(found, expected)) << "open";
        cv::morphologyEx(image, expected, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {9, 9}));
        Dilate(image, 9, &step);
        Erode(step, 9, &found);
        EXPECT_TRUE(Same(found, expected)) << "close";
    }
}

TEST(KernelsTest, DenseMaskIsTheLibrarysBoxMeanOnEveryPicture) {
    for (const Picture& p : kPictures) {
        // Both functions get a strict 0/255 mask, even from the random fills.
        const cv::Mat mask = Make(p) != 0;
        for (const int side : {1, 3, 5, 7}) {
            // The ends 0 and 1 sit beside shares that fall between pixel counts: 0.77 of a 3x3 box
            // is 6.93 pixels and 0.3 of a 5x5 box is 7.5. At side 1 the box is the pixel alone.
            for (const double share : {0.0, 0.3, 0.5, 0.77, 1.0}) {
                SCOPED_TRACE(std::string(p.name) + " side " + std::to_string(side) + " share " +
                             std::to_string(share));
                EXPECT_TRUE(Same(DenseMask(mask, side, share), LibraryDense(mask, side, share)));
            }
        }
    }
}

TEST(KernelsTest, CountsLevelsAndSplitLevelsOnePixelAtATime) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        // Runs of one level broken by others, and levels against roughness drawn apart.
        const cv::Mat gray = Make(p);
        cv::Mat rough = Make({p.name, p.width, p.height, Fill::kBlobs});
        // Zeros become 3, so no pixel has roughness 0 and slots 0 and 256 of the split counts must
        // stay empty.
        rough.setTo(3, rough == 0);
        std::array<uint16_t, 256> half{};
        // The table sends each grey level to one half of the 512 slots, and the roughness picks
        // the slot within it. With roughness 3, level 7 counts in slot 3 and level 9, a multiple
        // of three, in slot 259. The highest index is 256 + 255 = 511, so no sum leaves the array.
        for (size_t v = 0; v < 256; ++v) half[v] = v % 3 == 0 || v == 255 ? 256 : 0;
        std::array<int64_t, 256> levels{}, expectedLevels{};
        std::array<int64_t, 512> split{}, expectedSplit{};
        for (int y = 0; y < gray.rows; ++y) {
            for (int x = 0; x < gray.cols; ++x) {
                const uint8_t g = gray.at<uint8_t>(y, x);
                ++expectedLevels[g];
                ++expectedSplit[static_cast<size_t>(half[g] + rough.at<uint8_t>(y, x))];
            }
        }
        levels.fill(-1);  // the counts are set, not added to
        CountLevels(gray, &levels);
        CountSplit(gray, rough, half, &split);
        EXPECT_EQ(levels, expectedLevels);
        EXPECT_EQ(split, expectedSplit);
    }
}

TEST(KernelsTest, CountsALineOnePixelAtATime) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const cv::Mat image = Make(p);
        // Every third row is enough here, and row 0 is always among them, so one-row pictures are
        // tested too.
        for (int y = 0; y < image.rows; y += 3) {
            const uint8_t* line = image.ptr<uint8_t>(y);
            std::array<int32_t, 256> expected{};
            for (int x = 0; x < image.cols; ++x) ++expected[line[x]];
            std::array<int32_t, 256> counts;
            // Starting from -1 shows whether the counts are set afresh: adding to them would leave
            // each one short by one.
            counts.fill(-1);
            CountLine(line, image.cols, &counts);
            EXPECT_EQ(counts, expected) << "row " << y;
        }
    }
}

TEST(KernelsTest, ClearsFlaggedRowsAndColumnsAsSettingEachToZero) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const cv::Mat image = Make(p);
        // The seed comes from the picture's size, so the flags repeat on every run and a failure
        // can be reproduced.
        cv::RNG rng(static_cast<uint64_t>(p.width * 13 + p.height));
        std::vector<uint8_t> rows(static_cast<size_t>(image.rows)), columns(static_cast<size_t>(image.cols));
        // The draw is 0, 1 or 2, so about a third of the rows is flagged, and the columns below
        // likewise.
        for (uint8_t& r : rows) r = rng.uniform(0, 3) == 0;
        for (uint8_t& c : columns) c = rng.uniform(0, 3) == 0;
        cv::Mat expected = image.clone();
        // A pixel ends as zero when its row or its column is flagged, so the order of these two
        // loops does not matter.
        for (int y = 0; y < image.rows; ++y)
            if (rows[static_cast<size_t>(y)]) expected.row(y).setTo(0);
        for (int x = 0; x < image.cols; ++x)
            if (columns[static_cast<size_t>(x)]) expected.col(x).setTo(0);
        // ClearLines changes its image in place, so it gets a copy of its own.
        cv::Mat found = image.clone();
        ClearLines(rows, columns, &found);
        EXPECT_TRUE(Same(found, expected));
    }
}

TEST(KernelsTest, CountsInARectanglesCornersAsTheFilledPolygon) {
    // Inside, touching and crossing the borders, flat, and one pixel.
    const cv::Rect kRects[] = {{3, 2, 10, 7}, {0, 0, 17, 13}, {0, 0, 16, 12}, {5, 4, 12, 9},  {-2, -3, 8, 6},
                               {4, 4, 0, 5},  {4, 4, 6, 0},   {6, 6, 0, 0},   {16, 12, 3, 3}, {20, 2, 3, 3}};
    const Fill kSupports[] = {Fill::kZero, Fill::kFull, Fill::kRandom, Fill::kMask, Fill::kChecker};
    for (const Fill fill : kSupports) {
        const cv::Mat support = Make({"support", 17, 13, fill});
        for (const cv::Rect& r : kRects) {
            SCOPED_TRACE(std::to_string(static_cast<int>(fill)) + " at " + std::to_string(r.x) + "," +
                         std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                         std::to_string(r.height));
            cv::Mat shape = cv::Mat::zeros(support.size(), CV_8UC1);
            const std::vector<cv::Point> corners = {r.tl(), {r.br().x, r.y}, r.br(), {r.x, r.br().y}};
            // The filled polygon includes its outline, and the far corners are one past the
            // rectangle's last pixel. A 10x7 rectangle at (3, 2) therefore covers columns 3 to 13
            // and rows 2 to 9, 88 pixels instead of 70. A rectangle of zero width and height 5
            // still covers one column of six.
            cv::fillPoly(shape, std::vector<std::vector<cv::Point>>{corners}, cv::Scalar(255));
            cv::Mat both;
            cv::bitwise_and(shape, support != 0, both);
            // No count can be -1, so a value that CountInCorners leaves unset fails the
            // comparison.
            int area = -1, covered = -1;
            CountInCorners(support, r, &area, &covered);
            EXPECT_EQ(area, cv::countNonZero(shape));
            EXPECT_EQ(covered, cv::countNonZero(both));
        }
    }
}

TEST(KernelsTest, CountsNearSmoothAndJumpingPixelsPerRowAndColumn) {
    struct Levels {
        uint8_t level;
        int band;
        uint8_t smoothest;
        int step;
    };
    // Bands clipped at either end of the levels, and none at all.
    const Levels kLevels[] = {
        {0, 3, 0, 6}, {255, 3, 2, 0}, {128, 3, 40, 6}, {2, 3, 254, 100}, {77, 0, 255, 254}};
    for (const Picture& p : kPictures) {
        const cv::Mat gray = Make(p);
        const cv::Mat rough = Make({p.name, p.width, p.height, Fill::kRandom});
        for (const Levels& l : kLevels) {
            SCOPED_TRACE(std::string(p.name) + " level " + std::to_string(l.level));
            std::vector<int32_t> rowNear(static_cast<size_t>(gray.rows)), rowSmooth(rowNear.size());
            std::vector<int32_t> rowJumps(rowNear.size());
            std::vector<int32_t> columnNear(static_cast<size_t>(gray.cols)), columnSmooth(columnNear.size());
            std::vector<int32_t> columnJumps(columnNear.size());
            for (int y = 0; y < gray.rows; ++y) {
                for (int x = 0; x < gray.cols; ++x) {
                    const int g = gray.at<uint8_t>(y, x);
                    // The first pixel of a row has no left neighbour, so a row of n pixels has at
                    // most n - 1 jumps. The comparison is strict: with a step of 6, going from 125
                    // to 131 is no jump and going from 125 to 132 is one.
                    if (x > 0)
                        rowJumps[static_cast<size_t>(y)] += std::abs(g - gray.at<uint8_t>(y, x - 1)) > l.step;
                    // Column jumps compare with the pixel above, so the first row adds none.
                    if (y > 0)
                        columnJumps[static_cast<size_t>(x)] +=
                            std::abs(g - gray.at<uint8_t>(y - 1, x)) > l.step;
                    // Unlike the jumps, the band includes its limits: level 128 with band 3 takes
                    // in both 125 and 131.
                    const int near = std::abs(gray.at<uint8_t>(y, x) - l.level) <= l.band;
                    const int smooth = rough.at<uint8_t>(y, x) <= l.smoothest;
                    rowNear[static_cast<size_t>(y)] += near;
                    rowSmooth[static_cast<size_t>(y)] += smooth;
                    columnNear[static_cast<size_t>(x)] += near;
                    columnSmooth[static_cast<size_t>(x)] += smooth;
                }
            }
            LineCounts counts;
            // These lengths are wrong for nearly every picture, so CountLines has to size the
            // vectors as well as clear them. The vector comparisons below check length and
            // contents together.
            counts.rowNear = {9};  // stale contents are replaced
            counts.columnJumps = {1, 2};
            CountLines(gray, rough, l.level, l.band, l.smoothest, l.step, &counts);
            EXPECT_EQ(counts.rowNear, rowNear);
            EXPECT_EQ(counts.rowSmooth, rowSmooth);
            EXPECT_EQ(counts.rowJumps, rowJumps);
            EXPECT_EQ(counts.columnNear, columnNear);
            EXPECT_EQ(counts.columnSmooth, columnSmooth);
            EXPECT_EQ(counts.columnJumps, columnJumps);
        }
    }
}

}  // namespace

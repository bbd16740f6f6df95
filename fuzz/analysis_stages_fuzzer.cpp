// The analysis stages on small gray images and masks of any content, with rows that are
// not back to back. Every image a stage only reads sits in read-only guarded pages, and
// every result is checked against the stage's contract.
//
//   byte 0  columns (0..127)      byte 1  rows (0..127)
//   byte 2  bit 0 banner flag, bit 1 mask of 0/255 only, bits 2-4 padding bytes per row,
//           bit 5 both sides eight times as long
//   byte 3  first row of the analysed area (taken modulo rows + 1)
//   byte 4  number of ranked candidates (taken modulo 9)
//   rest    pixel bytes, repeated; also the candidates' areas and boxes
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "fuzz_support.h"
#include "guarded_pixels.h"

namespace {

using vistrel_test::GuardedPixels;

constexpr size_t kHeader = 5;

// A gray image of `rows` x `cols` in read-only guarded pages, row step cols + padding,
// filled with the bytes repeated (or 0/255 by their top bit when `binary`).
struct GuardedGray {
    GuardedGray(int rows, int cols, int padding, const uint8_t* bytes, size_t count, bool binary)
        : pixels(cols, rows, cols + padding, 1) {
        std::vector<uint8_t> values(static_cast<size_t>(rows) * static_cast<size_t>(cols));
        vistrel_fuzz::RepeatBytes(bytes, count, values.data(), values.size());
        if (binary) {
            for (uint8_t& value : values) value = value >= 128 ? 255 : 0;
        }
        if (cols > 0) pixels.Fill(values.data(), static_cast<size_t>(cols));
        pixels.MakeReadOnly();
        // An image without pixels has no storage to point at.
        image = rows > 0 && cols > 0
                    ? cv::Mat(rows, cols, CV_8UC1, const_cast<uint8_t*>(pixels.pixels()), static_cast<size_t>(cols + padding))
                    : cv::Mat(rows, cols, CV_8UC1);
    }
    GuardedPixels pixels;
    cv::Mat image;
};

bool Inside(const RegionRect& r, int rows, int cols) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= cols && r.y + r.height <= rows;
}

void CheckBanner(const cv::Mat& gray) {
    RegionRect banner{-9, -9, -9, -9};
    const bool flag = vistrel::DetectTopBanner(gray, &banner);
    const int examined = static_cast<int>(gray.rows * 0.18);
    FUZZ_CHECK(banner.x == 0 && banner.y == 0 && banner.width == gray.cols);
    FUZZ_CHECK(banner.height >= 0 && (banner.height == 0 || banner.height < examined));
    FUZZ_CHECK(flag == (gray.cols != 0 && banner.height != 0));
}

void CheckTailVariance(const cv::Mat& gray, int mode) {
    int32_t histogram[256] = {};
    for (int i = 0; i < gray.rows; ++i) {
        const uint8_t* row = gray.ptr<uint8_t>(i);
        for (int j = 0; j < gray.cols; ++j) ++histogram[row[j]];
    }
    float variance = -1.0f;
    vistrel::HistogramTailVariance(histogram, mode, &variance);
    FUZZ_CHECK(std::isfinite(variance) && variance >= 0.0f);
    if (mode == 255) FUZZ_CHECK(variance == 0.0f);
}

// The mask: its area's size, 0 or 255, whole blocks, and in the uncovered margin exactly
// the pixels of level 255.
cv::Mat CheckTextureMask(const cv::Mat& area) {
    cv::Mat mask(area.rows, area.cols, CV_8UC1, cv::Scalar(77));
    FUZZ_CHECK(vistrel::BuildTextureMask(area, &mask));
    FUZZ_CHECK(mask.rows == area.rows && mask.cols == area.cols && mask.type() == CV_8UC1);
    const int s = std::max(6, static_cast<int>(std::ceil(std::min(area.rows, area.cols) / 100.0)));
    const int gridRows = area.rows / s * s;
    const int gridCols = area.cols / s * s;
    // Each block's verdict is what its own statistics say.
    const std::vector<double> terms = vistrel::TabulateEntropyTerms(s * s);
    for (int y = 0; y < gridRows; y += s) {
        for (int x = 0; x < gridCols; x += s) {
            double variance = 0.0;
            double entropy = 0.0;
            vistrel::ComputeBlockStatistics(area(cv::Rect(x, y, s, s)), terms.data(), &variance, &entropy);
            const bool scanLike = entropy > 3.0 && entropy < 10.0 && variance > 4.0 && variance < 1000.0;
            FUZZ_CHECK(mask.at<uint8_t>(y, x) == (scanLike ? 255 : 0));
        }
    }
    for (int i = 0; i < mask.rows; ++i) {
        const uint8_t* row = mask.ptr<uint8_t>(i);
        const uint8_t* blockRow = mask.ptr<uint8_t>(std::min(i, gridRows - 1) / s * s);
        const uint8_t* levels = area.ptr<uint8_t>(i);
        for (int j = 0; j < mask.cols; ++j) {
            const uint8_t m = row[j];
            FUZZ_CHECK(m == 0 || m == 255);
            if (i >= gridRows || j >= gridCols) {
                FUZZ_CHECK((m == 255) == (levels[j] == 255));
            } else {
                FUZZ_CHECK(m == blockRow[j / s * s]);
            }
        }
    }
    return mask;
}

void CheckSelection(const cv::Mat& mask, bool bannerFlag) {
    if (mask.empty()) return;  // the locator never hands over a mask without pixels
    RegionRect selection{0, 0, 0, 0};
    vistrel::SelectRegionFromMask(mask, &selection, &bannerFlag);
    const bool none = selection.x == 0 && selection.y == 0 && selection.width == 0 && selection.height == 0;
    FUZZ_CHECK(none || Inside(selection, mask.rows, mask.cols));
    if (cv::countNonZero(mask) == 0) FUZZ_CHECK(none);
}

// The whole image as one block (blocks in the mask are only s x s).
void CheckBlockStatistics(const cv::Mat& gray) {
    if (gray.total() < 2 || gray.total() > 128 * 128) return;
    const cv::Mat block(gray, cv::Rect(0, 0, gray.cols, gray.rows));
    double variance = -1.0;
    double entropy = -1.0;
    vistrel::ComputeBlockStatistics(block, &variance, &entropy);
    FUZZ_CHECK(std::isfinite(variance) && variance >= 0.0);
    FUZZ_CHECK(std::isfinite(entropy) && entropy >= 0.0 && entropy <= std::log2(gray.rows * gray.cols) + 1e-9);
}

// Descending areas, ties in ascending index; the merge is the first box or the union of
// the first two.
void CheckRanking(const uint8_t* bytes, size_t count, int n) {
    if (n == 0 || count < static_cast<size_t>(n) * 6) return;
    std::vector<double> areas;
    std::vector<RegionRect> boxes;
    for (int k = 0; k < n; ++k) {
        const uint8_t* b = bytes + 6 * k;
        areas.push_back((b[0] | b[1] << 8) / 4.0);
        boxes.push_back(RegionRect{b[2], b[3], b[4] + 1, b[5] + 1});
    }
    std::vector<int32_t> order(static_cast<size_t>(n), -1);
    const std::vector<double> kept = areas;
    vistrel::RankCandidatesByArea(areas, n, order.data());
    FUZZ_CHECK(areas == kept);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) FUZZ_CHECK(sorted[static_cast<size_t>(k)] == k);
    for (int k = 0; k + 1 < n; ++k) {
        const double a = areas[static_cast<size_t>(order[static_cast<size_t>(k)])];
        const double b = areas[static_cast<size_t>(order[static_cast<size_t>(k + 1)])];
        FUZZ_CHECK(a > b || (a == b && order[static_cast<size_t>(k)] < order[static_cast<size_t>(k + 1)]));
    }

    RegionRect merged{-1, -1, -1, -1};
    vistrel::MergeLeadingCandidates(boxes, areas, order.data(), &merged);
    const RegionRect& first = boxes[static_cast<size_t>(order[0])];
    const bool merge = n >= 2 && areas[static_cast<size_t>(order[1])] > 0.1 * areas[static_cast<size_t>(order[0])];
    if (!merge) {
        FUZZ_CHECK(std::memcmp(&merged, &first, sizeof merged) == 0);
    } else {
        const cv::Rect a(first.x, first.y, first.width, first.height);
        const RegionRect& second = boxes[static_cast<size_t>(order[1])];
        const cv::Rect b(second.x, second.y, second.width, second.height);
        const cv::Rect both = a | b;
        FUZZ_CHECK(merged.x == both.x && merged.y == both.y && merged.width == both.width &&
                   merged.height == both.height);
    }
}

void CheckLocator(const cv::Mat& gray) {
    // The locator only ever sees reduced screenshots: fewer than 360 000 pixels.
    if (gray.empty() || gray.total() >= 360000) return;
    cv::Mat colour;
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    RegionRect result{-1, -1, -1, -1};
    if (vistrel::LocateImagingRegion(colour, &result)) FUZZ_CHECK(Inside(result, colour.rows, colour.cols));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return -1;
    // Large images (up to 1016 pixels a side) reach block sizes above the minimum.
    const int scale = (data[2] & 0x20) != 0 ? 8 : 1;
    const int cols = (data[0] & 0x7F) * scale;
    const int rows = (data[1] & 0x7F) * scale;
    const bool bannerFlag = (data[2] & 1) != 0;
    const bool binaryMask = (data[2] & 2) != 0;
    const int padding = (data[2] >> 2) & 7;
    const int areaTop = data[3] * scale % (rows + 1);
    const int candidates = data[4] % 9;
    const uint8_t* bytes = data + kHeader;
    const size_t count = size - kHeader;

    const GuardedGray gray(rows, cols, padding, bytes, count, false);
    CheckBanner(gray.image);
    CheckTailVariance(gray.image, count > 0 ? bytes[0] : 0);
    CheckBlockStatistics(gray.image);
    const cv::Mat area = gray.image.rowRange(areaTop, rows);
    const cv::Mat mask = CheckTextureMask(area);
    CheckSelection(mask, bannerFlag);
    // A mask straight from the bytes, read-only: the contour stage must not write it. Only
    // small ones: the masks the locator makes have block-sized regions, not pixel noise.
    if (scale == 1) {
        const GuardedGray fuzzedMask(rows, cols, padding, bytes, count, binaryMask);
        CheckSelection(fuzzedMask.image, bannerFlag);
    }
    CheckRanking(bytes, count, candidates);
    CheckLocator(gray.image);
    return 0;
}

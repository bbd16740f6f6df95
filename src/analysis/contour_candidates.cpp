// Contour candidates: the outer outline of every mask region becomes a box; bars along
// the top or bottom and boxes under one hundredth of the mask are dropped.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "analysis.h"

namespace vistrel {
namespace {

constexpr double kWideShare = 0.65;          // wide: width >= this share of the columns
constexpr double kLowShare = 0.2;            // low: height <= this share of the rows; also the top fifth
constexpr double kBottomQuarterShare = 0.75;  // reaching the bottom quarter: bottom >= this share
constexpr double kLeastBoxShare = 0.01;      // too small: under one hundredth of the mask

// A wide, low box lying in the top fifth or reaching into the bottom quarter looks like
// an interface bar, not a scan.
bool IsBar(const cv::Rect& box, int32_t rows, int32_t cols) {
    const double bottom = static_cast<double>(box.y + box.height);
    const bool wide = box.width >= kWideShare * cols;
    const bool low = box.height <= kLowShare * rows;
    const bool inTopFifth = bottom <= kLowShare * rows;
    const bool inBottomQuarter = bottom >= kBottomQuarterShare * rows;
    return wide && low && (inTopFifth || inBottomQuarter);
}

bool IsTooSmall(const cv::Rect& box, int32_t rows, int32_t cols) {
    const float share = static_cast<float>(box.width * box.height) / static_cast<float>(rows * cols);
    return static_cast<double>(share) < kLeastBoxShare;
}

// The first non-zero byte of row[from .. to), or `to` when there is none.
int32_t FirstNonZero(const uint8_t* row, int32_t from, int32_t to) {
    int32_t j = from;
    for (; j + 8 <= to; j += 8) {
        uint64_t word = 0;
        std::memcpy(&word, row + j, sizeof word);
        if (word != 0) break;
    }
    while (j < to && row[j] == 0) ++j;
    return j;
}

// One past the last non-zero byte of row[from .. to), or `from` when there is none.
int32_t EndOfNonZero(const uint8_t* row, int32_t from, int32_t to) {
    int32_t j = to;
    for (; j - 8 >= from; j -= 8) {
        uint64_t word = 0;
        std::memcpy(&word, row + j - 8, sizeof word);
        if (word != 0) break;
    }
    while (j > from && row[j - 1] == 0) --j;
    return j;
}

// The smallest rectangle that holds every non-zero pixel of the mask; empty when none is.
cv::Rect ForegroundBounds(const cv::Mat& mask) {
    int32_t top = -1;
    int32_t bottom = -1;
    int32_t left = mask.cols;
    int32_t right = 0;
    for (int32_t i = 0; i < mask.rows; ++i) {
        const uint8_t* row = mask.ptr<uint8_t>(i);
        const int32_t first = FirstNonZero(row, 0, mask.cols);
        if (first == mask.cols) continue;
        if (top < 0) top = i;
        bottom = i;
        left = std::min(left, first);
        right = std::max(right, EndOfNonZero(row, std::max(first, right), mask.cols));
    }
    if (top < 0) return cv::Rect();
    return cv::Rect(left, top, right - left, bottom + 1 - top);
}

}  // namespace

void SelectRegionFromMask(cv::Mat mask, RegionRect* result, const bool* bannerFlag) {
    SelectRegionFromMaskTraced(mask, result, *bannerFlag, nullptr);
}

void SelectRegionFromMaskTraced(const cv::Mat& mask, RegionRect* result, bool bannerFlag,
                                std::vector<TracedCandidate>* traced) {
    const int32_t rows = mask.rows;
    const int32_t cols = mask.cols;

    // The stage's own tracer, on the calling thread: the image library's binarising before
    // its tracing is a parallel loop, which would start its worker pool in the host. Only the
    // rectangle around the foreground is traced: fewer pixels, the same outlines.
    std::vector<MaskOutline> outlines;
    TraceOuterOutlines(mask, ForegroundBounds(mask), &outlines);

    std::vector<RegionRect> boxes;
    std::vector<double> areas;
    // Every region's outer outline once, in the order the outlines are given.
    for (const MaskOutline& outline : outlines) {
        const double area = outline.area;
        const cv::Rect& box = outline.box;
        const RegionRect rect{box.x, box.y, box.width, box.height};
        CandidateVerdict verdict = CandidateVerdict::kKept;
        if (!bannerFlag && IsBar(box, rows, cols)) {
            verdict = CandidateVerdict::kBar;
        } else if (IsTooSmall(box, rows, cols)) {
            verdict = CandidateVerdict::kTooSmall;
        }
        if (traced != nullptr) traced->push_back(TracedCandidate{rect, area, verdict});
        if (verdict != CandidateVerdict::kKept) continue;
        boxes.push_back(rect);
        areas.push_back(area);
    }

    const auto n = static_cast<int32_t>(boxes.size());
    if (n == 1) {
        *result = boxes[0];
    } else if (n >= 2) {
        std::vector<int32_t> order(static_cast<size_t>(n));
        RankCandidatesByArea(areas, n, order.data());
        MergeLeadingCandidates(boxes, areas, order.data(), result);
    }
}

}  // namespace vistrel

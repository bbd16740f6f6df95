// The locator: runs the stages in their fixed order on the reduced screenshot and judges
// the selected box by the share of the image that it covers.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "analyze.h"

namespace vistrel {
namespace {

constexpr double kWholeImageShare = 0.94;  // at least this: the whole reduced image
constexpr double kLeastShare = 0.1;        // more than this: a believable area

}  // namespace

bool LocateImagingRegion(cv::Mat reduced, RegionRect* result) {
    cv::Mat gray(reduced.rows, reduced.cols, CV_8UC1);
    cv::cvtColor(reduced, gray, cv::COLOR_BGR2GRAY, 0);
    *result = RegionRect{0, 0, 0, 0};
    return LocateInGray(gray, result);
}

bool LocateInGray(const cv::Mat& gray, RegionRect* result, AnalysisTrace* trace) {
    const int32_t rows = gray.rows;
    const int32_t cols = gray.cols;

    RegionRect banner{0, 0, 0, 0};
    const bool bannerFlag = DetectTopBanner(gray, &banner);
    const int32_t b = banner.y + banner.height;

    const cv::Mat area(gray, cv::Rect(0, b, cols, rows - b));
    cv::Mat mask(rows - b, cols, CV_8UC1);
    BuildTextureMask(area, &mask);

    RegionRect selection{0, 0, 0, 0};
    SelectRegionFromMaskTraced(mask, &selection, bannerFlag, trace != nullptr ? &trace->candidates : nullptr);

    RegionRect judged{0, 0, 0, 0};
    ShareVerdict verdict = ShareVerdict::kRefused;
    float share = 0.0F;
    const bool found = JudgeCoveredShare(selection, b, rows, cols, &judged, &verdict, &share);
    if (trace != nullptr) {
        trace->gray = gray;
        trace->bannerFlag = bannerFlag;
        trace->bandEnd = b;
        trace->mask = mask;
        trace->selection = selection;
        trace->share = share;
        trace->shareVerdict = verdict;
        trace->found = found;
        if (found) trace->reducedAnswer = judged;
    }
    if (found) *result = judged;
    return found;
}

bool JudgeCoveredShare(const RegionRect& selection, int32_t bannerHeight, int32_t rows, int32_t cols,
                       RegionRect* result, ShareVerdict* verdict, float* share) {
    // Single precision: an exact share of 0.94 rounds below it, an exact 0.1 above it.
    const float quotient = static_cast<float>(selection.width * selection.height) /
                           static_cast<float>(rows * cols);
    const double s = quotient;
    if (share != nullptr) *share = quotient;
    ShareVerdict outcome = ShareVerdict::kRefused;
    if (s >= kWholeImageShare) {
        *result = RegionRect{0, 0, cols, rows};
        outcome = ShareVerdict::kWholeImage;
    } else if (s > kLeastShare && s < kWholeImageShare) {
        *result = RegionRect{selection.x, selection.y + bannerHeight, selection.width, selection.height};
        outcome = ShareVerdict::kAccepted;
    }
    if (verdict != nullptr) *verdict = outcome;
    return outcome != ShareVerdict::kRefused;
}

}  // namespace vistrel

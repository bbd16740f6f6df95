// The locator: runs the stages in their fixed order on the reduced screenshot and judges
// the selected box by the share of the image that it covers.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"

namespace vistrel {
namespace {

constexpr double kWholeImageShare = 0.94;  // at least this: the whole reduced image
constexpr double kLeastShare = 0.1;        // more than this: a believable area

}  // namespace

bool LocateImagingRegion(cv::Mat reduced, RegionRect* result) {
    const int32_t rows = reduced.rows;
    const int32_t cols = reduced.cols;

    cv::Mat gray(rows, cols, CV_8UC1);
    cv::cvtColor(reduced, gray, cv::COLOR_BGR2GRAY, 0);

    RegionRect banner{0, 0, 0, 0};
    const bool bannerFlag = DetectTopBanner(gray, &banner);
    const int32_t b = banner.y + banner.height;

    const cv::Mat area(gray, cv::Rect(0, b, cols, rows - b));
    cv::Mat mask(rows - b, cols, CV_8UC1);
    *result = RegionRect{0, 0, 0, 0};
    BuildTextureMask(area, &mask);

    RegionRect selection{0, 0, 0, 0};
    SelectRegionFromMask(mask, &selection, &bannerFlag);
    *result = selection;

    return JudgeCoveredShare(selection, b, rows, cols, result);
}

bool JudgeCoveredShare(const RegionRect& selection, int32_t bannerHeight, int32_t rows, int32_t cols,
                       RegionRect* result) {
    // Single precision: an exact share of 0.94 rounds below it, an exact 0.1 above it.
    const float share = static_cast<float>(selection.width * selection.height) /
                        static_cast<float>(rows * cols);
    const double s = share;
    if (s >= kWholeImageShare) {
        *result = RegionRect{0, 0, cols, rows};
        return true;
    }
    if (s > kLeastShare && s < kWholeImageShare) {
        *result = RegionRect{selection.x, selection.y + bannerHeight, selection.width, selection.height};
        return true;
    }
    return false;
}

}  // namespace vistrel

/*
 * Paints the locator's trace over the screen, shrunk to the size of the evidence mask. Masks and
 * region boxes are already in reduced pixels, while the truth and the fitted scan are in screen
 * pixels and are scaled down first. Without evidence the result is an empty image, which callers
 * have to check.
 */
#include "refine_pictures.h"

#include <vector>

#include <opencv2/imgproc.hpp>

namespace vistrel::tools {

cv::Mat DrawRefineEvidence(const cv::Mat& screen, const refine::RefinedScan* scan, const refine::RefineTrace& trace,
                           const std::optional<cv::Rect>& truth) {
    if (trace.evidence.empty()) return {};
    // Screen pixels per reduced pixel: 1920 columns over 480 give 4, so x = 400 is drawn at 100.
    // The same factor serves for heights.
    const double f = static_cast<double>(screen.cols) / trace.evidence.cols;
    cv::Mat picture;
    cv::resize(screen, picture, trace.evidence.size(), 0, 0, cv::INTER_AREA);
    if (picture.channels() == 4) cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    cv::Mat layer(picture.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    layer.setTo(cv::Scalar(160, 0, 0), trace.support);
    // Set after the support, so a pixel in both masks shows as evidence.
    layer.setTo(cv::Scalar(0, 160, 0), trace.evidence);
    cv::addWeighted(picture, 0.6, layer, 0.6, 0, picture);
    const auto down = [&](const cv::Rect& r) {
        return cv::Rect(cvRound(r.x / f), cvRound(r.y / f), cvRound(r.width / f), cvRound(r.height / f));
    };
    for (const refine::EvidenceRegion& region : trace.regions) {
        if (region.verdict == refine::RegionVerdict::kNotScan) continue;
        const bool apart = region.verdict == refine::RegionVerdict::kApart;
        cv::rectangle(picture, region.box, apart ? cv::Scalar(255, 0, 255) : cv::Scalar(0, 128, 255), 1);
    }
    if (truth) cv::rectangle(picture, down(*truth), cv::Scalar(255, 255, 255), 1);
    if (scan != nullptr) {
        cv::rectangle(picture, down(scan->rect), cv::Scalar(0, 0, 255), 1);
        std::vector<cv::Point> outline;
        for (const cv::Point& p : scan->outline) outline.emplace_back(cvRound(p.x / f), cvRound(p.y / f));
        if (!outline.empty()) cv::polylines(picture, outline, true, cv::Scalar(0, 255, 255), 1);
    }
    // Nearest neighbour repeats each pixel as a 2x2 block, which keeps the one-pixel lines sharp.
    cv::resize(picture, picture, cv::Size(), 2, 2, cv::INTER_NEAREST);
    return picture;
}

}  // namespace vistrel::tools

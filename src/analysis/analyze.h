// One analysis for the exported entry and every tool: the reduction, the stages and the
// verdict, with an optional trace of what each step decided. Without a trace nothing
// beyond the answer is kept.
#ifndef VISTREL_ANALYZE_H
#define VISTREL_ANALYZE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "analysis.h"
#include "vistrel.h"

namespace vistrel {

struct AnalysisTrace {
    bool keepColour = false;  // in: also keep the reduced colour image

    int32_t factor = 0;        // scale factor f
    cv::Mat colour;            // reduced colour image (only with keepColour)
    cv::Mat gray;              // reduced gray image
    bool bannerFlag = false;   // DetectTopBanner's result
    int32_t bandEnd = 0;       // banner height: first row of the analysed area
    cv::Mat mask;              // 0/255 texture mask of the analysed area
    std::vector<TracedCandidate> candidates;  // every outer outline, in walk order
    RegionRect selection{0, 0, 0, 0};         // the contour stage's answer, mask coordinates
    float share = 0.0F;                       // covered share, single precision
    ShareVerdict shareVerdict = ShareVerdict::kRefused;
    bool found = false;
    RegionRect reducedAnswer{0, 0, 0, 0};  // in reduced-image pixels, when found
    RegionRect answer{0, 0, 0, 0};         // in screenshot pixels, when found
};

// The whole analysis of a screenshot. True with *answer set (screenshot pixels) when a
// believable area was found; false leaves *answer untouched, also for descriptions that
// DescriptionFits refuses. Throws what the image library or allocation throws.
bool AnalyzeScreenshot(const uint8_t* pixels, const ImageInfo& info, RegionRect* answer,
                       AnalysisTrace* trace = nullptr);

// The locator from the reduced gray image on: banner, mask, candidates, verdict. True with
// *result set in reduced-image pixels; false leaves it untouched.
bool LocateInGray(const cv::Mat& gray, RegionRect* result, AnalysisTrace* trace = nullptr);

}  // namespace vistrel

#endif  // VISTREL_ANALYZE_H

// Scoring an answer against the truth.
#ifndef VISTREL_TOOLS_SCORING_H
#define VISTREL_TOOLS_SCORING_H

#include <opencv2/core/types.hpp>

namespace vistrel::tools {

// Two rectangles show the same scan at this intersection over union or more: an answer is
// right against its truth, two frames of a clip agree, a refined scan is the clip's own.
constexpr double kSameScanIou = 0.9;

// Intersection over union of two rectangles; 0 when both are empty.
double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_SCORING_H

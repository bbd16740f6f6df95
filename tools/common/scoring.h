// Scoring an answer against the truth.
#ifndef VISTREL_TOOLS_SCORING_H
#define VISTREL_TOOLS_SCORING_H

#include <opencv2/core/types.hpp>

namespace vistrel::tools {

// Intersection over union of two rectangles; 0 when both are empty.
double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_SCORING_H

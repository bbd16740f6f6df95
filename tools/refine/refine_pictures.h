// Pictures of what the refined locator saw, for the tools: the reduced screen with its
// support, evidence, the regions and why each was kept, and the fitted outline.
#ifndef VISTREL_TOOLS_REFINE_PICTURES_H
#define VISTREL_TOOLS_REFINE_PICTURES_H

#include <optional>

#include <opencv2/core.hpp>

#include "refine.h"

namespace vistrel::tools {

// The reduced screen (BGR) at twice its size: support blue, evidence green, regions taken
// into the scan orange, scan-like regions left apart magenta, the refined box red, its
// outline yellow and, when given, the truth white. `screen` is the screenshot (3 or 4
// channels); `scan` may be null when nothing was found.
cv::Mat DrawRefineEvidence(const cv::Mat& screen, const refine::RefinedScan* scan, const refine::RefineTrace& trace,
                           const std::optional<cv::Rect>& truth = std::nullopt);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_REFINE_PICTURES_H

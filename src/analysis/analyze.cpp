// The analysis entry: reduction, locator and verdict, recording each step when asked.
#include "analyze.h"

#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "reduction.h"

namespace vistrel {

bool AnalyzeScreenshot(const uint8_t* pixels, const ImageInfo& info, RegionRect* answer, AnalysisTrace* trace) {
    // Must precede the reduction: a refused description returns with no pixel read and the trace
    // unchanged.
    if (!DescriptionFits(info)) return false;
    const int32_t f = ScaleFactor(info.width, info.height);
    cv::Mat gray;
    ReduceToGray(pixels, info, f, &gray, trace != nullptr && trace->keepColour ? &trace->colour : nullptr);
    if (trace != nullptr) trace->factor = f;

    RegionRect local{0, 0, 0, 0};
    const bool found = LocateInGray(gray, &local, trace);
    // A traced failure still has its factor set, but answer keeps its earlier value.
    if (!found) return false;
    // Back to screenshot pixels: with f = 3, a local box 10, 20, 100, 80 becomes 30, 60, 300, 240.
    const RegionRect scaled{local.x * f, local.y * f, local.width * f, local.height * f};
    if (trace != nullptr) trace->answer = scaled;
    *answer = scaled;
    return true;
}

}  // namespace vistrel

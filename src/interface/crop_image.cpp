// The exported entry: the shared analysis without a trace. Every failure, thrown or not,
// ends in false with the caller's record untouched.
#include <cstddef>

#include <opencv2/core.hpp>

#include "analyze.h"
#include "vistrel.h"

static_assert(sizeof(bool) == 1, "the result is one byte");
static_assert(sizeof(RegionRect) == sizeof(cv::Rect), "RegionRect has cv::Rect's layout");
static_assert(offsetof(RegionRect, x) == offsetof(cv::Rect, x), "RegionRect.x");
static_assert(offsetof(RegionRect, y) == offsetof(cv::Rect, y), "RegionRect.y");
static_assert(offsetof(RegionRect, width) == offsetof(cv::Rect, width), "RegionRect.width");
static_assert(offsetof(RegionRect, height) == offsetof(cv::Rect, height), "RegionRect.height");

extern "C" VISTREL_API bool CropImage(const uint8_t* pixels, const ImageInfo* info, RegionRect* result) {
    if (pixels == nullptr || info == nullptr || result == nullptr) return false;
    try {
        const ImageInfo desc = *info;
        RegionRect answer{0, 0, 0, 0};
        if (!vistrel::AnalyzeScreenshot(pixels, desc, &answer)) return false;
        *result = answer;
        return true;
    } catch (...) {
        return false;
    }
}

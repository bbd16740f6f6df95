// The reduction: from the caller's screenshot, in any row layout, to the reduced gray image
// that every stage reads. One definition of the size checks, the scale factor and the size.
#ifndef VISTREL_REDUCTION_H
#define VISTREL_REDUCTION_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "vistrel.h"

namespace vistrel {

// Side length the reduced image's geometric mean stays below twice of.
constexpr double kReducedSide = 300.0;

// True when the channel count is 3 or 4, both sizes are positive and every 32-bit product
// the call forms from the description (pixels, bytes, row span) fits.
bool DescriptionFits(const ImageInfo& info);

// The integer f >= 1 that divides both sides: floor(sqrt(width * height) / 300) above a
// root of 300, else 1. The pixel count is a 32-bit product (DescriptionFits holds).
int32_t ScaleFactor(int32_t width, int32_t height);

// floor(width / f) columns by floor(height / f) rows.
cv::Size ReducedSize(int32_t width, int32_t height, int32_t factor);

// The reduced gray image of the screenshot: bit for bit cv::resize (INTER_LINEAR, to
// ReducedSize) followed by cv::cvtColor (COLOR_BGR2GRAY) on the packed rows. The caller's
// pixels are only read. When `colour` is given it also receives the reduced colour image.
// Needs DescriptionFits(info); throws what the image library throws (an empty target).
void ReduceToGray(const uint8_t* pixels, const ImageInfo& info, int32_t factor, cv::Mat* gray,
                  cv::Mat* colour = nullptr);

}  // namespace vistrel

#endif  // VISTREL_REDUCTION_H

// The fused reduction: the caller's rows straight to the reduced gray image, the colour
// reduced image never made. The same integers as the image library's INTER_LINEAR resize
// followed by its BGR2GRAY conversion, from weight tables built with the same float code.
#ifndef VISTREL_FUSED_REDUCTION_H
#define VISTREL_FUSED_REDUCTION_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "vistrel.h"

namespace vistrel {

enum class ReductionKernels : uint8_t {
    kFastest,   // AVX2 where the processor has it, else portable
    kPortable,  // the portable reference kernels only
};

// Whether the fused pass covers a reduction of a width x height image to `target`: both
// target sides at least 1 and at most the source's.
bool FusedReductionCovers(int32_t width, int32_t height, cv::Size target);

// The reduced gray image of the screenshot at `target` into *gray (made CV_8UC1 at that
// size). Needs DescriptionFits(info) and FusedReductionCovers. Reads only the rows and
// columns that carry weight; allocates the gray image and tables the size of its sides.
void FuseReductionToGray(const uint8_t* pixels, const ImageInfo& info, cv::Size target, ReductionKernels kernels,
                         cv::Mat* gray);

// The source rows that carry weight when `height` rows are reduced to `rows`, ascending:
// the only rows the fused pass reads.
std::vector<int32_t> RowsRead(int32_t height, int32_t rows);

}  // namespace vistrel

#endif  // VISTREL_FUSED_REDUCTION_H

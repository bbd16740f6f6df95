// The reduction: the fused pass wherever it is proven to give the image library's bits,
// else the library's own calls on packed rows.
#include "reduction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <opencv2/imgproc.hpp>

#include "fused_reduction.h"

namespace vistrel {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

bool DescriptionFits(const ImageInfo& info) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (info.channels != 3 && info.channels != 4) return false;
    if (info.width <= 0 || info.height <= 0) return false;
    // Each product of two 32-bit values fits in 64 bits; the third factor comes only after
    // the first product has been checked.
    const int64_t pixels = int64_t{info.width} * info.height;
    if (pixels > kMax || pixels * info.channels > kMax) return false;
    const int64_t span = std::abs(int64_t{info.stride}) * (int64_t{info.height} - 1);
    return span <= kMax;
}

int32_t ScaleFactor(int32_t width, int32_t height) {
    const double pixels = static_cast<double>(width * height);
    const double root = std::sqrt(pixels);
    return root > kReducedSide ? static_cast<int32_t>(std::floor(root / kReducedSide)) : 1;
}

cv::Size ReducedSize(int32_t width, int32_t height, int32_t factor) {
    return cv::Size(width / factor, height / factor);
}

void ReduceToGray(const uint8_t* pixels, const ImageInfo& info, int32_t factor, cv::Mat* gray, cv::Mat* colour) {
    const cv::Size target = ReducedSize(info.width, info.height, factor);
    // The colour image is only asked for by tools; the library's calls make it.
    if (colour == nullptr && FusedReductionCovers(info.width, info.height, target)) {
        FuseReductionToGray(pixels, info, target, ReductionKernels::kFastest, gray);
        return;
    }
    const int32_t rowLength = info.width * info.channels;
    const int type = info.channels == 3 ? CV_8UC3 : CV_8UC4;
    cv::Mat reduced;
    {
        std::unique_ptr<uint8_t, FreeDeleter> packed;
        const uint8_t* rows = pixels;
        if (info.stride != rowLength) {
            packed.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(info.height * rowLength))));
            if (!packed) throw std::bad_alloc();
            for (int32_t i = 0; i < info.height; ++i) {
                std::memcpy(packed.get() + static_cast<ptrdiff_t>(i * rowLength),
                            pixels + static_cast<ptrdiff_t>(i * info.stride), static_cast<size_t>(rowLength));
            }
            rows = packed.get();
        }
        // OpenCV takes a non-const pointer; the header is only ever read from.
        const cv::Mat source(info.height, info.width, type, const_cast<uint8_t*>(rows));
        cv::resize(source, reduced, target, 0, 0, cv::INTER_LINEAR);
    }
    gray->create(reduced.rows, reduced.cols, CV_8UC1);
    cv::cvtColor(reduced, *gray, cv::COLOR_BGR2GRAY, 0);
    if (colour != nullptr) *colour = reduced;
}

}  // namespace vistrel

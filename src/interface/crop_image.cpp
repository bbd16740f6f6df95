// The exported entry: checks the description, reduces the screenshot and scales the
// locator's answer back up. Every failure, thrown or not, ends in false.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "vistrel.h"

static_assert(sizeof(bool) == 1, "the result is one byte");
static_assert(sizeof(RegionRect) == sizeof(cv::Rect), "RegionRect has cv::Rect's layout");
static_assert(offsetof(RegionRect, x) == offsetof(cv::Rect, x), "RegionRect.x");
static_assert(offsetof(RegionRect, y) == offsetof(cv::Rect, y), "RegionRect.y");
static_assert(offsetof(RegionRect, width) == offsetof(cv::Rect, width), "RegionRect.width");
static_assert(offsetof(RegionRect, height) == offsetof(cv::Rect, height), "RegionRect.height");

namespace {

constexpr double kReducedSide = 300.0;  // the reduced image's geometric mean side stays below 2x this

// True when every 32-bit product the call forms from this description fits.
bool DescriptionFits(const ImageInfo& info) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (info.width < 0 || info.height < 0) return false;
    // Each product of two 32-bit values fits in 64 bits; the third factor comes only after
    // the first product has been checked.
    const int64_t pixels = int64_t{info.width} * info.height;
    if (pixels > kMax || pixels * info.channels > kMax) return false;
    const int64_t span = std::abs(int64_t{info.stride}) * std::max<int64_t>(int64_t{info.height} - 1, 0);
    return span <= kMax;
}

int32_t ScaleFactor(int32_t width, int32_t height) {
    const double pixels = static_cast<double>(width * height);
    const double root = std::sqrt(pixels);
    return root > kReducedSide ? static_cast<int32_t>(std::floor(root / kReducedSide)) : 1;
}

// The packed buffer, released however the call leaves.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

extern "C" VISTREL_API bool CropImage(const uint8_t* pixels, const ImageInfo* info, RegionRect* result) {
    if (pixels == nullptr || info == nullptr || result == nullptr) return false;
    try {
        const ImageInfo desc = *info;
        if (desc.channels != 3 && desc.channels != 4) return false;
        if (!DescriptionFits(desc)) return false;
        // The image library refuses to resize an empty image.
        if (desc.width == 0 || desc.height == 0) return false;

        const int32_t f = ScaleFactor(desc.width, desc.height);
        cv::Mat reduced;
        {
            const int32_t rowLength = desc.width * desc.channels;
            const int type = desc.channels == 3 ? CV_8UC3 : CV_8UC4;
            std::unique_ptr<uint8_t, FreeDeleter> packed;
            const uint8_t* rows = pixels;
            if (desc.stride != rowLength) {
                packed.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(desc.height * rowLength))));
                if (!packed) return false;
                for (int32_t i = 0; i < desc.height; ++i) {
                    std::memcpy(packed.get() + static_cast<ptrdiff_t>(i * rowLength),
                                pixels + static_cast<ptrdiff_t>(i * desc.stride), static_cast<size_t>(rowLength));
                }
                rows = packed.get();
            }
            // OpenCV takes a non-const pointer; the header is only ever read from.
            const cv::Mat source(desc.height, desc.width, type, const_cast<uint8_t*>(rows));
            cv::resize(source, reduced, cv::Size(desc.width / f, desc.height / f), 0, 0, cv::INTER_LINEAR);
        }

        RegionRect local{0, 0, 0, 0};
        if (!vistrel::LocateImagingRegion(reduced, &local)) return false;
        *result = RegionRect{local.x * f, local.y * f, local.width * f, local.height * f};
        return true;
    } catch (...) {
        return false;
    }
}

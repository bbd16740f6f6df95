// CropImage on any description the fuzzer chooses. The pixels always sit in a guarded,
// read-only buffer that holds exactly the bytes the description implies (or, for a
// description that must be refused, at an address that cannot be read), so a crash is
// the library's. Beyond not crashing, every answer is checked against the contract.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "crop_input.h"
#include "fuzz_support.h"
#include "guarded_pixels.h"
#include "reduction.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace {

using vistrel_fuzz::CropInput;
using vistrel_test::GuardedPixels;
using vistrel_test::MarkedRecord;

constexpr int64_t kMaxInt = INT32_MAX;
constexpr int64_t kMaxPixels = int64_t{1} << 22;       // near 4 MP: larger sound screens are skipped
constexpr int64_t kMaxTouchedBytes = int64_t{64} << 20;  // pages that the described rows occupy
constexpr int kRenderPixels = 320 * 240;                 // screens are rendered at most this large, then scaled

// A synthetic screen of the described size, rendered small and scaled up so that even
// a large screen costs little.
cv::Mat Render(const CropInput& input) {
    const int32_t width = input.info.width;
    const int32_t height = input.info.height;
    const double shrink = std::max(1.0, std::sqrt(static_cast<double>(width) * height / kRenderPixels));
    const auto side = [](double length) { return std::clamp(static_cast<int>(length), 64, kRenderPixels / 64); };
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = vistrel::synth::kAllScenes[input.scene % vistrel::synth::kAllScenes.size()];
    recipe.width = side(width / shrink);
    // The generator lays out landscape screens; a taller one is rendered at most twice as
    // tall as wide and stretched.
    recipe.height = std::min(side(height / shrink), 2 * recipe.width);
    recipe.channels = input.info.channels == 4 ? 4 : 3;
    recipe.seed = input.seed;
    recipe.infoBand = input.band;
    cv::Mat image = vistrel::synth::RenderScreen(recipe).image;
    if (image.cols != width || image.rows != height) {
        cv::resize(image, image, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    }
    return image;
}

// The raw bytes repeated over one packed row after another.
cv::Mat Repeat(const CropInput& input) {
    const size_t rowLength = static_cast<size_t>(input.info.width) * static_cast<size_t>(input.info.channels);
    cv::Mat image(input.info.height, static_cast<int>(rowLength), CV_8UC1);
    vistrel_fuzz::RepeatBytes(input.bytes, input.byteCount, image.data, image.total());
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CropInput input;
    if (!vistrel_fuzz::ParseCropInput(data, size, &input)) return -1;
    const ImageInfo info = input.info;
    const int64_t width = info.width;
    const int64_t height = info.height;
    const int64_t stride = info.stride;
    const int64_t channels = info.channels;
    const int64_t rowLength = width * channels;
    const int64_t span = std::abs(stride) * std::max<int64_t>(height - 1, 0);

    // Descriptions that the contract refuses, whatever the pixels show.
    const bool sized = width > 0 && height > 0 && width * height <= kMaxInt && rowLength * height <= kMaxInt &&
                       span <= kMaxInt;
    const bool usable = (channels == 3 || channels == 4) && sized;
    const int32_t f = usable ? vistrel::ScaleFactor(info.width, info.height) : 1;
    const bool refused = !usable || width / f == 0 || height / f == 0;

    // Exactly the described bytes, where that is affordable. A description refused for its
    // channels, sizes or limits must not be read at all; one that is only too small to
    // reduce may be (its rows are packed before the resize refuses), so like a sound one
    // it is left out when too large for a fuzz run.
    bool affordable = sized && width * height <= kMaxPixels;
    if (affordable) {
        const int64_t page = 4096;
        affordable = std::min(span + rowLength, height * ((rowLength + page - 1) / page + 1) * page) <= kMaxTouchedBytes;
    }
    if (!affordable && usable) return -1;
    GuardedPixels unreadable;
    std::vector<uint8_t> packed;
    const uint8_t* pixels = unreadable.pixels();
    GuardedPixels guarded(affordable ? info.width : 0, affordable ? info.height : 0, info.stride, info.channels);
    if (affordable) {
        const cv::Mat image = input.rendered ? Render(input) : Repeat(input);
        guarded.FillRepeating(image.data, image.cols * image.elemSize(), image.rows, image.step);
        guarded.MakeReadOnly();
        pixels = guarded.pixels();
        if (!refused && stride != rowLength) packed = guarded.PackedCopy();
    }

    MarkedRecord record = MarkedRecord::Marked();
    const ImageInfo before = info;
    const bool found = CropImage(pixels, &info, &record.rect);
    FUZZ_CHECK(std::memcmp(&info, &before, sizeof info) == 0);
    FUZZ_CHECK(record.CanariesUntouched());
    if (refused) FUZZ_CHECK(!found);
    if (!found) {
        FUZZ_CHECK(record.Untouched());
        if (packed.empty()) return 0;
    } else {
        // Inside the part of the screenshot that the reduced image covers, in whole steps of f.
        const RegionRect& r = record.rect;
        FUZZ_CHECK(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0);
        FUZZ_CHECK(r.x % f == 0 && r.y % f == 0 && r.width % f == 0 && r.height % f == 0);
        FUZZ_CHECK(int64_t{r.x} + r.width <= width / f * f);
        FUZZ_CHECK(int64_t{r.y} + r.height <= height / f * f);
    }

    // Any stride gives the answer of the packed rows with the same visible pixels.
    if (!packed.empty()) {
        const ImageInfo packedInfo{info.width, info.height, static_cast<int32_t>(rowLength), info.channels};
        MarkedRecord reference = MarkedRecord::Marked();
        const bool referenceFound = CropImage(packed.data(), &packedInfo, &reference.rect);
        FUZZ_CHECK(referenceFound == found);
        FUZZ_CHECK(reference.SameBytes(record));
    }
    return 0;
}

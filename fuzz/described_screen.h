// The screenshot that a CropImage-layout fuzz input (crop_input.h) describes, as a caller
// hands it over: the pixels sit in a guarded, read-only buffer that holds exactly the bytes
// the description implies, or, for a description that must be refused, at an address that
// cannot be read. Any read outside the rows and any write at all crash the process, so a
// crash is the library's. The CropImage and VistrelLocate targets share it.
#ifndef VISTREL_FUZZ_DESCRIBED_SCREEN_H
#define VISTREL_FUZZ_DESCRIBED_SCREEN_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "crop_input.h"
#include "fuzz_support.h"
#include "guarded_pixels.h"
#include "reduction.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace vistrel_fuzz {

constexpr int64_t kMaxInt = INT32_MAX;
constexpr int64_t kMaxPixels = int64_t{1} << 22;         // near 4 MP: larger sound screens are skipped
constexpr int64_t kMaxTouchedBytes = int64_t{64} << 20;  // pages that the described rows occupy
constexpr int kRenderPixels = 320 * 240;                 // screens are rendered at most this large, then scaled

// What the contract says of a description, before any pixel is looked at.
struct Description {
    int64_t rowLength = 0;   // width * channels
    bool usable = false;     // channels 3 or 4, every size within 32 bits
    int32_t factor = 1;      // the reduction's scale factor, when usable
    bool refused = true;     // CropImage must answer false, whatever the pixels show
    bool affordable = false; // small enough to lay out for a fuzz run
};

inline Description Describe(const ImageInfo& info) {
    const int64_t width = info.width;
    const int64_t height = info.height;
    const int64_t channels = info.channels;
    Description d;
    d.rowLength = width * channels;
    const int64_t span = std::abs(int64_t{info.stride}) * std::max<int64_t>(height - 1, 0);
    const bool sized = width > 0 && height > 0 && width * height <= kMaxInt && d.rowLength * height <= kMaxInt &&
                       span <= kMaxInt;
    d.usable = (channels == 3 || channels == 4) && sized;
    d.factor = d.usable ? vistrel::ScaleFactor(info.width, info.height) : 1;
    d.refused = !d.usable || width / d.factor == 0 || height / d.factor == 0;
    // A description refused for its channels, sizes or limits must not be read at all; one
    // that is only too small to reduce may be (its rows are packed before the resize
    // refuses), so like a sound one it is left out when too large for a fuzz run.
    d.affordable = sized && width * height <= kMaxPixels;
    if (d.affordable) {
        const int64_t page = 4096;
        d.affordable = std::min(span + d.rowLength, height * ((d.rowLength + page - 1) / page + 1) * page) <=
                       kMaxTouchedBytes;
    }
    return d;
}

// A synthetic screen of the described size, rendered small and scaled up so that even
// a large screen costs little.
inline cv::Mat RenderDescribed(const CropInput& input) {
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
inline cv::Mat RepeatDescribed(const CropInput& input) {
    const size_t rowLength = static_cast<size_t>(input.info.width) * static_cast<size_t>(input.info.channels);
    cv::Mat image(input.info.height, static_cast<int>(rowLength), CV_8UC1);
    RepeatBytes(input.bytes, input.byteCount, image.data, image.total());
    return image;
}

// The pixels of an input: the described rows, read-only, when the description is
// affordable; otherwise an address that must never be read.
class DescribedScreen {
public:
    DescribedScreen(const CropInput& input, const Description& d)
        : guarded_(d.affordable ? input.info.width : 0, d.affordable ? input.info.height : 0, input.info.stride,
                   input.info.channels) {
        pixels_ = unreadable_.pixels();
        if (!d.affordable) return;
        const cv::Mat image = input.rendered ? RenderDescribed(input) : RepeatDescribed(input);
        guarded_.FillRepeating(image.data, image.cols * image.elemSize(), image.rows, image.step);
        guarded_.MakeReadOnly();
        pixels_ = guarded_.pixels();
    }

    const uint8_t* pixels() const { return pixels_; }
    // The visible rows back to back: the same screen with a packed stride.
    std::vector<uint8_t> PackedCopy() const { return guarded_.PackedCopy(); }

private:
    vistrel_test::GuardedPixels unreadable_;
    vistrel_test::GuardedPixels guarded_;
    const uint8_t* pixels_ = nullptr;
};

}  // namespace vistrel_fuzz

#endif  // VISTREL_FUZZ_DESCRIBED_SCREEN_H

/*
 * Converts one frame's raw samples to 8-bit BGR, with the layout checked before any pixel is read.
 * SamplesToBgr first asks FrameBytes for the least length the layout needs, where 0 means refused,
 * then branches on samples per pixel. Gray is rescaled and windowed sample by sample; colour is
 * first gathered into an 8-bit image in the file's channel order, which OpenCV then converts. The
 * helpers do no bounds checks of their own and rely on those made by SamplesToBgr. No state is
 * kept between calls, and *bgr stays untouched when the answer is false.
 */
#include "colour.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace vistrel::tools {
namespace {

bool IsYbr422(const SampleLayout& layout) { return layout.photometric == "YBR_FULL_422"; }

// One stored gray sample, sign-extended from bitsStored and rescaled.
double GraySample(const uint8_t* data, size_t index, const SampleLayout& layout) {
    uint32_t raw = data[index];
    // Sixteen-bit samples are put together byte by byte, low byte first, so neither the host's
    // byte order nor the buffer's alignment matters.
    if (layout.bitsAllocated == 16)
        raw = static_cast<uint32_t>(data[2 * index]) | (static_cast<uint32_t>(data[2 * index + 1]) << 8);
    // Bits above bitsStored may hold something other than the sample, so they are cleared before
    // the sign is judged. A shift by 32 would be undefined, hence the separate case.
    const uint32_t mask = layout.bitsStored >= 32 ? 0xffffffffU : (1U << layout.bitsStored) - 1U;
    raw &= mask;
    int64_t value = raw;
    // With 12 bits stored, raw 4095 has its top bit set and becomes 4095 - 4096 = -1, while 2047
    // stays as it is.
    if (layout.signedSamples && layout.bitsStored > 0 && (raw & (1U << (layout.bitsStored - 1))) != 0)
        value -= static_cast<int64_t>(mask) + 1;
    return static_cast<double>(value) * layout.slope + layout.intercept;
}

// Gray samples to 8 bits. With a window: the linear VOI function of the DICOM standard;
// without one, the whole range the stored bits can hold, so that every frame of a clip
// maps alike (a per-frame minimum and maximum would flicker).
void GrayToBgr(const uint8_t* data, const SampleLayout& layout, cv::Mat* bgr) {
    double lo = 0.0;
    double hi = 255.0;
    // Centre 40 and width 400 give lo = -160 and hi = 239. A width below 1 falls back to the full
    // stored range.
    if (layout.hasWindow && layout.windowWidth >= 1.0) {
        lo = layout.windowCenter - 0.5 - (layout.windowWidth - 1.0) / 2.0;
        hi = layout.windowCenter - 0.5 + (layout.windowWidth - 1.0) / 2.0;
    } else {
        // For 12 signed bits, least is -2048 and span 4095, so the range ends at 2047 before
        // rescaling.
        const double span = std::ldexp(1.0, layout.bitsStored) - 1.0;
        const double least = layout.signedSamples ? -std::ldexp(1.0, layout.bitsStored - 1) : 0.0;
        const double a = least * layout.slope + layout.intercept;
        const double b = (least + span) * layout.slope + layout.intercept;
        // A negative slope turns the two ends round; ordering them keeps lo at or below hi for the
        // division below.
        lo = std::min(a, b);
        hi = std::max(a, b);
    }
    const bool invert = layout.photometric == "MONOCHROME1";
    cv::Mat gray(layout.height, layout.width, CV_8UC1);
    // Here the general path would map 0..255 onto itself, so the byte can be copied without the
    // floating-point work.
    const bool eightBitIdentity = layout.bitsAllocated == 8 && !layout.hasWindow && !layout.signedSamples &&
                                  layout.bitsStored == 8 && layout.slope == 1.0 && layout.intercept == 0.0;
    size_t index = 0;
    for (int y = 0; y < layout.height; ++y) {
        uint8_t* row = gray.ptr(y);
        for (int x = 0; x < layout.width; ++x, ++index) {
            int level = 0;
            if (eightBitIdentity) {
                level = data[index];
            } else {
                const double v = GraySample(data, index, layout);
                // A window of width 1 makes lo equal hi; the mapping then becomes a threshold at
                // lo instead of a division by zero.
                const double t = hi > lo ? (v - lo) / (hi - lo) : (v > lo ? 1.0 : 0.0);
                level = static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * 255.0));
            }
            row[x] = static_cast<uint8_t>(invert ? 255 - level : level);
        }
    }
    cv::cvtColor(gray, *bgr, cv::COLOR_GRAY2BGR);
}

// Three samples a pixel, interleaved or planar, 8 or 16 bits, to an 8-bit image in the
// file's own sample order.
cv::Mat ThreeSamples(const uint8_t* data, const SampleLayout& layout) {
    cv::Mat out(layout.height, layout.width, CV_8UC3);
    const size_t pixels = static_cast<size_t>(layout.width) * layout.height;
    // Keeps the top eight of the stored bits: with 12 stored the shift is 4 and 4095 becomes 255.
    // Samples of eight bits or fewer are not stretched.
    const int shift = layout.bitsAllocated == 16 ? std::max(0, layout.bitsStored - 8) : 0;
    for (int y = 0; y < layout.height; ++y) {
        cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < layout.width; ++x) {
            const size_t p = static_cast<size_t>(y) * layout.width + x;
            for (int c = 0; c < 3; ++c) {
                // In a 4 by 2 image, sample 1 of pixel 3 is at 1 * 8 + 3 = 11 when planar and at 3
                // * 3 + 1 = 10 when interleaved.
                const size_t i = layout.planar ? c * pixels + p : p * 3 + c;
                uint32_t v = data[i];
                if (layout.bitsAllocated == 16)
                    v = (static_cast<uint32_t>(data[2 * i]) | (data[2 * i + 1] << 8)) >> shift;
                // Bits set above bitsStored can leave more than 255 after the shift; they saturate
                // rather than wrap.
                row[x][c] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
            }
        }
    }
    return out;
}

// Y Cb Cr (the file's order) to BGR, through OpenCV's full-range Y Cr Cb conversion.
void YbrToBgr(cv::Mat ybr, cv::Mat* bgr) {
    // The Mat is passed by value but shares its pixels with the caller's, so this swap changes the
    // caller's image too; callers must not read it afterwards.
    for (int y = 0; y < ybr.rows; ++y) {
        cv::Vec3b* row = ybr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < ybr.cols; ++x) std::swap(row[x][1], row[x][2]);
    }
    cv::cvtColor(ybr, *bgr, cv::COLOR_YCrCb2BGR);
}

}  // namespace

size_t FrameBytes(const SampleLayout& layout) {
    if (layout.width <= 0 || layout.height <= 0 || (layout.samples != 1 && layout.samples != 3) ||
        (layout.bitsAllocated != 8 && layout.bitsAllocated != 16))
        return 0;
    const uint64_t pixels = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
    const uint64_t perPixel =
        (IsYbr422(layout) && layout.samples == 3 ? 2U : static_cast<uint64_t>(layout.samples)) *
        static_cast<uint64_t>(layout.bitsAllocated / 8);
    // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing;
    // perPixel is at least 1 after the checks above.
    if (pixels > static_cast<uint64_t>(INT_MAX) / perPixel) return 0;
    return static_cast<size_t>(pixels * perPixel);
}

bool SamplesToBgr(const uint8_t* data, size_t length, const SampleLayout& layout, cv::Mat* bgr,
                  std::string* error) {
    const size_t needed = FrameBytes(layout);
    if (needed == 0) {
        *error = "unsupported samples: " + std::to_string(layout.samples) + " per pixel, " +
                 std::to_string(layout.bitsAllocated) + " bits allocated";
        return false;
    }
    // The shifts in GraySample and ThreeSamples depend on this range, so it must be checked before
    // either runs.
    if (layout.bitsStored < 1 || layout.bitsStored > layout.bitsAllocated) {
        *error = "bits stored " + std::to_string(layout.bitsStored) + " outside 1.." +
                 std::to_string(layout.bitsAllocated);
        return false;
    }
    const std::string& pi = layout.photometric;
    if (layout.samples == 1) {
        const bool full = length >= needed;
        if (!full) {
            *error = "pixel data shorter than the frame";
            return false;
        }
        if (pi != "MONOCHROME1" && pi != "MONOCHROME2") {
            *error = "unsupported photometric interpretation '" + pi + "' for one sample";
            return false;
        }
        GrayToBgr(data, layout, bgr);
        return true;
    }

    // The 4:2:2 label alone does not tell whether the chroma was already expanded, so the length
    // decides. A 4 by 2 frame of 8 bits takes 16 bytes packed and 24 expanded.
    const size_t upsampled =
        static_cast<size_t>(layout.width) * layout.height * 3 * (layout.bitsAllocated / 8);
    if (IsYbr422(layout) && length < upsampled) {
        // Stored 4:2:2: Y0 Y1 Cb Cr for each pair of pixels.
        if (length < needed || layout.bitsAllocated != 8 || layout.width % 2 != 0) {
            *error = "YBR_FULL_422 pixel data needs 8 bits, an even width and two bytes a pixel";
            return false;
        }
        cv::Mat ybr(layout.height, layout.width, CV_8UC3);
        const uint8_t* p = data;
        for (int y = 0; y < layout.height; ++y) {
            cv::Vec3b* row = ybr.ptr<cv::Vec3b>(y);
            for (int x = 0; x < layout.width; x += 2, p += 4) {
                // Both pixels of a pair take the same Cb and Cr, without interpolation. The loop
                // writes two pixels a step, which is why an odd width was refused.
                row[x] = cv::Vec3b(p[0], p[2], p[3]);
                row[x + 1] = cv::Vec3b(p[1], p[2], p[3]);
            }
        }
        YbrToBgr(ybr, bgr);
        return true;
    }
    if (length < upsampled) {
        *error = "pixel data shorter than the frame";
        return false;
    }
    cv::Mat samples = ThreeSamples(data, layout);
    if (pi == "RGB" || pi == "YBR_RCT" || pi == "YBR_ICT") {
        // The JPEG 2000 colour transforms are undone by its decoder: the samples are RGB.
        cv::cvtColor(samples, *bgr, cv::COLOR_RGB2BGR);
        return true;
    }
    // A 4:2:2 frame gets here only at its expanded length, when it is laid out just like YBR_FULL.
    if (pi == "YBR_FULL" || IsYbr422(layout)) {
        YbrToBgr(samples, bgr);
        return true;
    }
    *error = "unsupported photometric interpretation '" + pi + "' for three samples";
    return false;
}

}  // namespace vistrel::tools

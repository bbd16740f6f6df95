// The tools' colour layer for stored medical image samples: one decoded frame's bytes, in
// any photometric interpretation the tools take, to the 8-bit BGR image the analysis reads.
#ifndef VISTREL_TOOLS_MEDIA_COLOUR_H
#define VISTREL_TOOLS_MEDIA_COLOUR_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace vistrel::tools {

// How one frame's samples are laid out, as the file's header describes them.
struct SampleLayout {
    int width = 0;
    int height = 0;
    int samples = 1;        // samples per pixel: 1 or 3
    int bitsAllocated = 8;  // 8 or 16
    int bitsStored = 8;     // 1 .. bitsAllocated
    bool signedSamples = false;
    bool planar = false;  // one plane per sample instead of interleaved
    std::string
        photometric;  // "MONOCHROME1", "MONOCHROME2", "RGB", "YBR_FULL", "YBR_FULL_422", "PALETTE COLOR", ...
    bool hasWindow = false;  // a VOI window applies to gray samples
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    double slope = 1.0;  // modality rescale, applied before the window
    double intercept = 0.0;
};

// Bytes one frame of `layout` occupies, or 0 when the description is unusable or too large
// (its product overflows or passes 2 GiB). YBR_FULL_422 holds two samples per pixel.
size_t FrameBytes(const SampleLayout& layout);

// Converts one frame's bytes (little endian, FrameBytes(layout) of them) to CV_8UC3 BGR:
// RGB reordered; YBR_FULL and YBR_FULL_422 (4:2:2 pairs, or already upsampled to three
// samples) converted with the full-range ITU-R BT.601 matrix; gray rescaled, windowed (or
// the whole stored range mapped) to 8 bits, MONOCHROME1 inverted. PALETTE COLOR comes as the
// RGB of its lookup table, which GDCM applies. False with *error set for layouts it does not
// take.
bool SamplesToBgr(const uint8_t* data, size_t length, const SampleLayout& layout, cv::Mat* bgr,
                  std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_COLOUR_H

// Perturbed copies of a generated screen, degraded the way captures degrade: compressed,
// noisy, dimmed, tinted, downscaled, or cut down to the scan alone. The truth and the scan
// mask are carried along, so that a perturbed screen is scored like the one it came from.
#ifndef VISTREL_SYNTHETIC_PERTURB_H
#define VISTREL_SYNTHETIC_PERTURB_H

#include <array>

#include "synthetic_screen.h"

namespace vistrel::synth {

enum class Perturbation {
    kNone,       // the screen as generated
    kJpeg,       // JPEG at quality 70
    kNoise,      // Gaussian noise of sigma 3 on every channel
    kGain,       // every level times 0.55
    kTint,       // blue times 0.8, red plus 18
    kDownscale,  // 1.5 times smaller, area-averaged
    kScanAlone,  // cropped to the truth (a screen without scan stays as it is)
};

inline constexpr std::array<Perturbation, 7> kAllPerturbations = {
    Perturbation::kNone, Perturbation::kJpeg,      Perturbation::kNoise,    Perturbation::kGain,
    Perturbation::kTint, Perturbation::kDownscale, Perturbation::kScanAlone};

// "generated", "jpeg-q70", "noise-3", "gain-0.55", "tint", "downscale-1.5", "scan-alone".
const char* PerturbationName(Perturbation perturbation);

// False only for JPEG in a build without the image library's codecs.
bool PerturbationAvailable(Perturbation perturbation);

// The perturbed copy of `screen`; the same screen always gives the same pixels. Throws
// std::logic_error for a perturbation that is not available.
Screen Perturb(const Screen& screen, Perturbation perturbation);

// A capture's path through analog video or a compressed stream: noise on the colour
// (chroma) planes alone, then JPEG at a chosen quality. The truth and the mask stay.
struct CaptureDegradation {
    double chromaSigma = 0.0;  // noise on Cr and Cb in levels, smooth over a few pixels; 0 for none
    int jpegQuality = 0;       // 0 for none, else 1 to 100 (30 to 95 in the variety)
    uint64_t seed = 1;         // the noise follows from it
};

// The degraded copy of `screen`, with its channel count. Throws std::logic_error for JPEG in
// a build without the image library's codecs.
Screen DegradeCapture(const Screen& screen, const CaptureDegradation& degradation);

}  // namespace vistrel::synth

#endif  // VISTREL_SYNTHETIC_PERTURB_H

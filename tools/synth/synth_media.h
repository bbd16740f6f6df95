// vistrel-synth's clips and DICOM files: what --clip and --dicom add to a generated screen.
#ifndef VISTREL_TOOLS_SYNTH_MEDIA_H
#define VISTREL_TOOLS_SYNTH_MEDIA_H

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>

#include "synthetic_screen.h"

namespace vistrel::tools {

struct SynthMedia {
    std::string clip;   // empty, or steady, clock, liftoff, layout
    int frames = 60;    // frames of a clip (and of a multi-frame DICOM file)
    std::string dicom;  // empty, or a variant name (rgb, ybr_full_422, palette, rle, jpeg_baseline, ...)
};

// Adds --clip, --frames and --dicom to the program's options.
void AddSynthMediaOptions(CLI::App* app, SynthMedia* media);

// Writes <stem>.mkv (a clip, FFV1) or <stem>.dcm (DICOM, multi-frame with --clip) for the
// screen. For DICOM, *screen's image becomes what the encoding can hold, the PNG to compare
// with. Returns the written file's path, or an empty path with *error set.
std::filesystem::path WriteSynthMedia(const SynthMedia& media, const synth::ScreenRecipe& recipe,
                                      synth::Screen* screen, const std::filesystem::path& stem,
                                      std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_SYNTH_MEDIA_H

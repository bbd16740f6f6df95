/*
 * Registers the command-line options that choose a clip kind, a frame count and a DICOM encoding,
 * then turns those choices into one media file. The option fields are filled when CLI11 parses, so
 * the writer must run after that. It builds a clip recipe first; without a DICOM variant this goes
 * straight to the .mkv writer, otherwise frames are gathered in memory, brought to a common pixel
 * layout and written as .dcm.
 */
#include "synth_media.h"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "synthetic_clip.h"
#include "synthetic_dicom.h"

namespace vistrel::tools {

// CLI11 keeps references to the fields of *media, so it must outlive parsing.
void AddSynthMediaOptions(CLI::App* app, SynthMedia* media) {
    synth::QuietDicomWriter();
    app->add_option("--clip", media->clip,
                    "write <name>.mkv clips instead of screens: steady, clock (a running clock), liftoff "
                    "(black frames a third in) or layout (another layout half way)")
        ->type_name("KIND")
        ->check(CLI::IsMember({"steady", "clock", "liftoff", "layout"}));
    app->add_option("--frames", media->frames, "frames of each clip, 1 to 100000 (default 60)")
        ->type_name("N")
        ->check(CLI::Range(1, 100000));
    // Taking the accepted names from kAllDicomVariants keeps the option check in step with that
    // list.
    std::vector<std::string> variants;
    for (const synth::DicomVariant variant : synth::kAllDicomVariants)
        variants.emplace_back(synth::DicomVariantName(variant));
    app->add_option("--dicom", media->dicom,
                    "also write <name>.dcm in this encoding, with the scan as its ultrasound region (with "
                    "--clip: a multi-frame file); the PNG then holds what the encoding keeps")
        ->type_name("VARIANT")
        ->check(CLI::IsMember(variants));
}

std::filesystem::path WriteSynthMedia(const SynthMedia& media, const synth::ScreenRecipe& recipe,
                                      synth::Screen* screen, const std::filesystem::path& stem,
                                      std::string* error) {
    synth::ClipRecipe clip;
    clip.screen = recipe;
    clip.frames = media.clip.empty() ? 1 : media.frames;
    clip.clock = media.clip == "clock" || media.clip == "liftoff";
    // With 60 frames the black stretch starts at 20 and lasts 10; below 6 frames the division
    // gives 0, so max keeps one.
    if (media.clip == "liftoff") {
        clip.liftOffStart = clip.frames / 3;
        clip.liftOffLength = std::max(1, clip.frames / 6);
    }
    clip.layoutChange = media.clip == "layout";
    if (media.dicom.empty()) {
        const synth::ClipScenes scenes = synth::PrepareClip(clip);
        const std::filesystem::path path = stem.string() + ".mkv";
        return synth::WriteSyntheticClip(path, scenes, "FFV1", error) ? path : std::filesystem::path();
    }
    synth::DicomVariant variant = synth::DicomVariant::kRgb;
    synth::ParseDicomVariant(media.dicom, &variant);
    std::vector<cv::Mat> frames;
    if (media.clip.empty()) {
        frames.push_back(screen->image);
    } else {
        const synth::ClipScenes scenes = synth::PrepareClip(clip);
        for (int k = 0; k < clip.frames; ++k) frames.push_back(synth::RenderClipFrame(scenes, k));
    }
    // Conversion changes the channel count and so allocates a new buffer, leaving screen->image's
    // pixels untouched.
    for (cv::Mat& frame : frames)
        if (frame.channels() == 4)
            cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
        else if (frame.channels() == 1)
            cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
    // 4:2:2 shares chroma between horizontal pixel pairs, so an odd width loses its last column,
    // 641 becoming 640.
    if (variant == synth::DicomVariant::kYbrFull422 && frames[0].cols % 2 != 0)
        for (cv::Mat& frame : frames) frame = frame(cv::Rect(0, 0, frame.cols - 1, frame.rows)).clone();
    std::vector<synth::DicomRegion> regions;
    if (screen->hasScan) regions.push_back({screen->truth, 1, 1});
    const std::filesystem::path path = stem.string() + ".dcm";
    if (!synth::WriteSyntheticDicom(path, frames, variant, regions, error)) return {};
    // Reached only after a successful write; for a clip, the first frame alone becomes the
    // reference.
    screen->image = synth::DicomReference(frames[0], variant);
    return path;
}

}  // namespace vistrel::tools

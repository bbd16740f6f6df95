// Writes the seed corpus of the screenshot fuzz targets: small synthetic screenshots,
// rendered screens at the common sizes and every kind of edge description for CropImage and
// VistrelLocate (one input layout), and small gray images, masks and candidate lists for
// the analysis stages.
//
//   vistrel_fuzz_seeds <corpus folder>   (writes <folder>/crop_image/*, <folder>/locate/*,
//                                         <folder>/analysis_stages/*)
//
// Inputs that once made a target fail are kept beside the seeds as found-*, by hand.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "crop_input.h"
#include "synthetic_screen.h"

namespace {

namespace fs = std::filesystem;
using vistrel::synth::Scene;
using vistrel_fuzz::CropInput;

// Every seed is written under a fixed name with truncation, so a second run replaces its own files
// and leaves the found-* inputs alone. Names must differ within a folder, or the later seed
// overwrites the earlier one.
void Save(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(folder);
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test after the write
    // covers both cases.
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        std::exit(1);
    }
}

// The range from datastart to dataend belongs to the whole allocation and includes any gaps
// between rows, hence the clone for images that are not continuous. Pass whole images: a view of
// full rows counts as continuous, yet would yield its parent's bytes.
std::vector<uint8_t> Packed(const cv::Mat& image) {
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    return std::vector<uint8_t>(continuous.datastart, continuous.dataend);
}

cv::Mat Rendered(Scene scene, int width, int height, int channels, uint64_t seed, bool band) {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = scene;
    recipe.width = width;
    recipe.height = height;
    recipe.channels = channels;
    recipe.seed = seed;
    recipe.infoBand = band;
    return vistrel::synth::RenderScreen(recipe).image;
}

// A screenshot whose pixels travel in the input itself.
std::vector<uint8_t> RawScreen(Scene scene, int width, int height, int channels, int strideDelta, uint64_t seed) {
    // The pixels stay packed whatever strideDelta says. The target repeats them over packed rows
    // of width * channels, which they fill exactly once, and only then lays the rows out by the
    // stride. The vector has to outlive the encoding, because CropInput merely points at it.
    const std::vector<uint8_t> pixels = Packed(Rendered(scene, width, height, channels, seed, true));
    CropInput input;
    input.info = ImageInfo{width, height, width * channels + strideDelta, channels};
    input.bytes = pixels.data();
    input.byteCount = pixels.size();
    return vistrel_fuzz::EncodeCropInput(input);
}

// A screen that the target renders at the described size.
std::vector<uint8_t> RenderedScreen(Scene scene, const ImageInfo& info, uint16_t seed, bool band) {
    // No pixel bytes are set, so the seed is a header alone: 11 bytes when the compact form fits.
    CropInput input;
    input.info = info;
    input.rendered = true;
    // The target uses this byte as an index into kAllScenes, so it picks the same scene only while
    // that list follows the order of the enum.
    input.scene = static_cast<uint8_t>(scene);
    input.seed = seed;
    input.band = band;
    return vistrel_fuzz::EncodeCropInput(input);
}

// A description with a few pixel bytes to repeat.
std::vector<uint8_t> Described(const ImageInfo& info) {
    static const uint8_t kBytes[] = {12, 200, 37, 90, 255, 0, 141, 66, 8, 173, 29, 250, 101, 54, 77, 230};
    CropInput input;
    input.info = info;
    input.bytes = kBytes;
    input.byteCount = sizeof kBytes;
    return vistrel_fuzz::EncodeCropInput(input);
}

// CropImage's and VistrelLocate's seeds: their inputs have one layout.
void ScreenshotSeeds(const fs::path& folder) {
    Save(folder, "screen-sector-96x72x3", RawScreen(Scene::kSector, 96, 72, 3, 0, 1));
    Save(folder, "screen-dual-120x90x4-padded", RawScreen(Scene::kDual, 120, 90, 4, 8, 2));
    Save(folder, "screen-linear-100x80x3-bottom-up", RawScreen(Scene::kLinear, 100, 80, 3, -600, 3));
    Save(folder, "screen-thumbnail-96x72x4-short", RawScreen(Scene::kThumbnail, 96, 72, 4, -16, 4));
    Save(folder, "screen-none-96x72x3", RawScreen(Scene::kNone, 96, 72, 3, 0, 5));

    Save(folder, "rendered-sector-1920x1080x4", RenderedScreen(Scene::kSector, {1920, 1080, 7680, 4}, 11, true));
    Save(folder, "rendered-dual-1366x768x3-padded", RenderedScreen(Scene::kDual, {1366, 768, 4102, 3}, 12, true));
    Save(folder, "rendered-thumbnail-800x600x4-short",
         RenderedScreen(Scene::kThumbnail, {800, 600, 3192, 4}, 13, false));
    Save(folder, "rendered-linear-1280x1024x3-bottom-up",
         RenderedScreen(Scene::kLinear, {1280, 1024, -3840, 3}, 14, true));
    Save(folder, "rendered-full-640x480x3-zero-stride", RenderedScreen(Scene::kFull, {640, 480, 0, 3}, 15, false));
    Save(folder, "rendered-none-2560x1440x4", RenderedScreen(Scene::kNone, {2560, 1440, 10240, 4}, 16, true));
    Save(folder, "rendered-sector-599x600x3", RenderedScreen(Scene::kSector, {599, 600, 1797, 3}, 17, true));
    Save(folder, "rendered-sector-600x600x3", RenderedScreen(Scene::kSector, {600, 600, 1800, 3}, 18, true));
    Save(folder, "rendered-dual-1024x768x4-bottom-up-padded",
         RenderedScreen(Scene::kDual, {1024, 768, -4160, 4}, 19, false));

    Save(folder, "edge-channels-2", Described({64, 48, 128, 2}));
    Save(folder, "edge-channels-5", Described({64, 48, 320, 5}));
    Save(folder, "edge-width-0", Described({0, 48, 0, 3}));
    Save(folder, "edge-height-0", Described({64, 0, 192, 3}));
    Save(folder, "edge-width-negative", Described({-64, 48, 192, 3}));
    Save(folder, "edge-height-negative", Described({64, -48, 192, 4}));
    Save(folder, "edge-one-pixel", Described({1, 1, 3, 3}));
    Save(folder, "edge-too-narrow-2x500000", Described({2, 500000, 6, 3}));
    Save(folder, "edge-too-low-500000x2", Described({500000, 2, 2000000, 4}));
    Save(folder, "edge-size-past-32-bits", Described({23171, 23170, 92684, 4}));
    Save(folder, "edge-size-past-64-bits", Described({INT32_MAX, INT32_MAX, 0, 3}));
    Save(folder, "edge-span-past-32-bits", Described({16, 3, 1 << 30, 3}));
    Save(folder, "edge-stride-int-min", Described({16, 2, INT32_MIN, 4}));
    Save(folder, "edge-largest-stride", Described({64, 2, INT32_MAX, 3}));
    Save(folder, "edge-largest-negative-stride", Described({64, 2, -INT32_MAX, 4}));
}

// Header: columns, rows, flags (banner, binary mask, padding << 2), analysed-area top,
// candidate count; then bytes.
std::vector<uint8_t> Stages(int cols, int rows, int flags, int areaTop, int candidates, const std::vector<uint8_t>& bytes) {
    // The target keeps only the low seven bits of columns and rows, so 127 is the largest side
    // that survives, before the factor of eight that flag 0x20 adds.
    std::vector<uint8_t> out{static_cast<uint8_t>(cols), static_cast<uint8_t>(rows), static_cast<uint8_t>(flags),
                             static_cast<uint8_t>(areaTop), static_cast<uint8_t>(candidates)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

void AnalysisStageSeeds(const fs::path& folder) {
    cv::Mat gray;
    cv::cvtColor(Rendered(Scene::kSector, 120, 90, 3, 21, true), gray, cv::COLOR_BGR2GRAY);
    Save(folder, "screen-sector-120x90", Stages(120, 90, 0, 0, 0, Packed(gray)));
    cv::cvtColor(Rendered(Scene::kDual, 127, 96, 3, 22, true), gray, cv::COLOR_BGR2GRAY);
    Save(folder, "screen-dual-127x96-padded-area", Stages(127, 96, 3 << 2, 14, 0, Packed(gray)));

    // A bright band over a dark background: the banner stage's case.
    cv::Mat band(60, 80, CV_8UC1, cv::Scalar(10));
    // Of 60 rows the banner check counts int(60 * 0.18) = 10 as examined, so a band of 8 rows ends
    // inside them.
    band.rowRange(0, 8).setTo(200);
    Save(folder, "band-80x60", Stages(80, 60, 0, 0, 0, Packed(band)));

    // Speckle inside a flat frame: the texture mask's case.
    cv::Mat speckle(72, 96, CV_8UC1, cv::Scalar(30));
    cv::RNG rng(23);
    // A view that shares its pixels with speckle, so filling it changes the image that is saved.
    cv::Mat inner = speckle(cv::Rect(12, 10, 70, 50));
    rng.fill(inner, cv::RNG::UNIFORM, 70, 130);
    Save(folder, "texture-96x72", Stages(96, 72, 1, 0, 0, Packed(speckle)));

    // The same speckle bytes over a 640 x 640 image: blocks of 7 pixels.
    std::vector<uint8_t> speckleBytes(6007);
    // The matrix wraps the vector's memory, so the fill lands in speckleBytes; the vector must not
    // be resized in between.
    cv::Mat speckleRow(1, static_cast<int>(speckleBytes.size()), CV_8UC1, speckleBytes.data());
    rng.fill(speckleRow, cv::RNG::UNIFORM, 70, 130);
    // Flag 0x20 turns 80 into 640, and ceil(640 / 100.0) = 7 exceeds the minimum block of 6. The
    // grid covers 91 * 7 = 637 pixels, leaving a margin of 3.
    Save(folder, "texture-large-640x640", Stages(80, 80, 0x20, 0, 0, speckleBytes));

    std::vector<uint8_t> levels(36);
    // One minimum-size block with 36 different levels: its entropy is log2(36), about 5.17, the
    // most 36 pixels can have.
    for (int k = 0; k < 36; ++k) levels[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
    Save(folder, "levels-0-35-6x6", Stages(6, 6, 0, 0, 0, levels));

    std::vector<uint8_t> ramp;
    // Each 6 x 6 block holds six levels equally often, so its entropy is log2(6), about 2.58,
    // below the 3.0 a scan-like block must exceed.
    for (int j = 0; j < 64; ++j) ramp.push_back(static_cast<uint8_t>(100 + j % 6));
    Save(folder, "ramp-64x40", Stages(64, 40, 1 << 2, 0, 0, ramp));

    // A ring with a region in its hole, as a 0/255 mask.
    cv::Mat ring(40, 40, CV_8UC1, cv::Scalar(0));
    cv::rectangle(ring, cv::Rect(4, 4, 32, 32), cv::Scalar(255), 4);
    ring(cv::Rect(15, 15, 10, 10)).setTo(255);
    Save(folder, "ring-40x40", Stages(40, 40, 2, 0, 0, Packed(ring)));

    // Areas 5, 9, 9, 2 (stored times four) with their boxes.
    const std::vector<uint8_t> candidates{20, 0, 10, 10, 49, 39, 36, 0, 70, 20, 29, 59,
                                          36, 0, 0, 0, 9, 9,    8, 0,  5, 5,  2,  2};
    // Ranking gives the order 1, 2, 0, 3, the tie going to the lower index. The second area
    // exceeds a tenth of the first, so boxes (70, 20, 30, 60) and (0, 0, 10, 10) merge into (0, 0,
    // 100, 80).
    Save(folder, "candidates-5-9-9-2", Stages(8, 8, 0, 0, 4, candidates));
    Save(folder, "flat-64x48", Stages(64, 48, 0, 0, 0, {128}));
    Save(folder, "empty-0x0", Stages(0, 0, 0, 0, 0, {}));
    Save(folder, "no-columns-0x20", Stages(0, 20, 0, 0, 0, {1, 2, 3}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus(argv[1]);
    ScreenshotSeeds(corpus / "crop_image");
    ScreenshotSeeds(corpus / "locate");
    AnalysisStageSeeds(corpus / "analysis_stages");
    return 0;
}

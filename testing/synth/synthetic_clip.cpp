/*
 * Renders a clip frame by frame from one or two prepared screens. PrepareClip draws those screens
 * once and fixes the clock's place; RenderClipFrame then copies the screen an index belongs to and
 * paints new speckle, or near black during a lift-off, and the clock on the copy. The scenes stay
 * as they were, so frames can be asked for in any order and come out the same each time. ScreenAt
 * picks the screen for both the picture and its truth rectangle, which keeps the two in step.
 * WriteSyntheticClip needs PrepareClip's scenes and renders the frames in order into a video file.
 */
#include "synthetic_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace vistrel::synth {
namespace {

constexpr double kMotionContrast = 14.0;  // gray levels per standard deviation of the moving speckle
constexpr double kFramesPerSecond = 25.0;

// A fresh speckle grain for one frame: noise at the texel's scale, smoothed up to the screen.
cv::Mat FrameSpeckle(cv::Size size, double texel, uint64_t seed) {
    cv::RNG rng(seed);
    // A box of 800 x 600 at texel 2 gets 400 x 300 noise values; the lower bound of 1 keeps a
    // source to resize from when the box is smaller than a texel.
    const cv::Size coarse(std::max(1, static_cast<int>(size.width / texel)),
                          std::max(1, static_cast<int>(size.height / texel)));
    cv::Mat noise(coarse, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, kMotionContrast);
    cv::Mat out;
    cv::resize(noise, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

double TexelOf(const ScreenRecipe& recipe) {
    // A 1200 x 900 screen gives 1039 / 600 = 1.73 pixels; anything up to 600 x 600 pixels in area
    // stays at 1.
    return std::max(1.0, std::sqrt(static_cast<double>(recipe.width) * recipe.height) / 600.0);
}

const Screen& ScreenAt(const ClipScenes& scenes, int index) {
    // With 60 frames, 0 to 29 show the first screen and 30 to 59 the second. The reference points
    // into `scenes`, which must outlive it.
    return scenes.recipe.layoutChange && index >= scenes.recipe.frames / 2 ? scenes.second : scenes.first;
}

}  // namespace

ClipScenes PrepareClip(const ClipRecipe& recipe) {
    ClipScenes scenes;
    scenes.recipe = recipe;
    scenes.recipe.frames = std::max(1, recipe.frames);
    scenes.first = RenderScreen(recipe.screen);
    if (recipe.layoutChange) {
        ScreenRecipe next = recipe.screen;
        next.seed = recipe.screen.seed + 7919;
        // Single view to two, or the other way round: the layouts always differ.
        next.scene = recipe.screen.scene == Scene::kDual ? Scene::kLinear : Scene::kDual;
        scenes.second = RenderScreen(next);
    }
    // RenderClipFrame takes a negative x as no clock.
    scenes.clock = cv::Point(-1, -1);
    if (recipe.clock && recipe.screen.scene != Scene::kFull) {
        // Top right or bottom left, wherever no scan lies.
        const int h = std::max(8, recipe.screen.height / 45);
        const cv::Rect topRight(recipe.screen.width - 8 * h, 2, 8 * h - 4, h + 4);
        const cv::Rect bottomLeft(4, recipe.screen.height - h - 6, 8 * h, h + 4);
        // Both layouts count, so one clock position serves the whole clip and does not jump at the
        // change.
        const cv::Rect scans = scenes.first.truth | (recipe.layoutChange ? scenes.second.truth : cv::Rect());
        scenes.clock = (topRight & scans).empty() ? cv::Point(topRight.x, topRight.y + h)
                                                  : cv::Point(bottomLeft.x, bottomLeft.y + h);
    }
    return scenes;
}

cv::Mat RenderClipFrame(const ClipScenes& scenes, int index) {
    const Screen& screen = ScreenAt(scenes, index);
    // A plain Mat copy would share pixels with the scenes, and each frame's speckle would pile up
    // on the last.
    cv::Mat frame = screen.image.clone();
    const ClipRecipe& recipe = scenes.recipe;
    const bool lifted = recipe.liftOffStart >= 0 && index >= recipe.liftOffStart &&
                        index < recipe.liftOffStart + recipe.liftOffLength;
    // A lift-off blackens a frozen scan too; otherwise a frozen scan keeps the screen's own
    // pixels.
    if (screen.hasScan && (!recipe.frozen || lifted)) {
        const cv::Rect box = screen.truth;
        const cv::Mat speckle = FrameSpeckle(box.size(), TexelOf(recipe.screen),
                                             recipe.screen.seed * 1000003ULL + static_cast<uint64_t>(index));
        const int channels = frame.channels();
        for (int y = 0; y < box.height; ++y) {
            const uint8_t* in = screen.scanMask.ptr<uint8_t>(box.y + y) + box.x;
            const float* change = speckle.ptr<float>(y);
            uint8_t* out = frame.ptr<uint8_t>(box.y + y) + box.x * channels;
            for (int x = 0; x < box.width; ++x, out += channels) {
                if (!in[x]) continue;
                // Only the first three channels change, so a fourth keeps its value. In a lift-off
                // the picture is dropped: a change of 20 gives level 4, one of -30 gives 0.
                for (int c = 0; c < 3; ++c)
                    out[c] = lifted ? static_cast<uint8_t>(std::clamp(change[x] * 0.1F + 2.0F, 0.0F, 6.0F))
                                    : cv::saturate_cast<uint8_t>(out[c] + change[x]);
            }
        }
    }
    if (scenes.clock.x >= 0) {
        // Must stay the formula of PrepareClip, which sized the clock's place with it.
        const int h = std::max(8, recipe.screen.height / 45);
        const double seconds = index / kFramesPerSecond;
        char text[32];
        // Frame 1510 is at 60.4 seconds and reads 01:00.40; the minutes wrap at 60.
        std::snprintf(text, sizeof text, "%02d:%05.2f", static_cast<int>(seconds / 60) % 60,
                      std::fmod(seconds, 60.0));
        int baseline = 0;
        const double scale =
            h / static_cast<double>(cv::getTextSize("0", cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &baseline).height);
        const cv::Rect field(scenes.clock.x, scenes.clock.y - h - 1, 7 * h, h + 3);
        frame(field & cv::Rect(0, 0, frame.cols, frame.rows)).setTo(cv::Scalar(10, 10, 10, 255));
        cv::putText(frame, text, scenes.clock, cv::FONT_HERSHEY_SIMPLEX, scale,
                    cv::Scalar(220, 220, 220, 255), 1, cv::LINE_AA);
    }
    return frame;
}

cv::Rect ClipFrameTruth(const ClipScenes& scenes, int index) { return ScreenAt(scenes, index).truth; }

bool ClipIsUnsteady(const ClipRecipe& recipe) {
    return recipe.layoutChange ||
           (recipe.liftOffStart >= 0 && recipe.liftOffLength > 0 && recipe.liftOffStart < recipe.frames);
}

bool WriteSyntheticClip(const std::filesystem::path& path, const ClipScenes& scenes,
                        const std::string& fourcc, std::string* error) {
    if (fourcc.size() != 4) {
        *error = "a codec is four characters";
        return false;
    }
    const cv::Size size(scenes.recipe.screen.width, scenes.recipe.screen.height);
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                           kFramesPerSecond, size);
    if (!writer.isOpened()) {
        *error = "cannot open a " + fourcc + " writer for " + path.string();
        return false;
    }
    for (int k = 0; k < scenes.recipe.frames; ++k) {
        cv::Mat frame = RenderClipFrame(scenes, k);
        // The writer is opened for colour frames, which have three channels.
        if (frame.channels() == 4) cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
        writer.write(frame);
    }
    writer.release();
    return true;
}

}  // namespace vistrel::synth

// Synthetic screenshots of an ultrasound machine, with the true scan rectangle.
//
// A screen is a dark interface (optional information band along the top, side panels
// with text and buttons, a toolbar along the bottom) around a scan image of speckle
// texture. The same ScreenRecipe always gives the same pixels: all randomness comes from
// a cv::RNG seeded with ScreenRecipe::seed, never from global state.
#ifndef VISTREL_SYNTHETIC_SCREEN_H
#define VISTREL_SYNTHETIC_SCREEN_H

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string_view>

namespace vistrel::synth {

// What the scan area of a screen shows.
enum class Scene {
    kSector,     // one fan-shaped scan (phased or convex probe)
    kLinear,     // one rectangular scan (linear probe)
    kDual,       // two views of equal size side by side; the truth is their union
    kThumbnail,  // one scan plus a small review thumbnail in the left panel; the truth is the scan
    kFull,       // the scan fills the whole screen (an exported, already cropped frame)
    kNone,       // the interface with an empty, black scan area: no scan exists
};

inline constexpr std::array<Scene, 6> kAllScenes = {Scene::kSector,    Scene::kLinear, Scene::kDual,
                                                    Scene::kThumbnail, Scene::kFull,   Scene::kNone};

// Lower-case name of a scene ("sector", "linear", "dual", "thumbnail", "full", "none").
const char* SceneName(Scene scene);

// The scene named `name`; false for an unknown name.
bool ParseScene(std::string_view name, Scene* scene);

struct ScreenRecipe {
    Scene scene = Scene::kSector;
    int width = 1920;      // at least 64
    int height = 1080;     // at least 64
    int channels = 3;      // 3 (BGR) or 4 (BGRA, alpha 255)
    uint64_t seed = 1;     // layout, colours, text and texture all follow from it
    bool infoBand = true;  // a uniformly coloured information band along the top
};

struct Screen {
    cv::Mat image;  // CV_8UC3 or CV_8UC4, recipe.height x recipe.width, rows back to back
    bool hasScan = false;
    cv::Rect truth;  // the smallest rectangle around every scan pixel; empty when !hasScan
    cv::Mat scanMask;  // CV_8UC1, 255 where the scan's texture was laid; all 0 when !hasScan
};

// Renders the screen that `recipe` describes. Throws std::invalid_argument for a size
// under 64 x 64 or a channel count other than 3 or 4.
Screen RenderScreen(const ScreenRecipe& recipe);

}  // namespace vistrel::synth

#endif  // VISTREL_SYNTHETIC_SCREEN_H

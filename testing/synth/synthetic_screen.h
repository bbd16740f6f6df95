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

    // Harder screens, all off by default (a recipe without them renders as before). Their
    // randomness comes from a second generator, so the rest of the screen stays the same.
    enum class Flanks { kLit, kDark, kBlack };
    Flanks flanks = Flanks::kLit;  // lit; the outer quarter of each scan row at both ends dim
                                   // with faint echo; or its left two fifths exactly the
                                   // background's colour
    double noiseSigma = 0.0;       // gray-level noise over the whole screen (a capture's noise floor)
    bool colourDoppler = false;    // a colour-flow box inside the scan and a colour bar beside it
    bool stackedStrip = false;     // sector and linear scenes: a small 2D view above a wide
                                   // Doppler or M-mode strip; the truth is their union
    bool scanOnly = false;         // the scan alone, cropped to its truth, no interface
    bool darkFarField = false;     // the deepest two fifths of the scan's rows dim with faint echo
    bool anechoicBand = false;     // the scan's rows from a sixteenth to a half of its height exactly
                                   // the background's colour (fluid right under the probe)
    bool wideFan = false;          // sector scenes: a fan 55 to 62 degrees either side of its axis
    bool roundCorners = false;     // sector scenes: the far arc curves up toward the sides, so
                                   // the corners lie inside a circle about the apex
    bool traceStrip = false;       // with stackedStrip: the strip is a bright trace over a baseline
                                   // on the background, not texture
    bool barAgainstScan = false;   // with colourDoppler: a wider colour bar touches the scan's side
    bool narrowCore = false;       // sector scenes: below the near field (the top sixth of the
                                   // scan's rows) only the middle third of each row shows echo,
                                   // the rest exactly the background's colour
    bool nearFieldApart = false;   // with narrowCore: the near field at a high gain (its levels
                                   // stretched fourfold) above rows to a quarter of the height black

    // Other surroundings and scan shapes, off by default as well, each drawn from a generator
    // of its own so that a recipe without them renders as before.
    enum class Surround {
        kMachine,    // the machine's dark interface described above
        kLightPage,  // a light page or window (a figure, a web viewer, a report): text lines, a
                     // light toolbar, the scan on its black viewport or straight on the page
        kPhone,      // a phone or tablet app: status bar, toolbars, big round buttons and menus
                     // around a small scan on black, light or dark theme
        kPanels,     // a desktop program: line plots, a 3D view and property panes with text and
                     // sliders beside the scan's black view; the truth is the scan alone
    };
    Surround surround = Surround::kMachine;
    bool lightTheme = false;       // kPhone and kPanels: light panels (the scan's view stays black)
    bool faintFlanks = false;      // a frame grabber's capture: the scan's flanks and far field fade
                                   // gradually to near-black; analog noise, a slight blur
    bool interlace = false;        // with faintFlanks: every other row a little darker
    enum class Outline { kNone, kLine, kTicks };
    Outline outline = Outline::kNone;  // a 1-2 px gray or coloured line around the imaging area
                                       // (its shape or its box), or depth ticks against its side
    bool trapezoid = false;        // sector, linear and thumbnail scenes: a zoomed trapezoid (flat or
                                   // curved bottom, sometimes cut by the sides) filling most of the area
    bool smallScan = false;        // the scan area shrinks so that the scan covers 5 to 15 % of the screen
    bool darkScan = false;         // probe in air or low gain: the scan near-black with faint texture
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

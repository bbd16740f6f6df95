/*
 * Turns a seed into a random test screen. DrawVariety draws the surroundings first, because the
 * size, the scene and several options depend on them, then fills a recipe and the settings for
 * capture degradation. RenderVariety paints that recipe and degrades the result if a degradation
 * is switched on, while OptionNames lists the recipe's unusual choices as strings. The random
 * choices in this code come from one generator seeded in DrawVariety, so adding, removing or
 * moving a draw changes the screens that existing seeds give.
 */
#include "synthetic_variety.h"

#include <algorithm>
#include <cmath>

namespace vistrel::synth {
namespace {

using Surround = ScreenRecipe::Surround;

// Chances per screen, each drawn from its own uniform number in a fixed order, so that
// every decision of a seed stays where it is when another chance changes.
constexpr double kLightPage = 0.2;
constexpr double kPhone = 0.18;
// The three shares add up to 0.58, which leaves 0.42 for the machine.
constexpr double kPanels = 0.2;  // the rest: the machine's interface

// Sizes: most screens landscape, widths log-uniform and mostly under full HD (the set stays
// quick to write, and the network sees screens reduced anyway); some square DICOM-like frames;
// phones portrait, a fifth of them tablets in landscape.
constexpr double kSquare = 0.16;
// Added to kSquare when compared, so portrait takes the numbers from 0.16 up to 0.24. Neither
// share applies to phones.
constexpr double kPortrait = 0.08;
// A share of the landscape screens alone, not of all screens.
constexpr double kWideBeyondFullHd = 0.15;

// Rounds down to an even number, and never below 64: 1079.9 gives 1078.
int Even(double side) { return std::max(64, 2 * static_cast<int>(side / 2.0)); }

// Takes four numbers whichever branch uses them, so the draws that follow in DrawVariety stay in
// step for every kind of screen.
cv::Size DrawSize(Surround surround, cv::RNG& draw) {
    const double kind = draw.uniform(0.0, 1.0);
    const double a = draw.uniform(0.0, 1.0);
    const double b = draw.uniform(0.0, 1.0);
    const double c = draw.uniform(0.0, 1.0);
    if (surround == Surround::kPhone) {
        if (kind < 0.8) {
            // Height runs from 16:9 to 19.5:9 of the width, so a width of 1080 reaches at most
            // 2340.
            const double width = 720 + a * 360;
            return {Even(width), Even(std::min(2340.0, width * (16.0 / 9.0 + b * 3.5 / 9.0)))};
        }
        const double width = 1024 + a * 1024;
        return {Even(width), Even(width * (0.62 + b * 0.15))};
    }
    if (kind < kSquare) {
        const int side = Even(512 + a * 512);
        return {side, side};
    }
    if (kind < kSquare + kPortrait) {
        const double width = 480 + a * 800;
        return {Even(width), Even(width * (1.2 + b * 0.3))};
    }
    static const double kAspects[] = {1.25, 4.0 / 3.0, 1.5, 1.6, 16.0 / 9.0, 1.85, 2.0};
    // Equal steps of a multiply the width by equal factors: in the range from 480 to 1920, a = 0.5
    // gives 960, not the midpoint 1200.
    const double width = c < kWideBeyondFullHd ? 1920.0 * std::pow(2560.0 / 1920.0, a)
                                               : 480.0 * std::pow(1920.0 / 480.0, a);
    // Each of the seven aspects is equally likely: b = 0.5 gives index 3, so 1.6, and a width of
    // 960 gets a height of 600. The clamp keeps the index inside the table should b reach 1.
    const double aspect = kAspects[std::min<int>(static_cast<int>(b * std::size(kAspects)), std::size(kAspects) - 1)];
    return {Even(width), Even(width / aspect)};
}

Scene DrawScene(bool machine, double u) {
    if (u < 0.36) return Scene::kSector;
    if (u < 0.64) return Scene::kLinear;
    if (u < 0.76) return Scene::kDual;
    if (u < 0.81) return Scene::kNone;
    if (!machine) return u < 0.9 ? Scene::kSector : Scene::kLinear;
    if (u < 0.9) return Scene::kThumbnail;
    if (u < 0.95) return Scene::kFull;
    return Scene::kSector;
}

}  // namespace

VarietyScreen DrawVariety(uint64_t seed) {
    // The product wraps modulo 2^64, and since the factor is odd, different seeds still give
    // different values here.
    cv::RNG draw(seed * 0xA24BAED4963EE407ull + 0x5BD1E995ull);
    const auto chance = [&](double p) { return draw.uniform(0.0, 1.0) < p; };
    VarietyScreen v;
    ScreenRecipe& r = v.recipe;
    r.seed = seed;
    const double look = draw.uniform(0.0, 1.0);
    r.surround = look < kLightPage                      ? Surround::kLightPage
                 : look < kLightPage + kPhone           ? Surround::kPhone
                 : look < kLightPage + kPhone + kPanels ? Surround::kPanels
                                                        : Surround::kMachine;
    const bool machine = r.surround == Surround::kMachine;
    const cv::Size size = DrawSize(r.surround, draw);
    r.width = size.width;
    r.height = size.height;
    r.scene = DrawScene(machine, draw.uniform(0.0, 1.0));
    const bool sector = r.scene == Scene::kSector;
    const bool single = sector || r.scene == Scene::kLinear;

    // Here and below, chance() stands first in the condition: after && or || it could be skipped,
    // and every later draw of that seed would shift.
    r.infoBand = chance(0.65) || !machine;  // only the machine's interface has the band
    const double flanks = draw.uniform(0.0, 1.0);
    r.flanks = flanks < 0.1    ? ScreenRecipe::Flanks::kDark
               : flanks < 0.15 ? ScreenRecipe::Flanks::kBlack
                               : ScreenRecipe::Flanks::kLit;
    // Drawn even when the noise stays off, again to keep the sequence; chroma and quality below
    // work likewise.
    const double sigma = draw.uniform(1.0, 4.0);
    r.noiseSigma = chance(0.15) ? sigma : 0.0;
    r.colourDoppler = chance(0.15);
    r.barAgainstScan = chance(0.3) && r.colourDoppler;
    r.stackedStrip = chance(0.08) && single;
    // Needs stackedStrip already set. The options that build on another one, such as
    // nearFieldApart and interlace, must come after it.
    r.traceStrip = chance(0.5) && r.stackedStrip;
    r.scanOnly = chance(0.04);
    // Figures on a page often show scans with large black parts.
    const bool page = r.surround == Surround::kLightPage;
    r.darkFarField = chance(page ? 0.25 : 0.12);
    r.anechoicBand = chance(page ? 0.16 : 0.08);
    r.wideFan = chance(0.1) && sector;
    r.roundCorners = chance(0.1) && sector;
    r.narrowCore = chance(0.05) && sector;
    r.nearFieldApart = chance(0.5) && r.narrowCore;
    r.lightTheme = chance(0.5) && (r.surround == Surround::kPhone || r.surround == Surround::kPanels);
    r.faintFlanks = chance(0.15);
    r.interlace = chance(0.4) && r.faintFlanks;
    const double outline = draw.uniform(0.0, 1.0);
    r.outline = outline < 0.1    ? ScreenRecipe::Outline::kLine
                : outline < 0.18 ? ScreenRecipe::Outline::kTicks
                                 : ScreenRecipe::Outline::kNone;
    r.trapezoid = chance(0.15) && (single || r.scene == Scene::kThumbnail) && !r.stackedStrip;
    r.smallScan = chance(0.1) && r.scene != Scene::kFull;
    r.darkScan = chance(0.06);

    const double chroma = draw.uniform(1.5, 8.0);
    v.degradation.chromaSigma = chance(0.2) ? chroma : 0.0;
    // The upper bound is exclusive, so quality runs from 30 to 95. A jpegQuality of 0 means no
    // JPEG step, as RenderVariety tests.
    const int quality = draw.uniform(30, 96);
    v.degradation.jpegQuality = chance(0.35) && PerturbationAvailable(Perturbation::kJpeg) ? quality : 0;
    v.degradation.seed = seed;
    return v;
}

Screen RenderVariety(const VarietyScreen& variety) {
    const Screen screen = RenderScreen(variety.recipe);
    const CaptureDegradation& d = variety.degradation;
    return d.chromaSigma > 0.0 || d.jpegQuality > 0 ? DegradeCapture(screen, d) : screen;
}

// Usual choices such as lit flanks or the machine's surroundings add no name, so a plain recipe
// gives an empty list. Degradations are not part of the recipe and do not appear.
std::vector<std::string> OptionNames(const ScreenRecipe& r) {
    std::vector<std::string> names;
    const auto add = [&](bool on, const char* name) {
        if (on) names.emplace_back(name);
    };
    add(r.surround == Surround::kLightPage, "light_page");
    add(r.surround == Surround::kPhone, "phone");
    add(r.surround == Surround::kPanels, "panels");
    add(r.lightTheme, "light_theme");
    // Named when absent, as the band is the usual case.
    add(!r.infoBand, "no_band");
    add(r.flanks == ScreenRecipe::Flanks::kDark, "dark_flanks");
    add(r.flanks == ScreenRecipe::Flanks::kBlack, "black_flanks");
    add(r.noiseSigma > 0.0, "noise");
    add(r.colourDoppler, "colour_doppler");
    add(r.barAgainstScan, "bar_against_scan");
    add(r.stackedStrip, "stacked_strip");
    add(r.traceStrip, "trace_strip");
    add(r.scanOnly, "scan_only");
    add(r.darkFarField, "dark_far_field");
    add(r.anechoicBand, "anechoic_band");
    add(r.wideFan, "wide_fan");
    add(r.roundCorners, "round_corners");
    add(r.narrowCore, "narrow_core");
    add(r.nearFieldApart, "near_field_apart");
    add(r.faintFlanks, "faint_flanks");
    add(r.interlace, "interlace");
    add(r.outline == ScreenRecipe::Outline::kLine, "outline");
    add(r.outline == ScreenRecipe::Outline::kTicks, "side_ticks");
    add(r.trapezoid, "trapezoid");
    add(r.smallScan, "small_scan");
    add(r.darkScan, "dark_scan");
    return names;
}

}  // namespace vistrel::synth

// The refined locator's exact answers, by its rules alone, on generated screens: the
// rectangle, every view, the kind and the confidence, to the pixel. The other refined tests
// ask whether an answer is close to the truth; these ask whether it is the same as before,
// so that a change meant to keep the answers (a rewrite, a faster kernel) shows each pixel it
// moves, and a change meant to move them shows which.
//
// The expected values are the locator's answers when the table was written. After a change
// that is meant to change answers, print the current table in source form:
//
//     VISTREL_PRINT_PINNED=1 build/bin/vistrel_refine_tests --gtest_filter='*Pinned*' --gtest_brief=1
//
// In that mode nothing is compared: each case prints its row, in the table's order. Paste the
// rows over the table and read the diff; each changed number is an answer that moved. The
// JPEG rows follow the codec too: a different JPEG library may move them.
//
// Besides the scenes, sizes (odd ones, four channels, reduction factors 1 to 5 and 9) and
// harder recipes, two kinds of rows hold what no recipe draws (see Edit): a dithered bar, gray
// only when each pair of pixels of an even reduction factor is averaged, and a capture cut
// through its scan with no background to snap the edges to, so that a view reaching the
// reduced image's last column and row must be carried to the screen's own edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

#include "refine.h"
#include "synthetic_perturb.h"
#include "synthetic_screen.h"

namespace {

using vistrel::refine::Confidence;
using vistrel::refine::LocateOptions;
using vistrel::refine::RefinedScan;
using vistrel::refine::ScanKind;
using vistrel::synth::Perturbation;
using vistrel::synth::Scene;
using vistrel::synth::Screen;
using vistrel::synth::ScreenRecipe;

// The harder screens a case asks for, combined with |.
enum Hard : uint32_t {
    kPlain = 0,
    kNoBand = 1u << 0,       // no information band along the top
    kDarkFlanks = 1u << 1,   // the outer quarter of each scan row dim
    kBlackFlank = 1u << 2,   // the left two fifths of each scan row the background's colour
    kNoise = 1u << 3,        // gray-level noise of sigma 4 over the whole screen
    kDoppler = 1u << 4,      // a colour-flow box in the scan, a colour bar beside it
    kBarAgainst = 1u << 5,   // ... the bar wider and against the scan's side
    kStacked = 1u << 6,      // a small 2D view above a wide strip
    kTrace = 1u << 7,        // ... the strip a bright trace on the background
    kScanOnly = 1u << 8,     // the scan alone, no interface
    kFarField = 1u << 9,     // the deepest two fifths of the scan dim
    kAnechoic = 1u << 10,    // a stretch under the top exactly the background's colour
    kWideFan = 1u << 11,     // a fan 55 to 62 degrees either side
    kRound = 1u << 12,       // a fan's corners inside the circle about its apex
    kNarrowCore = 1u << 13,  // below a fan's near field only its middle third echoes
    kNearApart = 1u << 14,   // ... the near field bright above a black stretch
};

struct HardName {
    Hard flag;
    const char* name;
};
constexpr HardName kHardNames[] = {
    {kNoBand, "kNoBand"},     {kDarkFlanks, "kDarkFlanks"}, {kBlackFlank, "kBlackFlank"},
    {kNoise, "kNoise"},       {kDoppler, "kDoppler"},       {kBarAgainst, "kBarAgainst"},
    {kStacked, "kStacked"},   {kTrace, "kTrace"},           {kScanOnly, "kScanOnly"},
    {kFarField, "kFarField"}, {kAnechoic, "kAnechoic"},     {kWideFan, "kWideFan"},
    {kRound, "kRound"},       {kNarrowCore, "kNarrowCore"}, {kNearApart, "kNearApart"},
};

// Changes made to a generated (and perturbed) screen, for what no recipe draws.
enum class Edit {
    kNone,
    // A bar of columns tinted alternately warm and cool, against the scan's right side: the
    // reduction averages each pair to gray, so at the reduced size it carries no colour.
    kDitheredBar,
    // The backdrop shaded from dark to light, so that no one level is common enough to be a
    // background, and the capture cut through the scan's lower right: the scan runs into the
    // screen's right and bottom edges.
    kShadedCut,
};

// Short names, so that a row of the table fits on one line.
using S = Scene;
using P = Perturbation;
using K = ScanKind;
using C = Confidence;
using E = Edit;

struct Pinned {
    const char* name;
    // The screen.
    Scene scene;
    int width, height, channels;
    uint64_t seed;
    uint32_t hard;
    Perturbation perturbation;
    Edit edit;
    // The answer: false and nothing else where the locator finds no scan.
    bool found;
    cv::Rect rect;
    ScanKind kind;
    Confidence confidence;
    std::vector<cv::Rect> views;
};

// clang-format off
const Pinned kCases[] = {
    {"sector", S::kSector, 800, 600, 3, 1, kPlain, P::kNone, E::kNone, true, {118, 70, 585, 444}, K::kSector, C::kHigh, {{118, 70, 585, 444}}},
    {"sector_4ch", S::kSector, 1920, 1080, 4, 2, kPlain, P::kNone, E::kNone, true, {429, 96, 1171, 833}, K::kSector, C::kHigh, {{429, 96, 1171, 833}}},
    {"sector_odd", S::kSector, 1001, 757, 3, 3, kNoBand, P::kNone, E::kNone, true, {184, 53, 716, 595}, K::kSector, C::kHigh, {{184, 53, 716, 595}}},
    {"sector_odd_4ch", S::kSector, 1921, 1081, 4, 4, kPlain, P::kNone, E::kNone, true, {338, 91, 1155, 845}, K::kSector, C::kHigh, {{338, 91, 1155, 845}}},
    {"linear", S::kLinear, 640, 480, 3, 2, kPlain, P::kNone, E::kNone, true, {150, 53, 371, 368}, K::kRectangle, C::kHigh, {{150, 53, 371, 368}}},
    {"linear_odd", S::kLinear, 1279, 719, 3, 5, kPlain, P::kNone, E::kNone, true, {455, 63, 595, 578}, K::kRectangle, C::kHigh, {{455, 63, 595, 578}}},
    {"linear_large", S::kLinear, 2083, 1455, 3, 1, kNoBand, P::kNone, E::kNone, true, {448, 88, 1237, 1196}, K::kRectangle, C::kHigh, {{448, 88, 1237, 1196}}},
    {"dual", S::kDual, 1024, 768, 3, 3, kPlain, P::kNone, E::kNone, true, {119, 72, 804, 429}, K::kSector, C::kHigh, {{119, 72, 394, 429}, {529, 72, 394, 429}}},
    {"dual_4k", S::kDual, 3840, 2160, 4, 1, kPlain, P::kNone, E::kNone, true, {666, 117, 2655, 1783}, K::kRectangle, C::kHigh, {{1998, 117, 1323, 1783}, {666, 117, 1323, 1783}}},
    {"thumbnail", S::kThumbnail, 1280, 720, 3, 4, kPlain, P::kNone, E::kNone, true, {355, 80, 712, 547}, K::kSector, C::kHigh, {{355, 80, 712, 547}}},
    {"full", S::kFull, 800, 600, 3, 5, kPlain, P::kNone, E::kNone, true, {0, 0, 800, 600}, K::kRectangle, C::kHigh, {{0, 0, 800, 600}}},
    {"none", S::kNone, 800, 600, 3, 6, kPlain, P::kNone, E::kNone, false, {}, K::kOther, C::kLow, {}},
    {"dark_flanks_sector", S::kSector, 800, 600, 3, 1, kDarkFlanks, P::kNone, E::kNone, true, {118, 70, 585, 444}, K::kSector, C::kMedium, {{118, 70, 585, 444}}},
    {"dark_flanks_linear", S::kLinear, 1280, 720, 3, 2, kDarkFlanks, P::kNone, E::kNone, true, {300, 81, 744, 550}, K::kRectangle, C::kMedium, {{300, 81, 744, 550}}},
    {"fan_corners_below_middle", S::kSector, 1920, 1080, 3, 8, kDarkFlanks, P::kNone, E::kNone, true, {443, 112, 1153, 806}, K::kSector, C::kMedium, {{443, 112, 1153, 806}}},
    {"black_flank", S::kSector, 800, 600, 3, 8, kBlackFlank, P::kNone, E::kNone, true, {182, 80, 515, 380}, K::kSector, C::kMedium, {{182, 80, 515, 380}}},
    {"black_flank_4ch", S::kSector, 1280, 720, 4, 3, kBlackFlank, P::kNone, E::kNone, true, {315, 58, 806, 579}, K::kSector, C::kMedium, {{315, 58, 806, 579}}},
    {"doppler_sector", S::kSector, 1024, 768, 3, 4, kDoppler, P::kNone, E::kNone, true, {120, 68, 784, 574}, K::kSector, C::kHigh, {{120, 68, 784, 574}}},
    {"doppler_linear", S::kLinear, 1920, 1080, 3, 2, kDoppler, P::kNone, E::kNone, true, {450, 121, 1130, 825}, K::kRectangle, C::kHigh, {{450, 121, 1130, 825}}},
    {"doppler_dark_flanks", S::kSector, 800, 600, 3, 1, kDarkFlanks | kDoppler, P::kNone, E::kNone, true, {118, 70, 585, 444}, K::kSector, C::kMedium, {{118, 70, 585, 444}}},
    {"bar_against_sector", S::kSector, 1024, 768, 3, 4, kDoppler | kBarAgainst, P::kNone, E::kNone, true, {120, 68, 790, 574}, K::kSector, C::kHigh, {{120, 68, 790, 574}}},
    {"bar_against_linear", S::kLinear, 1920, 1080, 3, 5, kDarkFlanks | kDoppler | kBarAgainst, P::kNone, E::kNone, true, {584, 56, 924, 887}, K::kRectangle, C::kMedium, {{584, 56, 924, 887}}},
    {"stacked_strip", S::kSector, 800, 600, 3, 2, kStacked, P::kNone, E::kNone, true, {122, 45, 574, 502}, K::kOther, C::kMedium, {{122, 234, 574, 313}, {317, 45, 184, 166}}},
    {"stacked_strip_linear", S::kLinear, 1280, 720, 3, 3, kStacked, P::kNone, E::kNone, true, {233, 52, 849, 573}, K::kOther, C::kMedium, {{233, 280, 849, 345}, {590, 52, 197, 208}}},
    {"trace_strip", S::kSector, 1280, 720, 3, 2, kStacked | kTrace, P::kNone, E::kNone, true, {193, 61, 913, 600}, K::kOther, C::kMedium, {{193, 427, 913, 234}, {504, 61, 300, 270}}},
    {"scan_only_linear", S::kLinear, 1280, 720, 3, 7, kScanOnly, P::kNone, E::kNone, true, {0, 0, 610, 574}, K::kRectangle, C::kMedium, {{0, 0, 610, 574}}},
    {"scan_only_sector", S::kSector, 800, 600, 3, 2, kScanOnly, P::kNone, E::kNone, true, {0, 0, 564, 401}, K::kSector, C::kHigh, {{0, 0, 564, 401}}},
    {"scan_only_dual", S::kDual, 1920, 1080, 4, 3, kScanOnly, P::kNone, E::kNone, true, {0, 0, 1521, 809}, K::kSector, C::kHigh, {{0, 0, 1521, 809}}},
    {"noise_sector", S::kSector, 800, 600, 3, 5, kNoise, P::kNone, E::kNone, true, {100, 46, 602, 464}, K::kSector, C::kMedium, {{100, 46, 602, 464}}},
    {"noise_linear", S::kLinear, 800, 600, 3, 1, kNoise, P::kNone, E::kNone, true, {266, 22, 362, 516}, K::kRectangle, C::kMedium, {{266, 22, 362, 516}}},
    {"noise_dual", S::kDual, 800, 600, 3, 6, kNoise, P::kNone, E::kNone, true, {406, 60, 278, 372}, K::kSector, C::kMedium, {{406, 60, 278, 372}}},
    {"far_field", S::kLinear, 1280, 720, 3, 1, kFarField, P::kNone, E::kNone, true, {437, 50, 558, 588}, K::kRectangle, C::kMedium, {{437, 50, 558, 588}}},
    {"far_field_sector", S::kSector, 1920, 1080, 3, 3, kFarField, P::kNone, E::kNone, true, {462, 63, 1137, 869}, K::kSector, C::kMedium, {{462, 63, 1137, 869}}},
    {"anechoic_band", S::kLinear, 800, 600, 3, 4, kAnechoic, P::kNone, E::kNone, true, {177, 63, 463, 473}, K::kRectangle, C::kMedium, {{177, 63, 463, 473}}},
    {"wide_dark_fan", S::kSector, 1280, 720, 3, 5, kDarkFlanks | kWideFan, P::kNone, E::kNone, true, {167, 73, 948, 502}, K::kSector, C::kMedium, {{167, 73, 948, 502}}},
    {"round_corners", S::kSector, 800, 600, 3, 1, kDarkFlanks | kRound, P::kNone, E::kNone, true, {164, 70, 495, 443}, K::kSector, C::kMedium, {{164, 70, 495, 443}}},
    {"round_corners_lit", S::kSector, 2083, 1455, 3, 6, kRound, P::kNone, E::kNone, true, {436, 179, 1213, 1059}, K::kSector, C::kHigh, {{436, 179, 1213, 1059}}},
    {"narrow_core", S::kSector, 800, 600, 3, 2, kNarrowCore, P::kNone, E::kNone, true, {128, 66, 566, 400}, K::kSector, C::kMedium, {{128, 66, 566, 400}}},
    {"near_field_apart", S::kSector, 1280, 720, 3, 1, kNarrowCore | kNearApart, P::kNone, E::kNone, true, {261, 69, 777, 577}, K::kSector, C::kMedium, {{261, 69, 777, 577}}},
    {"jpeg_dual", S::kDual, 640, 480, 3, 3, kPlain, P::kJpeg, E::kNone, true, {72, 39, 512, 278}, K::kSector, C::kMedium, {{326, 39, 258, 278}, {72, 39, 254, 278}}},
    {"jpeg_none", S::kNone, 640, 480, 3, 1, kPlain, P::kJpeg, E::kNone, false, {}, K::kOther, C::kLow, {}},
    {"noise_perturbed_linear", S::kLinear, 1024, 768, 3, 4, kPlain, P::kNoise, E::kNone, true, {220, 74, 598, 618}, K::kRectangle, C::kHigh, {{220, 74, 598, 618}}},
    {"gain_sector", S::kSector, 1280, 720, 3, 2, kDarkFlanks, P::kGain, E::kNone, true, {285, 63, 782, 556}, K::kSector, C::kMedium, {{285, 63, 782, 556}}},
    {"tint_doppler", S::kSector, 1024, 768, 3, 1, kDoppler, P::kTint, E::kNone, true, {151, 88, 749, 562}, K::kSector, C::kHigh, {{151, 88, 749, 562}}},
    {"downscaled_linear", S::kLinear, 640, 480, 3, 4, kPlain, P::kDownscale, E::kNone, true, {92, 32, 246, 255}, K::kRectangle, C::kHigh, {{92, 32, 246, 255}}},
    {"scan_alone_sector", S::kSector, 1280, 720, 3, 3, kPlain, P::kScanAlone, E::kNone, true, {0, 0, 872, 582}, K::kSector, C::kHigh, {{0, 0, 872, 582}}},
    {"scan_only_dark_flanks", S::kLinear, 1925, 1085, 3, 1, kDarkFlanks | kScanOnly, P::kNone, E::kNone, true, {210, 0, 425, 885}, K::kRectangle, C::kHigh, {{210, 0, 425, 885}}},
    {"tint_doppler_second_layout", S::kSector, 1024, 768, 3, 3, kDoppler, P::kTint, E::kNone, true, {187, 114, 735, 491}, K::kSector, C::kHigh, {{187, 114, 735, 491}}},
    {"scan_only_far_field", S::kSector, 801, 601, 3, 2, kScanOnly | kFarField, P::kNone, E::kNone, true, {37, 0, 490, 270}, K::kSector, C::kMedium, {{37, 0, 490, 270}}},
    {"gain_doppler_dark_flanks", S::kLinear, 1024, 768, 3, 2, kDarkFlanks | kDoppler, P::kGain, E::kNone, true, {378, 85, 314, 588}, K::kRectangle, C::kHigh, {{378, 85, 314, 588}}},
    {"shaded_cut_linear", S::kLinear, 1283, 723, 3, 2, kPlain, P::kNone, E::kShadedCut, true, {298, 78, 499, 417}, K::kRectangle, C::kHigh, {{298, 78, 499, 417}}},
    {"shaded_cut_large", S::kLinear, 2083, 1455, 3, 1, kPlain, P::kNone, E::kShadedCut, true, {708, 99, 608, 892}, K::kRectangle, C::kHigh, {{708, 99, 608, 892}}},
    {"shaded_cut_fan", S::kSector, 1920, 1080, 3, 1, kPlain, P::kNone, E::kShadedCut, true, {429, 24, 740, 728}, K::kOther, C::kMedium, {{429, 54, 740, 698}, {954, 24, 207, 30}}},
    {"shaded_cut_small_fan", S::kSector, 800, 600, 3, 1, kPlain, P::kNone, E::kShadedCut, true, {136, 16, 372, 386}, K::kOther, C::kMedium, {{136, 69, 372, 333}, {405, 16, 97, 14}}},
    {"dithered_bar_linear", S::kLinear, 800, 600, 3, 2, kPlain, P::kNone, E::kDitheredBar, true, {188, 66, 476, 460}, K::kRectangle, C::kHigh, {{188, 66, 476, 460}}},
    {"dithered_bar_fan", S::kSector, 1920, 1080, 3, 1, kPlain, P::kNone, E::kDitheredBar, true, {520, 120, 1133, 850}, K::kRectangle, C::kMedium, {{520, 120, 1133, 850}}},
    {"dithered_bar_odd_size", S::kSector, 1031, 777, 3, 1, kPlain, P::kNone, E::kDitheredBar, true, {232, 116, 732, 550}, K::kRectangle, C::kMedium, {{232, 116, 732, 550}}},
    {"dithered_bar_odd_factor", S::kLinear, 1283, 723, 3, 1, kPlain, P::kNone, E::kDitheredBar, true, {438, 50, 624, 590}, K::kRectangle, C::kMedium, {{438, 50, 624, 590}}},
};
// clang-format on

// Neighbouring columns of the same gray but opposite tints: alone each is coloured (chroma
// 80 at full brightness), their mean is nearly gray (chroma 10).
const cv::Vec3d kWarm(20, 50, 100), kCool(100, 50, 20);
constexpr double kPi = 3.14159265358979323846;

void DrawDitheredBar(Screen* screen) {
    cv::Mat& image = screen->image;
    const cv::Rect& truth = screen->truth;
    const int width = std::max(8, image.cols / 20);
    const cv::Rect bar = cv::Rect(truth.br().x, truth.y, width, truth.height) & cv::Rect({}, image.size());
    const int channels = image.channels();
    for (int y = bar.y; y < bar.br().y; ++y) {
        // Brightest in the middle, fading into the background at both ends: no one level
        // fills its columns, and its ends hold no edge that would join its sides.
        const double gain = 1.4 * std::sin(kPi * (y - bar.y + 0.5) / bar.height);
        uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = bar.x; x < bar.br().x; ++x) {
            const cv::Vec3d& tint = x % 2 == 0 ? kWarm : kCool;
            for (int c = 0; c < 3; ++c) row[x * channels + c] = cv::saturate_cast<uint8_t>(tint[c] * gain);
        }
    }
}

void ShadeAndCut(Screen* screen) {
    const cv::Rect& truth = screen->truth;
    const cv::Rect kept(0, 0, truth.x + truth.width * 2 / 3, truth.y + truth.height * 3 / 4);
    screen->image = screen->image(kept).clone();
    screen->scanMask = screen->scanMask(kept).clone();
    screen->truth &= kept;
    // Everything but the scan brightened by a ramp from top left to bottom right.
    cv::Mat& image = screen->image;
    const int channels = image.channels();
    const int span = image.cols + image.rows;
    for (int y = 0; y < image.rows; ++y) {
        uint8_t* row = image.ptr<uint8_t>(y);
        const uint8_t* scan = screen->scanMask.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (scan[x]) continue;
            const int lift = 200 * (x + y) / span;
            uint8_t* p = row + x * channels;
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uint8_t>(p[c] + lift);
        }
    }
}

Screen Render(const Pinned& c) {
    ScreenRecipe recipe;
    recipe.scene = c.scene;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.channels = c.channels;
    recipe.seed = c.seed;
    recipe.infoBand = (c.hard & kNoBand) == 0;
    if (c.hard & kDarkFlanks) recipe.flanks = ScreenRecipe::Flanks::kDark;
    if (c.hard & kBlackFlank) recipe.flanks = ScreenRecipe::Flanks::kBlack;
    recipe.noiseSigma = (c.hard & kNoise) ? 4.0 : 0.0;
    recipe.colourDoppler = (c.hard & kDoppler) != 0;
    recipe.barAgainstScan = (c.hard & kBarAgainst) != 0;
    recipe.stackedStrip = (c.hard & kStacked) != 0;
    recipe.traceStrip = (c.hard & kTrace) != 0;
    recipe.scanOnly = (c.hard & kScanOnly) != 0;
    recipe.darkFarField = (c.hard & kFarField) != 0;
    recipe.anechoicBand = (c.hard & kAnechoic) != 0;
    recipe.wideFan = (c.hard & kWideFan) != 0;
    recipe.roundCorners = (c.hard & kRound) != 0;
    recipe.narrowCore = (c.hard & kNarrowCore) != 0;
    recipe.nearFieldApart = (c.hard & kNearApart) != 0;
    Screen screen = vistrel::synth::Perturb(vistrel::synth::RenderScreen(recipe), c.perturbation);
    switch (c.edit) {
        case Edit::kNone:
            break;
        case Edit::kDitheredBar:
            DrawDitheredBar(&screen);
            break;
        case Edit::kShadedCut:
            ShadeAndCut(&screen);
            break;
    }
    return screen;
}

// Each value as the table spells it, by the enum's order.
const char* SceneSource(Scene scene) {
    static const char* const kNames[] = {"S::kSector",    "S::kLinear", "S::kDual",
                                         "S::kThumbnail", "S::kFull",   "S::kNone"};
    return kNames[static_cast<size_t>(scene)];
}

const char* PerturbationSource(Perturbation perturbation) {
    static const char* const kNames[] = {"P::kNone", "P::kJpeg",      "P::kNoise",    "P::kGain",
                                         "P::kTint", "P::kDownscale", "P::kScanAlone"};
    return kNames[static_cast<size_t>(perturbation)];
}

const char* KindSource(ScanKind kind) {
    static const char* const kNames[] = {"K::kOther", "K::kSector", "K::kRectangle"};
    return kNames[static_cast<size_t>(kind)];
}

const char* ConfidenceSource(Confidence confidence) {
    static const char* const kNames[] = {"C::kLow", "C::kMedium", "C::kHigh"};
    return kNames[static_cast<size_t>(confidence)];
}

std::string HardSource(uint32_t hard) {
    std::string out;
    for (const HardName& h : kHardNames) {
        if ((hard & h.flag) == 0) continue;
        if (!out.empty()) out += " | ";
        out += h.name;
    }
    return out.empty() ? "kPlain" : out;
}

const char* EditSource(Edit edit) {
    static const char* const kNames[] = {"E::kNone", "E::kDitheredBar", "E::kShadedCut"};
    return kNames[static_cast<size_t>(edit)];
}

std::string RectSource(const cv::Rect& r) {
    if (r.empty()) return "{}";
    return "{" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + "}";
}

// The row of `c` with `answer` (nothing found when null) as its expected values.
std::string RowSource(const Pinned& c, const RefinedScan* answer) {
    std::ostringstream row;
    row << "    {\"" << c.name << "\", " << SceneSource(c.scene) << ", " << c.width << ", " << c.height
        << ", " << c.channels << ", " << c.seed << ", " << HardSource(c.hard) << ", "
        << PerturbationSource(c.perturbation) << ", " << EditSource(c.edit) << ", ";
    if (answer == nullptr) {
        row << "false, {}, K::kOther, C::kLow, {}},";
        return row.str();
    }
    row << "true, " << RectSource(answer->rect) << ", " << KindSource(answer->kind) << ", "
        << ConfidenceSource(answer->confidence) << ", {";
    for (size_t i = 0; i < answer->views.size(); ++i)
        row << (i > 0 ? ", " : "") << RectSource(answer->views[i]);
    row << "}},";
    return row.str();
}

void PrintTo(const Pinned& c, std::ostream* os) { *os << c.name; }

class PinnedRefinedAnswers : public testing::TestWithParam<Pinned> {};

TEST_P(PinnedRefinedAnswers, TheRulesGiveTheSameAnswer) {
    const Pinned& c = GetParam();
    if (!vistrel::synth::PerturbationAvailable(c.perturbation))
        GTEST_SKIP() << "this build has no JPEG codec";
    const Screen screen = Render(c);
    const ImageInfo info{screen.image.cols, screen.image.rows, static_cast<int32_t>(screen.image.step),
                         screen.image.channels()};
    LocateOptions rulesAlone;
    rulesAlone.useNet = false;
    RefinedScan scan;
    const bool found = vistrel::refine::LocateScan(screen.image.data, info, &scan, nullptr, rulesAlone);
    const std::string now = RowSource(c, found ? &scan : nullptr);
    if (std::getenv("VISTREL_PRINT_PINNED") != nullptr) {
        std::printf("%s\n", now.c_str());
        return;
    }
    ASSERT_EQ(found, c.found) << "now:\n" << now;
    if (!found) return;
    EXPECT_EQ(scan.rect, c.rect) << "now:\n" << now;
    EXPECT_STREQ(KindSource(scan.kind), KindSource(c.kind)) << "now:\n" << now;
    EXPECT_STREQ(ConfidenceSource(scan.confidence), ConfidenceSource(c.confidence)) << "now:\n" << now;
    EXPECT_EQ(scan.views, c.views) << "now:\n" << now;
}

INSTANTIATE_TEST_SUITE_P(EachScreen, PinnedRefinedAnswers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Pinned>& p) { return std::string(p.param.name); });

}  // namespace

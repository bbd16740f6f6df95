// Each kind of screen that the fixed rule gets wrong, generated small: CropImage misses the
// scan (IoU under 0.9) and VistrelLocate finds it, with its record consistent: the
// answer beside it is CropImage's own, the views lie inside the rectangle, and
// the outline covers the scan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "synthetic_perturb.h"
#include "synthetic_screen.h"
#include "vistrel.h"
#include "vistrel_refine.h"

namespace {

using vistrel::synth::Perturb;
using vistrel::synth::Perturbation;
using vistrel::synth::PerturbationAvailable;
using vistrel::synth::RenderScreen;
using vistrel::synth::Scene;
using vistrel::synth::Screen;
using vistrel::synth::ScreenRecipe;

double IoU(const cv::Rect& a, const cv::Rect& b) {
    const double both = (a & b).area();
    const double either = static_cast<double>(a.area()) + b.area() - both;
    return either > 0 ? both / either : 0.0;
}

cv::Rect ToRect(const RegionRect& r) { return {r.x, r.y, r.width, r.height}; }

struct FailureKind {
    const char* name;
    ScreenRecipe recipe;
    int32_t kind;       // the VistrelScanKind expected
    int32_t leastViews;  // views the record must list
};

ScreenRecipe Recipe(Scene scene, int width, int height, uint64_t seed, void (*harden)(ScreenRecipe*)) {
    ScreenRecipe recipe;
    recipe.scene = scene;
    recipe.width = width;
    recipe.height = height;
    recipe.seed = seed;
    recipe.infoBand = seed % 3 != 0;
    harden(&recipe);
    return recipe;
}

const FailureKind kKinds[] = {
    {"dark_flanks", Recipe(Scene::kSector, 800, 600, 1, [](ScreenRecipe* r) { r->flanks = ScreenRecipe::Flanks::kDark; }),
     VISTREL_KIND_SECTOR, 1},
    {"black_flank", Recipe(Scene::kSector, 800, 600, 8, [](ScreenRecipe* r) { r->flanks = ScreenRecipe::Flanks::kBlack; }),
     VISTREL_KIND_SECTOR, 1},
    {"noise_floor_sector", Recipe(Scene::kSector, 800, 600, 5, [](ScreenRecipe* r) { r->noiseSigma = 4.0; }),
     VISTREL_KIND_SECTOR, 1},
    {"noise_floor_linear", Recipe(Scene::kLinear, 800, 600, 1, [](ScreenRecipe* r) { r->noiseSigma = 4.0; }),
     VISTREL_KIND_RECTANGLE, 1},
    // Views a few pixels apart are one view to the locator: their union is what counts.
    {"noise_floor_dual", Recipe(Scene::kDual, 800, 600, 6, [](ScreenRecipe* r) { r->noiseSigma = 4.0; }),
     VISTREL_KIND_RECTANGLE, 1},
    {"colour_flow_dark_flanks", Recipe(Scene::kSector, 800, 600, 1,
                                       [](ScreenRecipe* r) {
                                           r->colourDoppler = true;
                                           r->flanks = ScreenRecipe::Flanks::kDark;
                                       }),
     VISTREL_KIND_SECTOR, 1},
    {"stacked_strip", Recipe(Scene::kSector, 800, 600, 2, [](ScreenRecipe* r) { r->stackedStrip = true; }),
     VISTREL_KIND_OTHER, 2},
    {"scan_only", Recipe(Scene::kLinear, 1280, 720, 7, [](ScreenRecipe* r) { r->scanOnly = true; }),
     VISTREL_KIND_RECTANGLE, 1},
    // The far field below a bright near field is part of the view, however dim.
    {"dark_far_field", Recipe(Scene::kLinear, 1280, 720, 1, [](ScreenRecipe* r) { r->darkFarField = true; }),
     VISTREL_KIND_RECTANGLE, 1},
    // A thin bright layer over black fluid: the layer's sides line up with the scan's.
    {"anechoic_band", Recipe(Scene::kLinear, 800, 600, 4, [](ScreenRecipe* r) { r->anechoicBand = true; }),
     VISTREL_KIND_RECTANGLE, 1},
    // A fan whose corners lie below the middle: its lower row ends bend back at the corners.
    {"fan_corners_below_middle",
     Recipe(Scene::kSector, 1920, 1080, 8, [](ScreenRecipe* r) { r->flanks = ScreenRecipe::Flanks::kDark; }),
     VISTREL_KIND_SECTOR, 1},
    // Corners inside the circle about the apex: the sides that show end the fan.
    {"round_corners", Recipe(Scene::kSector, 800, 600, 1,
                             [](ScreenRecipe* r) {
                                 r->roundCorners = true;
                                 r->flanks = ScreenRecipe::Flanks::kDark;
                             }),
     VISTREL_KIND_SECTOR, 1},
    // A trace on black below the 2D view, wider than it and apart from it.
    {"trace_strip", Recipe(Scene::kSector, 1280, 720, 2,
                           [](ScreenRecipe* r) {
                               r->stackedStrip = true;
                               r->traceStrip = true;
                           }),
     VISTREL_KIND_OTHER, 2},
    // Only the middle of a fan echoes below its near field: the near field's sides are the fan's.
    {"narrow_core", Recipe(Scene::kSector, 800, 600, 2, [](ScreenRecipe* r) { r->narrowCore = true; }),
     VISTREL_KIND_SECTOR, 1},
    // ... with a dark stretch under the near field: the near field is the top of the view.
    {"near_field_apart", Recipe(Scene::kSector, 1280, 720, 1,
                                [](ScreenRecipe* r) {
                                    r->narrowCore = true;
                                    r->nearFieldApart = true;
                                }),
     VISTREL_KIND_SECTOR, 1},
    // A colour bar against the side of a rectangle is not part of it.
    {"bar_against_scan", Recipe(Scene::kLinear, 1920, 1080, 5,
                                [](ScreenRecipe* r) {
                                    r->colourDoppler = true;
                                    r->barAgainstScan = true;
                                    r->flanks = ScreenRecipe::Flanks::kDark;
                                }),
     VISTREL_KIND_RECTANGLE, 1},
};

void PrintTo(const FailureKind& kind, std::ostream* os) { *os << kind.name; }

class FailureKindTest : public testing::TestWithParam<FailureKind> {};

TEST_P(FailureKindTest, TheFixedRuleMissesAndTheRefinedLocatorFinds) {
    const FailureKind& kind = GetParam();
    const Screen screen = RenderScreen(kind.recipe);
    ASSERT_TRUE(screen.hasScan);
    const ImageInfo info{screen.image.cols, screen.image.rows, static_cast<int32_t>(screen.image.step),
                         screen.image.channels()};

    RegionRect cropAnswer{0, 0, 0, 0};
    const bool cropFound = CropImage(screen.image.data, &info, &cropAnswer);
    if (cropFound) {
        EXPECT_LT(IoU(ToRect(cropAnswer), screen.truth), 0.9) << "the fixed rule is right here";
    }

    VistrelScan scan;
    std::memset(&scan, 0, sizeof scan);
    scan.size = sizeof scan;
    ASSERT_TRUE(VistrelLocate(screen.image.data, &info, &scan));
    const cv::Rect rect = ToRect(scan.rect);
    EXPECT_GE(IoU(rect, screen.truth), 0.9) << "refined (" << rect.x << ", " << rect.y << ", " << rect.width << ", "
                                            << rect.height << "), truth (" << screen.truth.x << ", " << screen.truth.y
                                            << ", " << screen.truth.width << ", " << screen.truth.height << ")";
    EXPECT_EQ(scan.version, VISTREL_SCAN_VERSION);
    EXPECT_EQ(scan.kind, kind.kind);

    // CropImage's answer beside it is CropImage's, bit for bit.
    EXPECT_EQ(scan.hasCropAnswer, cropFound ? 1 : 0);
    if (cropFound) {
        EXPECT_EQ(std::memcmp(&scan.cropAnswer, &cropAnswer, sizeof cropAnswer), 0);
    }
    // Where the fixed rule misses, the two answers disagree: a high confidence needs them
    // to agree, so the refined answer is at most medium here.
    EXPECT_NE(scan.confidence, VISTREL_CONFIDENCE_HIGH);

    // Views: at least as many as shown, each inside the rectangle, together making it up.
    ASSERT_GE(scan.viewCount, kind.leastViews);
    ASSERT_LE(scan.viewCount, VISTREL_MAX_VIEWS);
    cv::Rect joined;
    for (int32_t i = 0; i < scan.viewCount; ++i) {
        const cv::Rect view = ToRect(scan.views[i]);
        EXPECT_EQ(view & rect, view) << "view " << i;
        joined |= view;
    }
    EXPECT_EQ(joined, rect);

    // The outline masks the largest view: most of the truth under that view inside it (all
    // of the truth when there is one view), little of the screen outside the truth.
    ASSERT_GE(scan.outlineCount, 3);
    ASSERT_LE(scan.outlineCount, VISTREL_MAX_OUTLINE);
    std::vector<cv::Point> polygon;
    for (int32_t i = 0; i < scan.outlineCount; ++i) polygon.emplace_back(scan.outline[i].x, scan.outline[i].y);
    cv::Mat mask = cv::Mat::zeros(screen.image.size(), CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255));
    const cv::Rect largest = scan.viewCount > 1 ? screen.truth & ToRect(scan.views[0]) : screen.truth;
    EXPECT_GT(cv::countNonZero(mask(largest)), 0.5 * largest.area());
    const double inside = cv::countNonZero(mask(screen.truth));
    EXPECT_LT(cv::countNonZero(mask) - inside, 0.1 * screen.truth.area());
}

INSTANTIATE_TEST_SUITE_P(EachKind, FailureKindTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<FailureKind>& p) { return std::string(p.param.name); });

// Screens as captures degrade them, each once answered wrong: the refined answer is the
// scan (IoU 0.9 at least), or nothing where the screen holds none.
struct PerturbedCase {
    const char* name;
    ScreenRecipe recipe;
    Perturbation perturbation;
};

const PerturbedCase kPerturbed[] = {
    // Faint noise over a flat background: the background is still one, and smoother than
    // the scan, though both whole medians of its roughness are 1.
    {"noise_flat_background", Recipe(Scene::kLinear, 1024, 768, 1, [](ScreenRecipe*) {}),
     Perturbation::kNoise},
    // A dim fan under faint noise: barely rougher than the background, still evidence.
    {"noise_dim_fans", Recipe(Scene::kDual, 1024, 768, 3, [](ScreenRecipe*) {}), Perturbation::kNoise},
    // Toolbar text under noise: the bar is cleared, letters and all, and nothing joins below.
    {"noise_toolbar_text", Recipe(Scene::kLinear, 1024, 768, 4, [](ScreenRecipe*) {}), Perturbation::kNoise},
    // Compressed text words ring into solid blobs; none of them is a scan.
    {"jpeg_text_without_scan", Recipe(Scene::kNone, 640, 480, 1, [](ScreenRecipe*) {}), Perturbation::kJpeg},
    // The band's ringing edge no longer joins the text beside the scan to it.
    {"jpeg_band_edge", Recipe(Scene::kLinear, 640, 480, 7, [](ScreenRecipe*) {}), Perturbation::kJpeg},
    {"jpeg_dual_toolbar", Recipe(Scene::kDual, 640, 480, 2, [](ScreenRecipe*) {}), Perturbation::kJpeg},
    // Two fans whose compressed support runs together at their corners: each is fitted on
    // its own.
    {"jpeg_dual_fans", Recipe(Scene::kDual, 640, 480, 3, [](ScreenRecipe*) {}), Perturbation::kJpeg},
    // A compressed toolbar button just below the scan is not a piece of it.
    {"jpeg_toolbar_button", Recipe(Scene::kLinear, 640, 480, 2, [](ScreenRecipe*) {}), Perturbation::kJpeg},
    {"downscaled_linear", Recipe(Scene::kLinear, 640, 480, 4, [](ScreenRecipe*) {}),
     Perturbation::kDownscale},
};

void PrintTo(const PerturbedCase& c, std::ostream* os) { *os << c.name; }

class PerturbedTest : public testing::TestWithParam<PerturbedCase> {};

TEST_P(PerturbedTest, TheRefinedAnswerIsTheScan) {
    const PerturbedCase& c = GetParam();
    if (!PerturbationAvailable(c.perturbation)) GTEST_SKIP() << "this build has no JPEG codec";
    const Screen screen = Perturb(RenderScreen(c.recipe), c.perturbation);
    const ImageInfo info{screen.image.cols, screen.image.rows, static_cast<int32_t>(screen.image.step),
                         screen.image.channels()};
    VistrelScan scan;
    std::memset(&scan, 0, sizeof scan);
    scan.size = sizeof scan;
    const bool found = VistrelLocate(screen.image.data, &info, &scan);
    if (!screen.hasScan) {
        EXPECT_FALSE(found) << "found (" << scan.rect.x << ", " << scan.rect.y << ", " << scan.rect.width
                            << ", " << scan.rect.height << ") on a screen without scan";
        return;
    }
    ASSERT_TRUE(found);
    const cv::Rect rect = ToRect(scan.rect);
    EXPECT_GE(IoU(rect, screen.truth), 0.9)
        << "refined (" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height
        << "), truth (" << screen.truth.x << ", " << screen.truth.y << ", " << screen.truth.width << ", "
        << screen.truth.height << ")";
}

INSTANTIATE_TEST_SUITE_P(EachCase, PerturbedTest, testing::ValuesIn(kPerturbed),
                         [](const testing::TestParamInfo<PerturbedCase>& p) {
                             return std::string(p.param.name);
                         });

// Colour belongs to the scan when it lies inside it and not when it stands beside it:
// with a colour-flow box in the scan and a colour bar next to it, or against its side,
// the rectangle is the scan's and reaches neither less nor into the bar.
TEST(Colour, FlowInsideCountsAndTheBarBesideDoesNot) {
    for (const bool against : {false, true}) {
        for (const Scene scene : {Scene::kSector, Scene::kLinear}) {
            const std::string name = std::string(vistrel::synth::SceneName(scene)) + (against ? ", bar against" : "");
            ScreenRecipe recipe;
            recipe.scene = scene;
            recipe.width = 1024;
            recipe.height = 768;
            recipe.seed = 4;
            recipe.colourDoppler = true;
            recipe.barAgainstScan = against;
            const Screen screen = RenderScreen(recipe);
            const ImageInfo info{screen.image.cols, screen.image.rows, static_cast<int32_t>(screen.image.step),
                                 screen.image.channels()};
            VistrelScan scan;
            std::memset(&scan, 0, sizeof scan);
            scan.size = sizeof scan;
            ASSERT_TRUE(VistrelLocate(screen.image.data, &info, &scan)) << name;
            EXPECT_GE(IoU(ToRect(scan.rect), screen.truth), 0.9) << name;
            // The bar starts a sixtieth of the width right of the scan, or right at its
            // side and then a thirtieth wide.
            EXPECT_LT(scan.rect.x + scan.rect.width, screen.truth.br().x + recipe.width / 60) << name;
        }
    }
}

}  // namespace

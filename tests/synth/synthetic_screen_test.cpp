// The generator's own contract: same recipe, same pixels; truth inside the image; a scan
// whose texture the mask stage accepts.
#include "scoring.h"
#include "synthetic_perturb.h"
#include "synthetic_screen.h"
#include "synthetic_variety.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis.h"
#include "reduction.h"

namespace vistrel::synth {
namespace {

struct SizeCase {
    const char* name;
    int width;
    int height;
};

constexpr SizeCase kSizes[] = {
    {"vga", 640, 480},   {"xga", 1024, 768},  {"sxga", 1280, 1024},
    {"fhd", 1920, 1080}, {"qhd", 2560, 1440}, {"uhd", 3840, 2160},
};

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class SceneTest : public testing::TestWithParam<Scene> {};

TEST_P(SceneTest, SameSpecGivesSamePixelsAndOtherSeedDiffers) {
    const ScreenRecipe recipe{GetParam(), 800, 600, 3, 42, true};
    const Screen first = RenderScreen(recipe);
    const Screen again = RenderScreen(recipe);
    EXPECT_TRUE(SamePixels(first.image, again.image));
    EXPECT_EQ(first.truth, again.truth);
    EXPECT_EQ(first.hasScan, again.hasScan);

    ScreenRecipe other = recipe;
    other.seed = 43;
    EXPECT_FALSE(SamePixels(first.image, RenderScreen(other).image));
}

TEST_P(SceneTest, FourChannelsAddOpaqueAlphaToTheSameScreen) {
    const Screen bgr = RenderScreen({GetParam(), 1024, 768, 3, 7, false});
    const Screen bgra = RenderScreen({GetParam(), 1024, 768, 4, 7, false});
    ASSERT_EQ(bgr.image.type(), CV_8UC3);
    ASSERT_EQ(bgra.image.type(), CV_8UC4);
    cv::Mat colour, alpha;
    cv::cvtColor(bgra.image, colour, cv::COLOR_BGRA2BGR);
    cv::extractChannel(bgra.image, alpha, 3);
    EXPECT_TRUE(SamePixels(colour, bgr.image));
    EXPECT_EQ(cv::countNonZero(alpha != 255), 0);
    EXPECT_EQ(bgr.truth, bgra.truth);
}

TEST_P(SceneTest, TruthLiesInsideTheImageAtEverySize) {
    for (const SizeCase& size : kSizes) {
        SCOPED_TRACE(size.name);
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            const Screen screen = RenderScreen({GetParam(), size.width, size.height, 3, seed, seed % 2 == 0});
            ASSERT_EQ(screen.image.cols, size.width);
            ASSERT_EQ(screen.image.rows, size.height);
            EXPECT_TRUE(screen.image.isContinuous());
            const cv::Rect whole(0, 0, size.width, size.height);
            if (GetParam() == Scene::kNone) {
                EXPECT_FALSE(screen.hasScan);
                EXPECT_TRUE(screen.truth.empty());
            } else {
                EXPECT_TRUE(screen.hasScan);
                EXPECT_EQ(screen.truth & whole, screen.truth);
                // A believable scan: more than a tenth of the screen.
                EXPECT_GT(screen.truth.area(), whole.area() / 10);
            }
            if (GetParam() == Scene::kFull) {
                EXPECT_EQ(screen.truth, whole);
            }
        }
    }
}

std::string SceneCaseName(const testing::TestParamInfo<Scene>& param) { return SceneName(param.param); }

INSTANTIATE_TEST_SUITE_P(AllScenes, SceneTest, testing::ValuesIn(kAllScenes), SceneCaseName);

class TextureTest : public testing::TestWithParam<SizeCase> {};

// Reduced as the library reduces, the inside of a rectangular scan is nearly all blocks of
// scan-like texture, whatever the screen size.
TEST_P(TextureTest, RectangularScanInteriorIsScanLikeAfterReduction) {
    const SizeCase size = GetParam();
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const Screen screen = RenderScreen({Scene::kLinear, size.width, size.height, 3, seed, true});
        const int f = vistrel::ScaleFactor(size.width, size.height);
        const ImageInfo info{size.width, size.height, static_cast<int32_t>(screen.image.step[0]), 3};
        cv::Mat gray, mask;
        vistrel::ReduceToGray(screen.image.data, info, f, &gray);
        const cv::Rect t = screen.truth;
        // Whole blocks only: one block in from each side of the scan, no uncovered margin.
        constexpr int kBlock = 6;
        cv::Rect inner(t.x / f + kBlock, t.y / f + kBlock, t.width / f - 2 * kBlock,
                       t.height / f - 2 * kBlock);
        inner.width -= inner.width % kBlock;
        inner.height -= inner.height % kBlock;
        ASSERT_FALSE(inner.empty());
        BuildTextureMask(gray(inner), &mask);
        const double share = cv::countNonZero(mask) / static_cast<double>(mask.total());
        EXPECT_GT(share, 0.98) << "seed " << seed;
    }
}

std::string SizeCaseName(const testing::TestParamInfo<SizeCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(CommonSizes, TextureTest, testing::ValuesIn(kSizes), SizeCaseName);

TEST(RenderScreenTest, RefusesTooSmallOrWrongChannels) {
    EXPECT_THROW(RenderScreen({Scene::kSector, 63, 480, 3, 1, true}), std::invalid_argument);
    EXPECT_THROW(RenderScreen({Scene::kSector, 640, 63, 3, 1, true}), std::invalid_argument);
    EXPECT_THROW(RenderScreen({Scene::kSector, 640, 480, 1, 1, true}), std::invalid_argument);
    EXPECT_THROW(RenderScreen({Scene::kSector, 640, 480, 5, 1, true}), std::invalid_argument);
    EXPECT_NO_THROW(RenderScreen({Scene::kSector, 64, 64, 4, 1, true}));
}

TEST(RenderScreenTest, RendersNarrowAndPortraitSizes) {
    // Panels and their gray-scale bar must fit however narrow the screen is.
    for (Scene scene : kAllScenes) {
        for (const cv::Size size : {cv::Size(64, 156), cv::Size(64, 1000), cv::Size(101, 900), cv::Size(480, 1920)}) {
            for (uint64_t seed = 1; seed <= 7; ++seed) {
                EXPECT_NO_THROW(RenderScreen({scene, size.width, size.height, 3, seed, true}))
                    << SceneName(scene) << " " << size << " seed " << seed;
            }
        }
    }
}

TEST(SceneNameTest, NamesParseBackAndUnknownNamesFail) {
    for (const Scene scene : kAllScenes) {
        Scene parsed = scene == Scene::kNone ? Scene::kSector : Scene::kNone;
        EXPECT_TRUE(ParseScene(SceneName(scene), &parsed));
        EXPECT_EQ(parsed, scene);
    }
    Scene untouched = Scene::kDual;
    EXPECT_FALSE(ParseScene("Sector", &untouched));
    EXPECT_FALSE(ParseScene("", &untouched));
    EXPECT_EQ(untouched, Scene::kDual);
}

// Each harder option against the same recipe without it: the option does what it says,
// and what it does not touch stays as it was.
struct OptionCase {
    const char* name;
    Scene scene;
    void (*apply)(ScreenRecipe*);
    // Checks `hard` against `plain`, rendered from the same recipe without the option.
    void (*check)(const Screen& plain, const Screen& hard);
};

// Gray levels of the scan's pixels on rows `from` to `to` (shares of the truth's height).
std::vector<int> ScanLevels(const Screen& screen, double from, double to) {
    cv::Mat gray;
    cv::cvtColor(screen.image, gray, cv::COLOR_BGR2GRAY);
    std::vector<int> levels;
    const cv::Rect t = screen.truth;
    for (int y = t.y + static_cast<int>(from * t.height); y < t.y + static_cast<int>(to * t.height); ++y)
        for (int x = t.x; x < t.br().x; ++x)
            if (screen.scanMask.at<uint8_t>(y, x)) levels.push_back(gray.at<uint8_t>(y, x));
    return levels;
}

double Mean(const std::vector<int>& values) {
    double sum = 0;
    for (const int v : values) sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

const OptionCase kOptionCases[] = {
    {"dark_far_field", Scene::kLinear, [](ScreenRecipe* r) { r->darkFarField = true; },
     [](const Screen& plain, const Screen& hard) {
         EXPECT_EQ(hard.truth, plain.truth);
         // The near field as it was, the deepest two fifths dim but not flat.
         EXPECT_EQ(ScanLevels(hard, 0.0, 0.5), ScanLevels(plain, 0.0, 0.5));
         const std::vector<int> deep = ScanLevels(hard, 0.65, 1.0);
         ASSERT_FALSE(deep.empty());
         EXPECT_LT(Mean(deep), Mean(ScanLevels(plain, 0.65, 1.0)) - 30.0);
         EXPECT_GT(*std::max_element(deep.begin(), deep.end()), *std::min_element(deep.begin(), deep.end()));
     }},
    {"anechoic_band", Scene::kLinear, [](ScreenRecipe* r) { r->anechoicBand = true; },
     [](const Screen& plain, const Screen& hard) {
         EXPECT_EQ(hard.truth, plain.truth);
         // One flat level across the band, the scan's texture above and below it.
         const std::vector<int> band = ScanLevels(hard, 0.1, 0.45);
         ASSERT_FALSE(band.empty());
         EXPECT_EQ(*std::max_element(band.begin(), band.end()), *std::min_element(band.begin(), band.end()));
         EXPECT_EQ(ScanLevels(hard, 0.0, 0.05), ScanLevels(plain, 0.0, 0.05));
         EXPECT_EQ(ScanLevels(hard, 0.55, 1.0), ScanLevels(plain, 0.55, 1.0));
     }},
    {"wide_fan", Scene::kSector, [](ScreenRecipe* r) { r->wideFan = true; },
     [](const Screen& plain, const Screen& hard) {
         const double wide = static_cast<double>(hard.truth.width) / hard.truth.height;
         EXPECT_GT(wide, static_cast<double>(plain.truth.width) / plain.truth.height);
         EXPECT_GT(wide, 2.0 * std::sin(55.0 * 3.14159265358979 / 180.0) - 0.05);
     }},
    {"round_corners", Scene::kSector, [](ScreenRecipe* r) { r->roundCorners = true; },
     [](const Screen& plain, const Screen& hard) {
         // The same fan with its corners cut: nothing outside it, the axis as deep.
         EXPECT_EQ(cv::countNonZero(hard.scanMask & ~plain.scanMask), 0);
         EXPECT_LT(cv::countNonZero(hard.scanMask), cv::countNonZero(plain.scanMask));
         EXPECT_EQ(hard.truth.br().y, plain.truth.br().y);
         EXPECT_LT(hard.truth.width, plain.truth.width);
     }},
    {"trace_strip", Scene::kSector,
     [](ScreenRecipe* r) {
         r->stackedStrip = true;
         r->traceStrip = true;
     },
     [](const Screen&, const Screen& hard) {
         // The fan in the top rows, and in the bottom ones a trace much wider than the fan
         // that fills only a part of its box.
         const cv::Rect t = hard.truth;
         const cv::Rect fan = cv::boundingRect(hard.scanMask(cv::Rect(t.x, t.y, t.width, t.height * 3 / 10)));
         const cv::Mat lower =
             hard.scanMask(cv::Rect(t.x, t.br().y - t.height * 3 / 10, t.width, t.height * 3 / 10));
         const cv::Rect trace = cv::boundingRect(lower);
         ASSERT_FALSE(fan.empty());
         ASSERT_FALSE(trace.empty());
         EXPECT_GT(trace.width, 2 * fan.width);
         EXPECT_LT(cv::countNonZero(lower), trace.area() / 2);
     }},
    {"narrow_core", Scene::kSector, [](ScreenRecipe* r) { r->narrowCore = true; },
     [](const Screen& plain, const Screen& hard) {
         // The near field as it was; below it the flanks at the background's level, the
         // middle as it was.
         EXPECT_EQ(hard.truth, plain.truth);
         EXPECT_EQ(ScanLevels(hard, 0.0, 0.15), ScanLevels(plain, 0.0, 0.15));
         const cv::Rect t = hard.truth;
         const int y = t.y + t.height * 3 / 4;
         EXPECT_EQ(hard.image.at<cv::Vec3b>(y, t.x + 1), hard.image.at<cv::Vec3b>(y, 1));
         EXPECT_EQ(hard.image.at<cv::Vec3b>(y, t.x + t.width / 2),
                   plain.image.at<cv::Vec3b>(y, t.x + t.width / 2));
     }},
    {"near_field_apart", Scene::kSector,
     [](ScreenRecipe* r) {
         r->narrowCore = true;
         r->nearFieldApart = true;
     },
     [](const Screen& plain, const Screen& hard) {
         // A flat stretch under the near field, whose levels spread wider than before.
         EXPECT_EQ(hard.truth, plain.truth);
         const std::vector<int> stretch = ScanLevels(hard, 0.18, 0.24);
         ASSERT_FALSE(stretch.empty());
         EXPECT_EQ(*std::max_element(stretch.begin(), stretch.end()),
                   *std::min_element(stretch.begin(), stretch.end()));
         const auto span = [](const std::vector<int>& v) {
             return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
         };
         EXPECT_GT(span(ScanLevels(hard, 0.02, 0.15)), span(ScanLevels(plain, 0.02, 0.15)));
     }},
    {"bar_against_scan", Scene::kLinear,
     [](ScreenRecipe* r) {
         r->colourDoppler = true;
         r->barAgainstScan = true;
     },
     [](const Screen& plain, const Screen& hard) {
         // Colour in the first column right of the scan, and none there without the option.
         const auto colouredRows = [](const Screen& screen) {
             int n = 0;
             const int x = screen.truth.br().x;
             for (int y = screen.truth.y; y < screen.truth.br().y; ++y) {
                 const cv::Vec3b p = screen.image.at<cv::Vec3b>(y, x);
                 n += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60;
             }
             return n;
         };
         EXPECT_EQ(hard.truth, plain.truth);
         EXPECT_GT(colouredRows(hard), hard.truth.height / 4);
         EXPECT_EQ(colouredRows(plain), 0);
     }},
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, DoesWhatItSaysAgainstTheSameRecipeWithout) {
    const OptionCase& c = GetParam();
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        ScreenRecipe recipe{c.scene, 1024, 768, 3, seed, true};
        ScreenRecipe hard = recipe;
        c.apply(&hard);
        // The plain screen of a colour-bar option keeps its colour, only the bar apart.
        if (hard.colourDoppler) recipe.colourDoppler = true;
        const Screen plainScreen = RenderScreen(recipe);
        const Screen hardScreen = RenderScreen(hard);
        ASSERT_TRUE(hardScreen.hasScan);
        EXPECT_EQ(hardScreen.truth & cv::Rect(0, 0, 1024, 768), hardScreen.truth);
        c.check(plainScreen, hardScreen);
    }
}

std::string OptionCaseName(const testing::TestParamInfo<OptionCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(HarderOptions, OptionTest, testing::ValuesIn(kOptionCases), OptionCaseName);

struct IouCase {
    const char* name;
    cv::Rect a;
    cv::Rect b;
    double iou;
};

const IouCase kIouCases[] = {
    {"identical", {10, 10, 40, 30}, {10, 10, 40, 30}, 1.0},
    {"disjoint", {0, 0, 10, 10}, {20, 0, 10, 10}, 0.0},
    {"touching", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.0},
    {"half_shifted", {0, 0, 20, 10}, {10, 0, 20, 10}, 1.0 / 3.0},
    {"inside", {0, 0, 20, 20}, {5, 5, 10, 10}, 0.25},
    {"one_empty", {0, 0, 0, 0}, {0, 0, 10, 10}, 0.0},
    {"both_empty", {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0},
};

class IouTest : public testing::TestWithParam<IouCase> {};

TEST_P(IouTest, MatchesTheOverlap) {
    const IouCase& c = GetParam();
    EXPECT_DOUBLE_EQ(tools::IntersectionOverUnion(c.a, c.b), c.iou);
    EXPECT_DOUBLE_EQ(tools::IntersectionOverUnion(c.b, c.a), c.iou);
}

std::string IouCaseName(const testing::TestParamInfo<IouCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, IouTest, testing::ValuesIn(kIouCases), IouCaseName);

// Each perturbation is repeatable, changes the pixels (all but kNone), and carries the
// truth along: inside the image and around the scan mask it carries too.
class PerturbationTest : public testing::TestWithParam<Perturbation> {};

TEST_P(PerturbationTest, RepeatsAndCarriesTheTruth) {
    ScreenRecipe recipe;
    recipe.scene = Scene::kSector;
    recipe.width = 640;
    recipe.height = 480;
    recipe.seed = 2;
    const Screen screen = RenderScreen(recipe);
    if (!vistrel::synth::PerturbationAvailable(GetParam())) {
        // A build without the codecs refuses the perturbation rather than return it undone.
        EXPECT_THROW(Perturb(screen, GetParam()), std::logic_error);
        return;
    }
    const Screen once = Perturb(screen, GetParam());
    const Screen twice = Perturb(screen, GetParam());
    ASSERT_EQ(once.image.size(), twice.image.size());
    EXPECT_EQ(cv::norm(once.image, twice.image, cv::NORM_INF), 0.0);
    const bool sameSize = once.image.size() == screen.image.size();
    const bool same = sameSize && cv::norm(once.image, screen.image, cv::NORM_INF) == 0.0;
    EXPECT_EQ(same, GetParam() == Perturbation::kNone);

    ASSERT_TRUE(once.hasScan);
    EXPECT_EQ(once.truth & cv::Rect({}, once.image.size()), once.truth);
    ASSERT_EQ(once.scanMask.size(), once.image.size());
    const cv::Rect masked = cv::boundingRect(once.scanMask);
    EXPECT_LE(std::abs(masked.x - once.truth.x), 1);
    EXPECT_LE(std::abs(masked.y - once.truth.y), 1);
    EXPECT_LE(std::abs(masked.br().x - once.truth.br().x), 1);
    EXPECT_LE(std::abs(masked.br().y - once.truth.br().y), 1);
}

INSTANTIATE_TEST_SUITE_P(Each, PerturbationTest, testing::ValuesIn(kAllPerturbations),
                         [](const testing::TestParamInfo<Perturbation>& p) {
                             std::string name = PerturbationName(p.param);
                             for (char& ch : name)
                                 if (ch == '-' || ch == '.') ch = '_';
                             return name;
                         });


// A hash of the pixels of a few plain screens, taken before the newer options existed: a
// recipe that leaves them off must keep rendering exactly these, or every generated set the
// other tests and the benchmarks pin moves with it.
TEST(RenderScreenTest, PlainRecipesKeepTheirPixels) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the rows' bytes
    for (const Scene scene : {Scene::kSector, Scene::kLinear, Scene::kDual, Scene::kNone}) {
        ScreenRecipe recipe;
        recipe.scene = scene;
        recipe.width = 320;
        recipe.height = 240;
        recipe.seed = 5;
        const cv::Mat image = RenderScreen(recipe).image;
        for (int y = 0; y < image.rows; ++y) {
            const uint8_t* p = image.ptr<uint8_t>(y);
            for (size_t i = 0; i < image.cols * image.elemSize(); ++i) hash = (hash ^ p[i]) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 0x8a51fe24febedf91ull);
}

// The newer options against the same recipe without them. Every one keeps the truth the box
// of the scan's mask; each check looks at what the option draws.
struct SurroundCase {
    const char* name;
    Scene scene;
    cv::Size size;
    void (*apply)(ScreenRecipe*);
    void (*check)(const Screen& plain, const Screen& hard);
};

cv::Mat GrayOf(const Screen& screen) {
    cv::Mat gray;
    cv::cvtColor(screen.image, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// Pixels that differ between two renders of one size.
cv::Mat Changed(const Screen& a, const Screen& b) {
    cv::Mat diff, any;
    cv::absdiff(a.image, b.image, diff);
    cv::cvtColor(diff, any, cv::COLOR_BGR2GRAY);
    return any > 0;
}

// Share of the pixels outside `box` that are brighter than `level`.
double BrightShareOutside(const Screen& screen, const cv::Rect& box, int level) {
    cv::Mat outside = GrayOf(screen) > level;
    outside(box).setTo(0);
    return cv::countNonZero(outside) / static_cast<double>(screen.image.total() - box.area());
}

// Pixels whose channels spread by more than `spread`: colour, not gray.
cv::Mat Coloured(const cv::Mat& image, int spread) {
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    cv::Mat most = cv::max(cv::max(planes[0], planes[1]), planes[2]);
    cv::Mat least = cv::min(cv::min(planes[0], planes[1]), planes[2]);
    return (most - least) > spread;
}

// Mean gray level of the outermost `width` mask pixels at each end of each row's run, over
// rows `from` to `to` of the truth (shares of its height).
double RunEndLevel(const Screen& screen, int width, double from, double to) {
    const cv::Mat gray = GrayOf(screen);
    const cv::Rect t = screen.truth;
    double sum = 0;
    int n = 0;
    for (int y = t.y + static_cast<int>(from * t.height); y < t.y + static_cast<int>(to * t.height); ++y) {
        const uint8_t* m = screen.scanMask.ptr<uint8_t>(y);
        int x0 = -1, x1 = -1;
        for (int x = t.x; x < t.br().x; ++x)
            if (m[x]) {
                if (x0 < 0) x0 = x;
                x1 = x;
            }
        if (x0 < 0 || x1 - x0 < 4 * width) continue;
        for (int i = 0; i < width; ++i) {
            sum += gray.at<uint8_t>(y, x0 + i) + gray.at<uint8_t>(y, x1 - i);
            n += 2;
        }
    }
    return n ? sum / n : 0.0;
}

void ExpectOnlyAroundTheScan(const Screen& plain, const Screen& hard, int reach) {
    // The same scan; what changed lies outside its mask, within `reach` pixels of it.
    EXPECT_EQ(hard.truth, plain.truth);
    const cv::Mat changed = Changed(plain, hard);
    EXPECT_GT(cv::countNonZero(changed), 0);
    EXPECT_EQ(cv::countNonZero(changed & hard.scanMask), 0);
    cv::Mat near;
    cv::dilate(hard.scanMask, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    EXPECT_EQ(cv::countNonZero(changed & ~near), 0);
}

const SurroundCase kSurroundCases[] = {
    {"light_page", Scene::kLinear, {1024, 768}, [](ScreenRecipe* r) { r->surround = ScreenRecipe::Surround::kLightPage; },
     [](const Screen& plain, const Screen& hard) {
         // Mostly light around the scan, where the machine's interface is dark.
         EXPECT_GT(BrightShareOutside(hard, hard.truth, 180), 0.5);
         EXPECT_LT(BrightShareOutside(plain, plain.truth, 180), 0.1);
         EXPECT_LT(cv::mean(GrayOf(hard)(hard.truth), hard.scanMask(hard.truth))[0], 150.0);
     }},
    {"phone_dark", Scene::kSector, {1080, 2000}, [](ScreenRecipe* r) { r->surround = ScreenRecipe::Surround::kPhone; },
     [](const Screen&, const Screen& hard) {
         // A small scan between the status and app bars above and the controls below.
         const int h = hard.image.rows;
         EXPECT_GT(hard.truth.y, h / 25);
         EXPECT_LT(hard.truth.br().y, h * 4 / 5);
         EXPECT_LT(hard.truth.area(), static_cast<int>(hard.image.total() * 0.6));
         EXPECT_LT(cv::mean(GrayOf(hard).rowRange(h - h / 40, h))[0], 100.0);
     }},
    {"phone_light", Scene::kLinear, {1080, 2000},
     [](ScreenRecipe* r) {
         r->surround = ScreenRecipe::Surround::kPhone;
         r->lightTheme = true;
     },
     [](const Screen&, const Screen& hard) {
         const int h = hard.image.rows;
         EXPECT_LT(hard.truth.br().y, h * 4 / 5);
         EXPECT_GT(cv::mean(GrayOf(hard).rowRange(h - h / 40, h))[0], 150.0);
         EXPECT_GT(BrightShareOutside(hard, hard.truth, 180), 0.4);
     }},
    {"panels", Scene::kLinear, {1280, 800}, [](ScreenRecipe* r) { r->surround = ScreenRecipe::Surround::kPanels; },
     [](const Screen&, const Screen& hard) {
         // Coloured plots and controls beside a gray scan that takes a part of the window.
         const cv::Mat colour = Coloured(hard.image, 60);
         EXPECT_EQ(cv::countNonZero(colour(hard.truth)), 0);
         EXPECT_GT(cv::countNonZero(colour), 100);
         EXPECT_LT(hard.truth.area(), static_cast<int>(hard.image.total() / 2));
     }},
    {"faint_flanks", Scene::kSector, {1024, 768}, [](ScreenRecipe* r) { r->faintFlanks = true; },
     [](const Screen& plain, const Screen& hard) {
         // The same fan, its flanks faded near to the surround, its middle still lit.
         EXPECT_EQ(hard.truth, plain.truth);
         EXPECT_LT(RunEndLevel(hard, 3, 0.3, 0.7), 30.0);
         EXPECT_GT(RunEndLevel(plain, 3, 0.3, 0.7), 40.0);
         const cv::Rect middle(hard.truth.x + hard.truth.width * 2 / 5, hard.truth.y + hard.truth.height / 5,
                               hard.truth.width / 5, hard.truth.height / 5);
         EXPECT_GT(cv::mean(GrayOf(hard)(middle))[0], 0.6 * cv::mean(GrayOf(plain)(middle))[0]);
     }},
    {"interlace", Scene::kLinear, {800, 600},
     [](ScreenRecipe* r) {
         r->faintFlanks = true;
         r->interlace = true;
     },
     [](const Screen&, const Screen& hard) {
         // Inside the scan, odd rows darker than the even rows next to them.
         const cv::Mat gray = GrayOf(hard);
         double even = 0, odd = 0;
         for (int y = hard.truth.y + 1; y + 1 < hard.truth.br().y; ++y)
             (y % 2 ? odd : even) += cv::mean(gray(cv::Rect(hard.truth.x, y, hard.truth.width, 1)))[0];
         EXPECT_LT(odd, 0.97 * even);
     }},
    {"outline", Scene::kSector, {1024, 768}, [](ScreenRecipe* r) { r->outline = ScreenRecipe::Outline::kLine; },
     [](const Screen& plain, const Screen& hard) { ExpectOnlyAroundTheScan(plain, hard, 5); }},
    {"side_ticks", Scene::kLinear, {1024, 768}, [](ScreenRecipe* r) { r->outline = ScreenRecipe::Outline::kTicks; },
     [](const Screen& plain, const Screen& hard) { ExpectOnlyAroundTheScan(plain, hard, 3 + 2 * 768 / 150 + 2); }},
    {"trapezoid", Scene::kLinear, {1024, 768}, [](ScreenRecipe* r) { r->trapezoid = true; },
     [](const Screen& plain, const Screen& hard) {
         // Wider than the plain rectangle, with corners of its box outside the shape.
         EXPECT_GT(hard.truth.width, plain.truth.width);
         const int inside = cv::countNonZero(hard.scanMask(hard.truth));
         EXPECT_LT(inside, hard.truth.area() * 97 / 100);
         EXPECT_GT(inside, hard.truth.area() / 2);
     }},
    {"small_scan_sector", Scene::kSector, {1280, 720}, [](ScreenRecipe* r) { r->smallScan = true; },
     [](const Screen&, const Screen& hard) {
         const double share = hard.truth.area() / static_cast<double>(hard.image.total());
         EXPECT_GT(share, 0.03);
         EXPECT_LT(share, 0.2);
     }},
    {"small_scan_linear_light_page", Scene::kLinear, {1024, 768},
     [](ScreenRecipe* r) {
         r->smallScan = true;
         r->surround = ScreenRecipe::Surround::kLightPage;
     },
     [](const Screen&, const Screen& hard) {
         const double share = hard.truth.area() / static_cast<double>(hard.image.total());
         EXPECT_GT(share, 0.03);
         EXPECT_LT(share, 0.2);
     }},
    {"dark_scan", Scene::kSector, {1024, 768}, [](ScreenRecipe* r) { r->darkScan = true; },
     [](const Screen& plain, const Screen& hard) {
         // Near-black with some texture, where the plain scan is mid-gray.
         EXPECT_EQ(hard.truth, plain.truth);
         const cv::Mat gray = GrayOf(hard);
         const cv::Rect deep(hard.truth.x, hard.truth.y + hard.truth.height / 2, hard.truth.width, hard.truth.height / 2);
         cv::Scalar mean, spread;
         cv::meanStdDev(gray(deep), mean, spread, hard.scanMask(deep));
         EXPECT_LT(mean[0], 35.0);
         EXPECT_GT(spread[0], 0.3);
         EXPECT_GT(cv::mean(GrayOf(plain)(deep), plain.scanMask(deep))[0], 40.0);
     }},
};

void PrintTo(const SurroundCase& c, std::ostream* os) { *os << c.name; }

class SurroundTest : public testing::TestWithParam<SurroundCase> {};

TEST_P(SurroundTest, TruthIsTheMaskBoxAndTheOptionShows) {
    const SurroundCase& c = GetParam();
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const ScreenRecipe recipe{c.scene, c.size.width, c.size.height, 3, seed, true};
        ScreenRecipe hard = recipe;
        c.apply(&hard);
        const Screen plainScreen = RenderScreen(recipe);
        const Screen hardScreen = RenderScreen(hard);
        ASSERT_TRUE(hardScreen.hasScan);
        EXPECT_EQ(hardScreen.truth, cv::boundingRect(hardScreen.scanMask));
        EXPECT_EQ(hardScreen.truth & cv::Rect({}, c.size), hardScreen.truth);
        // Every fourth channel stays opaque; the truth does not depend on the channels.
        hard.channels = 4;
        EXPECT_EQ(RenderScreen(hard).truth, hardScreen.truth);
        c.check(plainScreen, hardScreen);
    }
}

std::string SurroundCaseName(const testing::TestParamInfo<SurroundCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(NewerOptions, SurroundTest, testing::ValuesIn(kSurroundCases), SurroundCaseName);

TEST(DegradeCaptureTest, ChromaNoiseAndJpegKeepTheTruth) {
    const Screen screen = RenderScreen({Scene::kSector, 640, 480, 3, 4, true});
    CaptureDegradation chroma;
    chroma.chromaSigma = 6.0;
    const Screen noisy = DegradeCapture(screen, chroma);
    EXPECT_EQ(noisy.truth, screen.truth);
    EXPECT_EQ(cv::norm(noisy.scanMask, screen.scanMask, cv::NORM_INF), 0.0);
    EXPECT_TRUE(SamePixels(DegradeCapture(screen, chroma).image, noisy.image));
    // Colour appears on the gray scan, while its brightness stays nearly where it was.
    EXPECT_GT(cv::countNonZero(Coloured(noisy.image(screen.truth), 8)), screen.truth.area() / 10);
    EXPECT_EQ(cv::countNonZero(Coloured(screen.image(screen.truth), 8)), 0);
    cv::Mat lumaChange;
    cv::absdiff(GrayOf(noisy), GrayOf(screen), lumaChange);
    EXPECT_LT(cv::mean(lumaChange)[0], 2.0);

    CaptureDegradation coarse, fine;
    coarse.jpegQuality = 30;
    fine.jpegQuality = 95;
    if (!PerturbationAvailable(Perturbation::kJpeg)) {
        EXPECT_THROW(DegradeCapture(screen, coarse), std::logic_error);
        return;
    }
    const Screen low = DegradeCapture(screen, coarse);
    const Screen high = DegradeCapture(screen, fine);
    EXPECT_EQ(low.truth, screen.truth);
    EXPECT_GT(cv::norm(low.image, screen.image, cv::NORM_L2), 1.5 * cv::norm(high.image, screen.image, cv::NORM_L2));
    // A four-channel screen comes back with its four channels.
    const Screen bgra = RenderScreen({Scene::kSector, 640, 480, 4, 4, true});
    EXPECT_EQ(DegradeCapture(bgra, coarse).image.type(), CV_8UC4);
}

TEST(VarietyTest, EachSeedDrawsItsOwnMixOfEverything) {
    // The same seed, the same recipe and pixels; another seed, another screen.
    const VarietyScreen a = DrawVariety(17);
    const VarietyScreen again = DrawVariety(17);
    EXPECT_EQ(OptionNames(a.recipe), OptionNames(again.recipe));
    EXPECT_EQ(a.recipe.width, again.recipe.width);
    EXPECT_EQ(a.degradation.jpegQuality, again.degradation.jpegQuality);
    EXPECT_TRUE(SamePixels(RenderVariety(a).image, RenderVariety(again).image));
    EXPECT_FALSE(SamePixels(RenderVariety(a).image, RenderVariety(DrawVariety(18)).image));

    // Over a few hundred seeds every option turns up, and landscape, portrait and square sizes.
    std::set<std::string> seen;
    int portrait = 0, square = 0, landscape = 0, chroma = 0, jpeg = 0;
    for (uint64_t seed = 1; seed <= 600; ++seed) {
        const VarietyScreen v = DrawVariety(seed);
        for (const std::string& name : OptionNames(v.recipe)) seen.insert(name);
        const int w = v.recipe.width, h = v.recipe.height;
        ASSERT_GE(std::min(w, h), 64);
        ASSERT_LE(std::max(w, h), 2560);
        portrait += h > w;
        square += h == w;
        landscape += w > h;
        chroma += v.degradation.chromaSigma > 0.0;
        jpeg += v.degradation.jpegQuality > 0;
        if (v.degradation.jpegQuality > 0) {
            EXPECT_GE(v.degradation.jpegQuality, 30);
            EXPECT_LE(v.degradation.jpegQuality, 95);
        }
    }
    for (const char* name :
         {"light_page", "phone", "panels", "light_theme", "no_band", "dark_flanks", "black_flanks", "noise",
          "colour_doppler", "bar_against_scan", "stacked_strip", "trace_strip", "scan_only", "dark_far_field",
          "anechoic_band", "wide_fan", "round_corners", "narrow_core", "near_field_apart", "faint_flanks", "interlace",
          "outline", "side_ticks", "trapezoid", "small_scan", "dark_scan"})
        EXPECT_EQ(seen.count(name), 1u) << name;
    EXPECT_GT(portrait, 30);
    EXPECT_GT(square, 30);
    EXPECT_GT(landscape, 200);
    EXPECT_GT(chroma, 30);
    EXPECT_EQ(jpeg > 30, PerturbationAvailable(Perturbation::kJpeg));
}

TEST(VarietyTest, RenderedTruthIsTheMaskBoxAndNoneOnlyWithoutScan) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const VarietyScreen v = DrawVariety(seed);
        const Screen screen = RenderVariety(v);
        ASSERT_EQ(screen.scanMask.size(), screen.image.size());
        EXPECT_EQ(screen.hasScan, v.recipe.scene != Scene::kNone);
        EXPECT_EQ(screen.truth, cv::boundingRect(screen.scanMask));
        if (v.recipe.scanOnly && screen.hasScan) {
            EXPECT_EQ(screen.truth, cv::Rect({}, screen.image.size()));
        }
    }
}

}  // namespace
}  // namespace vistrel::synth

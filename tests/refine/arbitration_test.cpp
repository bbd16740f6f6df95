// The network's say in the refined answer, with one-layer networks written here: a map
// that sees only the lit middle of a rectangle with dark flanks hands the answer to the
// fixed rule's box, but not where the rules fitted a fan around that box (black flanks hold
// nothing a map can see); a map that sees the whole screen leaves the rules' larger answer;
// the map's overlap with a box is exact for boxes on its cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "net.h"
#include "refine.h"
#include "stages.h"
#include "synthetic_screen.h"

namespace {

using vistrel::refine::LocateOptions;
using vistrel::refine::LocateScan;
using vistrel::refine::RefinedScan;

void Put(std::vector<uint8_t>* blob, uint32_t v) {
    const size_t at = blob->size();
    blob->resize(at + 4);
    std::memcpy(blob->data() + at, &v, 4);
}

void PutFloat(std::vector<uint8_t>* blob, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    Put(blob, bits);
}

// One 1x1 convolution of the four input planes: logit = sum of weight * plane + bias.
std::vector<uint8_t> OneLayerNet(const float (&weights)[4], float bias) {
    std::vector<uint8_t> blob = {'V', 'N', 'E', 'T'};
    for (const uint32_t v : {1u, 4u, static_cast<uint32_t>(vistrel::refine::kNetSide), 1u}) Put(&blob, v);
    for (const uint32_t v : {1u, 4u, 1u, 1u, 1u, 1u, 0u}) Put(&blob, v);  // conv 4 -> 1, k1, s1, d1, none
    for (const float w : weights) PutFloat(&blob, w);
    PutFloat(&blob, bias);
    return blob;
}

LocateOptions RulesAlone() {
    LocateOptions options;
    options.useNet = false;
    return options;
}

LocateOptions WithNet(const std::vector<uint8_t>& blob) {
    LocateOptions options;
    options.net = blob.data();
    options.netSize = blob.size();
    return options;
}

double IoU(const cv::Rect& a, const cv::Rect& b) {
    const double both = (a & b).area();
    const double either = static_cast<double>(a.area()) + b.area() - both;
    return either > 0 ? both / either : 0.0;
}

struct Located {
    bool found = false;
    RefinedScan scan;
};

Located Locate(const vistrel::synth::Screen& screen, const LocateOptions& options) {
    const cv::Mat& image = screen.image;
    const ImageInfo info{image.cols, image.rows, static_cast<int32_t>(image.step), image.channels()};
    Located out;
    out.found = LocateScan(image.data, info, &out.scan, nullptr, options);
    return out;
}

// A rectangle whose outer flanks are dim: the rules recover them, the fixed rule keeps the
// lit middle.
vistrel::synth::Screen DarkFlankedRectangle() {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = vistrel::synth::Scene::kLinear;
    recipe.width = 800;
    recipe.height = 600;
    recipe.seed = 1;
    recipe.flanks = vistrel::synth::ScreenRecipe::Flanks::kDark;
    return vistrel::synth::RenderScreen(recipe);
}

TEST(Arbitration, TheMapSettlesWhichOfTwoDisagreeingAnswersStands) {
    const vistrel::synth::Screen screen = DarkFlankedRectangle();
    const Located rules = Locate(screen, RulesAlone());
    ASSERT_TRUE(rules.found);
    ASSERT_TRUE(rules.scan.hasCropAnswer);
    // The two answers must disagree for the map to have a say.
    ASSERT_LT(IoU(rules.scan.rect, rules.scan.cropAnswer), 0.9);
    ASSERT_GE(IoU(rules.scan.rect, screen.truth), 0.9);

    // Bright means inside: the map is the lit middle, which is the fixed rule's box.
    const std::vector<uint8_t> lit = OneLayerNet({0.0f, 60.0f, 0.0f, 0.0f}, -6.0f);
    const Located byLight = Locate(screen, WithNet(lit));
    ASSERT_TRUE(byLight.found);
    EXPECT_EQ(byLight.scan.rect, rules.scan.cropAnswer);
    ASSERT_EQ(byLight.scan.views.size(), 1u);
    EXPECT_EQ(byLight.scan.views[0], rules.scan.cropAnswer);
    EXPECT_EQ(byLight.scan.kind, vistrel::refine::ScanKind::kOther);
    EXPECT_NE(byLight.scan.confidence, vistrel::refine::Confidence::kHigh);

    // Everything inside: the larger answer fits the map better, so the rules' answer stays,
    // but a map that fits it this poorly leaves it at low confidence.
    const std::vector<uint8_t> all = OneLayerNet({0.0f, 0.0f, 0.0f, 0.0f}, 10.0f);
    const Located byAll = Locate(screen, WithNet(all));
    ASSERT_TRUE(byAll.found);
    EXPECT_EQ(byAll.scan.rect, rules.scan.rect);
    EXPECT_EQ(byAll.scan.views, rules.scan.views);
    EXPECT_EQ(byAll.scan.outline, rules.scan.outline);
    EXPECT_EQ(byAll.scan.confidence, vistrel::refine::Confidence::kLow);
}

TEST(Arbitration, AFanAroundTheFixedRulesBoxStays) {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = vistrel::synth::Scene::kSector;
    recipe.width = 800;
    recipe.height = 600;
    recipe.seed = 1;
    recipe.flanks = vistrel::synth::ScreenRecipe::Flanks::kDark;
    const vistrel::synth::Screen screen = vistrel::synth::RenderScreen(recipe);
    const Located rules = Locate(screen, RulesAlone());
    ASSERT_TRUE(rules.found);
    ASSERT_EQ(rules.scan.kind, vistrel::refine::ScanKind::kSector);
    ASSERT_LT(IoU(rules.scan.rect, rules.scan.cropAnswer), 0.9);
    const std::vector<uint8_t> lit = OneLayerNet({0.0f, 60.0f, 0.0f, 0.0f}, -6.0f);
    const Located byLight = Locate(screen, WithNet(lit));
    ASSERT_TRUE(byLight.found);
    EXPECT_EQ(byLight.scan.rect, rules.scan.rect);
    EXPECT_EQ(byLight.scan.kind, vistrel::refine::ScanKind::kSector);
}

TEST(Arbitration, WeightsThatDoNotParseLeaveTheRulesAlone) {
    const vistrel::synth::Screen screen = DarkFlankedRectangle();
    const Located rules = Locate(screen, RulesAlone());
    std::vector<uint8_t> broken = OneLayerNet({0.0f, 60.0f, 0.0f, 0.0f}, -6.0f);
    broken.resize(broken.size() - 3);
    const Located located =
        Locate(screen, WithNet(broken));
    ASSERT_EQ(located.found, rules.found);
    EXPECT_EQ(located.scan.rect, rules.scan.rect);
    EXPECT_EQ(located.scan.confidence, rules.scan.confidence);
}

TEST(Arbitration, SoftOverlapOfABoxWithTheMap) {
    // A 64 x 64 map of a 640 x 320 screen: cells of 10 x 5 pixels.
    cv::Mat inside(64, 64, CV_32FC1, cv::Scalar(0));
    inside(cv::Rect(10, 20, 30, 16)).setTo(1.0f);
    const cv::Size screen(640, 320);
    const cv::Rect exact(100, 100, 300, 80);
    struct Case {
        cv::Rect box;
        double expected;
    };
    const Case cases[] = {
        {exact, 1.0},
        {cv::Rect(500, 0, 100, 50), 0.0},             // apart from the map
        {cv::Rect(100, 100, 150, 80), 0.5},           // the left half
        {cv::Rect(100, 100, 600, 80), 300.0 / 540.0},  // twice as wide, cut by the screen's edge
        {cv::Rect(105, 100, 300, 80), 295.0 / 305.0},  // half a cell off: cells count by share
    };
    for (const Case& c : cases)
        EXPECT_NEAR(vistrel::refine::SoftIoU(inside, c.box, screen), c.expected, 1e-9) << c.box;
}

}  // namespace

// CropImage from end to end on generated ultrasound screens with a known scan rectangle.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "reduction.h"
#include "scoring.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace {

using vistrel::synth::Scene;

struct Screen {
    const char* size;
    int width;
    int height;
};

constexpr Screen kScreens[] = {
    {"VGA", 640, 480},          {"SVGA", 800, 600},        {"XGA", 1024, 768},
    {"SXGA", 1280, 1024},       {"WXGA", 1366, 768},       {"WSXGA", 1680, 1050},
    {"FullHD", 1920, 1080},     {"QHD", 2560, 1440},       {"UHD", 3840, 2160},
};

// Each case pairs one screen size with one scene and a channel count, and RenderScreen turns it
// into pixels with a known truth.
struct Case {
    Screen screen;
    Scene scene;
    int channels;
};

// The counter k runs on across screens instead of restarting, so the channel count alternates 3,
// 4, 3, 4 over the whole list. A given screen and scene pair therefore runs with one channel
// count, not both.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    int k = 0;
    for (const Screen& screen : kScreens) {
        for (Scene scene : vistrel::synth::kAllScenes) cases.push_back({screen, scene, 3 + (k++ % 2)});
    }
    return cases;
}

class EndToEndTest : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEndTest, AnswersTheScanRectangle) {
    const Case& c = GetParam();
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = c.scene;
    recipe.width = c.screen.width;
    recipe.height = c.screen.height;
    recipe.channels = c.channels;
    recipe.seed = 7;
    const vistrel::synth::Screen screen = vistrel::synth::RenderScreen(recipe);
    const ImageInfo info{recipe.width, recipe.height, static_cast<int32_t>(screen.image.step[0]), recipe.channels};
    // The marker holds negative values that no rectangle inside the image can have. When CropImage
    // returns false, comparing r with it shows that the output was left untouched.
    const RegionRect marker{-3, -3, -3, -3};
    RegionRect r = marker;
    const bool found = CropImage(screen.image.data, &info, &r);

    if (!screen.hasScan) {
        EXPECT_FALSE(found);
        EXPECT_EQ(std::memcmp(&r, &marker, sizeof r), 0);
        return;
    }
    ASSERT_TRUE(found);
    // The answer is found on the reduced image and scaled back by f, so every field must be a
    // multiple of f. The far edges are bounded by the size rounded down to f: with a factor of 4,
    // a width of 1366 allows at most 341 * 4 = 1364.
    const int f = vistrel::ScaleFactor(recipe.width, recipe.height);
    for (const int32_t field : {r.x, r.y, r.width, r.height}) EXPECT_EQ(field % f, 0) << "factor " << f;
    EXPECT_LE(r.x + r.width, recipe.width / f * f);
    EXPECT_LE(r.y + r.height, recipe.height / f * f);
    if (c.scene == Scene::kFull) {
        // A share of 0.94 or more answers the whole reduced image.
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
        EXPECT_EQ(r.width, recipe.width / f * f);
        EXPECT_EQ(r.height, recipe.height / f * f);
    }
    // Two views of similar size give their union; a small thumbnail beside the scan is not
    // merged in. The truth says which.
    EXPECT_GE(vistrel::tools::IntersectionOverUnion({r.x, r.y, r.width, r.height}, screen.truth), 0.9)
        << "answer (" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ") truth " << screen.truth;
}

// GoogleTest needs unique parameter names made of letters, digits and underscores. Size, scene and
// channel count give names that begin like VGA_ and end in 3ch or 4ch.
INSTANTIATE_TEST_SUITE_P(Screens, EndToEndTest, ::testing::ValuesIn(Cases()), [](const ::testing::TestParamInfo<Case>& p) {
    return std::string(p.param.screen.size) + "_" + vistrel::synth::SceneName(p.param.scene) + "_" +
           std::to_string(p.param.channels) + "ch";
});

// Padded and bottom-up rows of a real-looking screen give the packed screen's answer.
class EndToEndStrideTest : public ::testing::TestWithParam<int> {};

TEST_P(EndToEndStrideTest, PaddedAndBottomUpRowsAnswerAsPacked) {
    const int channels = GetParam();
    // Indexes 2 and 6 are XGA and FullHD, so reordering kScreens changes what this test covers.
    for (const Screen& s : {kScreens[2], kScreens[6]}) {
        vistrel::synth::ScreenRecipe recipe;
        recipe.scene = Scene::kDual;
        recipe.width = s.width;
        recipe.height = s.height;
        recipe.channels = channels;
        recipe.seed = 3;
        const cv::Mat image = vistrel::synth::RenderScreen(recipe).image;
        const int32_t rowLength = recipe.width * channels;
        ImageInfo info{recipe.width, recipe.height, rowLength, channels};
        RegionRect packed{};
        ASSERT_TRUE(CropImage(image.data, &info, &packed));

        // The first two strides add padding after each row, the third is bottom-up without
        // padding, and the last is both bottom-up and padded by 8 bytes.
        for (const int32_t stride : {rowLength + 4, rowLength + 60, -rowLength, -(rowLength + 8)}) {
            const size_t step = static_cast<size_t>(std::abs(stride));
            std::vector<uint8_t> buffer(step * static_cast<size_t>(recipe.height), 0);
            // CropImage expects the address of the top row, which for a negative stride is the
            // last row in memory. For XGA with 3 channels and stride -3072, top is at offset 3072
            // * 767 = 2356224, and row 767 lands at offset 0.
            uint8_t* top = stride > 0 ? buffer.data() : buffer.data() + step * static_cast<size_t>(recipe.height - 1);
            for (int i = 0; i < recipe.height; ++i) {
                // Only the pixel bytes are copied, so the padding stays zero. The signed cast
                // keeps the offset negative for bottom-up rows.
                std::memcpy(top + static_cast<ptrdiff_t>(i) * stride, image.ptr(i), static_cast<size_t>(rowLength));
            }
            info.stride = stride;
            RegionRect r{};
            ASSERT_TRUE(CropImage(top, &info, &r)) << "stride " << stride;
            EXPECT_EQ(std::memcmp(&r, &packed, sizeof r), 0) << s.size << " stride " << stride;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, EndToEndStrideTest, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "ch"; });

}  // namespace

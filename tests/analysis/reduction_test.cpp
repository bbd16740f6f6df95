// The reduction: the scale factor at each of its steps, the reduced size, and the gray
// image that every stage reads, from every row layout.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "reduction.h"

namespace vistrel {
namespace {

struct FactorCase {
    int32_t width;
    int32_t height;
    int32_t factor;
};

// Each step of the factor from both sides: the root reaches 300 k at exactly k times 300
// on both sides (a pixel fewer stays at k - 1), and a root of 300 or less gives 1.
const FactorCase kFactorCases[] = {
    {1, 1, 1},       {300, 300, 1},   {301, 300, 1},    {599, 600, 1},    {600, 600, 2},
    {899, 900, 2},   {900, 900, 3},   {1199, 1200, 3},  {1200, 1200, 4},  {1499, 1500, 4},
    {1500, 1500, 5}, {2999, 3000, 9}, {3000, 3000, 10}, {640, 480, 1},    {800, 600, 2},
    {1024, 768, 2},  {1100, 800, 3},  {1280, 1024, 3},  {1366, 768, 3},   {1600, 1000, 4},
    {1680, 1050, 4}, {1920, 1080, 4}, {1920, 1200, 5},  {2560, 1440, 6},  {3840, 2160, 9},
    {2, 500000, 3},  {500000, 2, 3},  {46340, 46340, 154},
};

TEST(ScaleFactorTest, StepsAtEveryMultipleOf300) {
    for (const FactorCase& c : kFactorCases) {
        EXPECT_EQ(ScaleFactor(c.width, c.height), c.factor) << c.width << " x " << c.height;
        EXPECT_EQ(ScaleFactor(c.height, c.width), c.factor) << c.height << " x " << c.width;
    }
}

TEST(ReducedSizeTest, TruncatesBothSides) {
    EXPECT_EQ(ReducedSize(1280, 1024, 3), cv::Size(426, 341));
    EXPECT_EQ(ReducedSize(1366, 768, 3), cv::Size(455, 256));
    EXPECT_EQ(ReducedSize(1680, 1050, 4), cv::Size(420, 262));
    EXPECT_EQ(ReducedSize(3840, 2160, 9), cv::Size(426, 240));
    EXPECT_EQ(ReducedSize(599, 600, 1), cv::Size(599, 600));
    EXPECT_EQ(ReducedSize(2, 500000, 3), cv::Size(0, 166666));
}

// One pixel per colour, in B, G, R byte order; the fourth byte, when there is one, varies.
cv::Mat ColourSwatches(int channels) {
    const cv::Vec3b colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {10, 20, 200}};
    cv::Mat image(1, 6, channels == 3 ? CV_8UC3 : CV_8UC4);
    for (int x = 0; x < 6; ++x) {
        uint8_t* pixel = image.ptr<uint8_t>(0) + x * channels;
        for (int k = 0; k < 3; ++k) pixel[k] = colours[x][k];
        if (channels == 4) pixel[3] = static_cast<uint8_t>(37 * x);
    }
    return image;
}

TEST(ReduceToGrayTest, WeighsTheBytesAsBlueGreenRed) {
    // 0.114 B + 0.587 G + 0.299 R, rounded: blue 29, green 150, red 76.
    const uint8_t expected[] = {29, 150, 76, 255, 0, 73};
    for (const int channels : {3, 4}) {
        const cv::Mat image = ColourSwatches(channels);
        const ImageInfo info{image.cols, image.rows, static_cast<int32_t>(image.step[0]), channels};
        cv::Mat gray;
        ReduceToGray(image.data, info, 1, &gray);
        ASSERT_EQ(gray.size(), image.size());
        for (int x = 0; x < 6; ++x) EXPECT_EQ(gray.at<uint8_t>(0, x), expected[x]) << channels << " channels, x " << x;
    }
}

// A screenshot of random colours with the rows laid out in a caller's buffer.
struct Layout {
    const char* name;
    int32_t extra;  // |stride| = row length + extra; a negative extra makes rows overlap
    bool bottomUp;
};

const Layout kLayouts[] = {
    {"packed", 0, false},     {"padded", 7, false},       {"short", -9, false},
    {"bottom_up", 0, true},   {"bottom_up_padded", 5, true},
};

class ReduceToGrayLayoutTest : public ::testing::TestWithParam<std::tuple<Layout, int>> {};

// At factor 1 every described row, the last one included, is a row of the gray image, on
// the library's route and on the tools' route (which also hands out the colour image, so
// it packs the rows for the image library's resize), and a row of that colour image.
TEST_P(ReduceToGrayLayoutTest, EveryDescribedRowReachesTheGrayImage) {
    const Layout& layout = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const int32_t width = 53;
    const int32_t height = 41;
    const int32_t rowLength = width * channels;
    const int32_t step = rowLength + layout.extra;
    const int32_t stride = layout.bottomUp ? -step : step;

    std::vector<uint8_t> buffer(static_cast<size_t>(step) * (height - 1) + rowLength);
    cv::RNG(static_cast<uint64_t>(channels * 100 + layout.extra + 50)).fill(
        cv::Mat(1, static_cast<int>(buffer.size()), CV_8UC1, buffer.data()), cv::RNG::UNIFORM, 0, 256);
    const uint8_t* top = layout.bottomUp ? buffer.data() + static_cast<size_t>(step) * (height - 1) : buffer.data();

    // The rows as the description reads them, copied one by one.
    cv::Mat rows(height, width, channels == 3 ? CV_8UC3 : CV_8UC4);
    for (int32_t i = 0; i < height; ++i) std::memcpy(rows.ptr(i), top + static_cast<ptrdiff_t>(i) * stride, rowLength);
    cv::Mat expected;
    cv::cvtColor(rows, expected, cv::COLOR_BGR2GRAY);

    const std::vector<uint8_t> before = buffer;
    const ImageInfo info{width, height, stride, channels};
    cv::Mat gray;
    cv::Mat toolsGray;
    cv::Mat colour;
    ReduceToGray(top, info, 1, &gray);
    ReduceToGray(top, info, 1, &toolsGray, &colour);
    for (const cv::Mat* route : {&gray, &toolsGray}) {
        ASSERT_EQ(route->size(), cv::Size(width, height));
        ASSERT_EQ(route->type(), CV_8UC1);
        for (int32_t i = 0; i < height; ++i) {
            EXPECT_EQ(cv::countNonZero(route->row(i) != expected.row(i)), 0)
                << (route == &gray ? "library" : "tools") << " route, row " << i << " of " << height;
        }
    }
    ASSERT_EQ(colour.size(), rows.size());
    EXPECT_EQ(cv::norm(colour, rows, cv::NORM_INF), 0.0);
    EXPECT_EQ(buffer, before) << "the caller's pixels were written";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReduceToGrayLayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Values(3, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<Layout, int>>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::to_string(std::get<1>(p.param));
                         });

}  // namespace
}  // namespace vistrel

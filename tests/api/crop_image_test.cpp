// CropImage through its C interface: scale factors, channel order, every stride form, the
// scale back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "reduction.h"
#include "vistrel.h"

namespace {

// A dark interface with a speckle rectangle, gray levels in every colour channel and
// noise in the fourth.
cv::Mat BuildScreen(cv::Size size, int channels, cv::Rect scan, uint64_t seed) {
    cv::Mat gray(size, CV_8UC1, cv::Scalar(25));
    cv::RNG rng(seed);
    gray(cv::Rect(0, size.height / 2, size.width / 6, size.height / 4)).setTo(70);  // a side panel
    rng.fill(gray(scan), cv::RNG::UNIFORM, 100, 140);
    std::vector<cv::Mat> planes{gray, gray, gray};
    if (channels == 4) planes.emplace_back(size, CV_8UC1, cv::Scalar(255));
    cv::Mat screen;
    cv::merge(planes, screen);
    return screen;
}

struct Answer {
    bool found = false;
    RegionRect rect{-1, -1, -1, -1};
    bool operator==(const Answer& o) const {
        return found == o.found && std::memcmp(&rect, &o.rect, sizeof rect) == 0;
    }
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.found ? "found " : "none ") << "(" << a.rect.x << ", " << a.rect.y << ", " << a.rect.width << ", "
              << a.rect.height << ")";
}

Answer Crop(const uint8_t* pixels, ImageInfo info) {
    Answer a;
    a.found = CropImage(pixels, &info, &a.rect);
    return a;
}

Answer CropPacked(const cv::Mat& screen) {
    EXPECT_TRUE(screen.isContinuous());
    return Crop(screen.data, ImageInfo{screen.cols, screen.rows, static_cast<int32_t>(screen.step[0]), screen.channels()});
}

struct ScaleCase {
    int width;
    int height;
    int factor;
};

class ScaleFactorTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleFactorTest, WholeScreenOfSpeckleGivesTheWholeReducedImageScaledBack) {
    const ScaleCase& c = GetParam();
    const cv::Size size(c.width, c.height);
    const cv::Mat screen = BuildScreen(size, 4, cv::Rect({0, 0}, size), 5);
    const Answer a = CropPacked(screen);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.rect.x, 0);
    EXPECT_EQ(a.rect.y, 0);
    EXPECT_EQ(a.rect.width, c.width / c.factor * c.factor);
    EXPECT_EQ(a.rect.height, c.height / c.factor * c.factor);
}

// The common screen sizes, moved by a few pixels where needed so that the whole-image
// answer of each differs from what the factors one below and one above would give; the
// last three sit where a reduced side other than 300 would pick another factor.
const ScaleCase kScaleCases[] = {
    {200, 201, 1},   {599, 600, 1},    {600, 603, 2},    {640, 481, 1},    {800, 601, 2},
    {1024, 769, 2},  {1280, 1024, 3},  {1366, 768, 3},   {1680, 1050, 4},  {1920, 1084, 4},
    {2560, 1440, 6}, {3840, 2160, 9},  {1100, 800, 3},   {1600, 1004, 4},  {1920, 1205, 5},
};

INSTANTIATE_TEST_SUITE_P(Screens, ScaleFactorTest, ::testing::ValuesIn(kScaleCases),
                         [](const ::testing::TestParamInfo<ScaleCase>& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

TEST(CropImageTest, ScalesTheLocatorsAnswerBackByTheFactor) {
    for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(1366, 768), cv::Size(2560, 1440), cv::Size(1023, 767)}) {
        const cv::Mat screen = BuildScreen(size, 3, {size.width / 4, size.height / 5, size.width / 2, size.height / 2}, 9);
        const int f = vistrel::ScaleFactor(size.width, size.height);
        cv::Mat reduced;
        cv::resize(screen, reduced, vistrel::ReducedSize(size.width, size.height, f), 0, 0, cv::INTER_LINEAR);
        RegionRect local{};
        ASSERT_TRUE(vistrel::LocateImagingRegion(reduced, &local)) << size;
        const Answer a = CropPacked(screen);
        ASSERT_TRUE(a.found) << size;
        EXPECT_EQ(a.rect.x, local.x * f);
        EXPECT_EQ(a.rect.y, local.y * f);
        EXPECT_EQ(a.rect.width, local.width * f);
        EXPECT_EQ(a.rect.height, local.height * f);
        EXPECT_LE(a.rect.x + a.rect.width, size.width / f * f);
        EXPECT_LE(a.rect.y + a.rect.height, size.height / f * f);
    }
}

// Gray is 0.114 B + 0.587 G + 0.299 R of the bytes B, G, R: speckle that only the red byte
// carries is scan-like texture, while the same speckle in the blue byte alone is too faint
// (under 4 in variance and 3 bits in entropy) to be believed.
struct ChannelCase {
    const char* name;
    int channel;  // byte of the pixel that carries the speckle
    int channels;
    bool found;
};

class ChannelOrderTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelOrderTest, OnlyTheRedByteCarriesEnoughWeight) {
    const ChannelCase& c = GetParam();
    const cv::Size size(640, 481);  // factor 1: the speckle reaches the gray image unaveraged
    const cv::Rect scan(120, 90, 400, 300);
    std::vector<cv::Mat> planes(static_cast<size_t>(c.channels));
    for (cv::Mat& plane : planes) plane = cv::Mat(size, CV_8UC1, cv::Scalar(25));
    for (int k = 0; k < 3; ++k) planes[static_cast<size_t>(k)](scan).setTo(100);
    cv::RNG(17).fill(planes[static_cast<size_t>(c.channel)](scan), cv::RNG::UNIFORM, 75, 125);
    cv::Mat screen;
    cv::merge(planes, screen);

    const Answer a = CropPacked(screen);
    ASSERT_EQ(a.found, c.found) << a;
    if (c.found) {
        const cv::Rect got(a.rect.x, a.rect.y, a.rect.width, a.rect.height);
        EXPECT_GT((got & scan).area(), scan.area() * 9 / 10) << a;
    }
}

const ChannelCase kChannelCases[] = {
    {"Red3", 2, 3, true}, {"Red4", 2, 4, true}, {"Blue3", 0, 3, false}, {"Blue4", 0, 4, false},
};

INSTANTIATE_TEST_SUITE_P(Bytes, ChannelOrderTest, ::testing::ValuesIn(kChannelCases),
                         [](const ::testing::TestParamInfo<ChannelCase>& p) { return std::string(p.param.name); });

// The same visible rows laid out in the caller's buffer with a given stride.
struct Laid {
    std::vector<uint8_t> buffer;
    const uint8_t* top = nullptr;  // the first byte of row 0
};

Laid LayOut(const cv::Mat& screen, int32_t stride) {
    const int32_t rowLength = screen.cols * screen.channels();
    const int64_t span = static_cast<int64_t>(std::abs(stride)) * (screen.rows - 1) + rowLength;
    Laid laid;
    laid.buffer.assign(static_cast<size_t>(span), 0xA5);  // padding bytes that must never be read as pixels
    const int64_t origin = stride < 0 ? span - rowLength : 0;
    for (int i = 0; i < screen.rows; ++i) {
        std::memcpy(laid.buffer.data() + origin + static_cast<int64_t>(i) * stride, screen.ptr(i), rowLength);
    }
    laid.top = laid.buffer.data() + origin;
    return laid;
}

struct StrideCase {
    const char* name;
    int channels;
    int32_t extra;  // stride = sign * (row length + extra)
    bool negative;
};

class StrideTest : public ::testing::TestWithParam<StrideCase> {};

TEST_P(StrideTest, AnswerEqualsThePackedScreenAndPixelsStayUnchanged) {
    const StrideCase& c = GetParam();
    const cv::Mat screen = BuildScreen({1024, 768}, c.channels, {300, 150, 500, 420}, 21);
    const Answer packed = CropPacked(screen);
    ASSERT_TRUE(packed.found);

    const int32_t rowLength = screen.cols * c.channels;
    const int32_t stride = (c.negative ? -1 : 1) * (rowLength + c.extra);
    const Laid laid = LayOut(screen, stride);
    const std::vector<uint8_t> before = laid.buffer;
    EXPECT_EQ(Crop(laid.top, ImageInfo{screen.cols, screen.rows, stride, c.channels}), packed);
    EXPECT_EQ(laid.buffer, before);
}

const StrideCase kStrideCases[] = {
    {"Packed3", 3, 0, false},     {"Packed4", 4, 0, false},     {"Padded4By4", 4, 4, false},
    {"Padded3By1", 3, 1, false},  {"Padded4By64", 4, 64, false}, {"BottomUp3", 3, 0, true},
    {"BottomUp4", 4, 0, true},    {"BottomUpPadded4", 4, 12, true},
};

INSTANTIATE_TEST_SUITE_P(Strides, StrideTest, ::testing::ValuesIn(kStrideCases),
                         [](const ::testing::TestParamInfo<StrideCase>& p) { return std::string(p.param.name); });

TEST(CropImageTest, ShortStrideReadsOverlappingRows) {
    // Row i starts i * stride bytes in, so rows overlap; the answer is that of the packed
    // copy of exactly those rows, and the call is not refused for it.
    const int channels = 4;
    const cv::Size size(900, 700);
    const int32_t stride = size.width * channels - 40;
    std::vector<uint8_t> buffer(static_cast<size_t>(stride) * (size.height - 1) + size.width * channels);
    cv::RNG(4).fill(cv::Mat(1, static_cast<int>(buffer.size()), CV_8UC1, buffer.data()), cv::RNG::UNIFORM, 100, 140);
    cv::Mat packed(size, CV_8UC4);
    for (int i = 0; i < size.height; ++i) std::memcpy(packed.ptr(i), buffer.data() + static_cast<size_t>(i) * stride, size.width * channels);

    const Answer expected = CropPacked(packed);
    EXPECT_TRUE(expected.found);
    EXPECT_EQ(Crop(buffer.data(), ImageInfo{size.width, size.height, stride, channels}), expected);
}

TEST(CropImageTest, FourthChannelNeverMatters) {
    cv::Mat screen = BuildScreen({1280, 1024}, 4, {200, 100, 700, 600}, 33);
    const Answer opaque = CropPacked(screen);
    ASSERT_TRUE(opaque.found);
    std::vector<cv::Mat> planes;
    cv::split(screen, planes);
    cv::RNG(2).fill(planes[3], cv::RNG::UNIFORM, 0, 256);
    cv::merge(planes, screen);
    EXPECT_EQ(CropPacked(screen), opaque);
}

}  // namespace

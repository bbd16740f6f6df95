// The caller's memory is respected by both entries: pixels are only read, and only inside
// the described rows, whatever the stride; the result record is written only on true.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "entry_points.h"
#include "guarded_pixels.h"
#include "test_screens.h"
#include "vistrel.h"

namespace {

using vistrel_test::EntryPoint;
using vistrel_test::EntryRecord;
using vistrel_test::GuardedPixels;
using vistrel_test::kEntryPoints;
using vistrel_test::PaintScreen;
using vistrel_test::TestScreen;

// The screen's rows and bytes, repeated as far as the description reaches.
void Fill(const cv::Mat& screen, GuardedPixels* buffer) {
    buffer->FillRepeating(screen.data, screen.cols * screen.elemSize(), screen.rows, screen.step);
}

// ---------------------------------------------------------------------------------------
// Every stride form on read-only guarded pixels gives the answer of a packed buffer that
// holds the same visible pixels.

enum class Stride { kPacked, kPadded, kPaddedOdd, kShort, kOnePixel, kZero, kNegative, kNegativePadded,
                    kNegativeShort, kLargest, kNegativeLargest };

struct StrideForm {
    const char* name;
    Stride form;
    bool rowsDisjoint;  // the visible pixels are the painted screen itself
};

constexpr StrideForm kStrideForms[] = {
    {"packed", Stride::kPacked, true},
    {"padded", Stride::kPadded, true},
    {"padded_odd", Stride::kPaddedOdd, true},
    {"short", Stride::kShort, false},
    {"one_pixel", Stride::kOnePixel, false},
    {"zero", Stride::kZero, false},
    {"negative", Stride::kNegative, true},
    {"negative_padded", Stride::kNegativePadded, true},
    {"negative_short", Stride::kNegativeShort, false},
    {"largest", Stride::kLargest, true},
    {"negative_largest", Stride::kNegativeLargest, true},
};

int32_t StrideOf(Stride form, int32_t rowLength, int32_t channels, int32_t height) {
    const int32_t largest = INT32_MAX / (height - 1);  // |stride| * (height - 1) at the limit
    switch (form) {
        case Stride::kPacked: return rowLength;
        case Stride::kPadded: return rowLength + 4;
        case Stride::kPaddedOdd: return rowLength + 67;
        case Stride::kShort: return rowLength - 5 * channels;
        case Stride::kOnePixel: return channels;
        case Stride::kZero: return 0;
        case Stride::kNegative: return -rowLength;
        case Stride::kNegativePadded: return -(rowLength + 12);
        case Stride::kNegativeShort: return -(rowLength / 2);
        case Stride::kLargest: return largest;
        case Stride::kNegativeLargest: return -largest;
    }
    return rowLength;
}

// Screens at scale factors 1, 2 and 3, with and without a band, 3 and 4 channels.
const TestScreen kStrideScreens[] = {
    {400, 300, 3, {60, 40, 280, 220}, 20, 11},
    {900, 700, 4, {100, 90, 600, 500}, 30, 12},
    {1366, 768, 3, {250, 60, 900, 650}, 0, 13},
};

void PrintTo(const StrideForm& form, std::ostream* os) { *os << form.name; }

using StrideCase = std::tuple<StrideForm, TestScreen, EntryPoint>;

class StrideFormTest : public testing::TestWithParam<StrideCase> {};

TEST_P(StrideFormTest, ReadOnlyGuardedPixelsGiveThePackedAnswer) {
    const StrideForm& form = std::get<0>(GetParam());
    const TestScreen& screen = std::get<1>(GetParam());
    const EntryPoint& entry = std::get<2>(GetParam());
    const cv::Mat painted = PaintScreen(screen);
    const int32_t rowLength = screen.width * screen.channels;
    const int32_t stride = StrideOf(form.form, rowLength, screen.channels, screen.height);

    GuardedPixels pixels(screen.width, screen.height, stride, screen.channels);
    pixels.Fill(painted.data, painted.step);
    pixels.MakeReadOnly();

    // The reference: the same visible rows, back to back in ordinary memory.
    std::vector<uint8_t> packed = pixels.PackedCopy();
    const ImageInfo packedInfo{screen.width, screen.height, rowLength, screen.channels};
    EntryRecord expected(entry);
    const bool expectedFound = expected.Call(packed.data(), &packedInfo);

    const ImageInfo info = pixels.info();
    const ImageInfo infoBefore = info;
    EntryRecord got(entry);
    const bool found = got.Call(pixels.pixels(), &info);

    EXPECT_EQ(found, expectedFound);
    const RegionRect rect = got.rect();
    EXPECT_TRUE(got.Bytes() == expected.Bytes() && got.CanariesUntouched())
        << "got (" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height << ")";
    EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0) << "the description was written";
    if (form.rowsDisjoint) {
        EXPECT_TRUE(found) << "the painted scan was not found";
        EXPECT_EQ(packed, std::vector<uint8_t>(painted.datastart, painted.dataend));
    }
    if (!found) {
        EXPECT_TRUE(got.Untouched());
    }
}

std::string StrideCaseName(const testing::TestParamInfo<StrideCase>& info) {
    const TestScreen& screen = std::get<1>(info.param);
    return std::string(std::get<2>(info.param).name) + "_" + std::get<0>(info.param).name + "_" +
           std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x" + std::to_string(screen.channels);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, StrideFormTest,
                         testing::Combine(testing::ValuesIn(kStrideForms), testing::ValuesIn(kStrideScreens),
                                          testing::ValuesIn(kEntryPoints)),
                         StrideCaseName);

// ---------------------------------------------------------------------------------------
// Every false path leaves the record byte for byte as the caller left it, reads no byte
// outside the described rows, and writes none anywhere.

// The screen that the refusals start from: found when its description is sound.
const TestScreen kFoundScreen{400, 300, 4, {60, 40, 280, 220}, 20, 21};
constexpr ImageInfo kFoundInfo{400, 300, 1600, 4};

enum class Pixels {
    kDescribed,   // a guarded buffer of exactly the bytes the description implies
    kUnreadable,  // an address in an inaccessible page: nothing may be read
    kNull,
};

struct FalsePath {
    const char* name;
    ImageInfo info;
    Pixels pixels;
    bool nullInfo;
    bool nullResult;
    TestScreen screen;  // what the described rows show
    bool scanShown = false;  // a scan that only the fixed rule refuses: the refined entry finds it
};

const TestScreen kFlat{640, 480, 3, {0, 0, 0, 0}, 0, 1};
const TestScreen kSmallScan{640, 480, 3, {200, 150, 100, 80}, 0, 2};
const TestScreen kBandOnly{640, 480, 4, {0, 0, 0, 0}, 40, 3};
const TestScreen kHarshScan{640, 480, 3, {50, 50, 500, 380}, 0, 4, 30, 0, 256};

const FalsePath kFalsePaths[] = {
    {"channels_0", {400, 300, 1600, 0}, Pixels::kDescribed, false, false, kFoundScreen},
    {"channels_1", {400, 300, 1600, 1}, Pixels::kDescribed, false, false, kFoundScreen},
    {"channels_2", {400, 300, 1600, 2}, Pixels::kDescribed, false, false, kFoundScreen},
    {"channels_5", {400, 300, 2000, 5}, Pixels::kDescribed, false, false, kFoundScreen},
    {"channels_minus_1", {400, 300, 1600, -1}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"channels_int_min", {400, 300, 1600, INT32_MIN}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"null_pixels", kFoundInfo, Pixels::kNull, false, false, kFoundScreen},
    {"null_info", kFoundInfo, Pixels::kDescribed, true, false, kFoundScreen},
    {"null_result", kFoundInfo, Pixels::kDescribed, false, true, kFoundScreen},
    {"width_0", {0, 300, 1600, 4}, Pixels::kDescribed, false, false, kFoundScreen},
    {"height_0", {400, 0, 1600, 4}, Pixels::kDescribed, false, false, kFoundScreen},
    {"width_and_height_0", {0, 0, 0, 4}, Pixels::kDescribed, false, false, kFoundScreen},
    {"width_negative", {-400, 300, 1600, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"height_negative", {400, -300, 1600, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"both_negative", {-400, -300, -1600, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"width_int_min", {INT32_MIN, 300, 1600, 3}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"height_int_min", {400, INT32_MIN, 1600, 3}, Pixels::kUnreadable, false, false, kFoundScreen},
    // width * height * channels one step past 2 147 483 647, with 4 and 3 channels.
    {"size_past_32_bits_4", {23171, 23170, 92684, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"size_past_32_bits_3", {26755, 26755, 80265, 3}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"row_length_past_32_bits", {INT32_MAX / 3 + 1, 1, 0, 3}, Pixels::kUnreadable, false, false, kFoundScreen},
    // Products that do not even fit in 64 bits; a zero stride keeps the row span small.
    {"size_past_64_bits_3", {INT32_MAX, INT32_MAX, 0, 3}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"size_past_64_bits_4", {INT32_MAX, INT32_MAX, 0, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    // |stride| * (height - 1) one step past 2 147 483 647.
    {"span_past_32_bits", {16, 3, 1 << 30, 3}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"span_past_32_bits_tall", {16, 65536, 32769, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"span_past_32_bits_negative", {16, 65536, -32769, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"span_stride_int_min", {16, 2, INT32_MIN, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    {"span_stride_int_max", {16, 3, INT32_MAX, 4}, Pixels::kUnreadable, false, false, kFoundScreen},
    // Too narrow or too low to reduce: the scale factor leaves no column or no row.
    {"too_narrow_2x500000", {2, 500000, 6, 3}, Pixels::kDescribed, false, false, kFoundScreen},
    {"too_narrow_padded", {2, 500000, 8, 3}, Pixels::kDescribed, false, false, kFoundScreen},
    {"too_low_500000x2", {500000, 2, 2000000, 4}, Pixels::kDescribed, false, false, kFoundScreen},
    {"one_pixel", {1, 1, 3, 3}, Pixels::kDescribed, false, false, kFoundScreen},
    // Sound descriptions of screens without a believable scan area.
    {"flat_screen", {640, 480, 1920, 3}, Pixels::kDescribed, false, false, kFlat},
    {"scan_too_small", {640, 480, 1920, 3}, Pixels::kDescribed, false, false, kSmallScan},
    {"band_only", {640, 480, 2560, 4}, Pixels::kDescribed, false, false, kBandOnly},
    {"harsh_contrast", {640, 480, 1924, 3}, Pixels::kDescribed, false, false, kHarshScan, true},
};

void PrintTo(const FalsePath& path, std::ostream* os) { *os << path.name; }

using FalseCase = std::tuple<FalsePath, EntryPoint>;

class FalsePathTest : public testing::TestWithParam<FalseCase> {};

TEST_P(FalsePathTest, LeavesTheRecordAsTheCallerLeftIt) {
    const FalsePath& path = std::get<0>(GetParam());
    const EntryPoint& entry = std::get<1>(GetParam());
    const ImageInfo info = path.info;
    std::unique_ptr<GuardedPixels> buffer;
    if (path.pixels == Pixels::kDescribed) {
        buffer = std::make_unique<GuardedPixels>(info.width, info.height, info.stride, info.channels);
        Fill(PaintScreen(path.screen), buffer.get());
        buffer->MakeReadOnly();
    } else {
        buffer = std::make_unique<GuardedPixels>();
    }
    const uint8_t* pixels = path.pixels == Pixels::kNull ? nullptr : buffer->pixels();

    // Each row checks what it hands over: the record only when it is passed, the
    // description likewise; the pixels are read-only, so a write to them ends the test.
    EntryRecord record(entry);
    const ImageInfo* const described = path.nullInfo ? nullptr : &info;
    const bool found = record.Call(pixels, described, path.nullResult);
    const RegionRect rect = record.rect();
    if (path.scanShown && std::strcmp(entry.name, vistrel_test::kCropImage.name) != 0) {
        ASSERT_TRUE(found);
        EXPECT_TRUE(record.CanariesUntouched());
        const cv::Rect got(rect.x, rect.y, rect.width, rect.height);
        EXPECT_GT((got & path.screen.scan).area(), path.screen.scan.area() * 9 / 10);
        return;
    }

    EXPECT_FALSE(found);
    if (!path.nullResult) {
        EXPECT_TRUE(record.Untouched()) << "written: (" << rect.x << ", " << rect.y << ", " << rect.width << ", "
                                        << rect.height << ")";
    }
    if (described != nullptr) {
        EXPECT_EQ(std::memcmp(&info, &path.info, sizeof info), 0) << "the description was written";
    }
    if (path.nullResult) {
        // Nothing to write into, yet the same pixels and description are found with a
        // record (FalsePathControl): the refusal is the null record's alone, and the
        // record that a later call passes is still written.
        EntryRecord later(entry);
        EXPECT_TRUE(later.Call(pixels, described));
        EXPECT_TRUE(later.CanariesUntouched());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FalsePathTest,
                         testing::Combine(testing::ValuesIn(kFalsePaths), testing::ValuesIn(kEntryPoints)),
                         [](const testing::TestParamInfo<FalseCase>& p) {
                             return std::string(std::get<1>(p.param).name) + "_" + std::get<0>(p.param).name;
                         });

// A scan record that says it is smaller than this version's is refused before anything
// is read, also on a screen that is found.
TEST(FalsePathRefine, ARecordTooSmallForThisVersionIsRefused) {
    GuardedPixels buffer(kFoundInfo.width, kFoundInfo.height, kFoundInfo.stride, kFoundInfo.channels);
    Fill(PaintScreen(kFoundScreen), &buffer);
    buffer.MakeReadOnly();
    for (const uint32_t size : {0U, 4U, static_cast<uint32_t>(sizeof(VistrelScan) - 1)}) {
        VistrelScan scan;
        std::memset(&scan, 0xA5, sizeof scan);
        scan.size = size;
        VistrelScan before = scan;
        EXPECT_FALSE(VistrelLocate(buffer.pixels(), &kFoundInfo, &scan)) << "size " << size;
        EXPECT_EQ(std::memcmp(&scan, &before, sizeof scan), 0) << "size " << size;
    }
}

// The refusals above differ from this description in one field, or in one pointer: with
// everything sound the same pixels are found and the record is written.
class FalsePathControl : public testing::TestWithParam<EntryPoint> {};

TEST_P(FalsePathControl, TheSoundDescriptionIsFound) {
    GuardedPixels buffer(kFoundInfo.width, kFoundInfo.height, kFoundInfo.stride, kFoundInfo.channels);
    Fill(PaintScreen(kFoundScreen), &buffer);
    buffer.MakeReadOnly();
    EntryRecord record(GetParam());
    ASSERT_TRUE(record.Call(buffer.pixels(), &kFoundInfo));
    EXPECT_TRUE(record.CanariesUntouched());
    const cv::Rect scan = kFoundScreen.scan;
    const RegionRect rect = record.rect();
    const cv::Rect got(rect.x, rect.y, rect.width, rect.height);
    EXPECT_GT((got & scan).area(), scan.area() * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(BothEntries, FalsePathControl, testing::ValuesIn(kEntryPoints),
                         [](const testing::TestParamInfo<EntryPoint>& p) { return std::string(p.param.name); });

}  // namespace

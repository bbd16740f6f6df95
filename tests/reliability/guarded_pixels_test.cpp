// The guard itself: a read just outside the described bytes, or a write once they are
// read-only, ends the process. Without this the tests that rely on it would prove nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "guarded_pixels.h"

namespace {

using vistrel_test::GuardedPixels;

uint8_t Read(const uint8_t* p) { return *static_cast<const volatile uint8_t*>(p); }
void Write(const uint8_t* p) { *const_cast<volatile uint8_t*>(p) = 1; }

struct Layout {
    const char* name;
    int32_t width, height, stride, channels;
};

constexpr Layout kLayouts[] = {
    {"packed", 7, 5, 21, 3},
    {"padded", 7, 5, 25, 3},
    {"short", 7, 5, 8, 4},
    {"negative", 7, 5, -28, 4},
    {"negative_padded", 7, 5, -31, 4},
    {"sparse", 16, 3, 1 << 24, 4},
    {"negative_sparse", 16, 3, -(1 << 24), 4},
};

class GuardedPixelsTest : public testing::TestWithParam<Layout> {};

TEST_P(GuardedPixelsTest, EveryDescribedByteIsReadableAndTheNextOneIsNot) {
    const Layout& l = GetParam();
    GuardedPixels pixels(l.width, l.height, l.stride, l.channels);
    for (int32_t i = 0; i < l.height; ++i) {
        for (int32_t j = 0; j < l.width * l.channels; ++j) pixels.Row(i)[j] = static_cast<uint8_t>(i * 31 + j);
    }
    pixels.MakeReadOnly();
    const int32_t rowLength = l.width * l.channels;
    const bool disjoint = std::abs(l.stride) >= rowLength;
    for (int32_t i = 0; i < l.height; ++i) {
        for (int32_t j = 0; j < rowLength; ++j) {
            const uint8_t value = Read(pixels.Row(i) + j);
            if (disjoint) {
                ASSERT_EQ(value, static_cast<uint8_t>(i * 31 + j)) << "row " << i << " byte " << j;
            }
        }
    }
    // The guard sits past the last byte, or before the first for bottom-up rows.
    const uint8_t* outside = l.stride >= 0 ? pixels.Row(l.height - 1) + rowLength : pixels.Row(l.height - 1) - 1;
    EXPECT_DEATH(Read(outside), "");
    EXPECT_DEATH(Write(pixels.Row(0)), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, GuardedPixelsTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

TEST(GuardedPixels, ADescriptionWithoutBytesPointsAtAnInaccessiblePage) {
    const GuardedPixels none;
    ASSERT_NE(none.pixels(), nullptr);
    EXPECT_DEATH(Read(none.pixels()), "");
    const GuardedPixels noRows(640, 0, 1920, 3);
    EXPECT_DEATH(Read(noRows.pixels()), "");
}

}  // namespace

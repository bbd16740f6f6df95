// VistrelRefine.dll as a Windows host meets it: loaded by full path with LoadLibraryW,
// VistrelLocate found by name, its result read as one byte, its record filled only on true.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beside_program.h"
#include "vistrel_refine.h"

namespace {

using VistrelLocateFn = uint8_t (*)(const uint8_t* pixels, const ImageInfo* info, VistrelScan* scan);

// A flat screen with a speckled area from a fixed generator, or without one.
std::vector<uint8_t> Screen(int width, int height, bool textured) {
    // Three equal bytes per pixel with no row padding, which matches the stride of width * 3
    // passed to the DLL.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, 30);
    uint32_t state = 7u;
    // The textured flag sits in the loop condition, so a flat screen skips the loop. At 640x480
    // the area covers rows 60 to 419 and columns 128 to 511.
    for (int y = height / 8; textured && y < height * 7 / 8; ++y) {
        for (int x = width / 5; x < width * 4 / 5; ++x) {
            state = state * 1664525u + 1013904223u;
            // One memset gives all three channels the same grey, between 60 and 187, so every
            // speckle is brighter than the background of 30.
            std::memset(&pixels[(static_cast<size_t>(y) * width + x) * 3], 60 + static_cast<int>((state >> 9) & 127u), 3);
        }
    }
    return pixels;
}

// Fills the record with a known byte pattern, so that a write by the DLL shows up in a comparison;
// only size holds a real value.
VistrelScan Marked() {
    VistrelScan scan;
    std::memset(&scan, 0x5A, sizeof scan);
    scan.size = sizeof scan;
    return scan;
}

TEST(RefineDll, LoadsByPathAndAnswersThroughItsOneExport) {
    HMODULE module = LoadLibraryW(BesideProgram(L"VistrelRefine.dll").c_str());
    ASSERT_NE(module, nullptr) << "LoadLibraryW failed, error " << GetLastError();
    // The detour through void (*)() keeps compilers from warning about a cast between unrelated
    // function types.
    const auto locate =
        reinterpret_cast<VistrelLocateFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "VistrelLocate")));
    ASSERT_NE(locate, nullptr);
    EXPECT_EQ(GetProcAddress(module, "CropImage"), nullptr) << "CropImage belongs to Vistrel.dll";

    const int width = 640, height = 480;
    const ImageInfo info{width, height, width * 3, 3};
    std::vector<uint8_t> flat = Screen(width, height, false);
    VistrelScan scan = Marked();
    EXPECT_EQ(locate(flat.data(), &info, &scan), 0);
    const VistrelScan marker = Marked();
    // A refusal must leave the record untouched, byte for byte.
    EXPECT_EQ(std::memcmp(&scan, &marker, sizeof scan), 0);

    std::vector<uint8_t> textured = Screen(width, height, true);
    scan = Marked();
    // The picture does hold an area, so only the size, one byte short, can cause this refusal.
    scan.size = sizeof scan - 1;
    EXPECT_EQ(locate(textured.data(), &info, &scan), 0) << "a short record was accepted";

    scan = Marked();
    // ASSERT rather than EXPECT, because the checks below read fields that are filled only on
    // success.
    ASSERT_EQ(locate(textured.data(), &info, &scan), 1);
    EXPECT_EQ(scan.version, VISTREL_SCAN_VERSION);
    // The expected values follow from Screen: x 128, width 384 and y 60, each with a few pixels of
    // tolerance.
    EXPECT_NEAR(scan.rect.x, width / 5, 4);
    EXPECT_NEAR(scan.rect.width, width * 3 / 5, 8);
    EXPECT_NEAR(scan.rect.y, height / 8, 4);
    EXPECT_GE(scan.viewCount, 1);
    EXPECT_GE(scan.outlineCount, 3);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace

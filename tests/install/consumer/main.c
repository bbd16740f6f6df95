/* A host calling CropImage on screens it draws itself: a textured scan area on a flat
 * interface, once packed and once with padded rows, and a flat screen with nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vistrel.h>

/* Draws a small screen in memory, hands it to CropImage and judges both the return value and what
   is left in the result rectangle. main runs Crop for a packed, a padded and a flat screen and
   adds up the failures, so exit status 0 means that all three behaved. The screen constants size
   the buffer, fill ImageInfo and give the strides, and must stay in step with kScan, which has to
   fit inside them. */
enum { kWidth = 320, kHeight = 240, kChannels = 3, kPadding = 16 };
static const RegionRect kScan = {40, 30, 240, 180};

/* Flat gray interface; speckle of mean 122 and variance about 340 inside kScan. */
static void DrawScreen(uint8_t* pixels, int32_t stride, int textured) {
    /* The fixed start value gives the same speckle on every run and for both strides. */
    uint32_t state = 12345u;
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = pixels + (size_t)y * (size_t)stride;
        for (int32_t x = 0; x < kWidth; ++x) {
            const int inside = textured && x >= kScan.x && x < kScan.x + kScan.width && y >= kScan.y &&
                               y < kScan.y + kScan.height;
            int value = 40;
            if (inside) {
                state = state * 1664525u + 1013904223u;
                /* Four 5-bit fields, each 0 to 31, add up to 0 to 124, so the value stays within
                   60 to 184 and never meets the interface's 40. The mean is 60 + 4 * 15.5 = 122. */
                value = 60 + (int)((state >> 8) & 31u) + (int)((state >> 13) & 31u) + (int)((state >> 18) & 31u) +
                        (int)((state >> 23) & 31u);
            }
            memset(row + x * kChannels, value, kChannels);
        }
    }
}

static int Near(int32_t a, int32_t b) { return abs(a - b) <= 8; }

static int Crop(const char* name, int32_t stride, int textured) {
    /* DrawScreen writes only the 960 pixel bytes of a row, so calloc is what gives the 16 padding
       bytes of the 976-byte stride a defined value. */
    uint8_t* pixels = calloc((size_t)stride * kHeight, 1);
    /* No real answer has these negative values, so the memcmp below shows whether a refusal left
       the caller's rectangle untouched. */
    const RegionRect marker = {-1, -2, -3, -4};
    RegionRect found = marker;
    ImageInfo info;
    int ok;
    if (pixels == NULL) return 1;
    info.width = kWidth;
    info.height = kHeight;
    info.stride = stride;
    info.channels = kChannels;
    DrawScreen(pixels, stride, textured);
    if (!CropImage(pixels, &info, &found)) {
        printf("%s: no imaging area\n", name);
        ok = !textured && memcmp(&found, &marker, sizeof found) == 0;
    } else {
        printf("%s: imaging area %d %d %d %d\n", name, found.x, found.y, found.width, found.height);
        ok = textured && Near(found.x, kScan.x) && Near(found.y, kScan.y) && Near(found.width, kScan.width) &&
             Near(found.height, kScan.height);
    }
    free(pixels);
    if (!ok) fprintf(stderr, "%s: unexpected answer\n", name);
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    failures += Crop("packed", kWidth * kChannels, 1);
    failures += Crop("padded", kWidth * kChannels + kPadding, 1);
    failures += Crop("flat", kWidth * kChannels, 0);
    return failures == 0 ? 0 : 1;
}

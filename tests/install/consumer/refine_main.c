/* A host of the refined locator, from the installed package's Vistrel::VistrelRefine: a
 * flat screen holds no scan and leaves the record alone; a textured area is found. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vistrel_refine.h>

enum { kWidth = 320, kHeight = 240, kChannels = 3 };

int main(void) {
    static uint8_t pixels[kWidth * kHeight * kChannels];
    const ImageInfo info = {kWidth, kHeight, kWidth * kChannels, kChannels};
    VistrelScan scan, marker;
    uint32_t state = 99u;
    int failures = 0;
    memset(&marker, 0x5A, sizeof marker);
    marker.size = sizeof marker;

    memset(pixels, 40, sizeof pixels);
    scan = marker;
    if (VistrelLocate(pixels, &info, &scan) || memcmp(&scan, &marker, sizeof scan) != 0) {
        fprintf(stderr, "flat screen: unexpected answer\n");
        ++failures;
    }
    for (int32_t y = 30; y < 210; ++y) {
        for (int32_t x = 40; x < 280; ++x) {
            state = state * 1664525u + 1013904223u;
            memset(pixels + (y * kWidth + x) * kChannels, 60 + (int)((state >> 8) & 127u), kChannels);
        }
    }
    scan = marker;
    if (!VistrelLocate(pixels, &info, &scan) || abs(scan.rect.x - 40) > 8 || abs(scan.rect.width - 240) > 8) {
        fprintf(stderr, "textured screen: no or a wrong answer\n");
        ++failures;
    } else {
        printf("refined scan %d %d %d %d, %d views\n", scan.rect.x, scan.rect.y, scan.rect.width, scan.rect.height,
               scan.viewCount);
    }
    return failures == 0 ? 0 : 1;
}

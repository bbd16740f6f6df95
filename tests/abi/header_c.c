/* The public header as a C99 host sees it, calling through the shared library. */
#include <stdio.h>
#include <string.h>

#include "vistrel.h"

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "header_c: %s\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    enum { kWidth = 64, kHeight = 48, kChannels = 4 };
    static uint8_t pixels[kWidth * kHeight * kChannels];
    const RegionRect marker = {-7, -8, -9, -10};
    ImageInfo info = {kWidth, kHeight, kWidth * kChannels, 2};
    RegionRect result = marker;
    int failures = 0;
    bool found;

    /* A flat screen holds no scan: false, and the record is left alone. */
    memset(pixels, 40, sizeof pixels);
    found = CropImage(pixels, &info, &result);
    failures += Check(!found, "channels 2 accepted");
    failures += Check(memcmp(&result, &marker, sizeof result) == 0, "record written on false");

    info.channels = kChannels;
    found = CropImage(pixels, &info, &result);
    failures += Check(!found, "flat screen answered");
    failures += Check(memcmp(&result, &marker, sizeof result) == 0, "record written on false");
    failures += Check(sizeof(bool) == 1, "bool is not one byte");
    return failures == 0 ? 0 : 1;
}

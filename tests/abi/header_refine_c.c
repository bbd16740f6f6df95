/* The refined locator's header as a C99 host sees it, calling through its shared library:
 * the record's layout (size first, fixed arrays) and the refusals that leave it alone. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vistrel_refine.h"

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "header_refine_c: %s\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    enum { kWidth = 64, kHeight = 48, kChannels = 3 };
    static uint8_t pixels[kWidth * kHeight * kChannels];
    ImageInfo info = {kWidth, kHeight, kWidth * kChannels, kChannels};
    VistrelScan scan;
    VistrelScan marker;
    int failures = 0;

    failures += Check(offsetof(VistrelScan, size) == 0, "size is not the first field");
    failures += Check(sizeof(((VistrelScan*)0)->views) == VISTREL_MAX_VIEWS * sizeof(RegionRect), "views");
    failures += Check(sizeof(((VistrelScan*)0)->outline) == VISTREL_MAX_OUTLINE * sizeof(VistrelPoint), "outline");

    memset(&marker, 0x5A, sizeof marker);
    marker.size = sizeof marker;
    memset(pixels, 40, sizeof pixels);

    /* A flat screen holds no scan. */
    scan = marker;
    failures += Check(!VistrelLocate(pixels, &info, &scan), "flat screen answered");
    failures += Check(memcmp(&scan, &marker, sizeof scan) == 0, "record written on false");

    /* A record that claims to be smaller than this version's is refused. */
    scan = marker;
    scan.size = (uint32_t)(sizeof scan - 1);
    failures += Check(!VistrelLocate(pixels, &info, &scan), "short record accepted");
    failures += Check(scan.size == sizeof scan - 1 && memcmp(&scan.version, &marker.version, sizeof scan - 4) == 0,
                      "short record written");

    /* Channels the description does not allow. */
    info.channels = 2;
    scan = marker;
    failures += Check(!VistrelLocate(pixels, &info, &scan), "channels 2 accepted");
    failures += Check(memcmp(&scan, &marker, sizeof scan) == 0, "record written on false");
    return failures == 0 ? 0 : 1;
}

/* VistrelLocate on packed raw pixels from a file, for the Python tests to compare against.
 * Usage: locate_raw WIDTH HEIGHT CHANNELS FILE
 * Prints "none", or on one line: x y width height confidence kind hasCropAnswer cx cy cw ch
 * viewCount (x y w h)... outlineCount (x y)... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vistrel_refine.h"

int main(int argc, char** argv) {
    ImageInfo info;
    VistrelScan scan;
    FILE* file;
    size_t bytes;
    uint8_t* buffer;
    int32_t i;
    if (argc != 5) {
        fprintf(stderr, "usage: locate_raw WIDTH HEIGHT CHANNELS FILE\n");
        return 2;
    }
    info.width = (int32_t)atol(argv[1]);
    info.height = (int32_t)atol(argv[2]);
    info.channels = (int32_t)atol(argv[3]);
    info.stride = info.width * info.channels;
    bytes = (size_t)info.stride * (size_t)info.height;
    buffer = malloc(bytes > 0 ? bytes : 1);
    file = fopen(argv[4], "rb");
    if (buffer == NULL || file == NULL || fread(buffer, 1, bytes, file) != bytes) {
        fprintf(stderr, "locate_raw: cannot read %s\n", argv[4]);
        return 2;
    }
    fclose(file);
    memset(&scan, 0, sizeof scan);
    scan.size = sizeof scan;
    if (!VistrelLocate(buffer, &info, &scan)) {
        printf("none\n");
        free(buffer);
        return 0;
    }
    printf("%d %d %d %d %d %d %d %d %d %d %d %d", scan.rect.x, scan.rect.y, scan.rect.width, scan.rect.height,
           scan.confidence, scan.kind, scan.hasCropAnswer, scan.cropAnswer.x, scan.cropAnswer.y, scan.cropAnswer.width,
           scan.cropAnswer.height, scan.viewCount);
    for (i = 0; i < scan.viewCount; ++i)
        printf(" %d %d %d %d", scan.views[i].x, scan.views[i].y, scan.views[i].width, scan.views[i].height);
    printf(" %d", scan.outlineCount);
    for (i = 0; i < scan.outlineCount; ++i) printf(" %d %d", scan.outline[i].x, scan.outline[i].y);
    printf("\n");
    free(buffer);
    return 0;
}

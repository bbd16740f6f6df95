/* CropImage on raw pixels from a file, for the Python tests to compare against.
 * Usage: crop_raw WIDTH HEIGHT STRIDE CHANNELS FILE
 * FILE holds the buffer from its lowest address; with a negative STRIDE the top row is
 * the last one in it. Prints "x y width height" or "none". */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "vistrel.h"

int main(int argc, char** argv) {
    ImageInfo info;
    RegionRect result = {0, 0, 0, 0};
    FILE* file;
    long size;
    uint8_t* buffer;
    const uint8_t* top;
    if (argc != 6) {
        fprintf(stderr, "usage: crop_raw WIDTH HEIGHT STRIDE CHANNELS FILE\n");
        return 2;
    }
    info.width = (int32_t)atol(argv[1]);
    info.height = (int32_t)atol(argv[2]);
    info.stride = (int32_t)atol(argv[3]);
    info.channels = (int32_t)atol(argv[4]);
    file = fopen(argv[5], "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fprintf(stderr, "crop_raw: cannot read %s\n", argv[5]);
        return 2;
    }
    buffer = malloc(size > 0 ? (size_t)size : 1);
    if (buffer == NULL || fread(buffer, 1, (size_t)size, file) != (size_t)size) {
        fprintf(stderr, "crop_raw: cannot read %s\n", argv[5]);
        return 2;
    }
    fclose(file);
    top = info.stride < 0 && info.height > 0 ? buffer + (ptrdiff_t)(info.height - 1) * -(ptrdiff_t)info.stride : buffer;
    if (CropImage(top, &info, &result)) {
        printf("%d %d %d %d\n", result.x, result.y, result.width, result.height);
    } else {
        printf("none\n");
    }
    free(buffer);
    return 0;
}

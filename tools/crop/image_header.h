// The size an image file claims, read from its header before anything is decoded, for the
// formats vistrel-crop takes: PNG (IHDR), JPEG (the first SOF), BMP and TIFF (the first
// directory). What decoding it would cost is known before the decoder allocates a byte.
#ifndef VISTREL_TOOLS_IMAGE_HEADER_H
#define VISTREL_TOOLS_IMAGE_HEADER_H

#include <cstddef>
#include <cstdint>

namespace vistrel::tools {

enum class ImageFormat { kPng, kJpeg, kBmp, kTiff };

struct ImageHeader {
    ImageFormat format = ImageFormat::kPng;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;        // samples per pixel as stored (a palette counts its colours' channels)
    uint32_t bytesPerSample = 1;  // as stored: 1 for 8-bit, 2 for 16-bit, ...
    bool progressive = false;     // JPEG: the decoder keeps every coefficient until the end
};

enum class HeaderRead {
    kFound,       // *header is set
    kNeedMore,    // the header lies beyond the bytes given (a long JPEG segment, a late TIFF directory)
    kNotAnImage,  // none of the formats taken, or a header that cannot be read
};

// Reads the header from the first `size` bytes of a file.
HeaderRead ReadImageHeader(const uint8_t* bytes, size_t size, ImageHeader* header);

// True when a JPEG's data ends before its end-of-image marker: the decoder then fills the
// missing part of the picture with gray and says so only as a warning.
bool JpegIsTruncated(const uint8_t* bytes, size_t size);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_IMAGE_HEADER_H

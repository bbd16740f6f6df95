#include "image_header.h"

#include <algorithm>
#include <cstring>

#include "jpeg_markers.h"

namespace vistrel::tools {
namespace {

// Bounds-checked reads: every offset comes from the file, so each is checked against `size`.
struct Bytes {
    const uint8_t* data;
    size_t size;
    bool bigEndian;

    bool Has(uint64_t at, uint64_t count) const { return at <= size && count <= size - at; }
    uint32_t Read(uint64_t at, int count) const {  // callers check Has first
        uint32_t value = 0;
        for (int k = 0; k < count; ++k) {
            const uint32_t byte = data[at + static_cast<uint64_t>(bigEndian ? k : count - 1 - k)];
            value = value << 8 | byte;
        }
        return value;
    }
};

HeaderRead Png(const Bytes& in, ImageHeader* header) {
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height, bit depth, colour type.
    if (!in.Has(0, 26) || in.Read(8, 4) != 13 || std::memcmp(in.data + 12, "IHDR", 4) != 0)
        return in.size < 26 ? HeaderRead::kNeedMore : HeaderRead::kNotAnImage;
    static const uint32_t kChannels[7] = {1, 0, 3, 3, 2, 0, 4};  // by colour type
    const uint32_t colourType = in.data[25];
    if (colourType > 6 || kChannels[colourType] == 0) return HeaderRead::kNotAnImage;
    header->format = ImageFormat::kPng;
    header->width = in.Read(16, 4);
    header->height = in.Read(20, 4);
    header->channels = kChannels[colourType];
    header->bytesPerSample = in.data[24] > 8 ? 2 : 1;
    return HeaderRead::kFound;
}

HeaderRead Jpeg(const Bytes& in, ImageHeader* header) {
    // Segments after the start-of-image marker: FF, marker, a 2-byte length that counts itself.
    for (uint64_t at = 2;;) {
        while (in.Has(at, 1) && in.data[at] == 0xFF && in.Has(at + 1, 1) && in.data[at + 1] == 0xFF) ++at;
        if (!in.Has(at, 4)) return HeaderRead::kNeedMore;
        if (in.data[at] != 0xFF) return HeaderRead::kNotAnImage;
        const uint8_t marker = in.data[at + 1];
        if (marker == 0xDA || marker == 0xD9) return HeaderRead::kNotAnImage;  // data before any frame
        if (IsJpegStandaloneMarker(marker)) {
            at += 2;
            continue;
        }
        const uint32_t length = in.Read(at + 2, 2);
        if (length < 2) return HeaderRead::kNotAnImage;
        if (IsJpegStartOfFrame(marker)) {
            // Precision, height, width, components.
            if (!in.Has(at + 4, 6)) return HeaderRead::kNeedMore;
            header->format = ImageFormat::kJpeg;
            header->bytesPerSample = in.data[at + 4] > 8 ? 2 : 1;
            header->height = in.Read(at + 5, 2);
            header->width = in.Read(at + 7, 2);
            header->channels = in.data[at + 9];
            // Progressive (C2, C6, CA, CE) frames keep all their coefficients in memory.
            header->progressive = (marker & 0x03) == 0x02;
            return HeaderRead::kFound;
        }
        at += 2 + static_cast<uint64_t>(length);
    }
}

HeaderRead Bmp(const Bytes& in, ImageHeader* header) {
    if (!in.Has(0, 30)) return HeaderRead::kNeedMore;
    const uint32_t infoSize = in.Read(14, 4);
    header->format = ImageFormat::kBmp;
    if (infoSize == 12) {  // the old core header: 16-bit sizes
        header->width = in.Read(18, 2);
        header->height = in.Read(20, 2);
    } else if (infoSize >= 40 && infoSize <= 124) {
        // Signed: a negative height stores the rows top down.
        const auto magnitude = [](uint32_t value) { return value >= 0x80000000u ? 0u - value : value; };
        header->width = magnitude(in.Read(18, 4));
        header->height = magnitude(in.Read(22, 4));
    } else {
        return HeaderRead::kNotAnImage;
    }
    const uint32_t bits = in.Read(infoSize == 12 ? 24 : 28, 2);
    header->channels = bits > 24 ? 4 : 3;  // palettes decode to colour
    header->bytesPerSample = 1;
    return HeaderRead::kFound;
}

HeaderRead Tiff(Bytes in, ImageHeader* header) {
    in.bigEndian = in.data[0] == 'M';
    if (!in.Has(0, 8)) return HeaderRead::kNeedMore;
    const uint64_t directory = in.Read(4, 4);
    if (!in.Has(directory, 2)) return directory < 8 ? HeaderRead::kNotAnImage : HeaderRead::kNeedMore;
    const uint32_t entries = in.Read(directory, 2);
    if (!in.Has(directory + 2, 12ull * entries)) return HeaderRead::kNeedMore;
    header->format = ImageFormat::kTiff;
    header->channels = 1;
    header->bytesPerSample = 1;
    bool width = false;
    bool height = false;
    bool bits = false;
    bool samples = false;
    for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t entry = directory + 2 + 12ull * k;
        const uint32_t tag = in.Read(entry, 2);
        const uint32_t type = in.Read(entry + 2, 2);
        const uint32_t count = in.Read(entry + 4, 4);
        if (tag != 256 && tag != 257 && tag != 258 && tag != 277) continue;
        // A SHORT or LONG value stands in the entry itself; a list of SHORTs beyond two stands
        // at an offset, and its first value is read there. An entry of no values holds none.
        // The decoder takes a size in any integer type: one in a type other than the two the
        // format gives sizes is refused, or it would be decoded unread.
        const bool isShort = type == 3;
        if (!isShort && type != 4) return HeaderRead::kNotAnImage;
        if (count == 0) continue;
        uint64_t at = entry + 8;
        if (count * (isShort ? 2ull : 4ull) > 4) {
            at = in.Read(entry + 8, 4);
            if (!in.Has(at, isShort ? 2 : 4)) return HeaderRead::kNeedMore;
        }
        const uint32_t value = in.Read(at, isShort ? 2 : 4);
        // The decoder takes the first of a tag given twice and ignores the rest: so does the
        // header, or a small later size would hide the one that is decoded.
        if (tag == 256 && !width) width = true, header->width = value;
        if (tag == 257 && !height) height = true, header->height = value;
        if (tag == 258 && !bits) bits = true, header->bytesPerSample = std::max(1u, (value + 7) / 8);
        if (tag == 277 && !samples) samples = true, header->channels = value;
    }
    return width && height ? HeaderRead::kFound : HeaderRead::kNotAnImage;
}

}  // namespace

HeaderRead ReadImageHeader(const uint8_t* bytes, size_t size, ImageHeader* header) {
    const Bytes in{bytes, size, true};  // PNG and JPEG are big-endian, BMP little-endian
    const auto starts = [&](const char* signature, size_t length) {
        return std::memcmp(bytes, signature, std::min(size, length)) == 0;
    };
    if (size < 4)
        return size > 0 && (starts("\x89PNG", 4) || starts("\xFF\xD8", 2)) ? HeaderRead::kNeedMore
                                                                           : HeaderRead::kNotAnImage;
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Png(in, header);
    if (starts("\xFF\xD8\xFF", 3)) return Jpeg(in, header);
    if (starts("BM", 2)) return Bmp(Bytes{bytes, size, false}, header);
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return Tiff(in, header);
    return HeaderRead::kNotAnImage;
}

bool JpegIsTruncated(const uint8_t* bytes, size_t size) {
    // Entropy-coded data escapes every FF byte, so after the first scan begins an FF D9 pair
    // is the end marker itself; before the scan it may stand inside a segment (a thumbnail).
    const Bytes in{bytes, size, true};
    uint64_t at = 2;
    while (in.Has(at, 4) && in.data[at] == 0xFF && in.data[at + 1] != 0xDA) {
        const uint8_t marker = in.data[at + 1];
        at += marker == 0xFF ? 1 : IsJpegStandaloneMarker(marker) ? 2 : 2 + in.Read(at + 2, 2);
    }
    for (; in.Has(at, 2); ++at)
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xD9) return false;
    return true;
}

}  // namespace vistrel::tools

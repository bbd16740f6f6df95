// How the bytes of a CropImage fuzz input describe one call; the seed generator writes
// the same layout. All multi-byte fields are little-endian.
//
//   byte 0     flags: channels = 2 + (flags & 3), so 2..5; kWide; kRendered
//   kWide      int32 width, int32 height, int32 stride: any description at all
//   otherwise  uint16 width, uint16 height, int16 stride delta: stride = width * channels + delta
//   kRendered  uint8 scene, uint16 seed, uint8 information band (low bit): a synthetic screen
//   the rest   pixel bytes, repeated over the rows (raw inputs only)
#ifndef VISTREL_FUZZ_CROP_INPUT_H
#define VISTREL_FUZZ_CROP_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vistrel.h"

namespace vistrel_fuzz {

constexpr uint8_t kChannelBits = 0x03;
constexpr uint8_t kWide = 0x04;
constexpr uint8_t kRendered = 0x08;

struct CropInput {
    ImageInfo info{0, 0, 0, 0};
    bool rendered = false;
    uint8_t scene = 0;  // taken modulo the number of scenes
    uint16_t seed = 0;
    bool band = false;
    const uint8_t* bytes = nullptr;  // pixel bytes of a raw input
    size_t byteCount = 0;
};

namespace detail {

inline uint32_t Read(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
    return value;
}

inline void Write(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace detail

// False when the input is too short for its own header.
inline bool ParseCropInput(const uint8_t* data, size_t size, CropInput* input) {
    if (size < 1) return false;
    const uint8_t flags = data[0];
    const int32_t channels = 2 + (flags & kChannelBits);
    size_t at = 1;
    if (flags & kWide) {
        if (size < at + 12) return false;
        input->info.width = static_cast<int32_t>(detail::Read(data + at, 4));
        input->info.height = static_cast<int32_t>(detail::Read(data + at + 4, 4));
        input->info.stride = static_cast<int32_t>(detail::Read(data + at + 8, 4));
        at += 12;
    } else {
        if (size < at + 6) return false;
        input->info.width = static_cast<int32_t>(detail::Read(data + at, 2));
        input->info.height = static_cast<int32_t>(detail::Read(data + at + 2, 2));
        const auto delta = static_cast<int16_t>(detail::Read(data + at + 4, 2));
        input->info.stride = input->info.width * channels + delta;
        at += 6;
    }
    input->info.channels = channels;
    input->rendered = (flags & kRendered) != 0;
    if (input->rendered) {
        if (size < at + 4) return false;
        input->scene = data[at];
        input->seed = static_cast<uint16_t>(detail::Read(data + at + 1, 2));
        input->band = (data[at + 3] & 1) != 0;
        at += 4;
    }
    input->bytes = data + at;
    input->byteCount = size - at;
    return true;
}

// The input that ParseCropInput reads back as `input`; a compact header whenever the
// description allows one.
inline std::vector<uint8_t> EncodeCropInput(const CropInput& input) {
    const ImageInfo& info = input.info;
    const int64_t delta = int64_t{info.stride} - int64_t{info.width} * info.channels;
    const bool compact = info.width >= 0 && info.width <= 0xFFFF && info.height >= 0 && info.height <= 0xFFFF &&
                         delta >= INT16_MIN && delta <= INT16_MAX;
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(((info.channels - 2) & kChannelBits) | (compact ? 0 : kWide) |
                                       (input.rendered ? kRendered : 0)));
    if (compact) {
        detail::Write(&out, static_cast<uint32_t>(info.width), 2);
        detail::Write(&out, static_cast<uint32_t>(info.height), 2);
        detail::Write(&out, static_cast<uint32_t>(delta), 2);
    } else {
        detail::Write(&out, static_cast<uint32_t>(info.width), 4);
        detail::Write(&out, static_cast<uint32_t>(info.height), 4);
        detail::Write(&out, static_cast<uint32_t>(info.stride), 4);
    }
    if (input.rendered) {
        out.push_back(input.scene);
        detail::Write(&out, input.seed, 2);
        out.push_back(input.band ? 1 : 0);
    }
    out.insert(out.end(), input.bytes, input.bytes + input.byteCount);
    return out;
}

}  // namespace vistrel_fuzz

#endif  // VISTREL_FUZZ_CROP_INPUT_H

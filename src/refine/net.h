// A small fully convolutional network, run by the project's own forward pass over plain
// float planes: no worker pool, no state between calls, the weights read in place from a
// blob (the embedded one, or a file's bytes handed in by a tool).
//
// The blob, little-endian:
//   "VNET", u32 version (1), u32 input channels, u32 input side S, u32 op count, then ops:
//   u32 type, and per type
//     1 conv:   u32 in, out, kernel, stride, dilation, activation (0 none, 1 ReLU);
//               zero padding dilation*(kernel-1)/2; f32 weights[out][in][kernel][kernel];
//               f32 bias[out]
//     2 save:   u32 slot (0..7): keeps the current tensor
//     3 up2:    nearest-neighbour upsampling by two
//     4 concat: u32 slot: the current tensor's channels, then the slot's
//   The last tensor is the output: one channel of logits.
#ifndef VISTREL_REFINE_NET_H
#define VISTREL_REFINE_NET_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vistrel.h"

namespace vistrel::refine {

// The input's side and channels: B, G, R block means and a roughness channel.
inline constexpr int kNetSide = 128;
inline constexpr int kNetChannels = 4;

// A tensor of `channels` planes of height x width floats, plane after plane.
struct Tensor {
    int channels = 0;
    int height = 0;
    int width = 0;
    std::vector<float> data;
    float* plane(int c) { return data.data() + static_cast<size_t>(c) * height * width; }
    const float* plane(int c) const { return data.data() + static_cast<size_t>(c) * height * width; }
};

struct NetOp {
    enum class Type : uint32_t { kConv = 1, kSave = 2, kUp2 = 3, kConcat = 4 };
    Type type = Type::kConv;
    int in = 0, out = 0, kernel = 0, stride = 1, dilation = 1;
    bool relu = false;
    int slot = 0;
    const uint8_t* weights = nullptr;  // f32 little-endian, unaligned: read with memcpy
    const uint8_t* bias = nullptr;
};

// A parsed blob: the ops point into the blob's bytes, which must outlive it.
struct Net {
    int inputChannels = 0;
    int inputSide = 0;
    std::vector<NetOp> ops;
};

// Bounds a blob must keep: every tensor and every conv's zero-padded input within
// kMaxNetTensorFloats, so that a forward pass allocates a few tens of megabytes at most and
// every size computation stays far inside 32 bits, whatever the bytes say.
inline constexpr int kMaxNetOps = 256;
inline constexpr int kMaxNetChannels = 1024;
inline constexpr int kMaxNetSide = 1024;
inline constexpr int kMaxNetKernel = 15;
inline constexpr int kMaxNetStride = 4;
inline constexpr int kMaxNetDilation = 8;
inline constexpr int kNetSlots = 8;
inline constexpr int64_t kMaxNetTensorFloats = int64_t{1} << 22;

// Parses and checks a blob: sizes within bounds, every op's channels consistent with the
// tensor it gets. False for anything malformed.
bool ParseNet(const uint8_t* blob, size_t size, Net* net);

// The embedded weights.
const uint8_t* EmbeddedNet(size_t* size);

// The network's input for a screenshot (description already checked).
Tensor NetInput(const uint8_t* pixels, const ImageInfo& info);

// The forward pass; the output holds logits. Throws what allocation throws. An input
// whose shape is not the net's (inputChannels x inputSide x inputSide) gives an empty tensor.
Tensor RunNet(const Net& net, const Tensor& input);

// Which convolution loops run: the fastest this processor has (the answer may differ in the
// last bits between processors, never between calls), or the portable ones everywhere.
enum class NetKernels : uint8_t { kFastest, kPortable };

// The first opCount ops only (all of them when opCount is past the end): the tensor they
// leave, for following a net op by op.
Tensor RunNetOps(const Net& net, const Tensor& input, size_t opCount, NetKernels kernels);

}  // namespace vistrel::refine

#endif  // VISTREL_REFINE_NET_H

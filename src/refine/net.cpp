// The network's forward pass over plain float planes, and the check of its blob.
//
// A convolution pads its input once, into s x s phase planes for stride s (phase (a, b) holds
// the padded pixels (s*r + a, s*c + b)), so that every tap of every output reads one phase
// plane at a fixed offset. An output plane is then computed flat, row after row with the
// phase plane's width: the columns past the output's width are computed and dropped, and
// the inner loops run without a branch over long contiguous runs. Four output channels and
// a tile of flat positions stay in registers across every input channel and tap.
#include "net.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "reduction_kernels.h"

namespace vistrel::refine {

// The bytes of model/locator.vnet, in the source generated from it at build time.
extern const unsigned char kLocatorNet[];
extern const size_t kLocatorNetSize;

const uint8_t* EmbeddedNet(size_t* size) {
    if (size != nullptr) *size = kLocatorNetSize;
    return kLocatorNet;
}

namespace {

constexpr uint32_t kNetVersion = 1;
constexpr uint8_t kNetMagic[4] = {'V', 'N', 'E', 'T'};

// Little-endian fields, each read only after checking that it lies inside the blob.
class BlobReader {
public:
    BlobReader(const uint8_t* data, size_t size) : at_(data), left_(size) {}

    bool U32(uint32_t* value) {
        if (left_ < 4) return false;
        *value = static_cast<uint32_t>(at_[0]) | static_cast<uint32_t>(at_[1]) << 8 |
                 static_cast<uint32_t>(at_[2]) << 16 | static_cast<uint32_t>(at_[3]) << 24;
        at_ += 4;
        left_ -= 4;
        return true;
    }

    // A field in 1 .. limit.
    bool Count(uint32_t limit, int* value) {
        uint32_t raw = 0;
        if (!U32(&raw) || raw < 1 || raw > limit) return false;
        *value = static_cast<int>(raw);
        return true;
    }

    // `bytes` bytes left where they are.
    bool Take(uint64_t bytes, const uint8_t** start) {
        if (bytes > left_) return false;
        *start = at_;
        at_ += bytes;
        left_ -= static_cast<size_t>(bytes);
        return true;
    }

    const uint8_t* at() const { return at_; }
    size_t left() const { return left_; }

private:
    const uint8_t* at_;
    size_t left_;
};

struct Shape {
    int64_t channels = 0;
    int64_t height = 0;
    int64_t width = 0;
};

bool Admissible(const Shape& s) {
    return s.channels >= 1 && s.channels <= kMaxNetChannels && s.height >= 1 && s.height <= kMaxNetSide &&
           s.width >= 1 && s.width <= kMaxNetSide && s.channels * s.height * s.width <= kMaxNetTensorFloats;
}

int Padding(int kernel, int dilation) { return dilation * (kernel - 1) / 2; }

// torch's output extent: floor((n + 2p - d(k-1) - 1) / s) + 1, 0 when the kernel does not fit.
int64_t ConvExtent(int64_t n, int kernel, int stride, int dilation) {
    const int64_t span = n + 2 * int64_t{Padding(kernel, dilation)} - int64_t{dilation} * (kernel - 1) - 1;
    return span < 0 ? 0 : span / stride + 1;
}

bool ParseConv(BlobReader* reader, Shape* shape, NetOp* op) {
    uint32_t activation = 0;
    if (!reader->Count(kMaxNetChannels, &op->in) || !reader->Count(kMaxNetChannels, &op->out) ||
        !reader->Count(kMaxNetKernel, &op->kernel) || !reader->Count(kMaxNetStride, &op->stride) ||
        !reader->Count(kMaxNetDilation, &op->dilation) || !reader->U32(&activation) || activation > 1)
        return false;
    op->relu = activation == 1;
    if (op->in != shape->channels) return false;
    // The forward pass keeps a zero-padded copy of the input.
    const int64_t pad = Padding(op->kernel, op->dilation);
    if (shape->channels * (shape->height + 2 * pad) * (shape->width + 2 * pad) > kMaxNetTensorFloats)
        return false;
    const Shape out{op->out, ConvExtent(shape->height, op->kernel, op->stride, op->dilation),
                    ConvExtent(shape->width, op->kernel, op->stride, op->dilation)};
    if (!Admissible(out)) return false;
    const uint64_t weights = uint64_t{4} * static_cast<uint64_t>(op->out) * static_cast<uint64_t>(op->in) *
                             static_cast<uint64_t>(op->kernel) * static_cast<uint64_t>(op->kernel);
    if (!reader->Take(weights, &op->weights) ||
        !reader->Take(uint64_t{4} * static_cast<uint64_t>(op->out), &op->bias))
        return false;
    *shape = out;
    return true;
}

}  // namespace

bool ParseNet(const uint8_t* blob, size_t size, Net* net) {
    if (blob == nullptr || net == nullptr) return false;
    BlobReader reader(blob, size);
    const uint8_t* magic = nullptr;
    uint32_t version = 0;
    Net parsed;
    int opCount = 0;
    if (!reader.Take(sizeof kNetMagic, &magic) || std::memcmp(magic, kNetMagic, sizeof kNetMagic) != 0 ||
        !reader.U32(&version) || version != kNetVersion ||
        !reader.Count(kMaxNetChannels, &parsed.inputChannels) ||
        !reader.Count(kMaxNetSide, &parsed.inputSide) || !reader.Count(kMaxNetOps, &opCount))
        return false;
    Shape shape{parsed.inputChannels, parsed.inputSide, parsed.inputSide};
    if (!Admissible(shape)) return false;
    std::array<Shape, kNetSlots> slots{};  // channels 0: never saved
    parsed.ops.reserve(static_cast<size_t>(opCount));
    for (int i = 0; i < opCount; ++i) {
        uint32_t type = 0;
        if (!reader.U32(&type)) return false;
        NetOp op;
        op.type = static_cast<NetOp::Type>(type);
        switch (op.type) {
            case NetOp::Type::kConv:
                if (!ParseConv(&reader, &shape, &op)) return false;
                break;
            case NetOp::Type::kSave:
            case NetOp::Type::kConcat: {
                uint32_t slot = 0;
                if (!reader.U32(&slot) || slot >= static_cast<uint32_t>(kNetSlots)) return false;
                op.slot = static_cast<int>(slot);
                Shape& saved = slots[slot];
                if (op.type == NetOp::Type::kSave) {
                    saved = shape;
                    break;
                }
                if (saved.channels == 0 || saved.height != shape.height || saved.width != shape.width)
                    return false;
                shape.channels += saved.channels;
                if (!Admissible(shape)) return false;
                break;
            }
            case NetOp::Type::kUp2:
                shape.height *= 2;
                shape.width *= 2;
                if (!Admissible(shape)) return false;
                break;
            default:
                return false;
        }
        parsed.ops.push_back(op);
    }
    if (reader.left() != 0 || shape.channels != 1) return false;
    *net = std::move(parsed);
    return true;
}

namespace {

#if defined(__GNUC__)
#define VISTREL_NET_INLINE inline __attribute__((always_inline))
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
#else
#define VISTREL_NET_INLINE inline
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VISTREL_NET_AVX2 1
#endif

// Output channels computed together; a conv's outputs are padded with zero weights to a multiple.
constexpr int kOutBlock = 4;
// Flat output positions are computed in runs of this many (a multiple of every kernel's tile).
constexpr size_t kFlatTile = 16;

size_t RoundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

float LoadFloat(const uint8_t* at) {
    float value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One conv as the kernels see it: phase planes in, flat output planes out.
struct ConvArgs {
    const float* input;  // channel after channel, channelFloats apart
    size_t channelFloats;
    int inChannels;
    const ptrdiff_t* taps;  // per tap: phase plane and offset in it
    int tapCount;
    const float* weights;  // per block of kOutBlock outputs: [in][tap][kOutBlock]
    const float* bias;     // per output, padded
    int blocks;
    float* output;  // blocks * kOutBlock planes of `flat` floats
    size_t flat;
};

// V holds Lanes floats; Vectors of them make the tile of flat positions.
template <class V, int Vectors>
VISTREL_NET_INLINE void ConvLoops(const ConvArgs& a) {
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    constexpr size_t kTile = static_cast<size_t>(kLanes) * Vectors;
    static_assert(kFlatTile % kTile == 0, "the flat length is a multiple of the tile");
    const size_t blockWeights = static_cast<size_t>(a.inChannels) * a.tapCount * kOutBlock;
    for (size_t n = 0; n < a.flat; n += kTile) {
        for (int b = 0; b < a.blocks; ++b) {
            V acc[kOutBlock][Vectors];
            for (int o = 0; o < kOutBlock; ++o)
                for (int j = 0; j < Vectors; ++j) acc[o][j] = V{} + a.bias[b * kOutBlock + o];
            const float* w = a.weights + static_cast<size_t>(b) * blockWeights;
            const float* channel = a.input + n;
            for (int i = 0; i < a.inChannels; ++i, channel += a.channelFloats) {
                for (int t = 0; t < a.tapCount; ++t, w += kOutBlock) {
                    const float* src = channel + a.taps[t];
                    V x[Vectors];
                    for (int j = 0; j < Vectors; ++j) std::memcpy(&x[j], src + j * kLanes, sizeof(V));
                    for (int o = 0; o < kOutBlock; ++o)
                        for (int j = 0; j < Vectors; ++j) acc[o][j] += x[j] * w[o];
                }
            }
            float* out = a.output + static_cast<size_t>(b) * kOutBlock * a.flat + n;
            for (int o = 0; o < kOutBlock; ++o)
                for (int j = 0; j < Vectors; ++j)
                    std::memcpy(out + o * a.flat + j * kLanes, &acc[o][j], sizeof(V));
        }
    }
}

void ConvPortable(const ConvArgs& a) {
#if defined(__GNUC__)
    ConvLoops<Floats4, 2>(a);
#else
    ConvLoops<float, 8>(a);
#endif
}

#ifdef VISTREL_NET_AVX2
__attribute__((target("avx2,fma"))) void ConvAvx2(const ConvArgs& a) { ConvLoops<Floats8, 2>(a); }
#endif

bool UseAvx2(NetKernels kernels) {
#ifdef VISTREL_NET_AVX2
    return kernels == NetKernels::kFastest && kernels::Avx2Available();
#else
    (void)kernels;
    return false;
#endif
}

// Where a conv's phase planes and flat outputs lie.
struct ConvPlan {
    int pad = 0;
    int phaseHeight = 0;
    int phaseWidth = 0;
    int outHeight = 0;
    int outWidth = 0;
    size_t flat = 0;           // computed positions per output plane: outHeight rows of phaseWidth
    size_t planeFloats = 0;    // one phase plane, with room for the last tile's farthest tap
    size_t channelFloats = 0;  // stride * stride phase planes
};

ConvPlan PlanConv(const NetOp& op, int height, int width) {
    ConvPlan p;
    const int s = op.stride;
    p.pad = Padding(op.kernel, op.dilation);
    p.phaseHeight = (height + 2 * p.pad + s - 1) / s;
    p.phaseWidth = (width + 2 * p.pad + s - 1) / s;
    p.outHeight = static_cast<int>(ConvExtent(height, op.kernel, s, op.dilation));
    p.outWidth = static_cast<int>(ConvExtent(width, op.kernel, s, op.dilation));
    p.flat = RoundUp(static_cast<size_t>(p.outHeight) * p.phaseWidth, kFlatTile);
    const int reach = (op.kernel - 1) * op.dilation / s;
    const size_t farthest = static_cast<size_t>(reach) * p.phaseWidth + reach;
    p.planeFloats =
        RoundUp(std::max(static_cast<size_t>(p.phaseHeight) * p.phaseWidth, p.flat + farthest), kFlatTile);
    p.channelFloats = static_cast<size_t>(s) * s * p.planeFloats;
    return p;
}

// The zero-padded input split into its phase planes.
void PhaseInput(const Tensor& x, const NetOp& op, const ConvPlan& p, float* phased) {
    const int s = op.stride;
    for (int c = 0; c < x.channels; ++c) {
        const float* source = x.plane(c);
        for (int a = 0; a < s; ++a) {
            for (int b = 0; b < s; ++b) {
                float* plane = phased + c * p.channelFloats + static_cast<size_t>(a * s + b) * p.planeFloats;
                // Phase columns whose source column s*col + b - pad lies in [0, width).
                const int first = std::max(0, (p.pad - b + s - 1) / s);
                const int last = x.width - 1 + p.pad - b;
                const int end = last < 0 ? 0 : std::min(p.phaseWidth, last / s + 1);
                for (int r = 0; r < p.phaseHeight; ++r) {
                    const int y = s * r + a - p.pad;
                    if (y < 0 || y >= x.height) continue;
                    const float* row = source + static_cast<size_t>(y) * x.width;
                    float* dst = plane + static_cast<size_t>(r) * p.phaseWidth;
                    for (int col = first; col < end; ++col) dst[col] = row[s * col + b - p.pad];
                }
            }
        }
    }
}

Tensor Conv(const NetOp& op, const Tensor& x, bool avx2) {
    const ConvPlan p = PlanConv(op, x.height, x.width);
    const int s = op.stride;
    const int tapCount = op.kernel * op.kernel;
    const int blocks = (op.out + kOutBlock - 1) / kOutBlock;

    std::vector<float> phased(static_cast<size_t>(x.channels) * p.channelFloats, 0.0f);
    PhaseInput(x, op, p, phased.data());

    std::vector<ptrdiff_t> taps(static_cast<size_t>(tapCount));
    for (int ky = 0; ky < op.kernel; ++ky) {
        for (int kx = 0; kx < op.kernel; ++kx) {
            const int dy = ky * op.dilation;
            const int dx = kx * op.dilation;
            const size_t plane = static_cast<size_t>((dy % s) * s + dx % s) * p.planeFloats;
            taps[static_cast<size_t>(ky * op.kernel + kx)] =
                static_cast<ptrdiff_t>(plane + static_cast<size_t>(dy / s) * p.phaseWidth + dx / s);
        }
    }

    // Weights from [out][in][tap] into [block][in][tap][kOutBlock]; padded outputs weigh 0.
    std::vector<float> weights(static_cast<size_t>(blocks) * kOutBlock * op.in * tapCount, 0.0f);
    std::vector<float> bias(static_cast<size_t>(blocks) * kOutBlock, 0.0f);
    for (int o = 0; o < op.out; ++o) {
        bias[static_cast<size_t>(o)] = LoadFloat(op.bias + 4 * static_cast<size_t>(o));
        for (int i = 0; i < op.in; ++i) {
            for (int t = 0; t < tapCount; ++t) {
                const size_t from = (static_cast<size_t>(o) * op.in + i) * tapCount + t;
                const size_t to =
                    ((static_cast<size_t>(o / kOutBlock) * op.in + i) * tapCount + t) * kOutBlock +
                    o % kOutBlock;
                weights[to] = LoadFloat(op.weights + 4 * from);
            }
        }
    }

    std::vector<float> flat(static_cast<size_t>(blocks) * kOutBlock * p.flat);
    const ConvArgs args{phased.data(),  p.channelFloats, x.channels, taps.data(), tapCount,
                        weights.data(), bias.data(),     blocks,     flat.data(), p.flat};
#ifdef VISTREL_NET_AVX2
    if (avx2)
        ConvAvx2(args);
    else
        ConvPortable(args);
#else
    (void)avx2;
    ConvPortable(args);
#endif

    Tensor out;
    out.channels = op.out;
    out.height = p.outHeight;
    out.width = p.outWidth;
    out.data.resize(static_cast<size_t>(out.channels) * out.height * out.width);
    for (int o = 0; o < op.out; ++o) {
        float* dst = out.plane(o);
        for (int y = 0; y < p.outHeight; ++y) {
            const float* src = flat.data() + o * p.flat + static_cast<size_t>(y) * p.phaseWidth;
            float* row = dst + static_cast<size_t>(y) * p.outWidth;
            if (op.relu) {
                for (int col = 0; col < p.outWidth; ++col) row[col] = src[col] > 0.0f ? src[col] : 0.0f;
            } else {
                std::copy(src, src + p.outWidth, row);
            }
        }
    }
    return out;
}

Tensor Up2(const Tensor& x) {
    Tensor out;
    out.channels = x.channels;
    out.height = 2 * x.height;
    out.width = 2 * x.width;
    out.data.resize(static_cast<size_t>(out.channels) * out.height * out.width);
    for (int c = 0; c < x.channels; ++c) {
        const float* source = x.plane(c);
        float* dst = out.plane(c);
        for (int y = 0; y < out.height; ++y) {
            const float* row = source + static_cast<size_t>(y / 2) * x.width;
            float* outRow = dst + static_cast<size_t>(y) * out.width;
            for (int col = 0; col < out.width; ++col) outRow[col] = row[col / 2];
        }
    }
    return out;
}

Tensor Concat(const Tensor& first, const Tensor& second) {
    Tensor out;
    out.channels = first.channels + second.channels;
    out.height = first.height;
    out.width = first.width;
    out.data.reserve(first.data.size() + second.data.size());
    out.data.insert(out.data.end(), first.data.begin(), first.data.end());
    out.data.insert(out.data.end(), second.data.begin(), second.data.end());
    return out;
}

}  // namespace

Tensor RunNetOps(const Net& net, const Tensor& input, size_t opCount, NetKernels kernels) {
    if (input.channels != net.inputChannels || input.height != net.inputSide ||
        input.width != net.inputSide ||
        input.data.size() != static_cast<size_t>(input.channels) * input.height * input.width)
        return Tensor{};
    const bool avx2 = UseAvx2(kernels);
    Tensor current = input;
    std::array<Tensor, kNetSlots> slots;
    const size_t count = std::min(opCount, net.ops.size());
    for (size_t i = 0; i < count; ++i) {
        const NetOp& op = net.ops[i];
        switch (op.type) {
            case NetOp::Type::kConv:
                current = Conv(op, current, avx2);
                break;
            case NetOp::Type::kSave:
                slots[static_cast<size_t>(op.slot)] = current;
                break;
            case NetOp::Type::kUp2:
                current = Up2(current);
                break;
            case NetOp::Type::kConcat:
                current = Concat(current, slots[static_cast<size_t>(op.slot)]);
                break;
        }
    }
    return current;
}

Tensor RunNet(const Net& net, const Tensor& input) {
    return RunNetOps(net, input, net.ops.size(), NetKernels::kFastest);
}

}  // namespace vistrel::refine

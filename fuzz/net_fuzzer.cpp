// The locator network's blob parser and forward pass on raw bytes (src/refine/net.h). A
// blob that parses must run without fault, on both sets of convolution loops, and leave
// one channel of the size its ops imply; where the work is small, every conv of both sets
// is also checked against a plain one in double precision, within the rounding that float
// sums in any order can bring.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "net.h"

namespace {

using vistrel::refine::Net;
using vistrel::refine::NetKernels;
using vistrel::refine::NetOp;
using vistrel::refine::Tensor;

// Multiply-adds that a run may cost: the reference too below the first, the forward
// passes alone below the second, nothing above it (a blob of a few kilobytes can ask
// for billions).
constexpr double kCheckedWork = double{1 << 22};
constexpr double kRunWork = double{1 << 26};

struct Shape {
    int channels = 0;
    int height = 0;
    int width = 0;
};

int Extent(int n, const NetOp& op) {
    const int pad = op.dilation * (op.kernel - 1) / 2;
    const int span = n + 2 * pad - op.dilation * (op.kernel - 1) - 1;
    return span < 0 ? 0 : span / op.stride + 1;
}

// The shape the ops leave and the multiply-adds their convolutions cost, followed
// independently of the parser.
Shape OutputShape(const Net& net, double* work) {
    Shape shape{net.inputChannels, net.inputSide, net.inputSide};
    std::array<Shape, vistrel::refine::kNetSlots> slots{};
    *work = 0.0;
    for (const NetOp& op : net.ops) {
        switch (op.type) {
            case NetOp::Type::kConv: {
                FUZZ_CHECK(op.in == shape.channels);
                const Shape out{op.out, Extent(shape.height, op), Extent(shape.width, op)};
                *work += double{1} * op.out * op.in * op.kernel * op.kernel * out.height * out.width;
                shape = out;
                break;
            }
            case NetOp::Type::kSave:
                slots[static_cast<size_t>(op.slot)] = shape;
                break;
            case NetOp::Type::kUp2:
                shape.height *= 2;
                shape.width *= 2;
                break;
            case NetOp::Type::kConcat: {
                const Shape& saved = slots[static_cast<size_t>(op.slot)];
                FUZZ_CHECK(saved.channels > 0 && saved.height == shape.height && saved.width == shape.width);
                shape.channels += saved.channels;
                break;
            }
        }
        FUZZ_CHECK(shape.channels >= 1 && shape.height >= 1 && shape.width >= 1);
    }
    return shape;
}

float Weight(const uint8_t* at, size_t index) {
    float value;
    std::memcpy(&value, at + 4 * index, sizeof value);
    return value;
}

// One conv of the library, on its own: a net of that op alone (every tensor of a net is
// square, so any of them can be a net's input).
Tensor RunConv(const NetOp& op, const Tensor& x, NetKernels kernels) {
    Net single;
    single.inputChannels = x.channels;
    single.inputSide = x.height;
    single.ops = {op};
    return vistrel::refine::RunNetOps(single, x, 1, kernels);
}

// A conv's output against the same conv in double precision on the same input: float sums
// of n terms in any order, fused or not, stay within (n + 1) roundings of the sum of the
// terms' magnitudes; twice that, for the rounding of the bound itself. Where float
// arithmetic left the finite numbers (or weights are not numbers) there is nothing to compare.
void CheckConv(const NetOp& op, const Tensor& x, const Tensor& y) {
    const Shape out{op.out, Extent(x.height, op), Extent(x.width, op)};
    FUZZ_CHECK(y.channels == out.channels && y.height == out.height && y.width == out.width);
    FUZZ_CHECK(y.data.size() == static_cast<size_t>(out.channels) * out.height * out.width);
    const int pad = op.dilation * (op.kernel - 1) / 2;
    const double relative = 2.0 * (double{1} * op.in * op.kernel * op.kernel + 2) * std::ldexp(1.0, -24);
    // Below the smallest normal float, roundings are absolute.
    const double floor = std::ldexp(1.0, -120);
    for (int o = 0; o < op.out; ++o) {
        const double bias = Weight(op.bias, static_cast<size_t>(o));
        for (int r = 0; r < out.height; ++r) {
            for (int c = 0; c < out.width; ++c) {
                double sum = bias;
                double magnitude = std::fabs(bias);
                for (int i = 0; i < op.in; ++i) {
                    const float* plane = x.plane(i);
                    for (int ky = 0; ky < op.kernel; ++ky) {
                        const int sy = r * op.stride + ky * op.dilation - pad;
                        for (int kx = 0; kx < op.kernel; ++kx) {
                            const int sx = c * op.stride + kx * op.dilation - pad;
                            // The padding is zeros that are multiplied too: by a weight that
                            // is not a number, they give none.
                            const bool inside = sy >= 0 && sy < x.height && sx >= 0 && sx < x.width;
                            const double value = inside ? plane[static_cast<size_t>(sy) * x.width + sx] : 0.0;
                            const size_t w = ((static_cast<size_t>(o) * op.in + i) * op.kernel + ky) * op.kernel + kx;
                            const double term = double{Weight(op.weights, w)} * value;
                            sum += term;
                            magnitude += std::fabs(term);
                        }
                    }
                }
                const float got = y.plane(o)[static_cast<size_t>(r) * out.width + c];
                if (std::isnan(sum)) {
                    // Not a number stays one, or is cut to zero by the ReLU.
                    FUZZ_CHECK(op.relu ? got == 0.0f : std::isnan(got));
                    continue;
                }
                if (!std::isfinite(got) || !std::isfinite(sum) || magnitude > 1e37) continue;
                const double expected = op.relu ? std::max(sum, 0.0) : sum;
                FUZZ_CHECK(std::fabs(double{got} - expected) <= relative * magnitude + floor);
            }
        }
    }
}

Tensor Up2(const Tensor& x) {
    Tensor out;
    out.channels = x.channels;
    out.height = 2 * x.height;
    out.width = 2 * x.width;
    for (int ch = 0; ch < out.channels; ++ch)
        for (int r = 0; r < out.height; ++r)
            for (int c = 0; c < out.width; ++c) out.data.push_back(x.plane(ch)[static_cast<size_t>(r / 2) * x.width + c / 2]);
    return out;
}

// The net op by op, each conv checked on both sets of loops; the whole pass must then
// give the same bits.
void CheckOpByOp(const Net& net, const Tensor& input, const Tensor& output) {
    Tensor current = input;
    std::array<Tensor, vistrel::refine::kNetSlots> slots;
    for (const NetOp& op : net.ops) {
        switch (op.type) {
            case NetOp::Type::kConv: {
                const Tensor fastest = RunConv(op, current, NetKernels::kFastest);
                CheckConv(op, current, fastest);
                CheckConv(op, current, RunConv(op, current, NetKernels::kPortable));
                current = fastest;
                break;
            }
            case NetOp::Type::kSave:
                slots[static_cast<size_t>(op.slot)] = current;
                break;
            case NetOp::Type::kUp2:
                current = Up2(current);
                break;
            case NetOp::Type::kConcat: {
                const Tensor& saved = slots[static_cast<size_t>(op.slot)];
                current.channels += saved.channels;
                current.data.insert(current.data.end(), saved.data.begin(), saved.data.end());
                break;
            }
        }
    }
    FUZZ_CHECK(current.data.size() == output.data.size());
    FUZZ_CHECK(std::memcmp(current.data.data(), output.data.data(), output.data.size() * sizeof(float)) == 0);
}

Tensor Input(const Net& net) {
    Tensor input;
    input.channels = net.inputChannels;
    input.height = net.inputSide;
    input.width = net.inputSide;
    input.data.resize(static_cast<size_t>(input.channels) * input.height * input.width);
    // Fixed values in [0, 1), as the network's own input has.
    uint32_t state = 12345;
    for (float& v : input.data) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / static_cast<float>(1 << 24);
    }
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Net net;
    if (!vistrel::refine::ParseNet(data, size, &net)) return 0;
    double work = 0.0;
    const Shape shape = OutputShape(net, &work);
    FUZZ_CHECK(shape.channels == 1);
    if (work > kRunWork) return -1;

    // An input of any other shape gives nothing, and reads nothing.
    Tensor wrong;
    wrong.channels = net.inputChannels + 1;
    wrong.height = net.inputSide;
    wrong.width = net.inputSide;
    FUZZ_CHECK(vistrel::refine::RunNet(net, wrong).data.empty());

    const Tensor input = Input(net);
    const Tensor output = vistrel::refine::RunNet(net, input);
    FUZZ_CHECK(output.channels == 1 && output.height == shape.height && output.width == shape.width);
    FUZZ_CHECK(output.data.size() == static_cast<size_t>(shape.height) * shape.width);
    const Tensor portable = vistrel::refine::RunNetOps(net, input, net.ops.size(), NetKernels::kPortable);
    FUZZ_CHECK(portable.channels == 1 && portable.height == shape.height && portable.width == shape.width);
    FUZZ_CHECK(portable.data.size() == output.data.size());

    if (work <= kCheckedWork) CheckOpByOp(net, input, output);
    return 0;
}

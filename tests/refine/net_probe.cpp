// The network's input and forward pass on bytes from files, for the numpy reference's tests
// (tests/refine/test_net.py):
//   vistrel_net_probe input <pixels> <width> <height> <channels> <out>
//       pixels: rows packed top-down; out: the input tensor's float32 values. The tensor is
//       also computed from padded and bottom-up copies of the rows and must be the same.
//   vistrel_net_probe forward <fastest|portable> <tensor> <out> [blob]
//       tensor: float32 values of the net's input; out: the logits' float32 values; the
//       embedded net unless a blob file is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net.h"

namespace {

using vistrel::refine::Tensor;

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFloats(const char* path, const Tensor& t) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(t.data.data()), static_cast<std::streamsize>(4 * t.data.size()));
    return static_cast<bool>(out);
}

// The rows `gap` bytes apart beyond their length, bottom-up when asked.
Tensor InputLaidOut(const std::vector<uint8_t>& packed, int width, int height, int channels, int gap,
                    bool bottomUp) {
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    const size_t step = rowBytes + static_cast<size_t>(gap);
    std::vector<uint8_t> buffer(step * static_cast<size_t>(height), 0x5A);
    for (int y = 0; y < height; ++y) {
        const size_t at = static_cast<size_t>(bottomUp ? height - 1 - y : y);
        std::memcpy(buffer.data() + at * step, packed.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    }
    const ImageInfo info{width, height, static_cast<int32_t>(bottomUp ? -static_cast<int64_t>(step) : step),
                         channels};
    return vistrel::refine::NetInput(
        buffer.data() + (bottomUp ? (static_cast<size_t>(height) - 1) * step : 0), info);
}

int Input(int argc, char** argv) {
    if (argc != 7) return 64;
    const std::vector<uint8_t> packed = ReadFile(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const int channels = std::atoi(argv[5]);
    if (width < 1 || height < 1 || (channels != 3 && channels != 4) ||
        packed.size() != static_cast<size_t>(width) * height * channels) {
        std::fprintf(stderr, "pixels do not match the description\n");
        return 65;
    }
    const Tensor tight = InputLaidOut(packed, width, height, channels, 0, false);
    for (const bool bottomUp : {false, true}) {
        for (const int gap : {0, 7}) {
            if (InputLaidOut(packed, width, height, channels, gap, bottomUp).data != tight.data) {
                std::fprintf(stderr, "another row layout (gap %d%s) changes the tensor\n", gap,
                             bottomUp ? ", bottom-up" : "");
                return 2;
            }
        }
    }
    return WriteFloats(argv[6], tight) ? 0 : 74;
}

int Forward(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 64;
    const std::string kernels = argv[2];
    if (kernels != "fastest" && kernels != "portable") return 64;
    std::vector<uint8_t> blob;
    size_t size = 0;
    const uint8_t* bytes = vistrel::refine::EmbeddedNet(&size);
    if (argc == 6) {
        blob = ReadFile(argv[5]);
        bytes = blob.data();
        size = blob.size();
    }
    vistrel::refine::Net net;
    if (!vistrel::refine::ParseNet(bytes, size, &net)) {
        std::fprintf(stderr, "the blob is malformed\n");
        return 65;
    }
    const std::vector<uint8_t> raw = ReadFile(argv[3]);
    Tensor input;
    input.channels = net.inputChannels;
    input.height = input.width = net.inputSide;
    input.data.resize(static_cast<size_t>(input.channels) * input.height * input.width);
    if (raw.size() != 4 * input.data.size()) {
        std::fprintf(stderr, "the tensor is not the net's input shape\n");
        return 65;
    }
    std::memcpy(input.data.data(), raw.data(), raw.size());
    const Tensor out =
        vistrel::refine::RunNetOps(net, input, net.ops.size(),
                                   kernels == "fastest" ? vistrel::refine::NetKernels::kFastest
                                                        : vistrel::refine::NetKernels::kPortable);
    return WriteFloats(argv[4], out) ? 0 : 74;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "input") == 0) return Input(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "forward") == 0) return Forward(argc, argv);
    std::fprintf(stderr, "usage: vistrel_net_probe input|forward ...\n");
    return 64;
}

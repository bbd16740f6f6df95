// The locator network's own forward pass: op by op against torch on a small net that uses
// every op, the blob check against malformed blobs, the embedded weights against the
// committed file, and the network's input on stride layouts and plain pictures.
#include "net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vistrel::refine::EmbeddedNet;
using vistrel::refine::Net;
using vistrel::refine::NetInput;
using vistrel::refine::NetKernels;
using vistrel::refine::NetOp;
using vistrel::refine::ParseNet;
using vistrel::refine::RunNet;
using vistrel::refine::RunNetOps;
using vistrel::refine::Tensor;

// A file that can't be opened gives an empty vector, not an error, so callers must check:
// LoadFixture refuses fewer than 12 bytes, and the embedded-net test asserts that its file isn't
// empty.
std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian fields of the fixture, read with bounds checks.
struct FixtureReader {
    // Held by reference: the vector must outlive the reader, as it does in LoadFixture, where both
    // are locals and the bytes are declared first.
    const std::vector<uint8_t>& bytes;
    size_t at = 0;

    uint32_t U32() {
        // `at` moves on after a successful read, so a truncated fixture throws here before the
        // four bytes below are indexed.
        if (at + 4 > bytes.size()) throw std::runtime_error("fixture truncated");
        // Put together with shifts, so the value doesn't depend on the host's byte order. Each
        // byte is widened first, because shifting a promoted int by 24 could reach its sign bit.
        const uint32_t v = static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                           static_cast<uint32_t>(bytes[at + 2]) << 16 |
                           static_cast<uint32_t>(bytes[at + 3]) << 24;
        at += 4;
        return v;
    }
    // Three U32 fields give channels, height and width, then the raw float32 values follow. The
    // values are copied as they stand, so unlike U32 this relies on a little-endian host.
    Tensor ReadTensor() {
        Tensor t;
        t.channels = static_cast<int>(U32());
        t.height = static_cast<int>(U32());
        t.width = static_cast<int>(U32());
        t.data.resize(static_cast<size_t>(t.channels) * t.height * t.width);
        if (at + 4 * t.data.size() > bytes.size()) throw std::runtime_error("fixture truncated");
        std::memcpy(t.data.data(), bytes.data() + at, 4 * t.data.size());
        at += 4 * t.data.size();
        return t;
    }
};

// tests/refine/data/net_fixture.bin, written by tools/train/make_net_fixture.py.
struct Fixture {
    std::vector<uint8_t> blob;
    Tensor input;
    // steps[n - 1] is the expected tensor after the first n ops of the blob, so the list has to be
    // as long as the parsed op list.
    std::vector<Tensor> steps;
};

// The layout is the magic, a version, the blob's length, the blob, the input tensor, a step count
// and that many tensors. Each length is known only once the field before it is read, so the order
// of reads can't change. Any mismatch throws, which googletest reports as a failure of the calling
// test.
Fixture LoadFixture() {
    const std::vector<uint8_t> bytes = ReadFile(VISTREL_TEST_NET_FIXTURE);
    // Twelve bytes cover the magic, the version and the blob length, and the size test must come
    // first so that memcmp has four bytes to look at.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "VNFX", 4) != 0)
        throw std::runtime_error("not a fixture");
    FixtureReader reader{bytes, 4};
    if (reader.U32() != 1) throw std::runtime_error("fixture version");
    Fixture f;
    const uint32_t blobBytes = reader.U32();
    if (reader.at + blobBytes > bytes.size()) throw std::runtime_error("fixture truncated");
    f.blob.assign(bytes.begin() + static_cast<ptrdiff_t>(reader.at),
                  bytes.begin() + static_cast<ptrdiff_t>(reader.at + blobBytes));
    // The blob is copied past the reader, so the position is moved by hand; without this the input
    // tensor would be read from the blob's own bytes.
    reader.at += blobBytes;
    f.input = reader.ReadTensor();
    const uint32_t steps = reader.U32();
    for (uint32_t i = 0; i < steps; ++i) f.steps.push_back(reader.ReadTensor());
    return f;
}

// Largest |a - b| over the tensor, relative to the reference's largest magnitude (at least 1).
double RelativeError(const Tensor& got, const Tensor& want) {
    // Starting at 1 keeps small or all-zero references from dividing by almost nothing; for them
    // the result is the plain absolute difference. With want {0.5, -4} and got {0.5, -3.9998} the
    // scale is 4, the worst difference 0.0002 and the result 5e-5.
    double scale = 1.0;
    for (const float v : want.data) scale = std::max(scale, static_cast<double>(std::fabs(v)));
    double worst = 0.0;
    // Indexes `got` by the length of `want`, so the shapes must already agree; the torch test
    // asserts all three dimensions before it calls this.
    for (size_t i = 0; i < want.data.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(got.data[i]) - want.data[i]));
    return worst / scale;
}

// Relative to the tensor's largest magnitude: where that is 20, values may be off by 2e-4.
constexpr double kTorchTolerance = 1e-5;

class NetAgainstTorch : public testing::TestWithParam<NetKernels> {};

TEST_P(NetAgainstTorch, EveryOpLeavesTorchsTensor) {
    const Fixture f = LoadFixture();
    Net net;
    ASSERT_TRUE(ParseNet(f.blob.data(), f.blob.size(), &net));
    ASSERT_EQ(net.ops.size(), f.steps.size());
    // Runs the net again from the input for each prefix length, so the lowest "after op" number
    // reported is where the result first departs from torch; later ops inherit the error.
    for (size_t n = 1; n <= net.ops.size(); ++n) {
        const Tensor got = RunNetOps(net, f.input, n, GetParam());
        const Tensor& want = f.steps[n - 1];
        ASSERT_EQ(got.channels, want.channels) << "after op " << n;
        ASSERT_EQ(got.height, want.height) << "after op " << n;
        ASSERT_EQ(got.width, want.width) << "after op " << n;
        EXPECT_LE(RelativeError(got, want), kTorchTolerance) << "after op " << n;
    }
    // The largest size_t stands for an op count past the end, which must give exactly the tensor
    // of running every op.
    const Tensor whole = RunNetOps(net, f.input, net.ops.size(), GetParam());
    EXPECT_EQ(whole.data, RunNetOps(net, f.input, static_cast<size_t>(-1), GetParam()).data);
}

INSTANTIATE_TEST_SUITE_P(Kernels, NetAgainstTorch,
                         testing::Values(NetKernels::kFastest, NetKernels::kPortable),
                         [](const testing::TestParamInfo<NetKernels>& param) {
                             // The returned text becomes the last part of the test's name, so it
                             // must be unique per kernel and hold only letters, digits and
                             // underscores.
                             return param.param == NetKernels::kFastest ? "fastest" : "portable";
                         });

TEST(RunNet, RefusesAnInputOfAnotherShape) {
    const Fixture f = LoadFixture();
    Net net;
    ASSERT_TRUE(ParseNet(f.blob.data(), f.blob.size(), &net));
    Tensor wrong = f.input;
    // The data is resized to match the reduced channel count, so the tensor is consistent in
    // itself and differs only from what the net expects. The second case is the reverse: the right
    // dimensions with one float too few.
    wrong.channels -= 1;
    wrong.data.resize(static_cast<size_t>(wrong.channels) * wrong.height * wrong.width);
    EXPECT_TRUE(RunNet(net, wrong).data.empty());
    Tensor short_ = f.input;
    short_.data.pop_back();
    EXPECT_TRUE(RunNet(net, short_).data.empty());
}

// Blobs built field by field.
class BlobWriter {
public:
    // Low byte first: 0x01020304 is written as 04 03 02 01. Returning the writer lets calls be
    // chained in the order of the blob's fields.
    BlobWriter& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The version comes last as a parameter because of its default, but is written right after the
    // magic, at byte 4. `ops` isn't counted from the chain: the caller states it, which lets tests
    // declare a wrong number.
    BlobWriter& Header(uint32_t channels, uint32_t side, uint32_t ops, uint32_t version = 1) {
        bytes.insert(bytes.end(), {'V', 'N', 'E', 'T'});
        return U32(version).U32(channels).U32(side).U32(ops);
    }
    // The conv's fields; its weights and bias only when `withWeights`.
    BlobWriter& Conv(uint32_t in, uint32_t out, uint32_t kernel, uint32_t stride = 1, uint32_t dilation = 1,
                     uint32_t activation = 1, bool withWeights = true) {
        // Op code 1, then six fields in the order of the parameters. Nothing is checked, so
        // out-of-range values can be written on purpose.
        U32(1).U32(in).U32(out).U32(kernel).U32(stride).U32(dilation).U32(activation);
        if (withWeights) {
            // One weight per output, input and kernel cell, plus a bias per output: Conv(2, 3, 3)
            // writes 3 * 2 * 9 + 3 = 57 floats. The sum is 64-bit because huge fields would wrap
            // in 32 bits; with 0xFFFFFFFF outputs and kernel 3 it is about 43 billion, which is
            // why such cases leave the weights out.
            const uint64_t floats = uint64_t{out} * in * kernel * kernel + out;
            for (uint64_t i = 0; i < floats; ++i) {
                // Cycles through seven values from -0.02 to 0.04, so the weights have both signs
                // and are the same in every run.
                const float w = 0.01f * static_cast<float>(i % 7) - 0.02f;
                uint32_t raw;
                std::memcpy(&raw, &w, 4);
                U32(raw);
            }
        }
        return *this;
    }
    // Writes the op code and the slot that a later Concat names; the slot isn't checked, so tests
    // can pass one that is out of range or was never saved.
    BlobWriter& Save(uint32_t slot) { return U32(2).U32(slot); }
    BlobWriter& Up2() { return U32(3); }
    BlobWriter& Concat(uint32_t slot) { return U32(4).U32(slot); }

    // Public so that a chain can end in `.bytes`. The chain yields a reference to a temporary
    // writer, and the vector is copied out before that temporary is destroyed.
    std::vector<uint8_t> bytes;
};

// Two channels of 8 x 8: every op type, one channel out.
std::vector<uint8_t> ValidBlob() {
    // The header's 6 must equal the number of ops chained below. The first conv halves the side
    // from 8 to 4 and Up2 brings it back; the last conv passes activation 0, which the tests
    // expect to parse as no relu, and reduces six channels to the single output channel.
    return BlobWriter()
        .Header(2, 8, 6)
        .Conv(2, 3, 3, 2)  // 3 x 4 x 4
        .Save(0)
        .Conv(3, 3, 3, 1, 2)
        .Concat(0)  // 6 x 4 x 4
        .Up2()      // 6 x 8 x 8
        .Conv(6, 1, 1, 1, 1, 0)
        .bytes;
}

TEST(ParseNet, AcceptsTheValidBlobAndRunsIt) {
    const std::vector<uint8_t> blob = ValidBlob();
    Net net;
    ASSERT_TRUE(ParseNet(blob.data(), blob.size(), &net));
    EXPECT_EQ(net.inputChannels, 2);
    EXPECT_EQ(net.inputSide, 8);
    // Asserted, not expected, because the lines below index up to ops[5].
    ASSERT_EQ(net.ops.size(), 6u);
    EXPECT_EQ(net.ops[0].type, NetOp::Type::kConv);
    EXPECT_EQ(net.ops[0].stride, 2);
    EXPECT_EQ(net.ops[2].dilation, 2);
    EXPECT_EQ(net.ops[3].type, NetOp::Type::kConcat);
    EXPECT_FALSE(net.ops[5].relu);
    Tensor input;
    input.channels = 2;
    input.height = input.width = 8;
    input.data.assign(2 * 64, 0.5f);
    const Tensor out = RunNet(net, input);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.height, 8);
    EXPECT_EQ(out.width, 8);
}

TEST(ParseNet, RefusesEveryProperPrefixAndTrailingBytes) {
    const std::vector<uint8_t> blob = ValidBlob();
    Net net;
    // Stops one short of the full size, so every length tried cuts something off, be it in the
    // header, an op's fields or the last weights.
    for (size_t size = 0; size < blob.size(); ++size) {
        // A copy of exactly `size` bytes, so that a read past it is seen by the sanitizers.
        const std::vector<uint8_t> prefix(blob.begin(), blob.begin() + static_cast<ptrdiff_t>(size));
        EXPECT_FALSE(ParseNet(prefix.data(), prefix.size(), &net)) << size << " bytes";
    }
    std::vector<uint8_t> longer = blob;
    // One byte too many must be refused as well: the ops have to use up the blob exactly.
    longer.push_back(0);
    EXPECT_FALSE(ParseNet(longer.data(), longer.size(), &net));
    EXPECT_FALSE(ParseNet(nullptr, blob.size(), &net));
    EXPECT_FALSE(ParseNet(blob.data(), blob.size(), nullptr));
}

// `make` builds the blob when the test runs, and `name` is what a failure prints.
struct MalformedBlob {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
};

// Entries with a broken op often add a valid conv so that the declared op count and the
// one-channel output still hold. In "concat of another size", slot 0 keeps 8 x 8 while the
// stride-2 conv leaves 4 x 4, so the two can't be joined. In "concat past the channel cap", 1000
// saved channels meet 1000 current ones, giving 2000.
const MalformedBlob kMalformed[] = {
    {"bad magic",
     [] {
         auto b = ValidBlob();
         b[0] = 'X';
         return b;
     }},
    {"version 0",
     [] {
         auto b = ValidBlob();
         // Byte 4 is the low byte of the little-endian version, just after the magic; the other
         // three are zero already, so this one write sets the whole field.
         b[4] = 0;
         return b;
     }},
    {"version 2",
     [] {
         auto b = ValidBlob();
         b[4] = 2;
         return b;
     }},
    {"no input channels", [] { return BlobWriter().Header(0, 8, 1).Conv(0, 1, 1).bytes; }},
    {"input side 0", [] { return BlobWriter().Header(1, 0, 1).Conv(1, 1, 1).bytes; }},
    {"input side past the cap",
     [] { return BlobWriter().Header(1, vistrel::refine::kMaxNetSide + 1, 1).Conv(1, 1, 1).bytes; }},
    {"no ops", [] { return BlobWriter().Header(1, 8, 0).bytes; }},
    {"op count past the end", [] { return BlobWriter().Header(1, 8, 2).Conv(1, 1, 1).bytes; }},
    {"op count huge", [] { return BlobWriter().Header(1, 8, 0xFFFFFFFFu).Conv(1, 1, 1).bytes; }},
    {"unknown op 0", [] { return BlobWriter().Header(1, 8, 2).U32(0).Conv(1, 1, 1).bytes; }},
    {"unknown op 5", [] { return BlobWriter().Header(1, 8, 2).U32(5).Conv(1, 1, 1).bytes; }},
    {"conv channels mismatch", [] { return BlobWriter().Header(2, 8, 1).Conv(3, 1, 1).bytes; }},
    {"conv kernel 0", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 1, 0).bytes; }},
    {"conv kernel past the cap",
     [] { return BlobWriter().Header(1, 8, 1).Conv(1, 1, 17, 1, 1, 1, false).bytes; }},
    {"conv out 0", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 0, 1).bytes; }},
    {"conv out huge",
     [] { return BlobWriter().Header(1, 8, 1).Conv(1, 0xFFFFFFFFu, 3, 1, 1, 1, false).bytes; }},
    {"conv output past the float cap",
     [] { return BlobWriter().Header(1, 128, 1).Conv(1, 1024, 1, 1, 1, 1, false).bytes; }},
    {"conv padded input past the float cap",
     [] { return BlobWriter().Header(64, 256, 1).Conv(64, 1, 15, 1, 8).bytes; }},
    {"conv stride 0", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 1, 1, 0).bytes; }},
    {"conv stride past the cap", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 1, 1, 5).bytes; }},
    {"conv dilation 0", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 1, 3, 1, 0).bytes; }},
    {"conv activation 2", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 1, 1, 1, 1, 2).bytes; }},
    {"conv kernel wider than its input", [] { return BlobWriter().Header(1, 1, 1).Conv(1, 1, 2).bytes; }},
    {"conv weights cut short",
     [] {
         auto b = BlobWriter().Header(1, 8, 1).Conv(1, 1, 3).bytes;
         // Eight bytes are two floats, taken from the ten that a 3 x 3 conv with one channel in
         // and out carries (nine weights and a bias).
         b.resize(b.size() - 8);
         return b;
     }},
    {"save slot past the slots", [] { return BlobWriter().Header(1, 8, 2).Save(8).Conv(1, 1, 1).bytes; }},
    {"concat of an unsaved slot", [] { return BlobWriter().Header(1, 8, 2).Concat(0).Conv(2, 1, 1).bytes; }},
    {"concat slot past the slots", [] { return BlobWriter().Header(1, 8, 2).Concat(9).Conv(2, 1, 1).bytes; }},
    {"concat of another size",
     [] { return BlobWriter().Header(1, 8, 4).Save(0).Conv(1, 1, 3, 2).Concat(0).Conv(2, 1, 1).bytes; }},
    {"concat past the channel cap",
     [] { return BlobWriter().Header(1000, 1, 3).Save(0).Concat(0).Conv(2000, 1, 1, 1, 1, 1, false).bytes; }},
    {"up2 past the side cap", [] { return BlobWriter().Header(1, 1024, 2).Up2().Conv(1, 1, 1).bytes; }},
    {"output of two channels", [] { return BlobWriter().Header(1, 8, 1).Conv(1, 2, 1).bytes; }},
    {"output of the input's channels", [] { return BlobWriter().Header(3, 8, 1).Up2().bytes; }},
};

TEST(ParseNet, RefusesMalformedBlobs) {
    for (const MalformedBlob& c : kMalformed) {
        const std::vector<uint8_t> blob = c.make();
        // A fresh net for each blob, so nothing left by an earlier parse can affect the result.
        Net net;
        EXPECT_FALSE(ParseNet(blob.data(), blob.size(), &net)) << c.name;
    }
}

TEST(EmbeddedNet, HoldsTheCommittedFileAndTheLocatorsShape) {
    const std::vector<uint8_t> file = ReadFile(VISTREL_TEST_LOCATOR_NET);
    size_t size = 0;
    const uint8_t* bytes = EmbeddedNet(&size);
    // An unreadable file arrives as an empty vector; this stops the test there, and the size check
    // after it keeps memcmp within both arrays.
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(size, file.size());
    EXPECT_EQ(std::memcmp(bytes, file.data(), size), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);

    Net net;
    ASSERT_TRUE(ParseNet(bytes, size, &net));
    EXPECT_EQ(net.inputChannels, vistrel::refine::kNetChannels);
    EXPECT_EQ(net.inputSide, vistrel::refine::kNetSide);
    Tensor input;
    input.channels = net.inputChannels;
    input.height = input.width = net.inputSide;
    // A fixed seed, so repeated runs feed the net the same input.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < static_cast<size_t>(input.channels) * input.height * input.width; ++i)
        input.data.push_back(unit(random));
    const Tensor out = RunNet(net, input);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.height, vistrel::refine::kNetSide / 2);
    EXPECT_EQ(out.width, vistrel::refine::kNetSide / 2);
    // The same answer every call, from any thread, and close to the portable loops'.
    EXPECT_LE(RelativeError(RunNetOps(net, input, net.ops.size(), NetKernels::kPortable), out), 1e-4);
    std::vector<Tensor> answers(4);
    std::vector<std::thread> threads;
    // The vector has its four elements before any thread starts, so the references stay valid, and
    // each thread writes just its own element. The lambda's capture refers to that element, not to
    // the loop variable, so it may outlive the iteration. All threads are joined before the
    // answers are read.
    for (Tensor& answer : answers) threads.emplace_back([&] { answer = RunNet(net, input); });
    for (std::thread& t : threads) t.join();
    // Compared exactly, without a tolerance: concurrent calls on one shared net must not disturb
    // each other or change any rounding.
    for (const Tensor& answer : answers) EXPECT_EQ(answer.data, out.data);
}

// A screenshot in memory with a given row layout.
struct Screen {
    std::vector<uint8_t> buffer;
    ImageInfo info;
    // Points at the picture's top row inside `buffer`, which for a bottom-up layout is the last
    // row in memory. Moving a Screen keeps this valid; a copy would still point into the source's
    // buffer.
    const uint8_t* pixels;
};

// Rows of `packed` (width * channels bytes each) laid out `gap` bytes apart beyond their
// length, bottom-up (negative stride) when asked.
Screen Lay(const std::vector<uint8_t>& packed, int width, int height, int channels, int gap, bool bottomUp) {
    // With width 5, height 3, 4 channels, gap 13 and bottom-up, a row has 20 bytes and the step is
    // 33: the buffer has 99 bytes, the top row starts at 66 and the stride is -33.
    const int rowBytes = width * channels;
    const int step = rowBytes + gap;
    Screen s;
    // The gaps keep this filler, so code that reads past a row's end picks up bytes that aren't in
    // the picture and its tensor is likely to differ.
    s.buffer.assign(static_cast<size_t>(step) * height, 0xA5);
    for (int y = 0; y < height; ++y) {
        const int at = bottomUp ? height - 1 - y : y;
        std::memcpy(s.buffer.data() + static_cast<size_t>(at) * step,
                    packed.data() + static_cast<size_t>(y) * rowBytes, static_cast<size_t>(rowBytes));
    }
    s.info = ImageInfo{width, height, bottomUp ? -step : step, channels};
    s.pixels = s.buffer.data() + (bottomUp ? static_cast<size_t>(height - 1) * step : 0);
    return s;
}

std::vector<uint8_t> Noise(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> v(bytes);
    // Takes the top byte of each 32-bit draw. The generator's sequence is fixed by the C++
    // standard, so a seed gives the same bytes on every platform.
    for (uint8_t& b : v) b = static_cast<uint8_t>(random() >> 24);
    return v;
}

TEST(NetInput, TheSameForEveryRowLayout) {
    struct Size {
        int width, height, channels;
    };
    // Covers both channel counts, pictures smaller than the 128 x 128 grid in both directions, and
    // one larger than it in both.
    for (const Size& size : {Size{97, 61, 3}, Size{97, 61, 4}, Size{5, 3, 4}, Size{300, 530, 3}}) {
        const std::vector<uint8_t> packed = Noise(
            static_cast<size_t>(size.width) * size.height * size.channels, static_cast<unsigned>(size.width));
        const Screen tight = Lay(packed, size.width, size.height, size.channels, 0, false);
        const Tensor want = NetInput(tight.pixels, tight.info);
        ASSERT_EQ(want.channels, 4);
        ASSERT_EQ(want.height, 128);
        ASSERT_EQ(want.width, 128);
        // Gap 0 top-down is the reference layout again, so that round checks that a second call
        // repeats the first.
        for (const int gap : {0, 13}) {
            for (const bool bottomUp : {false, true}) {
                const Screen laid = Lay(packed, size.width, size.height, size.channels, gap, bottomUp);
                EXPECT_EQ(NetInput(laid.pixels, laid.info).data, want.data)
                    << size.width << "x" << size.height << "x" << size.channels << " gap " << gap
                    << (bottomUp ? " bottom-up" : "");
            }
        }
    }
}

TEST(NetInput, FlatColourGivesItsMeansAndNoRoughness) {
    struct Case {
        int width, height, channels;
    };
    // The sizes include pictures with fewer pixels than cells along one or both sides; a flat
    // colour must keep its mean there too.
    for (const Case& c : {Case{5, 3, 3}, Case{640, 480, 4}, Case{256, 256, 3}, Case{1, 700, 4}}) {
        std::vector<uint8_t> packed(static_cast<size_t>(c.width) * c.height * c.channels);
        for (size_t i = 0; i < packed.size(); i += static_cast<size_t>(c.channels)) {
            packed[i] = 10;
            packed[i + 1] = 100;
            packed[i + 2] = 200;
            // Changes from pixel to pixel, so if the fourth byte leaked into a mean or the
            // roughness, the picture would no longer look flat.
            if (c.channels == 4) packed[i + 3] = static_cast<uint8_t>(i * 7);  // never read
        }
        const Screen s = Lay(packed, c.width, c.height, c.channels, 0, false);
        const Tensor t = NetInput(s.pixels, s.info);
        // Divided in double and then rounded to float, since the planes are compared with == and
        // the input must round to the very same float.
        const float means[3] = {static_cast<float>(10 / 255.0), static_cast<float>(100 / 255.0),
                                static_cast<float>(200 / 255.0)};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_TRUE(
                std::all_of(t.plane(ch), t.plane(ch) + 128 * 128, [&](float v) { return v == means[ch]; }))
                << c.width << "x" << c.height << " channel " << ch;
        EXPECT_LE(*std::max_element(t.plane(3), t.plane(3) + 128 * 128), 1e-6f) << c.width << "x" << c.height;
    }
}

TEST(NetInput, BlocksMapToTheirCells) {
    // 512 x 512: fine blocks of 2 x 2 pixels, cells of 4 x 4. One blue pixel at (x 6, y 9) sits
    // in cell (row 2, column 1); a noisy right half is rough, the flat left half is not.
    constexpr int kSide = 512;
    std::vector<uint8_t> packed(static_cast<size_t>(kSide) * kSide * 3, 0);
    // Byte 0 of the pixel, which lands in plane 0. Integer division by the cell size gives row 9 /
    // 4 = 2 and column 6 / 4 = 1.
    packed[(static_cast<size_t>(9) * kSide + 6) * 3] = 255;
    std::mt19937 random(11);
    // Noise begins at pixel column 256, which is cell column 64, so the cells checked around the
    // blue pixel stay black.
    for (int y = 0; y < kSide; ++y)
        for (int x = kSide / 2; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                packed[(static_cast<size_t>(y) * kSide + x) * 3 + c] = static_cast<uint8_t>(random());
    const Screen s = Lay(packed, kSide, kSide, 3, 0, false);
    const Tensor t = NetInput(s.pixels, s.info);
    // One value of 255 among the cell's 16 pixels, scaled to 0..1: 255 / (16 * 255) = 1/16. The
    // next three checks see that nothing spills into another colour plane, the cell to the right
    // or the cell above.
    EXPECT_EQ(t.plane(0)[2 * 128 + 1], 1.0f / 16.0f);
    EXPECT_EQ(t.plane(1)[2 * 128 + 1], 0.0f);
    EXPECT_EQ(t.plane(0)[2 * 128 + 2], 0.0f);
    EXPECT_EQ(t.plane(0)[1 * 128 + 1], 0.0f);
    double left = 0.0, right = 0.0;
    for (int i = 0; i < 128; ++i) {
        // Both sums take 56 columns and stay four cells away from the seam at column 64 and from
        // the outer edges, which also leaves out the blue pixel's cell in column 1.
        for (int j = 4; j < 60; ++j) left += t.plane(3)[i * 128 + j];
        for (int j = 68; j < 124; ++j) right += t.plane(3)[i * 128 + j];
    }
    // The added 1e-3 keeps the bound above zero when the left half sums to exactly 0; the right
    // half must then still exceed 0.1.
    EXPECT_GT(right, 100.0 * (left + 1e-3));
}

}  // namespace

// vistrel-crop against hostile input: names that are not UTF-8, folders it may not read,
// truncated and oversized images, streams and devices, and all of them in one batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "synthetic_screen.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::cli_test::Crop;
using vistrel::cli_test::Flag;
using vistrel::cli_test::JsonValue;
using vistrel::cli_test::Keys;
using vistrel::cli_test::Lines;
using vistrel::cli_test::ParseLine;
using vistrel::cli_test::ReadFile;
using vistrel::cli_test::RunTool;
using vistrel::cli_test::Streams;
using vistrel::cli_test::Text;
using vistrel::cli_test::ToolRun;
using vistrel::cli_test::Written;
using HostileInputTest = vistrel::cli_test::CliTest;

// The string's length decides how much is written, so zero bytes inside image headers reach the
// file.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// High byte first, the order PNG and zlib use: 0x01020304 is appended as 01 02 03 04.
void PutBig32(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Low byte first, for BMP and TIFF, and only the lowest `bytes` bytes: 258 in two bytes is
// appended as 02 01.
void PutLittle(std::string* out, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out->push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// The CRC-32 that PNG puts at the end of each chunk, computed bit by bit without a table.
uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be sign-extended and flip the upper 24 bits
        // of the register too.
        crc ^= static_cast<unsigned char>(c);
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length field counts the data alone, while the CRC covers type and data. An empty IEND chunk
// is therefore 12 bytes: length 0, the type and the CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    PutBig32(&chunk, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    chunk += body;
    PutBig32(&chunk, Crc32(body));
    return chunk;
}

// A valid gray PNG whose pixels are all 0, made without ever holding them: the zlib stream is
// one fixed-code deflate block of 258-byte matches, so 32000 x 32000 pixels take about 6 MB.
std::string ZeroGrayPng(uint32_t width, uint32_t height) {
    // For 32000 x 32000 this is 32001 * 32000 = 1,024,032,000 bytes of raw data.
    const uint64_t total = static_cast<uint64_t>(width + 1) * height;  // a filter byte per row
    std::string deflate;
    uint32_t bits = 0;
    int used = 0;
    // Huffman codes go most significant bit first into a stream filled from the low bit.
    const auto code = [&](uint32_t value, int length) {
        for (int k = length - 1; k >= 0; --k) {
            bits |= ((value >> k) & 1u) << used;
            if (++used == 8) {
                deflate.push_back(static_cast<char>(bits));
                bits = 0;
                used = 0;
            }
        }
    };
    code(1, 1);  // the last block
    code(1, 1);  // fixed codes (block type 01, low bit first)
    code(0, 1);
    // A match copies bytes already produced, so the first zero must be a literal for the matches
    // at distance 1 to repeat.
    code(0x30, 8);  // literal 0
    // One byte is out already. For the large PNG 1,024,031,999 are left: 3,969,116 matches of 13
    // bits each, about 6.4 MB, and 71 single zeros.
    uint64_t left = total - 1;
    for (; left >= 258; left -= 258) {
        // Length 258 is symbol 285, which has an 8-bit fixed code and no extra bits.
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    // Fewer than 258 bytes remain, and they are written as literals, which avoids the other length
    // codes.
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    // Flushes the last partial byte; its unused high bits are already 0.
    if (used > 0) deflate.push_back(static_cast<char>(bits));

    std::string zlib = "\x78\x01" + deflate;
    // The low sum starts at 1 and zeros leave it there; the high sum grows by that 1 for each
    // byte, so it is total mod 65521. For 1,024,032,000 bytes that is 4291.
    PutBig32(&zlib, static_cast<uint32_t>((total % 65521) << 16 | 1));  // Adler-32 of zeros
    std::string header;
    PutBig32(&header, width);
    PutBig32(&header, height);
    // The explicit length is needed because the literal holds zero bytes, at the first of which
    // the string would otherwise end.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit gray, no interlace
    return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", zlib) + PngChunk("IEND", "");
}

// The first bytes of a baseline JPEG that claims width x height, 8-bit BGR; nothing follows.
std::string JpegHeader(uint16_t width, uint16_t height) {
    std::string jpeg = "\xFF\xD8\xFF\xC0";
    // The segment length 0x0011 is 17: two bytes for itself, one for the sample depth, four for
    // the size, one for the component count and three for each of three components.
    jpeg += std::string("\x00\x11\x08", 3);
    // The frame header stores the height before the width, high byte first: 60000 is EA 60.
    jpeg.push_back(static_cast<char>(height >> 8));
    jpeg.push_back(static_cast<char>(height & 0xFF));
    jpeg.push_back(static_cast<char>(width >> 8));
    jpeg.push_back(static_cast<char>(width & 0xFF));
    jpeg += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
    return jpeg;
}

// A 24-bit BMP header that claims width x height; a few bytes of pixels follow.
std::string BmpHeader(uint32_t width, uint32_t height) {
    std::string bmp = "BM";
    PutLittle(&bmp, 54 + 3 * width * 4, 4);  // file size as the header would say it
    PutLittle(&bmp, 0, 4);
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header.
    PutLittle(&bmp, 54, 4);
    PutLittle(&bmp, 40, 4);
    PutLittle(&bmp, width, 4);
    PutLittle(&bmp, height, 4);
    PutLittle(&bmp, 1, 2);
    PutLittle(&bmp, 24, 2);
    PutLittle(&bmp, 0, 4);
    bmp += std::string(4 * 6, '\0');  // compression, sizes, resolution, palette
    return bmp + std::string(64, '\0');
}

// A little-endian TIFF with one directory that claims width x height, 8-bit, 3 samples.
std::string TiffHeader(uint32_t width, uint32_t height) {
    std::string tiff = "II*";
    // Pushed on its own because a zero inside the literal would end it. The two bytes 2A 00 are
    // the 42 that marks a TIFF.
    tiff.push_back('\0');
    // The directory follows directly after these 8 header bytes.
    PutLittle(&tiff, 8, 4);
    // Each entry is tag, type and value, in ascending tag order as TIFF requires; type 3 is a
    // 16-bit number and type 4 a 32-bit one. Tags 273 and 279 place one strip of 64 bytes at
    // offset 200.
    const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 2},      {273, 4, 200},
                                   {277, 3, 3},     {278, 4, height}, {279, 4, 64}};
    PutLittle(&tiff, sizeof entries / sizeof entries[0], 2);
    for (const auto& entry : entries) {
        PutLittle(&tiff, entry[0], 2);
        PutLittle(&tiff, entry[1], 2);
        PutLittle(&tiff, 1, 4);
        // A 16-bit value sits in the first two bytes of this 4-byte field, which is where low byte
        // first puts it.
        PutLittle(&tiff, entry[2], 4);
    }
    PutLittle(&tiff, 0, 4);
    // Header and directory take 8 + 2 + 9 * 12 + 4 = 122 bytes, so with this padding the file has
    // 378 and the strip from 200 to 264 lies inside it.
    return tiff + std::string(256, '\0');
}

// Tests in which mode bits must bind the tool. Not as root, they do already. As root the
// tool runs as nobody through setpriv (util-linux), so the test works in a folder of the
// temporary directory, with a copy of the tool, that nobody can reach wherever the build is.
class UnprivilegedTest : public vistrel::cli_test::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Without root the base class's folder and the default streams_ are enough.
        if (geteuid() != 0) return;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("vistrel-cli-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        // Set explicitly because the umask may have removed bits; nobody needs read and execute on
        // both folders to get in and list them.
        for (const fs::path& folder : {dir_, dir_ / "in"}) fs::permissions(folder, fs::perms(0755));
        // Set before the copy and the trial run, so that TearDown removes the folder after a skip
        // too.
        temporary_ = true;
        streams_.crop = (dir_ / "vistrel-crop").string();
        fs::copy_file(VISTREL_CROP_EXE, streams_.crop);
        // Clearing the groups drops root's supplementary ones, which could still open a folder.
        // The "--" ends setpriv's own options, so those of the tool are passed on to it.
        streams_.runAs = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        // A trial run, as setpriv may be absent or not permitted here. A skip in SetUp keeps the
        // test body from running.
        if (RunTool(streams_.crop, {"--version"}, dir_, streams_).status != 0)
            GTEST_SKIP() << "running as root, and setpriv cannot run the tool as nobody";
    }

    void TearDown() override {
        // Open the locked folders again, so that they can be removed.
        std::error_code ec;
        // A folder is opened up when it is visited, before the increment descends into it. The
        // error_code overloads keep a failure from throwing out of the teardown.
        for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
        if (temporary_) fs::remove_all(dir_, ec);
    }

    // Keeps its defaults unless SetUp runs as root, so the tests pass it to Crop in either case.
    Streams streams_;
    // True when SetUp made dir_ in the temporary directory, which TearDown must then remove.
    bool temporary_ = false;
};

// Writes `bytes` into the FIFO at `path` once a reader has opened it, then `endless` more
// junk until the reader closes; gives up after 60 s without a reader.
std::thread FeedFifo(const fs::path& path, std::string bytes, bool endless) {
    // Path and bytes are captured by value, because the thread goes on after this function has
    // returned. The caller has to join it.
    return std::thread([path, bytes = std::move(bytes), endless] {
        int fd = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A non-blocking open for writing fails at once while the FIFO has no reader. That allows
        // a retry every 5 ms up to the deadline, where a blocking open could wait forever.
        while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (fd < 0) return;
        // Left non-blocking, a write larger than the pipe's free space would come back short and
        // look like a reader that has gone.
        fcntl(fd, F_SETFL, 0);  // blocking from here on
        bool open = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        const std::string junk(1 << 16, '\x55');
        while (endless && open) open = write(fd, junk.data(), junk.size()) > 0;
        // Closing gives the reader its end of file; a finite image would otherwise never end for
        // it.
        close(fd);
    });
}

// One name holds bytes that are not UTF-8, the other is its valid relative. JSON has to stay valid
// for both and still let a caller rebuild the exact path.
TEST_F(HostileInputTest, NamesThatAreNotUtf8GiveValidJsonThatRecoversThem) {
    const Written latin = Write("caf\xe9 \xff\xfe.png", synth::Scene::kLinear, 640, 480);
    const Written utf8 = Write("caf\xc3\xa9.png", synth::Scene::kLinear, 640, 480);
    const ToolRun run = Crop({(dir_ / "in").string()}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;

    const JsonValue clean = ParseLine(lines[0]);  // sorted by bytes: 0xC3 < 0xE9
    const JsonValue stray = ParseLine(lines[1]);
    EXPECT_EQ(Text(clean, "file"), utf8.path.string());
    // The second key is "found", so a valid name gets no "file_bytes" between it and "file".
    EXPECT_EQ(Keys(clean).at(1), "found");
    // An ASSERT, because the lines below index this key.
    ASSERT_EQ(Keys(stray).at(1), "file_bytes") << lines[1];
    // The numbers themselves, 0 to 255: é is 233, never -23.
    std::vector<int> expected;
    // Read as unsigned char, so that 0xE9 is expected as 233 also where char is signed.
    for (const unsigned char byte : latin.path.string()) expected.push_back(byte);
    ASSERT_TRUE(stray["file_bytes"].is_array());
    EXPECT_EQ(stray["file_bytes"].get<std::vector<int>>(), expected);
    std::string recovered;
    for (const JsonValue& byte : stray["file_bytes"]) recovered.push_back(static_cast<char>(byte.get<int>()));
    EXPECT_EQ(recovered, latin.path.string());
    // The readable name has U+FFFD in place of stray bytes, so it cannot open the file again; the
    // byte list is there for that.
    EXPECT_NE(Text(stray, "file").find("caf\xef\xbf\xbd \xef\xbf\xbd"), std::string::npos);  // U+FFFD shown
    EXPECT_TRUE(Flag(stray, "found"));

    // CSV carries the name's bytes as they are.
    const ToolRun csv = Crop({"--format", "csv", latin.path.string()}, dir_);
    ASSERT_EQ(Lines(csv.out).size(), 2u);
    // rfind with position 0 tests for a prefix: the row begins with the raw path, then found as
    // true.
    EXPECT_EQ(Lines(csv.out)[1].rfind(latin.path.string() + ",true,", 0), 0u) << csv.out;
}

TEST_F(UnprivilegedTest, FoldersThatCannotBeReadArePermissionDenied) {
    const Written top = Write("top.png", synth::Scene::kSector, 640, 480);
    Write("locked/inside.png", synth::Scene::kSector, 640, 480);
    // "../closed" lies beside the folder "in", so the two runs over "in" do not meet it; it is
    // passed on its own as the third run.
    Write("../closed/inside.png", synth::Scene::kSector, 640, 480);
    const Streams& streams = streams_;
    const fs::path locked = dir_ / "in" / "locked";
    const fs::path closed = dir_ / "closed";
    // Locked after the images are written, since the test itself could not put files into them
    // afterwards.
    fs::permissions(locked, fs::perms::none);
    fs::permissions(closed, fs::perms::none);

    const ToolRun deep = Crop({"-r", (dir_ / "in").string()}, dir_, streams);
    const ToolRun flat = Crop({(dir_ / "in").string()}, dir_, streams);
    const ToolRun direct = Crop({closed.string()}, dir_, streams);

    EXPECT_EQ(deep.status, 2);
    const std::vector<std::string> lines = Lines(deep.out);
    // The locked folder takes a row of its own, in sorted place before top.png, and the image
    // inside is not listed.
    ASSERT_EQ(lines.size(), 2u) << deep.out;
    EXPECT_EQ(Text(ParseLine(lines[0]), "file"), locked.string());
    EXPECT_EQ(Text(ParseLine(lines[0]), "error"), "permission denied");
    EXPECT_TRUE(Flag(ParseLine(lines[1]), "found"));
    EXPECT_EQ(deep.err, "vistrel-crop: " + locked.string() + ": permission denied\n");

    // Without --recursive the locked subfolder is not looked into.
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(Lines(flat.out).size(), 1u);

    EXPECT_EQ(direct.status, 2);
    ASSERT_EQ(Lines(direct.out).size(), 1u);
    EXPECT_EQ(Text(ParseLine(Lines(direct.out)[0]), "error"), "permission denied");
    EXPECT_EQ(direct.err, "vistrel-crop: " + closed.string() + ": permission denied\n");
}

// Covers both sides of the check: JPEGs cut in half must be answered with a warning, while whole
// ones, even with bytes after the end, must not cause one.
TEST_F(HostileInputTest, TruncatedJpegIsAnsweredWithAWarning) {
    const synth::Screen screen = synth::RenderScreen({synth::Scene::kSector, 1024, 768, 3, 3, true});
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", screen.image, encoded));
    const std::string whole(encoded.begin(), encoded.end());
    // An application segment that holds an end marker of its own, as an embedded thumbnail does.
    const std::string payload("Exif\0\0\xFF\xD9", 8);
    // A segment's length includes its own two bytes, so 2 + 8 = 10 and the segment begins FF E1 00
    // 0A.
    const std::string segment =
        std::string("\xFF\xE1\x00", 3) + static_cast<char>(2 + payload.size()) + payload;
    // Inserted right after the two-byte start marker. The embedded end marker lands at bytes 12
    // and 13, so it survives the cut in half, and a plain search for FF D9 would take that file
    // for complete.
    const std::string marked = whole.substr(0, 2) + segment + whole.substr(2);
    struct Case {
        const char* name;
        std::string bytes;
        bool warned;
    };
    const Case cases[] = {
        {"whole.jpg", whole, false},
        {"cut.jpg", whole.substr(0, whole.size() / 2), true},
        {"cut_after_a_thumbnail.jpg", marked.substr(0, marked.size() / 2), true},
        {"whole_with_trailing_bytes.jpg", whole + "trailing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "in" / c.name;
        WriteBytes(path, c.bytes);
        const ToolRun run = Crop({path.string()}, dir_);
        ASSERT_EQ(Lines(run.out).size(), 1u) << run.err;
        EXPECT_EQ(Keys(ParseLine(Lines(run.out)[0])).at(1), "found") << run.out;
        const std::string warning = "vistrel-crop: " + path.string() + ": warning: truncated JPEG";
        // The comparison yields a bool that is matched with c.warned, so one line checks both
        // presence and absence of the warning.
        EXPECT_EQ(run.err.rfind(warning, 0) == 0, c.warned) << run.err;
        EXPECT_EQ(Lines(run.err).size(), c.warned ? 1u : 0u) << run.err;
    }
}

TEST_F(HostileInputTest, StreamsAreReadWhenNamedAndNeverWithoutBound) {
    std::signal(SIGPIPE, SIG_IGN);  // the tool closes an endless stream while it is fed
    const Written good = Write("good.png", synth::Scene::kLinear, 640, 480);
    const fs::path named = dir_ / "named.png";
    const fs::path endless = dir_ / "endless.png";
    const fs::path listed = dir_ / "in" / "listed.png";
    // Nothing feeds listed.png. A tool that opened it to read would wait for a writer, and the run
    // would not end.
    for (const fs::path& fifo : {named, endless, listed}) ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string png = ReadFile(good.path);

    // A stream named as an operand is read; one found in a folder is not even opened.
    std::thread feeder = FeedFifo(named, png, false);
    const ToolRun run = Crop({named.string(), (dir_ / "in").string()}, dir_);
    feeder.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Two rows for three names: the FIFO inside the folder has none.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(Flag(ParseLine(lines[0]), "found"));
    EXPECT_EQ(Text(ParseLine(lines[1]), "file"), good.path.string());

    // An image header followed by junk that never ends, and a device of zeros: both refused
    // after a bounded read.
    std::thread endlessFeeder = FeedFifo(endless, png.substr(0, 33), true);
    const ToolRun bounded = Crop({"--memory", "64", endless.string(), "/dev/zero", good.path.string()}, dir_);
    endlessFeeder.join();
    EXPECT_EQ(bounded.status, 2);
    const std::vector<std::string> rows = Lines(bounded.out);
    ASSERT_EQ(rows.size(), 3u) << bounded.out;
    EXPECT_NE(Text(ParseLine(rows[0]), "error").find("more than"), std::string::npos) << rows[0];
    // Zeros carry no image signature, so the device is refused for its content, while the stream
    // above is refused for its length.
    EXPECT_NE(Text(ParseLine(rows[1]), "error").find("not an image"), std::string::npos) << rows[1];
    EXPECT_TRUE(Flag(ParseLine(rows[2]), "found"));
}

// Each file is small but claims a huge image: 32000 x 32000 is already 1,024,000,000 pixels. The
// PNG is complete; the other three are little more than headers.
TEST_F(HostileInputTest, DecompressionBombsAreRefusedFromTheirHeaders) {
    struct Bomb {
        const char* name;
        std::string bytes;
    };
    const Bomb bombs[] = {
        {"bomb.png", ZeroGrayPng(32000, 32000)},
        {"bomb.jpg", JpegHeader(60000, 60000)},
        {"bomb.bmp", BmpHeader(40000, 40000)},
        {"bomb.tif", TiffHeader(40000, 40000)},
    };
    const Written good = Write("good.png", synth::Scene::kSector, 800, 600);
    std::vector<std::string> args = {"-j", "2"};
    for (const Bomb& bomb : bombs) {
        WriteBytes(dir_ / "in" / bomb.name, bomb.bytes);
        // Added in the order of bombs, so line i of the output belongs to bombs[i] even with two
        // workers.
        args.push_back((dir_ / "in" / bomb.name).string());
    }
    args.push_back(good.path.string());
    const ToolRun run = Crop(args, dir_);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), std::size(bombs) + 1) << run.out;
    for (size_t i = 0; i < std::size(bombs); ++i) {
        SCOPED_TRACE(bombs[i].name);
        EXPECT_NE(Text(ParseLine(lines[i]), "error").find("too large"), std::string::npos) << lines[i];
    }
    EXPECT_TRUE(Flag(ParseLine(lines.back()), "found"));
    // One message for each refused file and none for the good one.
    EXPECT_EQ(Lines(run.err).size(), std::size(bombs)) << run.err;
    // Refused before decoding: decoding the PNG alone would take more than 1 GB.
    EXPECT_LT(run.peakKiB, 512 * 1024);
}

// Each format gives 160 cuts and 36 changed bytes, so one run gets 4 * 196 = 784 files. A crash on
// any of them would show as missing rows.
TEST_F(HostileInputTest, EveryCutThroughAHeaderIsAnsweredOrRefusedInItsRow) {
    const synth::Screen screen = synth::RenderScreen({synth::Scene::kLinear, 320, 240, 3, 9, true});
    std::vector<std::string> files;
    for (const char* extension : {".png", ".jpg", ".bmp", ".tif"}) {
        std::vector<uchar> encoded;
        ASSERT_TRUE(cv::imencode(extension, screen.image, encoded));
        // Every length up to past the header, and the header's size fields set to extremes.
        for (size_t length = 1; length <= 160; ++length) {
            files.push_back((dir_ / "in" / (std::to_string(length) + extension)).string());
            WriteBytes(files.back(), std::string(encoded.begin(), encoded.begin() + length));
        }
        // One byte at a time becomes FF. Offsets 4 to 39 include the width and height of PNG at 16
        // to 23 and of BMP at 18 to 25.
        for (size_t at = 4; at < 40; ++at) {
            std::string bytes(encoded.begin(), encoded.end());
            bytes[at] = '\xFF';
            files.push_back((dir_ / "in" / ("ff" + std::to_string(at) + extension)).string());
            WriteBytes(files.back(), bytes);
        }
    }
    std::vector<std::string> args = {"-j", "4"};
    args.insert(args.end(), files.begin(), files.end());
    const ToolRun run = Crop(args, dir_);
    // Some files cannot be decoded, such as those of a single byte, so the batch as a whole
    // reports 2.
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), files.size()) << run.err;
    for (size_t i = 0; i < files.size(); ++i) {
        const JsonValue line = ParseLine(lines[i]);
        EXPECT_EQ(Text(line, "file"), files[i]);
        // Which of the two answers a file gets is left open, since a cut or changed file may still
        // decode.
        EXPECT_TRUE(line.contains("error") || line.contains("found")) << lines[i];
    }
}

TEST_F(HostileInputTest, AMemoryBudgetSlowsABatchDownAndRefusesOnlyWhatCannotFit) {
    std::vector<std::string> files;
    for (int k = 0; k < 8; ++k)
        files.push_back(
            Write(std::to_string(k) + ".png", synth::Scene::kDual, 1024, 768, 3, k).path.string());
    const Written large = Write("large.png", synth::Scene::kSector, 4000, 3000);
    // Placed fourth, so that there are files before and after the refused one. Its 12,000,000
    // pixels are about 15 times the 786,432 of each other image.
    files.insert(files.begin() + 3, large.path.string());

    std::vector<std::string> tight = {"-j", "8", "--memory", "48"};
    tight.insert(tight.end(), files.begin(), files.end());
    // The reference run: one worker and the default budget, under which the large image is
    // answered too.
    std::vector<std::string> roomy = {"-j", "1"};
    roomy.insert(roomy.end(), files.begin(), files.end());
    const ToolRun slow = Crop(tight, dir_);
    const ToolRun free = Crop(roomy, dir_);
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(slow.status, 2);
    std::vector<std::string> expected = Lines(free.out);
    std::vector<std::string> got = Lines(slow.out);
    ASSERT_EQ(got.size(), files.size());
    ASSERT_EQ(expected.size(), files.size());
    EXPECT_NE(Text(ParseLine(got[3]), "error").find("memory budget"), std::string::npos) << got[3];
    // Compares all of stderr, so the large file must be the only one complained about.
    EXPECT_EQ(slow.err,
              "vistrel-crop: " + large.path.string() + ": " + Text(ParseLine(got[3]), "error") + "\n");
    // Row 3 differs by design and is dropped from both lists. The other eight must match as text
    // and in order, so neither the workers nor the budget may change an answer.
    got.erase(got.begin() + 3);
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(got, expected);

    const ToolRun help = Crop({"--help"}, dir_);
    for (const char* limit : {"--memory", "2 GiB", "PNG, JPEG, BMP, TIFF"})
        EXPECT_NE(help.out.find(limit), std::string::npos) << limit;
}

TEST_F(UnprivilegedTest, AMixedBatchAnswersEveryGoodFileInOrder) {
    const Written first = Write("first.png", synth::Scene::kSector, 800, 600);
    const Written jpeg = Write("second.jpg", synth::Scene::kLinear, 800, 600);
    const Written deep = Write("folder/deep.png", synth::Scene::kDual, 800, 600);
    Write("folder/locked/hidden.png", synth::Scene::kDual, 800, 600);
    Write("closed/hidden.png", synth::Scene::kDual, 800, 600);
    const fs::path in = dir_ / "in";
    WriteBytes(in / "bomb.png", ZeroGrayPng(32000, 32000));
    WriteBytes(in / "bomb.tif", TiffHeader(50000, 50000));
    WriteBytes(in / "junk.png", "not a picture\n");
    const Streams& streams = streams_;
    // Locked once every file is in place. Neither hidden.png may appear in the output.
    fs::permissions(in / "folder" / "locked", fs::perms::none);
    fs::permissions(in / "closed", fs::perms::none);

    struct Expected {
        fs::path file;
        const char* error;  // nullptr: answered
    };
    // In the order of the expected rows. missing.png is never created, and the last two entries
    // come from walking "folder" in sorted order.
    const Expected expected[] = {
        {first.path, nullptr},
        {in / "bomb.png", "too large"},
        {in / "junk.png", "not an image"},
        {in / "closed", "permission denied"},
        {jpeg.path, nullptr},
        {in / "bomb.tif", "too large"},
        {in / "missing.png", "cannot read"},
        {deep.path, nullptr},
        {in / "folder" / "locked", "permission denied"},
    };
    std::vector<std::string> args = {"-r", "-j", "4", "--memory", "256"};
    // Files directly under "folder" are not passed by name, as the walk has to find them. The
    // result is 8 arguments for 9 rows: seven paths and the folder, which yields two.
    for (const Expected& e : expected)
        if (e.file.parent_path() != in / "folder") args.push_back(e.file.string());
    args.push_back((in / "folder").string());
    const ToolRun run = Crop(args, dir_, streams);

    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), std::size(expected)) << run.out;
    std::string messages;
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].file.string());
        const JsonValue line = ParseLine(lines[i]);
        EXPECT_EQ(Text(line, "file"), expected[i].file.string());
        if (expected[i].error == nullptr) {
            EXPECT_TRUE(Flag(line, "found"));
            continue;
        }
        EXPECT_NE(Text(line, "error").find(expected[i].error), std::string::npos) << lines[i];
        // Collected in row order, so the comparison below also requires that four workers report
        // their errors in the order of the arguments, with no extra lines.
        messages += "vistrel-crop: " + expected[i].file.string() + ": " + Text(line, "error") + "\n";
    }
    EXPECT_EQ(run.err, messages);
    EXPECT_LT(run.peakKiB, (256 + 256) * 1024);  // the budget, and room for the program itself
}

}  // namespace

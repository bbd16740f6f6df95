// Vistrel.dll as a Windows host meets it: loaded by full path with LoadLibraryW, CropImage
// found by name and its result read as one byte, the version resource read back. The host
// does not link the DLL and knows nothing of OpenCV; its screenshots are built here.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beside_program.h"
#include "vistrel.h"

// Beside the C records, where gtest's EXPECT_EQ and printer look for them.
static bool operator==(const RegionRect& a, const RegionRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

static void PrintTo(const RegionRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

// CropImage as a host declares it for GetProcAddress: only the low byte of the result
// is defined.
using CropImageFn = uint8_t (*)(const uint8_t* pixels, const ImageInfo* info, RegionRect* result);

constexpr RegionRect kMarker{-1234567, 7654321, -42, 0x5A5A5A5A};

// Vistrel.dll beside this program, by full path: the loader's search order plays no part.
std::wstring LibraryPath() { return BesideProgram(L"Vistrel.dll"); }

// The library, loaded once for the whole program and released at its end.
class Library : public ::testing::Environment {
public:
    void SetUp() override {
        module_ = LoadLibraryW(LibraryPath().c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibraryW failed, error " << GetLastError();
        // Through void (*)(): the one cast between function types that says "on purpose".
        crop_ = reinterpret_cast<CropImageFn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "CropImage")));
        ASSERT_NE(crop_, nullptr) << "no CropImage export";
    }
    void TearDown() override {
        if (module_ != nullptr) {
            EXPECT_NE(FreeLibrary(module_), 0);
        }
        module_ = nullptr;
        crop_ = nullptr;
    }
    static HMODULE Module() { return module_; }
    static uint8_t Crop(const uint8_t* pixels, const ImageInfo* info, RegionRect* result) {
        return crop_(pixels, info, result);
    }

private:
    static inline HMODULE module_ = nullptr;
    static inline CropImageFn crop_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Synthetic screenshots: a flat interface with a rectangle of gray speckle, the scan.

struct Scene {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t factor;     // the scale factor the DLL should derive from the size
    RegionRect reduced; // the scan in reduced-image pixels, on the texture block grid
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

// The scan in screenshot pixels: the same rectangle scaled up, which is also the answer.
RegionRect ScanRect(const Scene& s) {
    const int32_t f = s.factor;
    return RegionRect{s.reduced.x * f, s.reduced.y * f, s.reduced.width * f, s.reduced.height * f};
}

// Packed rows of `channels` samples (B, G, R and a fourth that the analysis must ignore).
std::vector<uint8_t> RenderPacked(int32_t width, int32_t height, int32_t channels, const RegionRect& scan) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    uint32_t state = 0x9E3779B9u;  // fixed seed: every run sees the same speckle
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* px = pixels.data() + static_cast<size_t>(y) * width * channels;
        for (int32_t x = 0; x < width; ++x, px += channels) {
            const bool inScan = x >= scan.x && x < scan.x + scan.width && y >= scan.y && y < scan.y + scan.height;
            if (inScan) {
                state = state * 1664525u + 1013904223u;
                const auto g = static_cast<uint8_t>(48 + (state >> 26));  // 48 .. 111
                px[0] = static_cast<uint8_t>(g + 6);
                px[1] = g;
                px[2] = static_cast<uint8_t>(g - 6);
            } else {
                px[0] = 52;
                px[1] = 40;
                px[2] = 30;
            }
            if (channels == 4) px[3] = static_cast<uint8_t>(x * 7 + y * 13);
        }
    }
    return pixels;
}

// How the host's buffer holds the rows.
struct Layout {
    const char* name;
    int32_t padding;  // spare bytes after each row
    bool bottomUp;    // rows stored last first, walked with a negative stride
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

constexpr Layout kLayouts[] = {
    {"packed", 0, false},
    {"padded", 4, false},
    {"oddpad", 3, false},
    {"bottomup", 0, true},
    {"bottomuppadded", 12, true},
};

// The host's buffer: every described byte, spare bytes filled so that reading them as
// pixels would change the answer.
struct HostImage {
    std::vector<uint8_t> storage;
    ImageInfo info{};
    const uint8_t* first = nullptr;  // the top row
};

HostImage Lay(const std::vector<uint8_t>& packed, int32_t width, int32_t height, int32_t channels,
              const Layout& layout) {
    const int32_t rowLength = width * channels;
    const int32_t pitch = rowLength + layout.padding;
    HostImage image;
    image.storage.assign(static_cast<size_t>(pitch) * height, 0xFF);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t slot = layout.bottomUp ? height - 1 - y : y;
        std::memcpy(image.storage.data() + static_cast<size_t>(slot) * pitch,
                    packed.data() + static_cast<size_t>(y) * rowLength, static_cast<size_t>(rowLength));
    }
    image.first = image.storage.data() + (layout.bottomUp ? static_cast<size_t>(height - 1) * pitch : 0);
    image.info = ImageInfo{width, height, layout.bottomUp ? -pitch : pitch, channels};
    return image;
}

constexpr Scene kScenes[] = {
    // 640 x 480 is analysed at full size; blocks of 6, no band.
    {"vga", 640, 480, 1, {96, 96, 300, 240}},
    // f = 2 (OpenCV averages 2 x 2 for an exact halving): 400 x 300.
    {"svga", 800, 600, 2, {60, 72, 240, 156}},
    // f = 3: 426 x 341, the last two columns and the last row lie outside every answer.
    {"sxga", 1280, 1024, 3, {48, 66, 240, 198}},
    // Speckle over the whole reduced image: the whole-image answer (0, 0, 1278, 1023).
    {"sxgawhole", 1280, 1024, 3, {0, 0, 426, 341}},
    // f = 4: 480 x 270.
    {"fullhd", 1920, 1080, 4, {60, 60, 300, 180}},
};

using FindCase = std::tuple<Scene, int32_t, Layout>;

class FindsTheScan : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindsTheScan, AnswerIsTheScanAndPixelsStayUntouched) {
    const auto& [scene, channels, layout] = GetParam();
    const RegionRect scan = ScanRect(scene);
    const HostImage image =
        Lay(RenderPacked(scene.width, scene.height, channels, scan), scene.width, scene.height, channels, layout);
    const std::vector<uint8_t> before = image.storage;

    RegionRect result = kMarker;
    const uint8_t found = Library::Crop(image.first, &image.info, &result);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(result, scan);
    EXPECT_TRUE(image.storage == before) << "the DLL wrote into the host's pixels";
}

INSTANTIATE_TEST_SUITE_P(Screens, FindsTheScan,
                         ::testing::Combine(::testing::ValuesIn(kScenes), ::testing::Values(3, 4),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const ::testing::TestParamInfo<FindCase>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" + std::to_string(std::get<1>(p.param)) +
                                    "ch_" + std::get<2>(p.param).name;
                         });

// ---------------------------------------------------------------------------------------
// Refusals: false as a byte of 0, the record exactly as the host left it, no byte outside
// the described rows read.

// Exactly `size` bytes flush against a no-access page: a read past them faults at once.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const size_t page = si.dwPageSize;
        span_ = (size + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ == nullptr || !VirtualProtect(base_ + span_ - page, page, PAGE_NOACCESS, &old)) std::abort();
        data_ = base_ + span_ - page - size;
        size_ = size;
    }
    ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t span_ = 0;
    size_t size_ = 0;
};

struct Refusal {
    const char* name;
    ImageInfo info;
    size_t bytes;   // what the host really holds; for descriptions past the limits, a few rows
    bool speckle;   // a scan in the middle, so that only the description can be at fault
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

constexpr Refusal kRefusals[] = {
    {"twochannels", {640, 480, 1280, 2}, 640 * 480 * 2, true},
    {"fivechannels", {640, 480, 3200, 5}, 640 * 480 * 5, true},
    {"zerochannels", {640, 480, 0, 0}, 640 * 480 * 3, true},
    {"negativechannels", {640, 480, 1920, -3}, 640 * 480 * 3, true},
    {"zerowidth", {0, 480, 0, 3}, 64, false},
    {"zeroheight", {640, 0, 1920, 3}, 64, false},
    {"negativewidth", {-640, 480, 1920, 3}, 640 * 480 * 3, false},
    {"negativeheight", {640, -480, 1920, 3}, 640 * 480 * 3, false},
    // f = 3 leaves a target width of 0.
    {"toonarrow", {2, 500000, 6, 3}, 2 * 500000 * 3, false},
    // 40000 x 40000 x 3 bytes and 3 000 000 x 999 stride bytes pass 2^31 - 1.
    {"pixelsoverflow", {40000, 40000, 120000, 3}, 4 * 120000, false},
    {"strideoverflow", {100, 1000, 3000000, 3}, 4 * 300, false},
    {"negativestrideoverflow", {100, 1000, -3000000, 3}, 4 * 300, false},
    // A description that is fine, over a screen without any scan.
    {"flatscreen", {640, 480, 1920, 3}, 640 * 480 * 3, false},
};

class RefusesCleanly : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusesCleanly, FalseWithRecordAndPixelsUntouched) {
    const Refusal& c = GetParam();
    GuardedBuffer buffer(c.bytes);
    std::memset(buffer.data(), 40, buffer.size());
    if (c.speckle) {
        const std::vector<uint8_t> screen = RenderPacked(640, 480, 3, RegionRect{96, 96, 300, 240});
        std::memcpy(buffer.data(), screen.data(), std::min(screen.size(), buffer.size()));
    }
    const std::vector<uint8_t> before(buffer.data(), buffer.data() + buffer.size());
    // A negative stride walks down from the top row, so the top row is the last one held.
    const uint8_t* first = c.info.stride < 0 ? buffer.data() + buffer.size() - 300 : buffer.data();

    RegionRect result = kMarker;
    const uint8_t found = Library::Crop(first, &c.info, &result);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(result, kMarker);
    EXPECT_TRUE(std::memcmp(before.data(), buffer.data(), buffer.size()) == 0);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, RefusesCleanly, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(RefusesCleanlyNull, NullPointersGiveFalse) {
    const std::vector<uint8_t> screen = RenderPacked(640, 480, 3, RegionRect{96, 96, 300, 240});
    const ImageInfo info{640, 480, 1920, 3};
    RegionRect result = kMarker;
    EXPECT_EQ(Library::Crop(nullptr, &info, &result), 0);
    EXPECT_EQ(Library::Crop(screen.data(), nullptr, &result), 0);
    EXPECT_EQ(result, kMarker);
    EXPECT_EQ(Library::Crop(screen.data(), &info, nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// Threads: the host's own, many calls at once on one shared buffer; the DLL adds none.

int32_t ThreadsOfThisProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int32_t count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

struct Worker {
    const HostImage* image = nullptr;
    RegionRect expected{};
    int32_t calls = 0;
    int32_t wrong = 0;  // calls that returned anything but 1 and the expected rectangle
};

DWORD WINAPI RunWorker(LPVOID argument) {
    auto* w = static_cast<Worker*>(argument);
    for (int32_t i = 0; i < w->calls; ++i) {
        RegionRect result = kMarker;
        if (Library::Crop(w->image->first, &w->image->info, &result) != 1 || !(result == w->expected)) ++w->wrong;
    }
    return 0;
}

TEST(Concurrency, ThreadsShareOneBufferAndEachGetsTheAnswer) {
    const Scene& scene = kScenes[4];
    const RegionRect scan = ScanRect(scene);
    const std::vector<uint8_t> packed = RenderPacked(scene.width, scene.height, 4, scan);
    // Half the threads read the rows in place, half through the packing path.
    const HostImage shared[] = {Lay(packed, scene.width, scene.height, 4, kLayouts[0]),
                                Lay(packed, scene.width, scene.height, 4, kLayouts[4])};
    const std::vector<uint8_t> before[] = {shared[0].storage, shared[1].storage};

    constexpr int kThreads = 8;
    Worker workers[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = Worker{&shared[t % 2], scan, 6, 0};
        threads[t] = CreateThread(nullptr, 0, RunWorker, &workers[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (int t = 0; t < kThreads; ++t) {
        CloseHandle(threads[t]);
        EXPECT_EQ(workers[t].wrong, 0) << "thread " << t;
    }
    EXPECT_TRUE(shared[0].storage == before[0]);
    EXPECT_TRUE(shared[1].storage == before[1]);
}

TEST(Concurrency, CallsStartNoThreads) {
    const Scene& scene = kScenes[4];
    const HostImage image = Lay(RenderPacked(scene.width, scene.height, 4, ScanRect(scene)), scene.width,
                                scene.height, 4, kLayouts[1]);
    const int32_t before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 3; ++i) {
        RegionRect result = kMarker;
        EXPECT_EQ(Library::Crop(image.first, &image.info, &result), 1);
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

// ---------------------------------------------------------------------------------------
// The module itself: its exports as the loader sees them and its version resource.

TEST(Module, CropImageIsTheOnlyOrdinal) {
    const FARPROC byName = GetProcAddress(Library::Module(), "CropImage");
    EXPECT_EQ(GetProcAddress(Library::Module(), MAKEINTRESOURCEA(1)), byName);
    EXPECT_EQ(GetProcAddress(Library::Module(), MAKEINTRESOURCEA(2)), nullptr);
    EXPECT_EQ(GetProcAddress(Library::Module(), "LocateImagingRegion"), nullptr);
    EXPECT_EQ(GetProcAddress(Library::Module(), "DllMain"), nullptr);
}

TEST(Module, VersionResourceReadsBack) {
    const std::wstring path = LibraryPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<uint8_t> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const DWORD ms = (VISTREL_VERSION_MAJOR << 16) | VISTREL_VERSION_MINOR;
    const DWORD ls = (VISTREL_VERSION_PATCH << 16) | VISTREL_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);

    struct Translation {
        WORD language;
        WORD codePage;
    }* translations = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                               &length));
    ASSERT_GE(length, sizeof(Translation));
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);

    auto text = [&](const wchar_t* key) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring query = std::wstring(block) + key;
        if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr) {
            return std::string("<missing>");
        }
        return std::string(value, value + wcsnlen(value, chars));
    };
    EXPECT_EQ(text(L"FileVersion"), VISTREL_VERSION_STRING);
    EXPECT_EQ(text(L"ProductVersion"), VISTREL_VERSION_STRING);
    EXPECT_EQ(text(L"OriginalFilename"), "Vistrel.dll");
    std::printf("version resource: FILEVERSION %lu,%lu,%lu,%lu PRODUCTVERSION %lu,%lu,%lu,%lu "
                "FileVersion \"%s\" ProductVersion \"%s\" language %04x code page %u\n",
                fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
                fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF, text(L"FileVersion").c_str(),
                text(L"ProductVersion").c_str(), translations->language, translations->codePage);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Library);
    return RUN_ALL_TESTS();
}

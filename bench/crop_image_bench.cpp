// CropImage against its floor (the image library's resize pass over the screenshot plus
// the gray conversion of the reduced image) and against the read limit (reading the bytes
// the reduction must read), per row layout; each stage alone on the reduced image;
// throughput with several callers at once; the heap bytes and page faults of a call.
//
// Single-thread figures: main() holds OpenCV to one thread for the floor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "allocation_counter.h"
#include "analysis.h"
#include "bench_runner.h"
#include "fused_reduction.h"
#include "reduction.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ScreenSize {
    int width;
    int height;
    const char* name;
};

constexpr ScreenSize kSizes[] = {
    {640, 480, "640x480"},     {1280, 1024, "1280x1024"}, {1920, 1080, "1920x1080"},
    {2560, 1440, "2560x1440"}, {3840, 2160, "3840x2160"},
};
constexpr ScreenSize kThroughputSize = kSizes[2];

struct Layout {
    const char* name;
    int channels;
    int rowPadding;  // spare bytes after each row, as a capture API's row pitch
    bool bottomUp;   // rows stored bottom-up, a negative stride, as a device-independent bitmap
};

constexpr Layout kLayouts[] = {
    {"bgra_packed", 4, 0, false},
    {"bgr_packed", 3, 0, false},
    {"bgra_padded", 4, 64, false},
    {"bgra_bottom_up", 4, 0, true},
};

cv::Size ReducedSize(int width, int height) {
    return vistrel::ReducedSize(width, height, vistrel::ScaleFactor(width, height));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A screenshot in the host's memory: its own pixel buffer in the layout's order and the
// description, and a packed copy of the same pixels for the floor.
struct HostScreenshot {
    std::vector<uint8_t> storage;
    size_t topOffset = 0;  // where the top row starts in storage
    ImageInfo info{};
    cv::Mat packed;

    const uint8_t* pixels() const { return storage.data() + topOffset; }
    const uint8_t* Row(int y) const { return pixels() + static_cast<ptrdiff_t>(y) * info.stride; }
};

HostScreenshot CopyToHost(const cv::Mat& image, int rowPadding, bool bottomUp = false) {
    HostScreenshot shot;
    const int rowLength = image.cols * image.channels();
    const int pitch = rowLength + rowPadding;
    shot.storage.assign(static_cast<size_t>(pitch) * static_cast<size_t>(image.rows), 0);
    shot.topOffset = bottomUp ? static_cast<size_t>(pitch) * static_cast<size_t>(image.rows - 1) : 0;
    shot.info = ImageInfo{image.cols, image.rows, bottomUp ? -pitch : pitch, image.channels()};
    for (int y = 0; y < image.rows; ++y) {
        std::memcpy(shot.storage.data() + shot.topOffset + static_cast<ptrdiff_t>(y) * shot.info.stride,
                    image.ptr(y), static_cast<size_t>(rowLength));
    }
    shot.packed = image.clone();
    return shot;
}

cv::Mat Render(int width, int height, int channels, uint64_t seed) {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = vistrel::synth::Scene::kSector;
    recipe.width = width;
    recipe.height = height;
    recipe.channels = channels;
    recipe.seed = seed;
    recipe.infoBand = true;
    return vistrel::synth::RenderScreen(recipe).image;
}

// Screens are rendered once per process and only when a selected benchmark needs them.
const HostScreenshot& CachedScreenshot(const ScreenSize& size, const Layout& layout) {
    static std::mutex lock;
    static std::map<std::tuple<int, int, int, int, bool>, HostScreenshot> cache;
    const std::lock_guard<std::mutex> guard(lock);
    const auto key =
        std::make_tuple(size.width, size.height, layout.channels, layout.rowPadding, layout.bottomUp);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const cv::Mat image = Render(size.width, size.height, layout.channels, 1);
        it = cache.emplace(key, CopyToHost(image, layout.rowPadding, layout.bottomUp)).first;
    }
    return it->second;
}

// What CropImage cannot avoid: one resize pass over the screenshot and one gray conversion,
// each into an image of its own as the call makes them.
void RunFloor(const cv::Mat& source, cv::Size reducedSize) {
    cv::Mat reduced;
    cv::resize(source, reduced, reducedSize, 0, 0, cv::INTER_LINEAR);
    cv::Mat gray;
    cv::cvtColor(reduced, gray, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(gray.data);
}

// What no reduction can avoid: reading, once, every row that carries weight, in the
// host's layout. Words are summed so that the reads cannot be dropped.
uint64_t ReadRows(const HostScreenshot& shot, const std::vector<int32_t>& rows) {
    const auto rowBytes = static_cast<size_t>(shot.info.width) * static_cast<size_t>(shot.info.channels);
    uint64_t sums[4] = {0, 0, 0, 0};
    for (const int32_t y : rows) {
        const uint8_t* row = shot.Row(y);
        size_t i = 0;
        for (; i + 32 <= rowBytes; i += 32) {
            for (int k = 0; k < 4; ++k) {
                uint64_t word = 0;
                std::memcpy(&word, row + i + 8 * k, sizeof word);
                sums[k] += word;
            }
        }
        for (; i < rowBytes; ++i) sums[0] += row[i];
    }
    return sums[0] + sums[1] + sums[2] + sums[3];
}

// Minor page faults of the calling thread so far (0 where the system does not tell).
int64_t MinorFaults() {
#if defined(__linux__)
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
#else
    return 0;
#endif
}

benchmark::Counter Bytes(double value) {
    return benchmark::Counter(value, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

// CropImage, the floor and the read limit alternate on the same screenshot, so that all
// three see the same caches and clock; the reported time is CropImage's alone.
void BM_CropImage(benchmark::State& state, ScreenSize size, Layout layout) {
    const HostScreenshot& shot = CachedScreenshot(size, layout);
    const cv::Size reducedSize = ReducedSize(size.width, size.height);
    const std::vector<int32_t> rowsRead = vistrel::RowsRead(size.height, reducedSize.height);
    RegionRect rect{0, 0, 0, 0};
    if (!CropImage(shot.pixels(), &shot.info, &rect)) {
        state.SkipWithError("CropImage found no imaging area on the generated screen");
        return;
    }

    double cropSeconds = 0.0;
    double floorSeconds = 0.0;
    double readSeconds = 0.0;
    int64_t faults = 0;
    for (auto _ : state) {
        const int64_t faultsBefore = MinorFaults();
        const auto t0 = Clock::now();
        const bool found = CropImage(shot.pixels(), &shot.info, &rect);
        const auto t1 = Clock::now();
        faults += MinorFaults() - faultsBefore;
        const auto t2 = Clock::now();
        RunFloor(shot.packed, reducedSize);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(ReadRows(shot, rowsRead));
        const auto t4 = Clock::now();
        benchmark::DoNotOptimize(found);
        const double crop = Seconds(t1 - t0);
        state.SetIterationTime(crop);
        cropSeconds += crop;
        floorSeconds += Seconds(t3 - t2);
        readSeconds += Seconds(t4 - t3);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(shot.info.height) * shot.info.width *
                            shot.info.channels);
    state.counters["floor_us"] = floorSeconds / iterations * 1e6;
    state.counters["ratio"] = cropSeconds / floorSeconds;
    state.counters["read_us"] = readSeconds / iterations * 1e6;
    state.counters["over_read"] = cropSeconds / readSeconds;
    state.counters["faults"] = static_cast<double>(faults) / iterations;

    // The heap use of one call, beside the reduced gray image that any reduction must make.
    if (vistrel::bench::AllocationCountingAvailable()) {
        vistrel::bench::StartCountingAllocations();
        const bool found = CropImage(shot.pixels(), &shot.info, &rect);
        const vistrel::bench::AllocationTally tally = vistrel::bench::StopCountingAllocations();
        benchmark::DoNotOptimize(found);
        const double reducedBytes = static_cast<double>(reducedSize.area());
        state.counters["allocs"] = static_cast<double>(tally.count);
        state.counters["heap_B"] = Bytes(static_cast<double>(tally.bytes));
        state.counters["beyond_reduced_B"] = Bytes(static_cast<double>(tally.bytes) - reducedBytes);
        state.counters["peak_B"] = Bytes(static_cast<double>(tally.peak));
    }
}

// The reduced image of a size and what each stage receives from the one before.
struct StageInputs {
    cv::Mat reduced;
    cv::Mat gray;
    int32_t bannerHeight = 0;
    bool bannerFlag = false;
    cv::Mat area;
    cv::Mat mask;
};

const StageInputs& CachedStageInputs(const ScreenSize& size) {
    static std::map<int, StageInputs> cache;
    auto it = cache.find(size.width * 100000 + size.height);
    if (it != cache.end()) return it->second;
    StageInputs in;
    const HostScreenshot& shot = CachedScreenshot(size, kLayouts[0]);
    cv::resize(shot.packed, in.reduced, ReducedSize(size.width, size.height), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(in.reduced, in.gray, cv::COLOR_BGR2GRAY);
    RegionRect banner{0, 0, 0, 0};
    in.bannerFlag = vistrel::DetectTopBanner(in.gray, &banner);
    in.bannerHeight = banner.y + banner.height;
    in.area = in.gray(cv::Rect(0, in.bannerHeight, in.gray.cols, in.gray.rows - in.bannerHeight));
    in.mask = cv::Mat(in.area.size(), CV_8UC1);
    vistrel::BuildTextureMask(in.area, &in.mask);
    return cache.emplace(size.width * 100000 + size.height, std::move(in)).first->second;
}

enum class Stage { kResize, kGray, kReduce, kBanner, kMask, kContours, kLocate };

// Each stage as the locator calls it, with the images it makes for the stage made here too.
void BM_Stage(benchmark::State& state, ScreenSize size, Stage stage) {
    const StageInputs& in = CachedStageInputs(size);
    const HostScreenshot& shot = CachedScreenshot(size, kLayouts[0]);
    const cv::Mat& screen = shot.packed;
    for (auto _ : state) {
        switch (stage) {
            case Stage::kResize: {
                cv::Mat reduced;
                cv::resize(screen, reduced, in.reduced.size(), 0, 0, cv::INTER_LINEAR);
                benchmark::DoNotOptimize(reduced.data);
                break;
            }
            case Stage::kGray: {
                cv::Mat gray(in.reduced.rows, in.reduced.cols, CV_8UC1);
                cv::cvtColor(in.reduced, gray, cv::COLOR_BGR2GRAY, 0);
                benchmark::DoNotOptimize(gray.data);
                break;
            }
            case Stage::kReduce: {
                cv::Mat gray;
                vistrel::FuseReductionToGray(shot.pixels(), shot.info, in.gray.size(),
                                             vistrel::ReductionKernels::kFastest, &gray);
                benchmark::DoNotOptimize(gray.data);
                break;
            }
            case Stage::kBanner: {
                RegionRect banner{0, 0, 0, 0};
                benchmark::DoNotOptimize(vistrel::DetectTopBanner(in.gray, &banner));
                break;
            }
            case Stage::kMask: {
                cv::Mat mask(in.area.rows, in.area.cols, CV_8UC1);
                benchmark::DoNotOptimize(vistrel::BuildTextureMask(in.area, &mask));
                benchmark::DoNotOptimize(mask.data);
                break;
            }
            case Stage::kContours: {
                RegionRect selection{0, 0, 0, 0};
                vistrel::SelectRegionFromMask(in.mask, &selection, &in.bannerFlag);
                benchmark::DoNotOptimize(selection);
                break;
            }
            case Stage::kLocate: {
                RegionRect region{0, 0, 0, 0};
                benchmark::DoNotOptimize(vistrel::LocateImagingRegion(in.reduced, &region));
                break;
            }
        }
    }
    state.counters["pixels"] = static_cast<double>(
        stage == Stage::kMask || stage == Stage::kContours ? in.area.total() : in.reduced.total());
}

int CoreCount() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::atomic<double> gSoloCallsPerSecond{0.0};

// What each thread of a throughput run calls: CropImage, the floor alone, or the read limit
// alone, to show how far one pass over the screenshot scales on this machine by itself.
enum class Work { kCropImage, kFloor, kRead };

// Which screenshot a caller hands over each time: the same one (it stays in the caches as
// far as they hold it), or the next of a ring of its own too large for the last-level cache,
// as a host does that calls once per captured frame.
enum class Frames { kSame, kFresh };

void CallOnce(Work work, const HostScreenshot& shot, cv::Size reducedSize,
              const std::vector<int32_t>& rowsRead) {
    switch (work) {
        case Work::kFloor:
            RunFloor(shot.packed, reducedSize);
            return;
        case Work::kRead:
            benchmark::DoNotOptimize(ReadRows(shot, rowsRead));
            return;
        case Work::kCropImage: {
            RegionRect rect{0, 0, 0, 0};
            benchmark::DoNotOptimize(CropImage(shot.pixels(), &shot.info, &rect));
            return;
        }
    }
}

// Bytes of the last-level cache, or a common size where the system does not tell.
size_t LastLevelCacheBytes() {
#if defined(__linux__) && defined(_SC_LEVEL3_CACHE_SIZE)
    const long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (bytes > 0) return static_cast<size_t>(bytes);
#endif
    return size_t{32} << 20;
}

// Each caller's screenshots: one for kSame; for kFresh, copies in memory of their own,
// together half as large again as the last-level cache, so that even one caller alone
// reads every frame from memory.
struct CallerFrames {
    std::vector<HostScreenshot> ring;
    std::vector<int32_t> rowsRead;
};

// Every caller's frames, made at once before any caller starts, so that no caller's
// timing overlaps another's copying.
const CallerFrames& FramesOf(int caller, Frames frames) {
    static std::mutex lock;
    static std::map<Frames, std::vector<CallerFrames>> cache;
    const std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(frames);
    if (it == cache.end()) {
        std::vector<CallerFrames> callers(static_cast<size_t>(CoreCount()));
        for (size_t c = 0; c < callers.size(); ++c) {
            CallerFrames& own = callers[c];
            const cv::Mat image =
                Render(kThroughputSize.width, kThroughputSize.height, 4, 1 + static_cast<uint64_t>(c));
            const size_t frameBytes = image.total() * image.elemSize();
            const size_t count = frames == Frames::kSame
                                     ? 1
                                     : std::max<size_t>(2, LastLevelCacheBytes() * 3 / 2 / frameBytes + 1);
            own.ring.reserve(count);
            for (size_t i = 0; i < count; ++i) own.ring.push_back(CopyToHost(image, 0));
            own.rowsRead = vistrel::RowsRead(image.rows, ReducedSize(image.cols, image.rows).height);
        }
        it = cache.emplace(frames, std::move(callers)).first;
    }
    return it->second[static_cast<size_t>(caller)];
}

// Calls per second of one caller alone, over thread 0's frames.
double MeasureSoloRate(Work work, const CallerFrames& own, cv::Size reducedSize) {
    int calls = 0;
    const auto start = Clock::now();
    Clock::duration elapsed{};
    do {
        CallOnce(work, own.ring[static_cast<size_t>(calls) % own.ring.size()], reducedSize, own.rowsRead);
        ++calls;
        elapsed = Clock::now() - start;
    } while (calls < 10 || elapsed < std::chrono::milliseconds(200));
    return calls / Seconds(elapsed);
}

// Every thread calls on screenshots of its own. Thread 0 first measures one caller alone
// while the others wait at the start, so the scaling counter compares runs made moments
// apart: it is total calls per second over threads x the solo rate.
void BM_Throughput(benchmark::State& state, Work work, Frames frames) {
    const CallerFrames& own = FramesOf(state.thread_index(), frames);
    const cv::Size reducedSize = ReducedSize(kThroughputSize.width, kThroughputSize.height);
    if (state.thread_index() == 0) gSoloCallsPerSecond = MeasureSoloRate(work, own, reducedSize);

    double busy = 0.0;
    size_t next = 0;
    for (auto _ : state) {
        const HostScreenshot& shot = own.ring[next];
        next = next + 1 == own.ring.size() ? 0 : next + 1;
        const auto t0 = Clock::now();
        CallOnce(work, shot, reducedSize, own.rowsRead);
        busy += Seconds(Clock::now() - t0);
    }
    // Per-thread values; the benchmark library sums them over the threads.
    const double rate = static_cast<double>(state.iterations()) / busy;
    state.counters["calls_per_s"] = rate;
    state.counters["scaling"] = rate / (state.threads() * gSoloCallsPerSecond.load());
    // Bytes the reduction must read, per second: beside the read limit's, how near the
    // memory system the calls are.
    const double bytesRead = static_cast<double>(own.rowsRead.size()) * kThroughputSize.width * 4;
    state.counters["read_GBps"] = rate * bytesRead / 1e9;
    state.counters["frames"] = static_cast<double>(own.ring.size());
    state.SetItemsProcessed(state.iterations());
}

void RegisterBenchmarks() {
    for (const ScreenSize& size : kSizes) {
        for (const Layout& layout : kLayouts) {
            const std::string name = std::string("CropImage/") + size.name + "/" + layout.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_CropImage, size, layout)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    const std::pair<Stage, const char*> stages[] = {
        {Stage::kResize, "resize"}, {Stage::kGray, "gray"}, {Stage::kReduce, "fused_reduce"},
        {Stage::kBanner, "banner"}, {Stage::kMask, "mask"}, {Stage::kContours, "contours"},
        {Stage::kLocate, "locate"},
    };
    for (const ScreenSize& size : kSizes) {
        for (const auto& [stage, stageName] : stages) {
            const std::string name = std::string("Stage/") + size.name + "/" + stageName;
            benchmark::RegisterBenchmark(name.c_str(), BM_Stage, size, stage)->Unit(benchmark::kMicrosecond);
        }
    }
    const std::set<int> threads = {1, 2, 4, CoreCount()};
    const std::pair<Work, const char*> works[] = {{Work::kCropImage, "Throughput/"},
                                                  {Work::kFloor, "FloorThroughput/"},
                                                  {Work::kRead, "ReadThroughput/"}};
    const std::pair<Frames, const char*> frameKinds[] = {{Frames::kSame, "/same_frame"},
                                                         {Frames::kFresh, "/fresh_frames"}};
    for (const auto& [work, prefix] : works) {
        for (const auto& [frames, suffix] : frameKinds) {
            const std::string name = std::string(prefix) + kThroughputSize.name + "/bgra_packed" + suffix;
            auto* throughput = benchmark::RegisterBenchmark(name.c_str(), BM_Throughput, work, frames);
            for (int t : threads) {
                if (t <= CoreCount()) throughput->Threads(t);
            }
            throughput->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterBenchmarks();
    return vistrel::bench::RunRegisteredBenchmarks(argc, argv);
}

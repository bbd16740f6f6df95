// The refined locator against CropImage in the same run, single thread: the cost ratio per
// screen size and scene, and the heap bytes of one call beside CropImage's (the locator's
// own images grow with the screen, nothing else should). Then the locator network alone:
// its input from a screenshot and its forward pass on the embedded weights.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "bench_runner.h"
#include "net.h"
#include "synthetic_screen.h"
#include "vistrel.h"
#include "vistrel_refine.h"

namespace {

using vistrel::synth::Scene;

struct ScreenSize {
    int width;
    int height;
};

constexpr ScreenSize kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
constexpr Scene kScenes[] = {Scene::kSector, Scene::kLinear, Scene::kDual};

cv::Mat Render(Scene scene, const ScreenSize& size, int channels = 4) {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = scene;
    recipe.width = size.width;
    recipe.height = size.height;
    recipe.channels = channels;
    recipe.seed = 3;
    return vistrel::synth::RenderScreen(recipe).image;
}

ImageInfo Describe(const cv::Mat& image) {
    return ImageInfo{image.cols, image.rows, static_cast<int32_t>(image.step), image.channels()};
}

bool Crop(const cv::Mat& image) {
    const ImageInfo info = Describe(image);
    RegionRect rect{0, 0, 0, 0};
    const bool found = CropImage(image.data, &info, &rect);
    benchmark::DoNotOptimize(rect);
    return found;
}

bool Locate(const cv::Mat& image) {
    const ImageInfo info = Describe(image);
    VistrelScan scan{};
    scan.size = sizeof scan;
    const bool found = VistrelLocate(image.data, &info, &scan);
    benchmark::DoNotOptimize(scan);
    return found;
}

void SetHeap(benchmark::State& state, bool (*call)(const cv::Mat&), const cv::Mat& image) {
    vistrel::bench::StartCountingAllocations();
    call(image);
    const vistrel::bench::AllocationTally tally = vistrel::bench::StopCountingAllocations();
    state.counters["heap_bytes"] = static_cast<double>(tally.bytes);
    state.counters["heap_peak"] = static_cast<double>(tally.peak);
    state.counters["allocations"] = static_cast<double>(tally.count);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How the screen stands in the caches when a call starts: `kWarm` has each call follow an
// untimed call of its own on the same screen, so both find it in the caches as far as they
// hold it; `kFresh` hands each call a screen that no call touched for the last 64 MB read, as
// a host does that calls once per captured frame.
enum class Caches { kWarm, kFresh };

constexpr size_t kFreshCopies = 8;

// The refined locator and CropImage alternate, so that both see the same clock; the reported
// time is the locator's, `ratio` is its time over CropImage's in the same loop.
void BM_LocateAgainstCrop(benchmark::State& state, const cv::Mat& image, Caches caches) {
    if (!Locate(image) || !Crop(image)) {
        state.SkipWithError("no answer");
        return;
    }
    std::vector<cv::Mat> screens(caches == Caches::kWarm ? 1 : kFreshCopies);
    for (cv::Mat& screen : screens) screen = image.clone();
    double locateSeconds = 0.0;
    double cropSeconds = 0.0;
    size_t next = 0;
    const auto timed = [&](bool (*call)(const cv::Mat&)) {
        const cv::Mat& screen = screens[next];
        next = (next + 1) % screens.size();
        if (caches == Caches::kWarm) benchmark::DoNotOptimize(call(screen));
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(call(screen));
        return Seconds(Clock::now() - t0);
    };
    for (auto _ : state) {
        const double locate = timed(&Locate);
        cropSeconds += timed(&Crop);
        state.SetIterationTime(locate);
        locateSeconds += locate;
    }
    state.counters["crop_ms"] = cropSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio"] = locateSeconds / cropSeconds;
    SetHeap(state, &Locate, image);
}

bool NetInputOf(const cv::Mat& image) {
    const vistrel::refine::Tensor input = vistrel::refine::NetInput(image.data, Describe(image));
    benchmark::DoNotOptimize(input.data.data());
    return !input.data.empty();
}

// The network's input from a warm screenshot.
void BM_NetInput(benchmark::State& state, int channels) {
    const cv::Mat image = Render(Scene::kSector, {1920, 1080}, channels);
    const ImageInfo info = Describe(image);
    for (auto _ : state) benchmark::DoNotOptimize(vistrel::refine::NetInput(image.data, info));
    SetHeap(state, &NetInputOf, image);
}

// The forward pass of the embedded net on a screenshot's input, with either set of loops.
void BM_RunNet(benchmark::State& state, vistrel::refine::NetKernels kernels) {
    size_t size = 0;
    const uint8_t* blob = vistrel::refine::EmbeddedNet(&size);
    vistrel::refine::Net net;
    if (!vistrel::refine::ParseNet(blob, size, &net)) {
        state.SkipWithError("the embedded net does not parse");
        return;
    }
    const cv::Mat image = Render(Scene::kSector, {1920, 1080});
    const vistrel::refine::Tensor input = vistrel::refine::NetInput(image.data, Describe(image));
    for (auto _ : state)
        benchmark::DoNotOptimize(vistrel::refine::RunNetOps(net, input, net.ops.size(), kernels));
}

// The locator on a real capture scaled to 1920 x 1080, warm, whatever it answers: real screens
// cost more than generated ones (texture over the whole scan, text, colour, compression).
void BM_LocateCapture(benchmark::State& state, const std::string& path) {
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
        state.SkipWithError("unreadable");
        return;
    }
    cv::resize(image, image, {1920, 1080}, 0, 0, cv::INTER_AREA);
    cv::cvtColor(image, image, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(Locate(image));
    for (auto _ : state) benchmark::DoNotOptimize(Locate(image));
    SetHeap(state, &Locate, image);
}

// Captures are not shipped: the rows exist where VISTREL_BENCH_CAPTURES names a folder of PNGs.
void RegisterCaptures() {
    const char* folder = std::getenv("VISTREL_BENCH_CAPTURES");
    if (folder == nullptr || *folder == '\0') return;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files)
        benchmark::RegisterBenchmark(("VistrelLocateCapture/" + file.stem().string()).c_str(), BM_LocateCapture,
                                     file.string())
            ->Unit(benchmark::kMillisecond);
}

void RegisterBenchmarks() {
    RegisterCaptures();
    benchmark::RegisterBenchmark("NetInput/bgra/1920x1080", BM_NetInput, 4)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("NetInput/bgr/1920x1080", BM_NetInput, 3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RunNet/fastest", BM_RunNet, vistrel::refine::NetKernels::kFastest)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RunNet/portable", BM_RunNet, vistrel::refine::NetKernels::kPortable)
        ->Unit(benchmark::kMillisecond);
    for (const ScreenSize& size : kSizes) {
        for (const Scene scene : kScenes) {
            const std::string suffix = std::string(vistrel::synth::SceneName(scene)) + "/" +
                                       std::to_string(size.width) + "x" + std::to_string(size.height);
            const auto crop = [scene, size](benchmark::State& state) {
                const cv::Mat image = Render(scene, size);
                if (!Crop(image)) state.SkipWithError("no answer");
                for (auto _ : state) benchmark::DoNotOptimize(Crop(image));
                SetHeap(state, &Crop, image);
            };
            benchmark::RegisterBenchmark(("CropImage/" + suffix).c_str(), crop)
                ->Unit(benchmark::kMillisecond);
            for (const auto& [name, caches] : {std::pair{"VistrelLocate/", Caches::kWarm},
                                               std::pair{"VistrelLocateFresh/", Caches::kFresh}}) {
                const auto locate = [scene, size, caches = caches](benchmark::State& state) {
                    BM_LocateAgainstCrop(state, Render(scene, size), caches);
                };
                benchmark::RegisterBenchmark((name + suffix).c_str(), locate)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterBenchmarks();
    return vistrel::bench::RunRegisteredBenchmarks(argc, argv);
}

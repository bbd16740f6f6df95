// The refined locator against CropImage in the same run, single thread: the cost ratio per
// screen size and scene, and the heap bytes of one call beside CropImage's (the locator's
// own images grow with the screen, nothing else should).
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "allocation_counter.h"
#include "bench_runner.h"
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

cv::Mat Render(Scene scene, const ScreenSize& size) {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = scene;
    recipe.width = size.width;
    recipe.height = size.height;
    recipe.channels = 4;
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

void RegisterBenchmarks() {
    for (const ScreenSize& size : kSizes) {
        for (const Scene scene : kScenes) {
            const std::string suffix = std::string(vistrel::synth::SceneName(scene)) + "/" +
                                       std::to_string(size.width) + "x" + std::to_string(size.height);
            for (const auto& [name, call] : {std::pair{"CropImage/", &Crop}, std::pair{"VistrelLocate/", &Locate}}) {
                benchmark::RegisterBenchmark((std::string(name) + suffix).c_str(),
                                             [scene, size, call = call](benchmark::State& state) {
                                                 const cv::Mat image = Render(scene, size);
                                                 if (!call(image)) state.SkipWithError("no answer");
                                                 for (auto _ : state) benchmark::DoNotOptimize(call(image));
                                                 SetHeap(state, call, image);
                                             })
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

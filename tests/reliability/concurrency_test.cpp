// Many host threads calling an entry (CropImage, VistrelLocate) at once, half of them on
// one shared read-only buffer, get exactly the answers of single-threaded calls. Built as its own program so
// that a ThreadSanitizer tree can build and run it alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "entry_points.h"
#include "guarded_pixels.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace {

using vistrel::synth::RenderScreen;
using vistrel::synth::Scene;
using vistrel::synth::ScreenRecipe;
using vistrel_test::GuardedPixels;

constexpr int kThreads = 16;
constexpr int kSharedThreads = kThreads / 2;
constexpr int kCallsPerThread = 20;

using vistrel_test::EntryPoint;
using vistrel_test::EntryRecord;

struct Answer {
    bool found;
    RegionRect rect;
    std::vector<uint8_t> record;  // every byte of the entry's record
};

bool operator==(const Answer& a, const Answer& b) { return a.found == b.found && a.record == b.record; }

Answer Crop(const EntryPoint& entry, const GuardedPixels& pixels) {
    EntryRecord record(entry);
    const bool found = record.Call(pixels.pixels(), &pixels.info());
    return Answer{found, record.rect(), record.Bytes()};
}

// A screen in read-only guarded pages, with the given stride for its rows.
std::unique_ptr<GuardedPixels> Guarded(const ScreenRecipe& recipe, int32_t strideDelta, bool bottomUp) {
    const cv::Mat painted = RenderScreen(recipe).image;
    const int32_t rowLength = recipe.width * recipe.channels + strideDelta;
    auto pixels = std::make_unique<GuardedPixels>(recipe.width, recipe.height, bottomUp ? -rowLength : rowLength,
                                                  recipe.channels);
    pixels->Fill(painted.data, painted.step);
    pixels->MakeReadOnly();
    return pixels;
}

class Concurrency : public testing::TestWithParam<EntryPoint> {};

TEST_P(Concurrency, SixteenThreadsGetTheSingleThreadedAnswers) {
    const EntryPoint& entry = GetParam();
    // The shared screen is padded, so every call packs its rows out of the one buffer; its
    // two views make every call rank and merge candidates.
    const std::unique_ptr<GuardedPixels> shared = Guarded({Scene::kDual, 1280, 1024, 4, 100, true}, 8, false);
    std::vector<std::unique_ptr<GuardedPixels>> own;
    for (int t = kSharedThreads; t < kThreads; ++t) {
        const int k = t - kSharedThreads;
        // Every kind of scan, scale factors 1 to 3, packed, padded and bottom-up rows, 3 and 4 channels.
        const Scene scenes[] = {Scene::kSector, Scene::kLinear, Scene::kThumbnail, Scene::kFull};
        const ScreenRecipe recipe{scenes[k % 4], 400 + 120 * k, 300 + 70 * k, 3 + k % 2, static_cast<uint64_t>(200 + k),
                              k % 3 != 0};
        own.push_back(Guarded(recipe, (k % 3) * 4, k % 4 == 3));
    }

    // The single-threaded answers, and proof that the screens are not trivially refused.
    const Answer sharedExpected = Crop(entry, *shared);
    ASSERT_TRUE(sharedExpected.found);
    std::vector<Answer> ownExpected;
    for (const auto& pixels : own) {
        ownExpected.push_back(Crop(entry, *pixels));
        ASSERT_TRUE(ownExpected.back().found) << "own screen " << ownExpected.size() - 1;
    }

    std::vector<std::vector<Answer>> answers(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const GuardedPixels& pixels = t < kSharedThreads ? *shared : *own[static_cast<size_t>(t - kSharedThreads)];
            // Start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int call = 0; call < kCallsPerThread; ++call) answers[static_cast<size_t>(t)].push_back(Crop(entry, pixels));
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        const Answer& expected = t < kSharedThreads ? sharedExpected : ownExpected[static_cast<size_t>(t - kSharedThreads)];
        ASSERT_EQ(answers[static_cast<size_t>(t)].size(), static_cast<size_t>(kCallsPerThread));
        for (int call = 0; call < kCallsPerThread; ++call) {
            const Answer& got = answers[static_cast<size_t>(t)][static_cast<size_t>(call)];
            EXPECT_TRUE(got == expected) << "thread " << t << " call " << call << ": (" << got.rect.x << ", "
                                         << got.rect.y << ", " << got.rect.width << ", " << got.rect.height << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothEntries, Concurrency, testing::ValuesIn(vistrel_test::kEntryPoints),
                         [](const testing::TestParamInfo<EntryPoint>& p) { return std::string(p.param.name); });

}  // namespace

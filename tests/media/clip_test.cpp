// The steady answer of generated clips: steady ones, a running clock, a probe lift-off and a
// layout change, over every scene kind; and the same clips read back from written files.
#include "clip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoring.h"
#include "synthetic_clip.h"
#include "video_input.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::tools::ClipAnswer;
using vistrel::tools::ClipEvidence;

// What a clip holds besides its speckle.
struct Kind {
    const char* name;
    // A running clock alone must not make a clip unsteady or move its rectangle; the kinds below
    // combine it with the other changes.
    bool clock;
    bool liftOff;
    bool layoutChange;
    bool frozen;
};
constexpr Kind kSteady{"steady", false, false, false, false};
constexpr Kind kClock{"clock", true, false, false, false};
constexpr Kind kLiftOff{"liftoff", true, true, false, false};
constexpr Kind kLayoutChange{"layout", true, false, true, false};
constexpr Kind kFrozen{"frozen", true, false, false, true};  // nothing but the clock changes

// The seed also picks the information band: even seeds have one and odd seeds do not, so seeds 1
// to 3 in the table cover both layouts. A lift-off starts at frame 40 of 90 and lasts 12 frames,
// which leaves scan frames on both sides of it.
synth::ClipRecipe Recipe(synth::Scene scene, const Kind& kind, uint64_t seed) {
    synth::ClipRecipe recipe;
    recipe.screen.scene = scene;
    recipe.screen.width = 640;
    recipe.screen.height = 360;
    recipe.screen.seed = seed;
    recipe.screen.infoBand = seed % 2 == 0;
    recipe.frames = 90;
    recipe.clock = kind.clock;
    if (kind.liftOff) {
        recipe.liftOffStart = 40;
        recipe.liftOffLength = 12;
    }
    recipe.layoutChange = kind.layoutChange;
    recipe.frozen = kind.frozen;
    return recipe;
}

// Takes the path of a real clip without a file: choose the sample indices, render just those
// frames, gather their evidence, then combine it once at the end. A failed frame is reported with
// EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
ClipAnswer Answer(const synth::ClipScenes& scenes, int wanted) {
    ClipEvidence evidence;
    std::string error;
    for (const int index : vistrel::tools::SampleFrameIndices(scenes.recipe.frames, wanted)) {
        EXPECT_TRUE(
            vistrel::tools::AddClipFrame(synth::RenderClipFrame(scenes, index), index, &evidence, &error))
            << error;
    }
    return vistrel::tools::CombineClip(evidence);
}

// Checks in order of what can be asked of the clip: the flag always, then no rectangle for a
// screen without a scan, and otherwise a rectangle close to the first layout's truth. The early
// returns keep later checks from judging a rectangle that has no single right value.
void ExpectAnswer(const synth::ClipScenes& scenes, const ClipAnswer& answer) {
    const synth::ClipRecipe& recipe = scenes.recipe;
    // The expected flag comes from the recipe, so the generator and this test share one definition
    // of unsteady. The printed counts tell which kind of evidence tipped the answer.
    EXPECT_EQ(answer.unsteady, synth::ClipIsUnsteady(recipe))
        << "spread " << answer.spread << ", dark " << answer.darkFrames << ", interface "
        << answer.interfaceChanges;
    if (recipe.layoutChange) return;  // one rectangle cannot be right: the flag is the answer
    if (!scenes.first.hasScan) {
        EXPECT_FALSE(answer.found) << answer.rect;
        return;
    }
    // Stops here when nothing was found, since the overlap and agreement checks only mean
    // something for a real rectangle.
    ASSERT_TRUE(answer.found);
    EXPECT_GE(vistrel::tools::IntersectionOverUnion(answer.rect, scenes.first.truth), 0.9)
        << answer.rect << " against " << scenes.first.truth << " (" << answer.basis << ")";
    EXPECT_GT(answer.agreed, 0);
}

// Runs every scene with every kind and three seeds. The trace names the scene, kind and seed,
// which is all that is needed to rebuild a failing clip.
TEST(ClipTable, SteadyAnswerAndItsFlagOverSceneKinds) {
    for (const synth::Scene scene : synth::kAllScenes) {
        for (const Kind& kind : {kSteady, kClock, kLiftOff, kLayoutChange, kFrozen}) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                if (scene == synth::Scene::kNone && kind.liftOff) continue;  // nothing to lift off
                SCOPED_TRACE(std::string(synth::SceneName(scene)) + " " + kind.name + " seed " +
                             std::to_string(seed));
                const synth::ClipScenes scenes = synth::PrepareClip(Recipe(scene, kind, seed));
                const ClipAnswer answer = Answer(scenes, vistrel::tools::kDefaultClipFrames);
                // Holds because the 90 frames of a recipe are at least as many as the default
                // sample; a shorter recipe would give fewer samples than asked for.
                EXPECT_EQ(answer.sampled, vistrel::tools::kDefaultClipFrames);
                ExpectAnswer(scenes, answer);
                if (kind.liftOff) {
                    // At least one sampled frame has to fall inside the 12-frame lift-off and be
                    // counted as dark; a much coarser sampling could step over it.
                    EXPECT_GT(answer.darkFrames, 0);
                }
                if (kind.frozen) {
                    // No change to go by: the frames' own answer, which the fixed rule gives every frame.
                    EXPECT_EQ(answer.basis, "frames");
                    EXPECT_EQ(answer.agreed, answer.sampled);
                }
            }
        }
    }
}

TEST(ClipSampling, EvenlySpreadDistinctAndBounded) {
    // With no more frames than wanted, every index is returned. Otherwise each index is the middle
    // of one of the equal parts: 300 frames in 4 parts are 75 each, with middles 37.5, 112.5,
    // 187.5 and 262.5, rounded down to 37, 112, 187 and 262.
    const struct {
        int count;
        int wanted;
        std::vector<int> expected;
    } cases[] = {
        {0, 32, {}}, {5, 32, {0, 1, 2, 3, 4}}, {10, 5, {1, 3, 5, 7, 9}}, {300, 4, {37, 112, 187, 262}},
        {1, 1, {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vistrel::tools::SampleFrameIndices(c.count, c.wanted), c.expected) << c.count;
    // A very long clip must still give exactly 32 different indices in rising order, the last one
    // inside the clip.
    const std::vector<int> many = vistrel::tools::SampleFrameIndices(2000000, 32);
    ASSERT_EQ(many.size(), 32U);
    for (size_t i = 1; i < many.size(); ++i) EXPECT_GT(many[i], many[i - 1]);
    EXPECT_LT(many.back(), 2000000);
}

TEST(ClipFiles, ReadBackFromEveryContainerGiveTheSameAnswer) {
    const fs::path dir = fs::path(VISTREL_MEDIA_WORK_DIR) / "clips";
    fs::create_directories(dir);
    const synth::ClipScenes scenes = synth::PrepareClip(Recipe(synth::Scene::kSector, kClock, 5));
    const struct {
        const char* name;
        // FFV1 is lossless and the other three codecs are lossy, so the answer is checked by
        // overlap with the truth and not by equal pixels.
        const char* fourcc;
    } containers[] = {{"clip.mkv", "FFV1"}, {"clip.mp4", "avc1"}, {"clip.avi", "MJPG"}, {"clip.mov", "mp4v"}};
    for (const auto& container : containers) {
        SCOPED_TRACE(container.name);
        const fs::path path = dir / container.name;
        std::string error;
        ASSERT_TRUE(synth::WriteSyntheticClip(path, scenes, container.fourcc, &error)) << error;
        ClipEvidence evidence;
        int count = 0;
        double fps = 0.0;
        // The reader first passes the clip's frame count to one callback, which returns the
        // indices to sample, and then hands each chosen frame to the other. That one returns the
        // result of AddClipFrame, so a frame that cannot be used is reported as an error.
        ASSERT_TRUE(vistrel::tools::ReadVideoFrames(
            path,
            [](int n) { return vistrel::tools::SampleFrameIndices(n, vistrel::tools::kDefaultClipFrames); },
            [&](int index, const cv::Mat& bgr) {
                return vistrel::tools::AddClipFrame(bgr, index, &evidence, &error);
            },
            &count, &fps, &error))
            << error;
        EXPECT_EQ(count, scenes.recipe.frames);
        ExpectAnswer(scenes, vistrel::tools::CombineClip(evidence));
    }
}

// Three ways to have no frames: a file of zero bytes, text under a clip's extension, and a path
// that does not exist. The streams are opened in blocks of their own so that the files are closed
// before they are read.
TEST(ClipFiles, FilesWithoutFramesGiveAnError) {
    const fs::path dir = fs::path(VISTREL_MEDIA_WORK_DIR) / "clips";
    fs::create_directories(dir);
    const fs::path empty = dir / "empty.mp4";
    { std::ofstream(empty, std::ios::binary).flush(); }
    const fs::path text = dir / "text.mkv";
    { std::ofstream(text, std::ios::binary) << "not a clip at all\n"; }
    for (const fs::path& path : {empty, text, dir / "missing.avi"}) {
        int count = 0;
        double fps = 0.0;
        std::string error;
        EXPECT_FALSE(vistrel::tools::ReadVideoFrames(
            path, [](int n) { return vistrel::tools::SampleFrameIndices(n, 4); },
            [](int, const cv::Mat&) { return true; }, &count, &fps, &error))
            << path;
        // A refusal has to come with a message; the return value alone would leave a user without
        // a reason.
        EXPECT_FALSE(error.empty()) << path;
    }
}

}  // namespace

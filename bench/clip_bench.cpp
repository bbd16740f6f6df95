// The clip figures: the steady answer's accuracy over generated clips of every scene kind,
// the time to answer a clip against the time to decode it, and peak memory against clip
// length. Usage: vistrel_clip_bench [accuracy|speed|memory]... [--work DIR] (default: all,
// work files in the current folder).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "analyze.h"
#include "clip.h"
#include "scoring.h"
#include "synthetic_clip.h"
#include "video_input.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using Clock = std::chrono::steady_clock;

// Elapsed time on the steady clock, so a change of the system time during a run cannot distort a
// figure.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Skips encoding and decoding: the sampled frames are rendered and go straight into the evidence,
// so codec losses cannot affect the accuracy figures. wrongFrames receives how many recorded
// frames miss the truth on their own, to show what combining them gains.
vistrel::tools::ClipAnswer AnswerInMemory(const synth::ClipScenes& scenes, int* wrongFrames) {
    vistrel::tools::ClipEvidence evidence;
    std::string error;
    for (const int index :
         vistrel::tools::SampleFrameIndices(scenes.recipe.frames, vistrel::tools::kDefaultClipFrames))
        vistrel::tools::AddClipFrame(synth::RenderClipFrame(scenes, index), index, &evidence, &error);
    *wrongFrames = 0;
    for (const vistrel::tools::FrameVerdict& frame : evidence.frames) {
        // && binds before ?:, so the overlap is computed only for a frame that found something. On
        // a scene with no scan, finding nothing is the right verdict.
        const bool right = scenes.first.hasScan ? frame.found && vistrel::tools::IntersectionOverUnion(
                                                                     frame.rect, scenes.first.truth) >= 0.9
                                                : !frame.found;
        *wrongFrames += right ? 0 : 1;
    }
    return vistrel::tools::CombineClip(evidence);
}

// Every scene kind x steady, clock, lift-off, layout change x seeds, at 1280 x 720.
void Accuracy() {
    // Twelve seeds and four kinds give 48 clips per scene, of which the 36 without a layout change
    // are scored.
    const int seeds = 12;
    int scored = 0;
    int good = 0;
    int rescued = 0;  // clips with single frames the fixed rule gets wrong, answered right
    int unsteady = 0;
    int flagged = 0;
    int steady = 0;
    int falseFlags = 0;
    int clips = 0;
    for (const synth::Scene scene : synth::kAllScenes) {
        for (int kind = 0; kind < 4; ++kind) {
            for (int seed = 1; seed <= seeds; ++seed) {
                synth::ClipRecipe recipe;
                // Recipe seeds run from 101 to 112. The last flag is false for loop seeds 3, 6, 9
                // and 12, so every kind is tried both ways.
                recipe.screen = {scene, 1280, 720, 3, static_cast<uint64_t>(100 + seed), seed % 3 != 0};
                recipe.frames = 90;
                recipe.clock = kind >= 1;
                // A scene without a scan gets no lift-off, so there kind 2 repeats kind 1's
                // recipe. Elsewhere seed 12, for example, starts at 32 with length 10 and ends at
                // 42, well inside the 90 frames.
                if (kind == 2 && scene != synth::Scene::kNone) {
                    recipe.liftOffStart = 20 + seed;
                    recipe.liftOffLength = 8 + seed % 5;
                }
                recipe.layoutChange = kind == 3;
                const synth::ClipScenes scenes = synth::PrepareClip(recipe);
                int wrongFrames = 0;
                const vistrel::tools::ClipAnswer answer = AnswerInMemory(scenes, &wrongFrames);
                ++clips;
                // Asks the recipe rather than kind, because kind 2 does not always contain a
                // lift-off.
                if (synth::ClipIsUnsteady(recipe)) {
                    ++unsteady;
                    flagged += answer.unsteady ? 1 : 0;
                } else {
                    ++steady;
                    falseFlags += answer.unsteady ? 1 : 0;
                }
                // Accuracy is measured against scenes.first alone, so layout-change clips count
                // only towards the flags. This skip has to stay below the flag tallies.
                if (recipe.layoutChange) continue;
                ++scored;
                const bool right = scenes.first.hasScan
                                       ? answer.found && vistrel::tools::IntersectionOverUnion(
                                                             answer.rect, scenes.first.truth) >= 0.9
                                       : !answer.found;
                good += right ? 1 : 0;
                // Counts clips, not frames: a right answer with 3 wrong frames adds 1.
                rescued += right && wrongFrames > 0 ? 1 : 0;
                if (!right)
                    std::printf("  wrong: %s kind %d seed %d (%s)\n", synth::SceneName(scene), kind, seed,
                                answer.basis.c_str());
            }
        }
    }
    std::printf(
        "accuracy: %d clips; steady answer IoU >= 0.9 (or none where no scan) on %d of %d scored (%.1f %%), "
        "%d of them with single frames the fixed rule gets wrong\n",
        clips, good, scored, 100.0 * good / scored, rescued);
    std::printf(
        "flags: %d of %d lift-off / layout-change clips flagged unsteady; %d of %d other clips flagged\n",
        flagged, unsteady, falseFlags, steady);
}

fs::path WriteClip(const fs::path& work, const std::string& name, int frames, cv::Size size,
                   const char* fourcc) {
    const fs::path path = work / name;
    // An existing file is reused by name alone. After a change to the recipe, length, size or
    // codec, the old file must be deleted or the name changed for the new settings to take effect.
    if (fs::exists(path)) return path;
    synth::ClipRecipe recipe;
    // Scene and seed are fixed, so the clips differ only in length, size and codec.
    recipe.screen = {synth::Scene::kSector, size.width, size.height, 3, 7, true};
    recipe.frames = frames;
    recipe.clock = true;
    std::string error;
    if (!synth::WriteSyntheticClip(path, synth::PrepareClip(recipe), fourcc, &error))
        std::fprintf(stderr, "%s\n", error.c_str());
    return path;
}

// The clip answered as vistrel-crop answers it: sampled frames through the analysis.
vistrel::tools::ClipAnswer AnswerFile(const fs::path& path, int* count) {
    vistrel::tools::ClipEvidence evidence;
    std::string error;
    double fps = 0.0;
    // The reader runs inside a callback: gathering supplies the sink for the frames, and the
    // reader reports the clip's frame count through count.
    vistrel::tools::GatherClipEvidence(
        [&](const vistrel::tools::FrameSink& sink) {
            return vistrel::tools::ReadVideoFrames(
                path,
                [](int n) {
                    // The same sampling as AnswerInMemory, so the speed and memory figures
                    // describe the work that the accuracy figures judge.
                    return vistrel::tools::SampleFrameIndices(n, vistrel::tools::kDefaultClipFrames);
                },
                sink, count, &fps, &error);
        },
        &evidence, &error);
    return vistrel::tools::CombineClip(evidence);
}

void Speed(const fs::path& work) {
    for (const auto& [name, fourcc] :
         {std::pair{"speed-300.mp4", "avc1"}, std::pair{"speed-300.mkv", "FFV1"}}) {
        // Written before the clock starts, so encoding is in neither timing.
        const fs::path path = WriteClip(work, name, 300, {1920, 1080}, fourcc);
        // Larger than any real timing, so the first round replaces it. Each figure is the best of
        // three rounds, which damps delays from other load and from a cold file cache.
        double decode = 1e9;
        double answer = 1e9;
        int frames = 0;
        for (int round = 0; round < 3; ++round) {
            // Opening the file is timed here as it is in AnswerFile, which keeps the ratio fair.
            auto start = Clock::now();
            cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
            cv::Mat frame;
            int decoded = 0;
            while (capture.read(frame)) ++decoded;
            decode = std::min(decode, Seconds(start));
            start = Clock::now();
            AnswerFile(path, &frames);
            answer = std::min(answer, Seconds(start));
            // The ratio means something only if both sides covered the same number of frames.
            if (decoded != frames) std::printf("  decoded %d frames, answered over %d\n", decoded, frames);
        }
        std::printf(
            "speed: %s, %d frames 1920x1080: decoding every frame %.3f s, the steady answer %.3f s (%.2fx)\n",
            name, frames, decode, answer, answer / decode);
    }
}

// Peak resident memory of answering the clip, in a child process of its own.
long PeakKilobytes(const fs::path& path) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // The peak that getrusage reports never falls during a process's life, so two clips answered
    // in one process would share the larger peak. A child per clip keeps them apart.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int count = 0;
        AnswerFile(path, &count);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long peak = usage.ru_maxrss;
        // _exit leaves without flushing the stdio buffers copied from the parent, which would
        // print pending output twice.
        if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    // The parent must drop its write end before reading; otherwise a child that dies without
    // writing would leave the read waiting forever instead of ending it with -1.
    close(fds[1]);
    long peak = -1;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return peak;
}

void Memory(const fs::path& work) {
    // The clips differ twentyfold in length and in nothing else, so a ratio near 1 means that
    // memory does not grow with the clip.
    const fs::path shortClip = WriteClip(work, "memory-100.mp4", 100, {1280, 720}, "avc1");
    const fs::path longClip = WriteClip(work, "memory-2000.mp4", 2000, {1280, 720}, "avc1");
    const long a = PeakKilobytes(shortClip);
    const long b = PeakKilobytes(longClip);
    std::printf("memory: peak resident %ld KiB for 100 frames, %ld KiB for 2000 frames at 1280x720 (%.2fx)\n",
                a, b, static_cast<double>(b) / a);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = ".";
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        // A trailing --work with no folder after it falls through to the parts and is rejected
        // below as unknown.
        if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
            work = argv[++i];
        } else {
            parts.emplace_back(argv[i]);
        }
    }
    if (parts.empty()) parts = {"accuracy", "speed", "memory"};
    fs::create_directories(work);
    // Parts run in the order given, and a repeated one runs again. An unknown name is noticed only
    // when its turn comes, after the earlier parts have printed their figures.
    for (const std::string& part : parts) {
        if (part == "accuracy") {
            Accuracy();
        } else if (part == "speed") {
            Speed(work);
        } else if (part == "memory") {
            Memory(work);
        } else {
            std::fprintf(stderr, "vistrel_clip_bench: unknown part '%s' (accuracy, speed, memory)\n",
                         part.c_str());
            return 2;
        }
    }
    // The exit status reflects the arguments, not the figures: wrong answers are printed but still
    // end in 0.
    return 0;
}

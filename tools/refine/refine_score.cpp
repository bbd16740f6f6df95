// vistrel-refine-score: CropImage's and the refined answer side by side, scored against
// the truth, on a folder of captures described by a manifest or on generated screens with
// their perturbed copies.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "refine.h"
#include "refine_pictures.h"
#include "scoring.h"
#include "synthetic_perturb.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace {

namespace fs = std::filesystem;
using vistrel::tools::IntersectionOverUnion;

// The overlap from which an answer counts as right; exactly 0.9 is enough.
constexpr double kRight = 0.9;

// One screen to be scored. An absent truth means that the screen holds no scan, so finding nothing
// is then the right answer.
struct Case {
    std::string name;
    cv::Mat image;  // CV_8UC3 or CV_8UC4
    std::optional<cv::Rect> truth;
};

// What is kept of a case once its image is gone. Confidence and kind stay "-" when the refined
// locator found nothing.
struct Outcome {
    std::string name;
    double crop = 0.0;     // IoU; for a screen without scan 1 when nothing was found
    double refined = 0.0;
    std::string confidence = "-";
    std::string kind = "-";
};

// Gives 0 to 1 in all four cases: with a truth, a miss is 0 and an answer gets its overlap;
// without one, any answer is 0 and none is 1. The rectangle is not looked at unless found is set.
double Score(bool found, const cv::Rect& answer, const std::optional<cv::Rect>& truth) {
    if (!truth) return found ? 0.0 : 1.0;
    return found ? IntersectionOverUnion(answer, *truth) : 0.0;
}

// Both globals are set in main before any worker starts and only read afterwards, so they need no
// lock.
fs::path gDebug;     // where the evidence pictures go, empty for none
std::string gOnly;   // generated screens: only names holding this

// Called from the worker threads, one picture per case. The file name comes from the case name
// alone, so two cases with the same stem would write to the same file.
void DrawEvidence(const Case& c, const vistrel::refine::RefinedScan& scan, const vistrel::refine::RefineTrace& trace,
                  bool found) {
    const cv::Mat picture = vistrel::tools::DrawRefineEvidence(c.image, found ? &scan : nullptr, trace, c.truth);
    // A capture's name ends in its image file's extension; a generated name has none but may
    // hold a dot ("downscale-1.5-...").
    const fs::path name(c.name);
    // Only these three endings are cut off. For "downscale-1.5-sector" the path's extension would
    // be ".5-sector", and taking the stem would leave "downscale-1", the same for every such
    // screen.
    const bool image =
        name.extension() == ".png" || name.extension() == ".jpg" || name.extension() == ".jpeg";
    const std::string stem = image ? name.stem().string() : c.name;
    // The picture is empty when the trace holds no evidence, and there is nothing to write then.
    if (!picture.empty()) cv::imwrite((gDebug / (stem + ".png")).string(), picture);
}

// Runs both locators over the same pixels and scores them against the same truth, so the two
// numbers of an outcome can be compared directly.
Outcome Answer(const Case& c) {
    // The row step in bytes is passed along with the width, so an image whose rows are padded is
    // described correctly.
    const ImageInfo info{c.image.cols, c.image.rows, static_cast<int32_t>(c.image.step), c.image.channels()};
    Outcome out;
    out.name = c.name;
    RegionRect cropAnswer{0, 0, 0, 0};
    const bool cropFound = CropImage(c.image.data, &info, &cropAnswer);
    out.crop = Score(cropFound, cv::Rect(cropAnswer.x, cropAnswer.y, cropAnswer.width, cropAnswer.height), c.truth);
    vistrel::refine::RefinedScan scan;
    vistrel::refine::RefineTrace trace;
    // The trace is asked for only when pictures are wanted; a null pointer goes in otherwise, and
    // DrawEvidence is not called.
    const bool found = vistrel::refine::LocateScan(c.image.data, info, &scan, gDebug.empty() ? nullptr : &trace);
    if (!gDebug.empty()) DrawEvidence(c, scan, trace, found);
    out.refined = Score(found, scan.rect, c.truth);
    if (found) {
        out.confidence = vistrel::refine::ConfidenceName(scan.confidence);
        out.kind = vistrel::refine::ScanKindName(scan.kind);
    }
    return out;
}

// Runs every case on `workers` threads, keeping the order.
std::vector<Outcome> AnswerAll(const std::vector<std::function<Case()>>& makers, int workers) {
    // Sized before the threads start: each worker writes only to the slot of the index it drew, so
    // the results need no lock and keep the order of the makers whichever case finishes first.
    std::vector<Outcome> outcomes(makers.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            // The atomic increment gives every index to exactly one worker, and slow cases do not
            // hold up the others. The maker runs here, inside the worker, so no more than one
            // image per thread is held at a time rather than the whole set.
            for (size_t i = next++; i < makers.size(); i = next++) outcomes[i] = Answer(makers[i]());
        });
    }
    // The threads use makers, outcomes and next by reference, so all of them must end before this
    // function returns.
    for (std::thread& t : threads) t.join();
    return outcomes;
}

// Counts and sums over one set of outcomes; the means are formed only when printing.
struct Summary {
    int total = 0, cropRight = 0, refinedRight = 0, high = 0, highRight = 0, worse = 0;
    double cropSum = 0, refinedSum = 0;
};

Summary Summarise(const std::vector<Outcome>& outcomes) {
    Summary s;
    for (const Outcome& o : outcomes) {
        ++s.total;
        // The comparison adds 1 when true and 0 when false.
        s.cropRight += o.crop >= kRight;
        s.refinedRight += o.refined >= kRight;
        s.cropSum += o.crop;
        s.refinedSum += o.refined;
        // High confidence is counted apart, so that the printed line shows how often the locator
        // was sure and how often it was right then.
        if (o.confidence == "high") {
            ++s.high;
            s.highRight += o.refined >= kRight;
        }
        // Counts only cases that CropImage had right, and allows a loss of up to 0.02. With crop
        // at 0.95, a refined 0.94 passes, while 0.92 counts as worse although it is still right by
        // kRight. ScoreFolder repeats this test for its WORSE mark, so the two must change
        // together.
        s.worse += o.crop >= kRight && o.refined < o.crop - 0.02;
    }
    return s;
}

// An empty set, for example when --only matches nothing, prints zeros: each division is guarded by
// the total.
void PrintSummary(const char* label, const Summary& s) {
    std::printf("%-14s n=%-4d crop %4d right (mean %.3f)  refined %4d right (mean %.3f, %.1f %%)  "
                "high %d of which right %d  worse %d\n",
                label, s.total, s.cropRight, s.total ? s.cropSum / s.total : 0.0, s.refinedRight,
                s.total ? s.refinedSum / s.total : 0.0, s.total ? 100.0 * s.refinedRight / s.total : 0.0, s.high,
                s.highRight, s.worse);
}

// Reads "x,y,w,h" such as "10,20,300,200". Text after the fourth number is ignored, and *box is
// left alone unless all four were read.
bool ParseBox(const std::string& text, cv::Rect* box) {
    int x, y, w, h;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return false;
    *box = cv::Rect(x, y, w, h);
    return true;
}

// Scores the captures listed in the folder's manifest. The exit code is 2 when the manifest cannot
// be opened and 0 otherwise, however low the scores are.
int ScoreFolder(const fs::path& folder, int workers, bool quiet) {
    std::ifstream manifest(folder / "MANIFEST.tsv");
    if (!manifest) {
        std::fprintf(stderr, "vistrel-refine-score: no MANIFEST.tsv in the folder\n");
        return 2;
    }
    std::string line;
    std::getline(manifest, line);  // header
    std::vector<std::function<Case()>> makers;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, '\t')) fields.push_back(field);
        cv::Rect truth;
        // The box is the fifth column. A row that is too short or has no readable box is passed
        // over without a message, so n in the summary can be smaller than the number of rows.
        if (fields.size() < 5 || !ParseBox(fields[4], &truth)) continue;
        const fs::path file = folder / fields[0];
        if (file.filename() != fs::path(fields[0]).filename()) continue;  // names only, no paths
        // Only the path, the box and the name are kept here, by value; the image itself is read
        // when a worker calls the maker.
        makers.push_back([file, truth, name = fields[0]] {
            Case c;
            c.name = name;
            // IMREAD_COLOR gives three channels whatever the file holds, so an alpha channel does
            // not reach the locators in this mode.
            c.image = cv::imread(file.string(), cv::IMREAD_COLOR);
            c.truth = truth;
            return c;
        });
    }
    const std::vector<Outcome> outcomes = AnswerAll(makers, workers);
    if (!quiet) {
        for (const Outcome& o : outcomes)
            std::printf("%-36s crop %.3f  refined %.3f  %-6s %-9s%s\n", o.name.c_str(), o.crop, o.refined,
                        o.confidence.c_str(), o.kind.c_str(),
                        o.crop >= kRight && o.refined < o.crop - 0.02 ? "  WORSE" : "");
    }
    PrintSummary("captures", Summarise(outcomes));
    return 0;
}

// Scores every perturbation over every scene, six sizes and ten seeds: 60 screens per scene and
// perturbation before the filter. Each perturbation is finished and summarised before the next one
// starts, and all outcomes are gathered for the last line.
int ScoreGenerated(int workers, bool quiet, uint64_t firstSeed) {
    const std::vector<cv::Size> sizes = {{640, 480},   {1024, 768},  {1280, 1024},
                                         {1920, 1080}, {2560, 1440}, {3840, 2160}};
    std::vector<Outcome> everything;
    for (const vistrel::synth::Perturbation perturbation : vistrel::synth::kAllPerturbations) {
        const char* label = vistrel::synth::PerturbationName(perturbation);
        std::vector<std::function<Case()>> makers;
        for (const vistrel::synth::Scene scene : vistrel::synth::kAllScenes) {
            // The only pairing left out of the grid.
            if (perturbation == vistrel::synth::Perturbation::kScanAlone &&
                scene == vistrel::synth::Scene::kNone)
                continue;
            for (const cv::Size& size : sizes) {
                // Ten seeds in a row: a first seed of 1 covers 1 to 10, so 11 gives a set that
                // shares none of them.
                for (uint64_t seed = firstSeed; seed < firstSeed + 10; ++seed) {
                    const std::string name = std::string(vistrel::synth::SceneName(scene)) + "-" +
                                             std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                             std::to_string(seed);
                    // The filter sees label and name joined by a slash, while the printed name
                    // joins them with "-"; a text reaching across both has to use the slash. A
                    // screen filtered out gets no maker and costs no rendering.
                    if (!gOnly.empty() && (std::string(label) + "/" + name).find(gOnly) == std::string::npos) continue;
                    // Captured by value, because the makers run after these loops have moved on
                    // and their variables are gone.
                    makers.push_back([=] {
                        vistrel::synth::ScreenRecipe recipe;
                        recipe.scene = scene;
                        recipe.width = size.width;
                        recipe.height = size.height;
                        recipe.seed = seed;
                        // Seeds divisible by three go without the band: of 1 to 10 these are 3, 6
                        // and 9.
                        recipe.infoBand = seed % 3 != 0;
                        const vistrel::synth::Screen screen =
                            vistrel::synth::Perturb(vistrel::synth::RenderScreen(recipe), perturbation);
                        Case c;
                        c.name = std::string(label) + "-" + name;
                        c.image = screen.image;
                        // Taken from the screen after Perturb, so that it belongs to the image
                        // being scored.
                        if (screen.hasScan) c.truth = screen.truth;
                        return c;
                    });
                }
            }
        }
        const std::vector<Outcome> outcomes = AnswerAll(makers, workers);
        if (!quiet) {
            for (const Outcome& o : outcomes)
                if (o.refined < kRight || (o.confidence == "high" && o.refined < kRight))
                    std::printf("  miss %-14s %-28s crop %.3f refined %.3f %s %s\n", label, o.name.c_str(),
                                o.crop, o.refined, o.confidence.c_str(), o.kind.c_str());
        }
        PrintSummary(label, Summarise(outcomes));
        everything.insert(everything.end(), outcomes.begin(), outcomes.end());
    }
    PrintSummary("all generated", Summarise(everything));
    return 0;
}

// Each harder kind of screen the generator knows, over scenes, sizes and seeds.
int ScoreKinds(int workers, bool quiet, uint64_t firstSeed) {
    using vistrel::synth::Scene;
    using vistrel::synth::ScreenRecipe;
    // A named change to the recipe and the scenes it is tried on. The change is a plain function
    // pointer, so the lambdas in the table cannot capture anything.
    struct Kind {
        const char* name;
        std::vector<Scene> scenes;
        void (*apply)(ScreenRecipe*);
    };
    const std::vector<Kind> kinds = {
        {"dark-flanks", {Scene::kSector, Scene::kLinear}, [](ScreenRecipe* r) { r->flanks = ScreenRecipe::Flanks::kDark; }},
        // Only a fan's shape tells where an exactly black part ends; a rectangle's does not.
        {"black-flanks", {Scene::kSector}, [](ScreenRecipe* r) { r->flanks = ScreenRecipe::Flanks::kBlack; }},
        {"noise-floor", {Scene::kSector, Scene::kLinear, Scene::kDual}, [](ScreenRecipe* r) { r->noiseSigma = 3.0; }},
        {"colour-doppler", {Scene::kSector, Scene::kLinear}, [](ScreenRecipe* r) { r->colourDoppler = true; }},
        {"colour-dark-flanks", {Scene::kSector}, [](ScreenRecipe* r) {
             r->colourDoppler = true;
             r->flanks = ScreenRecipe::Flanks::kDark;
         }},
        {"stacked-strip", {Scene::kSector}, [](ScreenRecipe* r) { r->stackedStrip = true; }},
        {"scan-only", {Scene::kSector, Scene::kLinear, Scene::kDual}, [](ScreenRecipe* r) { r->scanOnly = true; }},
        {"dual", {Scene::kDual}, [](ScreenRecipe*) {}},
        {"dark-far-field", {Scene::kSector, Scene::kLinear}, [](ScreenRecipe* r) { r->darkFarField = true; }},
        {"anechoic-band", {Scene::kLinear}, [](ScreenRecipe* r) { r->anechoicBand = true; }},
        {"wide-dark-fan", {Scene::kSector}, [](ScreenRecipe* r) {
             r->wideFan = true;
             r->flanks = ScreenRecipe::Flanks::kDark;
         }},
        {"round-corners", {Scene::kSector}, [](ScreenRecipe* r) { r->roundCorners = true; }},
        {"trace-strip", {Scene::kSector}, [](ScreenRecipe* r) {
             r->stackedStrip = true;
             r->traceStrip = true;
         }},
        {"round-dark-flanks", {Scene::kSector}, [](ScreenRecipe* r) {
             r->roundCorners = true;
             r->flanks = ScreenRecipe::Flanks::kDark;
         }},
        {"bar-against-dark-flanks", {Scene::kLinear}, [](ScreenRecipe* r) {
             r->colourDoppler = true;
             r->barAgainstScan = true;
             r->flanks = ScreenRecipe::Flanks::kDark;
         }},
        {"narrow-core", {Scene::kSector}, [](ScreenRecipe* r) { r->narrowCore = true; }},
        {"near-field-apart", {Scene::kSector}, [](ScreenRecipe* r) {
             r->narrowCore = true;
             r->nearFieldApart = true;
         }},
        {"bar-against-scan", {Scene::kSector, Scene::kLinear}, [](ScreenRecipe* r) {
             r->colourDoppler = true;
             r->barAgainstScan = true;
         }},
    };
    const std::vector<cv::Size> sizes = {{800, 600}, {1280, 720}, {1920, 1080}, {2083, 1455}};
    for (const Kind& kind : kinds) {
        std::vector<std::function<Case()>> makers;
        for (const Scene scene : kind.scenes) {
            for (const cv::Size& size : sizes) {
                // Four sizes and eight seeds make 32 screens per scene, so a kind with two scenes
                // has 64.
                for (uint64_t seed = firstSeed; seed < firstSeed + 8; ++seed) {
                    const std::string name = std::string(kind.name) + "-" + vistrel::synth::SceneName(scene) + "-" +
                                             std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                             std::to_string(seed);
                    if (!gOnly.empty() && name.find(gOnly) == std::string::npos) continue;
                    // Although kind is a reference, capturing by value copies the whole entry, so
                    // the maker does not depend on the loop.
                    makers.push_back([=] {
                        ScreenRecipe recipe;
                        recipe.scene = scene;
                        recipe.width = size.width;
                        recipe.height = size.height;
                        recipe.seed = seed;
                        recipe.infoBand = seed % 3 != 0;
                        // Applied after the common fields are set, so a kind may override any of
                        // them, the band included.
                        kind.apply(&recipe);
                        const vistrel::synth::Screen screen = vistrel::synth::RenderScreen(recipe);
                        Case c;
                        c.name = name;
                        c.image = screen.image;
                        if (screen.hasScan) c.truth = screen.truth;
                        return c;
                    });
                }
            }
        }
        const std::vector<Outcome> outcomes = AnswerAll(makers, workers);
        // Every case is listed here, not just the misses as in ScoreGenerated.
        if (!quiet)
            for (const Outcome& o : outcomes)
                std::printf("  %-40s crop %.3f refined %.3f %s %s\n", o.name.c_str(), o.crop, o.refined,
                            o.confidence.c_str(), o.kind.c_str());
        PrintSummary(kind.name, Summarise(outcomes));
    }
    return 0;
}

}  // namespace

// Reads the options in one pass, then runs a single mode. Bad usage returns 2.
int main(int argc, char** argv) {
    int workers = 6;
    bool quiet = false;
    std::optional<fs::path> folder;
    bool generated = false;
    bool kindsMode = false;
    uint64_t firstSeed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--generated") {
            generated = true;
        } else if (arg == "--kinds") {
            kindsMode = true;
        } else if (arg == "--debug" && i + 1 < argc) {
            gDebug = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            gOnly = argv[++i];
        } else if (arg == "--seeds" && i + 1 < argc) {
            // Screens nobody looked at while building the rules: the same sets from other seeds.
            firstSeed = std::strtoull(argv[++i], nullptr, 10);
            // strtoull returns 0 for text without a number, so this one test refuses both such
            // text and a plain 0.
            if (firstSeed == 0) {
                std::fprintf(stderr, "vistrel-refine-score: --seeds takes the first seed, a positive number\n");
                return 2;
            }
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--jobs" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which the clamp raises to 1; 200 becomes
            // 64. At least one worker is needed, or no case would be run.
            workers = std::clamp(std::atoi(argv[++i]), 1, 64);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: vistrel-refine-score [--jobs N] [--quiet] [--only TEXT] [--debug DIR] [--seeds FIRST] (FOLDER | --generated | --kinds)\n"
                        "FOLDER holds MANIFEST.tsv (file, source, licence, resolution, x,y,w,h, ...)\n"
                        "--seeds FIRST: generated screens and kinds from seeds FIRST on (default 1)\n");
            return 0;
        } else {
            folder = fs::path(arg);
        }
    }
    // When several modes are given, --kinds comes before --generated, and both come before a
    // folder.
    if (kindsMode) return ScoreKinds(workers, quiet, firstSeed);
    if (generated) return ScoreGenerated(workers, quiet, firstSeed);
    if (!folder) {
        std::fprintf(stderr, "vistrel-refine-score: give a folder or --generated\n");
        return 2;
    }
    return ScoreFolder(*folder, workers, quiet);
}

// vistrel-synth: writes synthetic ultrasound screens as PNG files, each with a JSON sidecar
// that holds its size, its true scan rectangle and its scene kind.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line.h"
#include "rows.h"
#include "standard_output.h"
#include "synth_media.h"
#include "synthetic_screen.h"
#include "synthetic_variety.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;

// Turns command-line options into a flat list of screens to draw, renders each one, and writes it
// as an image with a JSON sidecar beside it. main fills Settings, expands it into Job entries in a
// fixed order, and hands each entry to the write lambda, which returns the path to print or an
// empty line plus an error. With one thread, main calls write itself; otherwise workers take job
// indices from a shared counter and leave a Result in the slot of the same index. main walks those
// slots in job order, so the printed list does not depend on which screen finishes first. The job
// list must be complete before a worker starts, since workers read it without a lock.
struct Settings {
    // Empty after parsing means the option was not given; main then fills in the defaults, every
    // scene and 1920x1080.
    std::vector<synth::Scene> scenes;
    std::vector<cv::Size> sizes;
    long count = 1;
    long seed = 1;
    // 1 is not passed to the renderer: such screens are drawn with 3 channels and turned gray
    // before writing.
    long channels = 3;
    std::string band = "mixed";
    long compression = 3;
    bool variety = false;
    long jobs = 1;
};

// One screen to write: its recipe, how its capture is degraded, and its file name's stem.
struct Job {
    synth::ScreenRecipe recipe;
    // Read only when variety is true; a plain job leaves it at its defaults.
    synth::CaptureDegradation degradation;
    bool variety = false;
    std::string stem;
};

// A whole decimal number, digits only.
bool ParseSide(std::string_view text, int* side) {
    // from_chars stops at the first character that is not a digit, so comparing stop with end
    // rejects trailing text such as "1080p". It does accept a leading minus for an int, hence the
    // separate test, and a number too large for int comes back as an error.
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *side);
    return !text.empty() && text[0] != '-' && error == std::errc() && stop == end;
}

// "WIDTHxHEIGHT", each side 64 to 16384.
bool ParseSize(const std::string& text, cv::Size* size) {
    // Splits at the first 'x': "1920x1080" gives x = 4 and the sides 1920 and 1080. A second 'x'
    // lands in the height part and fails there, as does a missing side. The caller's size is left
    // untouched unless the whole text is valid.
    const size_t x = text.find('x');
    int width = 0;
    int height = 0;
    if (x == std::string::npos || !ParseSide(std::string_view(text).substr(0, x), &width) ||
        !ParseSide(std::string_view(text).substr(x + 1), &height) || std::min(width, height) < 64 ||
        std::max(width, height) > 16384)
        return false;
    *size = cv::Size(width, height);
    return true;
}

std::string Sidecar(const Job& job, const synth::Screen& screen) {
    const synth::ScreenRecipe& recipe = job.recipe;
    vistrel::tools::Row sidecar = vistrel::tools::Row::object();
    // A variety screen may be cut down to its scan: its sidecar gives the written size.
    sidecar["width"] = job.variety ? screen.image.cols : recipe.width;
    sidecar["height"] = job.variety ? screen.image.rows : recipe.height;
    // Stays null for a screen without a scan, so the key is present either way.
    sidecar["truth"] = nullptr;
    if (screen.hasScan) {
        const cv::Rect& t = screen.truth;
        sidecar["truth"] = {{"x", t.x}, {"y", t.y}, {"width", t.width}, {"height", t.height}};
    }
    sidecar["scene"] = synth::SceneName(recipe.scene);
    if (job.variety) {
        // What the screen was drawn with, to sort a training set by or to find a failure's kind.
        vistrel::tools::Row options = vistrel::tools::Row::array();
        for (const std::string& name : synth::OptionNames(recipe)) options.push_back(name);
        // Only degradations that take effect are listed as options, while jpeg_quality below is
        // written even when it is 0.
        if (job.degradation.chromaSigma > 0.0) options.push_back("chroma_noise");
        if (job.degradation.jpegQuality > 0) options.push_back("jpeg");
        sidecar["options"] = options;
        sidecar["jpeg_quality"] = job.degradation.jpegQuality;
    }
    return vistrel::tools::JsonLine(sidecar) + "\n";
}

bool BandForSeed(const std::string& band, uint64_t seed) {
    if (band == "on") return true;
    if (band == "off") return false;
    // Depends on the seed alone, so a given seed has the same choice in every scene and size:
    // seeds 1 and 2 get a band, seed 3 does not.
    return seed % 3 != 0;  // mixed: two screens in three have an information band
}

}  // namespace

int main(int argc, char** argv) {
    vistrel::tools::GuardStandardDescriptors();
    Settings settings;
    CLI::App app("", "vistrel-synth");
    vistrel::tools::SetUpCommandLine(
        &app, "vistrel-synth [options] <output folder>",
        "Writes synthetic ultrasound machine screens as <scene>-<W>x<H>-<seed>.png, each with a\n"
        "<same name>.json sidecar: {\"width\",\"height\",\"truth\":{\"x\",\"y\",\"width\",\"height\"} or "
        "null,\n"
        "\"scene\"}. The same options always give the same files. Prints each PNG's path.\n"
        "With --variety, each seed draws its own scene, size, surroundings (machine, light page,\n"
        "phone app, desktop panes), scan shape and effects and capture degradation; the sidecar\n"
        "then also lists them as \"options\" and gives \"jpeg_quality\" (0 for none):\n"
        "  vistrel-synth --variety -n 5000 --seed 1 -j 8 DIR",
        VISTREL_VERSION);
    std::vector<std::string> sceneNames;
    std::vector<std::string> sizeNames;
    std::vector<std::string> operands;
    app.add_option("-s,--scene", sceneNames,
                   "scene kind: sector, linear, dual, thumbnail, full, none, or all (default); may repeat")
        ->type_name("NAME")
        ->allow_extra_args(false)  // one value each time, so that it may repeat
        ->check(CLI::Validator(
            [](std::string& name) {
                // Only a target for ParseScene; the check wants the verdict, an empty string for a
                // good name, and the value itself is parsed again after the command line is read.
                synth::Scene scene;
                return name == "all" || synth::ParseScene(name, &scene) ? "" : "unknown scene '" + name + "'";
            },
            ""));
    app.add_option("-S,--size", sizeNames,
                   "screen size in pixels, 64 to 16384 a side (default 1920x1080); may repeat")
        ->type_name("WxH")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& text) {
                cv::Size size;
                return ParseSize(text, &size) ? ""
                                              : "expected WIDTHxHEIGHT, e.g. 1920x1080, not '" + text + "'";
            },
            ""));
    app.add_option("-n,--count", settings.count, "screens per scene and size, or in all with --variety (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 100000));
    app.add_option("--seed", settings.seed,
                   "seed of the first screen; the next ones count up from it (default 1)")
        ->type_name("N")
        ->check(CLI::Range(0L, 1L << 40));
    app.add_option("-c,--channels", settings.channels,
                   "1 (gray, the smallest files), 3 (BGR, the default) or 4 (BGRA)")
        ->type_name("N")
        ->check(CLI::IsMember({1L, 3L, 4L}));
    app.add_option("--band", settings.band,
                   "information band along the top: on, off, or mixed by seed (default)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"on", "off", "mixed"}));
    app.add_option("--compression", settings.compression,
                   "PNG compression 0 to 9: 9 the smallest files, 3 (default) several times faster")
        ->type_name("N")
        ->check(CLI::Range(0, 9));
    app.add_flag("--variety", settings.variety,
                 "a mixed set: every screen draws its scene, size and options from its seed (not with "
                 "--scene, --size, --band, --clip or --dicom)");
    app.add_option("-j,--jobs", settings.jobs,
                   "screens rendered at once on as many threads, 1 to 256 (default 1); the files and the "
                   "printed list are the same for any number")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    vistrel::tools::SynthMedia media;
    vistrel::tools::AddSynthMediaOptions(&app, &media);
    app.add_option("operands", operands, "output folder");
    // A value of 0 or more is the exit code to leave with; a negative one means carry on. The
    // option variables hold the user's values only from here on.
    const int done = vistrel::tools::ParseCommandLine(&app, argc, argv);
    if (done >= 0) return done;
    for (const std::string& name : sceneNames) {
        synth::Scene scene;
        if (name == "all") {
            // assign replaces the scenes named before "all" instead of adding to them.
            settings.scenes.assign(synth::kAllScenes.begin(), synth::kAllScenes.end());
        } else if (synth::ParseScene(name, &scene)) {
            settings.scenes.push_back(scene);
        }
    }
    for (const std::string& text : sizeNames) {
        cv::Size size;
        if (ParseSize(text, &size)) settings.sizes.push_back(size);
    }
    if (operands.size() != 1) {
        std::fprintf(stderr, "vistrel-synth: expected one output folder\nTry 'vistrel-synth --help'.\n");
        return 2;
    }
    // The raw option lists are tested, and --band by its count, because settings.band already
    // holds "mixed" by default and would not show whether the user typed it.
    if (settings.variety && (!sceneNames.empty() || !sizeNames.empty() || app.count("--band") > 0 ||
                             !media.clip.empty() || !media.dicom.empty())) {
        std::fprintf(stderr,
                     "vistrel-synth: --variety draws scenes, sizes and bands itself and writes PNG only\n"
                     "Try 'vistrel-synth --help'.\n");
        return 2;
    }
    if (settings.jobs > 1 && (!media.clip.empty() || !media.dicom.empty())) {
        std::fprintf(stderr, "vistrel-synth: --clip and --dicom write one file at a time (no --jobs)\n");
        return 2;
    }
    if (settings.scenes.empty()) settings.scenes.assign(synth::kAllScenes.begin(), synth::kAllScenes.end());
    if (settings.sizes.empty()) settings.sizes.push_back(cv::Size(1920, 1080));

    const fs::path folder = operands[0];
    // With an error code, create_directories reports failure here instead of throwing, and a
    // folder that already exists is not an error.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "vistrel-synth: %s: cannot create folder (%s)\n", folder.string().c_str(),
                     ec.message().c_str());
        return 2;
    }

    std::vector<Job> jobs;
    // The seed is part of the name, so the screens of one scene and size get different files. In a
    // variety set the size in the name is the recipe's, which can differ from the written size
    // when the screen is cut down.
    const auto stemOf = [](const synth::ScreenRecipe& recipe) {
        return std::string(synth::SceneName(recipe.scene)) + "-" + std::to_string(recipe.width) + "x" +
               std::to_string(recipe.height) + "-" + std::to_string(recipe.seed);
    };
    if (settings.variety) {
        // Here count is the total and each seed gives one screen: --seed 5 -n 3 draws seeds 5, 6
        // and 7.
        for (long k = 0; k < settings.count; ++k) {
            const synth::VarietyScreen drawn = synth::DrawVariety(static_cast<uint64_t>(settings.seed + k));
            Job job{drawn.recipe, drawn.degradation, true, ""};
            job.recipe.channels = settings.channels == 4 ? 4 : 3;
            job.stem = stemOf(job.recipe);
            jobs.push_back(job);
        }
    } else {
        // The nesting fixes the order of the printed list: scene, then size, then seed. Seeds
        // start again for each pair, so 2 scenes, 1 size and a count of 3 give 6 jobs with the
        // same three seeds used twice.
        for (const synth::Scene scene : settings.scenes) {
            for (const cv::Size& size : settings.sizes) {
                for (long k = 0; k < settings.count; ++k) {
                    Job job;
                    job.recipe.scene = scene;
                    job.recipe.width = size.width;
                    job.recipe.height = size.height;
                    job.recipe.channels = settings.channels == 4 ? 4 : 3;
                    job.recipe.seed = static_cast<uint64_t>(settings.seed + k);
                    job.recipe.infoBand = BandForSeed(settings.band, job.recipe.seed);
                    job.stem = stemOf(job.recipe);
                    jobs.push_back(job);
                }
            }
        }
    }

    // Renders and writes one screen; returns the line to print, or an error (empty line).
    const std::vector<int> png = {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(settings.compression)};
    const auto write = [&](const Job& job, std::string* error) -> std::string {
        synth::Screen screen = job.variety ? synth::RenderVariety({job.recipe, job.degradation})
                                           : synth::RenderScreen(job.recipe);
        // Done before any output is written, so WriteSynthMedia and the PNG both receive the gray
        // image.
        if (settings.channels == 1)
            cv::cvtColor(screen.image, screen.image, screen.image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        const fs::path image = folder / (job.stem + ".png");
        const fs::path sidecar = folder / (job.stem + ".json");
        fs::path shown = image;
        // The path that comes back replaces the PNG's in the printed list; an empty one means
        // failure. When DICOM output is asked for, the PNG below is written as well.
        if (!media.clip.empty() || !media.dicom.empty()) {
            shown = vistrel::tools::WriteSynthMedia(media, job.recipe, &screen, folder / job.stem, error);
            if (shown.empty()) return "";
        }
        bool written = false;
        // imwrite can fail by returning false or by throwing; both end in the same error, with the
        // exception's text added if there is one.
        std::string failure;
        try {
            // A clip's first screen stays unwritten: the clip is the file.
            written = (!media.clip.empty() && media.dicom.empty()) || cv::imwrite(image.string(), screen.image, png);
        } catch (const cv::Exception& e) {
            failure = e.what();
        }
        if (!written) {
            *error = image.string() + ": cannot write PNG " + failure;
            return "";
        }
        // Binary mode keeps the newline as a single byte on every platform.
        std::ofstream out(sidecar, std::ios::binary);
        out << Sidecar(job, screen);
        // Closing first flushes the buffer, so a write that fails only at that point, as on a full
        // disk, is still caught by the test below.
        out.close();
        if (!out) {
            *error = sidecar.string() + ": cannot write sidecar";
            return "";
        }
        // Callers take a line that is not empty as success, so it is returned only once the
        // sidecar is on disk.
        return shown.string() + "\n";
    };

    // Workers take screens in turn; the main thread prints them in order as they finish,
    // and stops the rest at the first failure.
    struct Result {
        bool done = false;
        std::string line;
        std::string error;
    };
    // Sized once up front, one slot per job, so workers never grow it and an index stays valid
    // throughout. Access to the slots goes through lock.
    std::vector<Result> results(jobs.size());
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    const auto work = [&] {
        // The atomic increment gives each index to a single worker. stop is looked at only between
        // screens, so a screen already being rendered is finished first.
        for (size_t i = next++; i < jobs.size() && !stop; i = next++) {
            Result result;
            // An exception leaving a thread's function would end the whole program; here it
            // becomes this job's error, and the line stays empty to mark the failure.
            try {
                result.line = write(jobs[i], &result.error);
            } catch (const std::exception& e) {
                result.error = e.what();
            }
            result.done = true;
            {
                const std::lock_guard<std::mutex> guard(lock);
                results[i] = std::move(result);
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // No more threads than screens, so a single screen takes the plain path below whatever --jobs
    // says.
    const size_t threads = std::min<size_t>(static_cast<size_t>(settings.jobs), std::max<size_t>(1, jobs.size()));
    for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    // No worker exists in this case, so returning straight from the loop leaves no thread to join.
    if (threads == 1) {
        for (const Job& job : jobs) {
            std::string error;
            const std::string line = write(job, &error);
            if (line.empty() || !vistrel::tools::WriteOut(line, &error)) {
                std::fprintf(stderr, "vistrel-synth: %s\n", error.c_str());
                return 2;
            }
        }
    }
    int status = 0;
    for (size_t i = 0; threads > 1 && i < jobs.size() && status == 0; ++i) {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a result stored before the wait began, a wakeup for some other slot
        // and a spurious wakeup.
        finished.wait(guard, [&] { return results[i].done; });
        const Result result = std::move(results[i]);
        // Released before printing, so that slow output does not keep workers from storing their
        // results.
        guard.unlock();
        std::string error = result.error;
        if (result.line.empty() || !vistrel::tools::WriteOut(result.line, &error)) {
            std::fprintf(stderr, "vistrel-synth: %s\n", error.c_str());
            status = 2;
            // Workers take no further screens after this. Slots they leave unfilled do no harm, as
            // the loop ends on the nonzero status and waits for none of them.
            stop = true;
        }
    }
    stop = true;
    // Needed on failure as well as success: destroying a thread that was not joined ends the
    // program, and the workers use main's local variables by reference.
    for (std::thread& worker : workers) worker.join();
    if (status != 0) return status;
    std::string failure;
    // Success also depends on the output being finished properly, so a failure there gives exit
    // code 2 even though the files were written.
    if (vistrel::tools::FinishOut(&failure)) return 0;
    std::fprintf(stderr, "vistrel-synth: %s\n", failure.c_str());
    return 2;
}

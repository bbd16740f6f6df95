// vistrel-synth: writes synthetic ultrasound screens as PNG files, each with a JSON sidecar
// that holds its size, its true scan rectangle and its scene kind.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "rows.h"
#include "standard_output.h"
#include "synth_media.h"
#include "synthetic_screen.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;

// The option values with their defaults. Scenes and sizes start empty and are filled from their
// names after parsing, so that main can tell "not given" and put in the defaults.
struct Settings {
    std::vector<synth::Scene> scenes;
    std::vector<cv::Size> sizes;
    long count = 1;
    long seed = 1;
    long channels = 3;
    std::string band = "mixed";
    long compression = 3;
};

// A whole decimal number, digits only.
bool ParseSide(std::string_view text, int* side) {
    // from_chars takes no leading blank or plus sign but does accept a minus, hence the separate
    // test for it. Comparing stop with the end refuses trailing text: "1920" passes, "1920p" does
    // not. A number too large for int comes back as an error.
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, *side);
    return !text.empty() && text[0] != '-' && error == std::errc() && stop == end;
}

// "WIDTHxHEIGHT", each side 64 to 16384.
bool ParseSize(const std::string& text, cv::Size* size) {
    // Split at the first x, so in "10x20x30" the second part is "20x30", which ParseSide refuses.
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

// One JSON line for a screen. The truth is set to null first, so the key is there even when the
// screen has no scan.
std::string Sidecar(const synth::ScreenRecipe& recipe, const synth::Screen& screen) {
    vistrel::tools::Row sidecar = vistrel::tools::Row::object();
    sidecar["width"] = recipe.width;
    sidecar["height"] = recipe.height;
    sidecar["truth"] = nullptr;
    if (screen.hasScan) {
        const cv::Rect& t = screen.truth;
        sidecar["truth"] = {{"x", t.x}, {"y", t.y}, {"width", t.width}, {"height", t.height}};
    }
    sidecar["scene"] = synth::SceneName(recipe.scene);
    return vistrel::tools::JsonLine(sidecar) + "\n";
}

// Depends on the seed alone in mixed mode, so a screen keeps its band when the count or the first
// seed changes: 3 and 6 have none, 4 and 5 have one. Every text but "on" and "off" counts as mixed
// here; main's option check limits what arrives.
bool BandForSeed(const std::string& band, uint64_t seed) {
    if (band == "on") return true;
    if (band == "off") return false;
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
        "\"scene\"}. The same options always give the same files. Prints each PNG's path.",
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
                // A validator answers with an empty text to accept and a message to refuse. The
                // parsed scene is dropped here; the names are parsed again after the command line
                // has been read.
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
    app.add_option("-n,--count", settings.count, "screens per scene and size (default 1)")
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
    vistrel::tools::SynthMedia media;
    vistrel::tools::AddSynthMediaOptions(&app, &media);
    app.add_option("operands", operands, "output folder");
    // A result of 0 or more is the exit code to leave with; a negative one means carry on.
    const int done = vistrel::tools::ParseCommandLine(&app, argc, argv);
    if (done >= 0) return done;
    // Taken in the order given. "all" replaces what came before it, so sector followed by all
    // still gives each scene once.
    for (const std::string& name : sceneNames) {
        synth::Scene scene;
        if (name == "all") {
            settings.scenes.assign(synth::kAllScenes.begin(), synth::kAllScenes.end());
        } else if (synth::ParseScene(name, &scene)) {
            settings.scenes.push_back(scene);
        }
    }
    for (const std::string& text : sizeNames) {
        cv::Size size;
        if (ParseSize(text, &size)) settings.sizes.push_back(size);
    }
    // Checked before the folder is created, so a wrong call leaves nothing on disk.
    if (operands.size() != 1) {
        std::fprintf(stderr, "vistrel-synth: expected one output folder\nTry 'vistrel-synth --help'.\n");
        return 2;
    }
    if (settings.scenes.empty()) settings.scenes.assign(synth::kAllScenes.begin(), synth::kAllScenes.end());
    if (settings.sizes.empty()) settings.sizes.push_back(cv::Size(1920, 1080));

    const fs::path folder = operands[0];
    std::error_code ec;
    // A folder that exists already is no error, so a run can add to an earlier one.
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "vistrel-synth: %s: cannot create folder (%s)\n", folder.string().c_str(),
                     ec.message().c_str());
        return 2;
    }

    const std::vector<int> png = {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(settings.compression)};
    for (const synth::Scene scene : settings.scenes) {
        for (const cv::Size& size : settings.sizes) {
            for (long k = 0; k < settings.count; ++k) {
                synth::ScreenRecipe recipe;
                recipe.scene = scene;
                recipe.width = size.width;
                recipe.height = size.height;
                // Gray is not rendered directly: 1 is drawn as three channels and converted below.
                // Only 4 asks for an alpha channel.
                recipe.channels = settings.channels == 4 ? 4 : 3;
                // Starts again from the first seed for each scene and size: --seed 5 with a count
                // of 3 gives 5, 6 and 7 every time.
                recipe.seed = static_cast<uint64_t>(settings.seed + k);
                recipe.infoBand = BandForSeed(settings.band, recipe.seed);
                synth::Screen screen = synth::RenderScreen(recipe);
                // Done before any file is written, so the clip or DICOM writer is given the gray
                // image too.
                if (settings.channels == 1) cv::cvtColor(screen.image, screen.image, cv::COLOR_BGR2GRAY);

                // Scene, size and seed make the name, but band and channels do not: a second run
                // into the same folder that differs only in those overwrites the first one's
                // files.
                const std::string stem = std::string(synth::SceneName(scene)) + "-" +
                                         std::to_string(size.width) + "x" + std::to_string(size.height) +
                                         "-" + std::to_string(recipe.seed);
                const fs::path image = folder / (stem + ".png");
                const fs::path sidecar = folder / (stem + ".json");
                bool written = false;
                std::string error;
                fs::path shown = image;
                if (!media.clip.empty() || !media.dicom.empty()) {
                    // Gets the screen by pointer and runs ahead of the PNG and the sidecar, so
                    // whatever it changes in the screen goes into both. An empty path means
                    // failure, with the reason in error.
                    shown = vistrel::tools::WriteSynthMedia(media, recipe, &screen, folder / stem, &error);
                    if (shown.empty()) {
                        std::fprintf(stderr, "vistrel-synth: %s\n", error.c_str());
                        return 2;
                    }
                }
                // imwrite can fail by returning false or by throwing, and both end in the message
                // below; only an exception adds its text. With a clip alone it is not called at
                // all, while a DICOM file is accompanied by the PNG.
                try {
                    // A clip's first screen stays unwritten: the clip is the file.
                    written = (!media.clip.empty() && media.dicom.empty()) ||
                              cv::imwrite(image.string(), screen.image, png);
                } catch (const cv::Exception& e) {
                    error = e.what();
                }
                if (!written) {
                    std::fprintf(stderr, "vistrel-synth: %s: cannot write PNG %s\n", image.string().c_str(),
                                 error.c_str());
                    return 2;
                }
                // Binary mode keeps the line end a single "\n" on every platform, so the same
                // options give the same bytes.
                std::ofstream out(sidecar, std::ios::binary);
                out << Sidecar(recipe, screen);
                // Closed before the test, because a full disk may show only when the buffer is
                // flushed.
                out.close();
                if (!out) {
                    std::fprintf(stderr, "vistrel-synth: %s: cannot write sidecar\n",
                                 sidecar.string().c_str());
                    return 2;
                }
                // Printed once the files of this screen are written, so a program reading the
                // paths can open each one as it arrives.
                if (!vistrel::tools::WriteOut(shown.string() + "\n", &error)) {
                    std::fprintf(stderr, "vistrel-synth: %s\n", error.c_str());
                    return 2;
                }
            }
        }
    }
    std::string failure;
    // Output that fails only at the end still turns the run into a failure, although all the files
    // have been written by then.
    if (vistrel::tools::FinishOut(&failure)) return 0;
    std::fprintf(stderr, "vistrel-synth: %s\n", failure.c_str());
    return 2;
}

// vistrel-synth: writes synthetic ultrasound screens as PNG files, each with a JSON sidecar
// that holds its size, its true scan rectangle and its scene kind.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "cli_options.h"
#include "json.h"
#include "synthetic_screen.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::tools::Option;

struct Settings {
    std::vector<synth::Scene> scenes;
    std::vector<cv::Size> sizes;
    long count = 1;
    long seed = 1;
    long channels = 3;
    std::string band = "mixed";
    long compression = 3;
};

bool ParseSize(const std::string& text, cv::Size* size) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long width = 0;
    long height = 0;
    if (!vistrel::tools::ParseCount(text.substr(0, x), 64, 16384, &width) ||
        !vistrel::tools::ParseCount(text.substr(x + 1), 64, 16384, &height))
        return false;
    *size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    return true;
}

std::string Sidecar(const synth::ScreenRecipe& recipe, const synth::Screen& screen) {
    std::string truth = "null";
    if (screen.hasScan) {
        const cv::Rect& t = screen.truth;
        truth = "{\"x\":" + std::to_string(t.x) + ",\"y\":" + std::to_string(t.y) +
                ",\"width\":" + std::to_string(t.width) + ",\"height\":" + std::to_string(t.height) + "}";
    }
    return "{\"width\":" + std::to_string(recipe.width) + ",\"height\":" + std::to_string(recipe.height) +
           ",\"truth\":" + truth + ",\"scene\":" + vistrel::tools::JsonQuote(synth::SceneName(recipe.scene)) +
           "}\n";
}

bool BandForSeed(const std::string& band, uint64_t seed) {
    if (band == "on") return true;
    if (band == "off") return false;
    return seed % 3 != 0;  // mixed: two screens in three have an information band
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    const std::vector<Option> options = {
        {"scene", 's', "NAME",
         "scene kind: sector, linear, dual, thumbnail, full, none, or all (default); may repeat",
         [&](const std::string& value) -> std::string {
             if (value == "all") {
                 settings.scenes.assign(synth::kAllScenes.begin(), synth::kAllScenes.end());
                 return "";
             }
             synth::Scene scene;
             if (!synth::ParseScene(value, &scene)) return "unknown scene '" + value + "'";
             settings.scenes.push_back(scene);
             return "";
         }},
        {"size", 'S', "WxH", "screen size in pixels, 64 to 16384 a side (default 1920x1080); may repeat",
         [&](const std::string& value) -> std::string {
             cv::Size size;
             if (!ParseSize(value, &size))
                 return "expected WIDTHxHEIGHT, e.g. 1920x1080, not '" + value + "'";
             settings.sizes.push_back(size);
             return "";
         }},
        {"count", 'n', "N", "screens per scene and size (default 1)",
         [&](const std::string& value) -> std::string {
             return vistrel::tools::ParseCount(value, 1, 100000, &settings.count) ? ""
                                                                                  : "expected 1 to 100000";
         }},
        {"seed", 0, "N", "seed of the first screen; the next ones count up from it (default 1)",
         [&](const std::string& value) -> std::string {
             return vistrel::tools::ParseCount(value, 0, 1L << 40, &settings.seed)
                        ? ""
                        : "expected a whole number";
         }},
        {"channels", 'c', "N", "1 (gray, the smallest files), 3 (BGR, the default) or 4 (BGRA)",
         [&](const std::string& value) -> std::string {
             const bool known =
                 vistrel::tools::ParseCount(value, 1, 4, &settings.channels) && settings.channels != 2;
             return known ? "" : "expected 1, 3 or 4";
         }},
        {"band", 0, "MODE", "information band along the top: on, off, or mixed by seed (default)",
         [&](const std::string& value) -> std::string {
             if (value != "on" && value != "off" && value != "mixed") return "expected on, off or mixed";
             settings.band = value;
             return "";
         }},
        {"compression", 0, "N",
         "PNG compression 0 to 9: 9 the smallest files, 3 (default) several times faster",
         [&](const std::string& value) -> std::string {
             return vistrel::tools::ParseCount(value, 0, 9, &settings.compression) ? "" : "expected 0 to 9";
         }},
    };
    const std::string usage = "vistrel-synth [options] <output folder>";
    const std::string description =
        "Writes synthetic ultrasound machine screens as <scene>-<W>x<H>-<seed>.png, each with a\n"
        "<same name>.json sidecar: {\"width\",\"height\",\"truth\":{\"x\",\"y\",\"width\",\"height\"} or "
        "null,\n"
        "\"scene\"}. The same options always give the same files. Prints each PNG's path.";

    std::vector<std::string> operands;
    const int done = vistrel::tools::StartTool("vistrel-synth", VISTREL_VERSION, usage, description, options,
                                               argc, argv, &operands);
    if (done >= 0) return done;
    if (operands.size() != 1) {
        std::fprintf(stderr, "vistrel-synth: expected one output folder\nTry 'vistrel-synth --help'.\n");
        return 2;
    }
    if (settings.scenes.empty()) settings.scenes.assign(synth::kAllScenes.begin(), synth::kAllScenes.end());
    if (settings.sizes.empty()) settings.sizes.push_back(cv::Size(1920, 1080));

    const fs::path folder = operands[0];
    std::error_code ec;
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
                recipe.channels = settings.channels == 4 ? 4 : 3;
                recipe.seed = static_cast<uint64_t>(settings.seed + k);
                recipe.infoBand = BandForSeed(settings.band, recipe.seed);
                synth::Screen screen = synth::RenderScreen(recipe);
                if (settings.channels == 1) cv::cvtColor(screen.image, screen.image, cv::COLOR_BGR2GRAY);

                const std::string stem = std::string(synth::SceneName(scene)) + "-" +
                                         std::to_string(size.width) + "x" + std::to_string(size.height) +
                                         "-" + std::to_string(recipe.seed);
                const fs::path image = folder / (stem + ".png");
                const fs::path sidecar = folder / (stem + ".json");
                bool written = false;
                std::string error;
                try {
                    written = cv::imwrite(image.string(), screen.image, png);
                } catch (const cv::Exception& e) {
                    error = e.what();
                }
                if (!written) {
                    std::fprintf(stderr, "vistrel-synth: %s: cannot write PNG %s\n", image.string().c_str(),
                                 error.c_str());
                    return 2;
                }
                std::ofstream out(sidecar, std::ios::binary);
                out << Sidecar(recipe, screen);
                out.close();
                if (!out) {
                    std::fprintf(stderr, "vistrel-synth: %s: cannot write sidecar\n",
                                 sidecar.string().c_str());
                    return 2;
                }
                std::printf("%s\n", image.string().c_str());
            }
        }
    }
    return 0;
}

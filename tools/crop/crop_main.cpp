// vistrel-crop: finds the scan image in screenshots of ultrasound machines.
// One line per image on stdout (JSON Lines or CSV) in input order; messages on stderr.
// Exit status, grep-style: 0 every image answered with a rectangle, 1 some answered false,
// 2 a usage error or an input that could not be answered.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli_options.h"
#include "crop_file.h"
#include "json.h"
#include "progress_bar.h"
#include "scoring.h"

namespace {

namespace fs = std::filesystem;
using vistrel::tools::CropAnswer;
using vistrel::tools::CropRequest;
using vistrel::tools::Option;

constexpr size_t kProgressLeastImages = 5;  // a bar for fewer images would only flicker
constexpr double kGoodIou = 0.9;

struct Settings {
    bool csv = false;
    bool recursive = false;
    std::string annotateDir;
    std::string debugDir;
    long jobs = 0;
    bool accuracy = false;
};

// One line of output: a file to answer, or an operand that yields none.
struct Input {
    std::string shown;  // the name printed: as given, or as found in a folder
    fs::path path;
    fs::path relativeStem;  // name for the pictures, without extension
    std::string error;      // set when the operand itself is unusable
};

bool IsImageName(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> kExtensions = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"};
    return kExtensions.count(ext) != 0;
}

// Files as given; folders expand to their image files (by extension), sorted by path.
std::vector<Input> CollectInputs(const std::vector<std::string>& operands, bool recursive) {
    std::vector<Input> inputs;
    for (const std::string& operand : operands) {
        const fs::path path(operand);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            inputs.push_back({operand, path, path.stem(), ""});
            continue;
        }
        std::vector<fs::path> found;
        const auto options = fs::directory_options::skip_permission_denied;
        if (recursive) {
            for (fs::recursive_directory_iterator it(path, options, ec), end; !ec && it != end;
                 it.increment(ec))
                if (it->is_regular_file(ec) && IsImageName(it->path())) found.push_back(it->path());
        } else {
            for (fs::directory_iterator it(path, options, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && IsImageName(it->path())) found.push_back(it->path());
        }
        if (ec) {
            inputs.push_back({operand, path, {}, "cannot list folder: " + ec.message()});
            continue;
        }
        if (found.empty()) {
            inputs.push_back({operand,
                              path,
                              {},
                              recursive ? "no image files in this folder or below"
                                        : "no image files in this folder (--recursive descends)"});
            continue;
        }
        std::sort(found.begin(), found.end());
        for (const fs::path& file : found) {
            fs::path stem = file.lexically_relative(path);
            stem.replace_extension();
            inputs.push_back({file.string(), file, stem, ""});
        }
    }
    return inputs;
}

// Picture names in `dir`, one per input: its stem, with -2, -3, ... where two inputs share
// a stem or the name is an input itself (a picture never overwrites an input).
std::vector<fs::path> PictureStems(const std::vector<Input>& inputs, const fs::path& dir,
                                   const char* extension) {
    std::set<fs::path> sources;
    std::error_code ec;
    for (const Input& input : inputs) sources.insert(fs::weakly_canonical(input.path, ec));
    std::set<fs::path> taken;
    std::vector<fs::path> stems;
    for (const Input& input : inputs) {
        if (!input.error.empty()) {
            stems.emplace_back();
            continue;
        }
        fs::path stem = dir / input.relativeStem;
        for (int k = 2; taken.count(stem) != 0 ||
                        sources.count(fs::weakly_canonical(stem.string() + extension, ec)) != 0;
             ++k)
            stem = dir / (input.relativeStem.string() + "-" + std::to_string(k));
        taken.insert(stem);
        stems.push_back(stem);
    }
    return stems;
}

std::string JsonLine(const Input& input, const CropAnswer& answer) {
    const std::string file = "{\"file\":" + vistrel::tools::JsonQuote(input.shown);
    if (!answer.error.empty()) return file + ",\"error\":" + vistrel::tools::JsonQuote(answer.error) + "}";
    std::string line = file + ",\"found\":" + (answer.found ? "true" : "false");
    if (answer.found) {
        line += ",\"x\":" + std::to_string(answer.rect.x) + ",\"y\":" + std::to_string(answer.rect.y) +
                ",\"width\":" + std::to_string(answer.rect.width) +
                ",\"height\":" + std::to_string(answer.rect.height);
    }
    return line + ",\"image_width\":" + std::to_string(answer.imageWidth) +
           ",\"image_height\":" + std::to_string(answer.imageHeight) + "}";
}

constexpr const char* kCsvHeader = "file,found,x,y,width,height,image_width,image_height,error";

std::string CsvLine(const Input& input, const CropAnswer& answer) {
    const std::string file = vistrel::tools::CsvField(input.shown);
    if (!answer.error.empty()) return file + ",,,,,,,," + vistrel::tools::CsvField(answer.error);
    std::string line = file + (answer.found ? ",true," : ",false,");
    if (answer.found) {
        line += std::to_string(answer.rect.x) + "," + std::to_string(answer.rect.y) + "," +
                std::to_string(answer.rect.width) + "," + std::to_string(answer.rect.height);
    } else {
        line += ",,,";
    }
    return line + "," + std::to_string(answer.imageWidth) + "," + std::to_string(answer.imageHeight) + ",";
}

// Per scene kind: how many images, how many with IoU >= 0.9, the sum of IoU.
struct SceneScore {
    long images = 0;
    long good = 0;
    double iouSum = 0.0;
};

// A screen without a scan scores 1 when it is answered false, 0 when a rectangle is claimed.
double Score(const vistrel::tools::Sidecar& sidecar, const CropAnswer& answer) {
    if (!sidecar.truth) return answer.found ? 0.0 : 1.0;
    return answer.found ? vistrel::tools::IntersectionOverUnion(*sidecar.truth, answer.rect) : 0.0;
}

void PrintAccuracy(const std::map<std::string, SceneScore>& scores) {
    SceneScore all;
    std::printf("%-12s %7s %9s %9s\n", "scene", "images", "IoU>=0.9", "mean IoU");
    for (const auto& [scene, score] : scores) {
        std::printf("%-12s %7ld %9ld %9.3f\n", scene.c_str(), score.images, score.good,
                    score.iouSum / score.images);
        all.images += score.images;
        all.good += score.good;
        all.iouSum += score.iouSum;
    }
    if (all.images > 0)
        std::printf("%-12s %7ld %9ld %9.3f\n", "all", all.images, all.good, all.iouSum / all.images);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    settings.jobs = cores;
    const std::vector<Option> options = {
        {"format", 'f', "FORMAT", "output: json (JSON Lines, the default) or csv (with a header line)",
         [&](const std::string& value) -> std::string {
             if (value != "json" && value != "csv") return "expected json or csv, not '" + value + "'";
             settings.csv = value == "csv";
             return "";
         }},
        {"recursive", 'r', "", "descend into the subfolders of folders given",
         [&](const std::string&) -> std::string {
             settings.recursive = true;
             return "";
         }},
        {"annotate", 'a', "DIR", "write DIR/<name>.png: the image with the rectangle and the band line",
         [&](const std::string& value) -> std::string {
             if (value.empty()) return "needs a folder";
             settings.annotateDir = value;
             return "";
         }},
        {"debug", 'd', "DIR",
         "write DIR/<name>.gray.png (reduced gray image) and DIR/<name>.mask.png (texture mask, candidates)",
         [&](const std::string& value) -> std::string {
             if (value.empty()) return "needs a folder";
             settings.debugDir = value;
             return "";
         }},
        {"jobs", 'j', "N",
         "images processed at once, 1 to 256 (default: " + std::to_string(cores) + ", the cores)",
         [&](const std::string& value) -> std::string {
             return vistrel::tools::ParseCount(value, 1, 256, &settings.jobs)
                        ? ""
                        : "expected 1 to 256, not '" + value + "'";
         }},
        {"accuracy", 0, "",
         "score answers against <image>.json sidecars: per scene, images with IoU >= 0.9, mean IoU",
         [&](const std::string&) -> std::string {
             settings.accuracy = true;
             return "";
         }},
    };
    const std::string usage = "vistrel-crop [options] <image|folder>...";
    const std::string description =
        "Finds the scan image in screenshots of ultrasound machines (PNG, JPEG, BMP, TIFF; 8-bit gray,\n"
        "BGR or BGRA) and prints one line per image, in input order:\n"
        "  {\"file\":...,\"found\":true,\"x\":...,\"y\":...,\"width\":...,\"height\":...,\"image_width\":...,"
        "\"image_height\":...}\n"
        "\"found\":false has no x, y, width, height; a file that cannot be answered gives\n"
        "{\"file\":...,\"error\":...}. Folders are searched for image files by extension.\n"
        "Pictures: the answer green, the end of the information band yellow; in the mask, candidate\n"
        "boxes kept blue, dropped as interface bars orange, dropped as too small red.\n"
        "Exit status: 0 every image answered with a rectangle, 1 some answered false,\n"
        "2 a usage error or any input that could not be read.";

    std::vector<std::string> operands;
    const int done = vistrel::tools::StartTool("vistrel-crop", VISTREL_VERSION, usage, description, options,
                                               argc, argv, &operands);
    if (done >= 0) return done;
    if (operands.empty()) {
        std::fprintf(stderr,
                     "vistrel-crop: no image or folder given\nUsage: %s\nTry 'vistrel-crop --help'.\n",
                     usage.c_str());
        return 2;
    }

    for (const std::string* dir : {&settings.annotateDir, &settings.debugDir}) {
        std::error_code ec;
        if (!dir->empty() && !fs::create_directories(*dir, ec) && ec) {
            std::fprintf(stderr, "vistrel-crop: %s: cannot create folder (%s)\n", dir->c_str(),
                         ec.message().c_str());
            return 2;
        }
    }

    const std::vector<Input> inputs = CollectInputs(operands, settings.recursive);
    std::vector<CropRequest> requests(inputs.size());
    {
        const std::vector<fs::path> annotate = settings.annotateDir.empty()
                                                   ? std::vector<fs::path>(inputs.size())
                                                   : PictureStems(inputs, settings.annotateDir, ".png");
        const std::vector<fs::path> debug = settings.debugDir.empty()
                                                ? std::vector<fs::path>(inputs.size())
                                                : PictureStems(inputs, settings.debugDir, ".gray.png");
        for (size_t i = 0; i < inputs.size(); ++i) {
            requests[i].path = inputs[i].path;
            if (!annotate[i].empty()) requests[i].annotatePng = annotate[i].string() + ".png";
            requests[i].debugStem = debug[i];
        }
    }

    // Workers take the next index; the main thread prints answers as soon as they are next in order.
    std::vector<std::optional<CropAnswer>> answers(inputs.size());
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < inputs.size(); i = next++) {
            CropAnswer answer;
            if (!inputs[i].error.empty()) {
                answer.error = inputs[i].error;
            } else {
                try {
                    answer = vistrel::tools::CropFile(requests[i]);
                } catch (const std::exception& e) {
                    answer.error = std::string("failed: ") + e.what();
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            answers[i] = std::move(answer);
            ready.notify_one();
        }
    };
    const size_t workers = std::min(static_cast<size_t>(settings.jobs), inputs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);

    vistrel::tools::ProgressBar progress(
        vistrel::tools::IsTerminal(stderr) && inputs.size() >= kProgressLeastImages, inputs.size());
    if (settings.csv && !settings.accuracy) std::printf("%s\n", kCsvHeader);
    bool anyError = false;
    bool anyFalse = false;
    std::map<std::string, SceneScore> scores;
    for (size_t i = 0; i < inputs.size(); ++i) {
        CropAnswer answer;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return answers[i].has_value(); });
            answer = std::move(*answers[i]);
            answers[i].reset();
        }
        std::string message;
        if (!answer.error.empty()) {
            message = inputs[i].shown + ": " + answer.error;
        } else if (!answer.outputError.empty()) {
            message = inputs[i].shown + ": " + answer.outputError;
        }
        if (answer.error.empty() && settings.accuracy) {
            vistrel::tools::Sidecar sidecar;
            std::string sidecarError;
            if (vistrel::tools::ReadSidecar(inputs[i].path, &sidecar, &sidecarError)) {
                const double iou = Score(sidecar, answer);
                SceneScore& score = scores[sidecar.scene];
                ++score.images;
                score.good += iou >= kGoodIou ? 1 : 0;
                score.iouSum += iou;
            } else {
                message = inputs[i].shown + ": " + sidecarError;
            }
        }
        if (!message.empty()) {
            anyError = true;
            progress.Clear();
            std::fprintf(stderr, "vistrel-crop: %s\n", message.c_str());
        }
        anyFalse = anyFalse || (answer.error.empty() && !answer.found);
        if (!settings.accuracy) {
            const std::string line = settings.csv ? CsvLine(inputs[i], answer) : JsonLine(inputs[i], answer);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        progress.Update(i + 1);
    }
    for (std::thread& thread : threads) thread.join();
    progress.Clear();

    if (settings.accuracy) {
        PrintAccuracy(scores);
        return anyError ? 2 : 0;
    }
    return anyError ? 2 : anyFalse ? 1 : 0;
}

// vistrel-crop: finds the scan image in screenshots of ultrasound machines.
// One line per image on stdout (JSON Lines or CSV) in input order; messages on stderr.
// Exit status, grep-style: 0 every image answered with a rectangle, 1 some answered false,
// 2 a usage error or an input that could not be answered.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "answer_row.h"
#include "command_line.h"
#include "corrections.h"
#include "crop_file.h"
#include "image_read.h"
#include "media_source.h"
#include "memory_budget.h"
#include "progress_bar.h"
#include "report.h"
#include "review_page.h"
#include "review_record.h"
#include "rows.h"
#include "scoring.h"
#include "standard_output.h"

namespace {

namespace fs = std::filesystem;
using vistrel::tools::CropAnswer;
using vistrel::tools::CropRequest;

constexpr size_t kProgressLeastImages = 5;  // a bar for fewer images would only flicker
constexpr double kGoodIou = 0.9;

struct Settings {
    std::vector<std::string> operands;
    std::string format = "json";  // json, csv, ffmpeg or clip
    bool csv = false;
    bool recursive = false;
    std::string annotateDir;
    std::string debugDir;
    long jobs = 0;
    long memoryMiB = 0;
    bool accuracy = false;
    bool dicomTruth = false;  // --truth dicom: the files' ultrasound regions are the truth
    int frames = vistrel::tools::kDefaultClipFrames;
    std::string cropDir;
    std::string maskDir;
    std::string blankDir;
    bool mp4 = false;
    std::string reportDir;
    bool refine = false;
    std::string correctionsFile;             // --corrections: a person's answers replace the tool's
    std::string truthFile;                   // --truth FILE: a corrections file is the truth
    vistrel::tools::CorrectionSet truthSet;  // read from truthFile
};

// One line of output: a file to answer, or an operand that yields none.
struct Input {
    std::string shown;  // the name printed: as given, or as found in a folder
    fs::path path;
    fs::path relativeStem;  // name for the pictures, without extension
    std::string error;      // set when the operand itself is unusable
};

long HalfThePhysicalMemoryMiB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 1024;
    return static_cast<long>(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2 >> 20);
}

const char* const kUsage = "vistrel-crop [options] <image|folder>...";

// The options; returns the exit status when the tool is done already, or -1.
int ReadSettings(int argc, char** argv, Settings* settings) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    settings->jobs = cores;
    settings->memoryMiB = std::max(16L, HalfThePhysicalMemoryMiB());
    CLI::App app("", "vistrel-crop");
    vistrel::tools::SetUpCommandLine(
        &app, kUsage,
        "Finds the scan image in screenshots of ultrasound machines (PNG, JPEG, BMP, TIFF; 8-bit gray,\n"
        "BGR or BGRA), DICOM files (single and multi-frame) and clips (mp4, mov, avi, mkv, webm, gif)\n"
        "and prints one line per file, in input order:\n"
        "  {\"file\":...,\"found\":true,\"x\":...,\"y\":...,\"width\":...,\"height\":...,\"image_width\":...,"
        "\"image_height\":...}\n"
        "\"found\":false has no x, y, width, height; a file that cannot be answered gives\n"
        "{\"file\":...,\"error\":...}. Folders are searched for images, clips and DICOM files by\n"
        "extension, and for files with a DICOM preamble.\n"
        "A clip or multi-frame file gets one steady answer from --frames sampled frames: where its\n"
        "pixels change, the scan; its row adds frames, sampled, agreed, spread, unsteady,\n"
        "dark_frames, interface_changes, basis. DICOM rows add dicom_regions. --annotate and\n"
        "--debug draw stills and single frames; a cropped clip keeps even sides.\n"
        "--blank-outside only blanks pixels: the outputs are PNG or clip files without any DICOM\n"
        "header; de-identifying DICOM headers is another tool's job.\n"
        "Pictures: the answer green, the end of the information band yellow; in the mask, candidate\n"
        "boxes kept blue, dropped as interface bars orange, dropped as too small red.\n"
        "A file name that is not UTF-8 shows each stray byte as U+FFFD, and \"file_bytes\" follows\n"
        "with the name's bytes as numbers 0 to 255.\n"
        "Limits, checked from each file's header before it is decoded: images whose pixels as BGR\n"
        "exceed 2 GiB, or that need more than the whole memory budget (--memory), are refused.\n"
        "Folders give only regular files; a stream or device named as an operand is read up to the\n"
        "budget. A truncated JPEG is answered with a warning.\n"
        "Exit status: 0 every image answered with a rectangle, 1 some answered false,\n"
        "2 a usage error, any input that could not be read, or output that could not be written.",
        VISTREL_VERSION);
    std::string& format = settings->format;
    app.add_option("-f,--format", format,
                   "output: json (JSON Lines, the default), csv (with a header line), ffmpeg (<file> TAB "
                   "crop=w:h:x:y) or clip (file:, origin: x y, size: w h lines)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"json", "csv", "ffmpeg", "clip"}));
    app.add_option("--frames", settings->frames,
                   "frames sampled evenly from a clip or multi-frame file, 2 to 1000 (default " +
                       std::to_string(vistrel::tools::kDefaultClipFrames) + ")")
        ->type_name("N")
        ->check(CLI::Range(2, 1000));
    const auto folder =
        CLI::Validator([](std::string& dir) { return dir.empty() ? "needs a folder" : ""; }, "");
    app.add_option(
           "--crop-out", settings->cropDir,
           "write DIR/<name>.png, the crop (a clip: DIR/<name>.mkv, lossless FFV1; see --clip-container)")
        ->type_name("DIR")
        ->check(folder);
    app.add_option("--mask-out", settings->maskDir,
                   "write DIR/<name>.png: 255 inside the scan rectangle (with --refine, its outline), 0 outside")
        ->type_name("DIR")
        ->check(folder);
    app.add_option("--blank-outside", settings->blankDir,
                   "write DIR/<name>.png (a clip: .mkv): the image at its size, black outside the scan (its "
                   "outline with --refine; pixels only, no DICOM header de-identification)")
        ->type_name("DIR")
        ->check(folder);
    // An option that takes one of a few words.
    const auto choice = [&app](const char* name, std::string* value, const char* placeholder,
                               const std::string& help, const std::vector<std::string>& words) {
        app.add_option(name, *value, help)->type_name(placeholder)->check(CLI::IsMember(words));
    };
    std::string container = "mkv";
    choice("--clip-container", &container, "NAME",
           "clips written by --crop-out and --blank-outside: mkv (FFV1, the default) or mp4 (H.264, lossy)",
           {"mkv", "mp4"});
    app.add_option("--report", settings->reportDir,
                   "write DIR/index.html: the review page (open it from disk): every answer drawn, filters, "
                   "corrections by hand, exported as corrections.json")
        ->type_name("DIR")
        ->check(folder);
    std::string truth = "sidecar";
    app.add_option("--truth", truth,
                   "the truth for --accuracy: sidecar (<image>.json, the default), dicom (the union of the files' "
                   "2D ultrasound regions) or a corrections file (as --corrections reads)")
        ->type_name("SOURCE")
        ->check(CLI::IsMember({"sidecar", "dicom"}) | CLI::ExistingFile);
    app.add_option("--corrections", settings->correctionsFile,
                   "answer the files listed in FILE (corrections.json, version 1, as the report's Export writes) "
                   "with their corrections; their rows say \"corrected\":true")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_flag("-r,--recursive", settings->recursive, "descend into the subfolders of folders given");
    app.add_option("-a,--annotate", settings->annotateDir,
                   "write DIR/<name>.png: the image with the rectangle and the band line")
        ->type_name("DIR")
        ->check(CLI::Validator([](std::string& dir) { return dir.empty() ? "needs a folder" : ""; }, ""));
    app.add_option("-d,--debug", settings->debugDir,
                   "write DIR/<name>.gray.png (reduced gray image) and DIR/<name>.mask.png (texture mask, "
                   "candidates)")
        ->type_name("DIR")
        ->check(CLI::Validator([](std::string& dir) { return dir.empty() ? "needs a folder" : ""; }, ""));
    app.add_option("-j,--jobs", settings->jobs,
                   "images processed at once, 1 to 256 (default: " + std::to_string(cores) + ", the cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    app.add_option(
           "-m,--memory", settings->memoryMiB,
           "memory all jobs may hold at once, in MiB, 16 or more (default: " +
               std::to_string(settings->memoryMiB) +
               ", half the physical memory); an image counts its file and about " +
               std::to_string(vistrel::tools::kBytesPerPixel) + " bytes a pixel (" +
               std::to_string(vistrel::tools::kBytesPerPixel + vistrel::tools::kAnnotateBytesPerPixel) +
               " with --annotate) and waits for its share")
        ->type_name("MIB")
        ->check(CLI::Range(16L, 1L << 30));
    app.add_flag("--accuracy", settings->accuracy,
                 "score answers against <image>.json sidecars: per scene, images with IoU >= 0.9, mean IoU");
    app.add_flag("--refine", settings->refine,
                 "also the refined locator's answer: a \"refined\" field in each JSON row (found, x, y, width, "
                 "height, confidence, kind, views), with --debug DIR/<name>.refine.png, with --accuracy its own "
                 "table");
    app.add_option("operands", settings->operands, "images and folders");

    const int done = vistrel::tools::ParseCommandLine(&app, argc, argv);
    if (done >= 0) return done;
    settings->csv = format == "csv";
    settings->mp4 = container == "mp4";
    settings->dicomTruth = truth == "dicom";
    if (truth != "sidecar" && truth != "dicom") settings->truthFile = truth;
    if (settings->csv && settings->refine && !settings->accuracy) {
        std::fprintf(stderr, "vistrel-crop: --refine adds a field to JSON rows; it has no CSV columns\n");
        return 2;
    }
    if (settings->operands.empty()) {
        std::fprintf(stderr,
                     "vistrel-crop: no image or folder given\nUsage: %s\nTry 'vistrel-crop --help'.\n",
                     kUsage);
        return 2;
    }
    return -1;
}

bool MakePictureFolders(const Settings& settings) {
    for (const std::string* dir : {&settings.annotateDir, &settings.debugDir, &settings.cropDir,
                                   &settings.maskDir, &settings.blankDir, &settings.reportDir}) {
        std::error_code ec;
        if (!dir->empty() && !fs::create_directories(*dir, ec) && ec) {
            std::fprintf(stderr, "vistrel-crop: %s: cannot create folder (%s)\n", dir->c_str(),
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

// Images and clips by extension, DICOM by extension or by its preamble.
bool IsImageName(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> kExtensions = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"};
    return kExtensions.count(ext) != 0 ||
           vistrel::tools::KindOfFile(path) != vistrel::tools::MediaKind::kStill;
}

// What a folder that cannot be listed says in its row.
std::string ListingError(const std::error_code& ec) {
    if (ec == std::errc::permission_denied) return "permission denied";
    return "cannot list folder: " + ec.message();
}

// A folder's image files (regular files, by extension) and, when `recursive`, those of its
// subfolders (not through links); a folder that cannot be listed is found with its error.
void ListFolder(const fs::path& folder, bool recursive,
                std::vector<std::pair<fs::path, std::string>>* found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (recursive && it->is_directory(kind) && !it->is_symlink(kind)) {
            ListFolder(it->path(), true, found);
        } else if (it->is_regular_file(kind) && IsImageName(it->path())) {
            found->emplace_back(it->path(), "");
        }
    }
    if (ec) found->emplace_back(folder, ListingError(ec));
}

// Files as given; folders expand to their image files, sorted by path.
std::vector<Input> CollectInputs(const std::vector<std::string>& operands, bool recursive) {
    std::vector<Input> inputs;
    for (const std::string& operand : operands) {
        const fs::path path(operand);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            inputs.push_back({operand, path, path.stem(), ""});
            continue;
        }
        std::vector<std::pair<fs::path, std::string>> found;
        ListFolder(path, recursive, &found);
        if (found.empty()) {
            inputs.push_back({operand,
                              path,
                              {},
                              recursive ? "no image files in this folder or below"
                                        : "no image files in this folder (--recursive descends)"});
            continue;
        }
        std::sort(found.begin(), found.end());
        for (const auto& [file, error] : found) {
            fs::path stem = file.lexically_relative(path);
            stem.replace_extension();
            inputs.push_back({file == path ? operand : file.string(), file, stem, error});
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

// The accuracy table: one line per scene kind, then "all".
std::string AccuracyTable(const std::map<std::string, SceneScore>& scores) {
    const auto line = [](const std::string& scene, const SceneScore& score) {
        char text[128];
        std::snprintf(text, sizeof text, "%-12s %7ld %9ld %9.3f\n", scene.c_str(), score.images, score.good,
                      score.iouSum / score.images);
        return std::string(text);
    };
    char header[128];
    std::snprintf(header, sizeof header, "%-12s %7s %9s %9s\n", "scene", "images", "IoU>=0.9", "mean IoU");
    std::string table = header;
    SceneScore all;
    for (const auto& [scene, score] : scores) {
        table += line(scene, score);
        all.images += score.images;
        all.good += score.good;
        all.iouSum += score.iouSum;
    }
    if (all.images > 0) table += line("all", all);
    return table;
}

// A report thumbnail's name inside the report folder, by input number (names never clash).
fs::path ReportThumbnailName(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "thumbs/%06zu.jpg", i + 1);
    return name;
}

// What each input asks of CropFile: its path and where its pictures go.
std::vector<CropRequest> MakeRequests(const std::vector<Input>& inputs, const Settings& settings) {
    const std::vector<fs::path> annotate = settings.annotateDir.empty()
                                               ? std::vector<fs::path>(inputs.size())
                                               : PictureStems(inputs, settings.annotateDir, ".png");
    const std::vector<fs::path> debug = settings.debugDir.empty()
                                            ? std::vector<fs::path>(inputs.size())
                                            : PictureStems(inputs, settings.debugDir, ".gray.png");
    const auto stems = [&](const std::string& dir) {
        return dir.empty() ? std::vector<fs::path>(inputs.size()) : PictureStems(inputs, dir, ".png");
    };
    const std::vector<fs::path> crop = stems(settings.cropDir);
    const std::vector<fs::path> mask = stems(settings.maskDir);
    const std::vector<fs::path> blank = stems(settings.blankDir);
    std::vector<CropRequest> requests(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        requests[i].path = inputs[i].path;
        if (!annotate[i].empty()) requests[i].annotatePng = annotate[i].string() + ".png";
        requests[i].debugStem = debug[i];
        requests[i].frames = settings.frames;
        requests[i].outputs.cropStem = crop[i];
        if (!mask[i].empty()) requests[i].outputs.maskPng = mask[i].string() + ".png";
        requests[i].outputs.blankStem = blank[i];
        requests[i].outputs.mp4 = settings.mp4;
        if (!settings.reportDir.empty() && inputs[i].error.empty())
            requests[i].thumbnailPng = fs::path(settings.reportDir) / ReportThumbnailName(i);
        requests[i].refine = settings.refine;
    }
    return requests;
}

// Every input takes its turn at the budget, even one that only reports an error.
CropAnswer AnswerInput(const Input& input, const CropRequest& request, vistrel::tools::BudgetShare* share) {
    vistrel::tools::WaitForTurn(share);
    CropAnswer answer;
    if (!input.error.empty()) {
        answer.error = input.error;
        return answer;
    }
    try {
        return vistrel::tools::CropFile(request, share);
    } catch (const std::exception& e) {
        answer.error = std::string("failed: ") + e.what();
    }
    return answer;
}

// Answers inputs 0..count-1 on `jobs` threads and hands each answer to `deliver` on this
// thread, in input order, as soon as it is next. `deliver` returns false to stop the batch:
// the workers take no further input.
void AnswerInOrder(size_t count, long jobs, const std::function<CropAnswer(size_t)>& answerOne,
                   const std::function<bool(size_t, CropAnswer&&)>& deliver) {
    std::vector<std::optional<CropAnswer>> answers(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        // An input once taken is always answered: a later one may be waiting for its turn.
        while (!stopped) {
            const size_t i = next++;
            if (i >= count) break;
            CropAnswer answer = answerOne(i);
            std::lock_guard<std::mutex> lock(mutex);
            answers[i] = std::move(answer);
            ready.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(static_cast<size_t>(jobs), count); ++t) threads.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        CropAnswer answer;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return answers[i].has_value(); });
            answer = std::move(*answers[i]);
            answers[i].reset();
        }
        if (!deliver(i, std::move(answer))) {
            stopped = true;
            break;
        }
    }
    for (std::thread& thread : threads) thread.join();
}

// What the batch has seen so far: errors, answers without a rectangle, the scores, and why
// the output could not be written.
struct Tally {
    bool anyError = false;
    bool anyFalse = false;
    std::map<std::string, SceneScore> scores;
    std::map<std::string, SceneScore> refinedScores;  // with --refine
    std::string outputFailure;
};

// The truth a DICOM file carries: the union of its 2D ultrasound regions, scored as "dicom".
bool DicomTruth(const CropAnswer& answer, vistrel::tools::Sidecar* truth, std::string* error) {
    if (!answer.dicom) {
        *error = "--truth dicom needs DICOM files";
        return false;
    }
    cv::Rect all;
    if (!vistrel::tools::ScanRegionBox(answer.regions, &all)) {
        *error = "no 2D ultrasound region to score against";
        return false;
    }
    truth->scene = "dicom";
    truth->truth = all;
    return true;
}

// The truth a corrections file gives a file, scored as "reviewed".
bool ReviewedTruth(const Settings& settings, const Input& input, vistrel::tools::Sidecar* truth, std::string* error) {
    const auto entry = settings.truthSet.byFile.find(input.shown);
    if (entry == settings.truthSet.byFile.end()) {
        *error = "no entry in " + settings.truthFile;
        return false;
    }
    truth->scene = "reviewed";
    truth->truth.reset();
    if (entry->second.found) truth->truth = entry->second.rect;
    return true;
}

// The message for an input, if any; with --accuracy, the answer scored against its sidecar.
std::string Account(const Settings& settings, const Input& input, const CropAnswer& answer, Tally* tally) {
    if (!answer.error.empty()) return answer.error;
    tally->anyFalse = tally->anyFalse || !answer.found;
    if (settings.accuracy) {
        vistrel::tools::Sidecar sidecar;
        std::string sidecarError;
        if (settings.dicomTruth) {
            if (!DicomTruth(answer, &sidecar, &sidecarError)) return sidecarError;
        } else if (!settings.truthFile.empty()) {
            if (!ReviewedTruth(settings, input, &sidecar, &sidecarError)) return sidecarError;
        } else if (!vistrel::tools::ReadSidecar(input.path, &sidecar, &sidecarError)) {
            return sidecarError;
        }
        const double iou = Score(sidecar, answer);
        SceneScore& score = tally->scores[sidecar.scene];
        ++score.images;
        score.good += iou >= kGoodIou ? 1 : 0;
        score.iouSum += iou;
        if (answer.refined.asked) {
            CropAnswer refined;
            refined.found = answer.refined.found;
            refined.rect = answer.refined.scan.rect;
            const double refinedIou = Score(sidecar, refined);
            SceneScore& refinedScore = tally->refinedScores[sidecar.scene];
            ++refinedScore.images;
            refinedScore.good += refinedIou >= kGoodIou ? 1 : 0;
            refinedScore.iouSum += refinedIou;
        }
    }
    return answer.outputError;
}

// One row on stdout; false with tally->outputFailure set when it could not be written.
bool WriteRow(const Settings& settings, const vistrel::tools::Row& row, const CropAnswer& answer,
              Tally* tally) {
    std::string line;
    if (settings.format == "ffmpeg" || settings.format == "clip") {
        line = vistrel::tools::RectangleLines(row.value("file", std::string()), answer,
                                              settings.format == "clip");
    } else {
        line = settings.csv ? vistrel::tools::CsvLine(row, vistrel::tools::CsvColumns()) + "\n"
                            : vistrel::tools::JsonLine(row) + "\n";
    }
    return vistrel::tools::WriteOut(line, &tally->outputFailure);
}

// One answer in its place: its warning and message on stderr, its row on stdout (not with
// --accuracy). False when the row could not be written: the rest would go nowhere.
bool Deliver(const Settings& settings, const Input& input, const vistrel::tools::Row& row,
             const CropAnswer& answer, Tally* tally, vistrel::tools::ProgressBar* progress) {
    const std::string message = Account(settings, input, answer, tally);
    if (!answer.warning.empty()) {
        progress->Clear();
        std::fprintf(stderr, "vistrel-crop: %s: warning: %s\n", input.shown.c_str(), answer.warning.c_str());
    }
    if (!answer.correctionError.empty()) {
        tally->anyError = true;
        progress->Clear();
        std::fprintf(stderr, "vistrel-crop: %s: correction skipped: %s\n", input.shown.c_str(),
                     answer.correctionError.c_str());
    }
    if (!message.empty()) {
        tally->anyError = true;
        progress->Clear();
        std::fprintf(stderr, "vistrel-crop: %s: %s\n", input.shown.c_str(), message.c_str());
    }
    return settings.accuracy || WriteRow(settings, row, answer, tally);
}

// Grep-style: 2 when any input could not be answered or the output could not be written,
// else 1 when any was answered false.
int ExitStatus(const Settings& settings, const Tally& tally) {
    if (!tally.outputFailure.empty()) {
        std::fprintf(stderr, "vistrel-crop: %s\n", tally.outputFailure.c_str());
        return 2;
    }
    if (tally.anyError) return 2;
    return !settings.accuracy && tally.anyFalse ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    vistrel::tools::GuardStandardDescriptors();
    vistrel::tools::QuietDicomLibrary();
    Settings settings;
    if (const int done = ReadSettings(argc, argv, &settings); done >= 0) return done;
    if (!MakePictureFolders(settings)) return 2;
    const std::vector<Input> inputs = CollectInputs(settings.operands, settings.recursive);
    std::vector<CropRequest> requests = MakeRequests(inputs, settings);
    bool correctionProblems = false;
    if (!settings.truthFile.empty() && !vistrel::tools::LoadCorrections(settings.truthFile, &settings.truthSet, &correctionProblems))
        return 2;
    if (!settings.correctionsFile.empty()) {
        vistrel::tools::CorrectionSet corrections;
        if (!vistrel::tools::LoadCorrections(settings.correctionsFile, &corrections, &correctionProblems)) return 2;
        std::vector<std::string> names;
        for (const Input& input : inputs) names.push_back(input.error.empty() ? input.shown : "");
        const auto matched = vistrel::tools::MatchCorrections(corrections, settings.correctionsFile, names, &correctionProblems);
        for (size_t i = 0; i < inputs.size(); ++i) requests[i].correction = matched[i];
    }

    vistrel::tools::ProgressBar progress(
        vistrel::tools::IsTerminal(stderr) && inputs.size() >= kProgressLeastImages, inputs.size());
    vistrel::tools::MemoryBudget budget;
    budget.total = static_cast<uint64_t>(settings.memoryMiB) << 20;
    Tally tally;
    tally.anyError = correctionProblems;
    std::vector<vistrel::tools::Row> report;
    if (!settings.accuracy && settings.csv)
        vistrel::tools::WriteOut(vistrel::tools::CsvHeader(vistrel::tools::CsvColumns()) + "\n",
                                 &tally.outputFailure);
    if (tally.outputFailure.empty()) {
        AnswerInOrder(
            inputs.size(), settings.jobs,
            [&](size_t i) {
                vistrel::tools::BudgetShare share(&budget, i);
                return AnswerInput(inputs[i], requests[i], &share);
            },
            [&](size_t i, CropAnswer&& answer) {
                const vistrel::tools::Row row = vistrel::tools::AnswerRow(inputs[i].shown, answer);
                const bool written = Deliver(settings, inputs[i], row, answer, &tally, &progress);
                progress.Update(i + 1);
                if (!settings.reportDir.empty())
                    report.push_back(vistrel::tools::ReviewRecord(
                        row, answer, requests[i].thumbnailPng.empty() ? fs::path() : ReportThumbnailName(i)));
                return written;
            });
    }
    progress.Clear();
    if (!settings.reportDir.empty()) {
        std::string reportError;
        if (!vistrel::tools::WriteReviewPage(settings.reportDir, report, &reportError)) {
            std::fprintf(stderr, "vistrel-crop: %s\n", reportError.c_str());
            tally.anyError = true;
        }
    }

    if (settings.accuracy && tally.outputFailure.empty())
        vistrel::tools::WriteOut(AccuracyTable(tally.scores), &tally.outputFailure);
    if (settings.accuracy && settings.refine && tally.outputFailure.empty())
        vistrel::tools::WriteOut("refined:\n" + AccuracyTable(tally.refinedScores), &tally.outputFailure);
    if (tally.outputFailure.empty()) vistrel::tools::FinishOut(&tally.outputFailure);
    return ExitStatus(settings, tally);
}

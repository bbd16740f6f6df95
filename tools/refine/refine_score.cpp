// vistrel-refine-score: CropImage's and the refined answer side by side, scored against
// the truth, on a folder of captures described by a manifest or on generated screens with
// their perturbed copies; on a folder also cross-validated over the captures' sources.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "corrections_file.h"
#include "folds.h"
#include "refine.h"
#include "refine_pictures.h"
#include "rows.h"
#include "scoring.h"
#include "synthetic_perturb.h"
#include "synthetic_screen.h"
#include "vistrel.h"

namespace {

namespace fs = std::filesystem;
using vistrel::refine::LocateOptions;
using vistrel::tools::IntersectionOverUnion;

// An answer is right when it is the same scan as the truth.
constexpr double kRight = vistrel::tools::kSameScanIou;

// What every mode shares: threads, output, the evidence pictures and how the locator runs.
struct Settings {
    // --jobs keeps this between 1 and 64. AnswerAll starts this many threads even when there are
    // fewer cases.
    int workers = 6;
    bool quiet = false;
    fs::path debug;        // where the evidence pictures go, empty for none
    std::string only;      // generated screens: only names holding this
    LocateOptions options; // the locator's defaults, or the rules alone
};

// One screen to answer, made inside the worker thread that answers it, so its pixels are held only
// while that thread needs them. The options may carry a plain pointer to a fold's weights, which
// must stay alive until AnswerAll returns.
struct Case {
    std::string name;
    cv::Mat image;  // CV_8UC3 or CV_8UC4
    std::optional<cv::Rect> truth;
    LocateOptions options;  // how this case is answered (its fold's weights in cross-validation)
};

// What is left of a case once its image is gone. The "-" in confidence and kind stays when the
// refined locator finds nothing; it equals none of the names in kLevels, so such an answer counts
// under no level.
struct Outcome {
    std::string name;
    double crop = 0.0;     // IoU; for a screen without scan 1 when nothing was found
    double refined = 0.0;
    std::string confidence = "-";
    std::string kind = "-";
    // The answers themselves, for the answers file.
    bool cropFound = false;
    cv::Rect cropRect;
    bool found = false;
    cv::Rect rect;
    std::vector<cv::Rect> views;
    std::optional<cv::Rect> truth;
    cv::Size size;
};

// A screen without a scan is scored all or nothing: 1 for finding nothing, 0 for any rectangle.
// With a truth, a miss is 0 and an answer gets its overlap, so a mean over both kinds of screen
// stays between 0 and 1.
double Score(bool found, const cv::Rect& answer, const std::optional<cv::Rect>& truth) {
    if (!truth) return found ? 0.0 : 1.0;
    return found ? IntersectionOverUnion(answer, *truth) : 0.0;
}

// The scan goes over as null when nothing was found, because it then holds no answer to draw. A
// picture that cannot be written leaves the scores untouched.
void DrawEvidence(const Case& c, const vistrel::refine::RefinedScan& scan, const vistrel::refine::RefineTrace& trace,
                  bool found, const fs::path& debug) {
    const cv::Mat picture = vistrel::tools::DrawRefineEvidence(c.image, found ? &scan : nullptr, trace, c.truth);
    // A capture's name ends in its image file's extension; a generated name has none but may
    // hold a dot ("downscale-1.5-...").
    const fs::path name(c.name);
    // Taking the stem of a generated name would cut it at its last dot: "downscale-1.5-a" would
    // shrink to "downscale-1". For a capture, stem also drops any folders in the name.
    const bool image =
        name.extension() == ".png" || name.extension() == ".jpg" || name.extension() == ".jpeg";
    const std::string stem = image ? name.stem().string() : c.name;
    if (!picture.empty()) cv::imwrite((debug / (stem + ".png")).string(), picture);
}

// Runs CropImage and the refined locator on the same pixels and scores both against the same
// truth. Results go into the returned Outcome alone, so the threads of AnswerAll share nothing
// through it.
Outcome Answer(const Case& c, const fs::path& debug) {
    // step is the length of a row in bytes and may exceed columns times channels when rows are
    // padded, so it is passed along and not worked out.
    const ImageInfo info{c.image.cols, c.image.rows, static_cast<int32_t>(c.image.step), c.image.channels()};
    Outcome out;
    out.name = c.name;
    out.truth = c.truth;
    out.size = c.image.size();
    RegionRect cropAnswer{0, 0, 0, 0};
    out.cropFound = CropImage(c.image.data, &info, &cropAnswer);
    if (out.cropFound) out.cropRect = cv::Rect(cropAnswer.x, cropAnswer.y, cropAnswer.width, cropAnswer.height);
    out.crop = Score(out.cropFound, out.cropRect, c.truth);
    vistrel::refine::RefinedScan scan;
    vistrel::refine::RefineTrace trace;
    const bool found =
        vistrel::refine::LocateScan(c.image.data, info, &scan, debug.empty() ? nullptr : &trace, c.options);
    if (!debug.empty()) DrawEvidence(c, scan, trace, found, debug);
    out.refined = Score(found, scan.rect, c.truth);
    out.found = found;
    if (found) {
        out.rect = scan.rect;
        out.views = scan.views;
        out.confidence = vistrel::refine::ConfidenceName(scan.confidence);
        out.kind = vistrel::refine::ScanKindName(scan.kind);
    }
    return out;
}

// Runs every case on the settings' threads, keeping the order.
std::vector<Outcome> AnswerAll(const std::vector<std::function<Case()>>& makers, const Settings& settings) {
    // Sized before the threads start: each index is written by one thread and the vector never
    // moves, so no lock is needed, and outcomes[i] belongs to makers[i] whatever order the work
    // ends in.
    std::vector<Outcome> outcomes(makers.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < settings.workers; ++w) {
        threads.emplace_back([&] {
            // next++ hands out each index once, so a slow case holds up only its own thread. The
            // maker runs here, which limits the images in use to one per thread. Nothing may throw
            // out of this loop: an exception that leaves a thread's function ends the program.
            for (size_t i = next++; i < makers.size(); i = next++) outcomes[i] = Answer(makers[i](), settings.debug);
        });
    }
    // The lambdas refer to locals of this function, so it must not return before they have all
    // finished.
    for (std::thread& t : threads) t.join();
    return outcomes;
}

struct Summary {
    int total = 0, cropRight = 0, refinedRight = 0, high = 0, highRight = 0, worse = 0;
    double cropSum = 0, refinedSum = 0;
};

Summary Summarise(const std::vector<Outcome>& outcomes) {
    Summary s;
    for (const Outcome& o : outcomes) {
        ++s.total;
        s.cropRight += o.crop >= kRight;
        s.refinedRight += o.refined >= kRight;
        s.cropSum += o.crop;
        s.refinedSum += o.refined;
        if (o.confidence == "high") {
            ++s.high;
            s.highRight += o.refined >= kRight;
        }
        // A loss of up to 0.02 is let pass: from a right 0.95, a refined 0.92 counts as worse and
        // 0.94 does not. SummariseCv counts by another rule, so the two numbers cannot be
        // compared.
        s.worse += o.crop >= kRight && o.refined < o.crop - 0.02;
    }
    return s;
}

// With --only, a batch can come out empty; the tests on total then print zeros where a division by
// zero would give NaN.
void PrintSummary(const char* label, const Summary& s) {
    std::printf("%-14s n=%-4d crop %4d right (mean %.3f)  refined %4d right (mean %.3f, %.1f %%)  "
                "high %d of which right %d  worse %d\n",
                label, s.total, s.cropRight, s.total ? s.cropSum / s.total : 0.0, s.refinedRight,
                s.total ? s.refinedSum / s.total : 0.0, s.total ? 100.0 * s.refinedRight / s.total : 0.0, s.high,
                s.highRight, s.worse);
}

// Expects x,y,width,height as in "10,20,300,200". sscanf returns how many numbers it read, so
// "10,20,300" gives 3 and fails with *box untouched. Text after the fourth number is not looked
// at.
bool ParseBox(const std::string& text, cv::Rect* box) {
    int x, y, w, h;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return false;
    *box = cv::Rect(x, y, w, h);
    return true;
}

// One scored row of MANIFEST.tsv.
struct Capture {
    std::string file;   // the name in the manifest, a file beside it
    std::string group;  // its group, or its file name when the manifest gives none
    std::optional<cv::Rect> truth;  // none: a screen without a scan (a reviewed truth only)
    // -1 until ReadManifest assigns it. Captures from a corrections file keep -1, so they must not
    // reach CrossValidate's code, which uses the fold as an index.
    int fold = -1;
};

// The manifest's column of the capture's group (file, source, license, resolution, box,
// notes, views, group).
constexpr size_t kGroupColumn = 7;

// The rows with a truth box and a plain file name, in the manifest's order, each with its
// fold; nullopt when the folder has no manifest.
std::optional<std::vector<Capture>> ReadManifest(const fs::path& folder) {
    std::ifstream manifest(folder / "MANIFEST.tsv");
    if (!manifest) return std::nullopt;
    std::string line;
    // The first line is dropped unread, so a manifest has to start with its header or lose a
    // capture.
    std::getline(manifest, line);  // header
    std::vector<Capture> captures;
    while (std::getline(manifest, line)) {
        // A file saved with CRLF would otherwise carry the '\r' into its last field, and a group
        // name with it would not equal the same name without.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, '\t')) fields.push_back(field);
        Capture capture;
        cv::Rect box;
        // The box is the fifth field. A row that is too short or whose box does not parse is left
        // out without a message, and so has no weight in the folds.
        if (fields.size() < 5 || !ParseBox(fields[4], &box)) continue;
        capture.truth = box;
        if ((folder / fields[0]).filename() != fs::path(fields[0]).filename()) continue;  // names only, no paths
        capture.file = fields[0];
        // Splitting at tabs yields no field after a trailing tab, so an empty last column can be
        // missing from fields. The size test covers that and a manifest without the column.
        capture.group = vistrel::tools::GroupOf(fields[0], fields.size() > kGroupColumn ? fields[kGroupColumn] : "");
        captures.push_back(capture);
    }
    // Folds are worked out over the kept rows together, so adding, removing or regrouping a row
    // can move other groups too. Weights made per fold belong to one state of the manifest: after
    // such a change, a fold-K.vnet may be scored on captures it was trained on.
    std::vector<std::string> groups;
    for (const Capture& c : captures) groups.push_back(c.group);
    const std::vector<int> folds = vistrel::tools::AssignFolds(groups);
    for (size_t i = 0; i < captures.size(); ++i) captures[i].fold = folds[i];
    return captures;
}

// Returns a maker, not the case: the image is read when a worker calls it. The closure copies its
// arguments and so outlives them, but its options still point to the same weights. With an empty
// folder the path is the file name as it stands.
std::function<Case()> CaptureMaker(const fs::path& folder, const Capture& capture, const LocateOptions& options) {
    return [file = folder / capture.file, capture, options] {
        Case c;
        c.name = capture.file;
        // IMREAD_COLOR gives three 8-bit channels whatever the file holds, so captures with alpha
        // or in grey reach both locators as BGR.
        c.image = cv::imread(file.string(), cv::IMREAD_COLOR);
        c.truth = capture.truth;
        c.options = options;
        return c;
    };
}

vistrel::tools::Row RectRow(const cv::Rect& r) { return vistrel::tools::Row::array({r.x, r.y, r.width, r.height}); }

// One line of the answers file: the capture, its truth and both answers.
std::string AnswerLine(const Capture& capture, const Outcome& o, bool withFold) {
    using vistrel::tools::Row;
    Row row;
    vistrel::tools::SetFileName(&row, "file", capture.file);
    row["group"] = capture.group;
    if (withFold) row["fold"] = capture.fold;
    // A default Row is JSON null. It marks a screen without a scan here, and below an answer that
    // was not given, so a reader can tell that from an empty rectangle.
    row["truth"] = capture.truth ? RectRow(*capture.truth) : Row();
    Row crop;
    crop["found"] = o.cropFound;
    crop["rect"] = o.cropFound ? RectRow(o.cropRect) : Row();
    // Without a truth this holds Score's 1 or 0, not an overlap.
    crop["iou"] = o.crop;
    row["crop"] = crop;
    Row refined;
    refined["found"] = o.found;
    refined["rect"] = o.found ? RectRow(o.rect) : Row();
    refined["iou"] = o.refined;
    refined["confidence"] = o.found ? Row(o.confidence) : Row();
    refined["kind"] = o.found ? Row(o.kind) : Row();
    // Stays [] when nothing was found, since Answer copies the views only for a found scan.
    Row views = Row::array();
    for (const cv::Rect& v : o.views) views.push_back(RectRow(v));
    refined["views"] = views;
    row["refined"] = refined;
    row["width"] = o.size.width;
    row["height"] = o.size.height;
    return vistrel::tools::JsonLine(row);
}

// Writes the answers file when one was asked for; false (with a message) when it cannot be written.
bool WriteAnswers(const fs::path& path, const std::vector<Capture>& captures, const std::vector<Outcome>& outcomes,
                  bool withFold) {
    if (path.empty()) return true;
    std::ofstream out(path);
    // captures and outcomes run in step: the makers are built in the captures' order, and
    // AnswerAll keeps it. A shorter outcomes list would be read past its end.
    for (size_t i = 0; i < captures.size(); ++i) out << AnswerLine(captures[i], outcomes[i], withFold) << '\n';
    // Without the flush, text still in the buffer could fail to reach the file after the test had
    // passed.
    out.flush();
    if (!out) {
        std::fprintf(stderr, "vistrel-refine-score: cannot write the answers to %s\n", path.string().c_str());
        return false;
    }
    return true;
}

// Checks before any work is done that the answers file can be made.
bool AnswersWritable(const fs::path& path) {
    if (path.empty()) return true;
    // Opening for output makes the file or empties an existing one, so the answers of an earlier
    // run are gone from here on, even if this run stops before WriteAnswers.
    std::ofstream out(path);
    if (out) return true;
    std::fprintf(stderr, "vistrel-refine-score: cannot write the answers to %s\n", path.string().c_str());
    return false;
}

// The captures of a folder (files beside its manifest) or of a reviewed truth (files as named).
int ScoreCaptures(const fs::path& folder, const std::vector<Capture>& captures, const Settings& settings,
                  const fs::path& answers) {
    if (!AnswersWritable(answers)) return 2;
    std::vector<std::function<Case()>> makers;
    for (const Capture& capture : captures) makers.push_back(CaptureMaker(folder, capture, settings.options));
    const std::vector<Outcome> outcomes = AnswerAll(makers, settings);
    if (!settings.quiet) {
        // The mark follows the same test as worse in Summarise; the two have to change together or
        // the marks will not add up to the printed count.
        for (const Outcome& o : outcomes)
            std::printf("%-36s crop %.3f  refined %.3f  %-6s %-9s%s\n", o.name.c_str(), o.crop, o.refined,
                        o.confidence.c_str(), o.kind.c_str(),
                        o.crop >= kRight && o.refined < o.crop - 0.02 ? "  WORSE" : "");
    }
    PrintSummary("captures", Summarise(outcomes));
    return WriteAnswers(answers, captures, outcomes, false) ? 0 : 2;
}

int ScoreFolder(const fs::path& folder, const Settings& settings, const fs::path& answers) {
    const std::optional<std::vector<Capture>> captures = ReadManifest(folder);
    // Only a manifest that cannot be opened ends here. One with no usable row gives an empty list
    // and goes on as zero captures.
    if (!captures) {
        std::fprintf(stderr, "vistrel-refine-score: no MANIFEST.tsv in the folder\n");
        return 2;
    }
    return ScoreCaptures(folder, *captures, settings, answers);
}

// A corrections file as the truth: every entry whose file can be read is a capture of its own
// group; an entry that cannot be used is named, skipped and makes the exit status 2.
int ScoreReviewed(const fs::path& truth, const Settings& settings, const fs::path& answers) {
    vistrel::tools::CorrectionSet set;
    std::string error;
    if (!vistrel::tools::ReadCorrections(truth, &set, &error)) {
        std::fprintf(stderr, "vistrel-refine-score: %s\n", error.c_str());
        return 2;
    }
    // Set by problems inside the corrections file and, below, by files that are not there; the
    // other entries are still scored.
    bool skipped = !set.problems.empty();
    for (const std::string& problem : set.problems)
        std::fprintf(stderr, "vistrel-refine-score: %s: %s; skipped\n", truth.string().c_str(), problem.c_str());
    std::vector<Capture> captures;
    for (const auto& [file, correction] : set.byFile) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            std::fprintf(stderr, "vistrel-refine-score: %s: no such file; skipped\n", file.c_str());
            skipped = true;
            continue;
        }
        Capture capture;
        capture.file = file;
        capture.group = file;
        // A correction that says there is no scan leaves truth empty, and Score then rewards
        // finding nothing.
        if (correction.found) capture.truth = correction.rect;
        captures.push_back(capture);
    }
    // The empty folder makes CaptureMaker use each name as given. A skipped entry then turns a
    // status of 0 into 2, so a partial run does not pass for a whole one.
    const int status = ScoreCaptures({}, captures, settings, answers);
    return status == 0 && skipped ? 2 : status;
}

// Reads no image. The folds come from the same ReadManifest that CrossValidate uses, so training
// sets built from this list match the folds that --cv scores.
int PrintFolds(const fs::path& folder) {
    const std::optional<std::vector<Capture>> captures = ReadManifest(folder);
    if (!captures) {
        std::fprintf(stderr, "vistrel-refine-score: no MANIFEST.tsv in the folder\n");
        return 2;
    }
    std::printf("file\tgroup\tfold\n");
    for (const Capture& c : *captures) std::printf("%s\t%s\t%d\n", c.file.c_str(), c.group.c_str(), c.fold);
    return 0;
}

// The confidence levels, in the order the table shows them.
constexpr std::array<const char*, 3> kLevels = {"high", "medium", "low"};

// One row of the cross-validation table. "Made worse" is strict: CropImage right and the
// refined answer not, however close it came.
struct CvSummary {
    int captures = 0, groups = 0, cropRight = 0, refinedRight = 0, madeWorse = 0;
    double cropSum = 0.0, refinedSum = 0.0;
    // Both are indexed like kLevels: given[0] counts the "high" answers and right[0] those of them
    // that were right. PrintTargets relies on high at 0 and medium at 1.
    std::array<int, kLevels.size()> given{}, right{};
};

// Sums up one fold, or the whole set for a negative fold. As a group lies in one fold only, the
// captures and groups of the fold rows add up to those of the whole.
CvSummary SummariseCv(const std::vector<Capture>& captures, const std::vector<Outcome>& outcomes, int fold) {
    CvSummary s;
    std::set<std::string> groups;
    for (size_t i = 0; i < captures.size(); ++i) {
        if (fold >= 0 && captures[i].fold != fold) continue;
        const Outcome& o = outcomes[i];
        groups.insert(captures[i].group);
        ++s.captures;
        s.cropRight += o.crop >= kRight;
        s.refinedRight += o.refined >= kRight;
        s.cropSum += o.crop;
        s.refinedSum += o.refined;
        // No margin here, unlike in Summarise: with the bar at 0.9, a fall from 0.901 to 0.899
        // counts, while one from 0.99 to 0.91 does not.
        s.madeWorse += o.crop >= kRight && o.refined < kRight;
        for (size_t level = 0; level < kLevels.size(); ++level) {
            if (o.confidence != kLevels[level]) continue;
            ++s.given[level];
            s.right[level] += o.refined >= kRight;
        }
    }
    s.groups = static_cast<int>(groups.size());
    return s;
}

double Share(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

std::string RightOfGiven(int right, int given) { return std::to_string(right) + "/" + std::to_string(given); }

void PrintCvRow(const std::string& label, const CvSummary& s) {
    std::printf("%-6s %8d %6d %9.1f %% %11.1f %% %8.3f %11.3f", label.c_str(), s.captures, s.groups,
                Share(s.cropRight, s.captures), Share(s.refinedRight, s.captures),
                s.captures ? s.cropSum / s.captures : 0.0, s.captures ? s.refinedSum / s.captures : 0.0);
    for (size_t level = 0; level < kLevels.size(); ++level)
        std::printf(" %8s", RightOfGiven(s.right[level], s.given[level]).c_str());
    std::printf(" %10d\n", s.madeWorse);
}

// The targets on the whole set; a level nothing was given at meets its target.
bool PrintTargets(const CvSummary& all) {
    struct Target {
        const char* name;
        double value;      // percent, or a count for "made worse"
        double needed;
        bool atLeast;      // value >= needed, else value <= needed
        bool percent;
        // Changes the printed line only; that the target counts as met comes from the 100 put in
        // value.
        bool none = false;  // no answer at that confidence: nothing to be wrong about
    };
    // The share the refined answer must reach, and how sure a "high" and a "medium" must be.
    constexpr double kRefinedTarget = 90.0, kHighTarget = 98.0, kMediumTarget = 80.0;
    // For a level that was not given, Share would return 0 and miss the target, so 100 is used.
    // With answers, 19 right of 20 "high" make 95 %, below the 98 needed. The first target has no
    // such exception: a set without captures misses it.
    const bool noHigh = all.given[0] == 0, noMedium = all.given[1] == 0;
    const std::vector<Target> targets = {
        {"refined IoU >= 0.9", Share(all.refinedRight, all.captures), kRefinedTarget, true, true},
        {"high right", noHigh ? 100.0 : Share(all.right[0], all.given[0]), kHighTarget, true, true, noHigh},
        {"medium right", noMedium ? 100.0 : Share(all.right[1], all.given[1]), kMediumTarget, true, true, noMedium},
        {"made worse", static_cast<double>(all.madeWorse), 0.0, false, false},
    };
    bool met = true;
    std::printf("\ntargets, all folds:\n");
    for (const Target& t : targets) {
        const bool ok = t.atLeast ? t.value >= t.needed : t.value <= t.needed;
        met = met && ok;
        if (t.none)
            std::printf("  %-20s   none     needs %s %5.1f %%   met\n", t.name, t.atLeast ? ">=" : "<=", t.needed);
        else if (t.percent)
            std::printf("  %-20s %6.1f %%   needs %s %5.1f %%   %s\n", t.name, t.value, t.atLeast ? ">=" : "<=",
                        t.needed, ok ? "met" : "NOT MET");
        else
            std::printf("  %-20s %6.0f     needs %s %5.0f     %s\n", t.name, t.value, t.atLeast ? ">=" : "<=",
                        t.needed, ok ? "met" : "NOT MET");
    }
    std::printf("%s\n", met ? "all targets met" : "targets not met");
    return met;
}

// Reads a fold's weights; empty with a message when the file is missing, unreadable or empty.
std::vector<uint8_t> ReadWeights(const fs::path& path, int fold) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> blob;
    // istreambuf_iterator takes the bytes as they are, white space included. It also leaves the
    // stream's state alone at the end of the file, so the message below can tell an empty file
    // from one that did not open.
    if (in) blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (blob.empty())
        std::fprintf(stderr, "vistrel-refine-score: no weights for fold %d: %s is %s\n", fold, path.string().c_str(),
                     in ? "empty" : "missing or unreadable");
    return blob;
}

struct CvRequest {
    fs::path folder;
    fs::path models;   // DIR holding fold-K.vnet, empty for one set of options for every fold
    fs::path answers;  // the answers file, empty for none
    bool targets = false;
};

// Runs in a fixed order: manifest, weights, answers file, then the work, so a missing one of these
// shows before any image is read. Returns 2 when something could not be read or written, 1 when
// the targets were asked for and missed, else 0.
int CrossValidate(const CvRequest& request, const Settings& settings) {
    const std::optional<std::vector<Capture>> captures = ReadManifest(request.folder);
    if (!captures) {
        std::fprintf(stderr, "vistrel-refine-score: no MANIFEST.tsv in the folder\n");
        return 2;
    }
    // Every fold's weights are read once, before any work, and stay alive while the threads run.
    std::vector<std::vector<uint8_t>> weights(vistrel::tools::kFolds);
    if (!request.models.empty()) {
        // Only folds that hold captures need a file: three groups fill folds 0, 1 and 2, and no
        // weights are asked for 3 and 4.
        std::set<int> used;
        for (const Capture& c : *captures) used.insert(c.fold);
        for (const int fold : used) {
            const fs::path path = request.models / ("fold-" + std::to_string(fold) + ".vnet");
            weights[static_cast<size_t>(fold)] = ReadWeights(path, fold);
            if (weights[static_cast<size_t>(fold)].empty()) return 2;
        }
    }
    if (!AnswersWritable(request.answers)) return 2;
    std::vector<std::function<Case()>> makers;
    for (const Capture& c : *captures) {
        // A copy per capture, so one fold's weights do not carry over to the next. net points into
        // weights, which must not be changed from here until AnswerAll has returned.
        LocateOptions options = settings.options;
        const std::vector<uint8_t>& blob = weights[static_cast<size_t>(c.fold)];
        if (!blob.empty()) {
            options.useNet = true;
            options.net = blob.data();
            options.netSize = blob.size();
        }
        makers.push_back(CaptureMaker(request.folder, c, options));
    }
    const std::vector<Outcome> outcomes = AnswerAll(makers, settings);

    std::printf("%-6s %8s %6s %11s %13s %8s %11s %8s %8s %8s %10s\n", "fold", "captures", "groups", "crop>=0.9",
                "refined>=0.9", "crop IoU", "refined IoU", "high", "medium", "low", "made worse");
    for (int fold = 0; fold < vistrel::tools::kFolds; ++fold)
        PrintCvRow(std::to_string(fold), SummariseCv(*captures, outcomes, fold));
    const CvSummary all = SummariseCv(*captures, outcomes, -1);
    PrintCvRow("all", all);
    std::printf("high, medium, low: right (IoU >= 0.9) / given at that confidence; made worse: CropImage "
                "IoU >= 0.9, the refined answer below\n");
    // The embedded weights were trained on every capture of the manifest they came with: their
    // scores there are not held out.
    if (request.models.empty() && settings.options.useNet)
        std::printf("note: every fold answered with the embedded network, which was trained on all folds; "
                    "--cv-models DIR gives held-out scores\n");
    // Comes before the targets, so a file that could not be written gives 2 even when they are
    // missed.
    if (!WriteAnswers(request.answers, *captures, outcomes, true)) return 2;
    if (!request.targets) return 0;
    return PrintTargets(all) ? 0 : 1;
}

// Scores each perturbation as a batch of its own: ten seeds in six sizes, so 60 screens per scene
// unless --only leaves some out. The status is 0 whatever the scores are; misses are only printed.
int ScoreGenerated(const Settings& settings, uint64_t firstSeed) {
    const std::vector<cv::Size> sizes = {{640, 480},   {1024, 768},  {1280, 1024},
                                         {1920, 1080}, {2560, 1440}, {3840, 2160}};
    std::vector<Outcome> everything;
    for (const vistrel::synth::Perturbation perturbation : vistrel::synth::kAllPerturbations) {
        const char* label = vistrel::synth::PerturbationName(perturbation);
        std::vector<std::function<Case()>> makers;
        for (const vistrel::synth::Scene scene : vistrel::synth::kAllScenes) {
            if (perturbation == vistrel::synth::Perturbation::kScanAlone &&
                scene == vistrel::synth::Scene::kNone)
                continue;
            for (const cv::Size& size : sizes) {
                // --seeds 11 takes 11 to 20 and shares none with the default 1 to 10; a smaller
                // step would overlap.
                for (uint64_t seed = firstSeed; seed < firstSeed + 10; ++seed) {
                    const std::string name = std::string(vistrel::synth::SceneName(scene)) + "-" +
                                             std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                             std::to_string(seed);
                    // The text is matched against label/name with a slash, while the case's own
                    // name has a hyphen there, so a filter that spans the two needs the slash.
                    if (!settings.only.empty() && (std::string(label) + "/" + name).find(settings.only) == std::string::npos) continue;
                    // [=] copies the values behind references too, settings and size among them,
                    // so a maker does not depend on the loop's variables. Nothing is drawn until a
                    // worker calls it, so a batch of 3840x2160 screens is not in memory at once.
                    makers.push_back([=] {
                        vistrel::synth::ScreenRecipe recipe;
                        recipe.scene = scene;
                        recipe.width = size.width;
                        recipe.height = size.height;
                        recipe.seed = seed;
                        // Seeds that divide by three go without the band: 3, 6 and 9 among 1 to
                        // 10.
                        recipe.infoBand = seed % 3 != 0;
                        const vistrel::synth::Screen screen =
                            vistrel::synth::Perturb(vistrel::synth::RenderScreen(recipe), perturbation);
                        Case c;
                        c.options = settings.options;
                        c.name = std::string(label) + "-" + name;
                        c.image = screen.image;
                        if (screen.hasScan) c.truth = screen.truth;
                        return c;
                    });
                }
            }
        }
        const std::vector<Outcome> outcomes = AnswerAll(makers, settings);
        if (!settings.quiet) {
            for (const Outcome& o : outcomes)
                if (o.refined < kRight || (o.confidence == "high" && o.refined < kRight))
                    std::printf("  miss %-14s %-28s crop %.3f refined %.3f %s %s\n", label, o.name.c_str(),
                                o.crop, o.refined, o.confidence.c_str(), o.kind.c_str());
        }
        PrintSummary(label, Summarise(outcomes));
        // Kept for the last line, which gives each screen the same weight, not each perturbation.
        everything.insert(everything.end(), outcomes.begin(), outcomes.end());
    }
    PrintSummary("all generated", Summarise(everything));
    return 0;
}

// Each harder kind of screen the generator knows, over scenes, sizes and seeds.
int ScoreKinds(const Settings& settings, uint64_t firstSeed) {
    using vistrel::synth::Scene;
    using vistrel::synth::ScreenRecipe;
    struct Kind {
        const char* name;
        std::vector<Scene> scenes;
        void (*apply)(ScreenRecipe*);
    };
    // Each entry names the scenes it is tried on and sets the fields that make it harder; the
    // makers below fill in the common ones first. Some set several at once, such as round corners
    // with dark flanks, to cover the combination.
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
                // Eight seeds in four sizes make 32 screens per scene, so 64 for a kind with two
                // scenes when --only leaves none out.
                for (uint64_t seed = firstSeed; seed < firstSeed + 8; ++seed) {
                    const std::string name = std::string(kind.name) + "-" + vistrel::synth::SceneName(scene) + "-" +
                                             std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                             std::to_string(seed);
                    if (!settings.only.empty() && name.find(settings.only) == std::string::npos) continue;
                    makers.push_back([=] {
                        ScreenRecipe recipe;
                        recipe.scene = scene;
                        recipe.width = size.width;
                        recipe.height = size.height;
                        recipe.seed = seed;
                        recipe.infoBand = seed % 3 != 0;
                        // Comes after the common fields, so a kind may override them, and before
                        // the drawing, which reads the finished recipe.
                        kind.apply(&recipe);
                        const vistrel::synth::Screen screen = vistrel::synth::RenderScreen(recipe);
                        Case c;
                        c.options = settings.options;
                        c.name = name;
                        c.image = screen.image;
                        if (screen.hasScan) c.truth = screen.truth;
                        return c;
                    });
                }
            }
        }
        const std::vector<Outcome> outcomes = AnswerAll(makers, settings);
        if (!settings.quiet)
            for (const Outcome& o : outcomes)
                std::printf("  %-40s crop %.3f refined %.3f %s %s\n", o.name.c_str(), o.crop, o.refined,
                            o.confidence.c_str(), o.kind.c_str());
        PrintSummary(kind.name, Summarise(outcomes));
    }
    return 0;
}

}  // namespace

// Reads the arguments first, then checks which go together, then runs one mode. Because the checks
// wait for the end of the loop, the order of the options does not matter to them. Status 1 comes
// only from missed targets.
int main(int argc, char** argv) {
    Settings settings;
    std::optional<fs::path> folder;
    bool generated = false;
    bool kindsMode = false;
    bool rules = false;
    std::optional<fs::path> cvFolder, foldsFolder, truthFile;
    CvRequest cv;
    uint64_t firstSeed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--generated") {
            generated = true;
        } else if (arg == "--kinds") {
            kindsMode = true;
        } else if (arg == "--debug" && i + 1 < argc) {
            settings.debug = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            settings.only = argv[++i];
        } else if (arg == "--seeds" && i + 1 < argc) {
            // Screens nobody looked at while building the rules: the same sets from other seeds.
            firstSeed = std::strtoull(argv[++i], nullptr, 10);
            // strtoull returns 0 when it finds no number, so this one test turns down both 0 and a
            // word.
            if (firstSeed == 0) {
                std::fprintf(stderr, "vistrel-refine-score: --seeds takes the first seed, a positive number\n");
                return 2;
            }
        } else if (arg == "--quiet") {
            settings.quiet = true;
        } else if (arg == "--jobs" && i + 1 < argc) {
            // atoi gives 0 for text without a number, which the clamp turns into one thread; 500
            // becomes 64.
            settings.workers = std::clamp(std::atoi(argv[++i]), 1, 64);
        } else if (arg == "--cv" && i + 1 < argc) {
            cvFolder = fs::path(argv[++i]);
        } else if (arg == "--folds" && i + 1 < argc) {
            foldsFolder = fs::path(argv[++i]);
        } else if (arg == "--cv-models" && i + 1 < argc) {
            cv.models = argv[++i];
        } else if (arg == "--answers" && i + 1 < argc) {
            // Kept in the cross-validation request, yet read by the folder and --truth modes as
            // well.
            cv.answers = argv[++i];
        } else if (arg == "--targets") {
            cv.targets = true;
        } else if (arg == "--truth" && i + 1 < argc) {
            truthFile = fs::path(argv[++i]);
        } else if (arg == "--rules") {
            rules = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: vistrel-refine-score [--jobs N] [--quiet] [--only TEXT] [--debug DIR] [--seeds FIRST] [--rules]\n"
                "                            [--answers FILE] (FOLDER | --cv FOLDER [--cv-models DIR] [--targets]\n"
                "                            | --folds FOLDER | --generated | --kinds | --truth FILE)\n"
                "FOLDER holds MANIFEST.tsv (file, source, licence, resolution, x,y,w,h, notes, views, group)\n"
                "--seeds FIRST: generated screens and kinds from seeds FIRST on (default 1)\n"
                "--rules: the refined locator without its network, the rules alone (any mode)\n"
                "--cv FOLDER: cross-validation over the captures' groups (an empty group is the capture alone):\n"
                "    5 folds, no group in two; per fold and overall the captures, groups, the share with\n"
                "    IoU >= 0.9 for CropImage and the refined answer, mean IoUs, right/given at each confidence\n"
                "    and \"made worse\": CropImage IoU >= 0.9 and the refined answer below 0.9, a right answer\n"
                "    made wrong however small the loss (the plain folder mode's \"worse\" is another count: a\n"
                "    loss of more than 0.02 from a right CropImage answer, even when the refined one stays right)\n"
                "--cv-models DIR: with --cv, fold K's captures are answered with the weights DIR/fold-K.vnet\n"
                "    (K from 0); a missing one is an error (exit 2)\n"
                "--targets: with --cv, also whether the targets are met (refined >= 90 %%, high right >= 98 %%,\n"
                "    medium right >= 80 %%, made worse 0); exit 1 when not\n"
                "--folds FOLDER: prints file, group and fold of every capture as TSV with a header line\n"
                "--answers FILE: FOLDER, --cv or --truth: one JSON line per capture with the truth and both answers\n"
                "--truth FILE: a corrections file (version 1, the review page's export) is the truth; its\n"
                "    files are read as named there, from the current folder\n");
            return 0;
        } else {
            folder = fs::path(arg);
        }
    }
    // CrossValidate turns the network on for a fold with weights, which would undo --rules without
    // a word.
    if (rules && !cv.models.empty()) {
        std::fprintf(stderr, "vistrel-refine-score: --rules and --cv-models exclude each other\n");
        return 2;
    }
    if (!cvFolder && (!cv.models.empty() || cv.targets)) {
        std::fprintf(stderr, "vistrel-refine-score: --cv-models and --targets need --cv\n");
        return 2;
    }
    if (truthFile && (generated || kindsMode || foldsFolder || cvFolder || folder)) {
        std::fprintf(stderr, "vistrel-refine-score: --truth FILE scores the files it names, on its own\n");
        return 2;
    }
    // These three modes end without calling WriteAnswers, so the file asked for would never be
    // written.
    if (!cv.answers.empty() && (generated || kindsMode || foldsFolder)) {
        std::fprintf(stderr, "vistrel-refine-score: --answers needs a folder or --cv\n");
        return 2;
    }
    // Set before any mode starts, since the makers copy the options into each case.
    if (rules) settings.options.useNet = false;
    // The order decides when several modes are given: --folds goes before --cv, --cv before
    // --kinds, --kinds before --generated, and each of them before a plain folder.
    if (foldsFolder) return PrintFolds(*foldsFolder);
    if (cvFolder) {
        cv.folder = *cvFolder;
        return CrossValidate(cv, settings);
    }
    if (truthFile) return ScoreReviewed(*truthFile, settings, cv.answers);
    if (kindsMode) return ScoreKinds(settings, firstSeed);
    if (generated) return ScoreGenerated(settings, firstSeed);
    if (!folder) {
        std::fprintf(stderr, "vistrel-refine-score: give a folder, --cv, --folds or --generated\n");
        return 2;
    }
    return ScoreFolder(*folder, settings, cv.answers);
}

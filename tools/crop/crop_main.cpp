// vistrel-crop: finds the scan image in screenshots of ultrasound machines.
// One line per image on stdout (JSON Lines or CSV) in input order; messages on stderr.
// Exit status, grep-style: 0 every image answered with a rectangle, 1 some answered false,
// 2 a usage error or an input that could not be answered.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accuracy.h"
#include "answer_row.h"
#include "corrections.h"
#include "crop_file.h"
#include "crop_options.h"
#include "dicom_frame_server.h"
#include "input_listing.h"
#include "memory_budget.h"
#include "ordered_pool.h"
#include "picture_names.h"
#include "progress_bar.h"
#include "review_page.h"
#include "review_record.h"
#include "rows.h"
#include "standard_output.h"

namespace vistrel::tools {
namespace {

namespace fs = std::filesystem;

constexpr size_t kProgressLeastImages = 5;  // a bar for fewer images would only flicker

// Every input takes its turn at the budget, even one that only reports an error.
CropAnswer AnswerInput(const Input& input, const CropRequest& request, BudgetShare* share) {
    WaitForTurn(share);
    CropAnswer answer;
    if (!input.error.empty()) {
        answer.error = input.error;
        return answer;
    }
    try {
        return CropFile(request, share);
    } catch (const std::exception& e) {
        answer.error = std::string("failed: ") + e.what();
    }
    return answer;
}

// What the batch has seen so far: errors, answers without a rectangle, the scores, and why
// the output could not be written.
struct Tally {
    bool anyError = false;
    bool anyFalse = false;
    SceneScores scores;
    SceneScores refinedScores;  // with --refine
    std::string outputFailure;
};

// The message for an input, if any; with --accuracy, the answer scored against its truth.
std::string Account(const Settings& settings, const Input& input, const CropAnswer& answer, Tally* tally) {
    if (!answer.error.empty()) return answer.error;
    tally->anyFalse = tally->anyFalse || !answer.found;
    if (settings.accuracy) {
        Sidecar truth;
        std::string truthError;
        const bool known = settings.truthFile.empty()
                               ? TruthOf(input.path, settings.dicomTruth, answer, &truth, &truthError)
                               : ReviewedTruth(settings.truthSet, settings.truthFile, input.shown, &truth, &truthError);
        if (!known) return truthError;
        AddScore(&tally->scores, truth.scene, Score(truth, answer.found, answer.rect));
        if (answer.refined.asked)
            AddScore(&tally->refinedScores, truth.scene,
                     Score(truth, answer.refined.found, answer.refined.scan.rect));
    }
    return answer.outputError;
}

// One row on stdout; false with tally->outputFailure set when it could not be written.
bool WriteRow(const Settings& settings, const Row& row, const CropAnswer& answer, Tally* tally) {
    std::string line;
    if (settings.format == "ffmpeg" || settings.format == "clip") {
        line = RectangleLines(row.value("file", std::string()), answer, settings.format == "clip");
    } else {
        line = settings.csv ? CsvLine(row, CsvColumns()) + "\n" : JsonLine(row) + "\n";
    }
    return WriteOut(line, &tally->outputFailure);
}

// One answer in its place: its warning and message on stderr, its row on stdout (not with
// --accuracy). False when the row could not be written: the rest would go nowhere.
bool Deliver(const Settings& settings, const Input& input, const Row& row, const CropAnswer& answer,
             Tally* tally, ProgressBar* progress) {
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

int Run(int argc, char** argv) {
    GuardStandardDescriptors();
    QuietDicomLibrary();
    Settings settings;
    if (const int done = ReadSettings(argc, argv, &settings); done >= 0) return done;
    if (!MakePictureFolders(settings)) return 2;
    const std::vector<Input> inputs = CollectInputs(settings.operands, settings.recursive);
    std::vector<CropRequest> requests = MakeRequests(inputs, settings);
    bool correctionProblems = false;
    if (!settings.truthFile.empty() && !LoadCorrections(settings.truthFile, &settings.truthSet, &correctionProblems))
        return 2;
    if (!settings.correctionsFile.empty()) {
        CorrectionSet corrections;
        if (!LoadCorrections(settings.correctionsFile, &corrections, &correctionProblems)) return 2;
        std::vector<std::string> names;
        for (const Input& input : inputs) names.push_back(input.error.empty() ? input.shown : "");
        const auto matched = MatchCorrections(corrections, settings.correctionsFile, names, &correctionProblems);
        for (size_t i = 0; i < inputs.size(); ++i) requests[i].correction = matched[i];
    }

    ProgressBar progress(IsTerminal(stderr) && inputs.size() >= kProgressLeastImages, inputs.size());
    MemoryBudget budget;
    budget.total = static_cast<uint64_t>(settings.memoryMiB) << 20;
    Tally tally;
    tally.anyError = correctionProblems;
    std::vector<Row> report;
    if (!settings.accuracy && settings.csv) WriteOut(CsvHeader(CsvColumns()) + "\n", &tally.outputFailure);
    if (tally.outputFailure.empty()) {
        AnswerInOrder<CropAnswer>(
            inputs.size(), settings.jobs,
            [&](size_t i) {
                BudgetShare share(&budget, i);
                return AnswerInput(inputs[i], requests[i], &share);
            },
            [&](size_t i, CropAnswer&& answer) {
                const Row row = AnswerRow(inputs[i].shown, answer);
                const bool written = Deliver(settings, inputs[i], row, answer, &tally, &progress);
                progress.Update(i + 1);
                if (!settings.reportDir.empty())
                    report.push_back(ReviewRecord(
                        row, answer, requests[i].thumbnailPng.empty() ? fs::path() : ReportThumbnailName(i)));
                return written;
            });
    }
    progress.Clear();
    if (!settings.reportDir.empty()) {
        std::string reportError;
        if (!WriteReviewPage(settings.reportDir, report, &reportError)) {
            std::fprintf(stderr, "vistrel-crop: %s\n", reportError.c_str());
            tally.anyError = true;
        }
    }

    if (settings.accuracy && tally.outputFailure.empty())
        WriteOut(AccuracyTable(tally.scores), &tally.outputFailure);
    if (settings.accuracy && settings.refine && tally.outputFailure.empty())
        WriteOut("refined:\n" + AccuracyTable(tally.refinedScores), &tally.outputFailure);
    if (tally.outputFailure.empty()) FinishOut(&tally.outputFailure);
    return ExitStatus(settings, tally);
}

}  // namespace
}  // namespace vistrel::tools

int main(int argc, char** argv) {
    vistrel::tools::ServeDicomFramesIfStartedForIt(argc, argv);  // a file's decoding child never returns
    return vistrel::tools::Run(argc, argv);
}

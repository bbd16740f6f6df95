// vistrel-refine-score on a folder of generated screens with a manifest that names their
// groups: the folds as TSV, the cross-validation table, the answers file, the targets and
// the per-fold weights it refuses when one is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "folds.h"
#include "tool_run.h"

namespace vistrel::cli_test {
namespace {

// The tests run the scoring tool on generated screens whose true boxes are known and compare its
// text, JSON lines and exit status with values worked out here. WriteFolder must come first, since
// it makes both the screens and the manifest that the tool reads; the rows it returns are the
// reference for what follows. Folds then turns the printed folds into a map, which the
// cross-validation test uses to check the table and the answers. The reviewed-truth test uses no
// manifest and writes its own corrections file instead.
ToolRun Score(const std::vector<std::string>& args, const fs::path& dir) {
    return RunTool(VISTREL_REFINE_SCORE_EXE, args, dir);
}

// Empty fields in the middle are kept, but an empty one after the last separator is lost: "a\t\tb"
// gives three fields, "a\t" only one. It suits the folds' lines, which end in a number.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

// Runs of blanks count as one separator, so the padding of an aligned table gives no empty words.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A screen as the test made it. The truth inside `written` is the generator's own and stays
// unshifted even when the manifest's box is moved.
struct Row {
    std::string file;
    std::string group;  // as the manifest gives it, possibly empty
    Written written;
};

class RefineScoreCli : public CliTest {
protected:
    // Eight screens from five groups of sizes 2, 2, 2, 1 and one without a group. `shift`
    // moves every truth box this far right, so that the answers are wrong.
    std::vector<Row> WriteFolder(const fs::path& folder, bool reversed = false, int shift = 0) {
        const std::vector<std::pair<std::string, std::string>> names = {
            {"a1.png", "alpha"}, {"a2.png", "alpha"}, {"b1.png", "beta"},  {"b2.png", "beta"},
            {"c1.png", "gamma"}, {"c2.png", "gamma"}, {"d1.png", "delta"}, {"lone.png", ""}};
        std::vector<Row> rows;
        uint64_t seed = 1;
        for (const auto& [file, group] : names) {
            // Odd seeds give a sector and even ones a linear scan: a1 has seed 1 and a2 seed 2, so
            // each group of two holds one of either kind. The seeds start at 1 in every call, so
            // two folders get screens made with the same settings.
            const synth::Scene scene = seed % 2 ? synth::Scene::kSector : synth::Scene::kLinear;
            Row row{file, group, Write((folder.filename() / file).string(), scene, 640, 480, 3, seed)};
            ++seed;
            rows.push_back(row);
        }
        // Opened after the screens are written, because a stream creates no folder and only "in"
        // is there from the start.
        std::ofstream manifest(dir_ / "in" / folder.filename() / "MANIFEST.tsv");
        manifest << "file\tsource\tlicense\tresolution\tgt_x,y,w,h\tnotes\tviews\tgroup\n";
        std::vector<Row> order = rows;
        // Only the manifest's lines are reversed. The returned rows keep the order of `names`, so
        // both folders can be checked against the same rows.
        if (reversed) order.assign(rows.rbegin(), rows.rend());
        for (const Row& r : order) {
            const cv::Rect t = r.written.screen.truth;
            // The shift goes into the text alone: a truth at x = 100 with a shift of 300 is listed
            // at 400, while the picture keeps its scan where it was. Notes and views stay empty
            // but keep their tabs, so that the group lands in the eighth column.
            manifest << r.file << "\tgenerated\t-\t640x480\t" << t.x + shift << "," << t.y << "," << t.width << ","
                     << t.height << "\t\t\t" << r.group << "\n";
        }
        return rows;
    }

    // file -> fold, from --folds; checks the header and the groups on the way.
    std::map<std::string, int> Folds(const fs::path& folder, const std::vector<Row>& rows) {
        const ToolRun run = Score({"--folds", folder.string()}, dir_);
        // The checks in this method are EXPECTs because an ASSERT can't be used where a value is
        // returned. The early return and the `continue` below therefore guard the indexing
        // themselves.
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        EXPECT_EQ(lines.size(), rows.size() + 1) << run.out;
        if (lines.empty()) return {};
        EXPECT_EQ(lines[0], "file\tgroup\tfold");
        std::map<std::string, std::string> groupOf;
        // A screen without a group forms one of its own under its file name, so lone.png is
        // expected in group "lone.png".
        for (const Row& r : rows) groupOf[r.file] = r.group.empty() ? r.file : r.group;
        std::map<std::string, int> folds;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> fields = Split(lines[i], '\t');
            EXPECT_EQ(fields.size(), 3U) << lines[i];
            if (fields.size() != 3) continue;
            EXPECT_EQ(fields[1], groupOf[fields[0]]) << lines[i];
            folds[fields[0]] = std::stoi(fields[2]);
        }
        return folds;
    }
};

TEST_F(RefineScoreCli, FoldsKeepGroupsTogetherAndDoNotDependOnTheManifestsOrder) {
    const std::vector<Row> rows = WriteFolder("forward");
    WriteFolder("backward", true);
    const std::map<std::string, int> folds = Folds(dir_ / "in" / "forward", rows);
    // A file listed twice would overwrite its own entry and leave the map short. Stopping here
    // also keeps the at() calls below from throwing on a missing file.
    ASSERT_EQ(folds.size(), rows.size());
    EXPECT_EQ(Folds(dir_ / "in" / "backward", rows), folds);
    std::vector<std::string> groups;
    // The same functions called directly, with one group per row, so expected[i] belongs to
    // rows[i].
    for (const Row& r : rows) groups.push_back(vistrel::tools::GroupOf(r.file, r.group));
    const std::vector<int> expected = vistrel::tools::AssignFolds(groups);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(folds.at(rows[i].file), expected[i]) << rows[i].file;
    // These hold without AssignFolds as the reference: if it split a group, the tool and the
    // direct call could still agree above, but not here.
    EXPECT_EQ(folds.at("a1.png"), folds.at("a2.png"));
    EXPECT_EQ(folds.at("b1.png"), folds.at("b2.png"));
    EXPECT_EQ(folds.at("c1.png"), folds.at("c2.png"));
}

TEST_F(RefineScoreCli, CrossValidationTableAndAnswersAgreeWithTheFolds) {
    const std::vector<Row> rows = WriteFolder("set");
    const fs::path folder = dir_ / "in" / "set";
    const std::map<std::string, int> folds = Folds(folder, rows);
    const fs::path answers = dir_ / "answers.jsonl";
    // Two jobs may finish their screens out of order; the answers are still expected in the
    // manifest's order below.
    const ToolRun run = Score({"--cv", folder.string(), "--answers", answers.string(), "--jobs", "2"}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;

    // The table: a header, folds 0 to 4, "all"; its captures column counts each fold's rows.
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 7U) << run.out;
    const std::vector<std::string> header = Words(lines[0]);
    ASSERT_GE(header.size(), 2U);
    EXPECT_EQ(header[0], "fold");
    EXPECT_EQ(header[1], "captures");
    std::map<int, int> perFold;
    for (const auto& [file, fold] : folds) ++perFold[fold];
    // The loop goes one past the last fold on purpose: fold 0 is on lines[1], and fold == kFolds
    // is the "all" row after the last fold.
    for (int fold = 0; fold <= vistrel::tools::kFolds; ++fold) {
        const std::vector<std::string> cells = Words(lines[static_cast<size_t>(fold) + 1]);
        ASSERT_GE(cells.size(), 2U) << lines[static_cast<size_t>(fold) + 1];
        const bool all = fold == vistrel::tools::kFolds;
        EXPECT_EQ(cells[0], all ? "all" : std::to_string(fold));
        // A fold that got no capture has no entry in perFold, and [] then gives the 0 that the
        // table should show.
        EXPECT_EQ(std::stoi(cells[1]), all ? static_cast<int>(rows.size()) : perFold[fold]) << lines[fold + 1];
        // Every row of the table has its columns in the header's places.
        EXPECT_EQ(lines[static_cast<size_t>(fold) + 1].size(), lines[0].size()) << "not aligned";
    }

    // The answers: one line per capture, in the manifest's order, with its fold and truth.
    const std::vector<std::string> written = Lines(ReadFile(answers));
    ASSERT_EQ(written.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const JsonValue line = ParseLine(written[i]);
        const std::vector<std::string> keys = {"file", "group", "fold", "truth", "crop", "refined", "width", "height"};
        EXPECT_EQ(Keys(line), keys);
        EXPECT_EQ(Text(line, "file"), rows[i].file);
        EXPECT_EQ(Text(line, "group"), rows[i].group.empty() ? rows[i].file : rows[i].group);
        EXPECT_EQ(Field(line, "fold"), folds.at(rows[i].file));
        EXPECT_EQ(Field(line, "width"), 640);
        EXPECT_EQ(Field(line, "height"), 480);
        const cv::Rect truth = rows[i].written.screen.truth;
        EXPECT_EQ(line["truth"], JsonValue::array({truth.x, truth.y, truth.width, truth.height}));
        for (const char* answer : {"crop", "refined"}) {
            const JsonValue& a = line[answer];
            // An answer without a box has no rectangle to measure. CropImage may miss a screen
            // here, while the refined answer must be found, as checked after this loop.
            if (!Flag(a, "found")) continue;
            const JsonValue& r = a["rect"];
            ASSERT_TRUE(r.is_array() && r.size() == 4) << a.dump();
            const cv::Rect rect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>());
            // Worked out again from the printed rectangle, so "iou" and "rect" must belong to the
            // same answer. Without the cast both areas are integers, and an overlap of 90000 in
            // 100000 would divide to 0.
            const double iou = static_cast<double>((rect & truth).area()) / (rect | truth).area();
            EXPECT_NEAR(a["iou"].get<double>(), iou, 0.02) << answer << " " << a.dump();
        }
        const JsonValue& refined = line["refined"];
        EXPECT_TRUE(Flag(refined, "found")) << rows[i].file;
        EXPECT_NE(std::string("high medium low").find(Text(refined, "confidence")), std::string::npos);
        ASSERT_TRUE(refined["views"].is_array());
        EXPECT_GE(refined["views"].size(), 1U);
    }
}

TEST_F(RefineScoreCli, TargetsDecideTheExitStatus) {
    struct Case {
        const char* name;
        int shift;  // how far the manifest's truth is moved off the scan
        int status;
        const char* verdict;
    };
    // Neither verdict contains the other, so the search can't take one for the other. The screens
    // are 640 wide, so 300 pixels is almost half the picture.
    for (const Case& c : {Case{"true boxes", 0, 0, "all targets met"}, Case{"boxes off the scan", 300, 1, "targets not met"}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so no manifest of the first is left for the second.
        const std::string name = c.shift ? "off" : "on";
        WriteFolder(name, false, c.shift);
        const ToolRun plain = Score({"--cv", (dir_ / "in" / name).string()}, dir_);
        // Bad scores alone are no failure: even with the boxes off the scan the run ends with 0,
        // and only --targets turns the result into a status.
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.out.find("targets"), std::string::npos) << "targets without --targets";
        const ToolRun run = Score({"--cv", (dir_ / "in" / name).string(), "--targets"}, dir_);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.verdict), std::string::npos) << run.out;
    }
}

TEST_F(RefineScoreCli, PerFoldWeightsMustAllBeThere) {
    WriteFolder("set");
    const fs::path models = dir_ / "models";
    // The files made here hold a bare word, not real weights. That is enough because the run has
    // to stop at the missing fold 4.
    fs::create_directories(models);
    // Folds 0 to 3 have weights, fold 4 none: refused before anything is answered.
    for (int fold = 0; fold < vistrel::tools::kFolds - 1; ++fold)
        std::ofstream(models / ("fold-" + std::to_string(fold) + ".vnet")) << "weights";
    const ToolRun run = Score({"--cv", (dir_ / "in" / "set").string(), "--cv-models", models.string()}, dir_);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("fold-4.vnet"), std::string::npos) << run.err;
    // Nothing on standard output shows that the refusal came before any part of the table was
    // printed.
    EXPECT_TRUE(run.out.empty()) << run.out;
    // With no folder at all, the message has to name the file of the first fold.
    const ToolRun none = Score({"--cv", (dir_ / "in" / "set").string(), "--cv-models", (dir_ / "nowhere").string()}, dir_);
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("fold-0.vnet"), std::string::npos) << none.err;
    // Weights are for cross-validation, and the rules alone take none.
    EXPECT_EQ(Score({(dir_ / "in" / "set").string(), "--cv-models", models.string()}, dir_).status, 2);
    EXPECT_EQ(Score({"--cv", (dir_ / "in" / "set").string(), "--cv-models", models.string(), "--rules"}, dir_).status, 2);
}

TEST_F(RefineScoreCli, TheRulesAloneAndThePlainFolderModeWriteAnswersToo) {
    const std::vector<Row> rows = WriteFolder("set");
    const fs::path folder = dir_ / "in" / "set";
    const fs::path plain = dir_ / "plain.jsonl", rules = dir_ / "rules.jsonl";
    // Two ways to run without weights: the plain folder mode, which has no folds, and
    // cross-validation with the rules alone, which still gives each capture its fold.
    const ToolRun plainRun = Score({folder.string(), "--quiet", "--answers", plain.string()}, dir_);
    ASSERT_EQ(plainRun.status, 0) << plainRun.err;
    const ToolRun rulesRun = Score({"--cv", folder.string(), "--rules", "--answers", rules.string()}, dir_);
    ASSERT_EQ(rulesRun.status, 0) << rulesRun.err;
    const std::vector<std::string> plainLines = Lines(ReadFile(plain)), rulesLines = Lines(ReadFile(rules));
    ASSERT_EQ(plainLines.size(), rows.size());
    ASSERT_EQ(rulesLines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Both files follow the manifest's order, so line i is about the same screen in each.
        const JsonValue a = ParseLine(plainLines[i]);
        const JsonValue b = ParseLine(rulesLines[i]);
        EXPECT_FALSE(a.contains("fold")) << "a fold outside cross-validation";
        EXPECT_TRUE(b.contains("fold"));
        // CropImage does not depend on how the refined locator runs.
        EXPECT_EQ(a["crop"], b["crop"]) << rows[i].file;
        EXPECT_EQ(a["truth"], b["truth"]);
    }
    // Answers belong to a folder: the generated modes refuse them.
    EXPECT_EQ(Score({"--generated", "--answers", plain.string()}, dir_).status, 2);
}

// A reviewed run's corrections file as the truth: its files as named, a box or no scan each.
TEST_F(RefineScoreCli, AReviewedTruthScoresTheFilesItNames) {
    const Written sector = Write("sector.png", synth::Scene::kSector, 640, 480, 3, 1);
    const Written linear = Write("linear.png", synth::Scene::kLinear, 640, 480, 3, 2);
    const Written none = Write("none.png", synth::Scene::kNone, 640, 480, 3, 3);
    const cv::Rect t = sector.screen.truth;
    const cv::Rect wrong(0, 0, 100, 80);  // far from the linear screen's scan
    // Builds one entry of the corrections list by hand. The file goes in with its full path, the
    // same string by which the answers are looked up below.
    const auto box = [](const fs::path& file, const cv::Rect& r) {
        return "{\"file\":\"" + file.string() + "\",\"x\":" + std::to_string(r.x) + ",\"y\":" + std::to_string(r.y) +
               ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}";
    };
    const std::string entries = box(sector.path, t) + "," + box(linear.path, wrong) + ",{\"file\":\"" +
                                none.path.string() + "\",\"found\":false}";
    const fs::path truth = dir_ / "corrections.json", answers = dir_ / "answers.jsonl";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool reads it.
    std::ofstream(truth) << "{\"version\":1,\"corrections\":[" << entries << "]}";
    const ToolRun run = Score({"--truth", truth.string(), "--quiet", "--answers", answers.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    // Keyed by file, so the test does not depend on the order of the answers.
    std::map<std::string, JsonValue> byFile;
    for (const std::string& line : Lines(ReadFile(answers))) {
        const JsonValue row = ParseLine(line);
        byFile[Text(row, "file")] = row;
    }
    // Checked before the lookups, because [] would quietly add a null entry for a file that has no
    // answer.
    ASSERT_EQ(byFile.size(), 3U);
    const JsonValue& s = byFile[sector.path.string()];
    EXPECT_EQ(s["truth"], JsonValue::array({t.x, t.y, t.width, t.height}));
    EXPECT_GE(s["crop"]["iou"].get<double>(), 0.9);
    // The answer is measured against the given box, not the real scan. That box covers 8000
    // pixels, so even a 300x300 answer that held all of it would score only 8000 / 90000, about
    // 0.09.
    EXPECT_LT(byFile[linear.path.string()]["crop"]["iou"].get<double>(), 0.2);
    const JsonValue& n = byFile[none.path.string()];
    // A truth without a scan is written as null, not left out. An answer that finds nothing then
    // agrees with it and scores a full 1.0, although there are no boxes to compare.
    EXPECT_TRUE(n["truth"].is_null());
    EXPECT_FALSE(n["crop"]["found"].get<bool>());
    EXPECT_EQ(n["crop"]["iou"].get<double>(), 1.0) << "no scan, answered so";

    // A file the truth names that is not there is named and skipped; the rest is still scored.
    const fs::path ghost = dir_ / "in" / "ghost.png";
    // Opening the file again replaces its content: the same three entries, now followed by one for
    // a file that was never written.
    std::ofstream(truth) << "{\"version\":1,\"corrections\":[" << entries << ",{\"file\":\"" << ghost.string()
                         << "\",\"found\":false}]}";
    const ToolRun missing = Score({"--truth", truth.string(), "--quiet", "--answers", answers.string()}, dir_);
    // The status reports the missing file although the other three are scored.
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(ghost.string() + ": no such file; skipped"), std::string::npos) << missing.err;
    // Three lines, not four or six: the ghost gets no answer, and the second run replaces the
    // first run's file instead of adding to it.
    EXPECT_EQ(Lines(ReadFile(answers)).size(), 3U);
    // It scores on its own, not beside a folder.
    EXPECT_EQ(Score({"--truth", truth.string(), (dir_ / "in").string()}, dir_).status, 2);
}

}  // namespace
}  // namespace vistrel::cli_test

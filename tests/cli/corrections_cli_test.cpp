// vistrel-crop --corrections and --truth FILE: a person's answers replace the tool's, drive the
// crops, masks and blanked copies, and become the truth that --accuracy scores against.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "synthetic_screen.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::cli_test::Crop;
using vistrel::cli_test::Field;
using vistrel::cli_test::Flag;
using vistrel::cli_test::JsonValue;
using vistrel::cli_test::Lines;
using vistrel::cli_test::ParseLine;
using vistrel::cli_test::ToolRun;
using vistrel::cli_test::Written;
using CorrectionsCliTest = vistrel::cli_test::CliTest;

// Opening truncates, so the loops below can reuse one path for each case. The temporary stream
// closes at the end of the statement, which puts the bytes on disk before the tool is started.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Pastes the path into the JSON without escaping, so it must hold no quote or backslash. Rect(10,
// 20, 300, 200) becomes "x":10,"y":20,"width":300,"height":200 after the file name.
std::string BoxEntry(const fs::path& file, const cv::Rect& r) {
    return R"({"file":")" + file.string() + R"(","x":)" + std::to_string(r.x) + R"(,"y":)" + std::to_string(r.y) +
           R"(,"width":)" + std::to_string(r.width) + R"(,"height":)" + std::to_string(r.height) + "}";
}

// The other kind of answer: "found" is false and there are no box numbers, which says that the
// screen has no scan.
std::string NoScanEntry(const fs::path& file) { return R"({"file":")" + file.string() + R"(","found":false})"; }

// Joins ready-made entries with commas and keeps their order, which matters where a file is listed
// twice. The entries are not checked, so a test can pass a broken one through.
std::string Document(const std::vector<std::string>& entries) {
    std::string text = R"({"version":1,"corrections":[)";
    for (size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : ",") + entries[i];
    return text + "]}";
}

// The rows of a run, in order.
std::vector<JsonValue> Rows(const ToolRun& run) {
    // Each output line is parsed as one JSON value, so rows[i] is line i of the run.
    std::vector<JsonValue> rows;
    for (const std::string& line : Lines(run.out)) rows.push_back(ParseLine(line));
    return rows;
}

// Gathers the four numbers into one value, so that a single comparison covers position and size.
cv::Rect RowRect(const JsonValue& row) {
    return {Field(row, "x"), Field(row, "y"), Field(row, "width"), Field(row, "height")};
}

// Runs the tool twice over one folder, without and with corrections. Three files are corrected and
// checked in the rows and in the written images; the fourth shows that a file without an entry is
// left alone.
TEST_F(CorrectionsCliTest, CorrectionsAnswerTheirFilesAndShapeEveryOutput) {
    const Written sector = Write("a_sector.png", synth::Scene::kSector, 800, 600, 3, 1);
    const Written linear = Write("b_linear.png", synth::Scene::kLinear, 800, 600, 3, 2);
    const Written none = Write("c_none.png", synth::Scene::kNone, 800, 600, 3, 3);
    // The letter prefixes keep this file last in the folder's order, so rows[3] below is its row.
    const Written untouched = Write("d_dual.png", synth::Scene::kDual, 800, 600, 3, 4);
    const cv::Rect sectorBox(101, 57, 333, 222);  // a fan's box: its mask must still be the rectangle
    const cv::Rect noneBox(0, 0, 800, 600);       // the whole image is inside it
    const fs::path file = dir_ / "corrections.json";
    WriteText(file, Document({BoxEntry(sector.path, sectorBox), NoScanEntry(linear.path), BoxEntry(none.path, noneBox)}));

    // Uses --refine as the corrected run does, because the row of the untouched file is later
    // compared as a whole.
    const ToolRun plain = Crop({"--refine", (dir_ / "in").string()}, dir_);
    const ToolRun run = Crop({"--refine", "--corrections", file.string(), "--crop-out", (dir_ / "crop").string(),
                              "--mask-out", (dir_ / "mask").string(), "--blank-outside", (dir_ / "blank").string(),
                              (dir_ / "in").string()},
                             dir_);
    EXPECT_EQ(run.status, 1) << run.err;  // one file is answered false
    EXPECT_EQ(run.err, "");
    const std::vector<JsonValue> rows = Rows(run);
    ASSERT_EQ(rows.size(), 4u) << run.out;

    // The box is left empty where found is false, and the loop does not read it then.
    struct Expected {
        const Written* input;
        bool found;
        cv::Rect box;
    };
    for (const Expected& expected : {Expected{&sector, true, sectorBox}, Expected{&linear, false, {}},
                                     Expected{&none, true, noneBox}}) {
        // The outputs take the input's stem: a_sector.png is looked up as crop/a_sector.png,
        // mask/a_sector.png and blank/a_sector.png.
        const std::string stem = expected.input->path.stem().string();
        SCOPED_TRACE(stem);
        // The row is matched by file name rather than by index. The pointer refers into rows,
        // which is const and outlives the loop.
        const JsonValue* match = nullptr;
        for (const JsonValue& r : rows)
            if (r.value("file", "") == expected.input->path.string()) match = &r;
        ASSERT_NE(match, nullptr);
        EXPECT_TRUE(Flag(*match, "corrected"));
        EXPECT_FALSE(match->contains("refined")) << "a correction replaces the refined answer too";
        EXPECT_EQ(Flag(*match, "found"), expected.found);
        const cv::Mat crop = cv::imread((dir_ / "crop" / (stem + ".png")).string(), cv::IMREAD_COLOR);
        // Read as gray because countNonZero and boundingRect below need a single channel.
        const cv::Mat mask = cv::imread((dir_ / "mask" / (stem + ".png")).string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat blank = cv::imread((dir_ / "blank" / (stem + ".png")).string(), cv::IMREAD_COLOR);
        // imread returns an empty Mat for a file that does not exist, so three empty results stand
        // for three outputs that were not written. There is then nothing to compare, hence the
        // continue.
        if (!expected.found) {
            EXPECT_TRUE(crop.empty() && mask.empty() && blank.empty()) << "a screen without a scan has no outputs";
            continue;
        }
        EXPECT_EQ(RowRect(*match), expected.box);
        ASSERT_FALSE(crop.empty());
        EXPECT_EQ(crop.size(), expected.box.size());
        const cv::Mat image = cv::imread(expected.input->path.string(), cv::IMREAD_COLOR);
        // NORM_INF is the largest difference in any channel of any pixel, so 0 means that the crop
        // is identical to that part of the input.
        EXPECT_EQ(cv::norm(crop, image(expected.box), cv::NORM_INF), 0.0) << "the crop is the corrected box";
        ASSERT_FALSE(mask.empty());
        // 333 x 222 gives 73926 pixels for the first box. The count together with the bounding box
        // proves a filled rectangle; a fan would have the same bounds but leave its corners at 0.
        EXPECT_EQ(cv::countNonZero(mask), expected.box.area()) << "the mask is the whole rectangle";
        EXPECT_EQ(cv::boundingRect(mask), expected.box);
        ASSERT_FALSE(blank.empty());
        // setTo on a region writes into the shared pixels, so the work is done on a clone; blank
        // itself is still needed for the comparison inside the box.
        cv::Mat outside = blank.clone();
        outside(expected.box).setTo(cv::Scalar::all(0));
        // With the box zeroed, whatever is left lies outside it and must be black. reshape(1)
        // turns the color channels into plain columns, as countNonZero takes one channel.
        EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0);
        EXPECT_EQ(cv::norm(blank(expected.box), image(expected.box), cv::NORM_INF), 0.0);
    }
    // The file without a correction keeps the tool's own answer.
    const std::vector<JsonValue> plainRows = Rows(plain);
    ASSERT_EQ(plainRows.size(), 4u);
    // Compares the whole JSON value, so an extra "corrected" key would fail here as well as a
    // changed number.
    EXPECT_EQ(rows[3], plainRows[3]);
    EXPECT_EQ(rows[3].value("file", ""), untouched.path.string());
}

// Entries that cannot be used are named, skipped, and make the exit status 2; every row is
// still there and every usable correction still applied.
TEST_F(CorrectionsCliTest, UnusableEntriesAreNamedAndSkipped) {
    const Written kept = Write("a.png", synth::Scene::kLinear, 640, 480, 3, 1);
    const Written other = Write("b.png", synth::Scene::kSector, 640, 480, 3, 2);
    const cv::Rect keptBox(10, 20, 300, 200);
    // The tool's own answers, against which the row of b.png is compared after each case.
    const ToolRun plain = Crop({(dir_ / "in").string()}, dir_);
    ASSERT_EQ(Rows(plain).size(), 2u);
    // This path is never written, so its entry names a file that the run does not have.
    const fs::path ghost = dir_ / "in" / "ghost.png";
    struct Case {
        const char* what;
        std::string entry;
        std::string message;
    };
    // Each message is searched for as a part of stderr, so some are given in short form. The box
    // right of the image ends at 400 + 241 = 641, one pixel past the width of 640; the one above
    // it starts at y = -1.
    const std::vector<Case> cases = {
        {"not in the run", NoScanEntry(ghost), ghost.string() + ": no such file in this run; skipped"},
        {"right of the image", BoxEntry(other.path, {400, 0, 241, 100}),
         other.path.string() + ": correction skipped: the corrected box 400,0 241 x 100 is outside the 640 x 480 image"},
        {"above the image", BoxEntry(other.path, {0, -1, 10, 10}), other.path.string() + ": correction skipped"},
        {"no height", R"({"file":")" + other.path.string() + R"(","x":1,"y":1,"width":5})",
         other.path.string() + ": needs whole numbers x, y, width, height"},
        {"fractional", R"({"file":")" + other.path.string() + R"(","x":1.5,"y":1,"width":5,"height":5})",
         other.path.string() + ": needs whole numbers"},
        {"empty box", BoxEntry(other.path, {1, 1, 0, 5}), other.path.string() + ": width and height must be positive"},
        {"found is text", R"({"file":")" + other.path.string() + R"(","found":"no"})",
         other.path.string() + ": \"found\" is not true or false"},
        {"listed twice", BoxEntry(kept.path, {0, 0, 5, 5}), kept.path.string() + ": listed again; the first entry is used"},
        {"no file name", R"({"x":1,"y":1,"width":5,"height":5})", "an entry without a \"file\" string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir_ / "corrections.json";
        // The good entry comes first. The "listed twice" case depends on that: its 5 x 5 box comes
        // second and must not replace keptBox.
        WriteText(file, Document({BoxEntry(kept.path, keptBox), c.entry}));
        const ToolRun run = Crop({"--corrections", file.string(), (dir_ / "in").string()}, dir_);
        // The status is 2 even though the first entry was applied.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const std::vector<JsonValue> rows = Rows(run);
        ASSERT_EQ(rows.size(), 2u) << run.out;
        EXPECT_TRUE(Flag(rows[0], "corrected"));
        EXPECT_EQ(RowRect(rows[0]), keptBox);
        EXPECT_EQ(rows[1], Rows(plain)[1]) << "the skipped entry leaves the tool's answer";
    }
}

// Both options are given the same four broken documents and must stop with the same message,
// before any row is written.
TEST_F(CorrectionsCliTest, FilesThatAreNotCorrectionsStopTheRun) {
    // Gives the run an image it could answer, so the empty output below is due to the corrections
    // file and not to an empty folder.
    Write("a.png", synth::Scene::kLinear, 640, 480);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"version":2,"corrections":[]})", "not a corrections file of version 1"},
        {R"({"corrections":[]})", "not a corrections file of version 1"},
        {R"({"version":1})", "needs a \"corrections\" array"},
        {"[1,2", "parse error"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const fs::path file = dir_ / "corrections.json";
        WriteText(file, text);
        for (const char* option : {"--corrections", "--truth"}) {
            std::vector<std::string> args = {option, file.string(), (dir_ / "in").string()};
            // The truth is what --accuracy scores against, so that option is added for this round.
            if (std::string(option) == "--truth") args.insert(args.begin(), "--accuracy");
            const ToolRun run = Crop(args, dir_);
            EXPECT_EQ(run.status, 2) << option;
            EXPECT_EQ(run.out, "") << option;
            EXPECT_NE(run.err.find(message), std::string::npos) << option << ": " << run.err;
        }
    }
}

// The truth is built from the tool's own answers in a first run, so the expected scores are known
// without fixed box numbers in the test.
TEST_F(CorrectionsCliTest, AccuracyScoresAgainstAReviewedTruth) {
    const Written a = Write("a.png", synth::Scene::kSector, 800, 600, 3, 1);
    const Written b = Write("b.png", synth::Scene::kLinear, 800, 600, 3, 2);
    const Written c = Write("c.png", synth::Scene::kNone, 800, 600, 3, 3);
    const std::vector<JsonValue> rows = Rows(Crop({(dir_ / "in").string()}, dir_));
    ASSERT_EQ(rows.size(), 3u);
    // The scores below assume two scans found and one screen without a scan, so a different answer
    // stops the test here.
    ASSERT_TRUE(Flag(rows[0], "found") && Flag(rows[1], "found") && !Flag(rows[2], "found"));
    const cv::Rect answerB = RowRect(rows[1]);
    // a: the answer itself (IoU 1); b: a box a quarter of the answer (IoU 0.25); c: no scan, answered so (1).
    const cv::Rect quarter(answerB.x, answerB.y, answerB.width / 2, answerB.height / 2);
    const fs::path truth = dir_ / "truth.json";
    WriteText(truth, Document({BoxEntry(a.path, RowRect(rows[0])), BoxEntry(b.path, quarter), NoScanEntry(c.path)}));
    const ToolRun run = Crop({"--accuracy", "--truth", truth.string(), (dir_ / "in").string()}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The second of the three lines is split at white space into name, image count, good count and
    // mean.
    std::istringstream fields(lines[1]);
    std::string scene;
    long images = 0, good = 0;
    double mean = 0;
    fields >> scene >> images >> good >> mean;
    EXPECT_EQ(scene, "reviewed");
    EXPECT_EQ(images, 3);
    // The answers with IoU 1 count as good; the one with about 0.25 does not.
    EXPECT_EQ(good, 2);
    // Halving rounds down, so the ratio is computed instead of taken as 0.25: a 301 x 201 answer
    // would give 150 x 100, or 15000 / 60501 = 0.248.
    const double quarterIou = static_cast<double>(quarter.area()) / answerB.area();
    // With a ratio of exactly 0.25 the mean would be 2.25 / 3 = 0.75.
    EXPECT_NEAR(mean, (2.0 + quarterIou) / 3.0, 0.001);

    // A file the truth does not list cannot be scored.
    WriteText(truth, Document({BoxEntry(a.path, RowRect(rows[0])), NoScanEntry(c.path)}));
    // The truth file was rewritten without b.png while the folder still holds it. The message must
    // name both the image and the truth file.
    const ToolRun missing = Crop({"--accuracy", "--truth", truth.string(), (dir_ / "in").string()}, dir_);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(b.path.string() + ": no entry in " + truth.string()), std::string::npos) << missing.err;
}

}  // namespace

// vistrel-crop --refine: the "refined" field beside CropImage's fields, which stay as they
// are; its debug picture; and --accuracy scoring both answers from a folder's MANIFEST.tsv.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace vistrel::cli_test {
namespace {

// The tests write generated screens to disk, run the crop tool on them as a process with --refine,
// and judge the exit status, the JSON line or the files it leaves behind. The rectangle the
// generator reports as its truth is the yardstick for the answers, and the accuracy test hands the
// same rectangles to the tool through a manifest. The fixture adds nothing to CliTest; it gives
// these tests a suite of their own, and each still starts with its own folder.
class RefineCli : public CliTest {};

TEST_F(RefineCli, AddsARefinedFieldAndLeavesCropImagesFieldsAsTheyAre) {
    const Written screen = Write("sector.png", synth::Scene::kSector, 800, 600);
    const ToolRun plain = Crop({screen.path.string()}, dir_);
    const ToolRun refined = Crop({"--refine", screen.path.string()}, dir_);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(refined.status, 0) << refined.err;
    const JsonValue before = ParseLine(Lines(plain.out).at(0));
    JsonValue after = ParseLine(Lines(refined.out).at(0));
    ASSERT_TRUE(after.contains("refined"));
    const JsonValue field = after["refined"];
    // With the new field gone the two objects must be equal as a whole, so a changed value, a lost
    // field or an extra one beside "refined" fails here.
    after.erase("refined");
    EXPECT_EQ(after, before) << "CropImage's fields changed";

    EXPECT_TRUE(Flag(field, "found"));
    const std::vector<std::string> expected = {"found", "x", "y", "width", "height", "confidence", "kind", "views"};
    EXPECT_EQ(Keys(field), expected);
    const cv::Rect got(Field(field, "x"), Field(field, "y"), Field(field, "width"), Field(field, "height"));
    // OpenCV's | is the smallest rectangle holding both, not their exact union. A 400x300 answer
    // 10 pixels right of its truth shares 390x300 = 117000 of 410x300 = 123000, about 0.95, and
    // passes; 30 pixels off gives 111000 / 129000, about 0.86, and fails.
    const double both = (got & screen.screen.truth).area();
    EXPECT_GT(both / (got | screen.screen.truth).area(), 0.9);
    EXPECT_NE(std::string("high medium low").find(Text(field, "confidence")), std::string::npos);
    EXPECT_NE(std::string("sector rectangle other").find(Text(field, "kind")), std::string::npos);
    ASSERT_TRUE(field["views"].is_array());
    EXPECT_GE(field["views"].size(), 1U);
}

// Two views side by side: the field lists each, every one inside the refined rectangle and
// smaller than it.
TEST_F(RefineCli, ADualScreenListsEachViewInsideTheRectangle) {
    const Written screen = Write("dual.png", synth::Scene::kDual, 800, 600);
    const ToolRun run = Crop({"--refine", screen.path.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue field = ParseLine(Lines(run.out).at(0))["refined"];
    ASSERT_TRUE(Flag(field, "found"));
    const cv::Rect rect(Field(field, "x"), Field(field, "y"), Field(field, "width"), Field(field, "height"));
    ASSERT_TRUE(field["views"].is_array());
    ASSERT_GE(field["views"].size(), 2U);
    for (const JsonValue& view : field["views"]) {
        const cv::Rect r(Field(view, "x"), Field(view, "y"), Field(view, "width"), Field(view, "height"));
        // The intersection equals r only when r lies wholly inside; a view sticking out by one
        // pixel is trimmed and compares unequal.
        EXPECT_EQ(r & rect, r) << "a view outside the rectangle";
        // For a 600x400 rectangle the limit is 180000: a half of 300x400 = 120000 passes, a view
        // that repeats the whole does not.
        EXPECT_LT(r.area(), rect.area() * 3 / 4) << "a view as large as the rectangle";
    }
}

TEST_F(RefineCli, AScreenWithoutAScanHasARefinedFieldWithoutABox) {
    const Written screen = Write("none.png", synth::Scene::kNone, 800, 600);
    const ToolRun run = Crop({"--refine", screen.path.string()}, dir_);
    const JsonValue row = ParseLine(Lines(run.out).at(0));
    // This has to stop the test, because the const [] below may not be used with a key that is
    // absent.
    ASSERT_TRUE(row.contains("refined"));
    EXPECT_FALSE(Flag(row["refined"], "found"));
    // "found" stands alone here, so a reader must look at it before asking for x or width.
    EXPECT_EQ(Keys(row["refined"]), std::vector<std::string>{"found"});
}

TEST_F(RefineCli, DebugDrawsTheEvidenceAndCsvIsRefused) {
    const Written screen = Write("linear.png", synth::Scene::kLinear, 640, 480);
    const ToolRun run = Crop({"--refine", "--debug", (dir_ / "pictures").string(), screen.path.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "pictures" / "linear.refine.png"));
    EXPECT_EQ(Crop({"--refine", "--format", "csv", screen.path.string()}, dir_).status, 2);
}

// A file in a subfolder draws its pictures into the same subfolder of the debug folder, the
// refined evidence too, which is drawn before the subfolder has any other picture.
TEST_F(RefineCli, DebugPicturesOfAFileInASubfolderGoIntoThatSubfolder) {
    Write("sub/linear.png", synth::Scene::kLinear, 640, 480);
    // The tool is given the top folder, not the file, so it has to work out "sub" itself while
    // walking down.
    const ToolRun run =
        Crop({"-r", "--refine", "--debug", (dir_ / "pictures").string(), (dir_ / "in").string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* picture : {"linear.refine.png", "linear.gray.png", "linear.mask.png"})
        EXPECT_TRUE(fs::is_regular_file(dir_ / "pictures" / "sub" / picture)) << picture;
}

TEST_F(RefineCli, AccuracyReadsAManifestAndScoresBothAnswers) {
    const Written first = Write("a.png", synth::Scene::kSector, 800, 600, 3, 2);
    const Written second = Write("b.png", synth::Scene::kLinear, 800, 600, 3, 3);
    {
        // The block closes the stream, so the whole manifest is on disk before the tool starts.
        std::ofstream manifest(dir_ / "in" / "MANIFEST.tsv");
        manifest << "file\tsource\tlicense\tresolution\tgt_x,y,w,h\tnotes\tviews\n";
        for (const Written* w : {&first, &second}) {
            const cv::Rect t = w->screen.truth;
            manifest << w->path.filename().string() << "\tgenerated\t-\t800x600\t" << t.x << "," << t.y << ","
                     << t.width << "," << t.height << "\t\t\n";
        }
    }
    const ToolRun run = Crop({"--accuracy", "--refine", (dir_ / "in").string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 7U) << run.out;
    EXPECT_EQ(lines[1].substr(0, 7), "capture");
    EXPECT_EQ(lines[3], "refined:");
    // The spaces keep a 12 or a 0.2 from passing for the count of two captures.
    EXPECT_NE(lines[5].find(" 2 "), std::string::npos) << lines[5];
}

}  // namespace
}  // namespace vistrel::cli_test

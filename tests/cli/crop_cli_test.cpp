// vistrel-crop and vistrel-synth run as processes on screens generated into the build folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "scoring.h"
#include "synthetic_screen.h"
#include "tool_run.h"
#include "vistrel.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::cli_test::Crop;
using vistrel::cli_test::Field;
using vistrel::cli_test::Flag;
using vistrel::cli_test::JsonValue;
using vistrel::cli_test::Keys;
using vistrel::cli_test::Lines;
using vistrel::cli_test::ParseLine;
using vistrel::cli_test::ReadFile;
using vistrel::cli_test::RunTool;
using vistrel::cli_test::Streams;
using vistrel::cli_test::Text;
using vistrel::cli_test::ToolRun;
using vistrel::cli_test::Written;
using CropCliTest = vistrel::cli_test::CliTest;

// What the library answers for the file, in this process: the tool must print the same.
bool AnswerInProcess(const fs::path& path, cv::Rect* rect) {
    // IMREAD_UNCHANGED keeps the alpha channel and the single gray channel, which the default mode
    // would turn into three colour channels.
    cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    // A gray file is widened to three equal channels before the call, so the gray inputs compared
    // here go through the library as BGR.
    if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    const ImageInfo info{image.cols, image.rows, static_cast<int32_t>(image.step[0]), image.channels()};
    RegionRect r{0, 0, 0, 0};
    const bool found = CropImage(image.data, &info, &r);
    *rect = cv::Rect(r.x, r.y, r.width, r.height);
    return found;
}

// The vectors are compared whole, so a missing key, an additional key or a changed order fails.
const std::vector<std::string> kFoundKeys = {"file",  "found",  "x",           "y",
                                             "width", "height", "image_width", "image_height"};

TEST_F(CropCliTest, JsonLinesGiveTheLibrarysAnswerNearTheTruth) {
    // The letter prefixes make the file names sort in the order of this array. The tool gets only
    // the folder, and line i is later matched with inputs[i].
    const std::vector<Written> inputs = {
        Write("a_sector.png", synth::Scene::kSector, 1024, 768, 3, 1),
        Write("b_linear_gray.png", synth::Scene::kLinear, 800, 600, 1, 2, false),
        Write("c_dual_bgra.png", synth::Scene::kDual, 1280, 1024, 4, 3),
        Write("d_thumbnail.png", synth::Scene::kThumbnail, 1920, 1080, 3, 4, false),
    };
    // One folder argument stands for all four files, and the printed paths must still be the
    // folder joined with the file name.
    const ToolRun run = Crop({(dir_ / "in").string()}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), inputs.size()) << run.out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const JsonValue line = ParseLine(lines[i]);
        EXPECT_EQ(Keys(line), kFoundKeys);
        EXPECT_EQ(Text(line, "file"), inputs[i].path.string());
        EXPECT_TRUE(Flag(line, "found"));
        const cv::Rect printed(Field(line, "x"), Field(line, "y"), Field(line, "width"),
                               Field(line, "height"));
        cv::Rect expected;
        // The printed rectangle must equal the library's answer exactly, while the truth only has
        // to overlap it by 0.9. The first check catches errors in the tool, the second a poor
        // answer shared by both.
        ASSERT_TRUE(AnswerInProcess(inputs[i].path, &expected));
        EXPECT_EQ(printed, expected);
        EXPECT_GE(vistrel::tools::IntersectionOverUnion(printed, inputs[i].screen.truth), 0.9);
        EXPECT_EQ(Field(line, "image_width"), inputs[i].screen.image.cols);
        EXPECT_EQ(Field(line, "image_height"), inputs[i].screen.image.rows);
    }
}

TEST_F(CropCliTest, CsvHasTheHeaderAndTheSameFields) {
    const Written found = Write("a.png", synth::Scene::kLinear, 1024, 768);
    const Written none = Write("b, with comma.png", synth::Scene::kNone, 800, 600);
    // The JSON run supplies the expected numbers for the CSV row, so the test needs no rectangle
    // written out by hand. Both runs get the files in the same order.
    const ToolRun json = Crop({found.path.string(), none.path.string()}, dir_);
    const ToolRun csv = Crop({"--format", "csv", found.path.string(), none.path.string()}, dir_);
    // One image without a scan is enough to make the exit status 1, even though the other image
    // was answered.
    EXPECT_EQ(csv.status, 1);
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0],
              "file,found,x,y,width,height,image_width,image_height,frames,sampled,agreed,spread,unsteady,"
              "dark_frames,interface_changes,basis,error");
    // at(0) throws on empty output, so a failed JSON run ends the test instead of reading past the
    // vector.
    const JsonValue first = ParseLine(Lines(json.out).at(0));
    const std::string expected = found.path.string() + ",true," + std::to_string(Field(first, "x")) + "," +
                                 std::to_string(Field(first, "y")) + "," +
                                 std::to_string(Field(first, "width")) + "," +
                                 std::to_string(Field(first, "height")) + ",1024,768,,,,,,,,,";
    EXPECT_EQ(rows[1], expected);  // a still leaves the clip columns empty
    // The comma in the file name forces quotes around the path. The four rectangle columns stay
    // empty when nothing is found, but the image size is still filled in.
    EXPECT_EQ(rows[2], "\"" + none.path.string() + "\",false,,,,,800,600,,,,,,,,,");
}

TEST_F(CropCliTest, BadFilesAreNamedAndTheGoodOnesStillAnswered) {
    const Written first = Write("first.png", synth::Scene::kSector, 800, 600);
    const Written last = Write("last.png", synth::Scene::kLinear, 800, 600);
    const fs::path missing = dir_ / "in" / "missing.png";
    const fs::path text = dir_ / "in" / "notes.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool starts.
    std::ofstream(text) << "not a picture\n";
    const fs::path truncated = dir_ / "in" / "truncated.png";
    {
        const std::string bytes = ReadFile(first.path);
        // Sixty bytes hold the 8-byte PNG signature, the 25-byte header chunk and 27 bytes of what
        // follows. The file thus starts like a real PNG but cannot be decoded, which is a
        // different path from the plain text file.
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 60);
    }
    const fs::path deep = dir_ / "in" / "deep.png";
    // This PNG decodes well, but its samples have 16 bits. It must be refused for its depth and
    // not as an unreadable image.
    ASSERT_TRUE(cv::imwrite(deep.string(), cv::Mat(120, 160, CV_16UC3, cv::Scalar(1000, 2000, 3000))));

    // The position in this list is also the output line: good files at 0 and 5, bad ones at 1 to
    // 4. Good files on both sides show that a failure neither stops the run nor shifts later
    // lines.
    const std::vector<fs::path> order = {first.path, missing, text, truncated, deep, last.path};
    std::vector<std::string> args;
    for (const fs::path& path : order) args.push_back(path.string());
    const ToolRun run = Crop(args, dir_);
    // Any failed file raises the exit status to 2, although two images were answered.
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), order.size()) << run.out;

    struct Bad {
        size_t line;
        const char* reason;
    };
    const Bad bad[] = {
        {1, "cannot read"}, {2, "not an image"}, {3, "not an image"}, {4, "unsupported depth"}};
    for (const Bad& b : bad) {
        const JsonValue line = ParseLine(lines[b.line]);
        EXPECT_EQ(Keys(line), (std::vector<std::string>{"file", "error"}));
        EXPECT_EQ(Text(line, "file"), order[b.line].string());
        EXPECT_NE(Text(line, "error").find(b.reason), std::string::npos) << lines[b.line];
        // Each failure is reported twice, as an error field on stdout and as a path and reason on
        // stderr.
        EXPECT_NE(run.err.find(order[b.line].string() + ": " + b.reason), std::string::npos) << run.err;
    }
    // The two good lines must carry the full set of keys and no error key.
    for (const size_t good : {size_t{0}, size_t{5}}) {
        const JsonValue line = ParseLine(lines[good]);
        EXPECT_EQ(Keys(line), kFoundKeys) << lines[good];
    }
}

TEST_F(CropCliTest, UsageErrorsExitTwoWithAMessageAndNoOutput) {
    const Written image = Write("a.png", synth::Scene::kSector, 640, 480);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--format", "xml", image.path.string()},
        {"--jobs", "0", image.path.string()},
        {"--jobs", "many", image.path.string()},
        {"--bogus", image.path.string()},
        {"-x", image.path.string()},
        {image.path.string(), "--jobs"},
        {"--recursive=yes", image.path.string()},
    };
    // Apart from the empty command line, each case names a readable image, so the only thing wrong
    // is the option. A run that processed the image before checking its options would leave a row
    // on stdout and fail here.
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const ToolRun run = Crop(args, dir_);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // rfind with start position 0 can match only at the beginning, so this checks that the
        // message starts with the program name.
        EXPECT_EQ(run.err.rfind("vistrel-crop: ", 0), 0u) << run.err;
    }
}

TEST_F(CropCliTest, OutputThatCannotBeWrittenExitsTwoWithAMessage) {
    // Twelve images give the four jobs of the closed stdout case several pictures to write while
    // rows are being printed.
    for (int k = 0; k < 12; ++k) Write(std::to_string(k) + ".png", synth::Scene::kLinear, 640, 480, 3, k);
    const std::string in = (dir_ / "in").string();
    const fs::path pictures = dir_ / "annotated";
    struct Case {
        const char* what;
        const char* exe;
        Streams::Out out;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"rows to a full device", VISTREL_CROP_EXE, Streams::Out::kFull, {in}},
        {"CSV to a full device", VISTREL_CROP_EXE, Streams::Out::kFull, {"--format", "csv", in}},
        {"help to a full device", VISTREL_CROP_EXE, Streams::Out::kFull, {"--help"}},
        {"rows to a closed stdout while pictures are written",
         VISTREL_CROP_EXE,
         Streams::Out::kClosed,
         {"-j", "4", "-a", pictures.string(), in}},
        {"paths to a full device",
         VISTREL_SYNTH_EXE,
         Streams::Out::kFull,
         {"--size", "200x200", (dir_ / "gen").string()}},
    };
    // The cases cover rows, CSV, help text and the synth tool's list of paths, since each of them
    // has to notice a failed write to stdout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Streams streams;
        streams.out = c.out;
        const ToolRun run = RunTool(c.exe, c.args, dir_, streams);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(": cannot write the output: "), std::string::npos) << run.err;
    }
    // The pictures hold pictures only: no row landed in a file that took stdout's number.
    size_t checked = 0;
    // With descriptor 1 closed, the next file the process opens would get number 1, the lowest
    // free one, and rows meant for stdout would go into that picture. Searching the raw bytes for
    // the start of a row finds this even if the picture still decodes.
    for (const auto& entry : fs::directory_iterator(pictures)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(ReadFile(entry.path()).find("{\"file\""), std::string::npos);
        // imread returns an empty image on failure, whose size is 0 x 0, so this also catches a
        // picture that can't be decoded.
        EXPECT_EQ(cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED).size(), cv::Size(640, 480));
        ++checked;
    }
    // Without this count an empty folder would pass, because the loop would check nothing.
    EXPECT_GT(checked, 0u);
}

TEST_F(CropCliTest, FolderWithoutImagesIsAnError) {
    fs::create_directories(dir_ / "empty");
    std::ofstream(dir_ / "empty" / "readme.txt") << "text\n";
    // The folder exists and isn't empty, but its only file is text. A run that finds nothing to do
    // has to fail with status 2 and not end quietly with 0.
    const ToolRun run = Crop({(dir_ / "empty").string()}, dir_);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no image files"), std::string::npos) << run.err;
}

TEST_F(CropCliTest, ScreenWithoutScanExitsOne) {
    const Written none = Write("none.png", synth::Scene::kNone, 1024, 768);
    const Written scan = Write("scan.png", synth::Scene::kSector, 1024, 768);
    const ToolRun run = Crop({none.path.string(), scan.path.string()}, dir_);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    const JsonValue line = ParseLine(lines[0]);
    // With no scan the rectangle keys are left out altogether, not printed as zeros, while the
    // image size stays.
    EXPECT_EQ(Keys(line), (std::vector<std::string>{"file", "found", "image_width", "image_height"}));
    EXPECT_FALSE(Flag(line, "found"));
    EXPECT_TRUE(Flag(ParseLine(lines[1]), "found"));
}

TEST_F(CropCliTest, JobsDoNotChangeTheOutput) {
    // The counter k names the file, seeds the picture and sets the last argument for even values,
    // so every input differs from the others.
    int k = 0;
    for (const synth::Scene scene : synth::kAllScenes) {
        for (const cv::Size size : {cv::Size(800, 600), cv::Size(1366, 768)}) {
            Write(std::to_string(k) + ".png", scene, size.width, size.height, 3, static_cast<uint64_t>(k),
                  k % 2 == 0);
            ++k;
        }
    }
    // A text file with a picture's extension is picked up from the folder and fails. It puts an
    // error among the answers, so the order of stderr is compared across job counts too.
    std::ofstream(dir_ / "in" / "fake.png") << "text\n";
    const ToolRun one = Crop({"--jobs", "1", (dir_ / "in").string()}, dir_);
    const ToolRun eight = Crop({"--jobs", "8", (dir_ / "in").string()}, dir_);
    const ToolRun csvOne = Crop({"-j1", "-f", "csv", (dir_ / "in").string()}, dir_);
    const ToolRun csvEight = Crop({"-j8", "-f", "csv", (dir_ / "in").string()}, dir_);
    EXPECT_EQ(one.status, 2);
    // There is one line per generated screen plus one for the fake picture, so k + 1.
    EXPECT_EQ(Lines(one.out).size(), static_cast<size_t>(k + 1));
    // With eight jobs the images may finish in any order, yet the output must be the same byte for
    // byte. Rows therefore have to come out in input order, not in order of completion.
    EXPECT_EQ(one.out, eight.out);
    EXPECT_EQ(one.err, eight.err);
    EXPECT_EQ(one.status, eight.status);
    EXPECT_EQ(csvOne.out, csvEight.out);
}

TEST_F(CropCliTest, AnnotateWritesAPngOfTheInputsSizeWithTheRectangle) {
    const Written bgr = Write("bgr.png", synth::Scene::kSector, 1280, 1024, 3, 5);
    const Written gray = Write("sub/gray.png", synth::Scene::kLinear, 800, 600, 1, 6);
    const Written bgra = Write("bgra.png", synth::Scene::kDual, 1024, 768, 4, 7);
    // The output folder lies beside the input folder, not inside it, so the recursive search
    // cannot pick up annotated pictures as inputs.
    const fs::path out = dir_ / "annotated";
    const ToolRun run = Crop({"--recursive", "--annotate", out.string(), (dir_ / "in").string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    // Sorted by path: bgr.png, bgra.png, sub/gray.png.
    const std::vector<std::pair<const Written*, fs::path>> expected = {
        {&bgr, out / "bgr.png"}, {&bgra, out / "bgra.png"}, {&gray, out / "sub" / "gray.png"}};
    // The output keeps the path below the input folder, so the gray picture lands in a sub folder
    // of its own.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].second.string());
        const cv::Mat annotated = cv::imread(expected[i].second.string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(annotated.empty());
        EXPECT_EQ(annotated.size(), expected[i].first->screen.image.size());
        // Gray and four-channel inputs also come out as 8-bit BGR, because the green outline needs
        // colour.
        EXPECT_EQ(annotated.type(), CV_8UC3);
        // The middle of the answer's top edge is drawn in green.
        const JsonValue line = ParseLine(lines[i]);
        const cv::Point top(Field(line, "x") + Field(line, "width") / 2, Field(line, "y"));
        EXPECT_EQ(annotated.at<cv::Vec3b>(top), cv::Vec3b(0, 220, 0));
    }
}

TEST_F(CropCliTest, AnnotateNeverOverwritesAnInput) {
    const Written image = Write("screen.png", synth::Scene::kLinear, 800, 600);
    const std::string before = ReadFile(image.path);
    // The annotation folder is the input's own folder, so the natural output name is already taken
    // by the input.
    const ToolRun run = Crop({"--annotate", (dir_ / "in").string(), image.path.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(image.path), before);
    // The annotated copy takes the suffix -2 instead of replacing the file.
    EXPECT_TRUE(fs::exists(dir_ / "in" / "screen-2.png"));
}

TEST_F(CropCliTest, DebugWritesTheReducedGrayImageAndTheMask) {
    const Written image = Write("screen.png", synth::Scene::kThumbnail, 1920, 1080);
    const ToolRun run = Crop({"--debug", (dir_ / "debug").string(), image.path.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    // Both names are built from the input's stem, and both pictures have the size of the reduced
    // image, not of the screen.
    for (const char* name : {"screen.gray.png", "screen.mask.png"}) {
        const cv::Mat picture = cv::imread((dir_ / "debug" / name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(picture.empty()) << name;
        EXPECT_EQ(picture.size(), cv::Size(480, 270)) << name;  // 1920 x 1080 reduced by 4
    }
}

TEST_F(CropCliTest, RecursiveDescendsOnlyWhenAsked) {
    Write("top.png", synth::Scene::kSector, 640, 480);
    Write("sub/deeper.png", synth::Scene::kLinear, 640, 480);
    const ToolRun flat = Crop({(dir_ / "in").string()}, dir_);
    const ToolRun deep = Crop({"-r", (dir_ / "in").string()}, dir_);
    // The line count is asserted before the lines are indexed, so short output fails the test
    // instead of reading outside the vector.
    ASSERT_EQ(Lines(flat.out).size(), 1u);
    EXPECT_EQ(Text(ParseLine(Lines(flat.out)[0]), "file"), (dir_ / "in" / "top.png").string());
    ASSERT_EQ(Lines(deep.out).size(), 2u);
    // The deeper file comes first because its path begins with sub, which sorts before top.
    EXPECT_EQ(Text(ParseLine(Lines(deep.out)[0]), "file"), (dir_ / "in" / "sub" / "deeper.png").string());
}

// Whether this machine can give the tool a pseudo-terminal for its stderr.
bool HaveTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    // The slave side has to be granted and unlocked before it can be opened by name, so the calls
    // are chained in that order. The result is worked out before the close, since ptsname needs
    // the open descriptor.
    const bool usable = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr;
    close(master);
    return usable;
}

TEST_F(CropCliTest, ProgressBarOnlyOnATerminal) {
    Streams onTerminal;
    onTerminal.stderrIsTerminal = true;
    // The check comes before any screen is rendered, so a machine without pseudo-terminals skips
    // the test at little cost.
    if (!HaveTerminal()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    // Six images are enough for a bar, while the two given by name further down are not.
    for (int k = 0; k < 6; ++k) Write(std::to_string(k) + ".png", synth::Scene::kLinear, 640, 480, 3, k);
    const ToolRun terminal = Crop({(dir_ / "in").string()}, dir_, onTerminal);
    EXPECT_NE(terminal.err.find("6/6 images"), std::string::npos) << terminal.err;
    const ToolRun piped = Crop({(dir_ / "in").string()}, dir_);
    EXPECT_EQ(piped.err, "");
    // The bar belongs to stderr, so the rows on stdout must be identical with and without a
    // terminal.
    EXPECT_EQ(piped.out, terminal.out);
    // A few images get no bar even on a terminal.
    const ToolRun few =
        Crop({(dir_ / "in" / "0.png").string(), (dir_ / "in" / "1.png").string()}, dir_, onTerminal);
    EXPECT_EQ(few.err.find("images"), std::string::npos) << few.err;
}

TEST_F(CropCliTest, HelpAndVersion) {
    const ToolRun help = Crop({"--help"}, dir_);
    EXPECT_EQ(help.status, 0);
    // The usage line must be the first thing on stdout, and stdout is also where help belongs when
    // it was asked for.
    EXPECT_EQ(help.out.rfind("Usage: vistrel-crop [options] <image|folder>...", 0), 0u) << help.out;
    for (const char* option :
         {"--format", "--recursive", "--annotate", "--debug", "--jobs", "--accuracy", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ToolRun version = Crop({"--version"}, dir_);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vistrel-crop ") + VISTREL_VERSION + "\n");
}

TEST_F(CropCliTest, SynthWritesScreensWithTruthfulSidecarsDeterministically) {
    const std::vector<std::string> args = {"--scene",
                                           "sector",
                                           "--scene",
                                           "none",
                                           "--size",
                                           "800x600",
                                           "--count",
                                           "2",
                                           "--seed",
                                           "11",
                                           (dir_ / "gen").string()};
    const ToolRun first = RunTool(VISTREL_SYNTH_EXE, args, dir_);
    ASSERT_EQ(first.status, 0) << first.err;
    // Two scenes with two seeds each give four paths. The count of 2 starting at seed 11 means
    // seeds 11 and 12.
    ASSERT_EQ(Lines(first.out).size(), 4u);
    const std::string firstBytes = ReadFile(dir_ / "gen" / "sector-800x600-12.png");
    // The second run writes the same names into the same folder, so equal bytes show that the
    // pictures depend on the arguments alone.
    ASSERT_EQ(RunTool(VISTREL_SYNTH_EXE, args, dir_).status, 0);
    EXPECT_EQ(ReadFile(dir_ / "gen" / "sector-800x600-12.png"), firstBytes);

    for (const synth::Scene scene : {synth::Scene::kSector, synth::Scene::kNone}) {
        for (const uint64_t seed : {11u, 12u}) {
            const std::string stem =
                std::string(synth::SceneName(scene)) + "-800x600-" + std::to_string(seed);
            SCOPED_TRACE(stem);
            const JsonValue sidecar = ParseLine(ReadFile(dir_ / "gen" / (stem + ".json")));
            // The key is asserted before it is read below, because the sidecar is const and
            // indexing cannot add a missing entry.
            ASSERT_TRUE(sidecar.contains("truth")) << sidecar.dump();
            EXPECT_EQ(Keys(sidecar), (std::vector<std::string>{"width", "height", "truth", "scene"}));
            EXPECT_EQ(Field(sidecar, "width"), 800);
            EXPECT_EQ(Field(sidecar, "height"), 600);
            EXPECT_EQ(Text(sidecar, "scene"), synth::SceneName(scene));
            // The screen is rendered again in this process with the recipe the tool is expected to
            // use. Its last field follows the seed: 11 % 3 is 2, which gives true, and 12 % 3 is
            // 0, which gives false.
            const synth::Screen screen = synth::RenderScreen({scene, 800, 600, 3, seed, seed % 3 != 0});
            const JsonValue& truth = sidecar["truth"];
            // A screen without a scan has an explicit null as its truth, so it differs from a
            // sidecar that lacks the key.
            if (scene == synth::Scene::kNone) {
                EXPECT_TRUE(truth.is_null());
            } else {
                EXPECT_EQ(cv::Rect(Field(truth, "x"), Field(truth, "y"), Field(truth, "width"),
                                   Field(truth, "height")),
                          screen.truth);
            }
            const cv::Mat written =
                cv::imread((dir_ / "gen" / (stem + ".png")).string(), cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(written.empty());
            // The infinity norm is the largest difference in any channel of any pixel. PNG is
            // lossless, so it must be exactly zero.
            EXPECT_EQ(cv::norm(written, screen.image, cv::NORM_INF), 0.0);
        }
    }
}

TEST_F(CropCliTest, AccuracyReportsEverySceneAndNeedsSidecars) {
    // No scene is named, so the tool renders all of them. Two sizes then give two images for each
    // scene.
    const ToolRun made = RunTool(VISTREL_SYNTH_EXE,
                                 {"--size", "800x600", "--size", "1280x1024", (dir_ / "gen").string()}, dir_);
    ASSERT_EQ(made.status, 0) << made.err;
    const ToolRun report = Crop({"--accuracy", (dir_ / "gen").string()}, dir_);
    EXPECT_EQ(report.status, 0) << report.err;
    const std::vector<std::string> lines = Lines(report.out);
    // The report has one row per scene, a heading and a closing row for all images, hence the 2.
    ASSERT_EQ(lines.size(), synth::kAllScenes.size() + 2) << report.out;
    EXPECT_EQ(lines[0].rfind("scene", 0), 0u);
    for (const synth::Scene scene : synth::kAllScenes) {
        const std::string name = synth::SceneName(scene);
        bool listed = false;
        for (const std::string& line : lines) {
            std::istringstream fields(line);
            std::string first;
            long images = 0, good = 0;
            double mean = 0;
            fields >> first >> images >> good >> mean;
            // The heading is split like the other lines, but its first word is no scene name, so
            // its failed number fields are never checked.
            if (first != name) continue;
            listed = true;
            EXPECT_EQ(images, 2) << line;
            // Only the range of the scores is checked here, since this test is about the form of
            // the report and not about how well the answers fit.
            EXPECT_GE(good, 0) << line;
            EXPECT_LE(good, images) << line;
            EXPECT_GE(mean, 0.0) << line;
            EXPECT_LE(mean, 1.0) << line;
        }
        EXPECT_TRUE(listed) << name;
    }
    EXPECT_EQ(lines.back().rfind("all", 0), 0u);

    // One missing sidecar must make the whole report fail with status 2, and the message has to
    // name the image it belongs to.
    fs::remove(dir_ / "gen" / "sector-800x600-1.json");
    const ToolRun missing = Crop({"--accuracy", (dir_ / "gen").string()}, dir_);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("sector-800x600-1.png: no sidecar"), std::string::npos) << missing.err;
}

}  // namespace

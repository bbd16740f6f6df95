// vistrel-crop on DICOM files and clips as a user runs it: folders of mixed files, error rows
// for bad ones, every output read back, the rectangle formats, and the report as a browser
// shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dicom_frame_server.h"
#include "dicom_input.h"
#include "report.h"
#include "scoring.h"
#include "synthetic_clip.h"
#include "synthetic_dicom.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using Json = nlohmann::ordered_json;
using vistrel::cli_test::ReadFile;

// A run of vistrel-crop, its stdout as lines.
struct ToolOutput {
    // The value before any run, distinct from the 0 and 2 that the tests expect.
    int status = -1;
    std::vector<std::string> lines;
    // Kept as one string because the tests search it for a file or an option name, while stdout is
    // checked line by line.
    std::string err;
};

// Serves the crop tool and the browser alike. The exit status is only stored, so each test decides
// which one it wants.
ToolOutput RunProgram(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir) {
    const vistrel::cli_test::ToolRun run = vistrel::cli_test::RunTool(exe, args, dir);
    return {run.status, vistrel::cli_test::Lines(run.out), run.err};
}

ToolOutput Crop(const std::vector<std::string>& args, const fs::path& dir) {
    return RunProgram(VISTREL_CROP_EXE, args, dir);
}

// One line of the --accuracy table: the scene, its files and those with IoU >= 0.9.
struct AccuracyLine {
    std::string scene;
    int files = 0;
    int good = 0;
};

// Takes the first three fields separated by spaces and ignores the rest of the line. A line
// without numbers leaves both counts at 0, so it fails the comparison with the expected count.
AccuracyLine ParseAccuracy(const std::string& line) {
    AccuracyLine parsed;
    std::istringstream in(line);
    in >> parsed.scene >> parsed.files >> parsed.good;
    return parsed;
}

// A missing member becomes -1 instead of throwing, so a row without a rectangle gives one that no
// picture can have and the comparison fails with its values shown.
cv::Rect RectOf(const Json& row) {
    return cv::Rect(row.value("x", -1), row.value("y", -1), row.value("width", -1), row.value("height", -1));
}

// Both helpers write into the "in" folder below the fixture's dir_, which the tests then hand to
// the tool, and return the scene they wrote so that the answer can be held against its truth.
class MediaCli : public vistrel::cli_test::CliTest {
protected:
    // The scene always has the same size and seed, so two clips differ only in scene, codec and
    // length. A failed write is an EXPECT because the function has a value to return.
    synth::ClipScenes Clip(const std::string& name, synth::Scene scene, const char* fourcc, int frames = 30) {
        synth::ClipRecipe recipe;
        recipe.screen = {scene, 640, 360, 3, 11, true};
        recipe.frames = frames;
        recipe.clock = true;
        synth::ClipScenes scenes = synth::PrepareClip(recipe);
        std::string error;
        EXPECT_TRUE(synth::WriteSyntheticClip(dir_ / "in" / name, scenes, fourcc, &error)) << error;
        return scenes;
    }

    synth::Screen Dicom(const std::string& name, synth::Scene scene, synth::DicomVariant variant,
                        int frames = 1) {
        synth::ClipRecipe recipe;
        recipe.screen = {scene, 640, 360, 3, 12, true};
        recipe.frames = frames;
        const synth::ClipScenes scenes = synth::PrepareClip(recipe);
        std::vector<cv::Mat> images;
        // All frames are rendered from the one prepared scene, so the single truth rectangle
        // written as the region applies to the file as a whole.
        for (int k = 0; k < frames; ++k) images.push_back(synth::RenderClipFrame(scenes, k));
        std::string error;
        std::vector<synth::DicomRegion> regions;
        // The true rectangle goes into the file as a region of spatial format 1. This is what
        // later lets the tool's cross-check and --truth dicom be compared with the truth; a scene
        // without a scan gets no region.
        if (scenes.first.hasScan) regions.push_back({scenes.first.truth, 1, 1});
        EXPECT_TRUE(synth::WriteSyntheticDicom(dir_ / "in" / name, images, variant, regions, &error))
            << error;
        // The picture is replaced by frame 0 as it went into the file, while the truth stays that
        // of the prepared scene.
        synth::Screen screen = scenes.first;
        screen.image = images[0];
        return screen;
    }
};

// The letters at the start of the names fix the order of the rows, so rows[i] can be matched by
// index: 0 to 2 are DICOM files, 3 is the clip, 4 to 6 are the bad ones.
TEST_F(MediaCli, FolderOfDicomAndClipsAnswersEveryFileAndNamesTheBadOnes) {
    const synth::Screen single =
        Dicom("a-single.dcm", synth::Scene::kSector, synth::DicomVariant::kYbrFull422);
    const synth::Screen multi = Dicom("b-multi.dcm", synth::Scene::kLinear, synth::DicomVariant::kRle, 8);
    const synth::Screen preamble =
        Dicom("c-no-extension", synth::Scene::kSector, synth::DicomVariant::kPalette);
    const synth::ClipScenes clip = Clip("d-clip.mp4", synth::Scene::kDual, "avc1");
    // Bad files: empty, a DICOM cut short, a clip container without frames.
    { std::ofstream(dir_ / "in" / "e-zero.dcm"); }
    // The cut file is made from the sound eight-frame one, so its beginning is valid and the data
    // ends after two thirds.
    const std::string whole = ReadFile(dir_ / "in" / "b-multi.dcm");
    {
        std::ofstream(dir_ / "in" / "f-truncated.dcm", std::ios::binary)
            << whole.substr(0, whole.size() * 2 / 3);
    }
    {
        // The writer is opened and destroyed without a frame. The braces close the container
        // before the tool runs.
        cv::VideoWriter empty((dir_ / "in" / "g-no-frames.mkv").string(), cv::CAP_FFMPEG,
                              cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25, cv::Size(64, 64));
    }
    { std::ofstream(dir_ / "in" / "notes.txt") << "not scanned: no image extension, no preamble\n"; }

    const ToolOutput run = Crop({(dir_ / "in").string()}, dir_);
    // One bad file is enough for status 2, yet the good files still get their rows.
    EXPECT_EQ(run.status, 2) << run.err;
    // Eight files are in the folder and notes.txt gets no row, which leaves seven. The loops below
    // index up to 6, so a shorter list must end the test here.
    ASSERT_EQ(run.lines.size(), 7U) << run.err;
    std::vector<Json> rows;
    for (const std::string& line : run.lines) rows.push_back(Json::parse(line));
    // A count of 0 stands for a file with a single frame, whose row must not have a "frames"
    // member at all.
    const struct {
        const synth::Screen* screen;
        int frames;
    } good[] = {{&single, 0}, {&multi, 8}, {&preamble, 0}, {&clip.first, 30}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(run.lines[i]);
        ASSERT_TRUE(rows[i].value("found", false));
        EXPECT_GE(vistrel::tools::IntersectionOverUnion(RectOf(rows[i]), good[i].screen->truth), 0.9);
        EXPECT_EQ(rows[i].contains("dicom_regions"), i < 3);
        if (good[i].frames > 0) {
            EXPECT_EQ(rows[i].value("frames", 0), good[i].frames);
            // The default is the wrong answer, so a row that lacks the member fails just as an
            // unsteady one does.
            EXPECT_FALSE(rows[i].value("unsteady", true));
        } else {
            EXPECT_FALSE(rows[i].contains("frames"));
        }
    }
    EXPECT_EQ(rows[0]["dicom_regions"][0].value("width", 0), single.truth.width);
    // The cross-check against the file's region is the IoU with the truth the region holds.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(rows[i].value("dicom_iou", -1.0),
                    vistrel::tools::IntersectionOverUnion(RectOf(rows[i]), good[i].screen->truth), 0.0006);
    // A clip carries no regions, so there is nothing to cross-check and the member is left out.
    EXPECT_FALSE(rows[3].contains("dicom_iou"));
    for (size_t i = 4; i < 7; ++i) {
        EXPECT_TRUE(rows[i].contains("error")) << run.lines[i];
        // Standard error must name the same file as the row, so a user who reads only one of the
        // two still learns which file failed.
        EXPECT_NE(run.err.find(rows[i].value("file", std::string("?"))), std::string::npos) << run.err;
    }
}

TEST_F(MediaCli, EveryOutputReadsBackAsTheAnswerSays) {
    const synth::Screen still = synth::RenderScreen({synth::Scene::kLinear, 640, 360, 3, 5, true});
    ASSERT_TRUE(cv::imwrite((dir_ / "in" / "still.png").string(), still.image));
    // The clip has 20 frames and the cine 6, so an output written from the wrong input shows in
    // its frame count.
    const synth::ClipScenes clip = Clip("clip.avi", synth::Scene::kSector, "MJPG", 20);
    Dicom("cine.dcm", synth::Scene::kSector, synth::DicomVariant::kRgb, 6);

    // Each container gets an output tree of its own, so the second pass cannot read back files
    // left by the first.
    for (const char* container : {"mkv", "mp4"}) {
        SCOPED_TRACE(container);
        const fs::path out = dir_ / container;
        const ToolOutput run = Crop(
            {"--crop-out", (out / "crop").string(), "--mask-out", (out / "mask").string(), "--blank-outside",
             (out / "blank").string(), "--clip-container", container, (dir_ / "in").string()},
            dir_);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.lines.size(), 3U);
        // Rows follow the sorted file names: cine.dcm, clip.avi, still.png.
        const Json cine = Json::parse(run.lines[0]);
        const Json avi = Json::parse(run.lines[1]);
        const Json png = Json::parse(run.lines[2]);

        // The still: exact pixels.
        const cv::Rect r = RectOf(png);
        // Read unchanged, so that OpenCV does not convert depth or channels and hide what was
        // really written.
        const cv::Mat crop = cv::imread((out / "crop" / "still.png").string(), cv::IMREAD_UNCHANGED);
        // The size comes first because norm() throws when the two pictures differ in it.
        ASSERT_EQ(crop.size(), r.size());
        EXPECT_EQ(cv::norm(crop, still.image(r), cv::NORM_INF), 0.0);
        const cv::Mat mask = cv::imread((out / "mask" / "still.png").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(mask.size(), still.image.size());
        EXPECT_EQ(cv::countNonZero(mask), r.area());
        // The two counts work together. As many non-zero pixels as the rectangle has, and that
        // many of 255 inside it, leave none outside and no other value within.
        EXPECT_EQ(cv::countNonZero(mask(r) == 255), r.area());
        const cv::Mat blank = cv::imread((out / "blank" / "still.png").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(blank.size(), still.image.size());
        EXPECT_EQ(cv::norm(blank(r), still.image(r), cv::NORM_INF), 0.0);
        // The copy keeps blank intact: a rectangle of a Mat shares its pixels. With the kept part
        // cleared, whatever is left must be black in every channel.
        cv::Mat outside = blank.clone();
        outside(r).setTo(0);
        EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0);

        // The clips: every frame, cropped to the steady rectangle (even sides: the writer's limit).
        for (const auto& [row, stem, frames] : {std::tuple{avi, "clip", 20}, std::tuple{cine, "cine", 6}}) {
            SCOPED_TRACE(stem);
            const cv::Rect c = RectOf(row);
            cv::VideoCapture cropped((out / "crop" / (std::string(stem) + "." + container)).string(),
                                     cv::CAP_FFMPEG);
            ASSERT_TRUE(cropped.isOpened());
            EXPECT_EQ(static_cast<int>(cropped.get(cv::CAP_PROP_FRAME_COUNT)), frames);
            cv::Mat first;
            ASSERT_TRUE(cropped.read(first));
            // Clearing the lowest bit rounds an odd side down, so 201 x 150 becomes 200 x 150; an
            // even side stays as it is.
            EXPECT_EQ(first.size(), cv::Size(c.width & ~1, c.height & ~1));
            // Only this pair can be compared exactly. Dicom() does not return its prepared scene,
            // so the recipe is built again here with the same seed 12 and 6 frames; a change to
            // the recipe there has to be repeated here.
            if (std::string(stem) == "cine" && std::string(container) == "mkv") {
                // DICOM RGB in, FFV1 out: both lossless.
                EXPECT_EQ(
                    cv::norm(first,
                             synth::RenderClipFrame(
                                 synth::PrepareClip({{synth::Scene::kSector, 640, 360, 3, 12, true}, 6}),
                                 0)(cv::Rect(c.x, c.y, first.cols, first.rows)),
                             cv::NORM_INF),
                    0.0);
            }
            cv::VideoCapture blanked((out / "blank" / (std::string(stem) + "." + container)).string(),
                                     cv::CAP_FFMPEG);
            cv::Mat whole;
            ASSERT_TRUE(blanked.read(whole));
            // The clip's frame size serves for the cine as well, since both helpers render 640 x
            // 360. Blanking keeps the full frame, unlike cropping.
            EXPECT_EQ(whole.size(), clip.first.image.size());
            cv::Mat gray;
            cv::cvtColor(whole, gray, cv::COLOR_BGR2GRAY);
            // Clearing the rectangle leaves only what lies outside it. The mean is still taken
            // over the whole frame, so the limit of 2 is a little looser than a mean of the
            // outside alone.
            gray(c).setTo(0);
            EXPECT_LT(cv::mean(gray)[0], 2.0);  // black outside, up to the codec's ringing
            // A clip has one mask picture and not one for each frame, because a single rectangle
            // holds for all of them. It covers the rectangle as answered, without the rounding to
            // even sides.
            const cv::Mat clipMask =
                cv::imread((out / "mask" / (std::string(stem) + ".png")).string(), cv::IMREAD_UNCHANGED);
            EXPECT_EQ(cv::countNonZero(clipMask), c.area());
        }
    }
}

TEST_F(MediaCli, RefineShapesTheMaskAndTheBlankingByItsOutline) {
    const synth::Screen still = synth::RenderScreen({synth::Scene::kSector, 960, 540, 3, 1, true});
    ASSERT_TRUE(cv::imwrite((dir_ / "in" / "still.png").string(), still.image));
    Clip("clip.mkv", synth::Scene::kSector, "FFV1", 12);
    // One run covers a still and a clip, so the loop below holds both to the same rules.
    const ToolOutput run = Crop({"--refine", "--mask-out", (dir_ / "mask").string(), "--blank-outside",
                                 (dir_ / "blank").string(), (dir_ / "in").string()},
                                dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 2U);
    for (const std::string& line : run.lines) {
        SCOPED_TRACE(line);
        const Json row = Json::parse(line);
        ASSERT_TRUE(row.contains("refined"));
        ASSERT_TRUE(row["refined"].value("found", false));
        EXPECT_EQ(row["refined"].value("kind", std::string()), "sector");
        // The mask is named after its input without the extension, which ties each row to its
        // picture whatever the order of the rows.
        const std::string stem = fs::path(row.value("file", std::string())).stem().string();
        const cv::Mat mask = cv::imread((dir_ / "mask" / (stem + ".png")).string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(mask.empty());
        // A fan, not its box: fewer pixels than the rectangle, all of them at the refined box
        // (the fitted outline's arc may bulge a few pixels past the box).
        const cv::Rect refined = RectOf(row["refined"]);
        // Moving the corner by -5 and adding 10 to each side grows the box by 5 all round, so
        // (100, 50, 400, 300) becomes (95, 45, 410, 310). The intersection keeps it inside the
        // picture, as a Mat cannot be cut beyond its edge.
        const cv::Rect around = (refined - cv::Point(5, 5) + cv::Size(10, 10)) & cv::Rect({0, 0}, mask.size());
        // A mask that merely filled the box would have its full area and fail here; the lower
        // bound of half the area catches one that is nearly empty.
        EXPECT_LT(cv::countNonZero(mask), refined.area() * 9 / 10);
        EXPECT_GT(cv::countNonZero(mask), refined.area() / 2);
        // Equal counts for the whole mask and for the grown box mean that no masked pixel lies
        // outside that box.
        EXPECT_EQ(cv::countNonZero(mask), cv::countNonZero(mask(around)));
    }
    // The blanked still keeps exactly the masked pixels.
    const cv::Mat mask = cv::imread((dir_ / "mask" / "still.png").string(), cv::IMREAD_GRAYSCALE);
    const cv::Mat blank = cv::imread((dir_ / "blank" / "still.png").string(), cv::IMREAD_COLOR);
    // The picture is built as the tool should leave it: black, with the original copied where the
    // mask is set. The lossless PNG allows an exact comparison.
    cv::Mat expected = cv::Mat::zeros(still.image.size(), CV_8UC3);
    still.image.copyTo(expected, mask);
    EXPECT_EQ(cv::norm(blank, expected, cv::NORM_INF), 0.0);
}

TEST_F(MediaCli, FfmpegAndClipFormatsCarryTheJsonRectangle) {
    const synth::ClipScenes clip = Clip("clip.mkv", synth::Scene::kLinear, "FFV1");
    { std::ofstream(dir_ / "in" / "zero.mp4"); }
    // The JSON answer for the clip is taken first and serves as the reference for the other two
    // formats.
    const ToolOutput json = Crop({(dir_ / "in" / "clip.mkv").string()}, dir_);
    ASSERT_EQ(json.lines.size(), 1U);
    const cv::Rect r = RectOf(Json::parse(json.lines[0]));
    const std::string file = (dir_ / "in" / "clip.mkv").string();
    const std::string zero = (dir_ / "in" / "zero.mp4").string();

    // A bad file among the arguments sets status 2 without disturbing the line of the good one;
    // the lines keep the order of the arguments.
    const ToolOutput ffmpeg = Crop({"--format", "ffmpeg", file, zero}, dir_);
    EXPECT_EQ(ffmpeg.status, 2);
    ASSERT_EQ(ffmpeg.lines.size(), 2U);
    // The filter takes width and height before the corner, the reverse of the JSON row's order: a
    // 300 x 200 rectangle at (40, 30) reads crop=300:200:40:30.
    EXPECT_EQ(ffmpeg.lines[0], file + "\tcrop=" + std::to_string(r.width) + ":" + std::to_string(r.height) +
                                   ":" + std::to_string(r.x) + ":" + std::to_string(r.y));
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the line and leaves the wording of the error free.
    EXPECT_EQ(ffmpeg.lines[1].rfind(zero + "\terror: ", 0), 0U) << ffmpeg.lines[1];

    const ToolOutput lines = Crop({"--format", "clip", file}, dir_);
    // The empty string at the end is part of the format: a blank line closes each file's record.
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "file: " + file, "origin: " + std::to_string(r.x) + " " + std::to_string(r.y),
                               "size: " + std::to_string(r.width) + " " + std::to_string(r.height), ""}));
}

TEST_F(MediaCli, FramesSetsHowManyAreSampled) {
    Clip("clip.mkv", synth::Scene::kSector, "FFV1", 30);
    const std::string file = (dir_ / "in" / "clip.mkv").string();
    // 1000 is accepted and 1001 is not, and a single frame is too few. A count above the clip's
    // length is no error: with 1000 asked for, all 30 frames are sampled.
    const struct {
        const char* frames;
        int sampled;  // 0: refused as a usage error
    } cases[] = {{"4", 4}, {"30", 30}, {"1000", 30}, {"1", 0}, {"1001", 0}, {"x", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const ToolOutput run = Crop({"--frames", c.frames, file}, dir_);
        // A refused count must stop the tool before it answers anything, and the message has to
        // name the option.
        if (c.sampled == 0) {
            EXPECT_EQ(run.status, 2);
            EXPECT_TRUE(run.lines.empty());
            EXPECT_NE(run.err.find("--frames"), std::string::npos) << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.lines.size(), 1U);
        const Json row = Json::parse(run.lines[0]);
        EXPECT_EQ(row.value("sampled", 0), c.sampled);
        EXPECT_EQ(row.value("frames", 0), 30);
        // The default of 99 lies above every count in the table, so a row without the member
        // fails.
        EXPECT_LE(row.value("agreed", 99), c.sampled);
    }
}

TEST_F(MediaCli, SynthWritesClipsAndDicomFilesTheToolAnswers) {
    // Two scenes with two files each make the four clips. All of them lift off, which is what the
    // count of unsteady rows at the end rests on.
    const vistrel::cli_test::ToolRun clips =
        vistrel::cli_test::RunTool(VISTREL_SYNTH_EXE,
                                   {"-s", "sector", "-s", "linear", "-S", "480x320", "-n", "2", "--clip",
                                    "liftoff", "--frames", "24", (dir_ / "in").string()},
                                   dir_);
    ASSERT_EQ(clips.status, 0) << clips.err;
    // Scene, size and seed make up the file name that is checked below, dual-480x320-5.dcm.
    const vistrel::cli_test::ToolRun dicom =
        vistrel::cli_test::RunTool(VISTREL_SYNTH_EXE,
                                   {"-s", "dual", "-S", "480x320", "--seed", "5", "--dicom", "ybr_full_422",
                                    "--clip", "steady", "--frames", "6", (dir_ / "in").string()},
                                   dir_);
    ASSERT_EQ(dicom.status, 0) << dicom.err;
    EXPECT_EQ(dicom.err, "");
    EXPECT_EQ(vistrel::cli_test::Lines(clips.out).size(), 4U);
    EXPECT_EQ(vistrel::cli_test::Lines(dicom.out),
              std::vector<std::string>{(dir_ / "in" / "dual-480x320-5.dcm").string()});

    const ToolOutput run = Crop({"--accuracy", (dir_ / "in").string()}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    // Four lift-off clips and the DICOM cine with its PNG: every one within IoU 0.9 of its sidecar.
    ASSERT_FALSE(run.lines.empty());
    // The table ends with its total, so the last line is the one to read whatever number of scenes
    // stands above it. Its six files are four clips, the DICOM file and the PNG.
    const AccuracyLine all = ParseAccuracy(run.lines.back());
    EXPECT_EQ(all.scene, "all");
    EXPECT_EQ(all.files, 6);
    EXPECT_EQ(all.good, 6);
    // The accuracy table does not show steadiness, so the same folder is run again for its JSON
    // rows.
    const ToolOutput rows = Crop({(dir_ / "in").string()}, dir_);
    int unsteady = 0;
    // A missing member counts as steady here. Exactly four is therefore a check in both
    // directions: each lift-off clip is reported, and the steady cine and the still are not.
    for (const std::string& line : rows.lines) unsteady += Json::parse(line).value("unsteady", false) ? 1 : 0;
    EXPECT_EQ(unsteady, 4);
}

TEST_F(MediaCli, DicomRegionsServeAsTheTruth) {
    Dicom("a.dcm", synth::Scene::kSector, synth::DicomVariant::kJpegBaseline);
    Dicom("b.dcm", synth::Scene::kLinear, synth::DicomVariant::kMonochrome2, 4);
    // Dicom() wrote the true rectangle as each file's region, so scoring against the regions is
    // scoring against the truth. One encoding is colour, the other gray with four frames.
    const ToolOutput run = Crop({"--accuracy", "--truth", "dicom", (dir_ / "in").string()}, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 3U);
    // The middle one of the three lines is the row for the "dicom" scene.
    const AccuracyLine dicom = ParseAccuracy(run.lines[1]);
    EXPECT_EQ(dicom.scene, "dicom");
    EXPECT_EQ(dicom.files, 2);
    EXPECT_EQ(dicom.good, 2);
    // A still has no regions to score against.
    ASSERT_TRUE(cv::imwrite((dir_ / "in" / "c.png").string(), synth::RenderScreen({}).image));
    // The still was added only now because the run before it had to succeed. The same command
    // fails as soon as one file has no regions.
    EXPECT_EQ(Crop({"--accuracy", "--truth", "dicom", (dir_ / "in").string()}, dir_).status, 2);
}

// A program that links the DICOM input but never serves frames keeps its own main: started
// the way a file's decoding child is, this test program runs as itself (no test, by its filter).
TEST_F(MediaCli, LinkingTheDicomInputLeavesAProgramItsOwnMain) {
    Dicom("a.dcm", synth::Scene::kSector, synth::DicomVariant::kRgb);
    const fs::path file = dir_ / "in" / "a.dcm";
    // Only what needs no child here: opening the file would start this program as one.
    ASSERT_TRUE(vistrel::tools::HasDicomPreamble(file));

    // The link is resolved here, in this process. Passed on as it is, it would name whichever
    // program follows it, which in the child is env.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    vistrel::cli_test::Streams asChild;
    // env sets both variables and then starts the program. The filter excludes every test; without
    // it the child would run the suite again, this test included, and start children without end.
    asChild.runAs = {"env", std::string(vistrel::tools::kDicomFramesSocketVariable) + "=3",
                     "GTEST_FILTER=-*"};
    const vistrel::cli_test::ToolRun run = vistrel::cli_test::RunTool(
        self.string(), {vistrel::tools::kDicomFramesFlag, file.string()}, dir_, asChild);
    EXPECT_EQ(run.status, 0) << run.err;
    // GoogleTest's own summary shows that the program's main ran; a main taken over by the DICOM
    // input would not print it.
    EXPECT_NE(run.out.find("0 tests from 0 test suites ran"), std::string::npos) << run.out;
}

// File names with the characters HTML gives a meaning: the review page's answers block gives
// each name back whole, and no name stands in the page as it is, where a '<' could end the block.
TEST_F(MediaCli, ReportEscapesFileNamesInAttributesAndText) {
    // Between them the two names hold the double and single quote, the ampersand and both angle
    // brackets.
    const std::vector<std::string> names = {"scan\"1.png", "a&b <c> 'd'.png"};
    std::vector<std::string> shown;
    for (const std::string& name : names) {
        ASSERT_TRUE(cv::imwrite((dir_ / "in" / name).string(),
                                synth::RenderScreen({synth::Scene::kSector, 320, 240, 3, 2, true}).image));
        shown.push_back((dir_ / "in" / name).string());
    }
    const ToolOutput run = Crop({"--report", (dir_ / "report").string(), (dir_ / "in").string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = ReadFile(dir_ / "report" / "index.html");
    const std::string open = "<script id=\"answers\" type=\"application/json\">";
    const size_t start = page.find(open);
    ASSERT_NE(start, std::string::npos) << "no answers block in the page";
    const size_t from = start + open.size();
    // The search takes the first closing tag after the block opens, which is where a browser ends
    // it too. A name that closed the block early would leave cut JSON behind.
    const size_t end = page.find("</script>", from);
    ASSERT_NE(end, std::string::npos);
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value and
    // fails with the message below.
    const nlohmann::json answers = nlohmann::json::parse(page.substr(from, end - from), nullptr, false);
    ASSERT_FALSE(answers.is_discarded()) << "the answers block is not JSON up to its first </script>";
    std::vector<std::string> files;
    for (const nlohmann::json& screen : answers.at("screens")) files.push_back(screen.at("file").get<std::string>());
    // Both lists are sorted because the order of the screens on the page is not what is tested.
    std::sort(files.begin(), files.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(files, shown);
    for (const std::string& name : shown) {
        SCOPED_TRACE(name);
        // The parsed names already match, so this looks at the raw page: the full path must not
        // occur anywhere in it, neither in the block nor in the markup.
        EXPECT_EQ(page.find(name), std::string::npos) << "a name as it is, unescaped, in the page";
    }
}

// Pixels within 3 levels of a colour.
int CountColour(const cv::Mat& bgr, const cv::Scalar& colour) {
    cv::Mat hit;
    // inRange includes both ends, so a channel of 0x37 = 55 accepts 52 to 58. A pixel counts only
    // if all three channels are in range.
    cv::inRange(bgr, colour - cv::Scalar(3, 3, 3), colour + cv::Scalar(3, 3, 3), hit);
    return cv::countNonZero(hit);
}

TEST_F(MediaCli, ReportShowsTheRectanglesAndItsFiltersHideRows) {
    const char* browser = "/usr/bin/chromium";
    if (!fs::exists(browser)) GTEST_SKIP() << "no headless browser here (scripts/install-deps.sh report)";
    ASSERT_TRUE(cv::imwrite((dir_ / "in" / "a-sector.png").string(),
                            synth::RenderScreen({synth::Scene::kSector, 640, 360, 3, 2, true}).image));
    ASSERT_TRUE(cv::imwrite((dir_ / "in" / "b-none.png").string(),
                            synth::RenderScreen({synth::Scene::kNone, 640, 360, 3, 2, true}).image));
    Clip("c-clip.mkv", synth::Scene::kLinear, "FFV1", 12);
    { std::ofstream(dir_ / "in" / "d-zero.dcm"); }
    // The four inputs give two found rows, one not found and one error, so every badge colour is
    // on the page. The empty DICOM file is also what makes the status 2.
    const ToolOutput run = Crop({"--report", (dir_ / "report").string(), (dir_ / "in").string()}, dir_);
    ASSERT_EQ(run.status, 2) << run.err;
    const std::string page = "file://" + fs::absolute(dir_ / "report" / "index.html").string();

    const cv::Scalar found(0x37, 0x7f, 0x1a);     // #1a7f37 as BGR
    const cv::Scalar notFound(0x28, 0x28, 0xc6);  // #c62828
    const cv::Scalar error(0x9a, 0x1b, 0x6a);     // #6a1b9a
    // The filter is the fragment of the page's address, as a click on it would set. It is part of
    // the picture's name too, so each rendering has a file of its own and an old one cannot be
    // read for a new one.
    const auto render = [&](const std::string& filter) {
        const fs::path shot = dir_ / ("shot" + filter + ".png");
        RunProgram(browser,
                   {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--window-size=1400,900", "--screenshot=" + shot.string(), page + filter},
                   dir_);
        // The browser's exit status is not looked at. If it wrote no picture, imread returns an
        // empty Mat.
        return cv::imread(shot.string(), cv::IMREAD_COLOR);
    };
    const cv::Mat all = render("");
    ASSERT_FALSE(all.empty()) << "the browser wrote no picture";
    // Two found rows, each thumbnail with its rectangle; badges of every kind.
    EXPECT_GT(CountColour(all, vistrel::tools::kReportRectColour), 2 * 1000);
    EXPECT_GT(CountColour(all, found), 200);
    EXPECT_GT(CountColour(all, notFound), 200);
    EXPECT_GT(CountColour(all, error), 200);

    const cv::Mat onlyNotFound = render("#show-notfound");
    ASSERT_FALSE(onlyNotFound.empty());
    // Thumbnails without a rectangle may leave a few pixels near its colour, so a small number is
    // allowed; the badge colours of hidden rows must be gone completely.
    EXPECT_LT(CountColour(onlyNotFound, vistrel::tools::kReportRectColour), 50);
    EXPECT_EQ(CountColour(onlyNotFound, found), 0);
    EXPECT_EQ(CountColour(onlyNotFound, error), 0);
    EXPECT_GT(CountColour(onlyNotFound, notFound), 200);

    const cv::Mat onlyFound = render("#show-found");
    // Both found rows have to keep their rectangles, so the threshold is the same as for the
    // unfiltered page.
    EXPECT_GT(CountColour(onlyFound, vistrel::tools::kReportRectColour), 2 * 1000);
    EXPECT_EQ(CountColour(onlyFound, notFound), 0);
}

}  // namespace

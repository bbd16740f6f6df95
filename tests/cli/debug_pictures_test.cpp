// What vistrel-crop's pictures and accuracy report show, against the library's own trace of
// the same screen and against truths whose scores are known.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "analyze.h"
#include "synthetic_screen.h"
#include "tool_run.h"
#include "vistrel.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
namespace cli = vistrel::cli_test;
using DebugPicturesTest = cli::CliTest;

// The colours the pictures are drawn in (B, G, R).
const cv::Vec3b kAnswer(0, 220, 0);
// These values repeat what the tool draws with, so a changed colour there has to be changed here
// as well.
const cv::Vec3b kBandLine(0, 220, 255);
const cv::Vec3b kKept(255, 200, 0);
const cv::Vec3b kBandFill(70, 30, 30);

// Reading with IMREAD_COLOR turns a gray pixel into three equal channels, so gray levels are
// compared in that form.
cv::Vec3b Gray(uint8_t level) { return cv::Vec3b(level, level, level); }

// The outline is one pixel thick and lies inside the rectangle, so the far edges are at x + width
// - 1 and y + height - 1. For a rectangle at (10, 20) of 4 x 3, (13, 21) is on the right edge,
// while (12, 21) is inside and not on the outline.
bool OnOutline(const RegionRect& r, int x, int y) {
    const bool inX = x >= r.x && x < r.x + r.width;
    const bool inY = y >= r.y && y < r.y + r.height;
    return (inX && (y == r.y || y == r.y + r.height - 1)) || (inY && (x == r.x || x == r.x + r.width - 1));
}

// The trace comes from the same pixels the tool reads from its PNG, so both should describe the
// same analysis. The return value is dropped because callers check trace.found.
vistrel::AnalysisTrace TraceOf(const synth::Screen& screen) {
    const ImageInfo info{screen.image.cols, screen.image.rows, static_cast<int32_t>(screen.image.step[0]),
                         screen.image.channels()};
    vistrel::AnalysisTrace trace;
    RegionRect answer{};
    vistrel::AnalyzeScreenshot(screen.image.data, info, &answer, &trace);
    return trace;
}

TEST_F(DebugPicturesTest, GrayPictureShowsTheBandLineOverTheReducedGrayImage) {
    const cli::Written image = Write("screen.png", synth::Scene::kDual, 1920, 1080);
    const vistrel::AnalysisTrace trace = TraceOf(image.screen);
    // Without a band there is no line to look for, and without an answer no outline, so a screen
    // lacking either would make the test meaningless.
    ASSERT_TRUE(trace.bannerFlag && trace.found) << "the screen needs a band and an answer";
    const cli::ToolRun run = cli::Crop({"--debug", (dir_ / "debug").string(), image.path.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat picture = cv::imread((dir_ / "debug" / "screen.gray.png").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), trace.gray.size());

    const int b = trace.bandEnd;
    const RegionRect& answer = trace.reducedAnswer;
    int lineRow = 0;
    int grayRest = 0;
    int otherRest = 0;
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec3b shown = picture.at<cv::Vec3b>(y, x);
            // The answer's outline is tested first because it is drawn over the band line and wins
            // where they cross.
            if (OnOutline(answer, x, y)) {
                EXPECT_EQ(shown, kAnswer) << "answer outline at (" << x << ", " << y << ")";
            } else if (y == b) {
                lineRow += shown == kBandLine ? 1 : 0;
            } else {
                (shown == Gray(trace.gray.at<uint8_t>(y, x)) ? grayRest : otherRest) += 1;
            }
        }
    }
    // The whole row b is the band line, apart from where the answer's outline crosses it.
    int crossings = 0;
    // If only the two sides of the answer cross row b, crossings is 2, and a 480-pixel row must
    // show 478 pixels of band line. If the answer's top edge lies on row b, its whole width is
    // taken off instead.
    for (int x = 0; x < picture.cols; ++x) crossings += OnOutline(answer, x, b) ? 1 : 0;
    EXPECT_EQ(lineRow, picture.cols - crossings) << "band line expected on row " << b;
    EXPECT_EQ(otherRest, 0) << "pixels off the lines that are not the reduced gray image";
    EXPECT_GT(grayRest, 0);
}

TEST_F(DebugPicturesTest, MaskPictureShowsTheMaskBelowTheBandAndTheKeptBoxes) {
    const cli::Written image = Write("screen.png", synth::Scene::kDual, 1920, 1080);
    const vistrel::AnalysisTrace trace = TraceOf(image.screen);
    ASSERT_TRUE(trace.bannerFlag && trace.found);
    const cli::ToolRun run = cli::Crop({"--debug", (dir_ / "debug").string(), image.path.string()}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat picture = cv::imread((dir_ / "debug" / "screen.mask.png").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), trace.gray.size());

    const int b = trace.bandEnd;
    // Every outline drawn, in picture coordinates: the candidates' and the answer's.
    std::vector<RegionRect> outlines{trace.reducedAnswer};
    // Candidate boxes are measured in the mask, which starts below the band, so b is added to
    // reach picture rows: y = 5 with a band of 20 rows becomes 25. The answer is already in
    // picture rows.
    for (const vistrel::TracedCandidate& c : trace.candidates) {
        outlines.push_back({c.box.x, c.box.y + b, c.box.width, c.box.height});
    }
    const auto onAnyOutline = [&](int x, int y) {
        for (const RegionRect& r : outlines) {
            if (OnOutline(r, x, y)) return true;
        }
        return false;
    };
    int wrong = 0;
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            if (onAnyOutline(x, y)) continue;
            // The mask has no rows for the band. Picture row b shows mask row 0, and the rows
            // above it show the fill colour.
            const cv::Vec3b expected = y < b ? kBandFill : Gray(trace.mask.at<uint8_t>(y - b, x));
            wrong += picture.at<cv::Vec3b>(y, x) == expected ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels off the outlines that are neither band fill nor the mask";

    // A kept box's outline, where no later outline covers it, is drawn in the kept colour.
    int kept = 0;
    int keptPixels = 0;
    // The answer sits at index 0 of outlines, so candidate k is at k + 1 and those drawn after it
    // start at k + 2.
    for (size_t k = 0; k < trace.candidates.size(); ++k) {
        if (trace.candidates[k].verdict != vistrel::CandidateVerdict::kKept) continue;
        ++kept;
        const RegionRect& box = outlines[k + 1];
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                if (!OnOutline(box, x, y)) continue;
                // The answer is drawn last of all although it is stored first, so it is checked
                // apart from the later candidates.
                bool coveredLater = OnOutline(trace.reducedAnswer, x, y);
                for (size_t later = k + 2; later < outlines.size(); ++later) {
                    coveredLater = coveredLater || OnOutline(outlines[later], x, y);
                }
                if (coveredLater) continue;
                EXPECT_EQ(picture.at<cv::Vec3b>(y, x), kKept) << "kept box " << k << " at (" << x << ", " << y << ")";
                ++keptPixels;
            }
        }
    }
    EXPECT_GE(kept, 2) << "two views, two kept boxes";
    // If every kept pixel were covered, the colour check above would never run, so at least one
    // must have been compared.
    EXPECT_GT(keptPixels, 0) << "every kept box lies under the answer's outline";
}

// A null truth pointer stands for a screen without a scan and is written as JSON null. The stream
// closes on return, so the file is complete before the tool reads it.
void WriteSidecar(const fs::path& image, const std::string& scene, const RegionRect* truth) {
    fs::path path = image;
    path.replace_extension(".json");
    std::ofstream out(path, std::ios::binary);
    out << "{\"scene\":\"" << scene << "\",\"truth\":";
    if (truth == nullptr) {
        out << "null}";
    } else {
        out << "{\"x\":" << truth->x << ",\"y\":" << truth->y << ",\"width\":" << truth->width
            << ",\"height\":" << truth->height << "}}";
    }
}

RegionRect AnswerOf(const synth::Screen& screen) {
    const ImageInfo info{screen.image.cols, screen.image.rows, static_cast<int32_t>(screen.image.step[0]),
                         screen.image.channels()};
    RegionRect answer{};
    // EXPECT is used because ASSERT can only return from functions without a result.
    EXPECT_TRUE(CropImage(screen.image.data, &info, &answer));
    return answer;
}

TEST_F(DebugPicturesTest, AccuracyScoresEachAnswerAgainstItsTruth) {
    // Truths chosen for known scores: the answer itself (IoU 1), the answer's left half
    // (IoU 0.5: the answer's width is a multiple of its factor 2), and no scan where none
    // is found (1).
    const cli::Written exact = Write("exact.png", synth::Scene::kLinear, 800, 600, 3, 1);
    // The library's own answer serves as the truth, so the expected score is exact however well
    // the scan was found.
    const RegionRect exactTruth = AnswerOf(exact.screen);
    WriteSidecar(exact.path, "exact", &exactTruth);

    const cli::Written half = Write("half.png", synth::Scene::kSector, 800, 600, 3, 2);
    RegionRect halfTruth = AnswerOf(half.screen);
    // An odd width would not halve evenly: 401 would give 200 / 401, not 0.5, and the expected row
    // would be wrong.
    ASSERT_EQ(halfTruth.width % 2, 0);
    halfTruth.width /= 2;
    WriteSidecar(half.path, "half", &halfTruth);

    const cli::Written none = Write("none.png", synth::Scene::kNone, 800, 600, 3, 3);
    WriteSidecar(none.path, "empty", nullptr);

    const cli::ToolRun report = cli::Crop({"--accuracy", (dir_ / "in").string()}, dir_);
    ASSERT_EQ(report.status, 0) << report.err;
    // Rows appear sorted by the sidecar's scene label, not in the order the files were written.
    // The last row gives (1 + 1 + 0.5) / 3 = 0.833, with two of the three images at 0.9 or more.
    const std::vector<std::string> expected = {
        "scene         images  IoU>=0.9  mean IoU",
        "empty              1         1     1.000",
        "exact              1         1     1.000",
        "half               1         0     0.500",
        "all                3         2     0.833",
    };
    EXPECT_EQ(cli::Lines(report.out), expected) << report.out;
}

}  // namespace

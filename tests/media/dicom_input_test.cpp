// Every DICOM encoding the generator writes, read back through the tools' DICOM input and
// colour layer, against the pixels it was made from; and files that must be refused.
#include "dicom_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "synthetic_dicom.h"
#include "synthetic_screen.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::tools::DicomFile;

// Creating a folder that already exists is not an error, so a second run works in the same place
// and overwrites its files.
fs::path WorkDir(const std::string& name) {
    const fs::path dir = fs::path(VISTREL_MEDIA_WORK_DIR) / name;
    fs::create_directories(dir);
    return dir;
}

// Each frame gets its own seed, 40, 41, 42 and so on, so its speckle differs from its neighbours'
// and a frame read from the wrong place shows up as a pixel difference.
std::vector<cv::Mat> Frames(int count, cv::Size size) {
    std::vector<cv::Mat> frames;
    for (int k = 0; k < count; ++k) {
        synth::ScreenRecipe recipe;
        recipe.scene = synth::Scene::kSector;
        recipe.width = size.width;
        recipe.height = size.height;
        recipe.seed = 40 + static_cast<uint64_t>(k);
        frames.push_back(synth::RenderScreen(recipe).image);
    }
    return frames;
}

// The largest difference of any one channel value, and the mean over all pixels and the three
// colour channels. The first catches a few badly wrong pixels, the second a small shift over the
// whole image.
struct Difference {
    int max = 0;
    double mean = 0.0;
};

Difference Compare(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    double max = 0.0;
    // reshape(1) views the interleaved channels as one wide channel, so the maximum covers every
    // channel value without a copy.
    cv::minMaxLoc(diff.reshape(1), nullptr, &max);
    const cv::Scalar mean = cv::mean(diff);
    return {static_cast<int>(max), (mean[0] + mean[1] + mean[2]) / 3.0};
}

class DicomVariants : public ::testing::TestWithParam<std::tuple<synth::DicomVariant, int>> {};

// Writes one file per encoding and frame count, then checks what opening it reports (frames, rate,
// size, colour label, regions) before decoding any pixels. Opening comes first because
// ReadDicomFrame works from the DicomFile that OpenDicom fills.
TEST_P(DicomVariants, DecodeToTheirPixelsWithTheirRegions) {
    const auto [variant, count] = GetParam();
    const cv::Size size(320, 240);
    const std::vector<cv::Mat> frames = Frames(count, size);
    // One region that bounds the scan and one with another spatial format along the bottom edge.
    // Both must be read back, but only the first may enter the scan box.
    const std::vector<synth::DicomRegion> regions = {{cv::Rect(60, 30, 200, 180), 1, 1},
                                                     {cv::Rect(0, 220, 320, 20), 4, 9}};
    // The name holds both the encoding and the frame count, so no two cases write to the same
    // file.
    const fs::path path = WorkDir("variants") / (std::string(synth::DicomVariantName(variant)) + "-" +
                                                 std::to_string(count) + ".dcm");
    std::string error;
    ASSERT_TRUE(synth::WriteSyntheticDicom(path, frames, variant, regions, &error)) << error;
    EXPECT_TRUE(vistrel::tools::HasDicomPreamble(path));

    DicomFile file;
    ASSERT_TRUE(vistrel::tools::OpenDicom(path, &file, &error)) << error;
    EXPECT_EQ(file.frames, count);
    // A single image has no frame rate and reports 0; several frames report 25.
    EXPECT_EQ(file.framesPerSecond, count > 1 ? 25.0 : 0.0);
    EXPECT_EQ(file.layout.width, size.width);
    EXPECT_EQ(file.layout.height, size.height);
    // GDCM's own baseline encoder writes YCbCr under the RGB label too.
    EXPECT_EQ(file.ycbcrLabelledRgb,
              variant == synth::DicomVariant::kJpegYbrAsRgb || variant == synth::DicomVariant::kJpegBaseline);
    // Must stop on a mismatch, because the loop below indexes the regions that were read by the
    // count of those written.
    ASSERT_EQ(file.regions.size(), regions.size());
    for (size_t r = 0; r < regions.size(); ++r) {
        EXPECT_EQ(file.regions[r].rect, regions[r].rect);
        EXPECT_EQ(file.regions[r].spatialFormat, regions[r].spatialFormat);
        EXPECT_EQ(file.regions[r].dataType, regions[r].dataType);
    }

    cv::Rect box;
    ASSERT_TRUE(vistrel::tools::ScanRegionBox(file.regions, &box));
    EXPECT_EQ(box, regions[0].rect);  // the wave form region (format 4) stays out

    // Each encoding has its own limits, since lossy compression and colour conversion cannot give
    // back the exact pixels.
    const synth::PixelTolerance tolerance = synth::DicomVariantTolerance(variant);
    // Read out of order: each frame must come from its own place in the file.
    for (int k = count - 1; k >= 0; --k) {
        cv::Mat bgr;
        ASSERT_TRUE(vistrel::tools::ReadDicomFrame(file, k, &bgr, &error)) << error;
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.size(), size);
        // Compared with the reference for this encoding and not with the drawn frame, so that a
        // change the encoding itself makes is not counted as a decoding error.
        const Difference d = Compare(bgr, synth::DicomReference(frames[static_cast<size_t>(k)], variant));
        EXPECT_LE(d.max, tolerance.maxDifference) << "frame " << k;
        EXPECT_LE(d.mean, tolerance.meanDifference) << "frame " << k;
    }
    cv::Mat none;
    // Frames count from 0, so index count is the first one past the end and has to be refused.
    EXPECT_FALSE(vistrel::tools::ReadDicomFrame(file, count, &none, &error));
}

// gtest allows only letters, digits and underscores in these names, hence the underscore here
// where the file name has a hyphen.
std::string VariantCase(const ::testing::TestParamInfo<DicomVariants::ParamType>& info) {
    return std::string(synth::DicomVariantName(std::get<0>(info.param))) + "_" +
           std::to_string(std::get<1>(info.param)) + "frames";
}

// Every encoding runs once as a single image and once with three frames, the smallest count that
// has a first, a middle and a last frame.
INSTANTIATE_TEST_SUITE_P(AllEncodings, DicomVariants,
                         ::testing::Combine(::testing::ValuesIn(synth::kAllDicomVariants),
                                            ::testing::Values(1, 3)),
                         VariantCase);

// Binary mode keeps the bytes as they are, and the stream closes on return, so the caller can open
// the file at once.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(DicomRegions, TheScanBoxJoinsEvery2DRegionAndNothingElse) {
    using vistrel::tools::UltrasoundRegion;
    const auto region = [](cv::Rect rect, int format) {
        UltrasoundRegion r;
        r.rect = rect;
        r.spatialFormat = format;
        return r;
    };
    // Starts with a value no case would produce, so that a refusal which writes to the box is
    // noticed.
    cv::Rect box(1, 2, 3, 4);
    EXPECT_FALSE(vistrel::tools::ScanRegionBox({}, &box));
    EXPECT_FALSE(vistrel::tools::ScanRegionBox({region({0, 0, 50, 50}, 3)}, &box));
    EXPECT_EQ(box, cv::Rect(1, 2, 3, 4));  // untouched
    ASSERT_TRUE(vistrel::tools::ScanRegionBox(
        {region({10, 20, 100, 80}, 1), region({0, 300, 640, 60}, 4), region({130, 20, 100, 90}, 1)}, &box));
    // The two regions of format 1 span x from 10 to 230 and y from 20 to 110, hence 220 by 90.
    // Joining the format 4 strip as well would have stretched the box to 640 wide.
    EXPECT_EQ(box, cv::Rect(10, 20, 220, 90));
}

TEST(DicomRefusals, FilesThatHoldNoDecodableImageGiveAnError) {
    const fs::path dir = WorkDir("refusals");
    std::string error;
    // A sound two-frame file is the source for both truncated cases, so the cut is the only thing
    // wrong with them.
    const fs::path good = dir / "good.dcm";
    ASSERT_TRUE(
        synth::WriteSyntheticDicom(good, Frames(2, {160, 120}), synth::DicomVariant::kRle, {}, &error))
        << error;
    std::ifstream in(good, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<uint8_t> png;
    cv::imencode(".png", Frames(1, {64, 64})[0], png);
    // Two cases carry the 128-byte preamble and the DICM mark with nothing usable behind them, so
    // passing the preamble check is not enough. The 200-byte cut ends 68 bytes after that mark,
    // while the cut at half length is meant to lose pixel data. The last case is a real PNG that
    // only its name calls DICOM.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.dcm", ""},
        {"preamble-only.dcm", std::string(128, '\0') + "DICM"},
        {"garbage.dcm", std::string(128, '\0') + "DICM" + std::string(300, '\x5a')},
        {"truncated-header.dcm", whole.substr(0, 200)},
        {"truncated-pixels.dcm", whole.substr(0, whole.size() / 2)},
        {"png-named.dcm", std::string(png.begin(), png.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        WriteBytes(path, c.bytes);
        DicomFile file;
        // Cleared for each case, or the message of an earlier case would satisfy the check at the
        // end.
        error.clear();
        bool decoded = vistrel::tools::OpenDicom(path, &file, &error);
        // A file may be refused on opening or only when a frame is decoded; either counts. The
        // loop stops at the first frame that fails, which keeps that frame's message.
        if (decoded) {
            for (int k = 0; decoded && k < file.frames; ++k) {
                cv::Mat bgr;
                decoded = vistrel::tools::ReadDicomFrame(file, k, &bgr, &error);
            }
        }
        EXPECT_FALSE(decoded);
        EXPECT_FALSE(error.empty());
    }
}

TEST(DicomRefusals, DamagedCompressedPixelsGiveAnErrorNotAnAbort) {
    // GDCM aborts on some damaged streams inside sound files; the decoding child takes the blow.
    const fs::path dir = WorkDir("damaged");
    std::string error;
    int failed = 0;
    // Covers several compression schemes, each damaged twelve times, because each one goes through
    // decoding code of its own.
    for (const synth::DicomVariant variant :
         {synth::DicomVariant::kJpegBaseline, synth::DicomVariant::kJpegLossless, synth::DicomVariant::kRle,
          synth::DicomVariant::kJpegLs}) {
        const fs::path good = dir / (std::string(synth::DicomVariantName(variant)) + ".dcm");
        ASSERT_TRUE(synth::WriteSyntheticDicom(good, Frames(3, {160, 120}), variant, {}, &error)) << error;
        std::ifstream in(good, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The explicit length 4 keeps the final zero byte in the search string; built from the
        // literal alone, the string would end before it.
        const size_t pixels = whole.find(std::string("\xe0\x7f\x10\x00", 4));
        ASSERT_NE(pixels, std::string::npos);
        // Seeded by the encoding, so each encoding gets its own damage and every run repeats it
        // exactly.
        cv::RNG rng(static_cast<uint64_t>(variant) + 1);
        for (int k = 0; k < 12; ++k) {
            std::string damaged = whole;
            // Up to 16 bytes change, all at least 32 bytes past the found position, so the header
            // before it stays sound and opening gets as far as the pixels. The upper bound of
            // uniform is exclusive, which keeps the last index inside the string.
            for (int n = 0; n < 16; ++n)
                damaged[pixels + 32 +
                        static_cast<size_t>(rng.uniform(0, static_cast<int>(whole.size() - pixels - 32)))] =
                    static_cast<char>(rng.uniform(0, 256));
            const fs::path path = dir / ("damaged-" + std::to_string(k) + ".dcm");
            WriteBytes(path, damaged);
            DicomFile file;
            error.clear();
            bool decoded = vistrel::tools::OpenDicom(path, &file, &error);
            for (int f = 0; decoded && f < file.frames; ++f) {
                cv::Mat bgr;
                decoded = vistrel::tools::ReadDicomFrame(file, f, &bgr, &error);
            }
            // Damaged bytes may still decode to a picture, so success is accepted here. What is
            // required is that a failure returns normally with a message; an abort in this process
            // would end the whole test program.
            if (!decoded) {
                ++failed;
                EXPECT_FALSE(error.empty());
            }
        }
    }
    EXPECT_GT(failed, 0);  // some damage is always found
}

}  // namespace

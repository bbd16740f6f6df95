// Every DICOM encoding the generator writes, read back through the tools' DICOM input and
// colour layer, against the pixels it was made from; and files that must be refused.
#include "dicom_input.h"

#include <gdcmReader.h>
#include <gdcmWriter.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "synthetic_dicom.h"
#include "synthetic_screen.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;
using vistrel::tools::DicomFile;

// An existing folder is kept, so files of an earlier run stay until one of the same name is
// written over them. Each test passes a name of its own, which keeps their files apart.
fs::path WorkDir(const std::string& name) {
    const fs::path dir = fs::path(VISTREL_MEDIA_WORK_DIR) / name;
    fs::create_directories(dir);
    return dir;
}

// Frame k is rendered from seed 40 + k, so a sequence is the same on each run while its frames
// come from different seeds. That lets a frame read from the wrong place in a file show up as a
// pixel difference.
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

struct Difference {
    int max = 0;
    double mean = 0.0;
};

// The maximum is taken over all channels and the mean is averaged over the three of a BGR picture.
// Both pictures must agree in size and type, or absdiff throws; the caller asserts this first.
Difference Compare(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    double max = 0.0;
    // minMaxLoc wants a single channel when it looks at values alone, so the three channels are
    // laid out as one wide plane.
    cv::minMaxLoc(diff.reshape(1), nullptr, &max);
    const cv::Scalar mean = cv::mean(diff);
    return {static_cast<int>(max), (mean[0] + mean[1] + mean[2]) / 3.0};
}

// The parameter pairs an encoding with a frame count, since a still and a sequence differ in the
// header as well as in the pixels.
class DicomVariants : public ::testing::TestWithParam<std::tuple<synth::DicomVariant, int>> {};

TEST_P(DicomVariants, DecodeToTheirPixelsWithTheirRegions) {
    const auto [variant, count] = GetParam();
    const cv::Size size(320, 240);
    const std::vector<cv::Mat> frames = Frames(count, size);
    // The second region lies below the first. Were it joined in, the scan box would grow from (60,
    // 30, 200, 180) to (0, 30, 320, 210), so the later comparison of the box can tell.
    const std::vector<synth::DicomRegion> regions = {{cv::Rect(60, 30, 200, 180), 1, 1},
                                                     {cv::Rect(0, 220, 320, 20), 4, 9}};
    // The name carries both parameters, so cases that run at the same time do not write over each
    // other's file.
    const fs::path path = WorkDir("variants") / (std::string(synth::DicomVariantName(variant)) + "-" +
                                                 std::to_string(count) + ".dcm");
    std::string error;
    ASSERT_TRUE(synth::WriteSyntheticDicom(path, frames, variant, regions, &error)) << error;
    EXPECT_TRUE(vistrel::tools::HasDicomPreamble(path));

    DicomFile file;
    ASSERT_TRUE(vistrel::tools::OpenDicom(path, &file, &error)) << error;
    EXPECT_EQ(file.frames, count);
    // A single frame has no rate, which the reader reports as 0; three frames carry 25 per second.
    EXPECT_EQ(file.framesPerSecond, count > 1 ? 25.0 : 0.0);
    EXPECT_EQ(file.layout.width, size.width);
    EXPECT_EQ(file.layout.height, size.height);
    // GDCM's own baseline encoder writes YCbCr under the RGB label too.
    EXPECT_EQ(file.ycbcrLabelledRgb,
              variant == synth::DicomVariant::kJpegYbrAsRgb || variant == synth::DicomVariant::kJpegBaseline);
    // A wrong number of regions ends the case here, before the loop indexes both lists with r.
    ASSERT_EQ(file.regions.size(), regions.size());
    for (size_t r = 0; r < regions.size(); ++r) {
        EXPECT_EQ(file.regions[r].rect, regions[r].rect);
        EXPECT_EQ(file.regions[r].spatialFormat, regions[r].spatialFormat);
        EXPECT_EQ(file.regions[r].dataType, regions[r].dataType);
    }

    cv::Rect box;
    ASSERT_TRUE(vistrel::tools::ScanRegionBox(file.regions, &box));
    EXPECT_EQ(box, regions[0].rect);  // the wave form region (format 4) stays out

    const synth::PixelTolerance tolerance = synth::DicomVariantTolerance(variant);
    // Read out of order: each frame must come from its own place in the file.
    for (int k = count - 1; k >= 0; --k) {
        cv::Mat bgr;
        ASSERT_TRUE(vistrel::tools::ReadDicomFrame(file, k, &bgr, &error)) << error;
        // Type and size are settled before Compare, whose absdiff would throw on a mismatch and
        // hide which of them was wrong.
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.size(), size);
        // The expected picture is not the rendered frame but what DicomReference makes of it for
        // this variant, and the tolerance belongs to the variant too. A new encoding therefore
        // needs both before it can pass.
        const Difference d = Compare(bgr, synth::DicomReference(frames[static_cast<size_t>(k)], variant));
        EXPECT_LE(d.max, tolerance.maxDifference) << "frame " << k;
        EXPECT_LE(d.mean, tolerance.meanDifference) << "frame " << k;
    }
    cv::Mat none;
    // Frames count from zero, so the index equal to the count is the first one past the end and
    // must be refused.
    EXPECT_FALSE(vistrel::tools::ReadDicomFrame(file, count, &none, &error));
}

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique.
// Hence the underscore, where the file name above has a hyphen, and the frame count at the end, as
// in "_3frames".
std::string VariantCase(const ::testing::TestParamInfo<DicomVariants::ParamType>& info) {
    return std::string(synth::DicomVariantName(std::get<0>(info.param))) + "_" +
           std::to_string(std::get<1>(info.param)) + "frames";
}

// Every encoding runs with one frame, where the rate is 0, and with three, where reading backwards
// can expose a wrong frame offset.
INSTANTIATE_TEST_SUITE_P(AllEncodings, DicomVariants,
                         ::testing::Combine(::testing::ValuesIn(synth::kAllDicomVariants),
                                            ::testing::Values(1, 3)),
                         VariantCase);

// An existing file is replaced. Binary mode and the string's own length carry zero bytes through,
// which the preambles and damaged files below contain. The stream closes on return, so the file is
// complete when the reader opens it.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(DicomRegions, TheScanBoxJoinsEvery2DRegionAndNothingElse) {
    using vistrel::tools::UltrasoundRegion;
    // Only the rectangle and the spatial format are set; the other fields keep their defaults, so
    // the result rests on these two alone.
    const auto region = [](cv::Rect rect, int format) {
        UltrasoundRegion r;
        r.rect = rect;
        r.spatialFormat = format;
        return r;
    };
    // The box starts with values no union here would give, so that a refusal can be seen to leave
    // it alone.
    cv::Rect box(1, 2, 3, 4);
    EXPECT_FALSE(vistrel::tools::ScanRegionBox({}, &box));
    EXPECT_FALSE(vistrel::tools::ScanRegionBox({region({0, 0, 50, 50}, 3)}, &box));
    EXPECT_EQ(box, cv::Rect(1, 2, 3, 4));  // untouched
    // The two regions of format 1 span x 10 to 230 and y 20 to 110, which gives 220 x 90 at (10,
    // 20). The format 4 region between them in the list would stretch the box down to 360.
    ASSERT_TRUE(vistrel::tools::ScanRegionBox(
        {region({10, 20, 100, 80}, 1), region({0, 300, 640, 60}, 4), region({130, 20, 100, 90}, 1)}, &box));
    EXPECT_EQ(box, cv::Rect(10, 20, 220, 90));
}

TEST(DicomRefusals, FilesThatHoldNoDecodableImageGiveAnError) {
    const fs::path dir = WorkDir("refusals");
    std::string error;
    const fs::path good = dir / "good.dcm";
    ASSERT_TRUE(
        synth::WriteSyntheticDicom(good, Frames(2, {160, 120}), synth::DicomVariant::kRle, {}, &error))
        << error;
    std::ifstream in(good, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<uint8_t> png;
    cv::imencode(".png", Frames(1, {64, 64})[0], png);
    // The cases reach different depths of the reader: no bytes at all, a preamble with nothing
    // behind it, a preamble followed by noise, a header cut off 68 bytes after the "DICM" mark
    // (200 - 128 - 4), a file cut in half, and a sound PNG under a DICOM name.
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
        // The string is shared by all the cases. Without the reset, a message from an earlier one
        // would satisfy the check that this case gave an error.
        error.clear();
        bool decoded = vistrel::tools::OpenDicom(path, &file, &error);
        // A file may open and still fail on its pixels, so every frame is read until one fails.
        // The case counts as decoded only if opening and all frames succeed.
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
    // Counted over all encodings together, because a single damaged file may still decode: changed
    // bytes can land where they only alter pixel values.
    int failed = 0;
    for (const synth::DicomVariant variant :
         {synth::DicomVariant::kJpegBaseline, synth::DicomVariant::kJpegLossless, synth::DicomVariant::kRle,
          synth::DicomVariant::kJpegLs}) {
        const fs::path good = dir / (std::string(synth::DicomVariantName(variant)) + ".dcm");
        ASSERT_TRUE(synth::WriteSyntheticDicom(good, Frames(3, {160, 120}), variant, {}, &error)) << error;
        std::ifstream in(good, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // These are the bytes of the pixel data tag (7FE0,0010) in little endian order. The length
        // 4 is given because the last byte is zero, and a string built from the bare literal would
        // stop before it.
        const size_t pixels = whole.find(std::string("\xe0\x7f\x10\x00", 4));
        ASSERT_NE(pixels, std::string::npos);
        // Seeding from the variant makes the damage the same on each run, with a series of its own
        // for each encoding.
        cv::RNG rng(static_cast<uint64_t>(variant) + 1);
        for (int k = 0; k < 12; ++k) {
            // Each round starts from the sound file again, so damage does not pile up from one
            // round to the next.
            std::string damaged = whole;
            // Up to sixteen bytes change, fewer if a position repeats or the old value is drawn.
            // Positions begin 32 bytes after the start of the tag, leaving the header and the tag
            // itself whole, and uniform() excludes its upper end, so the last one possible is the
            // file's final byte.
            for (int n = 0; n < 16; ++n)
                damaged[pixels + 32 +
                        static_cast<size_t>(rng.uniform(0, static_cast<int>(whole.size() - pixels - 32)))] =
                    static_cast<char>(rng.uniform(0, 256));
            // The name holds only the round, so the next encoding writes over these files. What is
            // left afterwards belongs to the last encoding.
            const fs::path path = dir / ("damaged-" + std::to_string(k) + ".dcm");
            WriteBytes(path, damaged);
            DicomFile file;
            error.clear();
            bool decoded = vistrel::tools::OpenDicom(path, &file, &error);
            for (int f = 0; decoded && f < file.frames; ++f) {
                cv::Mat bgr;
                decoded = vistrel::tools::ReadDicomFrame(file, f, &bgr, &error);
            }
            // Both outcomes are accepted for a damaged file; a failure has to bring a message,
            // while the pixels of a success are not compared.
            if (!decoded) {
                ++failed;
                EXPECT_FALSE(error.empty());
            }
        }
    }
    EXPECT_GT(failed, 0);  // some damage is always found
}

// One element to set in a copy of a file (an empty VR: removed).
struct Edit {
    gdcm::Tag tag;
    // gdcm::VR::INVALID is the mark for removal; the value is then ignored.
    gdcm::VR vr;
    // The raw bytes as they stand in the file, so numbers have to be laid out by Words() first.
    std::string value;
};

// A copy of the generator's `variant` file (one 64 x 64 frame) with `edits` made.
fs::path EditedDicom(const fs::path& dir, const std::string& name, synth::DicomVariant variant,
                     const std::vector<Edit>& edits) {
    // The generator's file gets a name of its own, since the edited copy is written while the
    // reader still holds the base.
    const fs::path base = dir / (name + ".base.dcm");
    std::string error;
    // The checks are EXPECT because ASSERT returns without a value, which a function that returns
    // a path cannot do. A failure here still marks the calling test as failed.
    EXPECT_TRUE(synth::WriteSyntheticDicom(base, Frames(1, {64, 64}), variant, {}, &error)) << error;
    gdcm::Reader reader;
    reader.SetFileName(base.string().c_str());
    EXPECT_TRUE(reader.Read());
    // This is a reference into the reader's file, so the edits below are what the writer is handed
    // with GetFile().
    gdcm::DataSet& dataset = reader.GetFile().GetDataSet();
    // Edits apply in list order, and a later one wins for the same tag. PaletteEdits relies on
    // this when it removes a table and then sets it anew.
    for (const Edit& edit : edits) {
        if (edit.vr == gdcm::VR::INVALID) {
            dataset.Remove(edit.tag);
            continue;
        }
        gdcm::DataElement element(edit.tag);
        element.SetVR(edit.vr);
        element.SetByteValue(edit.value.data(), static_cast<uint32_t>(edit.value.size()));
        // Replace also adds an element the file did not have, so an edit need not know what the
        // variant writes.
        dataset.Replace(element);
    }
    const fs::path path = dir / (name + ".dcm");
    gdcm::Writer writer;
    writer.SetFile(reader.GetFile());
    writer.SetFileName(path.string().c_str());
    EXPECT_TRUE(writer.Write());
    return path;
}

// Each word goes out low byte first whatever the host's own order: 256 becomes the bytes 00 01.
std::string Words(const std::vector<uint16_t>& words) {
    std::string bytes;
    for (const uint16_t word : words) {
        bytes.push_back(static_cast<char>(word & 0xFF));
        bytes.push_back(static_cast<char>(word >> 8));
    }
    return bytes;
}

// The same palette for red, green and blue: its descriptor (entries, first value mapped, bits)
// and its data as a plain or a segmented table, in place of the file's own.
std::vector<Edit> PaletteEdits(const std::array<uint16_t, 3>& descriptor, const std::string& data,
                               bool segmented) {
    std::vector<Edit> edits;
    // The colour c is added to the element number, so 0x1101 to 0x1103 are the descriptors, 0x1201
    // to 0x1203 the plain tables and 0x1221 to 0x1223 the segmented ones, each in the order red,
    // green, blue.
    for (uint16_t c = 0; c < 3; ++c) {
        edits.push_back({gdcm::Tag(0x0028, static_cast<uint16_t>(0x1101 + c)), gdcm::VR::US,
                         Words({descriptor[0], descriptor[1], descriptor[2]})});
        // Both kinds of table are removed before one is set. Otherwise the file's own table of the
        // other kind would remain beside the new one and could be read in its place.
        edits.push_back({gdcm::Tag(0x0028, static_cast<uint16_t>(0x1201 + c)), gdcm::VR::INVALID, ""});
        edits.push_back({gdcm::Tag(0x0028, static_cast<uint16_t>(0x1221 + c)), gdcm::VR::INVALID, ""});
        edits.push_back({gdcm::Tag(0x0028, static_cast<uint16_t>((segmented ? 0x1221 : 0x1201) + c)),
                         gdcm::VR::OW, data});
    }
    return edits;
}

// Headers whose reading stops GDCM (an assertion it keeps): each fails its own file, and the
// program goes on to the next.
TEST(DicomRefusals, HeadersThatStopGdcmFailTheirFileAlone) {
    const fs::path dir = WorkDir("stopping-headers");
    const synth::DicomVariant narrow = synth::DicomVariant::kPalette;         // 8-bit samples
    const synth::DicomVariant wide = synth::DicomVariant::kPaletteSegmented;  // 16-bit samples
    const std::string bytes256(256, '\x40');
    // Most cases set the descriptor against the table or the sample size. A segment of type 0
    // lists values and one of type 1 draws a line to its end value: {0, 1, 0, 1, 255, 65535} gives
    // 1 + 255 = 256 entries, which fills its table, whereas a length of 100 gives only 101 of the
    // 1024 announced.
    const struct {
        const char* name;
        synth::DicomVariant variant;
        std::vector<Edit> edits;
    } cases[] = {
        {"first-mapped-16", narrow, PaletteEdits({256, 16, 8}, bytes256, false)},
        {"8-bit-entries-in-words", narrow,
         PaletteEdits({256, 0, 8}, Words(std::vector<uint16_t>(256, 64)), false)},
        {"table-shorter-than-said", narrow, PaletteEdits({256, 0, 8}, bytes256.substr(0, 100), false)},
        {"4096-entries-for-8-bit-samples", narrow,
         PaletteEdits({4096, 0, 16}, Words(std::vector<uint16_t>(4096, 64)), false)},
        {"segmented-with-8-bit-samples", narrow,
         PaletteEdits({256, 0, 16}, Words({0, 1, 0, 1, 255, 65535}), true)},
        {"256-entries-for-16-bit-samples", wide,
         PaletteEdits({256, 0, 16}, Words(std::vector<uint16_t>(256, 64)), false)},
        {"segments-short-of-the-table", wide,
         PaletteEdits({1024, 0, 16}, Words({0, 1, 0, 1, 100, 65535}), true)},
        {"unknown-recognition-code",
         synth::DicomVariant::kRgb,
         {{gdcm::Tag(0x0008, 0x0010), gdcm::VR::SH, "JUNK"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = EditedDicom(dir, c.name, c.variant, c.edits);
        DicomFile file;
        std::string error;
        bool decoded = vistrel::tools::OpenDicom(path, &file, &error);
        for (int k = 0; decoded && k < file.frames; ++k) {
            cv::Mat bgr;
            decoded = vistrel::tools::ReadDicomFrame(file, k, &bgr, &error);
        }
        EXPECT_FALSE(decoded);
        // The wording is checked as well, so a file refused for some other reason does not pass as
        // a stop inside GDCM.
        EXPECT_NE(error.find("GDCM stopped on the header"), std::string::npos) << error;
    }
    // And the files the edits started from read as ever.
    for (const synth::DicomVariant variant : {narrow, wide}) {
        DicomFile file;
        std::string error;
        // With no edits the file still goes through GDCM's reader and writer, which shows that the
        // refusals above come from the edits and not from the rewriting.
        const fs::path path = EditedDicom(dir, "unchanged", variant, {});
        ASSERT_TRUE(vistrel::tools::OpenDicom(path, &file, &error)) << error;
        cv::Mat bgr;
        EXPECT_TRUE(vistrel::tools::ReadDicomFrame(file, 0, &bgr, &error)) << error;
    }
}

// A stored value past the palette's last entry takes that entry, a value inside it its own:
// 64 x 64 pixels holding 0, 1, ... 255 over and over, looked up in a table of 192 entries.
TEST(DicomPalettes, AValuePastTheTableTakesItsLastEntry) {
    constexpr int kEntries = 192;
    std::string ramp;
    // 4096 pixels hold the run of 256 values 16 times, so both values inside the table and the 64
    // values past it occur in many places.
    for (int i = 0; i < 64 * 64; ++i) ramp.push_back(static_cast<char>(i % 256));
    std::array<std::string, 3> tables;  // red, green, blue
    for (int i = 0; i < kEntries; ++i) {
        // The three tables differ so that a swapped channel or a shifted index shows. Entry 10,
        // for instance, is red 10, green 245, blue 70; the factor 7 is odd, so the blue entries do
        // not repeat within the table.
        tables[0].push_back(static_cast<char>(i));
        tables[1].push_back(static_cast<char>(255 - i));
        tables[2].push_back(static_cast<char>(i * 7 % 256));
    }
    // The ramp takes the place of the file's own pixels, one byte for each, so the stored values
    // are known exactly.
    std::vector<Edit> edits = {{gdcm::Tag(0x7fe0, 0x0010), gdcm::VR::OB, ramp}};
    for (uint16_t c = 0; c < 3; ++c) {
        edits.push_back(
            {gdcm::Tag(0x0028, static_cast<uint16_t>(0x1101 + c)), gdcm::VR::US, Words({kEntries, 0, 8})});
        edits.push_back({gdcm::Tag(0x0028, static_cast<uint16_t>(0x1201 + c)), gdcm::VR::OW, tables[c]});
    }
    const fs::path path =
        EditedDicom(WorkDir("palettes"), "short-table", synth::DicomVariant::kPalette, edits);
    DicomFile file;
    std::string error;
    ASSERT_TRUE(vistrel::tools::OpenDicom(path, &file, &error)) << error;
    cv::Mat bgr;
    ASSERT_TRUE(vistrel::tools::ReadDicomFrame(file, 0, &bgr, &error)) << error;
    ASSERT_EQ(bgr.size(), cv::Size(64, 64));
    int wrong = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        // A stored 200 is clamped to entry 191, which is red 191, green 64 and blue 1337 % 256 =
        // 57. A stored 100 keeps entry 100.
        const size_t k = static_cast<size_t>(std::min(i % 256, kEntries - 1));
        // OpenCV keeps pixels as blue, green, red, so the tables are taken in reverse order.
        const cv::Vec3b expected(static_cast<uint8_t>(tables[2][k]), static_cast<uint8_t>(tables[1][k]),
                                 static_cast<uint8_t>(tables[0][k]));
        // Mismatches are counted, so a wrong palette gives one number instead of up to 4096
        // failures.
        wrong += bgr.at<cv::Vec3b>(i / 64, i % 64) == expected ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
}

// The header crosses from the decoding child as text: every field comes back as it went, a
// window of NaN (a decimal string holds anything) too, and a line that is not a header is
// refused.
TEST(DicomHeaderText, EveryFieldComesBackAsItWent) {
    vistrel::tools::DicomHeader header;
    vistrel::tools::SampleLayout& l = header.layout;
    l.width = 640;
    l.height = 480;
    l.samples = 1;
    l.bitsAllocated = 16;
    l.bitsStored = 12;
    l.signedSamples = true;
    l.planar = true;
    l.photometric = "MONOCHROME1";
    l.hasWindow = true;
    l.windowCenter = std::numeric_limits<double>::quiet_NaN();
    // This value, the slope and the frame rate have no short exact decimal form. They are compared
    // with EXPECT_EQ below, so the text has to keep every bit of a double.
    l.windowWidth = 0.1;
    l.slope = -1.5e-7;
    l.intercept = std::numeric_limits<double>::infinity();
    header.frames = 7;
    header.framesPerSecond = 1000.0 / 33.0;
    header.paletteBits = 16;
    vistrel::tools::UltrasoundRegion region;
    region.rect = cv::Rect(3, 4, 500, 400);
    region.spatialFormat = 1;
    region.dataType = 2;
    region.flags = 5;
    // The second region is left at its defaults, to show that an empty one is carried and not
    // dropped.
    header.regions = {region, {}};

    vistrel::tools::DicomHeader back;
    ASSERT_TRUE(vistrel::tools::ParseDicomHeaderText(vistrel::tools::DicomHeaderText(header), &back));
    const vistrel::tools::SampleLayout& b = back.layout;
    EXPECT_EQ(std::tie(b.width, b.height, b.samples, b.bitsAllocated, b.bitsStored, b.signedSamples, b.planar,
                       b.photometric, b.hasWindow),
              std::tie(l.width, l.height, l.samples, l.bitsAllocated, l.bitsStored, l.signedSamples, l.planar,
                       l.photometric, l.hasWindow));
    // NaN is unequal even to itself, so it needs isnan where the other fields are compared
    // directly.
    EXPECT_TRUE(std::isnan(b.windowCenter));
    EXPECT_EQ(b.windowWidth, l.windowWidth);
    EXPECT_EQ(b.slope, l.slope);
    EXPECT_EQ(b.intercept, l.intercept);
    EXPECT_EQ(back.frames, header.frames);
    EXPECT_EQ(back.framesPerSecond, header.framesPerSecond);
    EXPECT_EQ(back.paletteBits, header.paletteBits);
    ASSERT_EQ(back.regions.size(), 2U);
    EXPECT_EQ(back.regions[0].rect, region.rect);
    EXPECT_EQ(std::tie(back.regions[0].spatialFormat, back.regions[0].dataType, back.regions[0].flags),
              std::tie(region.spatialFormat, region.dataType, region.flags));
    EXPECT_EQ(back.regions[1].rect, cv::Rect());

    // The refused texts are nothing at all, an object without fields, text that is not JSON, and
    // an object with one field of the many a header needs.
    for (const char* text : {"", "{}", "not json", R"({"width":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(vistrel::tools::ParseDicomHeaderText(text, &back));
    }
}

}  // namespace

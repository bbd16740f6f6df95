// Synthetic DICOM files of generated screens, written with GDCM: the pixel encodings and
// transfer syntaxes that ultrasound machines export, each with the scan rectangle set as an
// ultrasound region, so that every reading path is tested on files the project makes.
#ifndef VISTREL_SYNTHETIC_DICOM_H
#define VISTREL_SYNTHETIC_DICOM_H

#include <array>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::synth {

// How the pixels are stored.
enum class DicomVariant {
    kRgb,               // RGB, interleaved, uncompressed
    kRgbPlanar,         // RGB, one plane per colour, uncompressed
    kRgbImplicit,       // RGB, uncompressed, in the implicit VR transfer syntax
    kYbrFull,           // YCbCr at full resolution, uncompressed
    kYbrFull422,        // YCbCr with chroma halved across, uncompressed
    kPalette,           // 8-bit indices into a palette of 8-bit entries
    kMonochrome2,       // 8-bit gray
    kMonochrome1,       // 8-bit gray stored inverted
    kGray16Signed,      // 16-bit signed gray over the whole stored range
    kRle,               // RGB, RLE lossless
    kJpegBaseline,      // JPEG baseline (lossy), GDCM's encoder
    kJpegLossless,      // JPEG lossless, first-order prediction
    kJpegYbrAsRgb,      // a JFIF (YCbCr) JPEG stream labelled RGB, as some exporters write
    kJpegLs,            // JPEG-LS lossless
    kJpeg2000,          // JPEG 2000 lossless
    kPaletteSegmented,  // 16-bit indices into a segmented palette of 16-bit entries
};

inline constexpr std::array<DicomVariant, 16> kAllDicomVariants = {
    DicomVariant::kRgb,          DicomVariant::kRgbPlanar,
    DicomVariant::kRgbImplicit,  DicomVariant::kYbrFull,
    DicomVariant::kYbrFull422,   DicomVariant::kPalette,
    DicomVariant::kMonochrome2,  DicomVariant::kMonochrome1,
    DicomVariant::kGray16Signed, DicomVariant::kRle,
    DicomVariant::kJpegBaseline, DicomVariant::kJpegLossless,
    DicomVariant::kJpegYbrAsRgb, DicomVariant::kJpegLs,
    DicomVariant::kJpeg2000,     DicomVariant::kPaletteSegmented};

// Lower-case name ("rgb", "ybr_full_422", "jpeg_ybr_as_rgb", ...).
const char* DicomVariantName(DicomVariant variant);
bool ParseDicomVariant(std::string_view name, DicomVariant* variant);

// How far a decoded frame may lie from the pixels it was made from: 0 for the exact
// encodings; the colour conversions round, chroma subsampling and JPEG lose detail.
struct PixelTolerance {
    int maxDifference;      // largest difference of one sample
    double meanDifference;  // mean absolute difference over all samples
};
PixelTolerance DicomVariantTolerance(DicomVariant variant);

// What the stored samples can hold of a BGR frame: the gray variants keep the gray image
// (as BGR), the palette one the frame quantised to its palette, the rest the frame itself.
// The reference a decoded frame is compared with.
cv::Mat DicomReference(const cv::Mat& bgr, DicomVariant variant);

struct DicomRegion {
    cv::Rect rect;          // RegionLocationMinX0 .. MaxX1, MinY0 .. MaxY1 (inclusive in the file)
    int spatialFormat = 1;  // 1: 2D
    int dataType = 1;       // 1: tissue
};

// Keeps GDCM's warnings (it looks for attributes before the writer has set them) off stderr;
// for a program that writes files, once.
void QuietDicomWriter();

// Writes the frames (CV_8UC3, all of one size; more than one makes a multi-frame file) as
// `variant` to `path` with the regions in a SequenceOfUltrasoundRegions. False with *error
// set when GDCM refuses to encode or write.
bool WriteSyntheticDicom(const std::filesystem::path& path, const std::vector<cv::Mat>& frames,
                         DicomVariant variant, const std::vector<DicomRegion>& regions, std::string* error);

}  // namespace vistrel::synth

#endif  // VISTREL_SYNTHETIC_DICOM_H

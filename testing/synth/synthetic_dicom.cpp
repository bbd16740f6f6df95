// Writes generated frames as DICOM with GDCM: the pixel encodings are laid out here, the
// compressed transfer syntaxes come from GDCM's own encoders (the JFIF-labelled-RGB case
// from OpenCV's JPEG encoder, wrapped as GDCM would not write it).
#include "synthetic_dicom.h"

#include <gdcmAttribute.h>
#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmJPEGCodec.h>
#include <gdcmLookupTable.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>
#include <gdcmWriter.h>

#include <algorithm>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vistrel::synth {
namespace {

// Each variant's name and the transfer syntax it is written in.
struct VariantName {
    DicomVariant variant;
    const char* name;
    // Anything other than kNative makes WriteSyntheticDicom run the finished image through GDCM's
    // transfer syntax change before writing.
    gdcm::TransferSyntax::TSType syntax;
};

// Doubles as the mark for "nothing left to convert": the samples are laid out in this syntax
// first, and a variant whose table entry equals it skips the conversion step.
constexpr gdcm::TransferSyntax::TSType kNative = gdcm::TransferSyntax::ExplicitVRLittleEndian;

// Searched from the top by Compression, DicomVariantName and ParseDicomVariant. A variant without
// a row here would be written as kNative, be named "?" and could not be parsed, so a new variant
// needs its row along with its cases in the switches below.
constexpr VariantName kNames[] = {
    {DicomVariant::kRgb, "rgb", kNative},
    {DicomVariant::kRgbPlanar, "rgb_planar", kNative},
    {DicomVariant::kRgbImplicit, "rgb_implicit", gdcm::TransferSyntax::ImplicitVRLittleEndian},
    {DicomVariant::kYbrFull, "ybr_full", kNative},
    {DicomVariant::kYbrFull422, "ybr_full_422", kNative},
    {DicomVariant::kPalette, "palette", kNative},
    {DicomVariant::kMonochrome2, "monochrome2", kNative},
    {DicomVariant::kMonochrome1, "monochrome1", kNative},
    {DicomVariant::kGray16Signed, "gray16_signed", kNative},
    {DicomVariant::kRle, "rle", gdcm::TransferSyntax::RLELossless},
    {DicomVariant::kJpegBaseline, "jpeg_baseline", gdcm::TransferSyntax::JPEGBaselineProcess1},
    {DicomVariant::kJpegLossless, "jpeg_lossless", gdcm::TransferSyntax::JPEGLosslessProcess14_1},
    // Written by hand as a JFIF stream, wrapped already: no change of transfer syntax after.
    {DicomVariant::kJpegYbrAsRgb, "jpeg_ybr_as_rgb", kNative},
    {DicomVariant::kJpegLs, "jpeg_ls", gdcm::TransferSyntax::JPEGLSLossless},
    {DicomVariant::kJpeg2000, "jpeg2000", gdcm::TransferSyntax::JPEG2000Lossless},
    {DicomVariant::kPaletteSegmented, "palette_segmented", kNative},
};

// SOP classes for a single image and for a clip; the number of frames decides between them.
constexpr const char* kUltrasoundImage = "1.2.840.10008.5.1.4.1.1.6.1";
constexpr const char* kUltrasoundMultiFrame = "1.2.840.10008.5.1.4.1.1.3.1";
constexpr int kPaletteGrays = 192;  // gray levels in the palette; the other 64 entries are a colour cube
constexpr int kJpegQuality = 95;
// The segmented palette's length: its 256 colours, then the unused rest as one flat segment.
// Not 256 itself: GDCM takes a table of 256 entries only for 8-bit samples.
constexpr int kSegmentedEntries = 1024;

// Palette entry of a pixel: the nearest of the gray ramp for (near) gray pixels, else the
// 4 x 4 x 4 colour cube.
uint8_t PaletteIndex(const cv::Vec3b& bgr) {
    // The spread between the largest and smallest channel decides which part of the palette serves
    // the pixel. A spread of up to 12 counts as gray, so slightly tinted pixels keep the fine ramp
    // instead of falling into the coarse cube.
    const int lo = std::min({bgr[0], bgr[1], bgr[2]});
    const int hi = std::max({bgr[0], bgr[1], bgr[2]});
    if (hi - lo <= 12) {
        const int mean = (bgr[0] + bgr[1] + bgr[2]) / 3;
        // Scales 0..255 to 0..191, rounded to nearest by the added 127. A mean of 128 gives (128 *
        // 191 + 127) / 255 = 96, which PaletteColour turns back into 128; a mean of 255 gives 191,
        // the last gray entry.
        return static_cast<uint8_t>((mean * (kPaletteGrays - 1) + 127) / 255);
    }
    // Each channel falls into one of four bins of 64 levels. B, G, R = 200, 100, 30 gives bins 3,
    // 1, 0 and index 192 + 0 * 16 + 1 * 4 + 3 = 199; the largest, 192 + 63 = 255, still fits the
    // byte.
    const int b = bgr[0] / 64;
    const int g = bgr[1] / 64;
    const int r = bgr[2] / 64;
    return static_cast<uint8_t>(kPaletteGrays + r * 16 + g * 4 + b);
}

// The way back from PaletteIndex, in OpenCV's B, G, R order. It fills the written tables as well
// as DicomReference, so the two agree by construction. The index must lie in 0..255, since a
// larger one would overflow the cube's levels.
cv::Vec3b PaletteColour(int index) {
    if (index < kPaletteGrays) {
        const auto level =
            static_cast<uint8_t>((index * 255 + (kPaletteGrays - 1) / 2) / (kPaletteGrays - 1));
        return {level, level, level};
    }
    const int k = index - kPaletteGrays;
    // The middle of the bin, which keeps the error of a channel at 32 levels or less.
    const auto level = [](int q) { return static_cast<uint8_t>(q * 64 + 32); };
    // Undoes the packing r * 16 + g * 4 + b: index 199 has k = 7, so blue is bin 3, green bin 1
    // and red bin 0, giving 224, 96, 32.
    return {level(k % 4), level((k / 4) % 4), level(k / 16)};
}

// Used for the stored samples and for the reference alike, so both carry the same rounding and
// gray variants can be compared exactly.
cv::Mat GrayOf(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// The stored samples of one frame, appended to *bytes.
void AppendSamples(const cv::Mat& bgr, DicomVariant variant, std::vector<char>* bytes) {
    // Copies raw bytes in memory order. Callers pass at most a row at a time, because the rows of
    // a cv::Mat need not follow each other without gaps.
    const auto append = [bytes](const void* data, size_t length) {
        const char* p = static_cast<const char*>(data);
        bytes->insert(bytes->end(), p, p + length);
    };
    switch (variant) {
        case DicomVariant::kPalette: {
            for (int y = 0; y < bgr.rows; ++y)
                for (int x = 0; x < bgr.cols; ++x)
                    bytes->push_back(static_cast<char>(PaletteIndex(bgr.at<cv::Vec3b>(y, x))));
            return;
        }
        case DicomVariant::kPaletteSegmented: {
            for (int y = 0; y < bgr.rows; ++y)
                for (int x = 0; x < bgr.cols; ++x) {
                    // The same index as in the 8-bit palette, widened to 16 bits to match the
                    // pixel format that WriteSyntheticDicom sets for this variant.
                    const uint16_t index = PaletteIndex(bgr.at<cv::Vec3b>(y, x));
                    append(&index, sizeof index);  // little endian on every build machine
                }
            return;
        }
        case DicomVariant::kMonochrome2:
        case DicomVariant::kMonochrome1: {
            cv::Mat gray = GrayOf(bgr);
            // MONOCHROME1 shows its lowest value as white, so storing the inverse makes the
            // displayed picture equal to the MONOCHROME2 one. DicomReference therefore needs no
            // case of its own for it.
            if (variant == DicomVariant::kMonochrome1) gray = 255 - gray;
            for (int y = 0; y < gray.rows; ++y) append(gray.ptr(y), static_cast<size_t>(gray.cols));
            return;
        }
        case DicomVariant::kGray16Signed: {
            const cv::Mat gray = GrayOf(bgr);
            for (int y = 0; y < gray.rows; ++y)
                for (int x = 0; x < gray.cols; ++x) {
                    // 0..255 spread over -32768..32767: the stored range maps back exactly.
                    const auto value = static_cast<int16_t>(gray.at<uint8_t>(y, x) * 257 - 32768);
                    append(&value, sizeof value);  // little endian on every build machine
                }
            return;
        }
        case DicomVariant::kYbrFull:
        case DicomVariant::kYbrFull422: {
            cv::Mat ycrcb;
            // OpenCV orders the channels Y, Cr, Cb while DICOM stores Y, Cb, Cr, which is why
            // channel 2 is written before channel 1 below.
            cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
            for (int y = 0; y < ycrcb.rows; ++y) {
                const cv::Vec3b* row = ycrcb.ptr<cv::Vec3b>(y);
                if (variant == DicomVariant::kYbrFull) {
                    for (int x = 0; x < ycrcb.cols; ++x) {
                        const char sample[3] = {static_cast<char>(row[x][0]), static_cast<char>(row[x][2]),
                                                static_cast<char>(row[x][1])};
                        append(sample, 3);
                    }
                    continue;
                }
                // Y0 Y1 Cb Cr for each pair of pixels, chroma the mean of the pair.
                for (int x = 0; x + 1 < ycrcb.cols; x += 2) {
                    // Two pixels share four bytes, and the added 1 rounds a half up: chroma 101
                    // and 104 become (205 + 1) / 2 = 103. A last column without a partner would be
                    // left out and the frame come up short, so WriteSyntheticDicom refuses odd
                    // widths for this variant.
                    const char sample[4] = {static_cast<char>(row[x][0]), static_cast<char>(row[x + 1][0]),
                                            static_cast<char>((row[x][2] + row[x + 1][2] + 1) / 2),
                                            static_cast<char>((row[x][1] + row[x + 1][1] + 1) / 2)};
                    append(sample, 4);
                }
            }
            return;
        }
        case DicomVariant::kRgbPlanar: {
            std::vector<cv::Mat> planes;
            cv::split(bgr, planes);
            // The planes come out of the split as B, G, R, so counting down stores the red plane
            // first. Each frame holds its own three planes, matching the planar configuration of 1
            // set on the image.
            for (int c = 2; c >= 0; --c)
                for (int y = 0; y < bgr.rows; ++y) append(planes[c].ptr(y), static_cast<size_t>(bgr.cols));
            return;
        }
        // Plain interleaved RGB. The colour variants that GDCM compresses start from these samples
        // too, and the encoder takes them from there.
        default: {
            cv::Mat rgb;
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
            for (int y = 0; y < rgb.rows; ++y) append(rgb.ptr(y), static_cast<size_t>(rgb.cols) * 3);
            return;
        }
    }
}

// These variants store one sample per pixel, and what a reader should get back is the gray
// picture, not the colours.
bool IsGray(DicomVariant variant) {
    return variant == DicomVariant::kMonochrome1 || variant == DicomVariant::kMonochrome2 ||
           variant == DicomVariant::kGray16Signed;
}

bool IsPalette(DicomVariant variant) {
    return variant == DicomVariant::kPalette || variant == DicomVariant::kPaletteSegmented;
}

// The colours from index 0: 256 entries of 8 bits or, for 16-bit indices, kSegmentedEntries
// of 16 bits (ImageWriter writes the table whole; the segments replace it after).
void SetPalette(gdcm::Image* image, bool wide) {
    // Pixel format and table width go together: 8-bit entries for 8-bit indices, 16-bit entries
    // for 16-bit ones.
    gdcm::SmartPointer<gdcm::LookupTable> lut = new gdcm::LookupTable;
    lut->Allocate(wide ? 16 : 8);
    const int entries = wide ? kSegmentedEntries : 256;
    // In the order red, green, blue, so that 2 - c picks the matching channel from a B, G, R
    // colour.
    const gdcm::LookupTable::LookupTableType types[3] = {gdcm::LookupTable::RED, gdcm::LookupTable::GREEN,
                                                         gdcm::LookupTable::BLUE};
    for (int c = 0; c < 3; ++c) {
        std::vector<unsigned char> table;
        for (int i = 0; i < entries; ++i) {
            // Entries past the 256 colours are black. No pixel refers to them, and PaletteColour
            // is not defined there.
            const uint8_t level = i < 256 ? PaletteColour(i)[2 - c] : 0;
            table.push_back(level);
            if (wide) table.push_back(level);  // level * 257: the same byte twice
        }
        lut->InitializeLUT(types[c], static_cast<unsigned short>(entries), 0, wide ? 16 : 8);
        // The length is in bytes: 256 for the narrow table, 1024 * 2 = 2048 for the wide one.
        lut->SetLUT(types[c], table.data(), static_cast<unsigned int>(table.size()));
    }
    image->SetLUT(*lut);
}

// Writes the file again with its tables as segments (opcode, count, values): the 256 colours
// as one discrete segment, a discrete 0, and the unused rest as a linear segment from that 0
// to 0, which is flat however a reader interpolates it.
bool WriteSegmentedPalette(gdcm::File* file, const std::filesystem::path& path, std::string* error) {
    constexpr uint16_t kDiscrete = 0;
    constexpr uint16_t kLinear = 1;
    gdcm::DataSet& dataset = file->GetDataSet();
    // The three channels have consecutive tags, so c selects both the plain table to drop (0x1201
    // to 0x1203) and the segmented one to add (0x1221 to 0x1223).
    for (uint16_t c = 0; c < 3; ++c) {
        std::vector<uint16_t> segments = {kDiscrete, 256};
        for (int i = 0; i < 256; ++i)
            segments.push_back(static_cast<uint16_t>(PaletteColour(i)[2 - c] * 257));
        // The counts must add up to the table's full length: 256 + 1 + 767 = 1024. A linear
        // segment starts from the value before it, so without the single 0 it would ramp down from
        // the last colour, 224 * 257, instead of staying flat.
        const std::vector<uint16_t> rest = {kDiscrete, 1, 0, kLinear, kSegmentedEntries - 257, 0};
        segments.insert(segments.end(), rest.begin(), rest.end());
        // The plain table goes out as the segmented one comes in, so the file describes each
        // channel once.
        dataset.Remove(gdcm::Tag(0x0028, static_cast<uint16_t>(0x1201 + c)));
        gdcm::DataElement data(gdcm::Tag(0x0028, static_cast<uint16_t>(0x1221 + c)));
        data.SetVR(gdcm::VR::OW);
        data.SetByteValue(reinterpret_cast<const char*>(segments.data()),
                          static_cast<uint32_t>(segments.size() * sizeof(uint16_t)));
        dataset.Replace(data);
    }
    // The plain writer stores the dataset as it stands, whereas ImageWriter would write the whole
    // tables from the image. It writes to the same path and replaces the first file.
    gdcm::Writer writer;
    writer.SetFile(*file);
    writer.SetFileName(path.string().c_str());
    if (!writer.Write()) {
        *error = "GDCM cannot write " + path.string();
        return false;
    }
    return true;
}

gdcm::TransferSyntax::TSType Compression(DicomVariant variant) {
    for (const VariantName& entry : kNames)
        if (entry.variant == variant) return entry.syntax;
    return kNative;
}

// The frames as OpenCV's JFIF encoder writes them, one fragment per frame.
bool EncapsulateJfif(const std::vector<cv::Mat>& frames, gdcm::Image* image, std::string* error) {
    gdcm::SmartPointer<gdcm::SequenceOfFragments> fragments = new gdcm::SequenceOfFragments;
    for (const cv::Mat& frame : frames) {
        std::vector<uint8_t> jpeg;
        // The encoder takes B, G, R and stores YCbCr as JFIF prescribes. The image keeps the label
        // RGB from WriteSyntheticDicom, and that mismatch is what this variant is for.
        if (!cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) {
            *error = "cannot encode the JPEG stream";
            return false;
        }
        // DICOM fragments have an even length; the padding byte follows the JPEG end marker, where
        // decoders no longer read.
        if (jpeg.size() % 2 != 0) jpeg.push_back(0);
        gdcm::Fragment fragment;
        fragment.SetByteValue(reinterpret_cast<const char*>(jpeg.data()), static_cast<uint32_t>(jpeg.size()));
        fragments->AddFragment(fragment);
    }
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    pixels.SetVR(gdcm::VR::OB);
    pixels.SetValue(*fragments);
    image->SetDataElement(pixels);
    // Declares the stream as compressed already. The variant's table entry is kNative, so no
    // conversion touches the fragments afterwards.
    image->SetTransferSyntax(gdcm::TransferSyntax::JPEGBaselineProcess1);
    return true;
}

void InsertRegions(const std::vector<DicomRegion>& regions, gdcm::DataSet* dataset) {
    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = new gdcm::SequenceOfItems;
    // With undefined lengths for the sequence and its items, delimiters mark the ends and no sizes
    // have to be worked out here.
    sequence->SetLengthToUndefined();
    for (const DicomRegion& region : regions) {
        gdcm::Item item;
        item.SetVLToUndefined();
        gdcm::DataSet& nested = item.GetNestedDataSet();
        gdcm::Attribute<0x0018, 0x6012> spatial = {static_cast<uint16_t>(region.spatialFormat)};
        gdcm::Attribute<0x0018, 0x6014> dataType = {static_cast<uint16_t>(region.dataType)};
        gdcm::Attribute<0x0018, 0x6016> flags = {0};
        gdcm::Attribute<0x0018, 0x6018> minX = {static_cast<uint32_t>(region.rect.x)};
        gdcm::Attribute<0x0018, 0x601a> minY = {static_cast<uint32_t>(region.rect.y)};
        // The far corner is inclusive: x = 100 with width 200 gives 299. The fields are unsigned,
        // so a region needs a non-empty rectangle with a non-negative origin.
        gdcm::Attribute<0x0018, 0x601c> maxX = {static_cast<uint32_t>(region.rect.x + region.rect.width - 1)};
        gdcm::Attribute<0x0018, 0x601e> maxY = {
            static_cast<uint32_t>(region.rect.y + region.rect.height - 1)};
        nested.Insert(spatial.GetAsDataElement());
        nested.Insert(dataType.GetAsDataElement());
        nested.Insert(flags.GetAsDataElement());
        nested.Insert(minX.GetAsDataElement());
        nested.Insert(minY.GetAsDataElement());
        nested.Insert(maxX.GetAsDataElement());
        nested.Insert(maxY.GetAsDataElement());
        sequence->AddItem(item);
    }
    gdcm::DataElement element(gdcm::Tag(0x0018, 0x6011));
    element.SetVR(gdcm::VR::SQ);
    element.SetValue(*sequence);
    element.SetVLToUndefined();
    dataset->Insert(element);
}

void InsertText(gdcm::DataSet* dataset, uint16_t group, uint16_t element, gdcm::VR vr,
                const std::string& text) {
    std::string value = text;
    // DICOM values have an even length; UIDs are padded with a NUL and other text with a space.
    // The single-image class UID has 27 characters and is stored as 28 bytes.
    if (value.size() % 2 != 0) value.push_back(vr == gdcm::VR::UI ? '\0' : ' ');
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(vr);
    de.SetByteValue(value.data(), static_cast<uint32_t>(value.size()));
    dataset->Replace(de);
}

}  // namespace

const char* DicomVariantName(DicomVariant variant) {
    for (const VariantName& entry : kNames)
        if (entry.variant == variant) return entry.name;
    return "?";
}

// Matches the whole name, case included. On false, *variant is left as it was.
bool ParseDicomVariant(std::string_view name, DicomVariant* variant) {
    for (const VariantName& entry : kNames) {
        if (name == entry.name) {
            *variant = entry.variant;
            return true;
        }
    }
    return false;
}

PixelTolerance DicomVariantTolerance(DicomVariant variant) {
    switch (variant) {
        case DicomVariant::kYbrFull:
            return {2, 0.5};  // 8-bit YCbCr rounds each way
        case DicomVariant::kYbrFull422:
            return {160, 2.0};  // halved chroma: edges between colours blur across
        case DicomVariant::kJpegBaseline:
        case DicomVariant::kJpegYbrAsRgb:
            // 255 is the full range of a sample, which leaves the second figure to do the
            // limiting.
            return {255, 3.0};  // lossy at quality 95: mean within a few levels
        // Exact, even for the gray and palette variants: DicomReference has already applied their
        // loss to the picture compared against.
        default:
            return {0, 0.0};
    }
}

// The picture a reader should return for this variant, as B, G, R. Reductions made before storage,
// to gray or to the palette, are applied here; losses from chroma conversion and JPEG are left to
// DicomVariantTolerance.
cv::Mat DicomReference(const cv::Mat& bgr, DicomVariant variant) {
    if (IsGray(variant)) {
        cv::Mat out;
        cv::cvtColor(GrayOf(bgr), out, cv::COLOR_GRAY2BGR);
        return out;
    }
    // A deep copy, so the caller can change the result without touching the source frame.
    if (!IsPalette(variant)) return bgr.clone();
    cv::Mat out(bgr.size(), CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            out.at<cv::Vec3b>(y, x) = PaletteColour(PaletteIndex(bgr.at<cv::Vec3b>(y, x)));
    return out;
}

// The switch is global to GDCM, so it silences warnings from the whole process, reading included.
void QuietDicomWriter() { gdcm::Trace::WarningOff(); }

// Checks the frames, describes the image, attaches the samples, converts them if the variant asks
// for it, then adds the identifying elements and writes. Each return of false sets *error first,
// so the pointer must be valid; a failure in the segmented palette's second write can leave the
// first file on disk.
bool WriteSyntheticDicom(const std::filesystem::path& path, const std::vector<cv::Mat>& frames,
                         DicomVariant variant, const std::vector<DicomRegion>& regions, std::string* error) {
    if (frames.empty() || frames[0].type() != CV_8UC3) {
        *error = "needs one or more CV_8UC3 frames";
        return false;
    }
    const cv::Size size = frames[0].size();
    // The samples are joined without separators under one set of dimensions, so a frame of another
    // size would shift all that follow it.
    for (const cv::Mat& frame : frames) {
        if (frame.size() != size || frame.type() != CV_8UC3) {
            *error = "every frame needs the first one's size and type";
            return false;
        }
    }
    if (variant == DicomVariant::kYbrFull422 && size.width % 2 != 0) {
        *error = "YBR_FULL_422 needs an even width";
        return false;
    }

    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    const bool multi = frames.size() > 1;
    image.SetNumberOfDimensions(multi ? 3 : 2);
    image.SetDimension(0, static_cast<unsigned>(size.width));
    image.SetDimension(1, static_cast<unsigned>(size.height));
    if (multi) image.SetDimension(2, static_cast<unsigned>(frames.size()));

    // Here this means one sample per pixel, which covers the palette indices as well as the true
    // grays.
    const bool gray = IsGray(variant) || IsPalette(variant);
    if (variant == DicomVariant::kGray16Signed) {
        // The arguments are samples per pixel, bits allocated, bits stored, high bit and sign; the
        // final 1 makes the samples signed, as AppendSamples writes them.
        image.SetPixelFormat(gdcm::PixelFormat(1, 16, 16, 15, 1));
    } else if (variant == DicomVariant::kPaletteSegmented) {
        image.SetPixelFormat(gdcm::PixelFormat(1, 16, 16, 15, 0));
    } else {
        image.SetPixelFormat(gdcm::PixelFormat(gray ? 1 : 3, 8, 8, 7, 0));
    }
    // Stays in force for the variants without a case below, among them those handed to GDCM's
    // encoders as RGB.
    gdcm::PhotometricInterpretation::PIType pi = gdcm::PhotometricInterpretation::RGB;
    switch (variant) {
        case DicomVariant::kYbrFull:
            pi = gdcm::PhotometricInterpretation::YBR_FULL;
            break;
        case DicomVariant::kYbrFull422:
            pi = gdcm::PhotometricInterpretation::YBR_FULL_422;
            break;
        case DicomVariant::kPalette:
            pi = gdcm::PhotometricInterpretation::PALETTE_COLOR;
            SetPalette(&image, false);
            break;
        case DicomVariant::kPaletteSegmented:
            pi = gdcm::PhotometricInterpretation::PALETTE_COLOR;
            SetPalette(&image, true);
            break;
        case DicomVariant::kMonochrome1:
            pi = gdcm::PhotometricInterpretation::MONOCHROME1;
            break;
        case DicomVariant::kMonochrome2:
        case DicomVariant::kGray16Signed:
            pi = gdcm::PhotometricInterpretation::MONOCHROME2;
            break;
        default:
            break;
    }
    image.SetPhotometricInterpretation(pi);
    image.SetPlanarConfiguration(variant == DicomVariant::kRgbPlanar ? 1 : 0);

    if (variant == DicomVariant::kJpegYbrAsRgb) {
        if (!EncapsulateJfif(frames, &image, error)) return false;
    } else {
        std::vector<char> bytes;
        for (const cv::Mat& frame : frames) AppendSamples(frame, variant, &bytes);
        gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
        const bool wide =
            variant == DicomVariant::kGray16Signed || variant == DicomVariant::kPaletteSegmented;
        // The value representation follows the sample width: words for 16-bit samples, bytes for
        // the rest.
        pixels.SetVR(wide ? gdcm::VR::OW : gdcm::VR::OB);
        // The length is a 32-bit count, so all frames together must stay below 4 GiB.
        pixels.SetByteValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
        image.SetDataElement(pixels);
        image.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    }

    const gdcm::TransferSyntax::TSType target = Compression(variant);
    // This is not only for compression: the implicit variant also gets its encoding here, as its
    // syntax differs from kNative.
    if (target != kNative) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(target);
        // Declared outside the branch because the converter keeps only a pointer to it, and it
        // must still exist when Change() runs.
        gdcm::JPEGCodec jpeg;
        if (variant == DicomVariant::kJpegBaseline) {
            jpeg.SetLossless(false);
            jpeg.SetQuality(kJpegQuality);
            change.SetUserCodec(&jpeg);
        }
        change.SetInput(image);
        if (!change.Change()) {
            *error = std::string("GDCM cannot encode ") + DicomVariantName(variant);
            return false;
        }
        // Replaces the uncompressed image in the writer; without this the file would be written in
        // the native syntax.
        writer.SetImage(change.GetOutput());
    }

    gdcm::DataSet& dataset = writer.GetFile().GetDataSet();
    gdcm::UIDGenerator uid;
    InsertText(&dataset, 0x0008, 0x0016, gdcm::VR::UI, multi ? kUltrasoundMultiFrame : kUltrasoundImage);
    // A fresh instance UID on each call, so files written from the same frames still differ in
    // their bytes.
    InsertText(&dataset, 0x0008, 0x0018, gdcm::VR::UI, uid.Generate());
    InsertText(&dataset, 0x0008, 0x0060, gdcm::VR::CS, "US");
    if (!regions.empty()) InsertRegions(regions, &dataset);
    // Frame Time is in milliseconds, 1000 / 25 = 40; a single image has no such timing and gets no
    // element.
    if (multi) InsertText(&dataset, 0x0018, 0x1063, gdcm::VR::DS, "40");  // 25 frames a second

    writer.SetFileName(path.string().c_str());
    if (!writer.Write()) {
        *error = "GDCM cannot write " + path.string();
        return false;
    }
    // Has to come after the first write, which puts the whole tables into the dataset for the
    // segments to replace.
    if (variant == DicomVariant::kPaletteSegmented)
        return WriteSegmentedPalette(&writer.GetFile(), path, error);
    return true;
}

}  // namespace vistrel::synth

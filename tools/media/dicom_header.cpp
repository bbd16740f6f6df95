/*
 * Turns what GDCM read of a DICOM file into a plain DicomHeader and carries that struct through
 * one line of JSON. DescribeDicomHeader takes sizes, sample format and scaling from the image,
 * then goes to the data set for the window, the frame timing and the ultrasound regions.
 * DicomHeaderText and ParseDicomHeaderText must agree on the key names, on the order of a region's
 * numbers and on doubles being strings. A field added to the header has to go into all three.
 */
#include "dicom_header.h"

#include <gdcmAttribute.h>
#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageRegionReader.h>
#include <gdcmLookupTable.h>
#include <gdcmSequenceOfItems.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vistrel::tools {
namespace {

// Frame counts beyond this are not believed.
constexpr unsigned kMostFrames = 1U << 20;
constexpr unsigned kLargestSide = 65535;

// DICOM pads values to an even length, so "PALETTE COLOR", 13 characters, may arrive with a 14th;
// untrimmed, it would fail the exact comparisons made later.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

// An absent element, one without a byte value (a sequence, say) and an empty one all give "", so
// callers cannot tell these cases apart.
std::string TextOf(const gdcm::DataSet& dataset, uint16_t group, uint16_t element) {
    const gdcm::Tag tag(group, element);
    if (!dataset.FindDataElement(tag)) return "";
    const gdcm::ByteValue* value = dataset.GetDataElement(tag).GetByteValue();
    if (value == nullptr || value->GetPointer() == nullptr) return "";
    return Trimmed(std::string(value->GetPointer(), value->GetLength()));
}

// The first value of a decimal string element ("40\400" gives 40); false when absent.
bool FirstDecimal(const gdcm::DataSet& dataset, uint16_t group, uint16_t element, double* value) {
    const std::string text = TextOf(dataset, group, element);
    if (text.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, which is how a backslash ends the first
    // value. An end still at the start means no number, and *value stays as it was.
    if (end == text.c_str()) return false;
    *value = parsed;
    return true;
}

// The bits of a palette's entries, as GDCM read its lookup table (segmented or not); 0 when
// it holds none. The decoding child sends the table's colours at this depth.
int PaletteEntryBits(const gdcm::Image& image) {
    const gdcm::LookupTable& lut = image.GetLUT();
    if (!lut.Initialized()) return 0;
    unsigned short entries = 0;
    unsigned short firstMapped = 0;
    unsigned short bits = 0;
    // The red channel's descriptor stands for all three; green and blue are not looked at.
    lut.GetLUTDescriptor(gdcm::LookupTable::RED, entries, firstMapped, bits);
    return bits;
}

// Appends one region per usable item. An item that lacks a corner, has its corners in reverse
// order or reaches past the limit is skipped, and the rest are still read.
void ReadRegions(const gdcm::DataSet& dataset, std::vector<UltrasoundRegion>* regions) {
    const gdcm::Tag tag(0x0018, 0x6011);
    if (!dataset.FindDataElement(tag)) return;
    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = dataset.GetDataElement(tag).GetValueAsSQ();
    if (!sequence) return;
    // GDCM numbers sequence items from 1.
    for (gdcm::SequenceOfItems::SizeType i = 1; i <= sequence->GetNumberOfItems(); ++i) {
        const gdcm::DataSet& item = sequence->GetItem(i).GetNestedDataSet();
        // The braces zero the attributes, so a missing format, data type or flags element yields
        // 0.
        gdcm::Attribute<0x0018, 0x6012> spatial{};
        gdcm::Attribute<0x0018, 0x6014> dataType{};
        gdcm::Attribute<0x0018, 0x6016> flags{};
        gdcm::Attribute<0x0018, 0x6018> minX{};
        gdcm::Attribute<0x0018, 0x601a> minY{};
        gdcm::Attribute<0x0018, 0x601c> maxX{};
        gdcm::Attribute<0x0018, 0x601e> maxY{};
        if (!item.FindDataElement(minX.GetTag()) || !item.FindDataElement(maxX.GetTag()) ||
            !item.FindDataElement(minY.GetTag()) || !item.FindDataElement(maxY.GetTag()))
            continue;
        minX.SetFromDataSet(item);
        minY.SetFromDataSet(item);
        maxX.SetFromDataSet(item);
        maxY.SetFromDataSet(item);
        if (item.FindDataElement(spatial.GetTag())) spatial.SetFromDataSet(item);
        if (item.FindDataElement(dataType.GetTag())) dataType.SetFromDataSet(item);
        if (item.FindDataElement(flags.GetTag())) flags.SetFromDataSet(item);
        const uint32_t x0 = minX.GetValue();
        const uint32_t y0 = minY.GetValue();
        const uint32_t x1 = maxX.GetValue();
        const uint32_t y1 = maxY.GetValue();
        constexpr uint32_t kLimit = std::numeric_limits<int>::max() / 2;
        // The order check guards the unsigned subtraction below, which would wrap for x1 < x0. The
        // limit keeps the casts to int, and x plus width, from overflowing.
        if (x1 < x0 || y1 < y0 || x1 >= kLimit || y1 >= kLimit) continue;
        UltrasoundRegion region;
        // Both corners belong to the region, hence the plus one: x0 = 10 and x1 = 109 give a width
        // of 100.
        region.rect = cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
                               static_cast<int>(y1 - y0 + 1));
        region.spatialFormat = spatial.GetValue();
        region.dataType = dataType.GetValue();
        region.flags = static_cast<int>(flags.GetValue());
        regions->push_back(region);
    }
}

// Doubles travel as C99 hexadecimal floats: exact, and a header's NaN or infinity (a decimal
// string holds anything) survives, where JSON numbers have neither.
std::string ExactText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// Reverses ExactText. The whole string must be used up: "0x1p+3" gives 8, "0x1p+3z" throws. An
// empty string needs its own check, because strtod then stops at the closing NUL, which looks like
// a full match.
double FromExactText(const nlohmann::json& value) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw std::invalid_argument("not a number: " + text);
    return parsed;
}

}  // namespace

// *header is reset only after the size checks, so a failure leaves it untouched. The reset also
// drops regions from an earlier use, to which ReadRegions would otherwise append.
bool DescribeDicomHeader(const gdcm::ImageRegionReader& reader, DicomHeader* header, std::string* error) {
    const gdcm::Image& image = reader.GetImage();
    const gdcm::DataSet& dataset = reader.GetFile().GetDataSet();
    const unsigned* dims = image.GetDimensions();
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    if (dims == nullptr || dims[0] == 0 || dims[1] == 0) {
        *error = "DICOM file without an image size";
        return false;
    }
    if (dims[0] > kLargestSide || dims[1] > kLargestSide) {
        *error = "DICOM image too large";
        return false;
    }
    *header = DicomHeader{};
    SampleLayout& layout = header->layout;
    layout.width = static_cast<int>(dims[0]);
    layout.height = static_cast<int>(dims[1]);
    layout.samples = format.GetSamplesPerPixel();
    layout.bitsAllocated = format.GetBitsAllocated();
    layout.bitsStored = format.GetBitsStored();
    layout.signedSamples = format.GetPixelRepresentation() == 1;
    layout.planar = image.GetPlanarConfiguration() == 1;
    const char* pi = image.GetPhotometricInterpretation().GetString();
    layout.photometric = pi != nullptr ? Trimmed(pi) : "";
    layout.slope = image.GetSlope();
    layout.intercept = image.GetIntercept();
    // A centre without a width still lands in windowCenter, so the two values count only when
    // hasWindow is true.
    layout.hasWindow = FirstDecimal(dataset, 0x0028, 0x1050, &layout.windowCenter) &&
                       FirstDecimal(dataset, 0x0028, 0x1051, &layout.windowWidth);
    // The third dimension is the frame count. Clamping turns 0 into 1 and anything above 1048576
    // into 1048576, which also fits the cast to int.
    header->frames = image.GetNumberOfDimensions() >= 3
                         ? static_cast<int>(std::clamp<unsigned>(dims[2], 1U, kMostFrames))
                         : 1;
    double frameTime = 0.0;
    double cineRate = 0.0;
    // FrameTime wins over CineRate: 40 ms gives 1000 / 40 = 25 frames a second. Zero, negative and
    // NaN values fail the > 0 test, and the rate stays 0 if neither element helps.
    if (FirstDecimal(dataset, 0x0018, 0x1063, &frameTime) && frameTime > 0.0) {
        header->framesPerSecond = 1000.0 / frameTime;  // FrameTime is in milliseconds
    } else if (FirstDecimal(dataset, 0x0018, 0x0040, &cineRate) && cineRate > 0.0) {
        header->framesPerSecond = cineRate;
    }
    if (layout.photometric == "PALETTE COLOR") header->paletteBits = PaletteEntryBits(image);
    ReadRegions(dataset, &header->regions);
    return true;
}

// An indent of -1 makes dump write no line breaks, and JSON escapes those inside strings, so the
// result stays on one line.
std::string DicomHeaderText(const DicomHeader& header) {
    const SampleLayout& l = header.layout;
    // A region travels as seven numbers without keys. The parser reads them by position, so their
    // order is part of the format.
    nlohmann::json regions = nlohmann::json::array();
    for (const UltrasoundRegion& r : header.regions)
        regions.push_back(
            {r.rect.x, r.rect.y, r.rect.width, r.rect.height, r.spatialFormat, r.dataType, r.flags});
    const nlohmann::json text = {
        {"width", l.width},
        {"height", l.height},
        {"samples", l.samples},
        {"bits_allocated", l.bitsAllocated},
        {"bits_stored", l.bitsStored},
        {"signed", l.signedSamples},
        {"planar", l.planar},
        {"photometric", l.photometric},
        {"has_window", l.hasWindow},
        {"window_center", ExactText(l.windowCenter)},
        {"window_width", ExactText(l.windowWidth)},
        {"slope", ExactText(l.slope)},
        {"intercept", ExactText(l.intercept)},
        {"frames", header.frames},
        {"frames_per_second", ExactText(header.framesPerSecond)},
        {"palette_bits", header.paletteBits},
        {"regions", regions},
    };
    // A header's strings are the file's bytes: anything that is not UTF-8 goes as U+FFFD.
    return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Fills a local header and moves it out at the end, so a failure midway leaves the caller's header
// as it was. at() throws on a missing key and get_to on a wrong type; unknown keys are ignored.
bool ParseDicomHeaderText(const std::string& text, DicomHeader* header) {
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        DicomHeader out;
        SampleLayout& l = out.layout;
        j.at("width").get_to(l.width);
        j.at("height").get_to(l.height);
        j.at("samples").get_to(l.samples);
        j.at("bits_allocated").get_to(l.bitsAllocated);
        j.at("bits_stored").get_to(l.bitsStored);
        j.at("signed").get_to(l.signedSamples);
        j.at("planar").get_to(l.planar);
        j.at("photometric").get_to(l.photometric);
        j.at("has_window").get_to(l.hasWindow);
        l.windowCenter = FromExactText(j.at("window_center"));
        l.windowWidth = FromExactText(j.at("window_width"));
        l.slope = FromExactText(j.at("slope"));
        l.intercept = FromExactText(j.at("intercept"));
        j.at("frames").get_to(out.frames);
        out.framesPerSecond = FromExactText(j.at("frames_per_second"));
        j.at("palette_bits").get_to(out.paletteBits);
        for (const nlohmann::json& r : j.at("regions")) {
            UltrasoundRegion region;
            region.rect =
                cv::Rect(r.at(0).get<int>(), r.at(1).get<int>(), r.at(2).get<int>(), r.at(3).get<int>());
            r.at(4).get_to(region.spatialFormat);
            r.at(5).get_to(region.dataType);
            r.at(6).get_to(region.flags);
            out.regions.push_back(region);
        }
        *header = std::move(out);
        return true;
    } catch (const std::exception&) {  // the JSON's own errors, and a number that is not one
        return false;
    }
}

}  // namespace vistrel::tools

#include "dicom_input.h"

#include <gdcmAttribute.h>
#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageRegionReader.h>
#include <gdcmLookupTable.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "dicom_frame_server.h"
#include "dicom_structure.h"

namespace vistrel::tools {

namespace {

constexpr size_t kPreamble = 128;
// The JPEG stream's markers are looked for this far past the start of the pixel data.
constexpr size_t kJpegHeaderWindow = 1 << 16;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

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
    lut.GetLUTDescriptor(gdcm::LookupTable::RED, entries, firstMapped, bits);
    return bits;
}

void ReadRegions(const gdcm::DataSet& dataset, std::vector<UltrasoundRegion>* regions) {
    const gdcm::Tag tag(0x0018, 0x6011);
    if (!dataset.FindDataElement(tag)) return;
    gdcm::SmartPointer<gdcm::SequenceOfItems> sequence = dataset.GetDataElement(tag).GetValueAsSQ();
    if (!sequence) return;
    for (gdcm::SequenceOfItems::SizeType i = 1; i <= sequence->GetNumberOfItems(); ++i) {
        const gdcm::DataSet& item = sequence->GetItem(i).GetNestedDataSet();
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
        if (x1 < x0 || y1 < y0 || x1 >= kLimit || y1 >= kLimit) continue;
        UltrasoundRegion region;
        region.rect = cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
                               static_cast<int>(y1 - y0 + 1));
        region.spatialFormat = spatial.GetValue();
        region.dataType = dataType.GetValue();
        region.flags = static_cast<int>(flags.GetValue());
        regions->push_back(region);
    }
}

// Whether the JPEG stream in the file holds YCbCr: a JFIF marker, an Adobe marker with its
// colour transform set, or (with neither) component ids other than 'R' 'G' 'B', which is
// how the JPEG decoders themselves decide.
bool JpegStreamIsYcbcr(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    std::vector<char> chunk(1 << 20);
    const auto more = [&] {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
        return in.gcount() > 0;
    };
    // The pixel data element's tag, (7FE0,0010) little endian, then the stream's first SOI.
    const uint8_t tag[4] = {0xe0, 0x7f, 0x10, 0x00};
    size_t tagAt = std::string::npos;
    while (tagAt == std::string::npos && bytes.size() < (64U << 20) && more()) {
        const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
        if (at != bytes.end()) tagAt = static_cast<size_t>(at - bytes.begin());
    }
    if (tagAt == std::string::npos) return false;
    while (bytes.size() - tagAt < kJpegHeaderWindow && more()) {
    }
    const uint8_t soi[3] = {0xff, 0xd8, 0xff};
    const auto s = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(tagAt), bytes.end(), soi, soi + 3);
    if (s == bytes.end()) return false;
    const size_t start = static_cast<size_t>(s - bytes.begin());
    bool jfif = false;
    int adobeTransform = -1;
    size_t p = start + 2;
    while (p + 4 <= bytes.size()) {
        if (bytes[p] != 0xff) return false;
        const uint8_t marker = bytes[p + 1];
        const size_t length = static_cast<size_t>(bytes[p + 2] << 8 | bytes[p + 3]);
        const size_t body = p + 4;
        if (marker == 0xe0 && body + 4 <= bytes.size() && std::memcmp(&bytes[body], "JFIF", 4) == 0)
            jfif = true;
        if (marker == 0xee && body + 12 <= bytes.size() && std::memcmp(&bytes[body], "Adobe", 5) == 0)
            adobeTransform = bytes[body + 11];
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            if (body + 6 > bytes.size() || bytes[body + 5] != 3) return false;
            if (jfif) return true;
            if (adobeTransform >= 0) return adobeTransform != 0;
            const size_t ids = body + 6;
            if (ids + 7 > bytes.size()) return false;
            return !(bytes[ids] == 'R' && bytes[ids + 3] == 'G' && bytes[ids + 6] == 'B');
        }
        p = body + length - 2;
    }
    return false;
}

bool IsJpegFamily(const std::string& uid) {
    const gdcm::TransferSyntax ts = gdcm::TransferSyntax::GetTSType(uid.c_str());
    return ts == gdcm::TransferSyntax::JPEGBaselineProcess1 ||
           ts == gdcm::TransferSyntax::JPEGExtendedProcess2_4;
}

}  // namespace

bool ScanRegionBox(const std::vector<UltrasoundRegion>& regions, cv::Rect* box) {
    cv::Rect all;
    for (const UltrasoundRegion& region : regions)
        if (region.spatialFormat == 1) all = all.empty() ? region.rect : (all | region.rect);
    if (all.empty()) return false;
    *box = all;
    return true;
}

void QuietDicomLibrary() {
    gdcm::Trace::WarningOff();
    gdcm::Trace::DebugOff();
}

bool HasDicomPreamble(const std::filesystem::path& path) {
    // Only a regular file is looked into: a stream's bytes would be gone for its reader.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    char head[kPreamble + 4];
    if (!in.read(head, sizeof head)) return false;
    return std::memcmp(head + kPreamble, "DICM", 4) == 0;
}

bool OpenDicom(const std::filesystem::path& path, DicomFile* file, std::string* error) {
    DicomStructure structure;
    if (!CheckDicomStructure(path, &structure, error)) return false;
    gdcm::ImageRegionReader reader;  // the header only: pixel data is decoded in the child
    reader.SetFileName(path.string().c_str());
    bool read = false;
    try {
        read = reader.ReadInformation();
    } catch (const std::exception& e) {
        *error = std::string("not a readable DICOM image: ") + e.what();
        return false;
    }
    if (!read) {
        *error = "not a readable DICOM image";
        return false;
    }
    const gdcm::Image& image = reader.GetImage();
    const gdcm::DataSet& dataset = reader.GetFile().GetDataSet();
    const unsigned* dims = image.GetDimensions();
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    if (dims == nullptr || dims[0] == 0 || dims[1] == 0) {
        *error = "DICOM file without an image size";
        return false;
    }
    if (dims[0] > 65535 || dims[1] > 65535) {
        *error = "DICOM image too large";
        return false;
    }
    DicomFile out;
    SampleLayout& layout = out.layout;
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
    layout.hasWindow = FirstDecimal(dataset, 0x0028, 0x1050, &layout.windowCenter) &&
                       FirstDecimal(dataset, 0x0028, 0x1051, &layout.windowWidth);
    out.frames =
        image.GetNumberOfDimensions() >= 3 ? static_cast<int>(std::min<unsigned>(dims[2], 1U << 20)) : 1;
    if (out.frames < 1) out.frames = 1;
    out.transferSyntax = structure.transferSyntax;
    double frameTime = 0.0;
    double cineRate = 0.0;
    if (FirstDecimal(dataset, 0x0018, 0x1063, &frameTime) && frameTime > 0.0) {
        out.framesPerSecond = 1000.0 / frameTime;  // FrameTime is in milliseconds
    } else if (FirstDecimal(dataset, 0x0018, 0x0040, &cineRate) && cineRate > 0.0) {
        out.framesPerSecond = cineRate;
    }
    if (FrameBytes(layout) == 0) {
        *error = "unsupported DICOM samples: " + std::to_string(layout.samples) + " per pixel, " +
                 std::to_string(layout.bitsAllocated) + " bits allocated";
        return false;
    }
    if (!structure.encapsulated && structure.pixelBytes < static_cast<uint64_t>(FrameBytes(layout)) *
                                                              static_cast<uint64_t>(out.frames)) {
        *error = "truncated DICOM: the pixel data holds fewer bytes than its frames";
        return false;
    }
    if (structure.encapsulated && structure.fragments == 0) {
        *error = "DICOM file with empty encapsulated pixel data";
        return false;
    }
    if (layout.photometric == "PALETTE COLOR") {
        out.paletteBits = PaletteEntryBits(image);
        if (out.paletteBits == 0) {
            *error = "palette colour without its lookup tables";
            return false;
        }
    }
    out.ycbcrLabelledRgb =
        layout.photometric == "RGB" && IsJpegFamily(out.transferSyntax) && JpegStreamIsYcbcr(path);
    ReadRegions(dataset, &out.regions);
    out.decoder = MakeDicomDecoder(path);
    *file = std::move(out);
    return true;
}

bool ReadDicomFrame(const DicomFile& file, int index, cv::Mat* bgr, std::string* error) {
    if (!file.decoder || index < 0 || index >= file.frames) {
        *error = "no frame " + std::to_string(index);
        return false;
    }
    std::vector<char> bytes;
    if (!RequestFrameBytes(file.decoder.get(), index, &bytes, error)) return false;
    SampleLayout effective = file.layout;
    if (file.ycbcrLabelledRgb) effective.photometric = "YBR_FULL";
    if (file.paletteBits > 0) {
        // The child sends the palette's colours, three samples a pixel as wide as the indices.
        effective.photometric = "RGB";
        effective.samples = 3;
        effective.planar = false;
        effective.signedSamples = false;
        effective.bitsStored = effective.bitsAllocated == 16 ? file.paletteBits : 8;
    }
    return SamplesToBgr(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), effective, bgr, error);
}

}  // namespace vistrel::tools

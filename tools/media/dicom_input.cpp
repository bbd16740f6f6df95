/*
 * Opens DICOM files and turns their frames into BGR images, leaving the GDCM decoding to a child
 * process reached through the DicomFile's decoder. OpenDicom checks the file's structure, asks the
 * child for the header, compares the two and fills a DicomFile. ReadDicomFrame then needs that
 * DicomFile: it fetches one frame's bytes and adjusts the stored layout to what those bytes really
 * hold before converting them. The JPEG marker scan serves files whose RGB label contradicts their
 * stream.
 */
#include "dicom_input.h"

#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "dicom_frame_server.h"
#include "dicom_structure.h"
#include "jpeg_markers.h"

namespace vistrel::tools {

namespace {

constexpr size_t kPreamble = 128;
// The JPEG stream's markers are looked for this far past the start of the pixel data.
constexpr size_t kJpegHeaderWindow = 1 << 16;

// Whether the JPEG stream in the file holds YCbCr: a JFIF marker, an Adobe marker with its
// colour transform set, or (with neither) component ids other than 'R' 'G' 'B', which is
// how the JPEG decoders themselves decide.
bool JpegStreamIsYcbcr(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    std::vector<char> chunk(1 << 20);
    // Appends up to 1 MiB of the file to bytes. A short last read still counts as progress; the
    // call after it returns false.
    const auto more = [&] {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
        return in.gcount() > 0;
    };
    // The pixel data element's tag, (7FE0,0010) little endian, then the stream's first SOI.
    const uint8_t tag[4] = {0xe0, 0x7f, 0x10, 0x00};
    size_t tagAt = std::string::npos;
    // Searches from the beginning after each read, so a tag split across two chunks is still
    // found. No further chunk is read once 64 MiB are held without a match.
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
    // Walks the segments after the two SOI bytes: 0xff, a marker byte, a two-byte big endian
    // length, then the body.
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
        // The frame header settles the answer, so JFIF and Adobe markers count only if they come
        // before it. Its body holds precision (1 byte), height (2), width (2) and the component
        // count at offset 5; anything but three components is not treated as YCbCr.
        if (IsJpegStartOfFrame(marker)) {
            if (body + 6 > bytes.size() || bytes[body + 5] != 3) return false;
            if (jfif) return true;
            if (adobeTransform >= 0) return adobeTransform != 0;
            // A component's entry takes three bytes with its id first, so the ids sit at offsets
            // 0, 3 and 6.
            const size_t ids = body + 6;
            if (ids + 7 > bytes.size()) return false;
            return !(bytes[ids] == 'R' && bytes[ids + 3] == 'G' && bytes[ids + 6] == 'B');
        }
        // The length includes its own two bytes: with p = 2 and length 16, body is 6 and the next
        // marker is at 20.
        p = body + length - 2;
    }
    return false;
}

// Narrower than its name: JPEG baseline and extended (process 2 and 4) pass, while lossless JPEG,
// JPEG-LS and JPEG 2000 do not.
bool IsJpegFamily(const std::string& uid) {
    const gdcm::TransferSyntax ts = gdcm::TransferSyntax::GetTSType(uid.c_str());
    return ts == gdcm::TransferSyntax::JPEGBaselineProcess1 ||
           ts == gdcm::TransferSyntax::JPEGExtendedProcess2_4;
}

}  // namespace

// The | of two rectangles is the smallest one holding both: (10,20,100,50) and (50,60,100,100)
// give (10,20,140,140). *box is untouched when the result is false.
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
    // A file shorter than 132 bytes fails this read and so is not taken for DICOM.
    if (!in.read(head, sizeof head)) return false;
    return std::memcmp(head + kPreamble, "DICM", 4) == 0;
}

// The structure check must stay ahead of the decoder, as GDCM can abort on a garbled file. *file
// is assigned at the very end, so a failure leaves it unchanged.
bool OpenDicom(const std::filesystem::path& path, DicomFile* file, std::string* error) {
    DicomStructure structure;
    if (!CheckDicomStructure(path, &structure, error)) return false;
    DicomFile out;
    out.decoder = MakeDicomDecoder(path);
    DicomHeader header;
    if (!RequestHeader(out.decoder.get(), &header, error)) return false;
    out.layout = header.layout;
    out.frames = header.frames;
    out.framesPerSecond = header.framesPerSecond;
    out.paletteBits = header.paletteBits;
    out.regions = std::move(header.regions);
    out.transferSyntax = structure.transferSyntax;
    const SampleLayout& layout = out.layout;
    if (FrameBytes(layout) == 0) {
        *error = "unsupported DICOM samples: " + std::to_string(layout.samples) + " per pixel, " +
                 std::to_string(layout.bitsAllocated) + " bits allocated";
        return false;
    }
    // Native data must cover all frames: 10 frames of 307200 bytes need 3072000. Encapsulated
    // fragments may be compressed, so their size proves nothing here. The 64-bit casts keep the
    // product from overflowing.
    if (!structure.encapsulated && structure.pixelBytes < static_cast<uint64_t>(FrameBytes(layout)) *
                                                              static_cast<uint64_t>(out.frames)) {
        *error = "truncated DICOM: the pixel data holds fewer bytes than its frames";
        return false;
    }
    if (structure.encapsulated && structure.fragments == 0) {
        *error = "DICOM file with empty encapsulated pixel data";
        return false;
    }
    if (layout.photometric == "PALETTE COLOR" && out.paletteBits == 0) {
        *error = "palette colour without its lookup tables";
        return false;
    }
    // The scan reads the file again, so it comes last in the condition and runs just for JPEG
    // files labelled RGB.
    out.ycbcrLabelledRgb =
        layout.photometric == "RGB" && IsJpegFamily(out.transferSyntax) && JpegStreamIsYcbcr(path);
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
    // A copy, so that file.layout keeps describing the samples as stored.
    SampleLayout effective = file.layout;
    if (file.ycbcrLabelledRgb) effective.photometric = "YBR_FULL";
    if (file.paletteBits > 0) {
        // The child sends the palette's colours, three samples a pixel as wide as the indices.
        effective.photometric = "RGB";
        effective.samples = 3;
        effective.planar = false;
        effective.signedSamples = false;
        // With 16 bits allocated the colours may use fewer: an 8-bit palette behind 16-bit indices
        // gives 8 bits stored in 16-bit samples.
        effective.bitsStored = effective.bitsAllocated == 16 ? file.paletteBits : 8;
    }
    return SamplesToBgr(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), effective, bgr, error);
}

}  // namespace vistrel::tools

/*
 * Steps through a DICOM file from element header to element header and checks every length it
 * meets against the file size, without decoding or loading pixel data. CheckDicomStructure reads
 * the meta group, stores the byte order and header form in a shared Walk, then starts WalkDataset.
 * That function and WalkSequence call each other for nested data of undefined length;
 * WalkFragments takes encapsulated pixels. Each step hands on a file offset, and false travels
 * straight up with the first message kept. The walk ends at the top-level pixel data, so later
 * elements go unchecked.
 */
#include "dicom_structure.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vistrel::tools {
namespace {

// Marks a value that ends at a delimiter, so it has to be tested for before a length is added to
// an offset.
constexpr uint32_t kUndefined = 0xffffffffU;
constexpr int kDeepest = 32;  // nested sequences further down are refused
constexpr uint64_t kPreamble = 128;

// The structure and error pointers belong to the caller and must be set before the first Read,
// because Fail writes through them.
struct Walk {
    std::ifstream in;
    uint64_t size = 0;
    bool explicitVr = true;
    bool bigEndian = false;
    DicomStructure* structure = nullptr;
    std::string* error = nullptr;
    bool pixelsSeen = false;

    bool Read(uint64_t offset, void* buffer, size_t length) {
        // The subtraction cannot wrap once offset <= size holds, while offset + length could. With
        // size 100, offset 96 and length 8, only 4 bytes remain and the read is refused.
        if (offset > size || size - offset < length)
            return Fail("truncated DICOM: an element runs past the end");
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length)))
            return Fail("cannot read the DICOM file");
        return true;
    }
    bool Fail(const std::string& message) {
        // The first message comes from the deepest call, closest to the trouble; later ones do not
        // replace it.
        if (error->empty()) *error = message;
        return false;
    }
    uint16_t U16(const uint8_t* p, bool big) const {
        return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t U32(const uint8_t* p, bool big) const {
        // Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted
        // by 24 would overflow an int.
        return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    }
};

// valueAt is an absolute file offset, so with a defined length the next element starts at valueAt
// + length. vr stays empty for items and implicit elements.
struct Header {
    uint16_t group = 0;
    uint16_t element = 0;
    char vr[3] = {0, 0, 0};
    uint32_t length = 0;
    uint64_t valueAt = 0;
};

// In explicit form these have two reserved bytes and a 32-bit length, 12 header bytes in all; the
// others have a 16-bit length in 8. A wrong choice puts the walk out of step with the file.
bool LongVr(const char* vr) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                        "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* name : kLong)
        if (std::strncmp(vr, name, 2) == 0) return true;
    return false;
}

bool ReadHeader(Walk& w, uint64_t at, bool explicitVr, bool big, Header* h) {
    uint8_t b[12];
    if (!w.Read(at, b, 8)) return false;
    h->group = w.U16(b, big);
    h->element = w.U16(b + 2, big);
    // Items and delimiters (group fffe) carry no value representation even in an explicit data
    // set, so they take the implicit layout.
    if (h->group == 0xfffe || !explicitVr) {
        h->vr[0] = 0;
        h->length = w.U32(b + 4, big);
        h->valueAt = at + 8;
        return true;
    }
    h->vr[0] = static_cast<char>(b[4]);
    h->vr[1] = static_cast<char>(b[5]);
    // Two capital letters are the check that the walk still stands on an element and not inside
    // some value.
    if (!std::isupper(static_cast<unsigned char>(h->vr[0])) ||
        !std::isupper(static_cast<unsigned char>(h->vr[1])))
        return w.Fail("not DICOM: element (" + std::to_string(h->group) + "," + std::to_string(h->element) +
                      ") has no value representation");
    if (LongVr(h->vr)) {
        // Only now are 12 bytes needed; asking for them at once would refuse a short element in
        // the file's last 8 bytes. For a header at 132, OB has its length at 140 and value at 144,
        // US at 138 and 140.
        if (!w.Read(at, b, 12)) return false;
        h->length = w.U32(b + 8, big);
        h->valueAt = at + 12;
    } else {
        h->length = w.U16(b + 6, big);
        h->valueAt = at + 8;
    }
    return true;
}

bool WalkDataset(Walk& w, uint64_t at, uint64_t end, bool untilDelimiter, int depth, uint64_t* next);

// The items of a sequence of undefined length, up to and including its delimiter.
bool WalkSequence(Walk& w, uint64_t at, int depth, uint64_t* next) {
    // Bounds the recursion. A sequence and its item each add one, so nested sequences have depths
    // 1, 3, 5: the sixteenth, at 31, passes and the seventeenth, at 33, fails.
    if (depth > kDeepest) return w.Fail("DICOM sequences nested too deep");
    for (;;) {
        Header h;
        if (!ReadHeader(w, at, false, w.bigEndian, &h)) return false;
        if (h.group != 0xfffe) return w.Fail("not DICOM: a sequence holds something other than items");
        if (h.element == 0xe0dd) {
            *next = h.valueAt;
            return true;
        }
        if (h.element != 0xe000) return w.Fail("not DICOM: unknown item in a sequence");
        if (h.length == kUndefined) {
            // The item's end is known only by walking its contents; the call moves `at` past the
            // item's delimiter.
            if (!WalkDataset(w, h.valueAt, w.size, true, depth + 1, &at)) return false;
        } else {
            // An item with a length is skipped whole, its contents unchecked. The sum is 64-bit,
            // so a 32-bit length cannot overflow it.
            if (h.valueAt + h.length > w.size)
                return w.Fail("truncated DICOM: a sequence item runs past the end");
            at = h.valueAt + h.length;
        }
    }
}

// Goes over the items of encapsulated pixel data, whose transfer syntaxes are little endian. The
// first item is the offset table and is not counted: items of 8, 1000 and 500 bytes give 2
// fragments and 1500 pixelBytes.
bool WalkFragments(Walk& w, uint64_t at) {
    bool offsetTable = true;
    for (;;) {
        Header h;
        if (!ReadHeader(w, at, false, false, &h)) return false;
        if (h.group != 0xfffe) return w.Fail("not DICOM: encapsulated pixel data without items");
        if (h.element == 0xe0dd) return true;
        if (h.element != 0xe000 || h.length == kUndefined)
            return w.Fail("not DICOM: broken fragment in the pixel data");
        if (h.valueAt + h.length > w.size)
            return w.Fail("truncated DICOM: a pixel data fragment runs past the end");
        if (!offsetTable) {
            ++w.structure->fragments;
            w.structure->pixelBytes += h.length;
        }
        offsetTable = false;
        at = h.valueAt + h.length;
    }
}

// Ends at an item delimiter when untilDelimiter is set, else at `end`, and leaves the offset after
// it in *next. On reaching the pixel data it returns true with *next unset, which only the top
// level can meet.
bool WalkDataset(Walk& w, uint64_t at, uint64_t end, bool untilDelimiter, int depth, uint64_t* next) {
    while (at < end) {
        Header h;
        if (!ReadHeader(w, at, w.explicitVr, w.bigEndian, &h)) return false;
        if (h.group == 0xfffe && h.element == 0xe00d) {
            if (!untilDelimiter) return w.Fail("not DICOM: an item delimiter outside an item");
            *next = h.valueAt;
            return true;
        }
        // Pixel data inside a sequence, such as an icon image, must not end the walk or be
        // counted, hence the depth test.
        const bool pixels = depth == 0 && h.group == 0x7fe0 && h.element == 0x0010;
        if (h.length == kUndefined) {
            if (pixels) {
                w.structure->encapsulated = true;
                w.pixelsSeen = true;
                return WalkFragments(w, h.valueAt);
            }
            // Anything else of undefined length is walked as a sequence, whatever its value
            // representation.
            if (!WalkSequence(w, h.valueAt, depth + 1, &at)) return false;
            continue;
        }
        if (h.valueAt + h.length > w.size) {
            return w.Fail(pixels ? "truncated DICOM: the pixel data runs past the end"
                                 : "truncated DICOM: an element runs past the end");
        }
        if (pixels) {
            w.structure->pixelBytes = h.length;
            w.pixelsSeen = true;
            return true;
        }
        at = h.valueAt + h.length;
    }
    if (untilDelimiter) return w.Fail("truncated DICOM: an item has no end");
    *next = at;
    return true;
}

}  // namespace

bool CheckDicomStructure(const std::filesystem::path& path, DicomStructure* structure, std::string* error) {
    *structure = DicomStructure{};
    // Fail keeps a message that is already there, so one left from an earlier file would hide this
    // file's.
    error->clear();
    Walk w;
    w.structure = structure;
    w.error = error;
    std::error_code ec;
    w.size = std::filesystem::file_size(path, ec);
    if (ec) return w.Fail("cannot read: " + ec.message());
    if (w.size == 0) return w.Fail("not an image: empty file");
    w.in.open(path, std::ios::binary);
    if (!w.in) return w.Fail("cannot read the DICOM file");

    uint64_t at = 0;
    char magic[4] = {0, 0, 0, 0};
    // The size is tested first so that a short file goes to the other branch without Read leaving
    // an error behind.
    if (w.size >= kPreamble + 4 && w.Read(kPreamble, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) {
        // The file meta group: always explicit VR little endian.
        at = kPreamble + 4;
        for (;;) {
            Header h;
            if (at + 8 > w.size) return w.Fail("truncated DICOM: the file ends in its meta header");
            // The data set after the meta group may be implicit: its group is looked at first.
            uint8_t group[2];
            if (!w.Read(at, group, 2)) return false;
            if (w.U16(group, false) != 0x0002) break;
            if (!ReadHeader(w, at, true, false, &h)) return false;
            if (h.length == kUndefined || h.valueAt + h.length > w.size)
                return w.Fail("truncated DICOM: the file ends in its meta header");
            // The limit keeps a garbled length from causing a large allocation; a longer value
            // leaves the syntax empty, which is refused below.
            if (h.element == 0x0010 && h.length < 128) {
                std::string uid(h.length, '\0');
                // Values are padded to even length: the 17 characters of 1.2.840.10008.1.2 are
                // stored as 18. The padding has to go or the comparisons below would fail.
                if (!w.Read(h.valueAt, uid.data(), uid.size())) return false;
                while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
                structure->transferSyntax = uid;
            }
            at = h.valueAt + h.length;
        }
        if (structure->transferSyntax.empty())
            return w.Fail("not DICOM: no transfer syntax in the meta header");
        // Deflated data sets cannot be walked without inflating them; GDCM reads those alone.
        if (structure->transferSyntax == "1.2.840.10008.1.2.1.99") return true;
        // 1.2.840.10008.1.2 is implicit little endian and 1.2.840.10008.1.2.2 explicit big endian;
        // any other syntax is walked as explicit little endian.
        w.explicitVr = structure->transferSyntax != "1.2.840.10008.1.2";
        w.bigEndian = structure->transferSyntax == "1.2.840.10008.1.2.2";
    } else {
        // No preamble: an older file starts with its first element; its value representation
        // shows whether it is explicit.
        uint8_t b[6];
        if (!w.Read(0, b, sizeof b)) return w.Fail("not an image: not DICOM and too short");
        // Bytes 4 and 5 are the two letters in explicit form but the low half of the length in
        // implicit form: a length of 4 gives 04 00, no letters.
        w.explicitVr = std::isupper(b[4]) && std::isupper(b[5]);
    }
    uint64_t end = 0;
    if (!WalkDataset(w, at, w.size, false, 0, &end)) return false;
    if (!w.pixelsSeen) return w.Fail("DICOM file without pixel data");
    return true;
}

}  // namespace vistrel::tools

// Writes the seed corpus of the media fuzz targets: DICOM files of every encoding the
// generator writes, and DICOM shapes that files in the wild have and the generator does not
// (odd lengths, undefined-length sequences and items nested deep, private tags, no preamble,
// big-endian, fragments, deflated data), for the structural walk; image files of every
// format and their headers' edge cases, for the header check.
//
//   vistrel_media_seeds <corpus folder>   (writes <folder>/dicom_structure/*, <folder>/image_header/*)
//
// Built where the tools are (GDCM, the image codecs). Inputs that once made a target fail
// are kept beside the seeds as found-*, by hand.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "synthetic_dicom.h"
#include "synthetic_screen.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Save(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        std::exit(1);
    }
}

Bytes Load(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

cv::Mat Screen(int width, int height, uint64_t seed) {
    vistrel::synth::ScreenRecipe recipe;
    recipe.scene = vistrel::synth::Scene::kSector;
    recipe.width = 64;
    recipe.height = 64;
    recipe.seed = seed;
    cv::Mat image = vistrel::synth::RenderScreen(recipe).image;
    cv::resize(image, image, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return image;
}

// ---- DICOM ---------------------------------------------------------------------------

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kRle = "1.2.840.10008.1.2.5";
constexpr uint32_t kUndefined = 0xffffffffU;
// The one DICOM seed left out of the whole path's corpus: GDCM's header read aborts on it.
constexpr const char* kRegionsWithoutDeltas = "shape-regions-without-physical-deltas";

// A data set written element by element, in one encoding; lengths are written as given,
// so that a file can lie about them.
struct DicomWriter {
    bool explicitVr = true;
    bool bigEndian = false;
    Bytes out;

    void U16(uint16_t v) {
        const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
        out.insert(out.end(), bigEndian ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    }
    void U32(uint32_t v) {
        if (bigEndian) {
            U16(static_cast<uint16_t>(v >> 16));
            U16(static_cast<uint16_t>(v));
        } else {
            U16(static_cast<uint16_t>(v));
            U16(static_cast<uint16_t>(v >> 16));
        }
    }
    static bool LongVr(const std::string& vr) {
        for (const char* name : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
            if (vr == name) return true;
        return false;
    }
    void Header(uint16_t group, uint16_t element, const std::string& vr, uint32_t length) {
        U16(group);
        U16(element);
        if (!explicitVr) {
            U32(length);
        } else if (LongVr(vr)) {
            out.push_back(static_cast<uint8_t>(vr[0]));
            out.push_back(static_cast<uint8_t>(vr[1]));
            U16(0);
            U32(length);
        } else {
            out.push_back(static_cast<uint8_t>(vr[0]));
            out.push_back(static_cast<uint8_t>(vr[1]));
            U16(static_cast<uint16_t>(length));
        }
    }
    void Element(uint16_t group, uint16_t element, const std::string& vr, const Bytes& value) {
        Header(group, element, vr, static_cast<uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    void Text(uint16_t group, uint16_t element, const std::string& vr, const std::string& text) {
        Element(group, element, vr, Bytes(text.begin(), text.end()));
    }
    void Short(uint16_t group, uint16_t element, uint16_t value) {
        Header(group, element, "US", 2);
        U16(value);
    }
    // Items and delimiters have no value representation in any encoding.
    void Item(uint32_t length) {
        U16(0xfffe);
        U16(0xe000);
        U32(length);
    }
    void ItemEnd() {
        U16(0xfffe);
        U16(0xe00d);
        U32(0);
    }
    void SequenceEnd() {
        U16(0xfffe);
        U16(0xe0dd);
        U32(0);
    }
    void Raw(const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
};

// The 128-byte preamble, "DICM" and the file meta group (always explicit little endian).
Bytes Preamble(const std::string& syntax) {
    DicomWriter meta;
    DicomWriter group;
    group.Element(0x0002, 0x0001, "OB", {0, 1});
    group.Text(0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.6.1") + '\0');
    group.Text(0x0002, 0x0003, "UI", "1.2.3.4.5.6.7.8");
    std::string uid = syntax;
    if (uid.size() % 2 == 1) uid += '\0';
    group.Text(0x0002, 0x0010, "UI", uid);
    group.Text(0x0002, 0x0012, "UI", "1.2.3.4");
    meta.Header(0x0002, 0x0000, "UL", 4);
    meta.U32(static_cast<uint32_t>(group.out.size()));
    Bytes out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    out.insert(out.end(), meta.out.begin(), meta.out.end());
    out.insert(out.end(), group.out.begin(), group.out.end());
    return out;
}

// The image attributes of a small gray image.
void GrayImage(DicomWriter* w, uint16_t rows, uint16_t columns) {
    w->Text(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    w->Short(0x0028, 0x0002, 1);
    w->Short(0x0028, 0x0010, rows);
    w->Short(0x0028, 0x0011, columns);
    w->Short(0x0028, 0x0100, 8);
    w->Short(0x0028, 0x0101, 8);
    w->Short(0x0028, 0x0102, 7);
    w->Short(0x0028, 0x0103, 0);
}

Bytes GrayPixels(size_t count) {
    Bytes pixels(count);
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>(i * 37);
    return pixels;
}

// An ultrasound region sequence of undefined length with one item of undefined length; its
// physical deltas (required, but left out by some writers) only when asked for.
void Regions(DicomWriter* w, bool deltas = true) {
    w->Header(0x0018, 0x6011, "SQ", kUndefined);
    w->Item(kUndefined);
    w->Short(0x0018, 0x6012, 1);
    for (const uint16_t element : {0x6018, 0x601a, 0x601c, 0x601e}) {
        w->Header(0x0018, element, "UL", 4);
        w->U32(element == 0x601c ? 31 : element == 0x601e ? 23 : 2);
    }
    for (const uint16_t element : {0x602c, 0x602e}) {
        if (!deltas) break;
        w->Header(0x0018, element, "FD", 8);
        const double delta = 0.01;
        uint64_t bits = 0;
        std::memcpy(&bits, &delta, sizeof bits);
        if (w->bigEndian) {
            w->U32(static_cast<uint32_t>(bits >> 32));
            w->U32(static_cast<uint32_t>(bits));
        } else {
            w->U32(static_cast<uint32_t>(bits));
            w->U32(static_cast<uint32_t>(bits >> 32));
        }
    }
    w->ItemEnd();
    w->SequenceEnd();
}

// Sequences nested `depth` deep, each of undefined length holding one undefined-length item.
void Nested(DicomWriter* w, int depth) {
    for (int k = 0; k < depth; ++k) {
        w->Header(0x0040, 0xa730, "SQ", kUndefined);
        w->Item(kUndefined);
    }
    w->Text(0x0040, 0xa160, "UT", "deep");
    for (int k = 0; k < depth; ++k) {
        w->ItemEnd();
        w->SequenceEnd();
    }
}

Bytes File(const std::string& syntax, const DicomWriter& data) {
    Bytes out = Preamble(syntax);
    out.insert(out.end(), data.out.begin(), data.out.end());
    return out;
}

DicomWriter Writer(bool explicitVr, bool bigEndian) {
    DicomWriter w;
    w.explicitVr = explicitVr;
    w.bigEndian = bigEndian;
    return w;
}

void DicomShapes(const fs::path& folder) {
    {
        // Odd lengths: a name of five bytes, pixel data of nine.
        DicomWriter w = Writer(true, false);
        w.Text(0x0008, 0x0060, "CS", "US");
        w.Text(0x0010, 0x0010, "PN", "Doe^J");
        GrayImage(&w, 3, 3);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(9));
        Save(folder, "shape-odd-lengths", File(kExplicitLittle, w));
    }
    {
        // Undefined-length sequences: regions, then one nested three deep, one item of a
        // defined length among them.
        DicomWriter w = Writer(true, false);
        Regions(&w);
        Nested(&w, 3);
        w.Header(0x0008, 0x1115, "SQ", kUndefined);
        DicomWriter item = Writer(true, false);
        item.Text(0x0008, 0x1150, "UI", "1.2.3.4");
        w.Item(static_cast<uint32_t>(item.out.size()));
        w.Raw(item.out);
        w.Item(0);
        w.SequenceEnd();
        GrayImage(&w, 4, 4);
        w.Element(0x7fe0, 0x0010, "OW", GrayPixels(16));
        Save(folder, "shape-undefined-length-sequences", File(kExplicitLittle, w));
    }
    {
        // A defined-length sequence, its items walked by GDCM only.
        DicomWriter item = Writer(true, false);
        item.Text(0x0008, 0x0100, "SH", "T-0001");
        DicomWriter sequence = Writer(true, false);
        sequence.Item(static_cast<uint32_t>(item.out.size()));
        sequence.Raw(item.out);
        DicomWriter w = Writer(true, false);
        w.Header(0x0008, 0x2218, "SQ", static_cast<uint32_t>(sequence.out.size()));
        w.Raw(sequence.out);
        GrayImage(&w, 2, 2);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(4));
        Save(folder, "shape-defined-length-sequence", File(kExplicitLittle, w));
    }
    {
        // Private tags: a creator, a value of unknown representation, an undefined-length
        // private sequence whose items are implicit (as UN of undefined length holds).
        DicomWriter w = Writer(true, false);
        w.Text(0x0009, 0x0010, "LO", "VISTREL TEST");
        w.Element(0x0009, 0x1001, "UN", {1, 2, 3});
        w.Header(0x0009, 0x1002, "SQ", kUndefined);
        w.Item(kUndefined);
        w.Text(0x0009, 0x1003, "LT", "private note");
        w.ItemEnd();
        w.SequenceEnd();
        w.Header(0x0009, 0x1004, "UN", kUndefined);
        w.Item(kUndefined);
        DicomWriter implicit = Writer(false, false);
        implicit.Text(0x0009, 0x1005, "", "ab");
        w.Raw(implicit.out);
        w.ItemEnd();
        w.SequenceEnd();
        GrayImage(&w, 2, 3);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(6));
        Save(folder, "shape-private-tags", File(kExplicitLittle, w));
    }
    {
        // Regions without their physical deltas: structurally sound, and GDCM's header read
        // of an ultrasound image asserts on it.
        DicomWriter w = Writer(true, false);
        Regions(&w, false);
        GrayImage(&w, 2, 2);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(4));
        Save(folder, kRegionsWithoutDeltas, File(kExplicitLittle, w));
    }
    {
        DicomWriter w = Writer(false, false);
        Regions(&w);
        Nested(&w, 2);
        GrayImage(&w, 4, 2);
        w.Element(0x7fe0, 0x0010, "OW", GrayPixels(8));
        Save(folder, "shape-implicit-sequences", File(kImplicitLittle, w));
    }
    {
        DicomWriter w = Writer(true, true);
        Regions(&w);
        GrayImage(&w, 2, 4);
        w.Element(0x7fe0, 0x0010, "OW", GrayPixels(8));
        Save(folder, "shape-big-endian", File(kExplicitBig, w));
    }
    for (const bool explicitVr : {true, false}) {
        // No preamble: an older file starts with its first element.
        DicomWriter w = Writer(explicitVr, false);
        w.Text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.6.1");
        GrayImage(&w, 2, 2);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(4));
        Save(folder, explicitVr ? "shape-no-preamble-explicit" : "shape-no-preamble-implicit", w.out);
    }
    {
        // Encapsulated: an offset table of two frames, three fragments, one of odd length.
        DicomWriter w = Writer(true, false);
        GrayImage(&w, 8, 8);
        w.Header(0x7fe0, 0x0010, "OB", kUndefined);
        w.Item(8);
        w.U32(0);
        w.U32(30);
        for (const size_t length : {size_t{14}, size_t{7}, size_t{9}}) {
            w.Item(static_cast<uint32_t>(length));
            w.Raw(GrayPixels(length));
        }
        w.SequenceEnd();
        Save(folder, "shape-fragments-odd-length", File(kJpegBaseline, w));
    }
    {
        DicomWriter w = Writer(true, false);
        GrayImage(&w, 2, 2);
        w.Header(0x7fe0, 0x0010, "OB", kUndefined);
        w.Item(0);
        w.Item(12);
        w.Raw(GrayPixels(12));
        w.SequenceEnd();
        // Trailing padding after the pixel data.
        w.Element(0xfffc, 0xfffc, "OB", Bytes(6, 0));
        Save(folder, "shape-fragments-empty-offset-table", File(kRle, w));
    }
    {
        // Deflated: the data set cannot be walked, only the meta group.
        Bytes out = Preamble(kDeflated);
        const Bytes deflated{0x63, 0x60, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00};
        out.insert(out.end(), deflated.begin(), deflated.end());
        Save(folder, "shape-deflated", out);
    }
    for (const int depth : {16, 17}) {
        // The deepest nesting the walk takes (a sequence and its item count as two levels),
        // and one more.
        DicomWriter w = Writer(true, false);
        Nested(&w, depth);
        GrayImage(&w, 1, 1);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(2));
        Save(folder, "shape-nested-" + std::to_string(depth), File(kExplicitLittle, w));
    }
    {
        // Pixel data inside an item is an element like any other there.
        DicomWriter w = Writer(true, false);
        w.Header(0x0088, 0x0200, "SQ", kUndefined);
        w.Item(kUndefined);
        GrayImage(&w, 1, 2);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(2));
        w.ItemEnd();
        w.SequenceEnd();
        GrayImage(&w, 2, 1);
        w.Element(0x7fe0, 0x0010, "OB", GrayPixels(2));
        Save(folder, "shape-icon-pixels-in-item", File(kExplicitLittle, w));
    }
    {
        // Group lengths and a multi-frame count.
        DicomWriter w = Writer(true, false);
        w.Header(0x0028, 0x0000, "UL", 4);
        w.U32(0);
        w.Text(0x0028, 0x0008, "IS", "2 ");
        GrayImage(&w, 2, 2);
        w.Element(0x7fe0, 0x0010, "OW", GrayPixels(8));
        Save(folder, "shape-two-frames-group-length", File(kExplicitLittle, w));
    }

    // Refused shapes, one fault each.
    {
        DicomWriter w = Writer(true, false);
        GrayImage(&w, 4, 4);
        w.Header(0x7fe0, 0x0010, "OB", 1000);
        w.Raw(GrayPixels(16));
        Save(folder, "refused-pixels-past-end", File(kExplicitLittle, w));
    }
    {
        Bytes out = Preamble(kExplicitLittle);
        out.resize(out.size() - 5);
        Save(folder, "refused-meta-cut", out);
    }
    {
        DicomWriter w = Writer(true, false);
        w.Header(0x0040, 0xa730, "SQ", kUndefined);
        w.Item(kUndefined);
        w.Text(0x0040, 0xa160, "UT", "no end");
        Save(folder, "refused-item-without-end", File(kExplicitLittle, w));
    }
    {
        DicomWriter w = Writer(true, false);
        w.ItemEnd();
        Save(folder, "refused-item-end-outside-item", File(kExplicitLittle, w));
    }
    {
        DicomWriter w = Writer(true, false);
        w.Text(0x0008, 0x0060, "cs", "US");
        Save(folder, "refused-lower-case-vr", File(kExplicitLittle, w));
    }
    {
        DicomWriter w = Writer(true, false);
        GrayImage(&w, 2, 2);
        Save(folder, "refused-no-pixel-data", File(kExplicitLittle, w));
    }
    {
        DicomWriter w = Writer(true, false);
        w.Header(0x7fe0, 0x0010, "OB", kUndefined);
        w.Item(0);
        w.Item(kUndefined);
        Save(folder, "refused-fragment-undefined-length", File(kJpegBaseline, w));
    }
    Save(folder, "refused-empty", {});
    Save(folder, "refused-short", {'D', 'I', 'C'});
}

// Every encoding the generator writes, one small frame each; one file of two frames.
void GeneratedDicom(const fs::path& folder) {
    vistrel::synth::QuietDicomWriter();
    const fs::path scratch = fs::temp_directory_path() / ("vistrel-media-seeds-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const cv::Mat frame = Screen(24, 16, 3);
    const std::vector<vistrel::synth::DicomRegion> regions{{cv::Rect(4, 2, 16, 12), 1, 1}};
    for (const vistrel::synth::DicomVariant variant : vistrel::synth::kAllDicomVariants) {
        const std::string name = vistrel::synth::DicomVariantName(variant);
        const fs::path path = scratch / (name + ".dcm");
        std::string error;
        if (!vistrel::synth::WriteSyntheticDicom(path, {frame}, variant, regions, &error)) {
            std::fprintf(stderr, "cannot write the %s variant: %s\n", name.c_str(), error.c_str());
            std::exit(1);
        }
        Save(folder, "generated-" + name, Load(path));
    }
    const fs::path path = scratch / "frames.dcm";
    std::string error;
    if (!vistrel::synth::WriteSyntheticDicom(path, {frame, Screen(24, 16, 4)}, vistrel::synth::DicomVariant::kRle,
                                             regions, &error)) {
        std::fprintf(stderr, "cannot write two frames: %s\n", error.c_str());
        std::exit(1);
    }
    Save(folder, "generated-rle-two-frames", Load(path));
    fs::remove_all(scratch);
}

// ---- Image headers -------------------------------------------------------------------

Bytes Encoded(const std::string& extension, const cv::Mat& image, const std::vector<int>& params = {}) {
    Bytes out;
    if (!cv::imencode(extension, image, out, params)) {
        std::fprintf(stderr, "cannot encode %s\n", extension.c_str());
        std::exit(1);
    }
    return out;
}

void Put32(Bytes* b, size_t at, uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k) (*b)[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * (big ? 3 - k : k)));
}

void Put16(Bytes* b, size_t at, uint16_t v, bool big) {
    (*b)[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    (*b)[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}

// A TIFF of one strip of 8-bit gray, written by hand: `entries` as (tag, type, count, value).
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count, value;
};
Bytes Tiff(bool big, uint16_t width, uint16_t height, std::vector<TiffEntry> extra) {
    std::vector<TiffEntry> entries{{256, 3, 1, width}, {257, 3, 1, height}, {258, 3, 1, 8},  {259, 3, 1, 1},
                                   {262, 3, 1, 1},     {273, 4, 1, 0},      {277, 3, 1, 1},  {278, 3, 1, height},
                                   {279, 4, 1, uint32_t{width} * height}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    const size_t directory = 8;
    const size_t data = directory + 2 + 12 * entries.size() + 4;
    Bytes out(data + size_t{width} * height, 0x80);
    out[0] = out[1] = big ? 'M' : 'I';
    Put16(&out, 2, 42, big);
    Put32(&out, 4, static_cast<uint32_t>(directory), big);
    Put16(&out, directory, static_cast<uint16_t>(entries.size()), big);
    for (size_t k = 0; k < entries.size(); ++k) {
        const size_t at = directory + 2 + 12 * k;
        TiffEntry e = entries[k];
        if (e.tag == 273) e.value = static_cast<uint32_t>(data);
        Put16(&out, at, e.tag, big);
        Put16(&out, at + 2, e.type, big);
        Put32(&out, at + 4, e.count, big);
        if (e.type == 3 && e.count == 1) {
            Put16(&out, at + 8, static_cast<uint16_t>(e.value), big);
            Put16(&out, at + 10, 0, big);
        } else {
            Put32(&out, at + 8, e.value, big);
        }
    }
    Put32(&out, data - 4, 0, big);
    return out;
}

// The CRC that closes a PNG chunk, over its type and data.
uint32_t Crc32(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xffffffffU;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
    return crc ^ 0xffffffffU;
}

void Chunk(Bytes* png, const char* type, const Bytes& data) {
    const size_t at = png->size();
    png->resize(at + 8);
    Put32(png, at, static_cast<uint32_t>(data.size()), true);
    std::copy(type, type + 4, png->begin() + static_cast<std::ptrdiff_t>(at) + 4);
    png->insert(png->end(), data.begin(), data.end());
    const uint32_t crc = Crc32(png->data() + at + 4, data.size() + 4);
    png->resize(png->size() + 4);
    Put32(png, png->size() - 4, crc, true);
}

// A PNG of any colour type and bit depth: its rows unfiltered, in one stored (uncompressed)
// deflate block, `extra` chunks before the data.
Bytes Png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
          const std::vector<std::pair<const char*, Bytes>>& extra) {
    static const uint32_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    const size_t rowBytes = (size_t{width} * kSamples[colourType] * depth + 7) / 8;
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (size_t x = 0; x < rowBytes; ++x) raw.push_back(static_cast<uint8_t>((x * 7 + y * 13) % (colourType == 3 ? 4 : 256)));
    }
    Bytes zlib{0x78, 0x01, 0x01};
    zlib.push_back(static_cast<uint8_t>(raw.size()));
    zlib.push_back(static_cast<uint8_t>(raw.size() >> 8));
    zlib.push_back(static_cast<uint8_t>(~raw.size()));
    zlib.push_back(static_cast<uint8_t>(~raw.size() >> 8));
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (const uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    zlib.resize(zlib.size() + 4);
    Put32(&zlib, zlib.size() - 4, b << 16 | a, true);

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header(13, 0);
    Put32(&header, 0, width, true);
    Put32(&header, 4, height, true);
    header[8] = depth;
    header[9] = colourType;
    Chunk(&png, "IHDR", header);
    for (const auto& [type, data] : extra) Chunk(&png, type, data);
    Chunk(&png, "IDAT", zlib);
    Chunk(&png, "IEND", {});
    return png;
}

void ImageHeaderSeeds(const fs::path& folder) {
    const cv::Mat colour = Screen(24, 16, 7);
    cv::Mat gray, bgra, wide;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(colour, bgra, cv::COLOR_BGR2BGRA);
    colour.convertTo(wide, CV_16UC3, 257.0);

    Save(folder, "png-rgb", Encoded(".png", colour));
    Save(folder, "png-rgba", Encoded(".png", bgra));
    Save(folder, "png-gray", Encoded(".png", gray));
    Save(folder, "png-rgb16", Encoded(".png", wide));
    Save(folder, "jpeg-baseline", Encoded(".jpg", colour));
    Save(folder, "jpeg-gray", Encoded(".jpg", gray));
    Save(folder, "jpeg-progressive", Encoded(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    Save(folder, "bmp-24", Encoded(".bmp", colour));
    Save(folder, "bmp-gray-palette", Encoded(".bmp", gray));
    Save(folder, "bmp-32", Encoded(".bmp", bgra));
    Save(folder, "tiff-rgb", Encoded(".tiff", colour));
    Save(folder, "tiff-gray16", Encoded(".tiff", [&] {
             cv::Mat g16;
             gray.convertTo(g16, CV_16U, 257.0);
             return g16;
         }()));
    Save(folder, "tiff-rgba", Encoded(".tiff", bgra));

    // PNGs written by hand for the colour types OpenCV does not write: gray with alpha, a
    // palette, a palette with transparency (decoded as four channels), 1-bit gray.
    Save(folder, "png-gray-alpha", Png(6, 4, 8, 4, {}));
    const Bytes palette{0, 0, 0, 255, 255, 255, 200, 30, 30, 30, 200, 30};
    Save(folder, "png-palette", Png(6, 4, 8, 3, {{"PLTE", palette}}));
    Save(folder, "png-palette-transparent", Png(6, 4, 8, 3, {{"PLTE", palette}, {"tRNS", {0, 128}}}));
    Save(folder, "png-gray-1-bit", Png(13, 3, 1, 0, {}));
    {
        // A header that claims far more pixels than the data holds.
        Bytes bomb = Encoded(".png", gray);
        Put32(&bomb, 16, 60000, true);
        Put32(&bomb, 20, 60000, true);
        Put32(&bomb, 29, Crc32(bomb.data() + 12, 17), true);
        Save(folder, "png-header-claims-60000x60000", bomb);
    }
    {
        // JPEG with an application segment holding a start-of-frame, fill bytes before
        // the real one, and a frame of height zero (its rows in a later DNL marker).
        const Bytes jpeg = Encoded(".jpg", gray);
        Bytes decoy{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0D, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
        decoy.insert(decoy.end(), jpeg.begin() + 2, jpeg.end());
        Save(folder, "jpeg-frame-in-app-segment-and-fill", decoy);
        Bytes zero = jpeg;
        for (size_t at = 2; at + 8 < zero.size(); ++at) {
            if (zero[at] == 0xFF && zero[at + 1] == 0xC0) {
                zero[at + 5] = 0;
                zero[at + 6] = 0;
                break;
            }
        }
        Save(folder, "jpeg-height-zero", zero);
        Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
        Save(folder, "jpeg-truncated", cut);
    }
    {
        // BMP stored top down (negative height), and the old core header's 16-bit sizes.
        Bytes down = Encoded(".bmp", colour);
        Put32(&down, 22, static_cast<uint32_t>(-16), false);
        Save(folder, "bmp-top-down", down);
        Bytes core(26 + 4 * 20, 0x40);  // rows of 18 bytes padded to 20
        core[0] = 'B';
        core[1] = 'M';
        Put32(&core, 2, static_cast<uint32_t>(core.size()), false);
        Put32(&core, 10, 26, false);
        Put32(&core, 14, 12, false);
        Put16(&core, 18, 6, false);
        Put16(&core, 20, 4, false);
        Put16(&core, 22, 1, false);
        Put16(&core, 24, 24, false);
        Save(folder, "bmp-core-header", core);
    }
    {
        Save(folder, "tiff-big-endian", Tiff(true, 12, 6, {}));
        Save(folder, "tiff-little-endian-long-sizes", [] {
            Bytes t = Tiff(false, 10, 4, {});
            // Width and height as LONG.
            Put16(&t, 8 + 2 + 2, 4, false);
            Put32(&t, 8 + 2 + 8, 10, false);
            Put16(&t, 8 + 2 + 12 + 2, 4, false);
            Put32(&t, 8 + 2 + 12 + 8, 4, false);
            return t;
        }());
        // Bits per sample as a list of three at an offset (the first is read there).
        Bytes list = Tiff(false, 8, 4, {});
        const size_t at = list.size();
        list.insert(list.end(), {8, 0, 8, 0, 8, 0});
        Put32(&list, 8 + 2 + 24 + 4, 3, false);
        Put32(&list, 8 + 2 + 24 + 8, static_cast<uint32_t>(at), false);
        Save(folder, "tiff-bits-list-at-offset", list);
        // Width given twice: the header and the decoder must agree which counts.
        Save(folder, "tiff-width-twice", Tiff(false, 8, 4, {{256, 3, 1, 4000}}));
        Bytes late = Tiff(false, 8, 4, {});
        Put32(&late, 4, 200000, false);
        Save(folder, "tiff-directory-past-end", late);
    }
    Save(folder, "refused-gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    Save(folder, "refused-empty", {});
    Save(folder, "png-signature-only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus(argv[1]);
    DicomShapes(corpus / "dicom_structure");
    GeneratedDicom(corpus / "dicom_structure");
    ImageHeaderSeeds(corpus / "image_header");
    return 0;
}

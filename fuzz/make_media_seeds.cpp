// Writes the seed corpus of the media fuzz targets: DICOM files of every encoding the
// generator writes, and DICOM shapes that files in the wild have and the generator does not
// (odd lengths, undefined-length sequences and items nested deep, private tags, no preamble,
// big-endian, fragments, deflated data), for the structural walk.
//
//   vistrel_media_seeds <corpus folder>   (writes <folder>/dicom_structure/*)
//
// Built where the tools are (GDCM, the image codecs). Inputs that once made a target fail
// are kept beside the seeds as found-*, by hand.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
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

// An ultrasound region sequence of undefined length with one item of undefined length.
void Regions(DicomWriter* w) {
    w->Header(0x0018, 0x6011, "SQ", kUndefined);
    w->Item(kUndefined);
    for (const uint16_t element : {0x6018, 0x601a, 0x601c, 0x601e}) {
        w->Header(0x0018, element, "UL", 4);
        w->U32(element == 0x601c ? 31 : element == 0x601e ? 23 : 2);
    }
    w->Short(0x0018, 0x6012, 1);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus(argv[1]);
    DicomShapes(corpus / "dicom_structure");
    GeneratedDicom(corpus / "dicom_structure");
    return 0;
}

// VistrelLocate on any description the fuzzer chooses, in the CropImage target's input
// layout (crop_input.h) and with its pixels laid out the same way (described_screen.h).
// Beyond not crashing and never writing a pixel, every record is checked against what
// vistrel_refine.h promises of it, and its CropImage answer against CropImage itself.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crop_input.h"
#include "described_screen.h"
#include "entry_points.h"
#include "fuzz_support.h"
#include "guarded_pixels.h"
#include "vistrel.h"
#include "vistrel_refine.h"

namespace {

using vistrel_test::EntryRecord;

bool Inside(const RegionRect& inner, const RegionRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t{inner.x} + inner.width <= int64_t{outer.x} + outer.width &&
           int64_t{inner.y} + inner.height <= int64_t{outer.y} + outer.height;
}

bool Same(const RegionRect& a, const RegionRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

int64_t Area(const RegionRect& r) { return int64_t{r.width} * r.height; }

// The smallest rectangle holding both, for rectangles that are not empty.
RegionRect Union(const RegionRect& a, const RegionRect& b) {
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return RegionRect{x0, y0, x1 - x0, y1 - y0};
}

VistrelScan Scan(const EntryRecord& record) {
    VistrelScan scan;
    std::memcpy(&scan, record.record(), sizeof scan);
    return scan;
}

// Every field of a record that VistrelLocate answered for a width x height screen.
void CheckRecord(const VistrelScan& scan, int32_t width, int32_t height) {
    FUZZ_CHECK(scan.size == sizeof(VistrelScan));
    FUZZ_CHECK(scan.version == VISTREL_SCAN_VERSION);
    FUZZ_CHECK(scan.confidence >= VISTREL_CONFIDENCE_LOW && scan.confidence <= VISTREL_CONFIDENCE_HIGH);
    FUZZ_CHECK(scan.kind >= VISTREL_KIND_OTHER && scan.kind <= VISTREL_KIND_RECTANGLE);

    // The rectangle: not empty, inside the screenshot.
    const RegionRect& rect = scan.rect;
    FUZZ_CHECK(rect.width > 0 && rect.height > 0);
    FUZZ_CHECK(Inside(rect, RegionRect{0, 0, width, height}));

    // The views: not empty, inside the rectangle, the largest first, their union the rectangle.
    FUZZ_CHECK(scan.viewCount >= 1 && scan.viewCount <= VISTREL_MAX_VIEWS);
    RegionRect all = scan.views[0];
    for (int32_t i = 0; i < scan.viewCount; ++i) {
        const RegionRect& view = scan.views[i];
        FUZZ_CHECK(view.width > 0 && view.height > 0);
        FUZZ_CHECK(Inside(view, rect));
        if (i > 0) FUZZ_CHECK(Area(view) <= Area(scan.views[i - 1]));
        all = Union(all, view);
    }
    FUZZ_CHECK(Same(all, rect));

    // The outline: a polygon whose corners lie in the first view, its far edges included
    // (a polygon around whole pixels ends one past the last).
    FUZZ_CHECK(scan.outlineCount >= 3 && scan.outlineCount <= VISTREL_MAX_OUTLINE);
    const RegionRect& first = scan.views[0];
    for (int32_t i = 0; i < scan.outlineCount; ++i) {
        const VistrelPoint& p = scan.outline[i];
        FUZZ_CHECK(p.x >= first.x && int64_t{p.x} <= int64_t{first.x} + first.width);
        FUZZ_CHECK(p.y >= first.y && int64_t{p.y} <= int64_t{first.y} + first.height);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vistrel_fuzz::CropInput input;
    if (!vistrel_fuzz::ParseCropInput(data, size, &input)) return -1;
    const ImageInfo info = input.info;
    const vistrel_fuzz::Description d = vistrel_fuzz::Describe(info);
    if (!d.affordable && d.usable) return -1;
    const vistrel_fuzz::DescribedScreen screen(input, d);
    const uint8_t* pixels = screen.pixels();

    // A record too small for this version is refused before anything is read.
    {
        EntryRecord small(vistrel_test::kVistrelLocate);
        const uint32_t tooSmall = sizeof(VistrelScan) - 1;
        std::memcpy(small.record(), &tooSmall, sizeof tooSmall);
        const std::vector<uint8_t> prepared = small.Bytes();
        FUZZ_CHECK(!VistrelLocate(pixels, &info, reinterpret_cast<VistrelScan*>(small.record())));
        FUZZ_CHECK(small.Bytes() == prepared && small.CanariesUntouched());
    }

    EntryRecord record(vistrel_test::kVistrelLocate);
    const ImageInfo before = info;
    const bool found = record.Call(pixels, &info);
    FUZZ_CHECK(std::memcmp(&info, &before, sizeof info) == 0);
    FUZZ_CHECK(record.CanariesUntouched());
    if (d.refused) FUZZ_CHECK(!found);
    if (!found) {
        FUZZ_CHECK(record.Untouched());
    } else {
        const VistrelScan scan = Scan(record);
        CheckRecord(scan, info.width, info.height);
        // The CropImage answer it reports is CropImage's own on the same pixels.
        RegionRect crop{0, 0, 0, 0};
        const bool cropFound = CropImage(pixels, &info, &crop);
        FUZZ_CHECK(scan.hasCropAnswer == (cropFound ? 1 : 0));
        FUZZ_CHECK(Same(scan.cropAnswer, cropFound ? crop : RegionRect{0, 0, 0, 0}));
    }

    // Any stride gives the answer of the packed rows with the same visible pixels.
    if (d.affordable && !d.refused && info.stride != d.rowLength) {
        const std::vector<uint8_t> packed = screen.PackedCopy();
        const ImageInfo packedInfo{info.width, info.height, static_cast<int32_t>(d.rowLength), info.channels};
        EntryRecord reference(vistrel_test::kVistrelLocate);
        FUZZ_CHECK(reference.Call(packed.data(), &packedInfo) == found);
        FUZZ_CHECK(reference.Bytes() == record.Bytes());
    }
    return 0;
}

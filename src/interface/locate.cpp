// The refined locator's exported entry. Every failure, thrown or not, ends in false with
// the caller's record untouched; the record is filled in a copy and written once.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "refine.h"
#include "vistrel_refine.h"

// Checks the caller's record, runs the locator and translates its C++ result into the flat C
// record. The assertions tie the public limits and codes to the internal ones, so the entry can
// convert enums with plain casts. Changing a value on one side alone stops the build.
static_assert(sizeof(bool) == 1, "the result is one byte");
static_assert(offsetof(VistrelScan, size) == 0, "the size comes first");
static_assert(VISTREL_MAX_VIEWS == vistrel::refine::kMaxViews, "view count");
static_assert(VISTREL_MAX_OUTLINE == vistrel::refine::kMaxOutline, "outline length");

static_assert(static_cast<int>(vistrel::refine::Confidence::kLow) == VISTREL_CONFIDENCE_LOW &&
                  static_cast<int>(vistrel::refine::Confidence::kMedium) == VISTREL_CONFIDENCE_MEDIUM &&
                  static_cast<int>(vistrel::refine::Confidence::kHigh) == VISTREL_CONFIDENCE_HIGH,
              "confidence codes");
static_assert(static_cast<int>(vistrel::refine::ScanKind::kOther) == VISTREL_KIND_OTHER &&
                  static_cast<int>(vistrel::refine::ScanKind::kSector) == VISTREL_KIND_SECTOR &&
                  static_cast<int>(vistrel::refine::ScanKind::kRectangle) == VISTREL_KIND_RECTANGLE,
              "kind codes");

namespace {

RegionRect ToRecord(const cv::Rect& r) { return RegionRect{r.x, r.y, r.width, r.height}; }

}  // namespace

extern "C" VISTREL_REFINE_API bool VistrelLocate(const uint8_t* pixels, const ImageInfo* info, VistrelScan* scan) {
    if (pixels == nullptr || info == nullptr || scan == nullptr) return false;
    try {
        uint32_t size = 0;
        // Only these first four bytes may be read before the size is known, since the caller's
        // record can be shorter than VistrelScan. The caller must therefore set size before the
        // call.
        std::memcpy(&size, scan, sizeof size);
        // A larger record is accepted; its bytes past sizeof(VistrelScan) stay as they were.
        if (size < sizeof(VistrelScan)) return false;
        const ImageInfo desc = *info;
        vistrel::refine::RefinedScan found;
        if (!vistrel::refine::LocateScan(pixels, desc, &found)) return false;
        // Fewer than three outline points enclose no area, so such a result counts as a failure.
        if (found.views.empty() || found.outline.size() < 3) return false;

        VistrelScan out;
        // The whole struct is copied out, so unused views, outline points and an absent cropAnswer
        // must read as zero.
        std::memset(&out, 0, sizeof out);
        out.size = static_cast<uint32_t>(sizeof(VistrelScan));
        out.version = VISTREL_SCAN_VERSION;
        out.rect = ToRecord(found.rect);
        out.confidence = static_cast<int32_t>(found.confidence);
        out.kind = static_cast<int32_t>(found.kind);
        out.hasCropAnswer = found.hasCropAnswer ? 1 : 0;
        if (found.hasCropAnswer) out.cropAnswer = ToRecord(found.cropAnswer);
        // The minimum is taken in size_t, before narrowing, and keeps the loop inside the fixed
        // array.
        out.viewCount = static_cast<int32_t>(std::min<size_t>(found.views.size(), VISTREL_MAX_VIEWS));
        for (int32_t i = 0; i < out.viewCount; ++i) out.views[i] = ToRecord(found.views[static_cast<size_t>(i)]);
        out.outlineCount = static_cast<int32_t>(std::min<size_t>(found.outline.size(), VISTREL_MAX_OUTLINE));
        for (int32_t i = 0; i < out.outlineCount; ++i)
            out.outline[i] = VistrelPoint{found.outline[static_cast<size_t>(i)].x, found.outline[static_cast<size_t>(i)].y};
        std::memcpy(scan, &out, sizeof out);
        return true;
    } catch (...) {
        // No exception may cross the C boundary.
        return false;
    }
}

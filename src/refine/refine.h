// The refined locator: reads the shared analysis' trace (reduced colour and gray image,
// band, selection) and finds the whole scan, dark parts, colour and every view included.
#ifndef VISTREL_REFINE_INTERNAL_H
#define VISTREL_REFINE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "analyze.h"
#include "vistrel.h"

namespace vistrel::refine {

// In the order and with the values of VistrelConfidence and VistrelScanKind.
enum class Confidence : uint8_t { kLow, kMedium, kHigh };
enum class ScanKind : uint8_t { kOther, kSector, kRectangle };

// Why a region of the evidence was or was not taken into the scan.
enum class RegionVerdict : uint8_t {
    kSeed,       // the region the scan grew from
    kJoined,     // taken in: large, or stacked next to the scan
    kNotScan,    // too small, too sparse or too flat to be scan image
    kApart,      // scan-like, but neither large nor next to the scan
};

struct EvidenceRegion {
    cv::Rect box;  // reduced-image pixels
    int32_t pixels;
    double entropy;  // bits, of the gray levels under the region
    RegionVerdict verdict;
};

// What the locator looked at; filled only when asked for (drawing, tests).
struct RefineTrace {
    cv::Mat evidence;  // 0/255: lit, rough, smoothed and opened
    cv::Mat support;   // 0/255: every pixel that differs from the background
    int32_t background = -1;  // the background level, -1 when there is none
    double noise = 0.0;       // median roughness of the background
    std::vector<EvidenceRegion> regions;
};

struct RefinedScan {
    cv::Rect rect;                     // screenshot pixels
    Confidence confidence = Confidence::kLow;
    ScanKind kind = ScanKind::kOther;
    bool hasCropAnswer = false;
    cv::Rect cropAnswer;               // CropImage's answer when hasCropAnswer
    std::vector<cv::Rect> views;       // screenshot pixels, at least one
    std::vector<cv::Point> outline;    // closed polygon, screenshot pixels
};

// Longest outline and most views that the locator reports.
constexpr int kMaxOutline = 64;
constexpr int kMaxViews = 4;

// How the locator runs. The defaults are the library's: the embedded network's weights.
struct LocateOptions {
    bool useNet = true;              // false: the rules alone
    const uint8_t* net = nullptr;    // a weights blob to use instead of the embedded one
    size_t netSize = 0;
};

// The refined answer for a screenshot: runs the shared analysis once and reads its
// trace. False when the description is refused or no scan is
// found; *scan is then untouched. Throws what the image library or allocation throws.
bool LocateScan(const uint8_t* pixels, const ImageInfo& info, RefinedScan* scan, RefineTrace* trace = nullptr,
                const LocateOptions& options = {});

// The refined answer from a finished trace and the pixels it came from (the colour it
// needs is read from the pixels at the reduced size; keepColour is not needed).
bool LocateFromTrace(const AnalysisTrace& analysis, const uint8_t* pixels, const ImageInfo& info,
                     RefinedScan* scan, RefineTrace* trace = nullptr, const LocateOptions& options = {});

const char* ConfidenceName(Confidence confidence);
const char* ScanKindName(ScanKind kind);

}  // namespace vistrel::refine

#endif  // VISTREL_REFINE_INTERNAL_H

// The refined locator's stages, each in its own source file: the evidence on the reduced
// image, its regions and how the scan grows from them, and the shape fitted to each view.
#ifndef VISTREL_REFINE_STAGES_H
#define VISTREL_REFINE_STAGES_H

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "refine.h"
#include "vistrel.h"

namespace vistrel::refine {

inline constexpr double kPi = 3.14159265358979323846;

// Levels within this distance of the mode count as background.
inline constexpr int kBackgroundBand = 3;
// Share of the screen the background must cover to be one.
inline constexpr double kBackgroundShare = 0.05;
// Median roughness above which the common level is texture, not a background.
inline constexpr double kFlattestNoise = 2.0;
// Least share of the screen the whole scan covers.
inline constexpr double kLeastScanShare = 0.04;
// Least share of the screen a region of evidence must cover: a word of interface text,
// which compression rings into a solid blob, covers less.
inline constexpr double kLeastRegionShare = 0.003;
// Scan-like: entropy in bits, effective levels against the level span, fill of its box.
inline constexpr double kLeastEntropy = 3.5;
inline constexpr double kLeastSpreadShare = 0.25;
inline constexpr double kLeastFill = 0.25;
// A view beside the scan joins when it is at least this share of the largest view.
inline constexpr double kComparableView = 0.2;
// A view above or below joins across a gap up to this share of the scan's height; one
// beside it across this share of the smaller side.
inline constexpr double kStackGap = 0.5;
inline constexpr double kBesideGap = 0.3;
inline constexpr double kPieceGap = 0.1;
// A piece with the scan's own sides joins across a gap up to this share of its height.
inline constexpr double kAlignedGap = 1.5;
// Most the support may widen a fan beyond its fitted sides.
inline constexpr double kWidestWidening = 8.0 * kPi / 180.0;
// A bar is smooth like the background: this share of its main level at most as rough as
// the background's median, against the background's own share.
inline constexpr double kBarSmoothness = 0.75;
// A line this much at one level is a bar however rough: compression rings along a bar's
// edge, and no scan holds one level across nearly the whole screen.
inline constexpr double kSolidBar = 0.9;
// Largest share of support around a confident answer.
inline constexpr double kCleanSurround = 0.1;
// Least IoU with CropImage's answer for a high confidence.
inline constexpr double kAgreeingAnswer = 0.9;
// A fan's side is at least 14 degrees off vertical.
inline constexpr double kLeastSideSlope = 0.25;
// The result is the whole image once it spans this share of both sides.
inline constexpr double kWholeImageSpan = 0.9;
// ... or this share when it also reaches three edges of the screen.
inline constexpr double kScanOnlySpan = 0.8;

struct Background {
    bool present = false;
    int level = 0;
    double noise = 0.0;
    int roughLevel = 1;        // least roughness above the background's own: twice its fine median, plus one
    double smoothShare = 1.0;  // share of the background no rougher than its median
};

struct Region {
    cv::Rect box;
    int32_t pixels = 0;
    double entropy = 0.0;
    bool scanLike = false;
    bool tapersUp = false;   // its upper quarter spans at most 3/4 of its lower quarter, as a fan's top
    bool nearField = false;  // joined as a fan's near field only: one view with what lies below
    RegionVerdict verdict = RegionVerdict::kNotScan;
};

struct FittedView {
    cv::Rect box;  // reduced-image pixels
    ScanKind kind = ScanKind::kOther;
    std::vector<cv::Point2d> outline;
    double coverage = 0.0;  // support inside the fitted shape
    double symmetry = 0.0;  // smaller over larger side slope of a fan
    bool tip = false;       // a fan whose sides come from a tip on top of its support
};

// The evidence of one screenshot on its reduced gray image.
struct Evidence {
    Background background;
    cv::Mat evidence;  // 0/255: lit, rough, smoothed and opened; plain bars cleared
    cv::Mat support;   // 0/255: every textured pixel away from the background, or coloured
};

// Calls run(begin, end) for each run of nonzero bytes of `mask` in [from, to). Whole words
// of zeros, and of 255s, are passed over at once: sparse rows and solid runs cost little.
// A run of a labelled mask holds one label, so a labelling is read once per run.
template <typename Run>
void ForEachRun(const uint8_t* mask, int from, int to, const Run& run) {
    constexpr int kWord = 8;
    const auto word = [mask](int x) {
        uint64_t w = 0;
        std::memcpy(&w, mask + x, sizeof w);
        return w;
    };
    for (int x = from; x < to;) {
        while (x + kWord <= to && word(x) == 0) x += kWord;
        while (x < to && mask[x] == 0) ++x;
        if (x >= to) return;
        int end = x;
        while (end + kWord <= to && word(end) == ~uint64_t{0}) end += kWord;
        while (end < to && mask[end] != 0) ++end;
        run(x, end);
        x = end;
    }
}

// evidence.cpp
Background FindBackground(const cv::Mat& gray, const cv::Mat& rough);
cv::Mat Chroma(const uint8_t* pixels, const ImageInfo& info, int f, const cv::Mat& gray, int background,
               const cv::Mat& known);
void BoxSums(const cv::Mat& src, int side, cv::Mat* sums);
void OpenVertically(cv::Mat* mask);
cv::Mat DenseMask(const cv::Mat& mask, int side, double share);
cv::Mat Roughness(const cv::Mat& gray);
cv::Mat Textured(const cv::Mat& rough);
void ClearPlainBars(const cv::Mat& gray, const cv::Mat& rough, const Background& background,
                    cv::Mat* evidence, cv::Mat* support);
Evidence FindEvidence(const cv::Mat& gray, const uint8_t* pixels, const ImageInfo& info, int f);

// regions.cpp
std::vector<Region> DescribeRegions(const cv::Mat& mask, const cv::Mat& labels, int count,
                                    const cv::Mat& gray);
void FillFrom(const cv::Mat& support, std::vector<cv::Point>* seeds, cv::Mat* reached);
int Gap(const cv::Rect& a, const cv::Rect& b);
std::vector<size_t> GrowScan(std::vector<Region>& regions, size_t seed);
std::vector<std::vector<size_t>> GroupViews(const std::vector<Region>& regions,
                                            const std::vector<size_t>& members, int reach);

// shape_fit.cpp
FittedView FitView(const cv::Mat& viewSupport);

// arbitration.cpp: the network's map of the imaging area over the screen (cells of the
// screen's width and height over the map's).
// False when the weights cannot be used.
bool InsideMap(const uint8_t* pixels, const ImageInfo& info, const LocateOptions& options, cv::Mat* inside);
// The overlap of a box (screen pixels) with the map, over their union: 1 when the map is
// exactly the box's cells.
double SoftIoU(const cv::Mat& inside, const cv::Rect& box, const cv::Size& screen);

// kernels.cpp: the image library's 8-connected labelling (same numbering, returns the
// label count with the background) and rectangular erosion and dilation, exactly.
int LabelRegions(const cv::Mat& mask, cv::Mat* labels);
void Erode(const cv::Mat& src, int side, cv::Mat* dst);
void Dilate(const cv::Mat& src, int side, cv::Mat* dst);
// The count of every level of `gray`; of every half[g] + r of `gray` and `rough` (half[g]
// 0 or 256), the two histograms of the background's search.
void CountLevels(const cv::Mat& gray, std::array<int64_t, 256>* levels);
void CountSplit(const cv::Mat& gray, const cv::Mat& rough, const std::array<uint16_t, 256>& half,
                std::array<int64_t, 512>* counts);
// The count of every level along one line of `length` bytes.
void CountLine(const uint8_t* line, int length, std::array<int32_t, 256>* counts);
// Per row and per column of `gray`: the pixels within `band` of `level`, those of `rough` at
// most `smoothest`, and the jumps, steps wider than `step` from the pixel before along the line.
struct LineCounts {
    std::vector<int32_t> rowNear, rowSmooth, rowJumps;
    std::vector<int32_t> columnNear, columnSmooth, columnJumps;
};
void CountLines(const cv::Mat& gray, const cv::Mat& rough, uint8_t level, int band, uint8_t smoothest,
                int step, LineCounts* counts);
// The pixels of the polygon through the corners of `r` (x, y to br) as filled, and those of
// `support` (8-bit) set among them.
void CountInCorners(const cv::Mat& support, const cv::Rect& r, int* area, int* covered);
// Zeroes the rows and the columns of `image` (8-bit) whose flag is set.
void ClearLines(const std::vector<uint8_t>& rows, const std::vector<uint8_t>& columns, cv::Mat* image);

}  // namespace vistrel::refine

#endif  // VISTREL_REFINE_STAGES_H

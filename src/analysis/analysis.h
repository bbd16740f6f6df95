// Internal declarations of the region analysis: the locator and its stages.
// Every stage takes its image as a shallow cv::Mat header and reports through pointers.
#ifndef VISTREL_ANALYSIS_H
#define VISTREL_ANALYSIS_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "vistrel.h"

namespace vistrel {

// What the contour stage did with one outer outline of the mask.
enum class CandidateVerdict : uint8_t {
    kKept,      // passed both tests
    kBar,       // dropped as an interface bar (only when no banner was found)
    kTooSmall,  // dropped: under one hundredth of the mask
};

struct TracedCandidate {
    RegionRect box;  // mask coordinates
    double area;     // contour area
    CandidateVerdict verdict;
};

// How the locator judged the selection by its covered share.
enum class ShareVerdict : uint8_t {
    kWholeImage,  // share >= 0.94: the whole reduced image
    kAccepted,    // 0.1 < share < 0.94: the selection moved below the band
    kRefused,     // share <= 0.1: no believable area
};

// Finds the imaging area in the reduced colour screenshot (CV_8UC3 or CV_8UC4).
// True: *result holds the area in reduced-image pixels, inside the image. False: no
// believable area; *result is then not meaningful.
bool LocateImagingRegion(cv::Mat reduced, RegionRect* result);

// The locator's verdict on the selection (mask coordinates, below a banner of
// `bannerHeight` rows) by its share of the rows x cols reduced image: the whole image at
// 0.94 or more, the selection moved down by the banner above 0.1, false otherwise.
// `verdict` and `share`, when given, receive the outcome and the single-precision share.
bool JudgeCoveredShare(const RegionRect& selection, int32_t bannerHeight, int32_t rows, int32_t cols,
                       RegionRect* result, ShareVerdict* verdict = nullptr, float* share = nullptr);

// Finds the information band along the top of a CV_8UC1 image. Writes all of *banner:
// (0, 0, cols, banner height). True when cols != 0 and the banner height != 0.
bool DetectTopBanner(cv::Mat gray, RegionRect* banner);

// Tail variance of a 256-bin histogram over the bins strictly above `mode` (0..255),
// in single precision with divisor 256 - mode.
void HistogramTailVariance(const int32_t* histogram, int32_t mode, float* variance);

// Classifies square blocks of a CV_8UC1 area into a 0/255 mask of scan-like texture.
// *mask receives the area's size and type; the area is never written. Always true.
bool BuildTextureMask(cv::Mat area, cv::Mat* mask);

// Sample variance and entropy in bits of a CV_8UC1 block of at least two pixels.
void ComputeBlockStatistics(cv::Mat block, double* variance, double* entropy);

// Entropy terms (ln p * p) / ln 2 for p = c / pixels, c = 1 .. pixels (entry 0 unused):
// one formula for every block of one size, so a table built once per mask gives the
// same bits as computing each term in place.
std::vector<double> TabulateEntropyTerms(int32_t pixels);

// ComputeBlockStatistics with the table of the block's pixel count already made.
void ComputeBlockStatistics(const cv::Mat& block, const double* entropyTerms, double* variance,
                            double* entropy);

// One region's outer outline: its bounding box and the area the outline encloses.
struct MaskOutline {
    cv::Rect box;
    double area;
};

// The outer outline of every 8-connected region of a CV_8UC1 mask (non-zero is foreground),
// regions in holes included, traced inside `bounds` (which must hold all the foreground) and
// given in mask coordinates: the boxes and absolute areas of the top level of
// cv::findContours (RETR_CCOMP, CHAIN_APPROX_SIMPLE) in the order of its next links from
// contour 0. Runs on the calling thread only.
void TraceOuterOutlines(const cv::Mat& mask, const cv::Rect& bounds, std::vector<MaskOutline>* outlines);

// Traces the regions of a 0/255 mask into candidate boxes, drops bars (only when
// *bannerFlag is false) and boxes under one hundredth of the mask, and writes the chosen
// box into *result; leaves *result untouched when no box survives.
void SelectRegionFromMask(cv::Mat mask, RegionRect* result, const bool* bannerFlag);

// SelectRegionFromMask that also appends every outline with its verdict, in walk order,
// to *traced when it is given.
void SelectRegionFromMaskTraced(const cv::Mat& mask, RegionRect* result, bool bannerFlag,
                                std::vector<TracedCandidate>* traced);

// Writes into order[0 .. n-1] the candidate indices by descending area; equal areas keep
// ascending index.
void RankCandidatesByArea(std::vector<double> areas, int32_t n, int32_t* order);

// The box of the largest candidate, or the union with the second largest when its area
// exceeds a tenth of the largest. Needs at least one candidate.
void MergeLeadingCandidates(const std::vector<RegionRect>& boxes, const std::vector<double>& areas,
                            const int32_t* order, RegionRect* result);

}  // namespace vistrel

#endif  // VISTREL_ANALYSIS_H

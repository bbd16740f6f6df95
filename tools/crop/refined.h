// vistrel-crop's refined answer (--refine): the locator run on the same traced analysis,
// its "refined" row field, its debug picture, and the truths of a folder of captures
// described by a manifest (MANIFEST.tsv) for --accuracy.
#ifndef VISTREL_TOOLS_REFINED_H
#define VISTREL_TOOLS_REFINED_H

#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "analyze.h"
#include "refine.h"
#include "rows.h"

namespace vistrel::tools {

struct RefinedAnswer {
    bool asked = false;  // --refine was given and the image was analysed
    bool found = false;
    refine::RefinedScan scan;  // valid when found
};

// The refined locator on a finished analysis and its pixels; writes <stem>.refine.png
// when `debugStem` is not empty. False with *error set when the picture could not be written.
bool LocateRefined(const AnalysisTrace& trace, const uint8_t* pixels, const ImageInfo& info, const cv::Mat& image,
                   const std::filesystem::path& debugStem, RefinedAnswer* answer, std::string* error);

// "refined":{"found":true,"x":…,"y":…,"width":…,"height":…,"confidence":…,"kind":…,"views":[…]},
// or {"found":false}; nothing when the refined answer was not asked for.
void AddRefinedField(const RefinedAnswer& answer, Row* row);

// The truth of <image> from MANIFEST.tsv in its folder (tab-separated, a header line, the
// file name in the first column and x,y,width,height in the fifth). None when there is no
// manifest or it has no row for the file; *error is set when the row is malformed.
std::optional<cv::Rect> ManifestTruth(const std::filesystem::path& image, std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_REFINED_H

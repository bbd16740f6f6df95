/*
 * Carries the refined locator's answer from the analysis to the output row, and reads reference
 * rectangles from a manifest. LocateRefined fills a RefinedAnswer, whose asked and found flags
 * then decide how much AddRefinedField writes; ManifestTruth stands apart and needs just the
 * image's path.
 */
#include "refined.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "pictures.h"
#include "refine_pictures.h"

namespace vistrel::tools {

namespace fs = std::filesystem;

// The return value speaks for the debug picture alone: a scan that is not found still returns
// true, with answer->found false.
bool LocateRefined(const AnalysisTrace& trace, const uint8_t* pixels, const ImageInfo& info, const cv::Mat& image,
                   const fs::path& debugStem, RefinedAnswer* answer, std::string* error) {
    answer->asked = true;
    refine::RefineTrace seen;
    answer->found = refine::LocateFromTrace(trace, pixels, info, &answer->scan, debugStem.empty() ? nullptr : &seen);
    if (debugStem.empty()) return true;
    const cv::Mat picture = DrawRefineEvidence(image, answer->found ? &answer->scan : nullptr, seen);
    // Having nothing to draw is not a failure.
    if (picture.empty()) return true;
    return WritePng(debugStem.string() + ".refine.png", picture, error);
}

void AddRefinedField(const RefinedAnswer& answer, Row* row) {
    if (!answer.asked) return;
    Row refined = Row::object();
    refined["found"] = answer.found;
    if (answer.found) {
        const refine::RefinedScan& scan = answer.scan;
        refined["x"] = scan.rect.x;
        refined["y"] = scan.rect.y;
        refined["width"] = scan.rect.width;
        refined["height"] = scan.rect.height;
        refined["confidence"] = refine::ConfidenceName(scan.confidence);
        refined["kind"] = refine::ScanKindName(scan.kind);
        Row views = Row::array();
        for (const cv::Rect& view : scan.views)
            views.push_back(Row{{"x", view.x}, {"y", view.y}, {"width", view.width}, {"height", view.height}});
        refined["views"] = views;
    }
    (*row)["refined"] = refined;
}

// An empty result has two meanings, so the caller must look at *error: untouched means no truth is
// known, set means the row could not be used.
std::optional<cv::Rect> ManifestTruth(const fs::path& image, std::string* error) {
    std::ifstream manifest(image.parent_path() / "MANIFEST.tsv");
    if (!manifest) return std::nullopt;
    const std::string name = image.filename().string();
    std::string line;
    std::getline(manifest, line);  // the header
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        // The first row with the name decides, even when it is malformed.
        if (fields.empty() || fields[0] != name) continue;
        int x = 0, y = 0, w = 0, h = 0;
        char tail = 0;
        // The %c catches leftovers: 10,20,300,200 converts 4 items and passes, while
        // 10,20,300,200,5 converts 5 and fails, as does a space after the last number.
        if (fields.size() < 5 || std::sscanf(fields[4].c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &tail) != 4 ||
            w <= 0 || h <= 0) {
            *error = "MANIFEST.tsv: the row of " + name + " has no truth x,y,width,height";
            return std::nullopt;
        }
        return cv::Rect(x, y, w, h);
    }
    return std::nullopt;
}

}  // namespace vistrel::tools

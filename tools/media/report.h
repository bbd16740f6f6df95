// The contact sheet of a run: one static HTML page (no script at all, filters are CSS
// targets) with a thumbnail per file, the rectangle drawn in, and the row's fields.
#ifndef VISTREL_TOOLS_MEDIA_REPORT_H
#define VISTREL_TOOLS_MEDIA_REPORT_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vistrel::tools {

constexpr int kThumbnailWidth = 320;
// The rectangle's colour in thumbnails (BGR).
const cv::Scalar kReportRectColour(0, 200, 0);

struct ReportEntry {
    std::string name;
    std::filesystem::path thumbnail;  // relative to the report folder; empty: none
    bool error = false;
    bool found = false;
    bool lowConfidence = false;
    bool unsteady = false;
    std::vector<std::pair<std::string, std::string>> fields;  // shown under the thumbnail, in order
};

// A copy at most kThumbnailWidth wide with the rectangle drawn (when found).
cv::Mat ReportThumbnail(const cv::Mat& image, bool found, const cv::Rect& rect);

// Writes <dir>/index.html over the entries; thumbnails are expected in place already.
bool WriteReport(const std::filesystem::path& dir, const std::vector<ReportEntry>& entries,
                 std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_REPORT_H

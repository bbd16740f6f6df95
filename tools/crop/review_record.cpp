/*
 * Copies an input's output row and adds what the review page needs beyond it: picture paths, the
 * report's two flags and the refined outline.
 */
#include "review_record.h"

#include "answer_row.h"
#include "review_page.h"

namespace vistrel::tools {

Row ReviewRecord(const Row& row, const CropAnswer& answer, const std::filesystem::path& thumbnail) {
    Row record = row;
    if (!thumbnail.empty()) {
        // generic_string writes forward slashes on every platform, which paths used in a page
        // need.
        record["thumb"] = thumbnail.generic_string();
        record["view"] = ReviewViewPath(thumbnail).generic_string();
    }
    const ReportEntry flags = ReportEntryOf(row, answer, thumbnail);
    record["low"] = flags.lowConfidence;
    record["unsteady"] = flags.unsteady;
    if (answer.refined.found && !answer.refined.scan.outline.empty()) {
        Row outline = Row::array();
        for (const cv::Point& point : answer.refined.scan.outline) outline.push_back({point.x, point.y});
        record["outline"] = outline;
    }
    return record;
}

}  // namespace vistrel::tools

// What the review page knows of one input: its row, its pictures and what the row does not say.
#ifndef VISTREL_TOOLS_CROP_REVIEW_RECORD_H
#define VISTREL_TOOLS_CROP_REVIEW_RECORD_H

#include <filesystem>

#include "crop_file.h"
#include "rows.h"

namespace vistrel::tools {

// The row plus "thumb" and "view" (relative to the report folder; absent when `thumbnail` is
// empty), "low" and "unsteady" (the report's flags) and "outline", the refined outline as
// [[x, y], ...] when there is one.
Row ReviewRecord(const Row& row, const CropAnswer& answer, const std::filesystem::path& thumbnail);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_CROP_REVIEW_RECORD_H

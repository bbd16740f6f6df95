// What vistrel-crop prints for one input: the fields of its row, in order. A new field is set
// in AnswerRow and, to appear in CSV too, named in CsvColumns.
#ifndef VISTREL_TOOLS_ANSWER_ROW_H
#define VISTREL_TOOLS_ANSWER_ROW_H

#include <string>
#include <vector>

#include "crop_file.h"
#include "report.h"
#include "rows.h"

namespace vistrel::tools {

// {"file","found","x","y","width","height","image_width","image_height"}; "found":false has no
// x, y, width, height; an input that could not be answered gives {"file","error"}. Clips and
// multi-frame files add "frames", "sampled", "agreed", "spread", "unsteady", "dark_frames",
// "interface_changes", "basis"; DICOM files "dicom_regions" (their ultrasound regions) and,
// when found and the file has a 2D region, "dicom_iou" (the answer against their box). A file
// answered by its --corrections entry adds "corrected": true.
Row AnswerRow(const std::string& shown, const CropAnswer& answer);

// The rectangle for capture and anonymisation tools. ffmpeg: "<file>\tcrop=w:h:x:y" (or
// "\tnone", "\terror: ..."); clip: "file: <file>", "origin: x y", "size: w h" (or
// "none", "error: ...") and an empty line. Both end in a line break.
std::string RectangleLines(const std::string& file, const CropAnswer& answer, bool clipLines);

// The report's card for one input: status, flags and the row's fields as text.
ReportEntry ReportEntryOf(const Row& row, const CropAnswer& answer, const std::filesystem::path& thumbnail);

// The CSV columns, in order: the header line names them; an empty field is a field the row lacks.
const std::vector<std::string>& CsvColumns();

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_ANSWER_ROW_H

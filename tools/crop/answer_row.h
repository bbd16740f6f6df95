// What vistrel-crop prints for one input: the fields of its row, in order. A new field is set
// in AnswerRow and, to appear in CSV too, named in CsvColumns.
#ifndef VISTREL_TOOLS_ANSWER_ROW_H
#define VISTREL_TOOLS_ANSWER_ROW_H

#include <string>
#include <vector>

#include "crop_file.h"
#include "rows.h"

namespace vistrel::tools {

// {"file","found","x","y","width","height","image_width","image_height"}; "found":false has no
// x, y, width, height; an input that could not be answered gives {"file","error"}.
Row AnswerRow(const std::string& shown, const CropAnswer& answer);

// The CSV columns, in order: the header line names them; an empty field is a field the row lacks.
const std::vector<std::string>& CsvColumns();

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_ANSWER_ROW_H

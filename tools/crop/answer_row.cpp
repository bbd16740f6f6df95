#include "answer_row.h"

namespace vistrel::tools {

Row AnswerRow(const std::string& shown, const CropAnswer& answer) {
    Row row = Row::object();
    SetFileName(&row, "file", shown);
    if (!answer.error.empty()) {
        row["error"] = answer.error;
        return row;
    }
    row["found"] = answer.found;
    if (answer.found) {
        row["x"] = answer.rect.x;
        row["y"] = answer.rect.y;
        row["width"] = answer.rect.width;
        row["height"] = answer.rect.height;
    }
    row["image_width"] = answer.imageWidth;
    row["image_height"] = answer.imageHeight;
    return row;
}

const std::vector<std::string>& CsvColumns() {
    static const std::vector<std::string> kColumns = {
        "file", "found", "x", "y", "width", "height", "image_width", "image_height", "error"};
    return kColumns;
}

}  // namespace vistrel::tools

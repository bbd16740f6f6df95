/*
 * Turns JSON rows into output lines, either one JSON object per line or CSV with chosen columns.
 * CsvHeader and CsvLine must be given the same column list for the cells to match their headings.
 * File names go in through SetFileName, which keeps the exact bytes of names that are not UTF-8.
 */
#include "rows.h"

namespace vistrel::tools {
namespace {

bool IsUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();  // the strict dump refuses what is not UTF-8
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The member a column names, or nullptr: "a.b" reaches into object a.
const Row* Member(const Row& row, const std::string& column) {
    const Row* at = &row;
    // For "a.b" the first round steps into a and the second returns its b. A dot always separates,
    // so a key that itself contains one cannot be reached.
    for (size_t start = 0;;) {
        const size_t dot = column.find('.', start);
        const std::string key = column.substr(start, dot == std::string::npos ? dot : dot - start);
        // A path that leads through a number, string or array ends here as missing.
        if (!at->is_object()) return nullptr;
        const auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
        if (dot == std::string::npos) return at;
        start = dot + 1;
    }
}

}  // namespace

void SetFileName(Row* row, const std::string& key, const std::string& name) {
    (*row)[key] = name;
    if (IsUtf8(name)) return;
    std::vector<int> bytes;
    // The cast stores bytes as 0 to 255; a signed char would give negative numbers.
    for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
    (*row)[key + "_bytes"] = bytes;
}

std::string JsonLine(const Row& row) {
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default one would throw.
    return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CsvHeader(const std::vector<std::string>& columns) {
    std::string line;
    for (const std::string& column : columns) line += (line.empty() ? "" : ",") + CsvField(column);
    return line;
}

std::string CsvLine(const Row& row, const std::vector<std::string>& columns) {
    std::string line;
    for (size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) line.push_back(',');
        const Row* field = Member(row, columns[k]);
        // A missing or null member leaves its cell empty, but the comma is already written, so
        // later columns stay in place.
        if (field == nullptr || field->is_null()) continue;
        line += field->is_string() ? CsvField(field->get<std::string>())
                                   : field->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return line;
}

}  // namespace vistrel::tools

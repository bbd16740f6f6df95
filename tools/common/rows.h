// Output rows: the named fields of one answer, in order, spelt as a JSON Lines object
// (nlohmann-json) or as a CSV line over a fixed list of columns.
#ifndef VISTREL_TOOLS_ROWS_H
#define VISTREL_TOOLS_ROWS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vistrel::tools {

// Members keep the order in which they were set.
using Row = nlohmann::ordered_json;

// Sets (*row)[key] to a file name. File names are bytes: one that is not valid UTF-8 is
// shown with U+FFFD for each stray byte, and <key>_bytes (set right after) holds its bytes
// as numbers 0 to 255, from which it is recovered exactly.
void SetFileName(Row* row, const std::string& key, const std::string& name);

// The row as one compact JSON object (no line break); stray bytes in strings become U+FFFD.
std::string JsonLine(const Row& row);

// The header line of a CSV table with these columns.
std::string CsvHeader(const std::vector<std::string>& columns);

// One field per column: strings as they are (quoted when they hold a comma, a quote or a line
// break), numbers and booleans as in JSON, absent members empty; "a.b" is member b of object a.
std::string CsvLine(const Row& row, const std::vector<std::string>& columns);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_ROWS_H

// Just enough JSON for the tools: quoting strings on output, and reading small documents
// such as the sidecars that describe a screenshot's true scan rectangle.
#ifndef VISTREL_TOOLS_JSON_H
#define VISTREL_TOOLS_JSON_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrel::tools {

// `text` as a JSON string literal, quotes included. Control characters, quotes and
// backslashes are escaped; other bytes pass through unchanged.
std::string JsonQuote(std::string_view text);

// `text` as one CSV field: quoted (with doubled quotes) when it holds a comma, a quote or
// a line break, else unchanged.
std::string CsvField(std::string_view text);

struct JsonValue {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;                            // kArray
    std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in document order

    // The member named `key` of an object, or nullptr.
    const JsonValue* Find(std::string_view key) const;
};

// Parses one JSON document (surrounding white space allowed). False with *error set on
// malformed input; nesting deeper than 64 levels is refused.
bool ParseJson(std::string_view document, JsonValue* value, std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_JSON_H

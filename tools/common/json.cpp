/*
 * Reads JSON by recursive descent and writes JSON strings and CSV fields. ParseJson runs a Reader
 * over the text: Value looks at the first byte and hands over to String, Number or Literal,
 * calling itself for array items and object members. All of them share one position, which they
 * move forward past what they accept. The first failure records a message with its byte offset and
 * returns false up through every caller, so nothing is read after it.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>

namespace vistrel::tools {
namespace {

// Bounds the recursion of Value and so its stack use. The outermost value has depth 0; a value at
// depth 64 is still read, one at depth 65 is refused.
constexpr int kDeepestNesting = 64;

// The position is the next unread byte and never exceeds the size of the input, which substr
// relies on. The input is a view, so the document must outlive the reader.
struct Reader {
    std::string_view in;
    size_t at = 0;
    std::string error;

    // Returns false so that callers can fail in one statement. The offset counts from 0 and is
    // where reading stopped, which can be just past the offending byte.
    bool Fail(const std::string& what) {
        error = what + " at byte " + std::to_string(at);
        return false;
    }

    void SkipSpace() {
        while (at < in.size() && (in[at] == ' ' || in[at] == '\t' || in[at] == '\n' || in[at] == '\r')) ++at;
    }

    // substr stops at the end of the input, so a cut-off "tru" simply compares unequal. What
    // follows the word is left to the caller: "truex" fails there on the x.
    bool Literal(std::string_view word) {
        if (in.substr(at, word.size()) != word) return Fail("unexpected text");
        at += word.size();
        return true;
    }

    // Writes one to four bytes: the lead byte carries the length and the top bits, each later byte
    // six more bits. For example 0x20AC becomes E2 82 AC.
    static void AppendUtf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    bool Hex4(unsigned* code) {
        // Checking for all four digits at once lets the loop index without further tests.
        if (at + 4 > in.size()) return Fail("short \\u escape");
        *code = 0;
        // Each digit shifts the earlier ones up by four bits, so "00e9" gives 0xE9. Both letter
        // cases are accepted.
        for (int k = 0; k < 4; ++k) {
            const char c = in[at++];
            *code <<= 4;
            if (c >= '0' && c <= '9')
                *code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                *code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                *code |= static_cast<unsigned>(c - 'A' + 10);
            else
                return Fail("bad \\u escape");
        }
        return true;
    }

    // Appends the decoded text to *out and leaves the position after the closing quote. The caller
    // has already seen the opening quote, so it is skipped unchecked.
    bool String(std::string* out) {
        ++at;  // opening quote
        while (at < in.size()) {
            const char c = in[at++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            // A backslash as the last byte has nothing to escape; leaving the loop reports an
            // unterminated string.
            if (at >= in.size()) break;
            const char e = in[at++];
            switch (e) {
                case '"':
                    out->push_back('"');
                    break;
                case '\\':
                    out->push_back('\\');
                    break;
                case '/':
                    out->push_back('/');
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (!Hex4(&code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && in.substr(at, 2) == "\\u") {
                        at += 2;
                        unsigned low = 0;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low >= 0xE000) return Fail("bad surrogate pair");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(code, out);
                    break;
                }
                default:
                    return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    // Checks the form by hand and converts only the accepted slice, because strtod alone would
    // also take hexadecimal, "inf" and "nan".
    bool Number(double* out) {
        const size_t start = at;
        if (at < in.size() && in[at] == '-') ++at;
        const auto digits = [&] {
            const size_t first = at;
            while (at < in.size() && in[at] >= '0' && in[at] <= '9') ++at;
            // At least one digit is required in each place, which refuses "-", "1." and "1e+".
            return at > first;
        };
        if (!digits()) return Fail("bad number");
        if (at < in.size() && in[at] == '.') {
            ++at;
            if (!digits()) return Fail("bad number");
        }
        if (at < in.size() && (in[at] == 'e' || in[at] == 'E')) {
            ++at;
            if (at < in.size() && (in[at] == '+' || in[at] == '-')) ++at;
            if (!digits()) return Fail("bad number");
        }
        *out = std::strtod(std::string(in.substr(start, at - start)).c_str(), nullptr);
        return true;
    }

    // Expects a freshly constructed *out, since items, members and text are appended to it. On
    // success the position is just after the value; white space behind it is left to the caller.
    bool Value(JsonValue* out, int depth) {
        if (depth > kDeepestNesting) return Fail("nesting too deep");
        SkipSpace();
        if (at >= in.size()) return Fail("unexpected end");
        const char c = in[at];
        if (c == '{') {
            out->type = JsonValue::Type::kObject;
            ++at;
            SkipSpace();
            // The empty object is handled before the loop, because the loop demands a member name.
            // That is also why a comma before the closing brace is an error.
            if (at < in.size() && in[at] == '}') return ++at, true;
            while (true) {
                SkipSpace();
                if (at >= in.size() || in[at] != '"') return Fail("expected a member name");
                std::string key;
                if (!String(&key)) return false;
                SkipSpace();
                if (at >= in.size() || in[at] != ':') return Fail("expected ':'");
                ++at;
                JsonValue member;
                if (!Value(&member, depth + 1)) return false;
                // Repeated names are all kept, in document order; Find then returns the first.
                out->members.emplace_back(std::move(key), std::move(member));
                SkipSpace();
                if (at < in.size() && in[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < in.size() && in[at] == '}') return ++at, true;
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            out->type = JsonValue::Type::kArray;
            ++at;
            SkipSpace();
            // After a comma another value must follow, so "[1,]" reaches Number at the bracket and
            // fails with "bad number".
            if (at < in.size() && in[at] == ']') return ++at, true;
            while (true) {
                JsonValue item;
                if (!Value(&item, depth + 1)) return false;
                out->items.push_back(std::move(item));
                SkipSpace();
                if (at < in.size() && in[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < in.size() && in[at] == ']') return ++at, true;
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            out->type = JsonValue::Type::kString;
            return String(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->type = JsonValue::Type::kBool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->type = JsonValue::Type::kNull;
            return Literal("null");
        }
        // Whatever no other branch claimed is tried as a number, so a stray letter is also
        // reported as "bad number".
        out->type = JsonValue::Type::kNumber;
        return Number(&out->number);
    }
};

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Doubling each quote inside the quoted field lets a reader tell it from the closing one: a"b
// becomes "a""b".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A linear search. Values that are not objects have no members and give nullptr. The pointer is
// into this value and lasts only as long as its members are unchanged.
const JsonValue* JsonValue::Find(std::string_view key) const {
    for (const auto& [name, member] : members) {
        if (name == key) return &member;
    }
    return nullptr;
}

bool ParseJson(std::string_view document, JsonValue* value, std::string* error) {
    Reader reader;
    reader.in = document;
    // Parsing into a local leaves *value untouched when the document is refused.
    JsonValue parsed;
    if (!reader.Value(&parsed, 0)) {
        *error = reader.error;
        return false;
    }
    reader.SkipSpace();
    // Value stops after the first complete value, so "1 2" is caught only here.
    if (reader.at != document.size()) {
        reader.Fail("trailing text");
        *error = reader.error;
        return false;
    }
    *value = std::move(parsed);
    return true;
}

}  // namespace vistrel::tools

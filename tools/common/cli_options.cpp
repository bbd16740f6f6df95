/*
 * Turns a table of options into a parsed command line and an aligned help text. StartTool appends
 * help and version to its own copy of the table, runs ParseCommandLine over it and then decides
 * whether the tool goes on. The parser looks each word up by long name or letter and hands the
 * value to the option's apply callback, which stores or refuses it. Callbacks run as the words are
 * met, so options and operands before a faulty word have already taken effect when an error is
 * returned.
 */
#include "cli_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vistrel::tools {
namespace {

// Matches the whole name; abbreviations are not accepted. The first entry wins on duplicates, so a
// tool's own entry comes before the help and version that StartTool appends. The result points
// into the vector and is valid only while that is unchanged.
const Option* FindLong(const std::vector<Option>& options, const std::string& name) {
    for (const Option& option : options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

const Option* FindShort(const std::vector<Option>& options, char letter) {
    for (const Option& option : options) {
        // Letter 0 means the option has no short form, so such entries are passed over.
        if (option.letter != 0 && option.letter == letter) return &option;
    }
    return nullptr;
}

std::string Spelling(const Option& option) { return "--" + option.name; }

// Messages name the long form even when the user typed the short one: a refused -j is reported as
// --jobs. *error is written only on refusal.
bool Apply(const Option& option, const std::string& value, std::string* error) {
    const std::string refusal = option.apply(value);
    if (refusal.empty()) return true;
    *error = Spelling(option) + ": " + refusal;
    return false;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, const std::vector<Option>& options,
                      std::vector<std::string>* operands, std::string* error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty word count as operands. The length test also guarantees that
        // arg[1] exists below.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands->push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            // The first '=' ends the name, so a value may itself contain '='. For "--jobs=4"
            // equals is 6, and substr(2, 4) yields "jobs".
            const size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* option = FindLong(options, name);
            if (option == nullptr) {
                *error = "unknown option --" + name;
                return false;
            }
            // An empty placeholder is what marks an option as a flag. Even "--name=" with nothing
            // after it is refused for a flag.
            if (option->value.empty()) {
                if (equals != std::string::npos) {
                    *error = Spelling(*option) + " takes no value";
                    return false;
                }
                if (!Apply(*option, "", error)) return false;
                continue;
            }
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next word is taken whatever it looks like, so "--jobs -1" passes "-1" and a
                // "--" here is a value too. Advancing i keeps it from being read again.
                value = argv[++i];
            } else {
                *error = Spelling(*option) + " needs a value (" + option->value + ")";
                return false;
            }
            if (!Apply(*option, value, error)) return false;
            continue;
        }
        // Short options: flags may be bundled; a value takes the rest of the word or the next one.
        for (size_t k = 1; k < arg.size(); ++k) {
            const Option* option = FindShort(options, arg[k]);
            if (option == nullptr) {
                *error = std::string("unknown option -") + arg[k];
                return false;
            }
            if (option->value.empty()) {
                if (!Apply(*option, "", error)) return false;
                continue;
            }
            std::string value;
            // In "-rj4" the flag r is applied first, then j takes the remaining "4". An '=' is not
            // stripped here: "-j=4" passes "=4".
            if (k + 1 < arg.size()) {
                value = arg.substr(k + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                *error = Spelling(*option) + " needs a value (" + option->value + ")";
                return false;
            }
            if (!Apply(*option, value, error)) return false;
            // The value used up the rest of the word, so no letters are left to read.
            break;
        }
    }
    return true;
}

// Works in two passes: the first builds the left column and finds its widest entry, the second
// prints each entry padded to that width.
void PrintHelp(std::FILE* out, const std::string& usage, const std::string& description,
               const std::vector<Option>& options) {
    std::fprintf(out, "Usage: %s\n\n%s\n\nOptions:\n", usage.c_str(), description.c_str());
    std::vector<std::string> left;
    size_t width = 0;
    for (const Option& option : options) {
        // Six spaces stand in for "  -j, ", which keeps the long names aligned.
        std::string text =
            option.letter != 0 ? std::string("  -") + option.letter + ", " : std::string("      ");
        text += "--" + option.name;
        if (!option.value.empty()) text += " " + option.value;
        width = std::max(width, text.size());
        left.push_back(text);
    }
    for (size_t i = 0; i < options.size(); ++i) {
        std::fprintf(out, "%-*s  %s\n", static_cast<int>(width), left[i].c_str(), options[i].help.c_str());
    }
}

int StartTool(const char* program, const char* version, const std::string& usage,
              const std::string& description, std::vector<Option> options, int argc, char** argv,
              std::vector<std::string>* operands) {
    bool help = false;
    bool showVersion = false;
    // The callbacks capture locals by reference, which holds because this copy of the table does
    // not outlive the call.
    options.push_back({"help", 'h', "", "show this help and exit", [&](const std::string&) -> std::string {
                           help = true;
                           return "";
                       }});
    options.push_back(
        {"version", 'V', "", "show the version and exit", [&](const std::string&) -> std::string {
             showVersion = true;
             return "";
         }});
    std::string error;
    // Errors come before help: "--help --bogus" exits with 2 and prints no help text. If both help
    // and version are given, help wins.
    if (!ParseCommandLine(argc, argv, options, operands, &error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
        return 2;
    }
    if (help) {
        PrintHelp(stdout, usage, description, options);
        return 0;
    }
    if (showVersion) {
        std::printf("%s %s\n", program, version);
        return 0;
    }
    return -1;
}

bool ParseCount(const std::string& text, long least, long most, long* value) {
    // Eighteen digits fit a 64-bit long. Where long has 32 bits, strtol reports the overflow
    // through errno instead.
    if (text.empty() || text.size() > 18) return false;
    // strtol would also accept leading spaces, a sign and trailing text, so anything but digits is
    // refused first.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < least || parsed > most) return false;
    *value = parsed;
    return true;
}

}  // namespace vistrel::tools

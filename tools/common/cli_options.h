// One table of options drives both the parsing of a command line and its --help text.
#ifndef VISTREL_TOOLS_CLI_OPTIONS_H
#define VISTREL_TOOLS_CLI_OPTIONS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vistrel::tools {

struct Option {
    std::string name;   // long form without the dashes: "jobs" for --jobs
    char letter = 0;    // short form (-j), or 0 for none
    std::string value;  // placeholder of the option's value ("N"); empty for a flag
    std::string help;   // one line, defaults included
    // Takes the value (empty for a flag); returns an error message, or "" when it is accepted.
    std::function<std::string(const std::string& value)> apply;
};

// Parses argv[1..argc-1]: --name value, --name=value, -n value, -nvalue, bundled flags
// (-rq), and "--" before operands that start with a dash. Operands keep their order.
// Returns false with *error set on an unknown option, a missing value or a refused value.
bool ParseCommandLine(int argc, char** argv, const std::vector<Option>& options,
                      std::vector<std::string>* operands, std::string* error);

// "Usage: <usage>", the description, then one aligned line per option.
void PrintHelp(std::FILE* out, const std::string& usage, const std::string& description,
               const std::vector<Option>& options);

// The common start of a tool: parses argv against `options` plus --help and --version,
// prints the help, the version ("<program> <version>") or a usage error. Returns the exit
// status when the tool is done (0 after help or version, 2 after a usage error), or -1 when
// it should go on with *operands.
int StartTool(const char* program, const char* version, const std::string& usage,
              const std::string& description, std::vector<Option> options, int argc, char** argv,
              std::vector<std::string>* operands);

// Parses a whole decimal number in [least, most]; false for anything else.
bool ParseCount(const std::string& text, long least, long most, long* value);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_CLI_OPTIONS_H

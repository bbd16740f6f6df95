// The common start of a tool over CLI11: its option table drives both the parsing and the
// --help text, which keeps the tools' own layout ("Usage: ...", the description, one aligned
// line per option); usage errors read "<program>: <message>" and exit 2.
#ifndef VISTREL_TOOLS_COMMAND_LINE_H
#define VISTREL_TOOLS_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <string>

namespace vistrel::tools {

// Gives `app` the tools' help layout, -h/--help and -V/--version ("<program> <version>"),
// and makes flags refuse a value (--recursive=yes is a usage error).
void SetUpCommandLine(CLI::App* app, const std::string& usage, const std::string& description,
                      const std::string& version);

// Parses argv and prints the help, the version or a usage error. Returns the exit status when
// the tool is done (0 after help or version, 2 after a usage error), or -1 when it goes on.
int ParseCommandLine(CLI::App* app, int argc, char** argv);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_COMMAND_LINE_H

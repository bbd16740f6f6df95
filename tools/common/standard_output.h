// Standard output that says when it failed. Rows that could not be written are a failure
// of the run: the caller is told (exit status 2), not left with a short or empty result.
#ifndef VISTREL_TOOLS_STANDARD_OUTPUT_H
#define VISTREL_TOOLS_STANDARD_OUTPUT_H

#include <string>

namespace vistrel::tools {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, read only: a file the tool
// opens later can then never take stdout's number, and writing to a closed stdout still fails.
void GuardStandardDescriptors();

// Writes `text` to stdout and flushes it. False with *failure set ("cannot write the output:
// <reason>") when it could not be written.
bool WriteOut(const std::string& text, std::string* failure);

// Flushes stdout: false with *failure set when anything written so far did not reach it.
bool FinishOut(std::string* failure);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_STANDARD_OUTPUT_H

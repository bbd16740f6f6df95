// Running the tools as processes on inputs generated into the build folder, and reading
// what they print (with nlohmann-json, never with the tools' own writer).
#ifndef VISTREL_TESTS_CLI_TOOL_RUN_H
#define VISTREL_TESTS_CLI_TOOL_RUN_H

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "synthetic_screen.h"

namespace vistrel::cli_test {

namespace fs = std::filesystem;
namespace synth = vistrel::synth;

// Parsed with keys in document order, so that the tests see the order the tool wrote.
using JsonValue = nlohmann::ordered_json;

struct ToolRun {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
    long peakKiB = 0;  // the process's largest resident size
};

// How a tool's standard streams are set up.
struct Streams {
    enum class Out { kFile, kFull, kClosed };
    Out out = Out::kFile;            // a file in the test's folder, /dev/full, or closed
    bool stderrIsTerminal = false;   // a pseudo-terminal instead of a file
    std::vector<std::string> runAs;  // a command that runs the tool, e.g. setpriv to drop privileges
    std::string crop;                // another copy of vistrel-crop to run, or empty
};

std::string ReadFile(const fs::path& path);
std::vector<std::string> Lines(const std::string& text);

// Runs `exe` with `args`; stdout and stderr go to files in `dir` unless `streams` says otherwise.
ToolRun RunTool(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir,
                const Streams& streams = {});
ToolRun Crop(const std::vector<std::string>& args, const fs::path& dir, const Streams& streams = {});

// One JSON line; a parse failure fails the test and gives an empty object.
JsonValue ParseLine(const std::string& line);
std::vector<std::string> Keys(const JsonValue& value);
// A member of the expected type; a missing or mistyped one fails the test.
int Field(const JsonValue& value, const char* key);
std::string Text(const JsonValue& value, const char* key);
bool Flag(const JsonValue& value, const char* key);

struct Written {
    fs::path path;
    synth::Screen screen;
};

// Each test works in its own folder under the build tree, with an empty "in" folder.
class CliTest : public testing::Test {
protected:
    void SetUp() override;

    // A generated screen as a PNG (or whatever the name's extension says): gray (channels 1),
    // BGR or BGRA.
    Written Write(const std::string& name, synth::Scene scene, int width, int height, int channels = 3,
                  uint64_t seed = 1, bool band = true);

    fs::path dir_;
};

}  // namespace vistrel::cli_test

#endif  // VISTREL_TESTS_CLI_TOOL_RUN_H

/*
 * Puts the tools' own help layout and exit codes on top of CLI11. SetUpCommandLine installs a
 * formatter and the help and version flags; the tool then adds its options, and ParseCommandLine
 * turns CLI11's exceptions into output and a status. Help text is built from the registered
 * options at the time it is asked for, so later additions appear in it.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "standard_output.h"

namespace vistrel::tools {
namespace {

// "  -j, --jobs N" or "      --accuracy": the left column of an option's help line.
std::string Spelling(const CLI::Option& option) {
    // Needs an option with at least one long name, since front() is called unchecked; Help filters
    // out the others.
    std::string text = "  ";
    // The four spaces take the place of "-j, ", so long names line up.
    text += option.get_snames().empty() ? "    " : "-" + option.get_snames().front() + ", ";
    text += "--" + option.get_lnames().front();
    // The placeholder alone: CLI11 appends its checks' descriptions after a colon.
    const std::string value = option.get_type_name().substr(0, option.get_type_name().find(':'));
    if (!value.empty()) text += " " + value;
    return text;
}

std::string Help(const CLI::App& app, const std::string& usage) {
    std::string text = "Usage: " + usage + "\n\n" + app.get_description() + "\n\nOptions:\n";
    std::vector<const CLI::Option*> options =
        app.get_options([](const CLI::Option* option) { return !option->get_lnames().empty(); });
    // The tool's own options first, then help and version.
    std::stable_partition(options.begin(), options.end(), [](const CLI::Option* option) {
        // The partition is stable, so options keep their registration order within both groups.
        return option->get_lnames().front() != "help" && option->get_lnames().front() != "version";
    });
    size_t width = 0;
    for (const CLI::Option* option : options) width = std::max(width, Spelling(*option).size());
    for (const CLI::Option* option : options) {
        std::string left = Spelling(*option);
        left.resize(width, ' ');
        text += left + "  " + option->get_description() + "\n";
    }
    return text;
}

// Help and version text; 2 with a message when it could not be written.
int Print(const CLI::App& app, const std::string& text) {
    std::string failure;
    if (WriteOut(text, &failure)) return 0;
    std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), failure.c_str());
    return 2;
}

}  // namespace

void SetUpCommandLine(CLI::App* app, const std::string& usage, const std::string& description,
                      const std::string& version) {
    app->description(description);
    // usage is captured by copy because the formatter runs after this function has returned.
    app->formatter_fn([usage](const CLI::App* shown, const std::string&, CLI::AppFormatMode) {
        return Help(*shown, usage);
    });
    // Defaults are inherited only by options added afterwards, so this must precede the two flags
    // below and the tool's own options.
    app->option_defaults()->disable_flag_override();
    app->set_help_flag("-h,--help", "show this help and exit");
    // The name is read now, so the app must already have it.
    app->set_version_flag("-V,--version", app->get_name() + " " + version, "show the version and exit");
}

int ParseCommandLine(CLI::App* app, int argc, char** argv) {
    // CLI11's help and version exceptions derive from ParseError, so their handlers must stand
    // before the general one; otherwise --help would be reported as a usage error.
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return Print(*app, app->help());
    } catch (const CLI::CallForVersion& version) {
        return Print(*app, std::string(version.what()) + "\n");
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", app->get_name().c_str(), error.what(),
                     app->get_name().c_str());
        return 2;
    }
    return -1;
}

}  // namespace vistrel::tools

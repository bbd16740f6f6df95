/*
 * Runs a command line tool as a child process and turns what it did into values a test can check.
 * Crop picks the executable and hands over to RunTool, which redirects the standard streams, waits
 * for the child and collects exit status, peak memory and both outputs. Output passes through
 * stdout.txt and stderr.txt in the given folder, or through a pseudo-terminal for stderr, so runs
 * that share a folder must not overlap. Lines and ParseLine then split the text into JSON rows,
 * and the typed getters record a test failure instead of throwing when a member is absent or of
 * the wrong type.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

extern char** environ;

namespace vistrel::cli_test {

// A file that cannot be opened reads as an empty string, which is what RunTool relies on when
// stdout did not go to a file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, while "a\n\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

ToolRun RunTool(const std::string& exe, const std::vector<std::string>& args, const fs::path& dir,
                const Streams& streams) {
    ToolRun run;
    const std::string outPath = (dir / "stdout.txt").string();
    const std::string errPath = (dir / "stderr.txt").string();
    std::vector<std::string> command = streams.runAs;
    command.push_back(exe);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into `command`, which must not change or go away before the spawn.
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int master = -1;
    int slave = -1;
    if (streams.stderrIsTerminal) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return run;
    }
    // Two of the stdout modes write no file, and output left by an earlier run would then be taken
    // for this one's.
    fs::remove(outPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts, so the files are opened as the
    // test's own user even when runAs changes the user afterwards.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (streams.out) {
        case Streams::Out::kFile:
            posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
            break;
        case Streams::Out::kFull:
            // Every write to /dev/full fails as if the disk were full.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
            break;
        case Streams::Out::kClosed:
            posix_spawn_file_actions_addclose(&actions, 1);
            break;
    }
    if (streams.stderrIsTerminal) {
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    // The p variant searches PATH, so a bare name such as setpriv works as the first word of
    // runAs.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        struct rusage usage {};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        // A child killed by a signal has no exit code, so run.status keeps its default, as it does
        // when the spawn fails.
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        // Linux reports ru_maxrss in KiB, and wait4 gives it for this child rather than for all
        // children so far.
        run.peakKiB = usage.ru_maxrss;
    }
    run.out = ReadFile(outPath);
    if (streams.stderrIsTerminal) {
        // The slave stays open here, so what the child wrote is still buffered for the master.
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            run.err.append(buffer, static_cast<size_t>(n));
        close(slave);
        close(master);
    } else {
        run.err = ReadFile(errPath);
    }
    return run;
}

ToolRun Crop(const std::vector<std::string>& args, const fs::path& dir, const Streams& streams) {
    return RunTool(streams.crop.empty() ? VISTREL_CROP_EXE : streams.crop, args, dir, streams);
}

JsonValue ParseLine(const std::string& line) {
    try {
        return JsonValue::parse(line);
    } catch (const JsonValue::parse_error& e) {
        ADD_FAILURE() << line << ": " << e.what();
    }
    // After bad JSON the caller gets an empty object, so its later lookups fail as ordinary
    // checks.
    return JsonValue::object();
}

std::vector<std::string> Keys(const JsonValue& value) {
    std::vector<std::string> keys;
    for (const auto& member : value.items()) keys.push_back(member.key());
    return keys;
}

int Field(const JsonValue& value, const char* key) {
    // The order matters: contains is asked first because indexing a const object with an absent
    // key is undefined.
    const bool whole = value.is_object() && value.contains(key) && value[key].is_number_integer();
    EXPECT_TRUE(whole) << key << " in " << value.dump();
    return whole ? value[key].get<int>() : -1;
}

std::string Text(const JsonValue& value, const char* key) {
    const bool text = value.is_object() && value.contains(key) && value[key].is_string();
    EXPECT_TRUE(text) << key << " in " << value.dump();
    return text ? value[key].get<std::string>() : "";
}

bool Flag(const JsonValue& value, const char* key) {
    const bool flag = value.is_object() && value.contains(key) && value[key].is_boolean();
    EXPECT_TRUE(flag) << key << " in " << value.dump();
    // An absent flag reads as false but has already failed the test, so EXPECT_FALSE on the result
    // cannot pass unnoticed.
    return flag && value[key].get<bool>();
}

void CliTest::SetUp() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name give each test a folder of its own; what an earlier run left there is
    // removed first.
    dir_ = fs::path(VISTREL_CLI_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
}

Written CliTest::Write(const std::string& name, synth::Scene scene, int width, int height, int channels,
                       uint64_t seed, bool band) {
    Written written;
    // The renderer is asked for 3 or 4 channels; a gray image is made from the 3-channel one
    // below.
    written.screen = synth::RenderScreen({scene, width, height, channels == 4 ? 4 : 3, seed, band});
    cv::Mat image = written.screen.image;
    if (channels == 1) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    written.path = dir_ / "in" / name;
    // `name` may contain folders, as in "folder/deep.png", and these are created on the way.
    fs::create_directories(written.path.parent_path());
    EXPECT_TRUE(cv::imwrite(written.path.string(), image));
    return written;
}

}  // namespace vistrel::cli_test

// A host process that calls CropImage keeps the threads it had, and its forked children
// can call it again without waiting on a worker pool that did not survive the fork. Each
// test runs in a process of its own, so the first call of the process is the one measured.
// The screenshots are made with plain loops: nothing here may start the image library's
// workers before the library does.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vistrel.h"

namespace {

struct HostScreenshot {
    std::vector<uint8_t> storage;
    const uint8_t* pixels = nullptr;
    ImageInfo info{};
};

// A dark screen with a light band along the top and a noisy scan area in the middle, in
// rows `spare` bytes longer than the pixels, stored bottom-up when asked.
HostScreenshot MakeScreenshot(int width, int height, int channels, int spare, bool bottomUp) {
    HostScreenshot shot;
    const int rowLength = width * channels;
    const int pitch = rowLength + spare;
    shot.storage.assign(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0);
    uint8_t* top = shot.storage.data() + (bottomUp ? static_cast<size_t>(pitch) * static_cast<size_t>(height - 1) : 0);
    const int stride = bottomUp ? -pitch : pitch;
    std::mt19937 random(static_cast<uint32_t>(width * 31 + height));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = top + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const bool band = y < height / 12;
            const bool scan = y > height / 5 && y < height * 4 / 5 && x > width / 6 && x < width * 5 / 6;
            const auto level = static_cast<uint8_t>(band ? 200 : scan ? 60 + random() % 80 : 16);
            for (int c = 0; c < channels; ++c) row[x * channels + c] = c == 3 ? 255 : level;
        }
    }
    shot.pixels = top;
    shot.info = ImageInfo{width, height, stride, channels};
    return shot;
}

std::vector<HostScreenshot> HostScreenshots() {
    std::vector<HostScreenshot> shots;
    shots.push_back(MakeScreenshot(640, 480, 4, 0, false));
    shots.push_back(MakeScreenshot(800, 600, 3, 0, false));
    shots.push_back(MakeScreenshot(1280, 1024, 3, 5, false));
    shots.push_back(MakeScreenshot(1920, 1080, 4, 64, false));
    shots.push_back(MakeScreenshot(1920, 1080, 4, 0, true));
    shots.push_back(MakeScreenshot(3840, 2160, 4, 0, false));
    return shots;
}

int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

struct Answer {
    bool found = false;
    RegionRect rect{-1, -1, -1, -1};
    bool operator==(const Answer& other) const {
        return found == other.found && std::memcmp(&rect, &other.rect, sizeof rect) == 0;
    }
};

Answer Call(const HostScreenshot& shot) {
    Answer answer;
    answer.found = CropImage(shot.pixels, &shot.info, &answer.rect);
    return answer;
}

TEST(ForkSafety, CallsStartNoThreads) {
    const std::vector<HostScreenshot> shots = HostScreenshots();
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 3; ++round) {
        for (const HostScreenshot& shot : shots) Call(shot);
    }
    EXPECT_EQ(ThreadCount(), before);
}

// A gate that lets waiting threads go all at once, and tells how many have reached it.
class Gate {
public:
    void Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return arrived_ >= count; });
    }
    void Open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

TEST(ForkSafety, OverlappingCallsStartNoThreads) {
    const std::vector<HostScreenshot> shots = HostScreenshots();
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    // The host's threads are let go together, so that their first calls overlap; once all
    // have answered, the process holds them and nothing else.
    constexpr int kThreads = 8;
    Gate start;
    Gate finish;
    std::vector<Answer> answers(static_cast<size_t>(kThreads) * shots.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Arrive();
            for (size_t i = 0; i < shots.size(); ++i) answers[static_cast<size_t>(t) * shots.size() + i] = Call(shots[i]);
            finish.Arrive();
        });
    }
    start.WaitFor(kThreads);
    start.Open();
    finish.WaitFor(kThreads);
    EXPECT_EQ(ThreadCount(), before + kThreads);
    finish.Open();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ThreadCount(), before);
    for (size_t i = 0; i < shots.size(); ++i) {
        const Answer alone = Call(shots[i]);
        for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(answers[static_cast<size_t>(t) * shots.size() + i] == alone);
    }
}

TEST(ForkSafety, ForkedChildrenAnswerLikeTheirParent) {
    const std::vector<HostScreenshot> shots = HostScreenshots();
    std::vector<Answer> expected;
    for (const HostScreenshot& shot : shots) expected.push_back(Call(shot));
    EXPECT_TRUE(expected[3].found);

    // Children at once, each calling on every screenshot; a child that hangs is killed
    // at the deadline and fails the test.
    constexpr int kChildren = 12;
    std::vector<pid_t> children;
    for (int k = 0; k < kChildren; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            for (size_t i = 0; i < shots.size(); ++i) {
                if (!(Call(shots[i]) == expected[i])) status = 1;
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int answered = 0;
    int hung = 0;
    for (const pid_t pid : children) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ++hung;
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " answered differently";
        ++answered;
    }
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(answered, kChildren);
}

}  // namespace

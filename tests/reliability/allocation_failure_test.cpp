// An allocation that fails inside the call ends it with false, leaves the record alone and
// leaks nothing of the library's own: each allocation that the calling thread makes is
// refused in turn, once alone and once together with every allocation after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "failing_allocator.h"
#include "test_screens.h"
#include "vistrel.h"

namespace {

using vistrel_test::PaintScreen;
using vistrel_test::TestScreen;

struct AllocationCase {
    const char* name;
    TestScreen screen;
    int32_t strideDelta;  // added to the row length; a negative stride when bottomUp
    bool bottomUp;
    bool persistent;
};

bool IsImageLibrary(const std::string& file) { return file.rfind("libopencv_", 0) == 0; }

const TestScreen kSmall{400, 300, 3, {60, 40, 280, 220}, 20, 31};
const TestScreen kLarge{1920, 1080, 4, {300, 120, 1200, 860}, 40, 32};

const AllocationCase kCases[] = {
    {"packed_once", kSmall, 0, false, false},
    {"packed_from_then_on", kSmall, 0, false, true},
    {"padded_large_once", kLarge, 8, false, false},
    {"padded_large_from_then_on", kLarge, 8, false, true},
    {"bottom_up_large_once", kLarge, 0, true, false},
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

// Brings the image library's worker pool to its full size: a worker that starts while
// blocks are counted has the loader's blocks for its thread allocated on the calling
// thread, and they live as long as the worker, not the call. Every task waits until as
// many threads as the pool can hold run one each, so none can finish early and leave a
// worker unstarted. Answers with the number of threads seen.
int StartEveryWorker() {
    const int wanted = cv::getNumThreads();
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<int> running{1};  // the calling thread takes part
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    cv::parallel_for_(cv::Range(0, 64 * wanted), [&](const cv::Range&) {
        {
            const std::lock_guard<std::mutex> held(lock);
            if (seen.insert(std::this_thread::get_id()).second) {
                running.store(static_cast<int>(seen.size()));
            }
        }
        while (running.load() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }, 64.0 * wanted);
    return running.load();
}

class AllocationFailureTest : public testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFailureTest, EveryRefusedAllocationGivesFalseAndLeaksNothing) {
    const AllocationCase& c = GetParam();
    const cv::Mat painted = PaintScreen(c.screen);
    const int32_t rowLength = c.screen.width * c.screen.channels;
    const int32_t stride = rowLength + c.strideDelta;
    cv::Mat buffer(c.screen.height, stride, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < c.screen.height; ++i) {
        const int target = c.bottomUp ? c.screen.height - 1 - i : i;
        std::memcpy(buffer.ptr(target), painted.ptr(i), static_cast<size_t>(rowLength));
    }
    const ImageInfo info{c.screen.width, c.screen.height, c.bottomUp ? -stride : stride, c.screen.channels};
    const uint8_t* top = c.bottomUp ? buffer.ptr(c.screen.height - 1) : buffer.ptr(0);

    // Unrefused calls first: they find the scan, and any first-use set-up of the image
    // library is done before blocks are counted.
    RegionRect expected{};
    for (int warm = 0; warm < 3; ++warm) ASSERT_TRUE(CropImage(top, &info, &expected));
    const int workers = StartEveryWorker();
    ASSERT_GE(workers, cv::getNumThreads()) << "the image library's pool did not fill; a worker started "
                                               "while counting would be blamed on the call";

    // Blocks that stay allocated after a refusal are the library's fault when its own code
    // allocated them, or when its own allocation was the refused one (nothing else was
    // half-way through an operation then). Blocks that the image library allocated while
    // one of its own allocations failed are its own clean-up's fault: counted, reported.
    const RegionRect marker{-123, -456, -789, -1011};
    int64_t refusals = 0;
    int64_t dependencyLeaks = 0;
    for (int64_t nth = 1;; ++nth) {
        ASSERT_LT(nth, 100000) << "the call never completed";
        RegionRect result = marker;
        vistrel_test::FailAllocation(nth, c.persistent);
        const bool found = CropImage(top, &info, &result);
        const vistrel_test::AllocationLog log = vistrel_test::StopFailing();

        if (!log.refused) {
            // The call needed fewer allocations than nth: it ran untouched, and a call that
            // ran untouched leaks nothing at all.
            EXPECT_TRUE(found);
            EXPECT_EQ(std::memcmp(&result, &expected, sizeof result), 0);
            EXPECT_TRUE(log.live.empty()) << log.live.size() << " blocks left, the first by " << log.live[0];
            break;
        }
        ++refusals;
        EXPECT_FALSE(found) << "allocation " << nth << " of " << log.requested << " refused";
        EXPECT_EQ(std::memcmp(&result, &marker, sizeof result), 0) << "record written after refusal " << nth;
        for (const std::string& owner : log.live) {
            const bool dependencyFault = IsImageLibrary(owner) && IsImageLibrary(log.refusedOwner);
            EXPECT_TRUE(dependencyFault) << "refusal " << nth << " (asked by " << log.refusedOwner
                                         << ") left a block allocated by " << owner;
            dependencyLeaks += dependencyFault ? 1 : 0;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(refusals, 0) << "the call allocated nothing on the calling thread";
    std::cout << "[          ] " << refusals << " refusals; blocks that the image library left after failing "
              << "one of its own allocations: " << dependencyLeaks << "\n";
    RecordProperty("refusals", std::to_string(refusals));
    RecordProperty("dependency_leaks", std::to_string(dependencyLeaks));
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, AllocationFailureTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AllocationCase>& p) { return std::string(p.param.name); });

}  // namespace

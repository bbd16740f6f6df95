// The ordered worker pool: answers handed on in input order however the threads finish, and
// a batch that stops when the answers can go nowhere.
#include "ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using vistrel::tools::AnswerInOrder;

TEST(OrderedPool, AnswersArriveInInputOrderWhateverOrderTheyFinishIn) {
    constexpr size_t kInputs = 4;
    // The first input finishes last: it waits until every other one is answered.
    std::mutex mutex;
    std::condition_variable others;
    size_t answeredOthers = 0;
    std::vector<size_t> delivered;
    std::vector<int> values;
    AnswerInOrder<int>(
        kInputs, static_cast<long>(kInputs),
        [&](size_t i) {
            std::unique_lock<std::mutex> lock(mutex);
            if (i == 0) {
                others.wait(lock, [&] { return answeredOthers == kInputs - 1; });
            } else {
                ++answeredOthers;
                others.notify_all();
            }
            return static_cast<int>(i * 10);
        },
        [&](size_t i, int&& value) {
            delivered.push_back(i);
            values.push_back(value);
            return true;
        });
    EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(values, (std::vector<int>{0, 10, 20, 30}));
}

TEST(OrderedPool, OneJobAnswersEveryInput) {
    std::vector<size_t> delivered;
    AnswerInOrder<size_t>(
        5, 1, [](size_t i) { return i; },
        [&](size_t i, size_t&& value) {
            EXPECT_EQ(i, value);
            delivered.push_back(i);
            return true;
        });
    EXPECT_EQ(delivered.size(), 5U);
}

TEST(OrderedPool, ABatchStopsWhenAnAnswerCannotBeHandedOn) {
    constexpr size_t kInputs = 1000000;
    std::atomic<size_t> answered{0};
    std::vector<size_t> delivered;
    AnswerInOrder<size_t>(
        kInputs, 2,
        [&](size_t i) {
            ++answered;
            return i;
        },
        [&](size_t i, size_t&&) {
            delivered.push_back(i);
            return i < 3;  // the fourth answer finds its output gone
        });
    EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_LT(answered.load(), kInputs) << "the workers went on after the stop";
}

}  // namespace

// An ordered worker pool: inputs answered on several threads, each answer handed on in input
// order on the calling thread as soon as it is next.
#ifndef VISTREL_TOOLS_ORDERED_POOL_H
#define VISTREL_TOOLS_ORDERED_POOL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vistrel::tools {

// Answers inputs 0..count-1 on `jobs` threads and hands each answer to `deliver` on this
// thread, in input order, as soon as it is next. `deliver` returns false to stop the batch:
// the workers take no further input.
template <typename Answer>
void AnswerInOrder(size_t count, long jobs, const std::function<Answer(size_t)>& answerOne,
                   const std::function<bool(size_t, Answer&&)>& deliver) {
    std::vector<std::optional<Answer>> answers(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        // An input once taken is always answered: a later one may be waiting for its turn.
        while (!stopped) {
            const size_t i = next++;
            if (i >= count) break;
            Answer answer = answerOne(i);
            std::lock_guard<std::mutex> lock(mutex);
            answers[i] = std::move(answer);
            ready.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(static_cast<size_t>(jobs), count); ++t) threads.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        Answer answer;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return answers[i].has_value(); });
            answer = std::move(*answers[i]);
            answers[i].reset();
        }
        if (!deliver(i, std::move(answer))) {
            stopped = true;
            break;
        }
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_ORDERED_POOL_H

// The memory that all of vistrel-crop's jobs hold at once. Each input takes its share before
// its file is read and decoded, and gives it back when it is answered. Shares are taken in
// input order, one input at a time (its "turn"): a large image waits until enough is given
// back, and no later, smaller image can overtake it, so a folder of large images slows down
// instead of failing.
#ifndef VISTREL_TOOLS_MEMORY_BUDGET_H
#define VISTREL_TOOLS_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vistrel::tools {

struct MemoryBudget {
    uint64_t total = 0;  // bytes
    uint64_t held = 0;
    size_t turn = 0;  // the input that may take memory now
    std::mutex mutex;
    std::condition_variable changed;
};

// One input's share. It holds the turn from WaitForTurn until PassTurn; the destructor passes
// the turn if it is still held and gives back what was taken.
struct BudgetShare {
    MemoryBudget* budget = nullptr;
    size_t input = 0;
    uint64_t taken = 0;
    bool hasTurn = false;

    BudgetShare(MemoryBudget* of, size_t forInput) : budget(of), input(forInput) {}
    ~BudgetShare();
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
};

// Waits until every earlier input has taken its share.
void WaitForTurn(BudgetShare* share);

// Takes `bytes` more, waiting for other inputs to give memory back; needs the turn. False,
// taking nothing, when the share would exceed the whole budget.
bool Take(BudgetShare* share, uint64_t bytes);

// Lets the next input take memory.
void PassTurn(BudgetShare* share);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEMORY_BUDGET_H

/*
 * Admits inputs to a shared memory total in order of their number. One mutex guards the held bytes
 * and the turn, and one condition variable announces changes to either, so each waiter checks its
 * own condition again.
 */
#include "memory_budget.h"

namespace vistrel::tools {

void WaitForTurn(BudgetShare* share) {
    MemoryBudget& budget = *share->budget;
    std::unique_lock<std::mutex> lock(budget.mutex);
    budget.changed.wait(lock, [&] { return budget.turn == share->input; });
    share->hasTurn = true;
}

bool Take(BudgetShare* share, uint64_t bytes) {
    MemoryBudget& budget = *share->budget;
    // Subtracting instead of adding avoids overflow: with a total of 100 and 30 taken, a request
    // for 80 fails because 30 > 20.
    if (bytes > budget.total || share->taken > budget.total - bytes) return false;
    std::unique_lock<std::mutex> lock(budget.mutex);
    // Only the turn's holder waits here, and the others only give back: this always ends.
    budget.changed.wait(lock, [&] { return budget.held <= budget.total - bytes; });
    budget.held += bytes;
    share->taken += bytes;
    return true;
}

void PassTurn(BudgetShare* share) {
    if (!share->hasTurn) return;
    MemoryBudget& budget = *share->budget;
    {
        std::lock_guard<std::mutex> lock(budget.mutex);
        ++budget.turn;
        share->hasTurn = false;
    }
    budget.changed.notify_all();
}

BudgetShare::~BudgetShare() {
    PassTurn(this);
    {
        std::lock_guard<std::mutex> lock(budget->mutex);
        budget->held -= taken;
    }
    budget->changed.notify_all();
}

}  // namespace vistrel::tools

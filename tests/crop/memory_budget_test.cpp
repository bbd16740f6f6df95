// The memory budget of vistrel-crop's jobs: shares taken in input order, never past the whole
// budget, and given back when their input is done, so that later inputs can take theirs.
#include "memory_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vistrel::tools::BudgetShare;
using vistrel::tools::MemoryBudget;
using vistrel::tools::PassTurn;
using vistrel::tools::Take;
using vistrel::tools::WaitForTurn;

// A budget of 100 bytes.
class MemoryBudgetTest : public testing::Test {
protected:
    MemoryBudgetTest() { budget.total = 100; }

    MemoryBudget budget;
};

TEST_F(MemoryBudgetTest, AShareIsGivenBackWhenItsInputIsDone) {
    // Each input takes more than half: it fits only once the one before has given back.
    for (size_t input = 0; input < 3; ++input) {
        {
            BudgetShare share(&budget, input);
            WaitForTurn(&share);
            ASSERT_TRUE(Take(&share, 60));
            EXPECT_EQ(budget.held, 60U);
            PassTurn(&share);
        }
        ASSERT_EQ(budget.held, 0U) << "input " << input << " kept its share";
        EXPECT_EQ(budget.turn, input + 1);
    }
}

TEST_F(MemoryBudgetTest, AShareNeverPassesTheWholeBudget) {
    BudgetShare share(&budget, 0);
    WaitForTurn(&share);
    EXPECT_FALSE(Take(&share, 101));
    EXPECT_EQ(share.taken, 0U);
    EXPECT_TRUE(Take(&share, 70));
    EXPECT_FALSE(Take(&share, 31));  // 101 in all
    EXPECT_EQ(share.taken, 70U);
    EXPECT_TRUE(Take(&share, 30));
    EXPECT_EQ(budget.held, 100U);
}

TEST_F(MemoryBudgetTest, AShareThatEndsWithItsTurnPassesIt) {
    {
        BudgetShare share(&budget, 0);
        WaitForTurn(&share);
        ASSERT_TRUE(Take(&share, 10));
    }  // an input that failed before PassTurn
    EXPECT_EQ(budget.turn, 1U);
    EXPECT_EQ(budget.held, 0U);
}

TEST_F(MemoryBudgetTest, AWaitingShareTakesItsMemoryOnceAnEarlierInputGivesItBack) {
    auto first = std::make_unique<BudgetShare>(&budget, 0);
    WaitForTurn(first.get());
    ASSERT_TRUE(Take(first.get(), 80));
    PassTurn(first.get());
    bool taken = false;
    std::thread second([&] {
        BudgetShare share(&budget, 1);
        WaitForTurn(&share);
        taken = Take(&share, 50);  // waits for the first input's 80
    });
    first.reset();
    second.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(budget.held, 0U);
}

TEST_F(MemoryBudgetTest, InputsTakeTheirTurnsInInputOrder) {
    std::mutex mutex;
    std::vector<size_t> order;
    std::vector<std::thread> threads;
    for (size_t input = 4; input-- > 0;) {  // started last input first
        threads.emplace_back([&, input] {
            BudgetShare share(&budget, input);
            WaitForTurn(&share);
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(input);
            }
            EXPECT_TRUE(Take(&share, 10));
            PassTurn(&share);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(budget.held, 0U);
}

}  // namespace

// The scorer's cross-validation folds: a group never split, every fold used once there are
// enough groups, the same folds whatever the order of the rows, and the greedy rule itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "folds.h"

namespace vistrel::tools {
namespace {

// One row per capture: group "g<i>" repeated sizes[i] times.
std::vector<std::string> Rows(const std::vector<int>& sizes) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < sizes.size(); ++i)
        for (int n = 0; n < sizes[i]; ++n) rows.push_back("g" + std::to_string(i));
    return rows;
}

std::map<std::string, int> FoldOfGroup(const std::vector<std::string>& rows, const std::vector<int>& folds) {
    std::map<std::string, int> foldOf;
    for (size_t i = 0; i < rows.size(); ++i) foldOf.emplace(rows[i], folds[i]);
    return foldOf;
}

struct Layout {
    const char* name;
    std::vector<int> sizes;  // captures per group
};

class FoldLayouts : public testing::TestWithParam<Layout> {};

TEST_P(FoldLayouts, KeepGroupsWholeUseEveryFoldAndIgnoreTheRowOrder) {
    const std::vector<int>& sizes = GetParam().sizes;
    const std::vector<std::string> rows = Rows(sizes);
    const std::vector<int> folds = AssignFolds(rows);
    ASSERT_EQ(folds.size(), rows.size());

    std::map<std::string, std::set<int>> foldsOfGroup;
    std::vector<int> filled(kFolds, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_GE(folds[i], 0);
        ASSERT_LT(folds[i], kFolds);
        foldsOfGroup[rows[i]].insert(folds[i]);
        ++filled[static_cast<size_t>(folds[i])];
    }
    for (const auto& [group, used] : foldsOfGroup) EXPECT_EQ(used.size(), 1U) << group << " is split";
    if (sizes.size() >= static_cast<size_t>(kFolds)) {
        for (int fold = 0; fold < kFolds; ++fold) EXPECT_GT(filled[static_cast<size_t>(fold)], 0) << "fold " << fold;
    }
    // Largest first into the emptiest fold: the fullest fold got its last group while it was
    // the emptiest, so no two folds differ by more than the largest group.
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    EXPECT_LE(*std::max_element(filled.begin(), filled.end()) - *std::min_element(filled.begin(), filled.end()),
              largest);

    EXPECT_EQ(AssignFolds(rows), folds) << "not deterministic";
    const std::map<std::string, int> expected = FoldOfGroup(rows, folds);
    std::mt19937 random(7);
    for (int shuffle = 0; shuffle < 5; ++shuffle) {
        std::vector<std::string> shuffled = rows;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        EXPECT_EQ(FoldOfGroup(shuffled, AssignFolds(shuffled)), expected) << "shuffle " << shuffle;
    }
    std::vector<std::string> reversed(rows.rbegin(), rows.rend());
    EXPECT_EQ(FoldOfGroup(reversed, AssignFolds(reversed)), expected) << "reversed";
}

INSTANTIATE_TEST_SUITE_P(
    Groups, FoldLayouts,
    testing::Values(Layout{"one_capture", {1}}, Layout{"two_groups", {3, 3}},
                    Layout{"five_singles", {1, 1, 1, 1, 1}}, Layout{"one_large_many_small", {12, 1, 1, 1, 1, 1, 1}},
                    Layout{"equal_sizes", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
                    Layout{"a_source_mix", {11, 9, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}),
    [](const testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

TEST(Folds, LargestGroupsFirstByNameIntoTheEmptiestFoldLowestIndexOnTies) {
    // Sizes 4, 3, 3, 2, 1, 1, 1: "b" before "c" among the threes; "f" goes where "e" went
    // (fold 4, the only one with one capture) and "g" to fold 3, the first of the two with two.
    const std::vector<std::string> rows = {"g", "c", "a", "b", "d", "a", "c", "e", "b",
                                           "a", "f", "c", "b", "d", "a"};
    const std::map<std::string, int> expected = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3},
                                                 {"e", 4}, {"f", 4}, {"g", 3}};
    EXPECT_EQ(FoldOfGroup(rows, AssignFolds(rows)), expected);
}

TEST(Folds, TiesInSizeGoByNameNotByFirstAppearance) {
    const std::vector<std::string> rows = {"zeta", "zeta", "alpha", "alpha"};
    EXPECT_EQ(AssignFolds(rows, 2), (std::vector<int>{1, 1, 0, 0}));
}

TEST(Folds, OneFoldHoldsEverything) {
    EXPECT_EQ(AssignFolds({"a", "b", "a"}, 1), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(AssignFolds({}).empty());
}

TEST(Folds, ACaptureWithoutAGroupIsAGroupOfItsOwn) {
    EXPECT_EQ(GroupOf("a.png", ""), "a.png");
    EXPECT_EQ(GroupOf("a.png", "source/one"), "source/one");
    // Two captures without a group are two groups, so they may land in different folds.
    const std::vector<std::string> rows = {GroupOf("a.png", ""), GroupOf("b.png", "")};
    EXPECT_EQ(AssignFolds(rows, 2), (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace vistrel::tools

// Ranking by contour area and the merge of the two leading candidates.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis.h"

namespace vistrel {
namespace {

// Checks the two steps that turn candidate areas into one answer: ranking indices by area, then
// choosing the largest box or its union with the runner-up. Tables of named cases drive both
// parameterized suites, and plain tests add an empty input and a long list full of ties. The merge
// tests take their order from the real ranking, so a ranking error can fail them too.
struct RankCase {
    const char* name;
    std::vector<double> areas;
    // Entry r is the index into areas of the candidate ranked r: areas {5, 9, 9, 2} give {1, 2, 0,
    // 3}, the tied nines staying in index order.
    std::vector<int32_t> order;
};

class RankCandidatesByAreaTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankCandidatesByAreaTest, OrdersByDescendingAreaKeepingWalkOrderOnTies) {
    const RankCase& c = GetParam();
    const std::vector<double> before = c.areas;
    const auto n = static_cast<int32_t>(c.areas.size());
    // No index is -99, so a slot the ranking leaves unwritten fails the comparison.
    std::vector<int32_t> order(c.areas.size(), -99);
    RankCandidatesByArea(c.areas, n, order.data());
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(c.areas, before);
}

const RankCase kRankCases[] = {
    {"TiesKeepWalkOrder", {5, 9, 9, 2}, {1, 2, 0, 3}},
    {"Descending", {40, 30, 20, 10, 0}, {0, 1, 2, 3, 4}},
    {"Ascending", {0, 10, 20, 30, 40}, {4, 3, 2, 1, 0}},
    {"ZeroAreasRankLastInWalkOrder", {0, 7, 0, 3, 0}, {1, 3, 0, 2, 4}},
    {"Single", {12.5}, {0}},
    {"AllEqual", {4, 4, 4}, {0, 1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RankCandidatesByAreaTest, ::testing::ValuesIn(kRankCases),
                         [](const ::testing::TestParamInfo<RankCase>& p) { return std::string(p.param.name); });

TEST(RankCandidatesByAreaTest, WritesNothingForNoCandidates) {
    int32_t sentinel = -5;
    RankCandidatesByArea({}, 0, &sentinel);
    EXPECT_EQ(sentinel, -5);
}

TEST(RankCandidatesByAreaTest, MatchesAStableSortOnManyCandidates) {
    // A long list with many ties: the order must be a permutation sorted by area with
    // ascending index inside each run of equal areas.
    std::vector<double> areas;
    // 37 leaves 4 modulo 11, so the areas run 0, 4, 8, 1, ... through all eleven values, each
    // occurring 27 or 28 times and never side by side.
    for (int k = 0; k < 300; ++k) areas.push_back(static_cast<double>((k * 37) % 11));
    std::vector<int32_t> order(areas.size());
    RankCandidatesByArea(areas, static_cast<int32_t>(areas.size()), order.data());
    std::vector<bool> seen(areas.size(), false);
    for (size_t k = 0; k < order.size(); ++k) {
        // The range checks must be fatal, because the value indexes seen and areas just below. 300
        // in-range entries without a repeat make a permutation.
        ASSERT_GE(order[k], 0);
        ASSERT_LT(static_cast<size_t>(order[k]), areas.size());
        EXPECT_FALSE(seen[static_cast<size_t>(order[k])]);
        seen[static_cast<size_t>(order[k])] = true;
        if (k == 0) continue;
        const double prev = areas[static_cast<size_t>(order[k - 1])];
        const double cur = areas[static_cast<size_t>(order[k])];
        EXPECT_GE(prev, cur);
        if (prev == cur) {
            EXPECT_LT(order[k - 1], order[k]);
        }
    }
}

struct MergeCase {
    const char* name;
    std::vector<RegionRect> boxes;
    // Given separately from the boxes, not computed from them: kA covers 2000 pixels but is listed
    // with 1000, 150 or 10.
    std::vector<double> areas;
    RegionRect expected;
};

class MergeLeadingCandidatesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeLeadingCandidatesTest, AnswersLargestOrUnionOfTheTwoLargest) {
    const MergeCase& c = GetParam();
    std::vector<int32_t> order(c.areas.size());
    RankCandidatesByArea(c.areas, static_cast<int32_t>(c.areas.size()), order.data());
    // No expected box has a negative field, so a result left unwritten cannot pass.
    RegionRect result{-1, -1, -1, -1};
    MergeLeadingCandidates(c.boxes, c.areas, order.data(), &result);
    EXPECT_EQ(result.x, c.expected.x);
    EXPECT_EQ(result.y, c.expected.y);
    EXPECT_EQ(result.width, c.expected.width);
    EXPECT_EQ(result.height, c.expected.height);
}

// kA spans x 10 to 60 and y 10 to 50, kB x 70 to 100 and y 20 to 80, so their union is {10, 10,
// 90, 70}.
const RegionRect kA{10, 10, 50, 40};
const RegionRect kB{70, 20, 30, 60};

// The runner-up must exceed a tenth of the largest area: 100 against 1000 fails, 100.5 passes, and
// 0 against 0 fails. In the third-candidate case 49 would clear the bar of 10, yet its box must
// not widen the union.
const MergeCase kMergeCases[] = {
    {"ExactlyATenthDoesNotMerge", {kA, kB}, {1000, 100}, kA},
    {"MoreThanATenthMerges", {kA, kB}, {1000, 100.5}, {10, 10, 90, 70}},
    {"SimilarSizesMerge", {kA, kB}, {150, 140}, {10, 10, 90, 70}},
    {"LargestSecondInWalkOrder", {kA, kB}, {10, 1000}, kB},
    {"EqualLargestMergeWithEarlierFirst", {kB, kA}, {500, 500}, {10, 10, 90, 70}},
    {"BothZeroAreasGiveTheEarlierBox", {kB, kA}, {0, 0}, kB},
    {"BoxInsideTheOtherGivesTheOuter", {{0, 0, 100, 100}, {20, 30, 10, 10}}, {9000, 950}, {0, 0, 100, 100}},
    {"ThirdCandidateNeverCounts", {kA, kB, {0, 200, 500, 500}}, {100, 50, 49}, {10, 10, 90, 70}},
    {"MergesWithSecondRankedNotSecondInWalk", {kA, {300, 300, 900, 900}, kB}, {100, 5, 50}, {10, 10, 90, 70}},
    {"OneCandidate", {kB}, {3}, kB},
};

INSTANTIATE_TEST_SUITE_P(Cases, MergeLeadingCandidatesTest, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vistrel

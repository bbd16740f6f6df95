// Cross-validation folds over the sources of a set of captures: every capture of one
// group (one source: its machines and layouts) lands in the same fold, so that a fold's
// captures are answered by a model that saw nothing from their source.
#ifndef VISTREL_TOOLS_REFINE_FOLDS_H
#define VISTREL_TOOLS_REFINE_FOLDS_H

#include <string>
#include <vector>

namespace vistrel::tools {

// Five folds: each holds about a fifth of the captures, enough to score a fold on its own.
constexpr int kFolds = 5;

// The group a capture belongs to: its group, or its own file name when the group is empty.
std::string GroupOf(const std::string& file, const std::string& group);

// The fold (0 to folds - 1) of each group in `groups` (one entry per capture, in any order),
// returned in the same order. Groups are taken largest first (ties by name) and each goes
// to the fold with the fewest captures so far (the lowest index on ties), so the answer
// depends only on the multiset of groups, never on the order of the rows.
std::vector<int> AssignFolds(const std::vector<std::string>& groups, int folds = kFolds);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_REFINE_FOLDS_H

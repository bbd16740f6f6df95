/*
 * Spreads whole groups over folds, the largest first, to keep the fold sizes close.
 */
#include "folds.h"

#include <algorithm>
#include <map>
#include <utility>

namespace vistrel::tools {

std::string GroupOf(const std::string& file, const std::string& group) { return group.empty() ? file : group; }

std::vector<int> AssignFolds(const std::vector<std::string>& groups, int folds) {
    folds = std::max(folds, 1);
    std::map<std::string, int> sizes;
    for (const std::string& group : groups) ++sizes[group];
    std::vector<std::pair<std::string, int>> order(sizes.begin(), sizes.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });  // names stay sorted
    std::vector<int> filled(static_cast<size_t>(folds), 0);
    std::map<std::string, int> foldOf;
    // Groups of 4, 3, 2 and 1 captures over two folds: 4 goes to fold 0, 3 to fold 1, 2 to fold 1
    // (3 against 4) and 1 to fold 0 (4 against 5), which makes 5 and 5.
    for (const auto& [group, size] : order) {
        const auto emptiest = std::min_element(filled.begin(), filled.end());  // first of the smallest
        foldOf[group] = static_cast<int>(emptiest - filled.begin());
        *emptiest += size;
    }
    std::vector<int> assigned;
    assigned.reserve(groups.size());
    for (const std::string& group : groups) assigned.push_back(foldOf[group]);
    return assigned;
}

}  // namespace vistrel::tools

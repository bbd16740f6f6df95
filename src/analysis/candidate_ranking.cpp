// Ranking and merge: the largest candidate wins, joined by the second when that is more
// than a tenth of its size (a second view of a split screen).
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "analysis.h"

namespace vistrel {
namespace {

constexpr double kMergeShare = 0.1;  // the second area must exceed this share of the first

}  // namespace

void RankCandidatesByArea(std::vector<double> areas, int32_t n, int32_t* order) {
    if (n <= 0) return;
    std::iota(order, order + n, 0);
    // Stable, so candidates of equal area keep walk order.
    std::stable_sort(order, order + n, [&areas](int32_t a, int32_t b) {
        return areas[static_cast<size_t>(a)] > areas[static_cast<size_t>(b)];
    });
}

void MergeLeadingCandidates(const std::vector<RegionRect>& boxes, const std::vector<double>& areas,
                            const int32_t* order, RegionRect* result) {
    const size_t n = areas.size();
    const auto first = static_cast<size_t>(order[0]);
    if (n < 2 || areas[static_cast<size_t>(order[1])] <= kMergeShare * areas[first]) {
        *result = boxes[first];
        return;
    }
    const RegionRect& a = boxes[first];
    const RegionRect& b = boxes[static_cast<size_t>(order[1])];
    const int32_t x = std::min(a.x, b.x);
    const int32_t y = std::min(a.y, b.y);
    const int32_t right = std::max(a.x + a.width, b.x + b.width);
    const int32_t bottom = std::max(a.y + a.height, b.y + b.height);
    *result = RegionRect{x, y, right - x, bottom - y};
}

}  // namespace vistrel

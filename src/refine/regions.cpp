// Regions of the evidence: which are scan-like, how the scan grows from its seed, and
// which members form one view.
#include "stages.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vistrel::refine {
namespace {

// The span of a region's levels runs from its 1st to its 99th percentile: a few pixels of
// text or a marker on a scan do not widen it.
constexpr double kSpanFromPercent = 1.0;
constexpr double kSpanToPercent = 99.0;

// Entropy (bits) and effective level count against the level span of a histogram.
void JudgeLevels(const int32_t* histogram, int32_t total, double* entropy, double* spreadShare) {
    double h = 0.0;
    for (int v = 0; v < 256; ++v) {
        if (histogram[v] == 0) continue;
        const double p = static_cast<double>(histogram[v]) / total;
        h -= p * std::log2(p);
    }
    int32_t seen = 0;
    int lo = 0;
    int hi = 255;
    bool loSet = false;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (!loSet && seen * 100.0 >= total * kSpanFromPercent) {
            lo = v;
            loSet = true;
        }
        if (seen * 100.0 >= total * kSpanToPercent) {
            hi = v;
            break;
        }
    }
    *entropy = h;
    *spreadShare = std::pow(2.0, h) / (hi - lo + 1);
}

// A fraction, for comparing whole counts without rounding: part >= whole * n / d as
// part * d >= whole * n.
struct Fraction {
    int numerator, denominator;
};
bool AtLeast(int part, int whole, Fraction share) {
    return part * share.denominator >= whole * share.numerator;
}
bool AtMost(int part, int whole, Fraction share) {
    return part * share.denominator <= whole * share.numerator;
}

// The box of a region's runs as they are met, row by row.
struct RunBox {
    int left = INT32_MAX, top = INT32_MAX;
    int right = -1, bottom = -1;  // the last column and row, inclusive
    void Add(int x, int end, int y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, end - 1);
        bottom = std::max(bottom, y);
    }
    cv::Rect Box() const { return cv::Rect(left, top, right - left + 1, bottom - top + 1); }
};

// The columns a region's runs span in some of its rows: [from, to).
struct ColumnSpan {
    int from = INT32_MAX, to = -1;
    void Add(int x, int end) {
        from = std::min(from, x);
        to = std::max(to, end);
    }
    bool Holds() const { return to > from; }
    int Width() const { return to - from; }
};

// A quarter of a region's height: its upper and lower quarters tell a fan's top from its body.
constexpr int kQuarters = 4;
bool InUpperQuarter(const cv::Rect& box, int y) { return (y - box.y) * kQuarters < box.height; }
bool InLowerQuarter(const cv::Rect& box, int y) { return (box.br().y - y) * kQuarters <= box.height; }

// A fan narrows towards its apex: its upper quarter spans at most three quarters of the
// columns its lower quarter spans.
constexpr Fraction kTaper{3, 4};
bool TapersUp(const ColumnSpan& upper, const ColumnSpan& lower) {
    return upper.Holds() && lower.Holds() && AtMost(upper.Width(), lower.Width(), kTaper);
}

// Fewest pixels a region needs for its levels to be judged at all (a patch of four by four):
// fewer hold too few levels for an entropy to mean anything.
constexpr double kLeastMeasuredPixels = 16.0;

}  // namespace

// Box, pixel count and level statistics of every region labelled in `mask` (labels 1 ..
// count-1). The boxes come from one pass over the mask's runs: the image library's
// statistics pass costs several times its labelling.
std::vector<Region> DescribeRegions(const cv::Mat& mask, const cv::Mat& labels, int count,
                                    const cv::Mat& gray) {
    std::vector<Region> regions(static_cast<size_t>(std::max(0, count - 1)));
    std::vector<RunBox> extents(static_cast<size_t>(count));
    std::vector<int32_t> areas(static_cast<size_t>(count), 0);
    const int cols = labels.cols;
    for (int y = 0; y < labels.rows; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        ForEachRun(mask.ptr<uint8_t>(y), 0, cols, [&](int x, int end) {
            const int32_t label = l[x];
            extents[static_cast<size_t>(label)].Add(x, end, y);
            areas[static_cast<size_t>(label)] += end - x;
        });
    }
    const double least =
        std::max(kLeastMeasuredPixels, kLeastRegionShare * static_cast<double>(gray.total()));
    std::vector<int32_t> slot(static_cast<size_t>(count), -1);
    int32_t measured = 0;
    cv::Rect reach;  // the boxes of the measured regions together: the levels are read there only
    for (int i = 1; i < count; ++i) {
        Region& region = regions[static_cast<size_t>(i - 1)];
        region.box = extents[static_cast<size_t>(i)].Box();
        region.pixels = areas[static_cast<size_t>(i)];
        const double fill = static_cast<double>(region.pixels) / region.box.area();
        if (region.pixels >= least && fill >= kLeastFill) {
            slot[static_cast<size_t>(i)] = measured++;
            reach |= region.box;
        }
    }
    std::vector<int32_t> histograms(static_cast<size_t>(measured) * 256, 0);
    // The columns each measured region spans in its upper and in its lower quarter.
    struct Quarters {
        ColumnSpan upper, lower;
    };
    std::vector<Quarters> quarters(static_cast<size_t>(measured));
    for (int y = reach.y; y < reach.br().y; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        const uint8_t* g = gray.ptr<uint8_t>(y);
        ForEachRun(mask.ptr<uint8_t>(y), reach.x, reach.br().x, [&](int x, int end) {
            const int32_t s = slot[static_cast<size_t>(l[x])];
            if (s < 0) return;
            int32_t* histogram = &histograms[static_cast<size_t>(s) * 256];
            for (int i = x; i < end; ++i) ++histogram[g[i]];
            const cv::Rect& box = regions[static_cast<size_t>(l[x] - 1)].box;
            Quarters& q = quarters[static_cast<size_t>(s)];
            if (InUpperQuarter(box, y)) {
                q.upper.Add(x, end);
            } else if (InLowerQuarter(box, y)) {
                q.lower.Add(x, end);
            }
        });
    }
    for (int i = 1; i < count; ++i) {
        const int32_t s = slot[static_cast<size_t>(i)];
        if (s < 0) continue;
        Region& region = regions[static_cast<size_t>(i - 1)];
        double spread = 0.0;
        JudgeLevels(&histograms[static_cast<size_t>(s) * 256], region.pixels, &region.entropy, &spread);
        region.scanLike = region.entropy >= kLeastEntropy && spread >= kLeastSpreadShare;
        const Quarters& q = quarters[static_cast<size_t>(s)];
        region.tapersUp = TapersUp(q.upper, q.lower);
    }
    return regions;
}

// Marks in `reached` (0/255, zero where nothing is reached yet) every pixel of `support`
// 8-connected to one of `seeds`, the seeds' stack consumed: a span fill, each span marked
// once and the lines above and below read from one pixel before it to one after.
void FillFrom(const cv::Mat& support, std::vector<cv::Point>* seeds, cv::Mat* reached) {
    const int rows = support.rows, cols = support.cols;
    while (!seeds->empty()) {
        const cv::Point seed = seeds->back();
        seeds->pop_back();
        const uint8_t* s = support.ptr<uint8_t>(seed.y);
        uint8_t* r = reached->ptr<uint8_t>(seed.y);
        if (!s[seed.x] || r[seed.x]) continue;
        // Spans are whole runs of the support, so a run is reached all at once or not at all.
        int left = seed.x, right = seed.x + 1;
        while (left > 0 && s[left - 1]) --left;
        while (right < cols && s[right]) ++right;
        std::fill(r + left, r + right, 255);
        const int from = std::max(0, left - 1), to = std::min(cols, right + 1);
        for (const int y : {seed.y - 1, seed.y + 1}) {
            if (y < 0 || y >= rows) continue;
            const uint8_t* nr = reached->ptr<uint8_t>(y);
            ForEachRun(support.ptr<uint8_t>(y), from, to, [&](int x, int) {
                if (!nr[x]) seeds->emplace_back(x, y);
            });
        }
    }
}

int Gap(const cv::Rect& a, const cv::Rect& b) {
    const int gx = std::max({0, a.x - b.br().x, b.x - a.br().x});
    const int gy = std::max({0, a.y - b.br().y, b.y - a.br().y});
    return std::max(gx, gy);
}

namespace {

int Overlap1D(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

int ColumnOverlap(const cv::Rect& a, const cv::Rect& b) { return Overlap1D(a.x, a.br().x, b.x, b.br().x); }

// The scan grown so far: its members' boxes together and its largest member.
struct Cluster {
    cv::Rect box;
    int32_t largest = 0;  // pixels
};

Cluster ClusterOf(const std::vector<Region>& regions, const std::vector<size_t>& members) {
    Cluster cluster;
    for (const size_t m : members) {
        cluster.box |= regions[m].box;
        cluster.largest = std::max(cluster.largest, regions[m].pixels);
    }
    return cluster;
}

// A fan's near field, apart from the rest across a dark stretch: textured, above the scan
// wholly in its columns, narrowing up to the apex, and no farther above than a stacked view.
bool FanTipAbove(const Region& region, const cv::Rect& cluster) {
    const cv::Rect& box = region.box;
    return region.tapersUp && region.entropy >= kLeastEntropy && box.br().y <= cluster.y &&
           ColumnOverlap(box, cluster) == box.width && Gap(box, cluster) <= kStackGap * cluster.height;
}

// Mostly inside the scan's box: a piece of the same view.
constexpr Fraction kMostlyInside{1, 2};
bool MostlyInside(const cv::Rect& box, const cv::Rect& cluster) {
    return AtLeast((box & cluster).area(), box.area(), kMostlyInside);
}

// In the scan's columns: nine tenths of the piece's width over them.
constexpr Fraction kInColumns{9, 10};
// A Doppler or M-mode strip below a 2D view spans at least nine tenths of the view's
// columns and is a quarter of its height at least; a toolbar is a thin bar.
constexpr Fraction kStripSpan{9, 10};
constexpr Fraction kStripHeight{1, 4};
// Across a narrow gap a piece below must span a quarter of the scan's width: narrower it is
// a toolbar button, which compression rings into evidence. Across a wider gap a piece
// below must span half of it.
constexpr Fraction kPieceBelowWidth{1, 4};
constexpr Fraction kViewBelowWidth{1, 2};

// A strip below the scan: spans its columns and is a fair share of its height.
bool StripBelow(const cv::Rect& box, const cv::Rect& cluster) {
    return box.y >= cluster.br().y && AtLeast(box.height, cluster.height, kStripHeight) &&
           AtLeast(ColumnOverlap(box, cluster), cluster.width, kStripSpan);
}

// In the scan's columns and close above or below it: a dark gap of the same view, or a
// second view stacked on the first. A piece across a narrow gap belongs to the same view
// whatever its size, unless it lies below and is narrow; across a wider gap it must span a
// good part of the scan's width. A 2D view above a time strip may be small; below the scan,
// small pieces are toolbar buttons more often than views.
bool Stacked(const cv::Rect& box, const cv::Rect& cluster, int gap) {
    const bool inColumns = AtLeast(ColumnOverlap(box, cluster), box.width, kInColumns);
    const bool above = box.br().y <= cluster.y;
    const bool below = box.y >= cluster.br().y;
    const bool nearPiece =
        gap <= kPieceGap * cluster.height && (!below || AtLeast(box.width, cluster.width, kPieceBelowWidth));
    const bool stackedView =
        gap <= kStackGap * cluster.height && (above || AtLeast(box.width, cluster.width, kViewBelowWidth));
    return (inColumns || StripBelow(box, cluster)) && (nearPiece || stackedView);
}

// Sides line up within a pixel per fifty of the width, at least 2: the evidence's edges
// fray by a pixel or two along a straight side.
constexpr int kWidthPerAlignPixel = 50;
constexpr int kLeastAlign = 2;
int AlignTolerance(int width) { return std::max(kLeastAlign, width / kWidthPerAlignPixel); }

bool SameSides(const cv::Rect& a, const cv::Rect& b, int align) {
    return std::abs(a.x - b.x) <= align && std::abs(a.br().x - b.br().x) <= align;
}

// A rectangle's sides are straight: a piece whose both sides line up with the scan's is the
// same rectangle across a dark (anechoic) stretch.
bool SameRectangle(const cv::Rect& box, const cv::Rect& cluster, int gap) {
    return SameSides(box, cluster, AlignTolerance(cluster.width)) && gap <= kAlignedGap * cluster.height;
}

// A view beside the scan of a comparable size, across a gap small for both.
bool ComparableBeside(const Region& region, const Cluster& cluster, int gap) {
    const cv::Rect& box = region.box;
    const int smaller = std::min(box.width, box.height);
    return region.pixels >= kComparableView * cluster.largest &&
           gap <= kBesideGap * std::min(smaller, std::min(cluster.box.width, cluster.box.height));
}

// A fan's tip is the top of the view below when that lies inside its sides drawn on down,
// as a fan's body does (a strip below a small view reaches beyond them).
bool TopOfViewBelow(const cv::Rect& box, const cv::Rect& cluster) {
    const double spread = 0.5 * box.width / std::max(1, box.height);
    const double reachX = spread * (cluster.br().y - box.y);
    const double middle = box.x + 0.5 * box.width;
    return cluster.x >= middle - reachX && cluster.br().x <= middle + reachX;
}

}  // namespace

// Grows the scan from the seed; marks each region's verdict. Returns the member indices.
std::vector<size_t> GrowScan(std::vector<Region>& regions, size_t seed) {
    std::vector<size_t> members{seed};
    regions[seed].verdict = RegionVerdict::kSeed;
    bool grew = true;
    while (grew) {
        grew = false;
        const Cluster cluster = ClusterOf(regions, members);
        for (size_t i = 0; i < regions.size(); ++i) {
            Region& region = regions[i];
            if (region.verdict == RegionVerdict::kSeed || region.verdict == RegionVerdict::kJoined) continue;
            const cv::Rect& box = region.box;
            const bool fanTip = FanTipAbove(region, cluster.box);
            if (!region.scanLike && !fanTip) continue;
            const int gap = Gap(box, cluster.box);
            if (MostlyInside(box, cluster.box) || Stacked(box, cluster.box, gap) ||
                SameRectangle(box, cluster.box, gap) || ComparableBeside(region, cluster, gap) || fanTip) {
                region.nearField = fanTip && TopOfViewBelow(box, cluster.box);
                region.verdict = RegionVerdict::kJoined;
                members.push_back(i);
                grew = true;
            }
        }
    }
    for (Region& region : regions)
        if (region.verdict == RegionVerdict::kNotScan && region.scanLike)
            region.verdict = RegionVerdict::kApart;
    return members;
}

namespace {

// A fan's near field across a dark stretch is the top of the view below it: the upper box
// wholly above the lower and in its columns.
bool NearFieldOnTop(const cv::Rect& a, const cv::Rect& b) {
    const cv::Rect& upper = a.y <= b.y ? a : b;
    const cv::Rect& lower = a.y <= b.y ? b : a;
    return upper.br().y <= lower.y && ColumnOverlap(upper, lower) == upper.width;
}

bool HoldsNearField(const std::vector<Region>& regions, const std::vector<size_t>& group) {
    for (const size_t m : group)
        if (regions[m].nearField) return true;
    return false;
}

// Two groups of members are one view when their boxes touch (within `reach` pixels), lie
// mostly inside one another, stand one above the other with the same sides (one rectangle
// across a dark stretch), or one is a fan's near field on top of the other.
bool OneView(const std::vector<Region>& regions, const cv::Rect& a, const std::vector<size_t>& groupA,
             const cv::Rect& b, const std::vector<size_t>& groupB, int reach) {
    const bool within = AtLeast((a & b).area(), std::min(a.area(), b.area()), kMostlyInside);
    const bool sameSides = SameSides(a, b, AlignTolerance(std::max(a.width, b.width)));
    const bool tip =
        (HoldsNearField(regions, groupA) || HoldsNearField(regions, groupB)) && NearFieldOnTop(a, b);
    return within || sameSides || tip || Gap(a, b) <= reach;
}

}  // namespace

// Members that make one view, grouped.
std::vector<std::vector<size_t>> GroupViews(const std::vector<Region>& regions,
                                            const std::vector<size_t>& members, int reach) {
    std::vector<cv::Rect> boxes;
    std::vector<std::vector<size_t>> groups;
    for (const size_t m : members) {
        boxes.push_back(regions[m].box);
        groups.push_back({m});
    }
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t a = 0; a < boxes.size() && !merged; ++a) {
            for (size_t b = a + 1; b < boxes.size() && !merged; ++b) {
                if (!OneView(regions, boxes[a], groups[a], boxes[b], groups[b], reach)) continue;
                boxes[a] |= boxes[b];
                groups[a].insert(groups[a].end(), groups[b].begin(), groups[b].end());
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(b));
                merged = true;
            }
        }
    }
    return groups;
}

}  // namespace vistrel::refine

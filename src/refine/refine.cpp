// The refined locator. Everything is decided on the reduced image that the shared analysis
// made; only the final edges are snapped on the caller's pixels.
//
// 1. Background: the most common gray level, when enough of the screen holds it, and the
//    median roughness there (the noise floor).
// 2. Evidence: lit (away from the background) and rough (away from its 3x3 mean) pixels,
//    smoothed and opened, so that text, lines and ticks drop out. Support: every textured
//    pixel that differs from the background at all, or carries colour. Plain interface
//    bars (mostly one level, as smooth as the background) are cleared from both.
// 3. Regions of the evidence are scan-like by their entropy, level spread and fill. The scan
//    grows from the region under CropImage's answer: regions inside it, views of a
//    comparable size, and views stacked above or below it join.
// 4. Each view's support is fitted with a fan (two straight sides through an apex,
//    symmetric, closed by an arc) or a rectangle; the fitted shape recovers dark flanks.
// 5. Edges are snapped on the caller's pixels; the confidence weighs how well the support
//    fills the shape, how clean its surround is, and whether CropImage's answer agrees.
#include "refine.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "reduction.h"

namespace vistrel::refine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Levels within this distance of the mode count as background.
constexpr int kBackgroundBand = 3;
// Share of the screen the background must cover to be one.
constexpr double kBackgroundShare = 0.05;
// Median roughness above which the common level is texture, not a background.
constexpr double kFlattestNoise = 2.0;
// Least share of the screen the whole scan covers.
constexpr double kLeastScanShare = 0.04;
// Least share of the screen a region of evidence must cover.
constexpr double kLeastRegionShare = 0.001;
// Scan-like: entropy in bits, effective levels against the level span, fill of its box.
constexpr double kLeastEntropy = 3.5;
constexpr double kLeastSpreadShare = 0.25;
constexpr double kLeastFill = 0.25;
// A view beside the scan joins when it is at least this share of the largest view.
constexpr double kComparableView = 0.2;
// A view above or below joins across a gap up to this share of the scan's height; one
// beside it across this share of the smaller side.
constexpr double kStackGap = 0.5;
constexpr double kBesideGap = 0.3;
constexpr double kPieceGap = 0.1;
// Most the support may widen a fan beyond its fitted sides.
constexpr double kWidestWidening = 8.0 * kPi / 180.0;
// A bar is smooth like the background: this share of its main level at most as rough as
// the background's median, against the background's own share.
constexpr double kBarSmoothness = 0.75;
// Largest share of support around a confident answer.
constexpr double kCleanSurround = 0.1;
// Least IoU with CropImage's answer for a high confidence.
constexpr double kAgreeingAnswer = 0.9;
// A fan's side is at least 14 degrees off vertical.
constexpr double kLeastSideSlope = 0.25;
// The result is the whole image once it spans this share of both sides.
constexpr double kWholeImageSpan = 0.9;
// ... or this share when it also reaches three edges of the screen.
constexpr double kScanOnlySpan = 0.8;

struct Background {
    bool present = false;
    int level = 0;
    double noise = 0.0;
    int roughLevel = 1;  // least roughness above the background's own: twice its median, plus one
    double smoothShare = 1.0;  // share of the background no rougher than its median
};

struct Region {
    cv::Rect box;
    int32_t pixels = 0;
    double entropy = 0.0;
    bool scanLike = false;
    RegionVerdict verdict = RegionVerdict::kNotScan;
};

struct FittedView {
    cv::Rect box;                  // reduced-image pixels
    ScanKind kind = ScanKind::kOther;
    std::vector<cv::Point2d> outline;
    double coverage = 0.0;         // support inside the fitted shape
    double symmetry = 0.0;         // smaller over larger side slope of a fan
};

int MedianOfHistogram(const std::array<int64_t, 256>& histogram, int64_t total) {
    int64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (seen * 2 >= total) return v;
    }
    return 255;
}

Background FindBackground(const cv::Mat& gray, const cv::Mat& rough) {
    // Four tables in turn: one level fills most of a screen, and counting it into a single
    // table makes every count wait for the one before.
    std::array<std::array<int32_t, 256>, 4> quarter{};
    std::array<int64_t, 256> levels{};
    for (int y = 0; y < gray.rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 4 <= gray.cols; x += 4) {
            ++quarter[0][g[x]];
            ++quarter[1][g[x + 1]];
            ++quarter[2][g[x + 2]];
            ++quarter[3][g[x + 3]];
        }
        for (; x < gray.cols; ++x) ++quarter[0][g[x]];
    }
    for (int v = 0; v < 256; ++v)
        for (const std::array<int32_t, 256>& q : quarter) levels[static_cast<size_t>(v)] += q[static_cast<size_t>(v)];
    const int mode = static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    int64_t near = 0;
    for (int v = std::max(0, mode - kBackgroundBand); v <= std::min(255, mode + kBackgroundBand); ++v)
        near += levels[v];
    Background background;
    if (static_cast<double>(near) < kBackgroundShare * static_cast<double>(gray.total())) return background;
    // Roughness at the background's level (first half) and elsewhere, in four tables again.
    std::array<std::array<int32_t, 512>, 4> split{};
    const auto slot = [mode](uint8_t g, uint8_t r) { return (std::abs(g - mode) <= kBackgroundBand ? 0 : 256) + r; };
    for (int y = 0; y < gray.rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const uint8_t* r = rough.ptr<uint8_t>(y);
        int x = 0;
        for (; x + 4 <= gray.cols; x += 4) {
            ++split[0][static_cast<size_t>(slot(g[x], r[x]))];
            ++split[1][static_cast<size_t>(slot(g[x + 1], r[x + 1]))];
            ++split[2][static_cast<size_t>(slot(g[x + 2], r[x + 2]))];
            ++split[3][static_cast<size_t>(slot(g[x + 3], r[x + 3]))];
        }
        for (; x < gray.cols; ++x) ++split[0][static_cast<size_t>(slot(g[x], r[x]))];
    }
    std::array<int64_t, 256> roughness{};
    std::array<int64_t, 256> elsewhere{};
    for (size_t v = 0; v < 256; ++v) {
        for (const std::array<int32_t, 512>& q : split) {
            roughness[v] += q[v];
            elsewhere[v] += q[v + 256];
        }
    }
    background.level = mode;
    background.noise = MedianOfHistogram(roughness, near);
    background.roughLevel = static_cast<int>(2.0 * background.noise) + 1;
    int64_t smooth = 0;
    for (int v = 0; v <= static_cast<int>(background.noise); ++v) smooth += roughness[static_cast<size_t>(v)];
    background.smoothShare = static_cast<double>(smooth) / static_cast<double>(near);
    const int64_t rest = static_cast<int64_t>(gray.total()) - near;
    const double restNoise = rest > 0 ? MedianOfHistogram(elsewhere, rest) : 0.0;
    // A flat background is smooth where it lies and smoother than the rest of the screen;
    // speckle has a common level too, but it is as rough there as anywhere.
    background.present = background.noise <= kFlattestNoise && 2.0 * background.noise < std::max(1.0, restNoise);
    if (!background.present) {
        background.noise = 0.0;
        background.roughLevel = 1;
    }
    return background;
}

// Largest channel minus smallest of the reduced colour image, sampled straight from the
// caller's pixels at the reduced size: 0 for gray, high for Doppler colour and colour bars.
// Each reduced pixel takes the first source row the linear reduction weighs and, on it, the
// middle pixel of an odd factor or the middle two of an even one: colour detection needs
// no more, and one row in a factor is all the memory it reads. Pixels at the background's
// gray level are left 0 unread: colour there would be too dark to count.
cv::Mat Chroma(const uint8_t* pixels, const ImageInfo& info, int f, const cv::Mat& gray, int background) {
    const cv::Size reduced = gray.size();
    cv::Mat chroma(reduced, CV_8UC1);
    const int channels = info.channels;
    const bool pair = f % 2 == 0;
    const int lead = pair ? f / 2 - 1 : (f - 1) / 2;  // first source pixel taken
    const std::ptrdiff_t second = pair ? channels : 0;
    for (int y = 0; y < reduced.height; ++y) {
        const uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y * f + lead) * info.stride +
                           static_cast<std::ptrdiff_t>(lead) * channels;
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(f) * channels;
        const uint8_t* level = gray.ptr<uint8_t>(y);
        uint8_t* out = chroma.ptr<uint8_t>(y);
        for (int x = 0; x < reduced.width; ++x, p += step) {
            if (std::abs(level[x] - background) <= kBackgroundBand) {
                out[x] = 0;
                continue;
            }
            const int b = (p[0] + p[second] + 1) >> 1;
            const int g = (p[1] + p[second + 1] + 1) >> 1;
            const int r = (p[2] + p[second + 2] + 1) >> 1;
            out[x] = static_cast<uint8_t>(std::max({b, g, r}) - std::min({b, g, r}));
        }
    }
    return chroma;
}

// 0/255 where a box mean of `mask` over `side` pixels reaches `share`.
cv::Mat Dense(const cv::Mat& mask, int side, double share) {
    cv::Mat mean;
    cv::blur(mask, mean, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat dense;
    cv::threshold(mean, dense, 255.0 * share - 0.5, 255, cv::THRESH_BINARY);
    return dense;
}

// Rows and columns that are mostly one level other than the background: interface bars
// (an information band, a toolbar, a side panel). A scan row is never mostly one level,
// unless that level is the background's around a fan.
void ClearPlainBars(const cv::Mat& gray, const cv::Mat& rough, const Background& background, cv::Mat* evidence,
                    cv::Mat* support) {
    // Mostly one level other than the background's, and no rougher there than the
    // background: a dim, echo-free part of a scan is nearly one level too, but it carries
    // the scan's noise where the interface has the background's.
    const auto plain = [&](const uint8_t* line, const uint8_t* lineRough, int length) {
        // Half of the line at the background's level already rules out another one.
        int atBackground = 0;
        for (int i = 0; i < length; ++i) atBackground += std::abs(line[i] - background.level) <= kBackgroundBand;
        if (atBackground * 2 >= length) return false;
        std::array<int32_t, 256> counts{};
        for (int i = 0; i < length; ++i) ++counts[line[i]];
        // The first fullest level: the largest count in a pass without a running index, then
        // where it first occurs.
        int32_t most = 0;
        for (const int32_t c : counts) most = std::max(most, c);
        int mode = 0;
        while (counts[static_cast<size_t>(mode)] != most) ++mode;
        if (std::abs(mode - background.level) <= kBackgroundBand) return false;
        int near = 0, smooth = 0;
        for (int i = 0; i < length; ++i) {
            if (std::abs(line[i] - mode) > kBackgroundBand) continue;
            ++near;
            smooth += lineRough[i] <= background.noise;
        }
        return near * 2 >= length && smooth >= kBarSmoothness * background.smoothShare * near;
    };
    // A bar is at least a few lines wide; a lone plain line inside a scan is not one.
    constexpr int kLeastBar = 3;
    const auto plainRuns = [&](const cv::Mat& lines, const cv::Mat& linesRough) {
        std::vector<uint8_t> cleared(static_cast<size_t>(lines.rows), 0);
        std::vector<uint8_t> isPlain(static_cast<size_t>(lines.rows), 0);
        for (int i = 0; i < lines.rows; ++i)
            isPlain[static_cast<size_t>(i)] = plain(lines.ptr<uint8_t>(i), linesRough.ptr<uint8_t>(i), lines.cols);
        for (int i = 0; i < lines.rows;) {
            int j = i;
            while (j < lines.rows && isPlain[static_cast<size_t>(j)]) ++j;
            if (j - i >= kLeastBar) std::fill(cleared.begin() + i, cleared.begin() + j, 1);
            i = std::max(i + 1, j);
        }
        return cleared;
    };
    const std::vector<uint8_t> rows = plainRuns(gray, rough);
    cv::Mat transposed, transposedRough;
    cv::transpose(gray, transposed);
    cv::transpose(rough, transposedRough);
    const std::vector<uint8_t> cols = plainRuns(transposed, transposedRough);
    for (int y = 0; y < gray.rows; ++y) {
        if (!rows[static_cast<size_t>(y)]) continue;
        evidence->row(y).setTo(0);
        support->row(y).setTo(0);
    }
    for (int x = 0; x < gray.cols; ++x) {
        if (!cols[static_cast<size_t>(x)]) continue;
        evidence->col(x).setTo(0);
        support->col(x).setTo(0);
    }
}

// Entropy (bits) and effective level count against the 1-99 % span of a histogram.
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
        if (!loSet && seen * 100.0 >= total * 1.0) {
            lo = v;
            loSet = true;
        }
        if (seen * 100.0 >= total * 99.0) {
            hi = v;
            break;
        }
    }
    *entropy = h;
    *spreadShare = std::pow(2.0, h) / (hi - lo + 1);
}

// Box, pixel count and level statistics of every labelled region (labels 1 .. count-1).
// The boxes come from one pass over the labels: the image library's statistics pass
// costs several times its labelling.
std::vector<Region> DescribeRegions(const cv::Mat& labels, int count, const cv::Mat& gray) {
    std::vector<Region> regions(static_cast<size_t>(std::max(0, count - 1)));
    std::vector<cv::Vec4i> extents(static_cast<size_t>(count), cv::Vec4i(INT32_MAX, INT32_MAX, -1, -1));
    std::vector<int32_t> areas(static_cast<size_t>(count), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        // Labels come in runs along a row: one update per run.
        for (int x = 0; x < labels.cols;) {
            const int32_t label = l[x];
            int end = x + 1;
            while (end < labels.cols && l[end] == label) ++end;
            if (label != 0) {
                cv::Vec4i& e = extents[static_cast<size_t>(label)];
                e[0] = std::min(e[0], x);
                e[1] = std::min(e[1], y);
                e[2] = std::max(e[2], end - 1);
                e[3] = std::max(e[3], y);
                areas[static_cast<size_t>(label)] += end - x;
            }
            x = end;
        }
    }
    const double least = std::max(16.0, kLeastRegionShare * static_cast<double>(gray.total()));
    std::vector<int32_t> slot(static_cast<size_t>(count), -1);
    int32_t measured = 0;
    for (int i = 1; i < count; ++i) {
        Region& region = regions[static_cast<size_t>(i - 1)];
        const cv::Vec4i& e = extents[static_cast<size_t>(i)];
        region.box = cv::Rect(e[0], e[1], e[2] - e[0] + 1, e[3] - e[1] + 1);
        region.pixels = areas[static_cast<size_t>(i)];
        const double fill = static_cast<double>(region.pixels) / region.box.area();
        if (region.pixels >= least && fill >= kLeastFill) slot[static_cast<size_t>(i)] = measured++;
    }
    std::vector<int32_t> histograms(static_cast<size_t>(measured) * 256, 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        const uint8_t* g = gray.ptr<uint8_t>(y);
        for (int x = 0; x < labels.cols; ++x) {
            const int32_t s = slot[static_cast<size_t>(l[x])];
            if (s >= 0) ++histograms[static_cast<size_t>(s) * 256 + g[x]];
        }
    }
    for (int i = 1; i < count; ++i) {
        const int32_t s = slot[static_cast<size_t>(i)];
        if (s < 0) continue;
        Region& region = regions[static_cast<size_t>(i - 1)];
        double spread = 0.0;
        JudgeLevels(&histograms[static_cast<size_t>(s) * 256], region.pixels, &region.entropy, &spread);
        region.scanLike = region.entropy >= kLeastEntropy && spread >= kLeastSpreadShare;
    }
    return regions;
}

int Gap(const cv::Rect& a, const cv::Rect& b) {
    const int gx = std::max({0, a.x - b.br().x, b.x - a.br().x});
    const int gy = std::max({0, a.y - b.br().y, b.y - a.br().y});
    return std::max(gx, gy);
}

int Overlap1D(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

// Grows the scan from the seed; marks each region's verdict. Returns the member indices.
std::vector<size_t> GrowScan(std::vector<Region>& regions, size_t seed) {
    std::vector<size_t> members{seed};
    regions[seed].verdict = RegionVerdict::kSeed;
    bool grew = true;
    while (grew) {
        grew = false;
        cv::Rect cluster;
        int32_t largest = 0;
        for (const size_t m : members) {
            cluster |= regions[m].box;
            largest = std::max(largest, regions[m].pixels);
        }
        for (size_t i = 0; i < regions.size(); ++i) {
            Region& region = regions[i];
            if (!region.scanLike || region.verdict == RegionVerdict::kSeed ||
                region.verdict == RegionVerdict::kJoined)
                continue;
            const cv::Rect& box = region.box;
            const bool inside = (box & cluster).area() * 2 >= box.area();
            const int smaller = std::min(box.width, box.height);
            const int gap = Gap(box, cluster);
            // In the scan's columns and close above or below it: a dark gap of the same
            // view, or a second view stacked on the first.
            // A piece across a narrow gap belongs to the same view whatever its size; across
            // a wider one it must span a good part of the scan's width.
            const bool inColumns = Overlap1D(box.x, box.br().x, cluster.x, cluster.br().x) * 10 >= box.width * 9;
            // A 2D view above a time strip may be small; below the scan, small pieces are
            // toolbar buttons more often than views.
            const bool above = box.br().y <= cluster.y;
            const bool stacked = inColumns && (gap <= kPieceGap * cluster.height ||
                                               (gap <= kStackGap * cluster.height &&
                                                (above || box.width * 2 >= cluster.width)));
            const bool comparable = region.pixels >= kComparableView * largest &&
                                    gap <= kBesideGap * std::min(smaller, std::min(cluster.width, cluster.height));
            if (inside || stacked || comparable) {
                region.verdict = RegionVerdict::kJoined;
                members.push_back(i);
                grew = true;
            }
        }
    }
    for (Region& region : regions)
        if (region.verdict == RegionVerdict::kNotScan && region.scanLike) region.verdict = RegionVerdict::kApart;
    return members;
}

// Members whose boxes touch (within `reach` pixels) or lie mostly inside one another form
// one view.
std::vector<std::vector<size_t>> GroupViews(const std::vector<Region>& regions, const std::vector<size_t>& members,
                                            int reach) {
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
                const bool within = (boxes[a] & boxes[b]).area() * 2 >= std::min(boxes[a].area(), boxes[b].area());
                if (!within && Gap(boxes[a], boxes[b]) > reach) continue;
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

double Quantile(std::vector<double>* values, double q) {
    if (values->empty()) return 0.0;
    const size_t k = std::min(values->size() - 1, static_cast<size_t>(q * static_cast<double>(values->size())));
    std::nth_element(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(k), values->end());
    return (*values)[k];
}

// Row ends of the support in a view: for each row the leftmost and rightmost pixel.
struct RowEnds {
    std::vector<int> left, right;  // -1 where the row holds none
    int top = -1, bottom = -1;
};

RowEnds MeasureRows(const cv::Mat& view) {
    RowEnds ends;
    ends.left.assign(static_cast<size_t>(view.rows), -1);
    ends.right.assign(static_cast<size_t>(view.rows), -1);
    for (int y = 0; y < view.rows; ++y) {
        const uint8_t* p = view.ptr<uint8_t>(y);
        int lo = -1, hi = -1;
        for (int x = 0; x < view.cols; ++x) {
            if (!p[x]) continue;
            if (lo < 0) lo = x;
            hi = x;
        }
        ends.left[static_cast<size_t>(y)] = lo;
        ends.right[static_cast<size_t>(y)] = hi;
        if (lo >= 0) {
            if (ends.top < 0) ends.top = y;
            ends.bottom = y;
        }
    }
    return ends;
}

// The left and right ends of rows `from` .. `to` that hold support, as edge points x(y).
void CollectEdges(const RowEnds& ends, int from, int to, std::vector<cv::Point2f>* left,
                  std::vector<cv::Point2f>* right) {
    for (int y = std::max(from, 0); y <= to && y < static_cast<int>(ends.left.size()); ++y) {
        const int lo = ends.left[static_cast<size_t>(y)];
        if (lo < 0) continue;
        left->emplace_back(static_cast<float>(lo), static_cast<float>(y));
        right->emplace_back(static_cast<float>(ends.right[static_cast<size_t>(y)] + 1), static_cast<float>(y));
    }
}

// Slope dx/dy and offset of a line fitted to edge points x(y) by least squares, refitted
// without the points beyond twice the median distance (a corner, a stray row) until the
// kept points stay the same, and the median distance of the points from it.
bool FitEdge(const std::vector<cv::Point2f>& points, double* slope, double* offset, double* residual) {
    if (points.size() < 4) return false;
    std::vector<uint8_t> use(points.size(), 1);
    std::vector<double> distances(points.size());
    for (int pass = 0; pass < 8; ++pass) {
        double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (!use[i]) continue;
            n += 1;
            sy += points[i].y;
            sx += points[i].x;
            syy += static_cast<double>(points[i].y) * points[i].y;
            sxy += static_cast<double>(points[i].x) * points[i].y;
        }
        const double spread = n * syy - sy * sy;
        if (n < 4 || spread <= 0) return false;
        *slope = (n * sxy - sx * sy) / spread;
        *offset = (sx - *slope * sy) / n;
        for (size_t i = 0; i < points.size(); ++i)
            distances[i] = std::abs(points[i].x - (*slope * points[i].y + *offset));
        std::vector<double> sorted = distances;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        *residual = sorted[sorted.size() / 2];
        bool changed = false;
        for (size_t i = 0; i < points.size(); ++i) {
            const uint8_t keep = distances[i] <= 2.0 * *residual + 1.0 ? 1 : 0;
            changed = changed || keep != use[i];
            use[i] = keep;
        }
        if (!changed) break;
    }
    return true;
}

double CoverageOf(const cv::Mat& support, const std::vector<cv::Point2d>& outline) {
    std::vector<cv::Point> polygon;
    for (const cv::Point2d& p : outline) polygon.emplace_back(cvRound(p.x), cvRound(p.y));
    // Drawn in the polygon's own box: the same pixels as on the whole image, less work.
    const cv::Rect box = cv::boundingRect(polygon) & cv::Rect({}, support.size());
    if (box.empty()) return 0.0;
    for (cv::Point& p : polygon) p -= box.tl();
    cv::Mat shape = cv::Mat::zeros(box.size(), CV_8UC1);
    cv::fillPoly(shape, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255));
    const int area = cv::countNonZero(shape);
    if (area == 0) return 0.0;
    cv::Mat both;
    cv::bitwise_and(shape, support(box), both);
    return static_cast<double>(cv::countNonZero(both)) / area;
}

// The box of the rows and columns that hold at least a tenth of the fullest one: a stray
// row or column of support does not widen it.
cv::Rect DenseExtent(const cv::Mat& support) {
    std::vector<int> rows(static_cast<size_t>(support.rows), 0), cols(static_cast<size_t>(support.cols), 0);
    for (int y = 0; y < support.rows; ++y) {
        const uint8_t* p = support.ptr<uint8_t>(y);
        for (int x = 0; x < support.cols; ++x) {
            if (!p[x]) continue;
            ++rows[static_cast<size_t>(y)];
            ++cols[static_cast<size_t>(x)];
        }
    }
    const auto span = [](const std::vector<int>& counts, int* lo, int* hi) {
        const int most = *std::max_element(counts.begin(), counts.end());
        *lo = -1;
        for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
            if (counts[static_cast<size_t>(i)] * 10 < most || most == 0) continue;
            if (*lo < 0) *lo = i;
            *hi = i;
        }
    };
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    span(cols, &x0, &x1);
    span(rows, &y0, &y1);
    if (x0 < 0 || y0 < 0) return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::vector<cv::Point2d> Corners(const cv::Rect& r) {
    return {cv::Point2d(r.x, r.y), cv::Point2d(r.br().x, r.y), cv::Point2d(r.br().x, r.br().y),
            cv::Point2d(r.x, r.br().y)};
}

// A fan fitted to the support: sides from the row ends of its upper part (the near field
// shows the sides best), the angle from the wider side and from where the support reaches,
// the radius from the deepest support. False when the support does not look like a fan.
bool FitFan(const cv::Mat& support, const cv::Rect& extent, FittedView* fan) {
    const RowEnds ends = MeasureRows(support);
    if (ends.top < 0) return false;
    const int top = std::max(ends.top, extent.y);
    const int height = extent.br().y - top;
    std::vector<cv::Point2f> leftPoints, rightPoints;
    CollectEdges(ends, top + height / 20, top + height * 3 / 5, &leftPoints, &rightPoints);
    double aL = 0, bL = 0, aR = 0, bR = 0, eL = 0, eR = 0;
    if (!FitEdge(leftPoints, &aL, &bL, &eL) || !FitEdge(rightPoints, &aR, &bR, &eR)) return false;
    // Upright sides below the middle make a rectangle with rounded or cut top corners.
    std::vector<cv::Point2f> lowerLeft, lowerRight;
    CollectEdges(ends, top + height / 2, top + height * 9 / 10, &lowerLeft, &lowerRight);
    double lL = 0, oL = 0, rL = 0, lR = 0, oR = 0, rR = 0;
    if (FitEdge(lowerLeft, &lL, &oL, &rL) && FitEdge(lowerRight, &lR, &oR, &rR) && std::abs(lL) < 0.08 &&
        std::abs(lR) < 0.08)
        return false;
    // A side is straight when its row ends lie on its line, not on a rounded corner.
    const double straight = 0.02 * height + 1.0;
    const bool leftStraight = eL <= straight && aL <= -kLeastSideSlope;
    const bool rightStraight = eR <= straight && aR >= kLeastSideSlope;
    double apexX = 0.0, apexY = 0.0, slope = 0.0, symmetry = 0.0;
    if (leftStraight && rightStraight && std::min(-aL, aR) >= 0.5 * std::max(-aL, aR)) {
        symmetry = std::min(-aL, aR) / std::max(-aL, aR);
        apexY = (bL - bR) / (aR - aL);
        apexX = aL * apexY + bL;
        slope = std::max(-aL, aR);
    } else if (leftStraight || rightStraight) {
        // One side shows, the other is dark: the fan is the shown side and its mirror.
        // The wider straight side is the true one. The arc is deepest on the fan's axis,
        // so the middle of the deepest support rows gives the apex's column, and the
        // shown side the apex's row.
        const bool useLeft = leftStraight && (!rightStraight || -aL >= aR);
        slope = useLeft ? -aL : aR;
        // The other side must still open downwards, if less.
        if ((useLeft ? aR : -aL) < 0.1) return false;
        double middle = 0.0;
        int deepest = 0;
        for (int y = ends.bottom; y >= top && deepest < 3; --y) {
            if (ends.left[static_cast<size_t>(y)] < 0) continue;
            middle += 0.5 * (ends.left[static_cast<size_t>(y)] + ends.right[static_cast<size_t>(y)] + 1);
            ++deepest;
        }
        if (deepest == 0) return false;
        apexX = middle / deepest;
        apexY = useLeft ? (apexX - bL) / aL : (apexX - bR) / aR;
    } else {
        return false;
    }
    if (apexY > top + 0.25 * height || apexY < top - 2.0 * height) return false;
    // The brighter side shows the true angle; dark flanks only narrow the other.
    double halfAngle = std::atan(slope);
    std::vector<double> angles, radii;
    // At most one sample per other row and column of the extent.
    const size_t samples = static_cast<size_t>((extent.width / 2 + 1) * (extent.height / 2 + 1));
    angles.reserve(samples);
    radii.reserve(samples);
    const double deepRows = 0.4 * (extent.br().y - apexY);
    // Every other row and column: the quantiles need the spread, not every pixel.
    for (int y = std::max(top, static_cast<int>(std::ceil(apexY)) + 1); y < extent.br().y; y += 2) {
        const uint8_t* p = support.ptr<uint8_t>(y);
        const double dy = y + 0.5 - apexY;
        for (int x = extent.x; x < extent.br().x; x += 2) {
            if (!p[x]) continue;
            const double dx = x + 0.5 - apexX;
            // Quantiles of the tangent and the squared radius: the same order as of the
            // angle and the radius, without a trigonometric call per pixel.
            // The angle only from the deeper rows: there a halo of a few pixels along a
            // side (compression ringing, blur) moves it least.
            if (dy >= deepRows) angles.push_back(std::abs(dx) / dy);
            radii.push_back(dx * dx + dy * dy);
        }
    }
    // Support beyond the sides widens the fan a little (both sides dim); more than that
    // is a misplaced apex, not a wider fan.
    const double sideAngle = halfAngle;
    halfAngle = std::min({std::max(halfAngle, std::atan(Quantile(&angles, 0.995))), sideAngle + kWidestWidening,
                          80.0 * kPi / 180.0});
    const double radius = std::sqrt(Quantile(&radii, 0.998));
    const double s = std::sin(halfAngle);
    // The side that shows must follow its line most of the way down to the arc; rounded
    // corners of a rectangle follow it only near the top.
    const double cornerY = apexY + radius * std::cos(halfAngle);
    const double tolerance = std::max(2.0, 0.03 * height);
    int rowsAlong = 0, rowsFollowing = 0;
    for (int y = top; y < std::min(static_cast<double>(extent.br().y), cornerY); ++y) {
        const int lo = ends.left[static_cast<size_t>(y)];
        if (lo < 0) continue;
        ++rowsAlong;
        const double dx = std::tan(sideAngle) * (y - apexY);
        const bool leftFollows = std::abs(lo - (apexX - dx)) <= tolerance;
        const bool rightFollows = std::abs(ends.right[static_cast<size_t>(y)] + 1 - (apexX + dx)) <= tolerance;
        rowsFollowing += (leftFollows || rightFollows) ? 1 : 0;
    }
    if (rowsAlong == 0 || rowsFollowing * 2 < rowsAlong) return false;
    // The scan starts where its support does: a convex probe's inner arc lies below the
    // apex, and a phased fan's very tip is often not imaged.
    const double upperEdge = std::max(static_cast<double>(ends.top), apexY);
    const double inner = upperEdge - apexY;
    constexpr int kArcPoints = 32;
    std::vector<cv::Point2d> outline;
    if (inner > 0.04 * radius) {
        const double r0 = inner / std::cos(halfAngle);
        for (int i = 0; i <= kArcPoints / 4; ++i) {
            const double t = -halfAngle + 2 * halfAngle * i / (kArcPoints / 4);
            outline.emplace_back(apexX + r0 * std::sin(t), apexY + r0 * std::cos(t));
        }
    } else {
        outline.emplace_back(apexX, upperEdge);
    }
    for (int i = 0; i <= kArcPoints; ++i) {
        const double t = halfAngle - 2 * halfAngle * i / kArcPoints;
        outline.emplace_back(apexX + radius * std::sin(t), apexY + radius * std::cos(t));
    }
    const double x0 = apexX - radius * s;
    const double x1 = apexX + radius * s;
    const double y1 = apexY + radius;
    fan->kind = ScanKind::kSector;
    fan->symmetry = symmetry;
    fan->outline = outline;
    fan->box = cv::Rect(cvFloor(x0), cvFloor(upperEdge), cvCeil(x1) - cvFloor(x0), cvCeil(y1) - cvFloor(upperEdge));
    return true;
}

// Fits a fan or a rectangle to the support of one view, whichever the support fills better.
FittedView FitView(const cv::Mat& viewSupport) {
    FittedView fitted;
    const cv::Rect extent = DenseExtent(viewSupport);
    if (extent.empty()) return fitted;
    fitted.box = extent;
    fitted.kind = ScanKind::kRectangle;
    fitted.outline = Corners(extent);
    fitted.coverage = CoverageOf(viewSupport, fitted.outline);
    FittedView fan;
    if (FitFan(viewSupport, extent, &fan)) {
        fan.coverage = CoverageOf(viewSupport, fan.outline);
        // A fan much wider than what shows is a fit gone astray.
        // Dark flanks leave a fan less filled than the box of what shows, but not much less.
        const bool believable = fan.box.width <= 2.2 * extent.width && fan.box.height <= 1.3 * extent.height;
        if (believable && fan.coverage >= 0.75 * fitted.coverage) {
            fan.box |= extent;
            fitted = fan;
        }
    }
    return fitted;
}

// Moves each side of `box` (screenshot pixels) to the outermost line within `reach`
// pixels that still holds pixels away from the background.
cv::Rect SnapToPixels(const cv::Rect& box, const uint8_t* pixels, const ImageInfo& info, const Background& background,
                      int litLevel, int reach) {
    const cv::Rect image(0, 0, info.width, info.height);
    const auto lit = [&](int x, int y) {
        const uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * info.stride +
                           static_cast<std::ptrdiff_t>(x) * info.channels;
        const int g = (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14;
        return std::abs(g - background.level) >= litLevel;
    };
    const auto rowLit = [&](int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += lit(x, y) ? 1 : 0;
        return n >= std::max(2, (x1 - x0) / 100);
    };
    const auto colLit = [&](int x, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) n += lit(x, y) ? 1 : 0;
        return n >= std::max(2, (y1 - y0) / 100);
    };
    cv::Rect inside = box & image;
    if (inside.empty()) return box;
    // The first line from `from` towards `to` (inclusive) that `passes`, or `none`.
    const auto first = [](int from, int to, int none, const auto& passes) {
        const int step = from <= to ? 1 : -1;
        for (int i = from; i != to + step; i += step)
            if (passes(i)) return i;
        return none;
    };
    int top = inside.y, bottom = inside.br().y, left = inside.x, right = inside.br().x;
    top = first(std::max(0, inside.y - reach), std::min(inside.y + reach, bottom - 1), top,
                [&](int y) { return rowLit(y, left, right); });
    bottom = first(std::min(info.height - 1, bottom - 1 + reach), std::max(top, bottom - 1 - reach), bottom - 1,
                   [&](int y) { return rowLit(y, left, right); }) + 1;
    left = first(std::max(0, inside.x - reach), std::min(inside.x + reach, right - 1), left,
                 [&](int x) { return colLit(x, top, bottom); });
    right = first(std::min(info.width - 1, right - 1 + reach), std::max(left, right - 1 - reach), right - 1,
                  [&](int x) { return colLit(x, top, bottom); }) + 1;
    return cv::Rect(left, top, right - left, bottom - top);
}

// Share of the support in a ring around `box` as wide as a twentieth of its smaller side.
double SupportAround(const cv::Mat& support, const cv::Rect& box) {
    const int ring = std::max(2, std::min(box.width, box.height) / 20);
    const cv::Rect image({}, support.size());
    const cv::Rect outer = cv::Rect(box.x - ring, box.y - ring, box.width + 2 * ring, box.height + 2 * ring) & image;
    const cv::Rect inner = box & image;
    const int area = outer.area() - inner.area();
    if (area <= 0) return 0.0;
    const int lit = cv::countNonZero(support(outer)) - cv::countNonZero(support(inner));
    return static_cast<double>(lit) / area;
}

double IoU(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = static_cast<double>(a.area()) + b.area() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

}  // namespace

const char* ConfidenceName(Confidence confidence) {
    static const char* const kNames[] = {"low", "medium", "high"};
    return kNames[static_cast<size_t>(confidence)];
}

const char* ScanKindName(ScanKind kind) {
    static const char* const kNames[] = {"other", "sector", "rectangle"};
    return kNames[static_cast<size_t>(kind)];
}

bool LocateFromTrace(const AnalysisTrace& analysis, const uint8_t* pixels, const ImageInfo& info, RefinedScan* scan,
                     RefineTrace* trace) {
    const cv::Mat& gray = analysis.gray;
    if (gray.empty() || analysis.factor < 1) return false;
    const int f = analysis.factor;

    cv::Mat mean3;
    cv::blur(gray, mean3, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat rough;
    cv::absdiff(gray, mean3, rough);
    const Background background = FindBackground(gray, rough);

    cv::Mat away;
    cv::absdiff(gray, cv::Scalar(background.level), away);

    cv::Mat evidence;
    {
        cv::Mat lit;
        if (background.present) {
            cv::threshold(away, lit, std::max(8.0, 4.0 * background.noise) - 0.5, 255, cv::THRESH_BINARY);
        } else {
            lit = cv::Mat(gray.size(), CV_8UC1, cv::Scalar(255));
        }
        cv::Mat roughEnough;
        cv::threshold(rough, roughEnough, background.roughLevel - 0.5, 255, cv::THRESH_BINARY);
        cv::bitwise_and(lit, roughEnough, evidence);
        evidence = Dense(evidence, 5, 0.5);
        cv::morphologyEx(evidence, evidence, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    }
    cv::Mat support;
    if (background.present) {
        cv::Mat weak;
        cv::threshold(away, weak, kBackgroundBand + std::max(1.0, 2.0 * background.noise) - 0.5, 255,
                      cv::THRESH_BINARY);
        const cv::Mat chroma = Chroma(pixels, info, f, gray, background.level);
        cv::Mat coloured;
        cv::threshold(chroma, coloured, 29.5, 255, cv::THRESH_BINARY);
        // Flat interface areas (bands, panels) differ from the background but carry no
        // texture at all; the darkest scan still has some.
        cv::Mat textured;
        // Mean roughness of at least a quarter level, in eighths so that the box mean of
        // 8-bit pixels keeps the fraction: faint noise, reduced by the resize, still counts.
        cv::Mat eighths;
        rough.convertTo(eighths, CV_8U, 8.0);
        cv::blur(eighths, textured, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::threshold(textured, textured, 1.5, 255, cv::THRESH_BINARY);
        cv::bitwise_and(weak, textured, weak);
        cv::bitwise_or(weak, coloured, weak);
        support = Dense(weak, 5, 0.3);
        cv::bitwise_or(support, evidence, support);
    } else {
        cv::morphologyEx(evidence, support, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {9, 9}));
    }

    if (background.present) ClearPlainBars(gray, rough, background, &evidence, &support);

    cv::Mat labels;
    const int count = cv::connectedComponents(evidence, labels, 8, CV_32S);
    std::vector<Region> regions = DescribeRegions(labels, count, gray);

    // Seed: the scan-like region with most pixels under the fixed rule's selection.
    RegionRect chosen = analysis.found ? analysis.reducedAnswer
                                       : RegionRect{analysis.selection.x, analysis.selection.y + analysis.bandEnd,
                                                    analysis.selection.width, analysis.selection.height};
    const cv::Rect selected = cv::Rect(chosen.x, chosen.y, chosen.width, chosen.height) & cv::Rect({}, gray.size());
    std::vector<int32_t> under(regions.size(), 0);
    for (int y = selected.y; y < selected.br().y; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        for (int x = selected.x; x < selected.br().x; ++x)
            if (l[x] > 0) ++under[static_cast<size_t>(l[x] - 1)];
    }
    size_t seed = regions.size();
    for (size_t i = 0; i < regions.size(); ++i) {
        if (!regions[i].scanLike) continue;
        if (seed == regions.size() || under[i] > under[seed] ||
            (under[i] == under[seed] && regions[i].pixels > regions[seed].pixels))
            seed = i;
    }
    if (trace != nullptr) {
        trace->evidence = evidence;
        trace->support = support;
        trace->background = background.present ? background.level : -1;
        trace->noise = background.noise;
    }
    const auto record = [&] {
        if (trace == nullptr) return;
        trace->regions.clear();
        for (const Region& r : regions)
            if (r.verdict != RegionVerdict::kNotScan || r.pixels >= kLeastRegionShare * gray.total())
                trace->regions.push_back({r.box, r.pixels, r.entropy, r.verdict});
    };
    if (seed == regions.size()) {
        record();
        return false;
    }
    const std::vector<size_t> members = GrowScan(regions, seed);
    record();

    // Each view's support: the support components under its evidence, near its box.
    cv::Mat supportLabels;
    const int supportCount = cv::connectedComponents(support, supportLabels, 8, CV_32S);
    const int reach = std::max(2, std::max(gray.cols, gray.rows) / 100);
    const std::vector<std::vector<size_t>> groups = GroupViews(regions, members, reach);
    std::vector<FittedView> views;
    for (const std::vector<size_t>& group : groups) {
        cv::Rect box;
        for (const size_t m : group) box |= regions[m].box;
        std::vector<uint8_t> take(static_cast<size_t>(supportCount), 0);
        std::vector<uint8_t> member(static_cast<size_t>(count), 0);
        for (const size_t m : group) member[m + 1] = 1;
        for (int y = box.y; y < box.br().y; ++y) {
            const int32_t* l = labels.ptr<int32_t>(y);
            const int32_t* s = supportLabels.ptr<int32_t>(y);
            for (int x = box.x; x < box.br().x; ++x)
                if (member[static_cast<size_t>(l[x])]) take[static_cast<size_t>(s[x])] = 1;
        }
        take[0] = 0;
        const int padX = box.width / 2;  // dark flanks reach well beyond the bright middle
        const int padY = box.height / 10;
        const cv::Rect near = cv::Rect(box.x - padX, box.y - padY, box.width + 2 * padX, box.height + 2 * padY) &
                              cv::Rect({}, gray.size());
        // The view's support in its neighbourhood, fitted there and moved back to image
        // coordinates.
        cv::Mat viewSupport(near.size(), CV_8UC1);
        for (int y = 0; y < near.height; ++y) {
            const int32_t* s = supportLabels.ptr<int32_t>(near.y + y) + near.x;
            uint8_t* out = viewSupport.ptr<uint8_t>(y);
            for (int x = 0; x < near.width; ++x) out[x] = take[static_cast<size_t>(s[x])] ? 255 : 0;
        }
        FittedView fitted = FitView(viewSupport);
        if (fitted.box.empty()) continue;
        fitted.box += near.tl();
        for (cv::Point2d& p : fitted.outline) p += cv::Point2d(near.tl());
        fitted.box &= cv::Rect({}, gray.size());
        views.push_back(fitted);
    }
    if (views.empty()) return false;
    std::sort(views.begin(), views.end(),
              [](const FittedView& a, const FittedView& b) { return a.box.area() > b.box.area(); });
    if (views.size() > static_cast<size_t>(kMaxViews)) views.resize(kMaxViews);

    cv::Rect reducedUnion;
    for (const FittedView& v : views) reducedUnion |= v.box;
    // A screen that is only the scan: the scan spans most of both sides and reaches at
    // least three edges (a fan's apex need not reach the top).
    const int nearX = std::max(1, gray.cols * 3 / 100);
    const int nearY = std::max(1, gray.rows * 3 / 100);
    const int edges = (reducedUnion.x <= nearX) + (reducedUnion.y <= nearY) +
                      (reducedUnion.br().x >= gray.cols - nearX) + (reducedUnion.br().y >= gray.rows - nearY);
    const bool whole = (reducedUnion.width >= kWholeImageSpan * gray.cols &&
                        reducedUnion.height >= kWholeImageSpan * gray.rows) ||
                       (edges >= 3 && reducedUnion.width >= kScanOnlySpan * gray.cols &&
                        reducedUnion.height >= kScanOnlySpan * gray.rows);

    // A believable scan covers a fair share of the screen; less is interface text or icons.
    if (static_cast<double>(reducedUnion.area()) < kLeastScanShare * static_cast<double>(gray.total())) return false;

    RefinedScan result;
    result.hasCropAnswer = analysis.found;
    if (analysis.found)
        result.cropAnswer = cv::Rect(analysis.answer.x, analysis.answer.y, analysis.answer.width, analysis.answer.height);
    const cv::Rect image(0, 0, info.width, info.height);
    const int litLevel = kBackgroundBand + static_cast<int>(std::max(1.0, 2.0 * background.noise));
    for (const FittedView& v : views) {
        cv::Rect full(v.box.x * f, v.box.y * f, v.box.width * f, v.box.height * f);
        // A view that reaches the reduced image's last row or column reaches the screen's.
        if (v.box.br().x >= gray.cols) full.width = info.width - full.x;
        if (v.box.br().y >= gray.rows) full.height = info.height - full.y;
        if (background.present && f > 1) full = SnapToPixels(full, pixels, info, background, litLevel, 2 * f);
        result.views.push_back(full & image);
    }
    if (whole) {
        result.views.assign(1, image);
        result.rect = image;
    } else {
        for (const cv::Rect& v : result.views) result.rect |= v;
    }
    result.kind = views.size() == 1 ? views[0].kind : ScanKind::kOther;
    if (views.size() > 1) {
        bool same = true;
        for (const FittedView& v : views) same = same && v.kind == views[0].kind;
        if (same) result.kind = views[0].kind;
    }
    if (whole) {
        result.outline = {{0, 0}, {info.width, 0}, {info.width, info.height}, {0, info.height}};
    } else {
        // Inside the largest view's snapped rectangle, so that a mask never reaches past it.
        const cv::Rect& box = result.views[0];
        for (const cv::Point2d& p : views[0].outline) {
            if (result.outline.size() >= static_cast<size_t>(kMaxOutline)) break;
            result.outline.emplace_back(std::clamp(cvRound(p.x * f), box.x, box.br().x),
                                        std::clamp(cvRound(p.y * f), box.y, box.br().y));
        }
    }

    // Confidence: how much of the fitted shape the support fills, and whether the
    // fixed rule's answer tells the same story.
    double coverage = 0.0;
    for (const FittedView& v : views) coverage += v.coverage * v.box.area();
    coverage /= std::max(1, [&] {
        int a = 0;
        for (const FittedView& v : views) a += v.box.area();
        return a;
    }());
    const double agreement = result.hasCropAnswer ? IoU(result.rect, result.cropAnswer) : 0.0;
    // Support right outside the answer means a dark part may have been left out.
    const double outside = whole ? 0.0 : SupportAround(support, reducedUnion);
    // High needs the fixed rule's answer to agree closely: the two reach it by different
    // evidence, and a wrong high costs more than a medium.
    if (coverage >= 0.6 && outside <= kCleanSurround && agreement >= kAgreeingAnswer) {
        result.confidence = Confidence::kHigh;
    } else if (coverage >= 0.4 && outside <= 2 * kCleanSurround) {
        result.confidence = Confidence::kMedium;
    } else {
        result.confidence = Confidence::kLow;
    }
    *scan = std::move(result);
    return true;
}

bool LocateScan(const uint8_t* pixels, const ImageInfo& info, RefinedScan* scan, RefineTrace* trace) {
    if (!DescriptionFits(info)) return false;
    // The gray stays the fused pass; the colour the support needs is sampled separately.
    AnalysisTrace analysis;
    RegionRect answer{0, 0, 0, 0};
    AnalyzeScreenshot(pixels, info, &answer, &analysis);
    return LocateFromTrace(analysis, pixels, info, scan, trace);
}

}  // namespace vistrel::refine

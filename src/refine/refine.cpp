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
#include <cmath>
#include <numeric>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "analysis.h"
#include "reduction.h"
#include "stages.h"

namespace vistrel::refine {
namespace {

// Adds 1 to `counts[i]` for each of `n` consecutive pixels of `p` that is lit: its gray
// level at least `litLevel` from `level`. The channel count is fixed so that it vectorises.
template <int kChannels>
void CountLitRun(const uint8_t* p, int n, int level, int litLevel, int32_t* counts) {
    for (int i = 0; i < n; ++i) {
        const uint8_t* q = p + i * kChannels;
        const int g = (q[0] * 1868 + q[1] * 9617 + q[2] * 4899 + 8192) >> 14;
        counts[i] += std::abs(g - level) >= litLevel ? 1 : 0;
    }
}

// The description admits 3 or 4 channels only.
void CountLit(const uint8_t* p, int n, int channels, int level, int litLevel, int32_t* counts) {
    if (channels == 4) {
        CountLitRun<4>(p, n, level, litLevel, counts);
    } else {
        CountLitRun<3>(p, n, level, litLevel, counts);
    }
}

// Moves each side of `box` (screenshot pixels) to the outermost line within `reach`
// pixels that still holds pixels away from the background.
cv::Rect SnapToPixels(const cv::Rect& box, const uint8_t* pixels, const ImageInfo& info,
                      const Background& background, int litLevel, int reach) {
    const cv::Rect image(0, 0, info.width, info.height);
    const auto row = [&](int y) { return pixels + static_cast<std::ptrdiff_t>(y) * info.stride; };
    // A line counts once it holds a hundredth of lit pixels. A row is counted in chunks
    // and stops at the first chunk that reaches it; most rows are decided in their first.
    constexpr int kChunk = 64;
    std::array<int32_t, kChunk> chunk{};
    const auto rowLit = [&](int y, int x0, int x1) {
        const int least = std::max(2, (x1 - x0) / 100);
        int n = 0;
        for (int x = x0; x < x1 && n < least; x += kChunk) {
            const int length = std::min(kChunk, x1 - x);
            chunk.fill(0);
            CountLit(row(y) + static_cast<std::ptrdiff_t>(x) * info.channels, length, info.channels,
                     background.level, litLevel, chunk.data());
            for (int i = 0; i < length; ++i) n += chunk[static_cast<size_t>(i)];
        }
        return n >= least;
    };
    // The columns from..to (either order) are counted together, row by row along the
    // memory, and then tested one by one.
    std::vector<int32_t> columns;
    const auto firstColumn = [&](int from, int to, int none, int y0, int y1) {
        const int lo = std::min(from, to), hi = std::max(from, to);
        columns.assign(static_cast<size_t>(hi - lo + 1), 0);
        for (int y = y0; y < y1; ++y)
            CountLit(row(y) + static_cast<std::ptrdiff_t>(lo) * info.channels, hi - lo + 1, info.channels,
                     background.level, litLevel, columns.data());
        const int least = std::max(2, (y1 - y0) / 100);
        const int step = from <= to ? 1 : -1;
        for (int x = from; x != to + step; x += step)
            if (columns[static_cast<size_t>(x - lo)] >= least) return x;
        return none;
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
    bottom = first(std::min(info.height - 1, bottom - 1 + reach), std::max(top, bottom - 1 - reach),
                   bottom - 1, [&](int y) { return rowLit(y, left, right); }) +
             1;
    left =
        firstColumn(std::max(0, inside.x - reach), std::min(inside.x + reach, right - 1), left, top, bottom);
    right = firstColumn(std::min(info.width - 1, right - 1 + reach), std::max(left, right - 1 - reach),
                        right - 1, top, bottom) +
            1;
    return cv::Rect(left, top, right - left, bottom - top);
}

// Share of the support in a ring around `box` as wide as a twentieth of its smaller side.
double SupportAround(const cv::Mat& support, const cv::Rect& box) {
    const int ring = std::max(2, std::min(box.width, box.height) / 20);
    const cv::Rect image({}, support.size());
    const cv::Rect outer =
        cv::Rect(box.x - ring, box.y - ring, box.width + 2 * ring, box.height + 2 * ring) & image;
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

// A shape this full of support is the scan's own outline: speckle fills a fan or a
// rectangle almost everywhere, and only dark flanks or fluid leave parts of it empty.
constexpr double kFilledShape = 0.6;
// Below this, more of the shape is empty than lit: it may be a guess around scattered marks.
constexpr double kHalfFilledShape = 0.4;
// The network's map must favour the fixed rule's answer by this much of their soft IoU
// before that answer replaces the rules' own: the rules place edges better, and the map's
// cells are coarse, so near ties stay with the rules.
constexpr double kArbiterMargin = 0.05;
// A box this much inside another is held by it (a few edge pixels may stick out).
constexpr double kHeldBox = 0.95;
// An answer that covers less than this soft IoU of the network's map is doubted: the
// network sees the scan elsewhere or larger.
constexpr double kMapAgreement = 0.6;

// The scan-like region with the highest score, the larger on ties; regions.size() when none
// is scan-like.
template <typename Score>
size_t MostScanLike(const std::vector<Region>& regions, const std::vector<Score>& score) {
    size_t seed = regions.size();
    for (size_t i = 0; i < regions.size(); ++i) {
        if (!regions[i].scanLike) continue;
        if (seed == regions.size() || score[i] > score[seed] ||
            (score[i] == score[seed] && regions[i].pixels > regions[seed].pixels))
            seed = i;
    }
    return seed;
}

// Seed: the scan-like region with most pixels under the fixed rule's selection (its answer
// when it found one), the larger on ties; regions.size() when none is scan-like.
size_t ChooseSeed(const AnalysisTrace& analysis, const std::vector<Region>& regions, const cv::Mat& evidence,
                  const cv::Mat& labels) {
    const RegionRect chosen = analysis.found
                                  ? analysis.reducedAnswer
                                  : RegionRect{analysis.selection.x, analysis.selection.y + analysis.bandEnd,
                                               analysis.selection.width, analysis.selection.height};
    const cv::Rect selected =
        cv::Rect(chosen.x, chosen.y, chosen.width, chosen.height) & cv::Rect({}, evidence.size());
    std::vector<int32_t> under(regions.size(), 0);
    for (int y = selected.y; y < selected.br().y; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        ForEachRun(evidence.ptr<uint8_t>(y), selected.x, selected.br().x,
                   [&](int x, int end) { under[static_cast<size_t>(l[x] - 1)] += end - x; });
    }
    return MostScanLike(regions, under);
}

// Seed where the network sees the scan: the scan-like region that holds most of its map
// (each evidence pixel weighted by the map's cell under it), the larger on ties.
size_t SeedFromMap(const cv::Mat& inside, const std::vector<Region>& regions, const cv::Mat& evidence,
                   const cv::Mat& labels) {
    // The map's row and column under each reduced row and column: both span the screen.
    std::vector<int> cellX(static_cast<size_t>(evidence.cols)), cellY(static_cast<size_t>(evidence.rows));
    for (int x = 0; x < evidence.cols; ++x)
        cellX[static_cast<size_t>(x)] = std::min(inside.cols - 1, (2 * x + 1) * inside.cols / (2 * evidence.cols));
    for (int y = 0; y < evidence.rows; ++y)
        cellY[static_cast<size_t>(y)] = std::min(inside.rows - 1, (2 * y + 1) * inside.rows / (2 * evidence.rows));
    std::vector<double> mass(regions.size(), 0.0);
    for (int y = 0; y < evidence.rows; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        const float* p = inside.ptr<float>(cellY[static_cast<size_t>(y)]);
        ForEachRun(evidence.ptr<uint8_t>(y), 0, evidence.cols, [&](int x, int end) {
            double& m = mass[static_cast<size_t>(l[x] - 1)];
            for (int i = x; i < end; ++i) m += p[cellX[static_cast<size_t>(i)]];
        });
    }
    return MostScanLike(regions, mass);
}

// Each view's support, fitted with its shape, largest first (reduced-image pixels): the
// support components under the view's evidence, near its box. They are filled from the
// view's evidence, so only the components it touches are visited.
std::vector<FittedView> FitViews(const std::vector<Region>& regions, const std::vector<size_t>& members,
                                 const cv::Mat& evidence, const cv::Mat& support, const cv::Mat& labels, int count) {
    const cv::Size size = evidence.size();
    const int reach = std::max(2, std::max(size.width, size.height) / 100);
    const std::vector<std::vector<size_t>> groups = GroupViews(regions, members, reach);
    std::vector<FittedView> views;
    cv::Mat reached(size, CV_8UC1);
    std::vector<cv::Point> seeds;
    for (const std::vector<size_t>& group : groups) {
        cv::Rect box;
        for (const size_t m : group) box |= regions[m].box;
        std::vector<uint8_t> member(static_cast<size_t>(count), 0);
        for (const size_t m : group) member[m + 1] = 1;
        seeds.clear();
        for (int y = box.y; y < box.br().y; ++y) {
            const int32_t* l = labels.ptr<int32_t>(y);
            const uint8_t* s = support.ptr<uint8_t>(y);
            // A seed at the start of each run of support under a run of a member's evidence.
            ForEachRun(evidence.ptr<uint8_t>(y), box.x, box.br().x, [&](int x, int end) {
                if (!member[static_cast<size_t>(l[x])]) return;
                ForEachRun(s, x, end, [&](int i, int) { seeds.emplace_back(i, y); });
            });
        }
        reached.setTo(0);
        FillFrom(support, &seeds, &reached);
        // Another view's box is that view's: support that runs on into it (corners a few
        // pixels apart, blurred or ringing together) does not widen this one.
        for (const std::vector<size_t>& other : groups) {
            if (&other == &group) continue;
            cv::Rect otherBox;
            for (const size_t m : other) otherBox |= regions[m].box;
            reached(otherBox & cv::Rect({}, size)).setTo(0);
        }
        const int padX = box.width / 2;  // dark flanks reach well beyond the bright middle
        // The far field below a bright near field may be dark too; above is the interface.
        const int padUp = box.height / 10;
        const int padDown = box.height / 2;
        const cv::Rect near =
            cv::Rect(box.x - padX, box.y - padUp, box.width + 2 * padX, box.height + padUp + padDown) &
            cv::Rect({}, size);
        // The view's support in its neighbourhood, fitted there and moved back to image
        // coordinates.
        const cv::Mat viewSupport = reached(near).clone();
        FittedView fitted = FitView(viewSupport);
        if (fitted.box.empty()) continue;
        fitted.box += near.tl();
        for (cv::Point2d& p : fitted.outline) p += cv::Point2d(near.tl());
        fitted.box &= cv::Rect({}, size);
        views.push_back(fitted);
    }
    std::sort(views.begin(), views.end(),
              [](const FittedView& a, const FittedView& b) { return a.box.area() > b.box.area(); });
    if (views.size() > static_cast<size_t>(kMaxViews)) views.resize(kMaxViews);
    return views;
}

// A screen that is only the scan: the scan spans most of both sides and reaches at least
// three edges (a fan's apex need not reach the top).
bool IsWholeScreen(const cv::Rect& scan, const cv::Size& size) {
    const int nearX = std::max(1, size.width * 3 / 100);
    const int nearY = std::max(1, size.height * 3 / 100);
    const int edges = (scan.x <= nearX) + (scan.y <= nearY) + (scan.br().x >= size.width - nearX) +
                      (scan.br().y >= size.height - nearY);
    return (scan.width >= kWholeImageSpan * size.width && scan.height >= kWholeImageSpan * size.height) ||
           (edges >= 3 && scan.width >= kScanOnlySpan * size.width && scan.height >= kScanOnlySpan * size.height);
}

// The views in screenshot pixels, each edge snapped onto the caller's pixels.
std::vector<cv::Rect> PlaceViews(const std::vector<FittedView>& views, const cv::Size& reduced, int f,
                                 const uint8_t* pixels, const ImageInfo& info, const Background& background) {
    const cv::Rect image(0, 0, info.width, info.height);
    const int litLevel = kBackgroundBand + static_cast<int>(std::max(1.0, 2.0 * background.noise));
    std::vector<cv::Rect> placed;
    for (const FittedView& v : views) {
        cv::Rect full(v.box.x * f, v.box.y * f, v.box.width * f, v.box.height * f);
        // A view that reaches the reduced image's last row or column reaches the screen's.
        if (v.box.br().x >= reduced.width) full.width = info.width - full.x;
        if (v.box.br().y >= reduced.height) full.height = info.height - full.y;
        if (background.present && f > 1) full = SnapToPixels(full, pixels, info, background, litLevel, 2 * f);
        placed.push_back(full & image);
    }
    return placed;
}

// One view's kind, or the kind all views share; other when they differ.
ScanKind KindOf(const std::vector<FittedView>& views) {
    for (const FittedView& v : views)
        if (v.kind != views[0].kind) return ScanKind::kOther;
    return views[0].kind;
}

// The largest view's outline in screenshot pixels, inside its snapped rectangle so that a
// mask never reaches past it.
std::vector<cv::Point> OutlineOf(const FittedView& view, const cv::Rect& box, int f) {
    std::vector<cv::Point> outline;
    for (const cv::Point2d& p : view.outline) {
        if (outline.size() >= static_cast<size_t>(kMaxOutline)) break;
        outline.emplace_back(std::clamp(cvRound(p.x * f), box.x, box.br().x),
                             std::clamp(cvRound(p.y * f), box.y, box.br().y));
    }
    return outline;
}

std::vector<cv::Point> Corners(const cv::Rect& r) {
    return {{r.x, r.y}, {r.br().x, r.y}, {r.br().x, r.br().y}, {r.x, r.br().y}};
}

// How far the answer can be trusted: how much of the fitted shapes the support fills,
// how clean the surround is, and whether the fixed rule's answer tells the same story.
Confidence Judge(const std::vector<FittedView>& views, const cv::Mat& support, const cv::Rect& reducedUnion,
                 bool whole, double agreement) {
    double coverage = 0.0;
    int area = 0;
    for (const FittedView& v : views) {
        coverage += v.coverage * v.box.area();
        area += v.box.area();
    }
    coverage /= std::max(1, area);
    // Support right outside the answer means a dark part may have been left out.
    const double outside = whole ? 0.0 : SupportAround(support, reducedUnion);
    // High needs the fixed rule's answer to agree closely: the two reach it by different
    // evidence, and a wrong high costs more than a medium.
    if (coverage >= kFilledShape && outside <= kCleanSurround && agreement >= kAgreeingAnswer)
        return Confidence::kHigh;
    if (coverage >= kHalfFilledShape && outside <= 2 * kCleanSurround) return Confidence::kMedium;
    return Confidence::kLow;
}

// The fixed rule's rectangle as the whole answer.
void TakeFixedAnswer(RefinedScan* result) {
    result->rect = result->cropAnswer;
    result->views.assign(1, result->cropAnswer);
    result->outline = Corners(result->cropAnswer);
    result->kind = ScanKind::kOther;
}

// Where the rules find no scan, the fixed rule's answer stands if the network's map agrees
// with it; then it is never more than medium, since only one of the two saw a scan.
bool FixedAnswerOnly(const cv::Mat& inside, const AnalysisTrace& analysis, const ImageInfo& info,
                     RefinedScan* result) {
    *result = RefinedScan();
    result->hasCropAnswer = true;
    result->cropAnswer =
        cv::Rect(analysis.answer.x, analysis.answer.y, analysis.answer.width, analysis.answer.height);
    if (SoftIoU(inside, result->cropAnswer, cv::Size(info.width, info.height)) < kMapAgreement) return false;
    TakeFixedAnswer(result);
    result->confidence = Confidence::kLow;
    return true;
}

// The network settles a disagreement between the rules and the fixed rule: the answer its
// map fits clearly better stands. Where the map fits neither well, no answer is trusted.
void Arbitrate(const cv::Mat& inside, const ImageInfo& info, RefinedScan* result) {
    const cv::Size screen(info.width, info.height);
    const double own = SoftIoU(inside, result->rect, screen);
    // A black flank holds no echo for any map to see; only a fan's straight sides place it.
    // A fan that holds the fixed rule's box and widens it is the rules' to answer.
    const bool fanAround = result->kind == ScanKind::kSector &&
                           (result->rect & result->cropAnswer).area() >= kHeldBox * result->cropAnswer.area();
    if (result->hasCropAnswer && !fanAround && IoU(result->rect, result->cropAnswer) < kAgreeingAnswer) {
        const double fixed = SoftIoU(inside, result->cropAnswer, screen);
        if (fixed > own + kArbiterMargin) {
            TakeFixedAnswer(result);
            result->confidence = fixed >= kMapAgreement ? Confidence::kMedium : Confidence::kLow;
            return;
        }
    }
    if (own < kMapAgreement) result->confidence = Confidence::kLow;
    else if (result->confidence == Confidence::kHigh && !result->hasCropAnswer) result->confidence = Confidence::kMedium;
}

// What the rules read once per screen, whichever region the scan then grows from.
struct RuleEvidence {
    Evidence found;
    cv::Mat labels;
    int count = 0;
    std::vector<Region> regions;
};

RuleEvidence ReadEvidence(const AnalysisTrace& analysis, const uint8_t* pixels, const ImageInfo& info) {
    RuleEvidence e;
    e.found = FindEvidence(analysis.gray, pixels, info, analysis.factor);
    e.count = LabelRegions(e.found.evidence, &e.labels);
    e.regions = DescribeRegions(e.found.evidence, e.labels, e.count, analysis.gray);
    return e;
}

void RecordTrace(const RuleEvidence& e, const std::vector<Region>& regions, const cv::Size& reduced,
                 RefineTrace* trace) {
    if (trace == nullptr) return;
    trace->evidence = e.found.evidence;
    trace->support = e.found.support;
    trace->background = e.found.background.present ? e.found.background.level : -1;
    trace->noise = e.found.background.noise;
    trace->regions.clear();
    for (const Region& r : regions)
        if (r.verdict != RegionVerdict::kNotScan || r.pixels >= kLeastRegionShare * reduced.area())
            trace->regions.push_back({r.box, r.pixels, r.entropy, r.verdict});
}

// The rules' answer grown from `seed`: the regions that join it, each view fitted with its
// shape and snapped onto the pixels. False when they make no believable scan. `regions`
// receives the verdicts.
bool AnswerFromSeed(const AnalysisTrace& analysis, const uint8_t* pixels, const ImageInfo& info,
                    const RuleEvidence& e, size_t seed, std::vector<Region>* regions, RefinedScan* scan) {
    const cv::Mat& gray = analysis.gray;
    const int f = analysis.factor;
    const cv::Mat& evidence = e.found.evidence;
    const cv::Mat& support = e.found.support;
    const std::vector<size_t> members = GrowScan(*regions, seed);
    const std::vector<FittedView> views = FitViews(*regions, members, evidence, support, e.labels, e.count);
    if (views.empty()) return false;
    cv::Rect reducedUnion;
    for (const FittedView& v : views) reducedUnion |= v.box;
    // A believable scan covers a fair share of the screen; less is interface text or icons.
    if (static_cast<double>(reducedUnion.area()) < kLeastScanShare * static_cast<double>(gray.total()))
        return false;
    const bool whole = IsWholeScreen(reducedUnion, gray.size());

    RefinedScan result;
    result.hasCropAnswer = analysis.found;
    if (analysis.found)
        result.cropAnswer =
            cv::Rect(analysis.answer.x, analysis.answer.y, analysis.answer.width, analysis.answer.height);
    const cv::Rect image(0, 0, info.width, info.height);
    if (whole) {
        result.views.assign(1, image);
        result.rect = image;
        result.outline = Corners(image);
    } else {
        const std::vector<cv::Rect> snapped = PlaceViews(views, gray.size(), f, pixels, info, e.found.background);
        // Snapping may reorder views of nearly one size: the largest on the screen comes
        // first, with its fitted shape.
        std::vector<size_t> order(views.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return snapped[a].area() > snapped[b].area(); });
        for (const size_t i : order) result.views.push_back(snapped[i]);
        for (const cv::Rect& v : result.views) result.rect |= v;
        result.outline = OutlineOf(views[order[0]], result.views[0], f);
    }
    result.kind = KindOf(views);
    const double agreement = result.hasCropAnswer ? IoU(result.rect, result.cropAnswer) : 0.0;
    result.confidence = Judge(views, support, reducedUnion, whole, agreement);
    *scan = std::move(result);
    return true;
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

bool LocateFromTrace(const AnalysisTrace& analysis, const uint8_t* pixels, const ImageInfo& info,
                     RefinedScan* scan, RefineTrace* trace, const LocateOptions& options) {
    if (analysis.gray.empty() || analysis.factor < 1) return false;
    const RuleEvidence e = ReadEvidence(analysis, pixels, info);
    std::vector<Region> regions = e.regions;
    const size_t seed = ChooseSeed(analysis, regions, e.found.evidence, e.labels);
    RefinedScan result;
    const bool found = seed < regions.size() && AnswerFromSeed(analysis, pixels, info, e, seed, &regions, &result);
    RecordTrace(e, regions, analysis.gray.size(), trace);

    cv::Mat inside;
    if (!options.useNet || (!found && !analysis.found) || !InsideMap(pixels, info, options, &inside)) {
        if (found) *scan = std::move(result);
        return found;
    }
    // The scan grown from where the network sees it, where that is another region.
    const size_t mapSeed = SeedFromMap(inside, e.regions, e.found.evidence, e.labels);
    RefinedScan grown;
    std::vector<Region> mapRegions = e.regions;
    const bool regrown = mapSeed < e.regions.size() && mapSeed != seed &&
                         AnswerFromSeed(analysis, pixels, info, e, mapSeed, &mapRegions, &grown);
    const cv::Size screen(info.width, info.height);
    if (regrown && (!found || SoftIoU(inside, grown.rect, screen) > SoftIoU(inside, result.rect, screen) + kArbiterMargin)) {
        result = std::move(grown);
    } else if (!found) {
        if (!FixedAnswerOnly(inside, analysis, info, &result)) return false;
        *scan = std::move(result);
        return true;
    }
    Arbitrate(inside, info, &result);
    *scan = std::move(result);
    return true;
}

bool LocateScan(const uint8_t* pixels, const ImageInfo& info, RefinedScan* scan, RefineTrace* trace,
                const LocateOptions& options) {
    if (!DescriptionFits(info)) return false;
    // The gray stays the fused pass; the colour the support needs is sampled separately.
    AnalysisTrace analysis;
    RegionRect answer{0, 0, 0, 0};
    AnalyzeScreenshot(pixels, info, &answer, &analysis);
    return LocateFromTrace(analysis, pixels, info, scan, trace, options);
}

}  // namespace vistrel::refine

// The shape of one view fitted to its support: a fan (two straight sides through an apex,
// closed by an arc) or a rectangle; the fitted shape recovers flanks too dark to show.
#include "stages.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vistrel::refine {
namespace {

double Quantile(std::vector<double>* values, double q) {
    if (values->empty()) return 0.0;
    const size_t k =
        std::min(values->size() - 1, static_cast<size_t>(q * static_cast<double>(values->size())));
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
    const int cols = view.cols;
    for (int y = 0; y < view.rows; ++y) {
        const uint8_t* p = view.ptr<uint8_t>(y);
        // The first and last run: the mask's runs pass over empty words at once.
        int lo = -1, hi = -1;
        ForEachRun(p, 0, cols, [&](int x, int end) {
            if (lo < 0) lo = x;
            hi = end - 1;
        });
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
        right->emplace_back(static_cast<float>(ends.right[static_cast<size_t>(y)] + 1),
                            static_cast<float>(y));
    }
}

// A side of a view as a line x = slope * y + offset through its row ends, and the median
// distance of the row ends from it.
struct SideLine {
    double slope = 0.0;
    double offset = 0.0;
    double residual = 0.0;
};

// The row where two sides meet.
double MeetingRow(const SideLine& left, const SideLine& right) {
    return (left.offset - right.offset) / (right.slope - left.slope);
}

// Fewest row ends a side is fitted to: fewer is a corner or a stray run, not a side.
constexpr size_t kLeastSidePoints = 4;
// Refits without the far row ends until the kept ones stay the same; speckle along a side
// can keep a row end or two flipping in and out, so the refits are capped.
constexpr int kMostRefits = 8;
// A row end farther from the line than twice the median distance and a pixel (a corner, a
// stray row, text touching the side) is left out of the next fit.
constexpr double kKeptSpread = 2.0;
constexpr double kKeptSlack = 1.0;

// `side` fitted to edge points x(y) by least squares, refitted without the far row ends until
// the kept ones stay the same. False for too few points or rows; `side` may then be changed.
bool FitEdge(const std::vector<cv::Point2f>& points, SideLine* side) {
    if (points.size() < kLeastSidePoints) return false;
    std::vector<uint8_t> use(points.size(), 1);
    std::vector<double> distances(points.size());
    for (int pass = 0; pass < kMostRefits; ++pass) {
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
        if (n < kLeastSidePoints || spread <= 0) return false;
        side->slope = (n * sxy - sx * sy) / spread;
        side->offset = (sx - side->slope * sy) / n;
        for (size_t i = 0; i < points.size(); ++i)
            distances[i] = std::abs(points[i].x - (side->slope * points[i].y + side->offset));
        std::vector<double> sorted = distances;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        side->residual = sorted[sorted.size() / 2];
        bool changed = false;
        for (size_t i = 0; i < points.size(); ++i) {
            const uint8_t keep = distances[i] <= kKeptSpread * side->residual + kKeptSlack ? 1 : 0;
            changed = changed || keep != use[i];
            use[i] = keep;
        }
        if (!changed) break;
    }
    return true;
}

// The left and right sides of a view.
struct Sides {
    SideLine left, right;
};

// A share of a view's height, in whole rows: height * numerator / denominator.
struct HeightShare {
    int numerator, denominator;
    int Of(int height) const { return height * numerator / denominator; }
};

// A band of a view's rows from one share of its height below its top to another.
struct RowBand {
    HeightShare from, to;
};

// Both sides fitted to the row ends in `band`; false when either side has too few of them.
bool FitSides(const RowEnds& ends, const RowBand& band, int top, int height, Sides* sides) {
    std::vector<cv::Point2f> left, right;
    CollectEdges(ends, top + band.from.Of(height), top + band.to.Of(height), &left, &right);
    return FitEdge(left, &sides->left) && FitEdge(right, &sides->right);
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

// A row or column of a view's extent holds at least a tenth of the fullest one: a stray row
// or column of support (a line of text, a tick beside the scan) does not widen it.
constexpr int kDenseLine = 10;

// The box of the dense rows and columns of `support`.
cv::Rect DenseExtent(const cv::Mat& support) {
    std::vector<int> rows(static_cast<size_t>(support.rows), 0), cols(static_cast<size_t>(support.cols), 0);
    const int width = support.cols;
    for (int y = 0; y < support.rows; ++y) {
        const uint8_t* p = support.ptr<uint8_t>(y);
        int* column = cols.data();
        // Counted without a branch, so that the loop vectorises.
        int inRow = 0;
        for (int x = 0; x < width; ++x) {
            const int on = p[x] != 0 ? 1 : 0;
            inRow += on;
            column[x] += on;
        }
        rows[static_cast<size_t>(y)] = inRow;
    }
    const auto span = [](const std::vector<int>& counts, int* lo, int* hi) {
        const int most = *std::max_element(counts.begin(), counts.end());
        *lo = -1;
        for (int i = 0; i < static_cast<int>(counts.size()); ++i) {
            if (counts[static_cast<size_t>(i)] * kDenseLine < most || most == 0) continue;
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

// A rectangle's own side columns are as full as its middle ones, while a bar, a scale or text
// beside it fills only part of its columns: a side column with less than half the support
// of the median column is not the rectangle's.
constexpr int kSparseSideRatio = 2;

// `extent` without its sparse side columns.
cv::Rect TrimSparseSides(const cv::Mat& support, const cv::Rect& extent) {
    std::vector<int> cols(static_cast<size_t>(extent.width), 0);
    for (int y = extent.y; y < extent.br().y; ++y) {
        const uint8_t* p = support.ptr<uint8_t>(y) + extent.x;
        for (int x = 0; x < extent.width; ++x) cols[static_cast<size_t>(x)] += p[x] ? 1 : 0;
    }
    std::vector<int> sorted = cols;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                     sorted.end());
    const int median = sorted[sorted.size() / 2];
    int lo = 0, hi = extent.width;
    while (lo < hi && cols[static_cast<size_t>(lo)] * kSparseSideRatio < median) ++lo;
    while (hi > lo && cols[static_cast<size_t>(hi - 1)] * kSparseSideRatio < median) --hi;
    if (hi <= lo) return extent;
    return {extent.x + lo, extent.y, hi - lo, extent.height};
}

std::vector<cv::Point2d> Corners(const cv::Rect& r) {
    return {cv::Point2d(r.x, r.y), cv::Point2d(r.br().x, r.y), cv::Point2d(r.br().x, r.br().y),
            cv::Point2d(r.x, r.br().y)};
}

// Where a fan's sides are read: below the first twentieth of the view (the rounded tip and
// the labels at the apex) down to three fifths (below, dark flanks and the arc's corners bend
// the row ends away from the sides). The near field shows the sides best.
constexpr RowBand kUpperSideRows{{1, 20}, {3, 5}};
// A fan's tip: its top sixth, the near field, bright enough to show both sides even where
// the flanks below are dark or black.
constexpr RowBand kTipRows{{0, 1}, {1, 6}};
// A rectangle with rounded or cut top corners shows upright sides from its middle down to a
// tenth above its bottom, where a fan's arc would bend its row ends inward.
constexpr RowBand kLowerSideRows{{1, 2}, {9, 10}};

// A side is straight when its row ends lie on its line, not on a rounded corner: the median
// row end within a fiftieth of the view's height (the fraying of speckle along a side grows
// with the view) and a pixel (the reduction's rounding).
constexpr double kStraightShare = 0.02;
constexpr double kStraightSlack = 1.0;
double StraightResidual(int height) { return kStraightShare * height + kStraightSlack; }

// A side that is straight and leans outwards downwards as a fan's does.
bool LeftSideOpens(const SideLine& left, double straight) {
    return left.residual <= straight && left.slope <= -kLeastSideSlope;
}
bool RightSideOpens(const SideLine& right, double straight) {
    return right.residual <= straight && right.slope >= kLeastSideSlope;
}

// Sides from a tip meet at the top of the support, a little below it where a phased fan's
// very tip is not imaged, or above it by a convex probe's inner arc, at most half the height.
constexpr double kTipMeetsBelowTop = 0.05;
constexpr double kTipMeetsAboveTop = 0.5;

// The sides of the fan's tip, when both are straight, open downwards and meet where a fan's
// apex lies: where the upper part's sides do not both show (dark flanks, colour, a dark
// stretch under the near field), a tip on top may still show the fan's own.
bool SidesFromTip(const RowEnds& ends, int top, int height, Sides* sides) {
    Sides tip;
    const double straight = StraightResidual(height);
    if (!FitSides(ends, kTipRows, top, height, &tip) || !LeftSideOpens(tip.left, straight) ||
        !RightSideOpens(tip.right, straight))
        return false;
    const double meet = MeetingRow(tip.left, tip.right);
    if (!(meet <= ends.top + kTipMeetsBelowTop * height && meet >= ends.top - kTipMeetsAboveTop * height))
        return false;
    *sides = tip;
    return true;
}

// A slope under this (about 4.6 degrees off vertical) is upright: a fan's sides lean at least
// 14 degrees.
constexpr double kUprightSlope = 0.08;

// Straight upright sides below the middle make a rectangle with rounded or cut top corners;
// a wide fan's corners and arc there only average to upright.
bool UprightBelowMiddle(const RowEnds& ends, int top, int height) {
    Sides lower;
    const double straight = StraightResidual(height);
    return FitSides(ends, kLowerSideRows, top, height, &lower) &&
           std::abs(lower.left.slope) < kUprightSlope && std::abs(lower.right.slope) < kUprightSlope &&
           lower.left.residual <= straight && lower.right.residual <= straight;
}

// Where the fan's sides meet and how far they open.
struct FanAxis {
    double apexX = 0.0, apexY = 0.0;
    double slope = 0.0;     // of the wider side: the tangent of the half-angle its side shows
    double symmetry = 0.0;  // smaller over larger side slope; 0 when one side is mirrored
};

// Sides whose slopes differ more than twofold are not one symmetric fan's: the narrower one
// is narrowed by a dark flank.
constexpr double kLeastSymmetry = 0.5;
// A mirrored side's own slope must still open downwards (about 6 degrees): a side leaning
// inwards belongs to no fan.
constexpr double kLeastOtherOpening = 0.1;
// The deepest rows of support whose middles give a mirrored fan's axis: more than one, so
// that a stray row of speckle does not move it.
constexpr int kAxisRows = 3;

// Both sides show and open about alike.
bool SymmetricSides(const Sides& sides) {
    return std::min(-sides.left.slope, sides.right.slope) >=
           kLeastSymmetry * std::max(-sides.left.slope, sides.right.slope);
}

// Both sides show: the apex where they meet.
FanAxis AxisOfBothSides(const Sides& sides) {
    FanAxis axis;
    axis.symmetry =
        std::min(-sides.left.slope, sides.right.slope) / std::max(-sides.left.slope, sides.right.slope);
    axis.apexY = MeetingRow(sides.left, sides.right);
    axis.apexX = sides.left.slope * axis.apexY + sides.left.offset;
    axis.slope = std::max(-sides.left.slope, sides.right.slope);
    return axis;
}

// One side shows, the other is dark: the fan is the shown side and its mirror, the wider
// straight side being the true one. The arc is deepest on the fan's axis, so the middle of
// the deepest support rows gives the apex's column, and the shown side the apex's row.
bool AxisOfOneSide(const RowEnds& ends, int top, const Sides& sides, bool leftStraight, bool rightStraight,
                   FanAxis* axis) {
    const bool useLeft = leftStraight && (!rightStraight || -sides.left.slope >= sides.right.slope);
    axis->slope = useLeft ? -sides.left.slope : sides.right.slope;
    if ((useLeft ? sides.right.slope : -sides.left.slope) < kLeastOtherOpening) return false;
    double middle = 0.0;
    int deepest = 0;
    for (int y = ends.bottom; y >= top && deepest < kAxisRows; --y) {
        if (ends.left[static_cast<size_t>(y)] < 0) continue;
        middle += 0.5 * (ends.left[static_cast<size_t>(y)] + ends.right[static_cast<size_t>(y)] + 1);
        ++deepest;
    }
    if (deepest == 0) return false;
    const SideLine& shown = useLeft ? sides.left : sides.right;
    axis->apexX = middle / deepest;
    axis->apexY = (axis->apexX - shown.offset) / shown.slope;
    return true;
}

// The apex lies at most a quarter of the view's height below the top of its support (a
// phased fan's tip is cut off a little) and at most twice the height above it (a convex
// probe's apex lies above its inner arc, never by more than a deep fan's height).
constexpr double kApexBelowTop = 0.25;
constexpr double kApexAboveTop = 2.0;

bool ApexWhereFansHaveOne(const FanAxis& axis, int top, int height) {
    return !(axis.apexY > top + kApexBelowTop * height || axis.apexY < top - kApexAboveTop * height);
}

// Widest half-angle a fan is given: no probe images more than 160 degrees.
constexpr double kWidestHalfAngle = 80.0 * kPi / 180.0;
// The angle is read from the rows beyond this share of the depth below the apex: there a
// halo of a few pixels along a side (compression ringing, blur) moves it least.
constexpr double kDeepAngleShare = 0.4;
// The widest angle and the farthest radius that support reaches, past the few pixels of
// speckle or ringing that stray beyond the fan's edge.
constexpr double kAngleQuantile = 0.995;
constexpr double kRadiusQuantile = 0.998;

// The fan's half-angle and radius from where its support reaches. Support beyond the sides
// widens the fan a little (both sides dim); more than that is a misplaced apex, not a wider
// fan.
void MeasureSpread(const cv::Mat& support, const cv::Rect& extent, int top, const FanAxis& axis,
                   double sideAngle, double* halfAngle, double* radius) {
    std::vector<double> tangents, squaredRadii;
    // At most one sample per other row and column of the extent.
    const size_t samples = static_cast<size_t>((extent.width / 2 + 1) * (extent.height / 2 + 1));
    tangents.reserve(samples);
    squaredRadii.reserve(samples);
    const double deepRows = kDeepAngleShare * (extent.br().y - axis.apexY);
    // Every other row and column: the quantiles need the spread, not every pixel.
    for (int y = std::max(top, static_cast<int>(std::ceil(axis.apexY)) + 1); y < extent.br().y; y += 2) {
        const uint8_t* p = support.ptr<uint8_t>(y);
        const double dy = y + 0.5 - axis.apexY;
        for (int x = extent.x; x < extent.br().x; x += 2) {
            if (!p[x]) continue;
            const double dx = x + 0.5 - axis.apexX;
            // Quantiles of the tangent and the squared radius: the same order as of the
            // angle and the radius, without a trigonometric call per pixel.
            if (dy >= deepRows) tangents.push_back(std::abs(dx) / dy);
            squaredRadii.push_back(dx * dx + dy * dy);
        }
    }
    *halfAngle = std::min({std::max(sideAngle, std::atan(Quantile(&tangents, kAngleQuantile))),
                           sideAngle + kWidestWidening, kWidestHalfAngle});
    *radius = std::sqrt(Quantile(&squaredRadii, kRadiusQuantile));
}

// A row end follows a side when it lies within 3 % of the view's height of the side's line,
// and at least 2 pixels (the reduction's rounding and the fraying of speckle).
constexpr double kFollowShare = 0.03;
constexpr double kFollowLeast = 2.0;

// Rows of support above the fan's corners, and those whose row ends follow a side's line.
struct SideFollowing {
    int rowsAlong = 0;      // rows with support down to the corners
    int rowsFollowing = 0;  // ... where either row end follows its side
    int lowerRows = 0;      // rows of the lower half of the sides
    int leftLower = 0;      // ... where the left row end follows the left side
    int rightLower = 0;     // ... and the right one the right side
};

SideFollowing CountFollowing(const RowEnds& ends, const cv::Rect& extent, int top, int height,
                             const FanAxis& axis, double sideAngle, double cornerY) {
    SideFollowing counts;
    const double tolerance = std::max(kFollowLeast, kFollowShare * height);
    const double lowerHalf = 0.5 * (top + cornerY);
    for (int y = top; y < std::min(static_cast<double>(extent.br().y), cornerY); ++y) {
        const int lo = ends.left[static_cast<size_t>(y)];
        if (lo < 0) continue;
        ++counts.rowsAlong;
        const double dx = std::tan(sideAngle) * (y - axis.apexY);
        const bool leftFollows = std::abs(lo - (axis.apexX - dx)) <= tolerance;
        const bool rightFollows =
            std::abs(ends.right[static_cast<size_t>(y)] + 1 - (axis.apexX + dx)) <= tolerance;
        counts.rowsFollowing += (leftFollows || rightFollows) ? 1 : 0;
        if (y < lowerHalf) continue;
        ++counts.lowerRows;
        counts.leftLower += leftFollows ? 1 : 0;
        counts.rightLower += rightFollows ? 1 : 0;
    }
    return counts;
}

// The side that shows must follow its line at least half the way down to the arc; rounded
// corners of a rectangle follow it only near the top. Sides that meet in a tip are a fan's
// whatever the rows below them show.
bool SidesFollowed(const SideFollowing& counts, bool fromTip) {
    return fromTip || (counts.rowsAlong > 0 && counts.rowsFollowing * 2 >= counts.rowsAlong);
}

// Points on each arc of the outline; the inner arc, a quarter as many.
constexpr int kArcPoints = 32;
// An inner arc less deep than this share of the radius is a phased fan's unimaged tip,
// drawn as one point.
constexpr double kLeastInnerArc = 0.04;

// The fan's outline: the inner arc (or the apex) from left to right, the outer arc back.
std::vector<cv::Point2d> FanOutline(const FanAxis& axis, double upperEdge, double halfAngle, double radius) {
    std::vector<cv::Point2d> outline;
    const double inner = upperEdge - axis.apexY;
    if (inner > kLeastInnerArc * radius) {
        const double r0 = inner / std::cos(halfAngle);
        for (int i = 0; i <= kArcPoints / 4; ++i) {
            const double t = -halfAngle + 2 * halfAngle * i / (kArcPoints / 4);
            outline.emplace_back(axis.apexX + r0 * std::sin(t), axis.apexY + r0 * std::cos(t));
        }
    } else {
        outline.emplace_back(axis.apexX, upperEdge);
    }
    for (int i = 0; i <= kArcPoints; ++i) {
        const double t = halfAngle - 2 * halfAngle * i / kArcPoints;
        outline.emplace_back(axis.apexX + radius * std::sin(t), axis.apexY + radius * std::cos(t));
    }
    return outline;
}

// The fan's box. A side whose support follows it down to the corner shows where the fan
// ends, and the deepest support where its arc does: corners that fade or an arc flatter than
// a circle about the apex leave the fitted shape wider than the scan.
cv::Rect FanBox(const RowEnds& ends, int top, int columns, const FanAxis& axis, double upperEdge,
                double halfAngle, double radius, const SideFollowing& counts) {
    int leftmost = columns, rightmost = -1;
    for (int y = top; y <= ends.bottom; ++y) {
        if (ends.left[static_cast<size_t>(y)] < 0) continue;
        leftmost = std::min(leftmost, ends.left[static_cast<size_t>(y)]);
        rightmost = std::max(rightmost, ends.right[static_cast<size_t>(y)] + 1);
    }
    const double s = std::sin(halfAngle);
    double x0 = axis.apexX - radius * s;
    double x1 = axis.apexX + radius * s;
    if (counts.lowerRows > 0 && counts.leftLower * 2 >= counts.lowerRows)
        x0 = std::max(x0, static_cast<double>(leftmost));
    if (counts.lowerRows > 0 && counts.rightLower * 2 >= counts.lowerRows)
        x1 = std::min(x1, static_cast<double>(rightmost));
    const double y1 = std::min(axis.apexY + radius, static_cast<double>(ends.bottom + 1));
    return cv::Rect(cvFloor(x0), cvFloor(upperEdge), cvCeil(x1) - cvFloor(x0),
                    cvCeil(y1) - cvFloor(upperEdge));
}

// A fan fitted to the support: sides from the row ends of its upper part (the near field
// shows the sides best), the angle from the wider side and from where the support reaches,
// the radius from the deepest support. False when the support does not look like a fan.
bool FitFan(const cv::Mat& support, const cv::Rect& extent, FittedView* fan) {
    const RowEnds ends = MeasureRows(support);
    if (ends.top < 0) return false;
    const int top = std::max(ends.top, extent.y);
    const int height = extent.br().y - top;
    Sides sides;
    if (!FitSides(ends, kUpperSideRows, top, height, &sides)) return false;
    const double straight = StraightResidual(height);
    const bool bothStraight = LeftSideOpens(sides.left, straight) && RightSideOpens(sides.right, straight);
    const bool fromTip = !bothStraight && SidesFromTip(ends, top, height, &sides);
    if (UprightBelowMiddle(ends, top, height)) return false;
    const bool leftStraight = LeftSideOpens(sides.left, straight);
    const bool rightStraight = RightSideOpens(sides.right, straight);
    FanAxis axis;
    if (leftStraight && rightStraight && SymmetricSides(sides)) {
        axis = AxisOfBothSides(sides);
    } else if (leftStraight || rightStraight) {
        if (!AxisOfOneSide(ends, top, sides, leftStraight, rightStraight, &axis)) return false;
    } else {
        return false;
    }
    if (!ApexWhereFansHaveOne(axis, top, height)) return false;
    // The brighter side shows the true angle; dark flanks only narrow the other.
    const double sideAngle = std::atan(axis.slope);
    double halfAngle = 0.0, radius = 0.0;
    MeasureSpread(support, extent, top, axis, sideAngle, &halfAngle, &radius);
    const double cornerY = axis.apexY + radius * std::cos(halfAngle);
    const SideFollowing counts = CountFollowing(ends, extent, top, height, axis, sideAngle, cornerY);
    if (!SidesFollowed(counts, fromTip)) return false;
    // The scan starts where its support does: a convex probe's inner arc lies below the
    // apex, and a phased fan's very tip is often not imaged.
    const double upperEdge = std::max(static_cast<double>(ends.top), axis.apexY);
    fan->kind = ScanKind::kSector;
    fan->symmetry = axis.symmetry;
    fan->tip = fromTip;
    fan->outline = FanOutline(axis, upperEdge, halfAngle, radius);
    fan->box = FanBox(ends, top, support.cols, axis, upperEdge, halfAngle, radius, counts);
    return true;
}

// Dark flanks dim the outer quarter of a fan's rows on either side, so about half its width
// shows at least: a fan more than this many times as wide as what shows has gone astray.
constexpr double kWidestFanOverExtent = 2.2;
// The fan starts where its support does, which may lie above the dense rows by a thin near
// field or a few stray rows, never by a third of the view.
constexpr double kTallestFanOverExtent = 1.3;
// Dark flanks leave a fan less filled than the box of what shows, but not much less.
constexpr double kLeastFanCoverage = 0.75;

// Whether `fan` replaces `rectangle` as the view's shape.
bool FanIsBetter(const FittedView& fan, const FittedView& rectangle, const cv::Rect& extent) {
    const bool believable = fan.box.width <= kWidestFanOverExtent * extent.width &&
                            fan.box.height <= kTallestFanOverExtent * extent.height;
    // Sides meeting in a tip make a fan, however little of its flanks shows.
    return believable && (fan.tip || fan.coverage >= kLeastFanCoverage * rectangle.coverage);
}

}  // namespace

// Fits a fan or a rectangle to the support of one view, whichever the support fills better.
FittedView FitView(const cv::Mat& viewSupport) {
    FittedView fitted;
    const cv::Rect extent = DenseExtent(viewSupport);
    if (extent.empty()) return fitted;
    fitted.box = TrimSparseSides(viewSupport, extent);
    fitted.kind = ScanKind::kRectangle;
    fitted.outline = Corners(fitted.box);
    // A rectangle's filled polygon is its box: counted without drawing it.
    int area = 0, covered = 0;
    CountInCorners(viewSupport, fitted.box, &area, &covered);
    fitted.coverage = area == 0 ? 0.0 : static_cast<double>(covered) / area;
    FittedView fan;
    if (FitFan(viewSupport, extent, &fan)) {
        fan.coverage = CoverageOf(viewSupport, fan.outline);
        if (FanIsBetter(fan, fitted, extent)) {
            fan.box |= extent;
            fitted = fan;
        }
    }
    return fitted;
}

}  // namespace vistrel::refine

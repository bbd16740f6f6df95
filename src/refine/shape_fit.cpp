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
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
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

// `extent` without the columns at either side that hold less than half the support of
// its median column: a rectangle's own side columns are full, while a bar, a scale or
// text beside it fills only part of them.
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
    while (lo < hi && cols[static_cast<size_t>(lo)] * 2 < median) ++lo;
    while (hi > lo && cols[static_cast<size_t>(hi - 1)] * 2 < median) --hi;
    if (hi <= lo) return extent;
    return {extent.x + lo, extent.y, hi - lo, extent.height};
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
    // A side is straight when its row ends lie on its line, not on a rounded corner.
    const double straight = 0.02 * height + 1.0;
    // When the upper part's sides are not both straight (dark flanks, colour, a dark
    // stretch under the near field), a tip on top may still show them: its straight sides
    // meeting at the top of the support are the fan's own, and their meeting the apex.
    const bool bothStraight =
        eL <= straight && eR <= straight && aL <= -kLeastSideSlope && aR >= kLeastSideSlope;
    std::vector<cv::Point2f> tipLeft, tipRight;
    if (!bothStraight) CollectEdges(ends, top, top + height / 6, &tipLeft, &tipRight);
    double tL = 0, uL = 0, tR = 0, uR = 0, sL = 0, sR = 0;
    bool fromTip = false;
    if (FitEdge(tipLeft, &tL, &uL, &sL) && FitEdge(tipRight, &tR, &uR, &sR) && sL <= straight &&
        sR <= straight && tL <= -kLeastSideSlope && tR >= kLeastSideSlope) {
        const double meet = (uL - uR) / (tR - tL);
        // At the top of a phased fan; above it by the inner arc of a convex one.
        if (meet <= ends.top + 0.05 * height && meet >= ends.top - 0.5 * height) {
            aL = tL, bL = uL, eL = sL, aR = tR, bR = uR, eR = sR;
            fromTip = true;
        }
    }
    // Straight upright sides below the middle make a rectangle with rounded or cut top
    // corners; a wide fan's corners and arc there only average to upright.
    std::vector<cv::Point2f> lowerLeft, lowerRight;
    CollectEdges(ends, top + height / 2, top + height * 9 / 10, &lowerLeft, &lowerRight);
    double lL = 0, oL = 0, rL = 0, lR = 0, oR = 0, rR = 0;
    if (FitEdge(lowerLeft, &lL, &oL, &rL) && FitEdge(lowerRight, &lR, &oR, &rR) && std::abs(lL) < 0.08 &&
        std::abs(lR) < 0.08 && rL <= straight && rR <= straight)
        return false;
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
    halfAngle = std::min({std::max(halfAngle, std::atan(Quantile(&angles, 0.995))),
                          sideAngle + kWidestWidening, 80.0 * kPi / 180.0});
    const double radius = std::sqrt(Quantile(&radii, 0.998));
    const double s = std::sin(halfAngle);
    // The side that shows must follow its line most of the way down to the arc; rounded
    // corners of a rectangle follow it only near the top.
    const double cornerY = apexY + radius * std::cos(halfAngle);
    const double tolerance = std::max(2.0, 0.03 * height);
    int rowsAlong = 0, rowsFollowing = 0;
    // Rows of the lower half of the sides, and those where each side's support follows it.
    const double lowerHalf = 0.5 * (top + cornerY);
    int lowerRows = 0, leftLower = 0, rightLower = 0;
    for (int y = top; y < std::min(static_cast<double>(extent.br().y), cornerY); ++y) {
        const int lo = ends.left[static_cast<size_t>(y)];
        if (lo < 0) continue;
        ++rowsAlong;
        const double dx = std::tan(sideAngle) * (y - apexY);
        const bool leftFollows = std::abs(lo - (apexX - dx)) <= tolerance;
        const bool rightFollows =
            std::abs(ends.right[static_cast<size_t>(y)] + 1 - (apexX + dx)) <= tolerance;
        rowsFollowing += (leftFollows || rightFollows) ? 1 : 0;
        if (y < lowerHalf) continue;
        ++lowerRows;
        leftLower += leftFollows ? 1 : 0;
        rightLower += rightFollows ? 1 : 0;
    }
    // Sides that meet in a tip are a fan's whatever the rows below them show.
    if (!fromTip && (rowsAlong == 0 || rowsFollowing * 2 < rowsAlong)) return false;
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
    // A side whose support follows it down to the corner shows where the fan ends, and
    // the deepest support where its arc does: corners that fade or an arc flatter than a
    // circle about the apex leave the fitted shape wider than the scan.
    int leftmost = support.cols, rightmost = -1;
    for (int y = top; y <= ends.bottom; ++y) {
        if (ends.left[static_cast<size_t>(y)] < 0) continue;
        leftmost = std::min(leftmost, ends.left[static_cast<size_t>(y)]);
        rightmost = std::max(rightmost, ends.right[static_cast<size_t>(y)] + 1);
    }
    double x0 = apexX - radius * s;
    double x1 = apexX + radius * s;
    if (lowerRows > 0 && leftLower * 2 >= lowerRows) x0 = std::max(x0, static_cast<double>(leftmost));
    if (lowerRows > 0 && rightLower * 2 >= lowerRows) x1 = std::min(x1, static_cast<double>(rightmost));
    const double y1 = std::min(apexY + radius, static_cast<double>(ends.bottom + 1));
    fan->kind = ScanKind::kSector;
    fan->symmetry = symmetry;
    fan->tip = fromTip;
    fan->outline = outline;
    fan->box =
        cv::Rect(cvFloor(x0), cvFloor(upperEdge), cvCeil(x1) - cvFloor(x0), cvCeil(y1) - cvFloor(upperEdge));
    return true;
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
        // A fan much wider than what shows is a fit gone astray.
        // Dark flanks leave a fan less filled than the box of what shows, but not much less.
        const bool believable = fan.box.width <= 2.2 * extent.width && fan.box.height <= 1.3 * extent.height;
        // Sides meeting in a tip make a fan, however little of its flanks shows.
        if (believable && (fan.tip || fan.coverage >= 0.75 * fitted.coverage)) {
            fan.box |= extent;
            fitted = fan;
        }
    }
    return fitted;
}

}  // namespace vistrel::refine

/*
 * Scores overlap from 0 to 1: 10x10 boxes offset by 5 columns give 50/150.
 */
#include "scoring.h"

namespace vistrel::tools {

double IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b) {
    const double both = (a & b).area();
    const double either = static_cast<double>(a.area()) + b.area() - both;
    return either > 0 ? both / either : 0.0;
}

}  // namespace vistrel::tools

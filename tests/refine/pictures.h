// Small synthetic pictures for the refined locator's kernel tests: flat, random, masks of
// two densities, lit edges, and drawn masks whose regions meet at corners and in odd orders.
#ifndef VISTREL_TESTS_REFINE_PICTURES_H
#define VISTREL_TESTS_REFINE_PICTURES_H

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vistrel::refine::pictures {

enum class Fill {
    kZero,
    kFull,
    kRandom,
    kMask,
    kSparseMask,
    kLowRandom,
    kEdges,
    kChecker,
    kStripes,
    kDiagonals,
    kBlobs,
    kStaggered
};

struct Picture {
    const char* name;
    int width, height;
    Fill fill;
};

inline cv::Mat Make(const Picture& p) {
    cv::Mat image(p.height, p.width, CV_8UC1, cv::Scalar(0));
    cv::RNG rng(static_cast<uint64_t>(p.width * 1000 + p.height * 10 + static_cast<int>(p.fill)));
    switch (p.fill) {
        case Fill::kZero:
            break;
        case Fill::kFull:
            image.setTo(255);
            break;
        case Fill::kRandom:
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            break;
        case Fill::kLowRandom:
            rng.fill(image, cv::RNG::UNIFORM, 0, 12);
            break;
        case Fill::kMask:
        case Fill::kSparseMask: {
            cv::Mat draw(image.size(), CV_8UC1);
            rng.fill(draw, cv::RNG::UNIFORM, 0, 100);
            image = draw < (p.fill == Fill::kMask ? 50 : 20);
            break;
        }
        case Fill::kEdges:
            // Lit only on the outermost rows and columns, where the border is replicated.
            image.row(0).setTo(255);
            image.col(image.cols - 1).setTo(200);
            break;
        case Fill::kChecker:
            // Single pixels touching only at corners: one region with 8 neighbours.
            for (int y = 0; y < p.height; ++y)
                for (int x = (y & 1); x < p.width; x += 2) image.at<uint8_t>(y, x) = 255;
            break;
        case Fill::kStripes:
            for (int y = 0; y < p.height; y += 2) image.row(y).setTo(255);
            for (int x = 1; x < p.width; x += 3) image.at<uint8_t>(x % p.height, x) = 0;
            break;
        case Fill::kDiagonals:
            // Anti-diagonals: each region's first pixel lies on its right, below others.
            for (int d = 0; d < p.width + p.height; d += 4)
                for (int y = 0; y < p.height; ++y)
                    if (d - y >= 0 && d - y < p.width) image.at<uint8_t>(y, d - y) = 255;
            break;
        case Fill::kBlobs:
            for (int i = 0; i < 12; ++i)
                cv::circle(image, {rng.uniform(0, p.width), rng.uniform(0, p.height)}, rng.uniform(1, 6),
                           cv::Scalar(255), cv::FILLED);
            break;
        case Fill::kStaggered:
            // Pixels alone on odd rows ahead of regions starting on the even row above
            // them: the order of the first 2x2 block, not of the first pixel, decides.
            for (int y = 1; y < p.height; y += 2)
                for (int x = (y / 2) % 3; x < p.width; x += 5) {
                    image.at<uint8_t>(y, x) = 255;
                    if (x + 3 < p.width) image.at<uint8_t>(y - 1, x + 2) = 255;
                }
            break;
    }
    return image;
}

// The image library's box mean of `mask` over `side` pixels, 0/255 where it reaches `share`.
inline cv::Mat LibraryDense(const cv::Mat& mask, int side, double share) {
    cv::Mat mean, dense;
    cv::blur(mask, mean, {side, side}, {-1, -1}, cv::BORDER_REPLICATE);
    cv::threshold(mean, dense, 255.0 * share - 0.5, 255, cv::THRESH_BINARY);
    return dense;
}

}  // namespace vistrel::refine::pictures

#endif  // VISTREL_TESTS_REFINE_PICTURES_H

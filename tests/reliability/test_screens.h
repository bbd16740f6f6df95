// Screens built in code for the reliability tests and the fuzzers: a flat dark interface,
// an optional bright band along the top with darker marks in it, and a speckled scan
// rectangle from a fixed-seed generator, so that the same parameters give the same pixels.
#ifndef VISTREL_TESTS_RELIABILITY_TEST_SCREENS_H
#define VISTREL_TESTS_RELIABILITY_TEST_SCREENS_H

#include <algorithm>
#include <cstdint>
#include <ostream>

#include <opencv2/core.hpp>

namespace vistrel_test {

struct TestScreen {
    int width;
    int height;
    int channels;   // 3 or 4
    cv::Rect scan;  // the speckled area in screen pixels, clipped to the screen
    int bandRows;   // rows of the top band, 0 for none
    uint64_t seed;
    int background = 30;  // gray level of the interface
    int speckleLow = 70;  // speckle levels are uniform in [low, high)
    int speckleHigh = 130;
};

// For test names and failure messages.
inline void PrintTo(const TestScreen& screen, std::ostream* os) {
    *os << screen.width << "x" << screen.height << "x" << screen.channels;
}

// Packed CV_8UC3 or CV_8UC4 pixels of the screen.
inline cv::Mat PaintScreen(const TestScreen& screen) {
    const int bg = screen.background;
    cv::Mat image(screen.height, screen.width, screen.channels == 4 ? CV_8UC4 : CV_8UC3,
                  cv::Scalar(bg, bg + 2, bg + 4, 255));
    const int bandRows = std::min(screen.bandRows, screen.height);
    if (bandRows > 0) {
        image(cv::Rect(0, 0, screen.width, bandRows)).setTo(cv::Scalar(150, 140, 120, 255));
        // Marks in the band, like the labels of an information bar.
        const int markRows = std::max(1, bandRows / 3);
        for (int x = 8; x + 6 < screen.width; x += 23) {
            image(cv::Rect(x, bandRows / 3, 6, markRows)).setTo(cv::Scalar(60, 60, 60, 255));
        }
    }
    const cv::Rect scan = screen.scan & cv::Rect(0, 0, screen.width, screen.height);
    if (!scan.empty() && screen.speckleHigh > screen.speckleLow) {
        cv::RNG rng(screen.seed);
        cv::Mat area = image(scan);
        rng.fill(area, cv::RNG::UNIFORM, cv::Scalar::all(screen.speckleLow), cv::Scalar::all(screen.speckleHigh));
    }
    return image;
}

}  // namespace vistrel_test

#endif  // VISTREL_TESTS_RELIABILITY_TEST_SCREENS_H

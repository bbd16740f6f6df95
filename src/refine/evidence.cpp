// Evidence on the reduced gray image: the background level and its noise floor, what is
// lit and rough away from it, and the interface bars that are neither scan nor background.
#include "stages.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vistrel::refine {
namespace {

int MedianOfHistogram(const std::array<int64_t, 256>& histogram, int64_t total) {
    int64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (seen * 2 >= total) return v;
    }
    return 255;
}

// The median of a histogram of whole levels, placed within its level by the share of that
// level's count below it: a median of 1 may stand for 0.6 or 1.4.
double FineMedianOfHistogram(const std::array<int64_t, 256>& histogram, int64_t total) {
    int64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        if (histogram[v] > 0 && (seen + histogram[v]) * 2 >= total)
            return v - 0.5 +
                   (0.5 * static_cast<double>(total) - static_cast<double>(seen)) /
                       static_cast<double>(histogram[v]);
        seen += histogram[v];
    }
    return 255.0;
}

}  // namespace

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
        for (const std::array<int32_t, 256>& q : quarter)
            levels[static_cast<size_t>(v)] += q[static_cast<size_t>(v)];
    const int mode = static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    int64_t near = 0;
    for (int v = std::max(0, mode - kBackgroundBand); v <= std::min(255, mode + kBackgroundBand); ++v)
        near += levels[v];
    Background background;
    if (static_cast<double>(near) < kBackgroundShare * static_cast<double>(gray.total())) return background;
    // Roughness at the background's level (first half) and elsewhere, in four tables again.
    std::array<std::array<int32_t, 512>, 4> split{};
    const auto slot = [mode](uint8_t g, uint8_t r) {
        return (std::abs(g - mode) <= kBackgroundBand ? 0 : 256) + r;
    };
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
    int64_t smooth = 0;
    for (int v = 0; v <= static_cast<int>(background.noise); ++v) smooth += roughness[static_cast<size_t>(v)];
    background.smoothShare = static_cast<double>(smooth) / static_cast<double>(near);
    const int64_t rest = static_cast<int64_t>(gray.total()) - near;
    // A flat background is smooth where it lies and smoother than the rest of the screen;
    // speckle has a common level too, but it is as rough there as anywhere. Judged on the
    // fine medians: faint noise makes both whole medians 1 or 2 where they differ twofold.
    const double fineNoise = FineMedianOfHistogram(roughness, near);
    const double restNoise = rest > 0 ? FineMedianOfHistogram(elsewhere, rest) : 0.0;
    background.present = fineNoise <= kFlattestNoise && 2.0 * fineNoise < std::max(1.0, restNoise);
    // On the fine median too: a whole median of 1 would ask faint noise's scan, itself
    // barely rougher, for 3 levels where 2 already clear the background's noise.
    background.roughLevel = static_cast<int>(2.0 * std::max(0.0, fineNoise)) + 1;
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
void ClearPlainBars(const cv::Mat& gray, const cv::Mat& rough, const Background& background,
                    cv::Mat* evidence, cv::Mat* support) {
    // Mostly one level other than the background's, and no rougher there than the
    // background: a dim, echo-free part of a scan is nearly one level too, but it carries
    // the scan's noise where the interface has the background's.
    const auto plain = [&](const uint8_t* line, const uint8_t* lineRough, int length) {
        // Half of the line at the background's level already rules out another one.
        int atBackground = 0;
        for (int i = 0; i < length; ++i)
            atBackground += std::abs(line[i] - background.level) <= kBackgroundBand;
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
        // Smoothness only where both neighbours on the line hold the level too: beside a
        // letter the 3x3 mean takes in the letter, and noise leaves too little margin for it.
        int near = 0, inner = 0, smooth = 0;
        const auto at = [&](int i) { return std::abs(line[i] - mode) <= kBackgroundBand; };
        bool before = true, here = length > 0 && at(0);  // a line end counts as held beyond it
        for (int i = 0; i < length; ++i) {
            const bool after = i + 1 == length || at(i + 1);
            if (here) {
                ++near;
                if (before && after) {
                    ++inner;
                    smooth += lineRough[i] <= background.noise;
                }
            }
            before = here;
            here = after;
        }
        if (near >= kSolidBar * length) return true;
        return near * 2 >= length && smooth >= kBarSmoothness * background.smoothShare * inner;
    };
    // A bar is at least a few lines wide; a lone plain line inside a scan is not one.
    constexpr int kLeastBar = 3;
    const auto plainRuns = [&](const cv::Mat& lines, const cv::Mat& linesRough) {
        std::vector<uint8_t> cleared(static_cast<size_t>(lines.rows), 0);
        std::vector<uint8_t> isPlain(static_cast<size_t>(lines.rows), 0);
        for (int i = 0; i < lines.rows; ++i)
            isPlain[static_cast<size_t>(i)] =
                plain(lines.ptr<uint8_t>(i), linesRough.ptr<uint8_t>(i), lines.cols);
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

Evidence FindEvidence(const cv::Mat& gray, const uint8_t* pixels, const ImageInfo& info, int f) {
    cv::Mat mean3;
    cv::blur(gray, mean3, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat rough;
    cv::absdiff(gray, mean3, rough);
    Evidence found;
    Background& background = found.background;
    background = FindBackground(gray, rough);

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
        cv::morphologyEx(evidence, evidence, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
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
        cv::morphologyEx(evidence, support, cv::MORPH_CLOSE,
                         cv::getStructuringElement(cv::MORPH_RECT, {9, 9}));
    }

    if (background.present) {
        ClearPlainBars(gray, rough, background, &evidence, &support);
        // A line one or two rows high is a bar's blurred or ringing edge, never scan; left in,
        // it joins the text along it to the scan.
        cv::morphologyEx(support, support, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, 3}));
    }
    found.evidence = evidence;
    found.support = support;
    return found;
}

}  // namespace vistrel::refine

// Evidence on the reduced gray image: the background level and its noise floor, what is
// lit and rough away from it, and the interface bars that are neither scan nor background.
#include "stages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// The least 8-bit level that the image library's binary threshold at `t` keeps.
int LeastAbove(double t) { return cvFloor(t) + 1; }

// The least box sum over `area` pixels whose mean, rounded half up, is at least `level`:
// sum / area + 1/2 >= level.
int LeastSum(int area, int level) { return level <= 0 ? 0 : ((2 * level - 1) * area + 1) / 2; }

// A threshold level as a byte; the ones here lie far inside (the noise floor of a
// background is a few levels at most).
uint8_t Level(int least) { return static_cast<uint8_t>(std::clamp(least, 0, 255)); }

// The sums of `kSide` neighbours along a padded row: the sides the evidence uses unrolled,
// one pass that keeps the sums in registers.
template <int kSide>
void SumAcross(const uint16_t* padded, int cols, uint16_t* out) {
    for (int x = 0; x < cols; ++x) {
        uint16_t sum = padded[x];
        for (int k = 1; k < kSide; ++k) sum = static_cast<uint16_t>(sum + padded[x + k]);
        out[x] = sum;
    }
}

// Distance between two levels, in bytes so that the loops over a row vectorise.
inline uint8_t Away(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); }

}  // namespace

Background FindBackground(const cv::Mat& gray, const cv::Mat& rough) {
    std::array<int64_t, 256> levels{};
    CountLevels(gray, &levels);
    const int mode = static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    int64_t near = 0;
    for (int v = std::max(0, mode - kBackgroundBand); v <= std::min(255, mode + kBackgroundBand); ++v)
        near += levels[v];
    Background background;
    if (static_cast<double>(near) < kBackgroundShare * static_cast<double>(gray.total())) return background;
    // Roughness at the background's level (first half) and elsewhere.
    // The half a level counts into, looked up rather than compared per pixel.
    std::array<uint16_t, 256> half{};
    for (int v = 0; v < 256; ++v)
        half[static_cast<size_t>(v)] = std::abs(v - mode) <= kBackgroundBand ? 0 : 256;
    std::array<int64_t, 512> split{};
    CountSplit(gray, rough, half, &split);
    std::array<int64_t, 256> roughness{};
    std::array<int64_t, 256> elsewhere{};
    for (size_t v = 0; v < 256; ++v) {
        roughness[v] = split[v];
        elsewhere[v] = split[v + 256];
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
// gray level are left 0 unread: colour there would be too dark to count; so are those
// already set in `known` (0/255), which colour would not change.
cv::Mat Chroma(const uint8_t* pixels, const ImageInfo& info, int f, const cv::Mat& gray, int background,
               const cv::Mat& known) {
    const cv::Size reduced = gray.size();
    cv::Mat chroma(reduced, CV_8UC1, cv::Scalar(0));
    const int channels = info.channels;
    const bool pair = f % 2 == 0;
    const int lead = pair ? f / 2 - 1 : (f - 1) / 2;  // first source pixel taken
    const std::ptrdiff_t second = pair ? channels : 0;
    const uint8_t level = static_cast<uint8_t>(background);
    const int width = reduced.width;
    // Which pixels are read, as bytes in a vectorised pass, padded to whole words so that
    // eight unread ones are passed over at once.
    constexpr int kWord = 8;
    std::vector<uint8_t> read(static_cast<size_t>(width + kWord), 0);
    for (int y = 0; y < reduced.height; ++y) {
        const uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y * f + lead) * info.stride +
                             static_cast<std::ptrdiff_t>(lead) * channels;
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const uint8_t* set = known.ptr<uint8_t>(y);
        uint8_t* wanted = read.data();
        for (int x = 0; x < width; ++x) wanted[x] = (set[x] == 0) & (Away(g[x], level) > kBackgroundBand);
        uint8_t* out = chroma.ptr<uint8_t>(y);
        for (int x = 0; x < width;) {
            uint64_t word = 0;
            std::memcpy(&word, wanted + x, sizeof word);
            if (word == 0) {
                x += kWord;
                continue;
            }
            for (const int end = std::min(x + kWord, width); x < end; ++x) {
                if (!wanted[x]) continue;
                const uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * f * channels;
                const int b = (p[0] + p[second] + 1) >> 1;
                const int gr = (p[1] + p[second + 1] + 1) >> 1;
                const int r = (p[2] + p[second + 2] + 1) >> 1;
                out[x] = static_cast<uint8_t>(std::max({b, gr, r}) - std::min({b, gr, r}));
            }
        }
    }
    return chroma;
}

// Sums of an 8-bit image over `side` x `side` boxes (odd, at most 15), the border
// replicated: integer running sums, one column pass and one row pass, so the box means
// below round like the image library's and a threshold on them needs no mean at all.
void BoxSums(const cv::Mat& src, int side, cv::Mat* sums) {
    CV_Assert(src.type() == CV_8UC1 && side % 2 == 1 && side >= 1 && side <= 15);
    const int r = side / 2;
    const int rows = src.rows, cols = src.cols;
    sums->create(src.size(), CV_16UC1);
    if (src.empty()) return;
    // Column sums over the box's rows, padded by the radius on both sides for the row pass.
    std::vector<uint16_t> padded(static_cast<size_t>(cols + 2 * r), 0);
    uint16_t* column = padded.data() + r;
    const auto line = [&](int y) { return src.ptr<uint8_t>(std::clamp(y, 0, rows - 1)); };
    for (int y = -r; y <= r; ++y) {
        const uint8_t* p = line(y);
        for (int x = 0; x < cols; ++x) column[x] = static_cast<uint16_t>(column[x] + p[x]);
    }
    for (int y = 0; y < rows; ++y) {
        if (y > 0) {
            // Slide down: the row entering below in, the row leaving above out.
            const uint8_t* in = line(y + r);
            const uint8_t* out = line(y - r - 1);
            for (int x = 0; x < cols; ++x) column[x] = static_cast<uint16_t>(column[x] + in[x] - out[x]);
        }
        for (int k = 1; k <= r; ++k) {
            column[-k] = column[0];
            column[cols - 1 + k] = column[cols - 1];
        }
        uint16_t* s = sums->ptr<uint16_t>(y);
        switch (side) {
            case 3:
                SumAcross<3>(padded.data(), cols, s);
                break;
            case 5:
                SumAcross<5>(padded.data(), cols, s);
                break;
            default:
                std::copy(padded.begin(), padded.begin() + cols, s);
                for (int k = 1; k < side; ++k) {
                    const uint16_t* shifted = padded.data() + k;
                    for (int x = 0; x < cols; ++x) s[x] = static_cast<uint16_t>(s[x] + shifted[x]);
                }
        }
    }
}

// 0/255 where a box mean of the 0/255 `mask` over `side` pixels reaches `share`: the box
// counts its set pixels, at most side * side, in byte lanes.
cv::Mat DenseMask(const cv::Mat& mask, int side, double share) {
    CV_Assert(mask.type() == CV_8UC1 && side % 2 == 1 && side >= 1 && side <= 15);
    const int least = LeastSum(side * side, LeastAbove(255.0 * share - 0.5));
    const uint8_t count = static_cast<uint8_t>((least + 254) / 255);
    const int r = side / 2;
    const int rows = mask.rows, cols = mask.cols;
    cv::Mat dense(mask.size(), CV_8UC1);
    if (mask.empty()) return dense;
    std::vector<uint8_t> padded(static_cast<size_t>(cols + 2 * r), 0);
    uint8_t* column = padded.data() + r;
    const auto line = [&](int y) { return mask.ptr<uint8_t>(std::clamp(y, 0, rows - 1)); };
    for (int y = -r; y <= r; ++y) {
        const uint8_t* p = line(y);
        for (int x = 0; x < cols; ++x) column[x] = static_cast<uint8_t>(column[x] + (p[x] & 1));
    }
    for (int y = 0; y < rows; ++y) {
        if (y > 0) {
            const uint8_t* in = line(y + r);
            const uint8_t* out = line(y - r - 1);
            for (int x = 0; x < cols; ++x)
                column[x] = static_cast<uint8_t>(column[x] + (in[x] & 1) - (out[x] & 1));
        }
        for (int k = 1; k <= r; ++k) {
            column[-k] = column[0];
            column[cols - 1 + k] = column[cols - 1];
        }
        uint8_t* d = dense.ptr<uint8_t>(y);
        const uint8_t* c = padded.data();
        if (side == 5) {
            for (int x = 0; x < cols; ++x) {
                const uint8_t sum = static_cast<uint8_t>(c[x] + c[x + 1] + c[x + 2] + c[x + 3] + c[x + 4]);
                d[x] = sum >= count ? 255 : 0;
            }
        } else {
            for (int x = 0; x < cols; ++x) {
                uint8_t sum = c[x];
                for (int k = 1; k < side; ++k) sum = static_cast<uint8_t>(sum + c[x + k]);
                d[x] = sum >= count ? 255 : 0;
            }
        }
    }
    return dense;
}

// Each level's distance from its 3x3 mean (rounded half up, the border replicated).
cv::Mat Roughness(const cv::Mat& gray) {
    cv::Mat sums;
    BoxSums(gray, 3, &sums);
    cv::Mat rough(gray.size(), CV_8UC1);
    const int cols = gray.cols;
    for (int y = 0; y < gray.rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const uint16_t* s = sums.ptr<uint16_t>(y);
        uint8_t* out = rough.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            // s / 9 rounded half up: (s + 4.5) / 9 floors alike for whole sums; 16-bit lanes.
            const uint16_t mean = static_cast<uint16_t>(static_cast<uint16_t>(s[x] + 4) / 9);
            out[x] = static_cast<uint8_t>(g[x] > mean ? g[x] - mean : mean - g[x]);
        }
    }
    return rough;
}

// 0/255 where the 5x5 mean roughness is at least a quarter level, in eighths so that the
// box mean of 8-bit pixels keeps the fraction: faint noise, reduced by the resize, still
// counts.
cv::Mat Textured(const cv::Mat& rough) {
    const int cols = rough.cols;
    cv::Mat eighths(rough.size(), CV_8UC1);
    for (int y = 0; y < rough.rows; ++y) {
        const uint8_t* r = rough.ptr<uint8_t>(y);
        uint8_t* out = eighths.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) out[x] = r[x] >= 32 ? 255 : static_cast<uint8_t>(r[x] * 8);
    }
    cv::Mat sums;
    BoxSums(eighths, 5, &sums);
    const uint16_t least = static_cast<uint16_t>(LeastSum(25, LeastAbove(1.5)));
    cv::Mat textured(rough.size(), CV_8UC1);
    for (int y = 0; y < rough.rows; ++y) {
        const uint16_t* s = sums.ptr<uint16_t>(y);
        uint8_t* out = textured.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) out[x] = s[x] >= least ? 255 : 0;
    }
    return textured;
}

// Clears what is set in fewer than three rows in a row of a 0/255 mask: the image library's
// opening with a 1x3 element (outside the image counts as set for the erosion and as clear
// for the dilation), one pass of bytewise ands and ors over three rows at a time.
void OpenVertically(cv::Mat* mask) {
    const int rows = mask->rows, cols = mask->cols;
    if (rows < 2) return;
    cv::Mat eroded(mask->size(), CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* up = mask->ptr<uint8_t>(std::max(0, y - 1));
        const uint8_t* here = mask->ptr<uint8_t>(y);
        const uint8_t* down = mask->ptr<uint8_t>(std::min(rows - 1, y + 1));
        uint8_t* out = eroded.ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) out[x] = up[x] & here[x] & down[x];
    }
    for (int y = 0; y < rows; ++y) {
        const uint8_t* up = eroded.ptr<uint8_t>(std::max(0, y - 1));
        const uint8_t* here = eroded.ptr<uint8_t>(y);
        const uint8_t* down = eroded.ptr<uint8_t>(std::min(rows - 1, y + 1));
        uint8_t* out = mask->ptr<uint8_t>(y);
        for (int x = 0; x < cols; ++x) out[x] = up[x] | here[x] | down[x];
    }
}

// Rows and columns that are mostly one level other than the background: interface bars
// (an information band, a toolbar, a side panel). A scan row is never mostly one level,
// unless that level is the background's around a fan.
void ClearPlainBars(const cv::Mat& gray, const cv::Mat& rough, const Background& background,
                    cv::Mat* evidence, cv::Mat* support) {
    // Mostly one level other than the background's, and no rougher there than the
    // background: a dim, echo-free part of a scan is nearly one level too, but it carries
    // the scan's noise where the interface has the background's.
    // A line is in question only while its counts allow it: `atBackground` counts its pixels
    // at the background's level, and half of them already rule out another one; `smoothAll`
    // its pixels as smooth as the background, which must be enough for half the line unless
    // one level holds nearly all of it. Then the rest bounds both the pixels at the
    // background's level and the `jumps`, steps between neighbours wider than the level's
    // band, each of which has a pixel of the rest at one end.
    const auto inQuestion = [&](int length, int atBackground, int smoothAll, int jumps) {
        if (atBackground * 2 >= length) return false;
        const double rest = (1.0 - kSolidBar) * length;
        if (atBackground <= rest && jumps <= 2.0 * rest) return true;
        const int fewestNear = (length + 1) / 2;
        return smoothAll >= kBarSmoothness * background.smoothShare * fewestNear;
    };
    const auto plain = [&](const uint8_t* line, const uint8_t* lineRough, int length) {
        std::array<int32_t, 256> counts;
        CountLine(line, length, &counts);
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
    const auto plainRuns = [](const std::vector<uint8_t>& isPlain) {
        const int lines = static_cast<int>(isPlain.size());
        std::vector<uint8_t> cleared(isPlain.size(), 0);
        for (int i = 0; i < lines;) {
            int j = i;
            while (j < lines && isPlain[static_cast<size_t>(j)]) ++j;
            if (j - i >= kLeastBar) std::fill(cleared.begin() + i, cleared.begin() + j, 1);
            i = std::max(i + 1, j);
        }
        return cleared;
    };
    const int rows = gray.rows, cols = gray.cols;
    const uint8_t level = static_cast<uint8_t>(background.level);
    const uint8_t smoothest = static_cast<uint8_t>(background.noise);  // a whole level
    // Pixels at the background's level, as smooth as it, and jumps, per row and per column, in
    // one pass over the rows.
    std::vector<uint8_t> isPlainRow(static_cast<size_t>(rows), 0);
    LineCounts counts;
    CountLines(gray, rough, level, kBackgroundBand, smoothest, 2 * kBackgroundBand, &counts);
    for (int y = 0; y < rows; ++y) {
        const auto i = static_cast<size_t>(y);
        isPlainRow[i] = inQuestion(cols, counts.rowNear[i], counts.rowSmooth[i], counts.rowJumps[i]) &&
                        plain(gray.ptr<uint8_t>(y), rough.ptr<uint8_t>(y), cols);
    }
    // A column is read into a line of its own only when the count leaves it in question.
    std::vector<uint8_t> isPlainColumn(static_cast<size_t>(cols), 0);
    std::vector<uint8_t> line(static_cast<size_t>(rows)), lineRough(static_cast<size_t>(rows));
    for (int x = 0; x < cols; ++x) {
        const auto i = static_cast<size_t>(x);
        if (!inQuestion(rows, counts.columnNear[i], counts.columnSmooth[i], counts.columnJumps[i])) continue;
        for (int y = 0; y < rows; ++y) {
            line[static_cast<size_t>(y)] = gray.at<uint8_t>(y, x);
            lineRough[static_cast<size_t>(y)] = rough.at<uint8_t>(y, x);
        }
        isPlainColumn[static_cast<size_t>(x)] = plain(line.data(), lineRough.data(), rows);
    }
    const std::vector<uint8_t> rowsCleared = plainRuns(isPlainRow);
    const std::vector<uint8_t> colsCleared = plainRuns(isPlainColumn);
    ClearLines(rowsCleared, colsCleared, evidence);
    ClearLines(rowsCleared, colsCleared, support);
}

Evidence FindEvidence(const cv::Mat& gray, const uint8_t* pixels, const ImageInfo& info, int f) {
    // Row lengths held apart from the images: a store into a row could otherwise change them.
    const int cols = gray.cols;
    const cv::Mat rough = Roughness(gray);
    Evidence found;
    Background& background = found.background;
    background = FindBackground(gray, rough);
    const uint8_t level = static_cast<uint8_t>(background.level);

    cv::Mat evidence;
    {
        // Lit (away from the background) and rough, in one pass; without a background
        // everything is lit.
        const uint8_t litLeast =
            background.present ? Level(LeastAbove(std::max(8.0, 4.0 * background.noise) - 0.5)) : 0;
        const uint8_t roughLeast = Level(LeastAbove(background.roughLevel - 0.5));
        cv::Mat candidates(gray.size(), CV_8UC1);
        for (int y = 0; y < gray.rows; ++y) {
            const uint8_t* g = gray.ptr<uint8_t>(y);
            const uint8_t* r = rough.ptr<uint8_t>(y);
            uint8_t* out = candidates.ptr<uint8_t>(y);
            for (int x = 0; x < cols; ++x)
                out[x] = ((Away(g[x], level) >= litLeast) & (r[x] >= roughLeast)) ? 255 : 0;
        }
        evidence = DenseMask(candidates, 5, 0.5);
        cv::Mat eroded;
        Erode(evidence, 5, &eroded);
        Dilate(eroded, 5, &evidence);
    }
    cv::Mat support;
    if (background.present) {
        const uint8_t weakLeast =
            Level(LeastAbove(kBackgroundBand + std::max(1.0, 2.0 * background.noise) - 0.5));
        // Flat interface areas (bands, panels) differ from the background but carry no
        // texture at all; the darkest scan still has some.
        const cv::Mat textured = Textured(rough);
        // Weak (a little away from the background) and textured, or coloured; the colour is
        // sampled only where the first does not hold already.
        cv::Mat weak(gray.size(), CV_8UC1);
        for (int y = 0; y < gray.rows; ++y) {
            const uint8_t* g = gray.ptr<uint8_t>(y);
            const uint8_t* t = textured.ptr<uint8_t>(y);
            uint8_t* out = weak.ptr<uint8_t>(y);
            for (int x = 0; x < cols; ++x) out[x] = (Away(g[x], level) >= weakLeast ? 255 : 0) & t[x];
        }
        const cv::Mat chroma = Chroma(pixels, info, f, gray, level, weak);
        const uint8_t colouredLeast = Level(LeastAbove(29.5));
        for (int y = 0; y < gray.rows; ++y) {
            const uint8_t* c = chroma.ptr<uint8_t>(y);
            uint8_t* out = weak.ptr<uint8_t>(y);
            for (int x = 0; x < cols; ++x) out[x] = out[x] | (c[x] >= colouredLeast ? 255 : 0);
        }
        support = DenseMask(weak, 5, 0.3);
        cv::bitwise_or(support, evidence, support);
    } else {
        cv::Mat dilated;
        Dilate(evidence, 9, &dilated);
        Erode(dilated, 9, &support);
    }

    if (background.present) {
        ClearPlainBars(gray, rough, background, &evidence, &support);
        // A line one or two rows high is a bar's blurred or ringing edge, never scan; left in,
        // it joins the text along it to the scan.
        OpenVertically(&support);
    }
    found.evidence = evidence;
    found.support = support;
    return found;
}

}  // namespace vistrel::refine

// The refined locator's stand-ins for image library calls and plain loops it runs on every
// screen: the 8-connected labelling of a mask, rectangular erosion and dilation, the counts of
// the background search and of the plain bars. Each gives the same answer exactly, for less
// work on the sparse masks and the long runs of one level that screens are made of.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "stages.h"

namespace vistrel::refine {

namespace {

struct Run {
    int y, begin, end;  // [begin, end) on row y
};

int Root(std::vector<int>& parent, int i) {
    while (parent[static_cast<size_t>(i)] != i) {
        // Halving keeps the paths short without a second pass.
        parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        i = parent[static_cast<size_t>(i)];
    }
    return i;
}

// Min or max over a side x side window, pixels outside the image left out, as the image
// library's rectangular erosion and dilation do with their default border. Min and max
// are idempotent: the edge repeated stands in for the pixels outside.
template <bool kMin>
uint8_t Pick(uint8_t a, uint8_t b) {
    return kMin ? std::min(a, b) : std::max(a, b);
}

// One row across: each output from `side` neighbours in registers, with `side` fixed at
// compile time where it can be, so the loop over x vectorises with no stores in between.
template <bool kMin, int kSide>
void Across(const uint8_t* p, int cols, int side, uint8_t* out) {
    const int n = kSide > 0 ? kSide : side;
    for (int x = 0; x < cols; ++x) {
        uint8_t v = p[x];
        for (int j = 1; j < n; ++j) v = Pick<kMin>(v, p[x + j]);
        out[x] = v;
    }
}

// One row down from `side` rows; the row pointers are copied first, since a store
// through a byte pointer could otherwise change them.
template <bool kMin, int kSide>
void Down(const uint8_t* const* in, int cols, int side, uint8_t* out) {
    if constexpr (kSide > 0) {
        const uint8_t* rows[kSide];
        for (int j = 0; j < kSide; ++j) rows[j] = in[j];
        for (int x = 0; x < cols; ++x) {
            uint8_t v = rows[0][x];
            for (int j = 1; j < kSide; ++j) v = Pick<kMin>(v, rows[j][x]);
            out[x] = v;
        }
    } else {
        std::memcpy(out, in[0], static_cast<size_t>(cols));
        for (int j = 1; j < side; ++j) {
            const uint8_t* row = in[j];
            for (int x = 0; x < cols; ++x) out[x] = Pick<kMin>(out[x], row[x]);
        }
    }
}

template <bool kMin, int kSide>
void ExtremeOf(const cv::Mat& src, int side, cv::Mat* dst) {
    const int rows = src.rows;
    const int cols = src.cols;
    const int r = side / 2;
    cv::Mat across(src.size(), CV_8UC1);
    std::vector<uint8_t> padded(static_cast<size_t>(cols + 2 * r));
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = src.ptr<uint8_t>(y);
        std::fill(padded.begin(), padded.begin() + r, row[0]);
        std::memcpy(padded.data() + r, row, static_cast<size_t>(cols));
        std::fill(padded.end() - r, padded.end(), row[cols - 1]);
        Across<kMin, kSide>(padded.data(), cols, side, across.ptr<uint8_t>(y));
    }
    dst->create(src.size(), CV_8UC1);
    std::vector<const uint8_t*> window(static_cast<size_t>(side));
    for (int y = 0; y < rows; ++y) {
        for (int k = 0; k < side; ++k)
            window[static_cast<size_t>(k)] = across.ptr<uint8_t>(std::clamp(y - r + k, 0, rows - 1));
        Down<kMin, kSide>(window.data(), cols, side, dst->ptr<uint8_t>(y));
    }
}

template <bool kMin>
void Extreme(const cv::Mat& src, int side, cv::Mat* dst) {
    CV_Assert(src.type() == CV_8UC1 && side % 2 == 1 && side >= 1);
    if (src.empty()) {
        dst->create(src.size(), CV_8UC1);
        return;
    }
    switch (side) {
        case 5:
            return ExtremeOf<kMin, 5>(src, side, dst);
        case 9:
            return ExtremeOf<kMin, 9>(src, side, dst);
        default:
            return ExtremeOf<kMin, 0>(src, side, dst);
    }
}

// Counts `slot(x)` for x in [0, cols) into four tables in turn, except where eight bytes
// of every row in `lines` repeat one byte: those count at once, runs of them in one add.
// A screen is mostly long runs of one level, whose counts would otherwise wait on each other.
template <size_t kSlots, int kLines, typename Slot>
void CountRow(const uint8_t* const (&lines)[kLines], int cols, const Slot& slot,
              std::array<std::array<int32_t, kSlots>, 4>* tables, size_t* runSlot, int32_t* run) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
        bool flat = true;
        for (int k = 0; k < kLines; ++k) {
            uint64_t w = 0;
            std::memcpy(&w, lines[k] + x, sizeof w);
            flat = flat && w == (w & 0xFF) * kOnes;
        }
        if (flat) {
            const size_t s = slot(x);
            if (s != *runSlot) {
                (*tables)[0][*runSlot] += *run;
                *runSlot = s;
                *run = 0;
            }
            *run += 8;
            continue;
        }
        for (int k = 0; k < 8; k += 4) {
            ++(*tables)[0][slot(x + k)];
            ++(*tables)[1][slot(x + k + 1)];
            ++(*tables)[2][slot(x + k + 2)];
            ++(*tables)[3][slot(x + k + 3)];
        }
    }
    for (; x < cols; ++x) ++(*tables)[0][slot(x)];
}

template <size_t kSlots>
void Total(const std::array<std::array<int32_t, kSlots>, 4>& tables, size_t runSlot, int32_t run,
           std::array<int64_t, kSlots>* counts) {
    counts->fill(0);
    for (size_t v = 0; v < kSlots; ++v)
        for (const std::array<int32_t, kSlots>& t : tables) (*counts)[v] += t[v];
    (*counts)[runSlot] += run;
}

}  // namespace

void CountLevels(const cv::Mat& gray, std::array<int64_t, 256>* levels) {
    std::array<std::array<int32_t, 256>, 4> tables{};
    size_t runSlot = 0;
    int32_t run = 0;
    for (int y = 0; y < gray.rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const uint8_t* const lines[1] = {g};
        CountRow<256, 1>(
            lines, gray.cols, [g](int x) { return static_cast<size_t>(g[x]); }, &tables, &runSlot, &run);
    }
    Total(tables, runSlot, run, levels);
}

void CountSplit(const cv::Mat& gray, const cv::Mat& rough, const std::array<uint16_t, 256>& half,
                std::array<int64_t, 512>* counts) {
    std::array<std::array<int32_t, 512>, 4> tables{};
    size_t runSlot = 0;
    int32_t run = 0;
    for (int y = 0; y < gray.rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const uint8_t* r = rough.ptr<uint8_t>(y);
        const uint8_t* const lines[2] = {g, r};
        CountRow<512, 2>(
            lines, gray.cols, [&half, g, r](int x) { return static_cast<size_t>(half[g[x]] + r[x]); },
            &tables, &runSlot, &run);
    }
    Total(tables, runSlot, run, counts);
}

void CountLine(const uint8_t* line, int length, std::array<int32_t, 256>* counts) {
    // One table: a line of a bar is runs of one level, counted eight at a time.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    counts->fill(0);
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, line + i, sizeof w);
        if (w == (w & 0xFF) * kOnes) {
            (*counts)[line[i]] += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) ++(*counts)[line[i + k]];
    }
    for (; i < length; ++i) ++(*counts)[line[i]];
}

void ClearLines(const std::vector<uint8_t>& rows, const std::vector<uint8_t>& columns, cv::Mat* image) {
    CV_Assert(image->type() == CV_8UC1 && rows.size() == static_cast<size_t>(image->rows) &&
              columns.size() == static_cast<size_t>(image->cols));
    // The columns as a row of keep masks: one pass over the image, no strided writes.
    std::vector<uint8_t> keep(columns.size());
    for (size_t x = 0; x < columns.size(); ++x) keep[x] = columns[x] ? 0 : 255;
    const int cols = image->cols;
    for (int y = 0; y < image->rows; ++y) {
        uint8_t* p = image->ptr<uint8_t>(y);
        if (rows[static_cast<size_t>(y)]) {
            std::memset(p, 0, static_cast<size_t>(cols));
            continue;
        }
        const uint8_t* k = keep.data();
        for (int x = 0; x < cols; ++x) p[x] = p[x] & k[x];
    }
}

void CountInCorners(const cv::Mat& support, const cv::Rect& r, int* area, int* covered) {
    CV_Assert(support.type() == CV_8UC1);
    // The polygon through the four corners is filled with its edges: one more row and column.
    const cv::Rect box = cv::Rect(r.x, r.y, r.width + 1, r.height + 1) & cv::Rect({}, support.size());
    *area = box.area();
    *covered = box.empty() ? 0 : cv::countNonZero(support(box));
}

void CountLines(const cv::Mat& gray, const cv::Mat& rough, uint8_t level, int band, uint8_t smoothest,
                int step, LineCounts* counts) {
    const int rows = gray.rows, cols = gray.cols;
    const auto n = static_cast<size_t>(cols);
    counts->rowNear.assign(static_cast<size_t>(rows), 0);
    counts->rowSmooth.assign(static_cast<size_t>(rows), 0);
    counts->rowJumps.assign(static_cast<size_t>(rows), 0);
    counts->columnNear.assign(n, 0);
    counts->columnSmooth.assign(n, 0);
    counts->columnJumps.assign(n, 0);
    // Column counts in 16-bit lanes, added into the 32-bit totals before they could wrap.
    constexpr int kBlock = 65535;
    std::vector<uint16_t> nearBlock(n, 0), smoothBlock(n, 0), jumpBlock(n, 0);
    const uint8_t lo = static_cast<uint8_t>(std::max(0, level - band));
    const uint8_t hi = static_cast<uint8_t>(std::min(255, level + band));
    for (int y = 0; y < rows; ++y) {
        const uint8_t* g = gray.ptr<uint8_t>(y);
        const uint8_t* above = gray.ptr<uint8_t>(std::max(0, y - 1));
        const uint8_t* r = rough.ptr<uint8_t>(y);
        uint16_t* nb = nearBlock.data();
        uint16_t* sb = smoothBlock.data();
        uint16_t* jb = jumpBlock.data();
        int32_t nearSum = 0, smoothSum = 0, jumpSum = 0;
        // Tested, counted per column and summed per row in one pass, without a branch.
        for (int x = 0; x < cols; ++x) {
            const int nr = g[x] >= lo && g[x] <= hi ? 1 : 0;
            const int sr = r[x] <= smoothest ? 1 : 0;
            nb[x] = static_cast<uint16_t>(nb[x] + nr);
            sb[x] = static_cast<uint16_t>(sb[x] + sr);
            jb[x] = static_cast<uint16_t>(jb[x] + (std::abs(g[x] - above[x]) > step ? 1 : 0));
            nearSum += nr;
            smoothSum += sr;
        }
        for (int x = 1; x < cols; ++x) jumpSum += std::abs(g[x] - g[x - 1]) > step ? 1 : 0;
        counts->rowNear[static_cast<size_t>(y)] = nearSum;
        counts->rowSmooth[static_cast<size_t>(y)] = smoothSum;
        counts->rowJumps[static_cast<size_t>(y)] = jumpSum;
        if ((y + 1) % kBlock == 0 || y + 1 == rows) {
            for (size_t x = 0; x < n; ++x) {
                counts->columnNear[x] += nearBlock[x];
                counts->columnSmooth[x] += smoothBlock[x];
                counts->columnJumps[x] += jumpBlock[x];
            }
            std::fill(nearBlock.begin(), nearBlock.end(), 0);
            std::fill(smoothBlock.begin(), smoothBlock.end(), 0);
            std::fill(jumpBlock.begin(), jumpBlock.end(), 0);
        }
    }
}

int LabelRegions(const cv::Mat& mask, cv::Mat* labels) {
    CV_Assert(mask.type() == CV_8UC1);
    const int rows = mask.rows;
    const int cols = mask.cols;
    // The runs of every row, each joined to the runs of the row above that it touches
    // (8-connected: overlapping once widened by one on each side).
    std::vector<Run> runs;
    std::vector<int> parent;
    size_t above = 0;
    for (int y = 0; y < rows; ++y) {
        const size_t first = runs.size();
        ForEachRun(mask.ptr<uint8_t>(y), 0, cols, [&](int x, int end) {
            const int index = static_cast<int>(runs.size());
            runs.push_back({y, x, end});
            parent.push_back(index);
            while (above < first && runs[above].end < x) ++above;
            for (size_t a = above; a < first && runs[a].begin <= end; ++a) {
                const int ra = Root(parent, static_cast<int>(a));
                const int rb = Root(parent, index);
                if (ra != rb) parent[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
            }
            // The last run above that reached this one may reach the next one too.
            while (above < first && runs[above].end < end) ++above;
        });
        // Runs of the row above that end before the next row's runs start are behind us.
        above = first;
    }
    // Components numbered in the order of the 2x2 block, in raster order of blocks, where
    // each first appears: the image library's block-based scan numbers them so.
    const size_t n = runs.size();
    std::vector<int64_t> first(n, std::numeric_limits<int64_t>::max());
    std::vector<int> rootOf(n);
    for (size_t i = 0; i < n; ++i) {
        const int root = Root(parent, static_cast<int>(i));
        rootOf[i] = root;
        const int64_t key = static_cast<int64_t>(runs[i].y / 2) * cols + runs[i].begin / 2;
        int64_t& k = first[static_cast<size_t>(root)];
        k = std::min(k, key);
    }
    std::vector<int> roots;
    for (size_t i = 0; i < n; ++i)
        if (parent[i] == static_cast<int>(i)) roots.push_back(static_cast<int>(i));
    std::sort(roots.begin(), roots.end(),
              [&](int a, int b) { return first[static_cast<size_t>(a)] < first[static_cast<size_t>(b)]; });
    std::vector<int32_t> number(n, 0);
    for (size_t i = 0; i < roots.size(); ++i)
        number[static_cast<size_t>(roots[i])] = static_cast<int32_t>(i + 1);

    // Each row written once, its runs and the gaps between them in turn.
    labels->create(mask.size(), CV_32SC1);
    size_t i = 0;
    for (int y = 0; y < rows; ++y) {
        int32_t* l = labels->ptr<int32_t>(y);
        int x = 0;
        for (; i < n && runs[i].y == y; ++i) {
            std::fill(l + x, l + runs[i].begin, 0);
            std::fill(l + runs[i].begin, l + runs[i].end, number[static_cast<size_t>(rootOf[i])]);
            x = runs[i].end;
        }
        std::fill(l + x, l + cols, 0);
    }
    return static_cast<int>(roots.size()) + 1;
}

void Erode(const cv::Mat& src, int side, cv::Mat* dst) { Extreme<true>(src, side, dst); }

void Dilate(const cv::Mat& src, int side, cv::Mat* dst) { Extreme<false>(src, side, dst); }

}  // namespace vistrel::refine

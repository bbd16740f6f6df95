// Outer outlines of a 0/255 mask by border following (8-connected foreground, 4-connected
// background), on the calling thread: each region's box and the area its outline encloses.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "analysis.h"

namespace vistrel {
namespace {

constexpr int8_t kForeground = 1;
constexpr int8_t kFollowed = 2;         // on a followed border, its right neighbour not seen as background
constexpr int8_t kRightBound = -126;  // on a followed border, its right neighbour seen as background

struct Walk {
    int64_t twiceArea = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Follows the border that starts at `origin` (an outer border: background on its left; a
// hole: background on its right), marking its pixels, and sums the shoelace terms of the
// chain of pixel centres. Directions 0..7 turn from the right neighbour towards the one above.
void FollowBorder(int8_t* origin, const int32_t* deltas, bool isHole, int32_t x, int32_t y, Walk* walk) {
    constexpr int32_t kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    constexpr int32_t kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    walk->twiceArea = 0;
    walk->left = walk->right = x;
    walk->top = walk->bottom = y;

    // The last pixel of the border: the first foreground neighbour turning back from the
    // background neighbour the border starts beside.
    int32_t s = isHole ? 0 : 4;
    const int32_t first = s;
    const int8_t* last = nullptr;
    do {
        s = (s - 1) & 7;
        last = origin + deltas[s];
    } while (*last == 0 && s != first);
    if (s == first) {
        *origin = kRightBound;  // a lone pixel
        return;
    }

    int8_t* here = origin;
    for (;;) {
        const int32_t back = s;
        const int8_t* next = nullptr;
        while (s < 15) {
            next = here + deltas[++s];
            if (*next != 0) break;
        }
        s &= 7;
        if (static_cast<uint32_t>(s - 1) < static_cast<uint32_t>(back)) {
            *here = kRightBound;
        } else if (*here == kForeground) {
            *here = kFollowed;
        }
        const int32_t nx = x + kDx[s];
        const int32_t ny = y + kDy[s];
        walk->twiceArea += static_cast<int64_t>(x) * ny - static_cast<int64_t>(y) * nx;
        walk->left = std::min(walk->left, nx);
        walk->right = std::max(walk->right, nx);
        walk->top = std::min(walk->top, ny);
        walk->bottom = std::max(walk->bottom, ny);
        x = nx;
        y = ny;
        if (next == origin && here == last) break;
        here = const_cast<int8_t*>(next);
        s = (s + 4) & 7;
    }
}

}  // namespace

void TraceOuterOutlines(const cv::Mat& mask, const cv::Rect& bounds, std::vector<MaskOutline>* outlines) {
    outlines->clear();
    if (bounds.empty()) return;
    const int32_t width = bounds.width;
    const int32_t height = bounds.height;
    const int32_t step = width + 2;
    // The part traced, framed with background: 1 for foreground, then the border marks.
    // Every byte is written below, so the buffer is not cleared first.
    const auto total = static_cast<size_t>(step) * static_cast<size_t>(height + 2);
    std::unique_ptr<int8_t[]> buffer(new int8_t[total]);
    int8_t* const pixels = buffer.get();
    std::memset(pixels, 0, static_cast<size_t>(step));
    std::memset(pixels + total - static_cast<size_t>(step), 0, static_cast<size_t>(step));
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* source = mask.ptr<uint8_t>(bounds.y + i) + bounds.x;
        int8_t* target = pixels + static_cast<size_t>(i + 1) * static_cast<size_t>(step) + 1;
        target[-1] = 0;
        target[width] = 0;
        int32_t j = 0;
        for (; j + 8 <= width; j += 8) {
            // Eight pixels at once: each byte's bits folded into its lowest one.
            uint64_t word = 0;
            std::memcpy(&word, source + j, sizeof word);
            word |= word >> 4;
            word |= word >> 2;
            word |= word >> 1;
            word &= 0x0101010101010101ULL;
            std::memcpy(target + j, &word, sizeof word);
        }
        for (; j < width; ++j) target[j] = static_cast<int8_t>(source[j] != 0);
    }

    // Raster order finds each region's outer border at its first pixel; the holes are
    // followed too, since their marks keep their pixels from starting outer borders.
    // The neighbour in each direction, twice over so that a search may run past direction 7.
    const int32_t deltas[16] = {1, -step + 1, -step, -step - 1, -1, step - 1, step, step + 1,
                                1, -step + 1, -step, -step - 1, -1, step - 1, step, step + 1};
    const uint16_t one = 1;
    uint8_t lowByte = 0;
    std::memcpy(&lowByte, &one, 1);
    const bool littleEndian = lowByte == 1;
    Walk walk;
    for (int32_t i = 1; i <= height; ++i) {
        int8_t* row = pixels + static_cast<size_t>(i) * static_cast<size_t>(step);
        for (int32_t j = 1; j <= width + 1; ++j) {
            // Runs of one value hold no start: eight pixels at a time past them.
            while (j + 8 <= width + 2) {
                uint64_t ahead = 0;
                uint64_t behind = 0;
                std::memcpy(&ahead, row + j, sizeof ahead);
                std::memcpy(&behind, row + j - 1, sizeof behind);
                uint64_t differ = ahead ^ behind;
                if (differ != 0) {
                    // A change lies within these eight; in little-endian words the lowest
                    // non-zero byte of the difference is the first.
                    if (littleEndian) {
                        for (; (differ & 0xFF) == 0; differ >>= 8) ++j;
                    } else {
                        while (row[j] == row[j - 1]) ++j;
                    }
                    break;
                }
                j += 8;
            }
            if (j > width + 1) break;
            const int8_t before = row[j - 1];
            const int8_t here = row[j];
            if (before == here) continue;
            if (before == 0 && here == kForeground) {
                FollowBorder(row + j, deltas, false, j - 1, i - 1, &walk);
                const double area = 0.5 * static_cast<double>(walk.twiceArea < 0 ? -walk.twiceArea : walk.twiceArea);
                outlines->push_back(MaskOutline{cv::Rect(bounds.x + walk.left, bounds.y + walk.top,
                                                         walk.right - walk.left + 1, walk.bottom - walk.top + 1),
                                                area});
            } else if (before >= 1 && here == 0) {
                FollowBorder(row + j - 1, deltas, true, j - 2, i - 1, &walk);
            }
        }
    }
    // Each outline found goes to the front of the list, so the last found comes first.
    std::reverse(outlines->begin(), outlines->end());
}

}  // namespace vistrel

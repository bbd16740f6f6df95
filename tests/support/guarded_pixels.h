// GuardedPixels (Linux): a caller's screenshot buffer that holds exactly the bytes its
// description implies, flush against an inaccessible page, and read-only once filled, so
// that any read outside the described rows and any write at all crash the process even
// without a sanitizer.
#ifndef VISTREL_TESTS_GUARDED_PIXELS_H
#define VISTREL_TESTS_GUARDED_PIXELS_H

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vistrel.h"

namespace vistrel_test {

// Rows of row-length bytes start at pixels + i * stride. With a stride of zero or more the
// byte after the highest described byte lies in an inaccessible page; with a negative
// stride the byte before the lowest one does. Pages that no row touches stay inaccessible,
// so a huge stride costs address space, not memory. A description without bytes (zero
// rows or a row length of zero or less) gets a pointer into an inaccessible page.
class GuardedPixels {
public:
    // An address that must never be read: the target of descriptions that the library has
    // to refuse before it touches anything.
    GuardedPixels() : GuardedPixels(0, 0, 0, 0) {}

    GuardedPixels(int32_t width, int32_t height, int32_t stride, int32_t channels)
        : info_{width, height, stride, channels} {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const int64_t rowLength = int64_t{width} * channels;
        if (height > 0 && rowLength > 0) {
            rowLength_ = static_cast<size_t>(rowLength);
            span_ = static_cast<size_t>(std::abs(int64_t{stride}) * (int64_t{height} - 1)) + rowLength_;
        }
        // One guard page on each side, the described bytes pushed against the one that
        // catches the likely overrun: past the end, or before the start for bottom-up rows.
        const size_t body = RoundUp(span_);
        mapped_ = body + 2 * page_;
        void* map = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED) std::abort();
        map_ = static_cast<uint8_t*>(map);
        uint8_t* low = stride >= 0 ? map_ + page_ + body - span_ : map_ + page_;
        lowest_ = low;
        top_ = span_ == 0 ? map_ : (stride >= 0 ? low : low + (span_ - rowLength_));
        SetRowAccess(PROT_READ | PROT_WRITE);
    }

    GuardedPixels(const GuardedPixels&) = delete;
    GuardedPixels& operator=(const GuardedPixels&) = delete;
    ~GuardedPixels() { munmap(map_, mapped_); }

    // Copies rows of an image of the described size and channel count (row i from
    // image + i * imageStep); rows that overlap in this buffer are written in order.
    void Fill(const uint8_t* image, size_t imageStep) {
        for (int32_t i = 0; i < info_.height && rowLength_ > 0; ++i) {
            std::memcpy(Row(i), image + static_cast<size_t>(i) * imageStep, rowLength_);
        }
    }

    // Copies row (i mod imageRows) of an image into row i, its bytes repeated along rows
    // that are longer than the image's (row r of the image at image + r * imageStep).
    void FillRepeating(const uint8_t* image, size_t imageRowBytes, int32_t imageRows, size_t imageStep) {
        for (int32_t i = 0; i < info_.height && rowLength_ > 0; ++i) {
            const uint8_t* source = image + static_cast<size_t>(i % imageRows) * imageStep;
            for (size_t done = 0; done < rowLength_; done += imageRowBytes) {
                std::memcpy(Row(i) + done, source, std::min(imageRowBytes, rowLength_ - done));
            }
        }
    }

    // Makes every described byte read-only: from now on a write anywhere crashes.
    void MakeReadOnly() { SetRowAccess(PROT_READ); }

    // The rows as the library will see them, back to back: what a packed buffer with the
    // same visible pixels holds.
    std::vector<uint8_t> PackedCopy() const {
        std::vector<uint8_t> packed(rowLength_ * static_cast<size_t>(std::max(info_.height, 0)));
        for (int32_t i = 0; i < info_.height && rowLength_ > 0; ++i) {
            std::memcpy(packed.data() + static_cast<size_t>(i) * rowLength_, Row(i), rowLength_);
        }
        return packed;
    }

    uint8_t* Row(int32_t i) { return top_ + static_cast<ptrdiff_t>(i) * info_.stride; }
    const uint8_t* Row(int32_t i) const { return top_ + static_cast<ptrdiff_t>(i) * info_.stride; }
    const uint8_t* pixels() const { return top_; }
    const ImageInfo& info() const { return info_; }
    // Bytes from the lowest to the highest described address.
    size_t span() const { return span_; }

private:
    size_t RoundUp(size_t bytes) const { return (bytes + page_ - 1) / page_ * page_; }

    // Opens exactly the pages that hold described bytes, merged into runs.
    void SetRowAccess(int protection) {
        if (span_ == 0) return;
        const auto pageOf = [this](const uint8_t* p) { return static_cast<size_t>(p - map_) / page_; };
        size_t runStart = 0;
        size_t runEnd = 0;  // exclusive; 0 = no open run (page 0 is always a guard)
        const auto flush = [&] {
            if (runEnd != 0 && mprotect(map_ + runStart * page_, (runEnd - runStart) * page_, protection) != 0) {
                std::abort();
            }
        };
        // Rows in ascending address order, whatever the sign of the stride.
        for (int32_t k = 0; k < info_.height; ++k) {
            const uint8_t* row = lowest_ + static_cast<ptrdiff_t>(k) * std::abs(int64_t{info_.stride});
            const size_t first = pageOf(row);
            const size_t last = pageOf(row + rowLength_ - 1) + 1;
            if (runEnd != 0 && first <= runEnd) {
                runEnd = std::max(runEnd, last);
            } else {
                flush();
                runStart = first;
                runEnd = last;
            }
        }
        flush();
    }

    ImageInfo info_;
    size_t page_ = 0;
    size_t rowLength_ = 0;
    size_t span_ = 0;
    size_t mapped_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* lowest_ = nullptr;
    uint8_t* top_ = nullptr;
};

// The caller's result record between two canaries, all filled with a marker that no
// answer has: after a false answer the whole of it must still compare equal to Marked().
struct MarkedRecord {
    uint8_t before[16];
    RegionRect rect;
    uint8_t after[16];

    static MarkedRecord Marked() {
        MarkedRecord record;
        std::memset(&record, 0xA5, sizeof record);
        return record;
    }
    bool Untouched() const { return SameBytes(Marked()); }
    bool CanariesUntouched() const {
        const MarkedRecord marker = Marked();
        return std::memcmp(before, marker.before, sizeof before) == 0 &&
               std::memcmp(after, marker.after, sizeof after) == 0;
    }
    bool SameBytes(const MarkedRecord& other) const { return std::memcmp(this, &other, sizeof other) == 0; }
};

}  // namespace vistrel_test

#endif  // VISTREL_TESTS_GUARDED_PIXELS_H

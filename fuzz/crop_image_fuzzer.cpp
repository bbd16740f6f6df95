// CropImage on any description the fuzzer chooses, its pixels laid out as a caller's
// (described_screen.h). Beyond not crashing, every answer is checked against the contract.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crop_input.h"
#include "described_screen.h"
#include "fuzz_support.h"
#include "guarded_pixels.h"
#include "vistrel.h"

using vistrel_fuzz::CropInput;
using vistrel_test::MarkedRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CropInput input;
    if (!vistrel_fuzz::ParseCropInput(data, size, &input)) return -1;
    const ImageInfo info = input.info;
    const int64_t width = info.width;
    const int64_t height = info.height;
    const vistrel_fuzz::Description d = vistrel_fuzz::Describe(info);
    const int32_t f = d.factor;
    if (!d.affordable && d.usable) return -1;
    const vistrel_fuzz::DescribedScreen screen(input, d);
    const uint8_t* pixels = screen.pixels();
    std::vector<uint8_t> packed;
    if (d.affordable && !d.refused && info.stride != d.rowLength) packed = screen.PackedCopy();

    MarkedRecord record = MarkedRecord::Marked();
    const ImageInfo before = info;
    const bool found = CropImage(pixels, &info, &record.rect);
    FUZZ_CHECK(std::memcmp(&info, &before, sizeof info) == 0);
    FUZZ_CHECK(record.CanariesUntouched());
    if (d.refused) FUZZ_CHECK(!found);
    if (!found) {
        FUZZ_CHECK(record.Untouched());
        if (packed.empty()) return 0;
    } else {
        // Inside the part of the screenshot that the reduced image covers, in whole steps of f.
        const RegionRect& r = record.rect;
        FUZZ_CHECK(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0);
        FUZZ_CHECK(r.x % f == 0 && r.y % f == 0 && r.width % f == 0 && r.height % f == 0);
        FUZZ_CHECK(int64_t{r.x} + r.width <= width / f * f);
        FUZZ_CHECK(int64_t{r.y} + r.height <= height / f * f);
    }

    // Any stride gives the answer of the packed rows with the same visible pixels.
    if (!packed.empty()) {
        const ImageInfo packedInfo{info.width, info.height, static_cast<int32_t>(d.rowLength), info.channels};
        MarkedRecord reference = MarkedRecord::Marked();
        const bool referenceFound = CropImage(packed.data(), &packedInfo, &reference.rect);
        FUZZ_CHECK(referenceFound == found);
        FUZZ_CHECK(reference.SameBytes(record));
    }
    return 0;
}

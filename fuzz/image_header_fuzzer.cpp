// The image header check (tools/crop/image_header.h) on any bytes, against what the
// decoder then makes of them, as vistrel-crop reads a stranger's file: the header decides
// what the decoding may cost before the decoder allocates a byte, so a header that passes
// must never decode to more pixels than it announced, nor to more bytes than the tool's
// budget counts (four channels of its samples at most). A header cut short asks for more
// bytes rather than refusing the file, and never reads as another header.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fuzz_support.h"
#include "image_header.h"

namespace {

using vistrel::tools::HeaderRead;
using vistrel::tools::ImageHeader;

// The decoder runs only where the header announces this many pixels at most: larger ones the
// tool refuses or budgets for, and decoding them would only cost the fuzzer its time.
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 22;
constexpr uint32_t kMaxChannels = 4;  // what the tool's per-pixel budget assumes at most
constexpr size_t kShortest = 4;       // below this a file is whole (the tool reads far more first)

bool SameHeader(const ImageHeader& a, const ImageHeader& b) {
    return a.format == b.format && a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.bytesPerSample == b.bytesPerSample && a.progressive == b.progressive;
}

// Prefix lengths to try: the longest short one, the middle, and one the bytes choose.
std::vector<size_t> Prefixes(const uint8_t* data, size_t size) {
    std::vector<size_t> cuts;
    if (size <= kShortest) return cuts;
    cuts.push_back(size - 1);
    cuts.push_back(std::max(kShortest, size / 2));
    cuts.push_back(kShortest + (data[size - 1] * size_t{257} + data[size / 2]) % (size - kShortest));
    return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageHeader header;
    const HeaderRead read = vistrel::tools::ReadImageHeader(data, size, &header);
    (void)vistrel::tools::JpegIsTruncated(data, size);
    if (read != HeaderRead::kFound) return 0;

    // Any shorter read of the same file gives the same header or asks for more bytes.
    for (const size_t cut : Prefixes(data, size)) {
        ImageHeader shorter;
        const HeaderRead again = vistrel::tools::ReadImageHeader(data, cut, &shorter);
        FUZZ_CHECK(again != HeaderRead::kNotAnImage);
        if (again == HeaderRead::kFound) FUZZ_CHECK(SameHeader(shorter, header));
    }

    const uint64_t announced = uint64_t{header.width} * header.height;
    if (announced > kMaxDecodedPixels) return 0;
    cv::Mat image;
    try {
        image = cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data)),
                             cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return 0;  // the tool reports it as damaged data
    }
    if (image.empty()) return 0;
    const uint64_t decoded = uint64_t{static_cast<uint32_t>(image.cols)} * static_cast<uint32_t>(image.rows);
    FUZZ_CHECK(decoded <= announced);
    FUZZ_CHECK(image.elemSize1() <= header.bytesPerSample);
    FUZZ_CHECK(decoded * image.elemSize() <= announced * kMaxChannels * std::max<uint64_t>(header.bytesPerSample, 1));
    return 0;
}

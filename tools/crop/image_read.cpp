/*
 * Opens a file, learns its pixel size from the header, reserves memory for it and only then
 * decodes. ReadMore grows the byte buffer and charges each chunk to the share while the turn is
 * held. The rest of a regular file and its pixels are charged in one step, after which the turn
 * passes on and the slow reading and decoding overlap with other inputs. Early returns leave the
 * turn and the charge to the share's destructor.
 */
#include "image_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "image_header.h"

namespace vistrel::tools {
namespace {

constexpr size_t kHeaderBytes = size_t{256} << 10;  // enough for any header short of a late TIFF directory
constexpr size_t kChunk = size_t{1} << 20;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Rounds up, so a single byte shows as 1 MiB.
std::string MiB(uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

std::string BudgetName(const BudgetShare& share) {
    return "the memory budget of " + MiB(share.budget->total) + " (--memory)";
}

// Closes the file on every return path; -1 marks an open that failed.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Appends up to `count` bytes, taking each chunk from the share first. False with *error set on
// a read error or when the share cannot grow; *ended when the file ended.
bool ReadMore(int fd, uint64_t count, BudgetShare* share, std::vector<uint8_t>* bytes, bool* ended,
              std::string* error) {
    while (count > 0 && !*ended) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, kChunk));
        // Without the turn nothing is charged here: the caller has already taken the bytes it asks
        // for.
        if (share->hasTurn && !Take(share, chunk)) {
            *error = "too large: more than " + BudgetName(*share) + " to read";
            return false;
        }
        const size_t at = bytes->size();
        // The buffer grows by a whole chunk first and is cut back to what arrived, so its size
        // equals the bytes read. The share keeps the full chunk even when the file ends early.
        bytes->resize(at + chunk);
        size_t got = 0;
        while (got < chunk) {
            const ssize_t n = read(fd, bytes->data() + at + got, chunk - got);
            // A signal interrupted the call before any data came, so the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::string("cannot read: ") + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                *ended = true;
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes->resize(at + got);
        count -= got;
    }
    return true;
}

}  // namespace

bool ReadImageFile(const std::filesystem::path& path, bool annotate, BudgetShare* share, cv::Mat* image,
                   std::string* error, std::string* warning) {
    Descriptor file;
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // When the open fails, fstat is not reached, so errno still holds the reason for the open.
    if (file.fd < 0 || fstat(file.fd, &info) != 0) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "cannot read: is a folder";
        return false;
    }
    // A regular file tells its size; a stream is read until it ends or the budget is spent.
    const bool regular = S_ISREG(info.st_mode);
    const uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;
    if (size > share->budget->total) {
        *error = "too large: the file holds " + MiB(size) + ", more than " + BudgetName(*share);
        return false;
    }

    // The header, under the turn: first its usual place, then as much more as it needs.
    std::vector<uint8_t> bytes;
    bool ended = false;
    ImageHeader header;
    HeaderRead found = HeaderRead::kNeedMore;
    // The target grows from 256 KiB to 1 MiB, then 4 MiB, and the whole prefix is parsed again
    // each time.
    for (uint64_t want = kHeaderBytes; found == HeaderRead::kNeedMore && !ended; want *= 4) {
        const uint64_t more = regular ? std::min(want, size) - bytes.size() : want - bytes.size();
        if (!ReadMore(file.fd, more, share, &bytes, &ended, error)) return false;
        found = ReadImageHeader(bytes.data(), bytes.size(), &header);
        // Requests stop exactly at the file's size, so read may never report the end; reaching
        // that size has to count as the end too.
        ended = ended || (regular && bytes.size() == size);
    }
    if (bytes.empty()) {
        *error = "not an image: empty file";
        return false;
    }
    // Also catches a header still incomplete when the file ended.
    if (found != HeaderRead::kFound) {
        *error = "not an image: not a PNG, JPEG, BMP or TIFF file, or its header is damaged";
        return false;
    }
    const uint64_t pixels = uint64_t{header.width} * header.height;
    // The limit is 715,827,882 pixels: 30000 x 24000 is refused, 26000 x 27000 passes.
    if (pixels > static_cast<uint64_t>(INT_MAX) / 3) {
        *error = "too large: " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                 " pixels exceed the 2 GiB of BGR pixels the analysis takes";
        return false;
    }
    // A stream is read to its end under the turn; a regular file's rest is taken now, read after.
    if (!regular && !ReadMore(file.fd, UINT64_MAX, share, &bytes, &ended, error)) return false;
    const uint64_t rest = regular ? size - bytes.size() : 0;
    // A progressive three-channel 8-bit JPEG counts 9 + 2 * 3 = 15 bytes a pixel, so 4000 x 3000
    // pixels need 180,000,000 bytes, reported as 172 MiB. An 8-bit RGB TIFF counts 9 + 3 = 12.
    const uint64_t perPixel =
        kBytesPerPixel * header.bytesPerSample + (header.progressive ? 2 * uint64_t{header.channels} : 0) +
        (header.format == ImageFormat::kTiff ? uint64_t{header.channels} * header.bytesPerSample : 0) +
        (annotate ? kAnnotateBytesPerPixel : 0);
    const uint64_t need = pixels * perPixel;
    if (!Take(share, rest + need)) {
        *error = "too large for " + BudgetName(*share) + ": " + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + " pixels need about " + MiB(bytes.size() + rest + need);
        return false;
    }
    // From here on the share must not grow, since only the turn's holder may wait for memory.
    PassTurn(share);
    if (regular && !ReadMore(file.fd, rest, share, &bytes, &ended, error)) return false;

    try {
        *image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        *error = "not an image: " + e.err;
        return false;
    }
    // The decoder reports some failures by exception and others by an empty image; both end as an
    // error.
    if (image->empty()) {
        *error = "not an image: damaged data";
        return false;
    }
    if (header.format == ImageFormat::kJpeg && JpegIsTruncated(bytes.data(), bytes.size()))
        *warning = "truncated JPEG: the decoder filled in the missing part with gray";
    return true;
}

}  // namespace vistrel::tools

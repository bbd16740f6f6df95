// The whole DICOM path of the tools on any bytes: the structural walk, GDCM's header read
// (in the tool's own process), then frame 0 decoded by GDCM in this process the way the
// decoding child does it, and its samples turned to BGR. A file the walk passes must not
// bring GDCM's header read down; a refusal anywhere comes with a message; a decoded frame
// has the size the header gave. Decoding is skipped beyond a memory bound, as the tools'
// budget would refuse it.
#include <gdcmBoxRegion.h>
#include <gdcmImageReader.h>
#include <gdcmImageRegionReader.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "colour.h"
#include "dicom_input.h"
#include "dicom_structure.h"
#include "fuzz_support.h"

namespace {

using vistrel::tools::DicomFile;
using vistrel::tools::SampleLayout;

// Bytes of decoded samples that a run may hold: one frame, or every frame when GDCM can only
// decode the whole pixel data.
constexpr uint64_t kMaxDecodedBytes = uint64_t{64} << 20;

class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("dicom", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// Frame 0's bytes as the decoding child gets them: through the region reader, else from the
// whole pixel data. False when GDCM decodes nothing, or when it would cost more than the bound.
bool DecodeFirstFrame(const std::string& path, const DicomFile& file, std::vector<char>* bytes) {
    const SampleLayout& layout = file.layout;
    try {
        gdcm::ImageRegionReader reader;
        reader.SetFileName(path.c_str());
        if (!reader.ReadInformation()) return false;
        gdcm::BoxRegion box;
        box.SetDomain(0, static_cast<unsigned>(layout.width - 1), 0, static_cast<unsigned>(layout.height - 1), 0, 0);
        reader.SetRegion(box);
        const size_t wanted = reader.ComputeBufferLength();
        if (wanted > kMaxDecodedBytes) return false;
        if (wanted > 0) {
            bytes->resize(wanted);
            if (reader.ReadIntoBuffer(bytes->data(), bytes->size())) return true;
        }
        if (static_cast<uint64_t>(vistrel::tools::FrameBytes(layout)) * static_cast<uint64_t>(file.frames) >
            kMaxDecodedBytes)
            return false;
        gdcm::ImageReader whole;
        whole.SetFileName(path.c_str());
        if (!whole.Read()) return false;
        const unsigned long total = whole.GetImage().GetBufferLength();
        if (total == 0 || total > kMaxDecodedBytes) return false;
        std::vector<char> all(total);
        if (!whole.GetImage().GetBuffer(all.data())) return false;
        const size_t each = all.size() / static_cast<size_t>(file.frames);
        bytes->assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(each));
        return true;
    } catch (const std::exception&) {
        return false;  // the child answers with GDCM's message
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vistrel::tools::QuietDicomLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryFile memory(data, size);
    const std::string path = memory.path();

    // The walk first: a file it refuses never reaches GDCM, as in the tools.
    vistrel::tools::DicomStructure structure;
    std::string error;
    if (!vistrel::tools::CheckDicomStructure(path, &structure, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }

    // GDCM's header read runs in the tool's own process: it must take whatever the walk passed.
    DicomFile file;
    if (!vistrel::tools::OpenDicom(path, &file, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const SampleLayout& layout = file.layout;
    FUZZ_CHECK(layout.width >= 1 && layout.width <= 65535 && layout.height >= 1 && layout.height <= 65535);
    FUZZ_CHECK(file.frames >= 1);
    const size_t frameBytes = vistrel::tools::FrameBytes(layout);
    FUZZ_CHECK(frameBytes > 0);
    if (frameBytes > kMaxDecodedBytes) return 0;

    std::vector<char> bytes;
    if (!DecodeFirstFrame(path, file, &bytes)) return 0;
    SampleLayout effective = layout;
    if (file.ycbcrLabelledRgb) effective.photometric = "YBR_FULL";
    cv::Mat bgr;
    std::string refusal;
    const bool converted =
        vistrel::tools::SamplesToBgr(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), effective,
                                     layout.photometric == "PALETTE COLOR" ? &file.palette : nullptr, &bgr, &refusal);
    if (!converted) {
        FUZZ_CHECK(!refusal.empty());
        return 0;
    }
    FUZZ_CHECK(bgr.type() == CV_8UC3 && bgr.cols == layout.width && bgr.rows == layout.height);
    return 0;
}

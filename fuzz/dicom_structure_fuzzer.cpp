// The DICOM structural walk (tools/media/dicom_structure.h) on any bytes, read from a file
// in memory as the tools read a stranger's file. A file is refused with a message of the
// walk's own kinds, never by a crash; what a passing walk reports fits inside the file; and
// the verdict depends on the bytes the walk reads, not on what follows them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dicom_structure.h"
#include "fuzz_support.h"

namespace {

using vistrel::tools::CheckDicomStructure;
using vistrel::tools::DicomStructure;

constexpr size_t kPreamble = 128;
constexpr size_t kItemHeader = 8;  // an item's tag and length, the least a fragment takes

// The bytes as a file: an anonymous one, closed when this goes.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("dicom", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        Append(data, size);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { close(fd_); }

    void Append(const uint8_t* data, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Every refusal the walk gives, by its start: the tools show it as the file's error.
bool KnownRefusal(const std::string& error) {
    static const char* const kKinds[] = {"truncated DICOM: ", "not DICOM: ",        "not an image: ",
                                         "cannot read",       "DICOM sequences nested too deep",
                                         "DICOM file without pixel data"};
    for (const char* kind : kKinds)
        if (StartsWith(error, kind)) return true;
    return false;
}

bool Same(const DicomStructure& a, const DicomStructure& b) {
    return a.transferSyntax == b.transferSyntax && a.encapsulated == b.encapsulated &&
           a.pixelBytes == b.pixelBytes && a.fragments == b.fragments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    DicomStructure structure;
    structure.pixelBytes = 12345;  // whatever a caller held before is replaced
    std::string error = "an earlier file's error";
    const bool sound = CheckDicomStructure(file.path(), &structure, &error);
    if (!sound) {
        FUZZ_CHECK(KnownRefusal(error));
        return 0;
    }
    FUZZ_CHECK(error.empty());

    // What a sound file reports lies inside it.
    const bool preamble = size >= kPreamble + 4 && std::memcmp(data + kPreamble, "DICM", 4) == 0;
    if (preamble) FUZZ_CHECK(!structure.transferSyntax.empty());
    if (!preamble) FUZZ_CHECK(structure.transferSyntax.empty());
    FUZZ_CHECK(structure.pixelBytes <= size);
    if (structure.encapsulated) {
        FUZZ_CHECK(structure.fragments <= size / kItemHeader);
        FUZZ_CHECK(structure.pixelBytes + kItemHeader * structure.fragments <= size);
    } else {
        FUZZ_CHECK(structure.fragments == 0);
    }

    // The walk ends at the pixel data: bytes after the file's end change nothing, once the
    // file is long enough to show whether it has a preamble.
    if (size >= kPreamble + 4) {
        static const uint8_t kTail[] = {0xfe, 0xff, 0x00, 0xe0, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xe0, 0x10, 0x00};
        file.Append(kTail, sizeof kTail);
        DicomStructure longer;
        std::string longerError;
        FUZZ_CHECK(CheckDicomStructure(file.path(), &longer, &longerError));
        FUZZ_CHECK(Same(longer, structure));
    }
    return 0;
}

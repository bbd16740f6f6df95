#include "dicom_frame_server.h"

#include <fcntl.h>
#include <gdcmBoxRegion.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmImageRegionReader.h>
#include <gdcmLookupTable.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dicom_header.h"

namespace vistrel::tools {

struct DicomDecoder {
    std::filesystem::path path;
    pid_t child = -1;
    int socket = -1;
    std::string failure;  // set once the child is gone: every later request fails with it

    ~DicomDecoder();
};

namespace {

// The requests are frame indices, and these two.
constexpr int32_t kQuit = -1;      // ends the child
constexpr int32_t kDescribe = -2;  // asks for the header, as DicomHeaderText writes it
// The child's end of the socket: the one descriptor it keeps past exec.
constexpr int kChildSocket = 3;
// Frame bytes beyond this are not a frame the tools can take.
constexpr uint64_t kMostFrameBytes = uint64_t{1} << 32;

// The decoding state inside the child.
struct FrameDecoder {
    gdcm::ImageRegionReader reader;  // header read; frames through SetRegion
    std::string headerError;         // why the header cannot be served, nor any frame
    DicomHeader header;
    bool wholeOnly = false;   // the region reader failed once: decode everything instead
    std::vector<char> whole;  // every frame, filled on the first whole decode
    bool palette = false;     // PALETTE COLOR: frames go out as the colours of its lookup table
};

// Reads and describes the header; decoder->headerError says why when GDCM cannot.
void OpenFrameDecoder(const std::filesystem::path& path, FrameDecoder* decoder) {
    decoder->reader.SetFileName(path.string().c_str());
    try {
        if (!decoder->reader.ReadInformation()) {
            decoder->headerError = "not a readable DICOM image";
            return;
        }
    } catch (const std::exception& e) {
        decoder->headerError = std::string("not a readable DICOM image: ") + e.what();
        return;
    }
    if (!DescribeDicomHeader(decoder->reader, &decoder->header, &decoder->headerError)) return;
    decoder->palette = decoder->header.layout.photometric == "PALETTE COLOR";
}

// Frame `index`'s decoded bytes, as GDCM gives them.
bool DecodeFrameBytes(const std::filesystem::path& path, int index, FrameDecoder* decoder,
                      std::vector<char>* out, std::string* error) {
    try {
        if (!decoder->wholeOnly) {
            gdcm::BoxRegion box;
            box.SetDomain(0, static_cast<unsigned>(decoder->header.layout.width - 1), 0,
                          static_cast<unsigned>(decoder->header.layout.height - 1),
                          static_cast<unsigned>(index), static_cast<unsigned>(index));
            decoder->reader.SetRegion(box);
            const size_t wanted = decoder->reader.ComputeBufferLength();
            if (wanted > 0 && wanted <= (1U << 31)) {
                out->resize(wanted);
                if (decoder->reader.ReadIntoBuffer(out->data(), out->size())) return true;
            }
            decoder->wholeOnly = true;
        }
        if (decoder->whole.empty()) {
            gdcm::ImageReader whole;
            whole.SetFileName(path.string().c_str());
            const unsigned long total = whole.Read() ? whole.GetImage().GetBufferLength() : 0;
            if (total == 0 || total > kMostFrameBytes) {
                *error = "GDCM cannot decode the pixel data";
                return false;
            }
            decoder->whole.resize(total);
            if (!whole.GetImage().GetBuffer(decoder->whole.data())) {
                decoder->whole.clear();
                *error = "GDCM cannot decode the pixel data";
                return false;
            }
        }
        const size_t each = decoder->whole.size() / static_cast<size_t>(decoder->header.frames);
        const auto start =
            decoder->whole.begin() + static_cast<std::ptrdiff_t>(each * static_cast<size_t>(index));
        out->assign(start, start + static_cast<std::ptrdiff_t>(each));
        return true;
    } catch (const std::exception& e) {
        *error = std::string("GDCM cannot decode the pixel data: ") + e.what();
    }
    return false;
}

// One frame's palette indices to the colours of GDCM's own lookup table (segmented tables
// expanded by GDCM as it read the header), as ImageApplyLookupTable does to a whole image:
// three samples a pixel, as wide as the indices. An index past the table takes its last entry
// and a negative one its first, as the DICOM standard maps values outside the table, where
// GDCM's decoder would stop on them.
bool ApplyPalette(const gdcm::Image& image, std::vector<char>* bytes, std::string* error) {
    const gdcm::LookupTable& lut = image.GetLUT();
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    const bool wide = format.GetBitsAllocated() == 16;
    unsigned entries = 0;
    if (lut.Initialized())
        entries =
            std::min({lut.GetLUTLength(gdcm::LookupTable::RED), lut.GetLUTLength(gdcm::LookupTable::GREEN),
                      lut.GetLUTLength(gdcm::LookupTable::BLUE)});
    if (entries == 0 || lut.GetBitSample() != format.GetBitsAllocated() || (wide && bytes->size() % 2 != 0)) {
        *error = "palette colour without a lookup table for its samples";
        return false;
    }
    const auto last = static_cast<int64_t>(entries) - 1;
    if (wide) {
        const bool signedSamples = format.GetPixelRepresentation() == 1;
        for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
            uint16_t raw = 0;
            std::memcpy(&raw, bytes->data() + i, sizeof raw);
            const int64_t value = signedSamples ? static_cast<int16_t>(raw) : raw;
            const auto index = static_cast<uint16_t>(std::clamp<int64_t>(value, 0, last));
            std::memcpy(bytes->data() + i, &index, sizeof index);
        }
    } else {
        for (char& byte : *bytes)
            byte = static_cast<char>(std::min<int64_t>(static_cast<unsigned char>(byte), last));
    }
    std::vector<char> colours(bytes->size() * 3);
    if (!lut.Decode(colours.data(), colours.size(), bytes->data(), bytes->size())) {
        *error = "GDCM cannot apply the palette";
        return false;
    }
    bytes->swap(colours);
    return true;
}

bool SendAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t length) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sends one answer: a status byte (1 the bytes asked for follow, 0 a message follows), a
// length and the bytes.
bool Answer(int fd, bool done, const std::string& message, const std::vector<char>& bytes) {
    const char status = done ? 1 : 0;
    const uint64_t length = done ? bytes.size() : message.size();
    return SendAll(fd, &status, 1) && SendAll(fd, &length, sizeof length) &&
           SendAll(fd, done ? bytes.data() : message.data(), static_cast<size_t>(length));
}

// The child: answers requests for the header and for frames until it is told to quit or its
// parent goes away.
[[noreturn]] void ServeFrames(int fd, const std::filesystem::path& path) {
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    FrameDecoder decoder;
    OpenFrameDecoder(path, &decoder);
    const bool ready = decoder.headerError.empty();
    std::vector<char> bytes;
    for (int32_t request = 0; ReceiveAll(fd, &request, sizeof request) && request != kQuit;) {
        std::string error = decoder.headerError;
        bool done = false;
        if (request == kDescribe) {
            const std::string text = ready ? DicomHeaderText(decoder.header) : "";
            bytes.assign(text.begin(), text.end());
            done = ready;
        } else {
            done = ready && request >= 0 && request < decoder.header.frames &&
                   DecodeFrameBytes(path, request, &decoder, &bytes, &error) &&
                   (!decoder.palette || ApplyPalette(decoder.reader.GetImage(), &bytes, &error));
            if (!done && error.empty()) error = "no frame " + std::to_string(request);
        }
        if (!Answer(fd, done, error, bytes)) break;
    }
    _exit(0);
}

bool StartDecoder(DicomDecoder* decoder, std::string* error) {
    // A program started as a child that does not serve would otherwise start children of its own.
    if (std::getenv(kDicomFramesSocketVariable) != nullptr) {
        *error =
            "cannot start the DICOM decoder: this program was started as one, and its main does not serve "
            "frames";
        return false;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = std::string("cannot start the DICOM decoder: ") + std::strerror(errno);
        return false;
    }
    // The child's end becomes its descriptor 3, the one descriptor it keeps past exec; every
    // other socket (this one's parent end, other files' decoders) closes on exec.
    int childEnd = fds[1];
    if (childEnd == kChildSocket) {
        childEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, kChildSocket + 1);
        close(fds[1]);
    }
    const std::string variable = std::string(kDicomFramesSocketVariable) + "=" + std::to_string(kChildSocket);
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, kDicomFramesSocketVariable, std::strlen(kDicomFramesSocketVariable)) != 0)
            environment.push_back(*e);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    const std::string exe = "/proc/self/exe";
    const std::string file = decoder->path.string();
    char* const argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(kDicomFramesFlag),
                          const_cast<char*>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kChildSocket);
    pid_t pid = -1;
    const int spawned =
        childEnd < 0 ? EMFILE : posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (childEnd >= 0) close(childEnd);
    if (spawned != 0) {
        close(fds[0]);
        *error = std::string("cannot start the DICOM decoder: ") + std::strerror(spawned);
        return false;
    }
    decoder->child = pid;
    decoder->socket = fds[0];
    return true;
}

// Why the child stopped, once it has, on the `part` of the file it was reading.
std::string ChildFailure(DicomDecoder* decoder, const std::string& part) {
    close(decoder->socket);
    decoder->socket = -1;
    int status = 0;
    while (waitpid(decoder->child, &status, 0) < 0 && errno == EINTR) {
    }
    decoder->child = -1;
    if (WIFSIGNALED(status))
        return "GDCM stopped on the " + part + " (signal " + std::to_string(WTERMSIG(status)) +
               "): damaged or unsupported";
    return "GDCM stopped on the " + part + ": damaged or unsupported";
}

}  // namespace

DicomDecoder::~DicomDecoder() {
    if (child < 0) return;
    SendAll(socket, &kQuit, sizeof kQuit);
    close(socket);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void ServeDicomFramesIfStartedForIt(int argc, char** argv) {
    const char* socket = std::getenv(kDicomFramesSocketVariable);
    if (socket == nullptr || std::string(socket) != std::to_string(kChildSocket)) return;
    if (argc != 3 || std::string(argv[1]) != kDicomFramesFlag) return;
    ServeFrames(kChildSocket, argv[2]);
}

std::shared_ptr<DicomDecoder> MakeDicomDecoder(const std::filesystem::path& path) {
    auto decoder = std::make_shared<DicomDecoder>();
    decoder->path = path;
    return decoder;
}

namespace {

// One request and its answer's bytes, starting the child first when it is not running.
bool Exchange(DicomDecoder* decoder, int32_t request, const std::string& part, std::vector<char>* bytes,
              std::string* error) {
    if (!decoder->failure.empty()) {
        *error = decoder->failure;
        return false;
    }
    if (decoder->child < 0 && !StartDecoder(decoder, error)) return false;
    char status = 0;
    uint64_t length = 0;
    if (!SendAll(decoder->socket, &request, sizeof request) || !ReceiveAll(decoder->socket, &status, 1) ||
        !ReceiveAll(decoder->socket, &length, sizeof length) || length > kMostFrameBytes) {
        decoder->failure = ChildFailure(decoder, part);
        *error = decoder->failure;
        return false;
    }
    bytes->resize(static_cast<size_t>(length));
    if (!ReceiveAll(decoder->socket, bytes->data(), bytes->size())) {
        decoder->failure = ChildFailure(decoder, part);
        *error = decoder->failure;
        return false;
    }
    if (status != 1) {
        *error = std::string(bytes->begin(), bytes->end());
        return false;
    }
    return true;
}

}  // namespace

bool RequestHeader(DicomDecoder* decoder, DicomHeader* header, std::string* error) {
    std::vector<char> bytes;
    if (!Exchange(decoder, kDescribe, "header", &bytes, error)) return false;
    if (!ParseDicomHeaderText(std::string(bytes.begin(), bytes.end()), header)) {
        *error = "the DICOM decoder sent a header that cannot be read";
        return false;
    }
    return true;
}

bool RequestFrameBytes(DicomDecoder* decoder, int index, std::vector<char>* bytes, std::string* error) {
    return Exchange(decoder, index, "pixel data", bytes, error);
}

}  // namespace vistrel::tools

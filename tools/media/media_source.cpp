/*
 * Sorts files into stills, clips and DICOM, and gives the tools one loop over the frames of the
 * last two. OpenMedia must come before ForEachFrame: it records kind and path, and for DICOM also
 * the frame count and rate. For a clip those two are filled while ForEachFrame reads it.
 */
#include "media_source.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "video_input.h"

namespace vistrel::tools {
namespace {

bool HasExtension(const std::filesystem::path& path, const std::set<std::string>& extensions) {
    std::string ext = path.extension().string();
    // Taking unsigned char matters: tolower is undefined for a negative char, which bytes of a
    // non-ASCII name can be.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.count(ext) != 0;
}

}  // namespace

bool IsStillImageName(const std::filesystem::path& path) {
    static const std::set<std::string> kExtensions = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"};
    return HasExtension(path, kExtensions);
}

bool IsVideoName(const std::filesystem::path& path) {
    static const std::set<std::string> kExtensions = {".mp4", ".m4v",  ".mov", ".avi",
                                                      ".mkv", ".webm", ".gif"};
    return HasExtension(path, kExtensions);
}

bool IsDicomName(const std::filesystem::path& path) {
    static const std::set<std::string> kExtensions = {".dcm", ".dicom", ".dic"};
    return HasExtension(path, kExtensions);
}

MediaKind KindOfFile(const std::filesystem::path& path) {
    // The preamble outranks the name, so a DICOM file called scan.png still counts as DICOM.
    if (HasDicomPreamble(path) || IsDicomName(path)) return MediaKind::kDicom;
    if (IsVideoName(path)) return MediaKind::kVideo;
    return MediaKind::kStill;
}

bool IsMediaFile(const std::filesystem::path& path) {
    // kStill is also the fallback for unknown files, so it cannot vouch for a still; the name has
    // to. Testing it first also spares opening the file.
    return IsStillImageName(path) || KindOfFile(path) != MediaKind::kStill;
}

bool OpenMedia(const std::filesystem::path& path, MediaKind kind, MediaSource* source, std::string* error) {
    source->kind = kind;
    source->path = path;
    if (kind != MediaKind::kDicom) return true;
    if (!OpenDicom(path, &source->dicom, error)) return false;
    source->frames = source->dicom.frames;
    source->fps = source->dicom.framesPerSecond;
    return true;
}

std::vector<int> AllFrames(int count) {
    std::vector<int> all;
    for (int i = 0; i < count; ++i) all.push_back(i);
    return all;
}

bool ForEachFrame(MediaSource* source, const std::function<std::vector<int>(int count)>& choose,
                  const std::function<bool(int index, const cv::Mat& bgr)>& visit, std::string* error) {
    if (source->kind == MediaKind::kVideo) {
        bool stopped = false;
        const bool read = ReadVideoFrames(
            source->path, choose,
            [&](int index, const cv::Mat& bgr) {
                // Remembers that the visitor ended the reading, so that a false from
                // ReadVideoFrames after a stop is not reported as a failure.
                stopped = !visit(index, bgr);
                return !stopped;
            },
            &source->frames, &source->fps, error);
        return read || stopped;
    }
    cv::Mat bgr;
    for (const int index : choose(source->frames)) {
        if (!ReadDicomFrame(source->dicom, index, &bgr, error)) return false;
        if (!visit(index, bgr)) return true;
    }
    return true;
}

}  // namespace vistrel::tools

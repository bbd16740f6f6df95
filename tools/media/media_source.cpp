/*
 * Puts DICOM files and clips behind one frame loop, so that callers need not know which reader
 * serves them. OpenMedia comes before ForEachFrame: it sets the kind and, for DICOM, the frame
 * count and rate. A clip has these only once ForEachFrame has read it.
 */
#include "media_source.h"

#include "video_input.h"

namespace vistrel::tools {

MediaKind KindOfFile(const std::filesystem::path& path) {
    // The preamble counts before the name, so a DICOM file with a clip's extension is still DICOM.
    if (HasDicomPreamble(path) || IsDicomName(path)) return MediaKind::kDicom;
    if (IsVideoName(path)) return MediaKind::kVideo;
    return MediaKind::kStill;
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
        // Remembers that the visitor ended the read, which must count as success whatever
        // ReadVideoFrames then returns.
        bool stopped = false;
        const bool read = ReadVideoFrames(
            source->path, choose,
            [&](int index, const cv::Mat& bgr) {
                stopped = !visit(index, bgr);
                return !stopped;
            },
            &source->frames, &source->fps, error);
        return read || stopped;
    }
    // Reused for each frame, so a visitor that keeps an image should clone it.
    cv::Mat bgr;
    for (const int index : choose(source->frames)) {
        if (!ReadDicomFrame(source->dicom, index, &bgr, error)) return false;
        if (!visit(index, bgr)) return true;
    }
    return true;
}

}  // namespace vistrel::tools

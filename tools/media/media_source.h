// What a file holds for the tools: a still image, a DICOM file (one frame or many) or a clip;
// frames read in order, only those asked for converted.
#ifndef VISTREL_TOOLS_MEDIA_MEDIA_SOURCE_H
#define VISTREL_TOOLS_MEDIA_MEDIA_SOURCE_H

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "dicom_input.h"

namespace vistrel::tools {

enum class MediaKind { kStill, kDicom, kVideo };

// The names of the files the tools read, by extension (case-insensitive): still images
// (.png, .jpg, .jpeg, .bmp, .tif, .tiff), clips (.mp4, .m4v, .mov, .avi, .mkv, .webm, .gif)
// and DICOM files (.dcm, .dicom, .dic).
bool IsStillImageName(const std::filesystem::path& path);
bool IsVideoName(const std::filesystem::path& path);
bool IsDicomName(const std::filesystem::path& path);

// DICOM by its preamble or its extension, a clip by its extension, else a still image.
MediaKind KindOfFile(const std::filesystem::path& path);

// A file a folder search takes: a still image or a clip by its name, DICOM by its name or
// its preamble.
bool IsMediaFile(const std::filesystem::path& path);

struct MediaSource {
    MediaKind kind = MediaKind::kStill;
    std::filesystem::path path;
    DicomFile dicom;   // kDicom
    int frames = 0;    // known once opened (DICOM) or read (clips)
    double fps = 0.0;  // clips; DICOM files from FrameTime or CineRate, else 0
};

// Opens a DICOM file (header only) or notes a clip; stills are not handled here.
bool OpenMedia(const std::filesystem::path& path, MediaKind kind, MediaSource* source, std::string* error);

// Hands `visit` each frame that `choose` picks from the frame count, in ascending order, as
// CV_8UC3 BGR; `visit` returns false to stop (which is then no error). Fills source->frames.
bool ForEachFrame(MediaSource* source, const std::function<std::vector<int>(int count)>& choose,
                  const std::function<bool(int index, const cv::Mat& bgr)>& visit, std::string* error);

// Every frame.
std::vector<int> AllFrames(int count);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_MEDIA_SOURCE_H

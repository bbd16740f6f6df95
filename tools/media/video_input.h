// Clip input for the tools through OpenCV's videoio (FFmpeg): frames decoded in order, the
// sampled ones converted, so a clip costs its sampled frames, never its length.
#ifndef VISTREL_TOOLS_MEDIA_VIDEO_INPUT_H
#define VISTREL_TOOLS_MEDIA_VIDEO_INPUT_H

#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel::tools {

// Opens the clip and reads its frame size, decoding nothing. False with *error set when it
// cannot be opened.
bool ProbeVideo(const std::filesystem::path& path, cv::Size* size, std::string* error);

// Calls `frame` with each frame in `indices` (ascending) as CV_8UC3 BGR; `frame` returns
// false to stop. *count receives the clip's frame count (counted when the container does
// not say). False with *error set when the clip cannot be opened or holds no frame.
bool ReadVideoFrames(const std::filesystem::path& path,
                     const std::function<std::vector<int>(int count)>& choose,
                     const std::function<bool(int index, const cv::Mat& bgr)>& frame, int* count, double* fps,
                     std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_VIDEO_INPUT_H

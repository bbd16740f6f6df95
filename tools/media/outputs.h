// What the tools write beside an answer: the crop, a 0/255 mask of the scan and the image
// blanked outside it (pixels only: a DICOM header is never copied, nor cleaned).
#ifndef VISTREL_TOOLS_MEDIA_OUTPUTS_H
#define VISTREL_TOOLS_MEDIA_OUTPUTS_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "media_source.h"

namespace vistrel::tools {

struct OutputPaths {
    std::filesystem::path
        cropStem;  // empty: no crop; else <stem>.png, or <stem>.mkv / .mp4 for a clip (even sides)
    std::filesystem::path maskPng;    // empty: no mask
    std::filesystem::path blankStem;  // empty: nothing blanked; else <stem>.png, .mkv or .mp4
    bool mp4 = false;                 // clips as H.264 (or MPEG-4 part 2) in .mp4 instead of FFV1 in .mkv
    std::vector<cv::Point> outline;   // the scan's outline where the refined answer gives one: the mask's shape
};

// The rectangle inside an image of `size`, or an empty one.
cv::Rect Inside(const cv::Rect& rect, cv::Size size);

// A 0/255 CV_8UC1 image of `size`, 255 inside the outline when there is one, else inside the
// rectangle.
cv::Mat ScanMask(cv::Size size, const cv::Rect& rect, const std::vector<cv::Point>& outline);

// The image with every pixel outside the scan (the outline when there is one, else the
// rectangle) black, at its own size.
cv::Mat BlankOutside(const cv::Mat& image, const cv::Rect& rect, const std::vector<cv::Point>& outline);

// Crop, mask and blanked copy of a still image (PNG); nothing is written when !found.
bool WriteStillOutputs(const cv::Mat& image, bool found, const cv::Rect& rect, const OutputPaths& paths,
                       std::string* error);

// The same for every frame of a clip or multi-frame file: cropped and blanked clips, one mask.
bool WriteClipOutputs(MediaSource* source, cv::Size size, bool found, const cv::Rect& rect,
                      const OutputPaths& paths, std::string* error);

// The extension a clip output takes.
const char* ClipExtension(const OutputPaths& paths);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_OUTPUTS_H

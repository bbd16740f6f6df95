// The pictures the tools write: PNG files, their folders made first, and images without their
// alpha channel (every picture is drawn and written as BGR).
#ifndef VISTREL_TOOLS_MEDIA_PICTURES_H
#define VISTREL_TOOLS_MEDIA_PICTURES_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

namespace vistrel::tools {

// Writes `image` as PNG at `path`, making its folder first. False with *error set
// ("cannot write <path>", with the encoder's reason when it gives one).
bool WritePng(const std::filesystem::path& path, const cv::Mat& image, std::string* error);

// A BGRA image converted to BGR; any other image as it is, sharing its pixels.
cv::Mat WithoutAlpha(const cv::Mat& image);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_PICTURES_H

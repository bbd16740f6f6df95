/*
 * Puts images on disk as files and drops a fourth channel where there is one.
 */
#include "pictures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

namespace vistrel::tools {

bool WritePng(const std::filesystem::path& path, const cv::Mat& image, std::string* error) {
    std::error_code ec;
    // ec is not looked at: when the folder cannot be made, imwrite fails below and that failure is
    // the one reported.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    try {
        if (cv::imwrite(path.string(), image)) return true;
        *error = "cannot write " + path.string();
    } catch (const cv::Exception& e) {
        *error = "cannot write " + path.string() + ": " + e.err;
    }
    return false;
}

cv::Mat WithoutAlpha(const cv::Mat& image) {
    if (image.channels() != 4) return image;
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

}  // namespace vistrel::tools

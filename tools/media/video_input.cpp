/*
 * Opens clips through FFmpeg, reports their frame size and hands chosen frames to a callback.
 * ReadVideoFrames settles the frame count first, passes it to choose, then walks forward through
 * the clip, so the chosen indices must rise strictly.
 */
#include "video_input.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <system_error>

namespace vistrel::tools {
namespace {

constexpr int kMostFrames = 1 << 24;

bool Open(const std::filesystem::path& path, cv::VideoCapture* capture, std::string* error) {
    std::error_code ec;
    // file_size runs before ec is read, so a missing file ends here with the system's reason.
    if (std::filesystem::file_size(path, ec) == 0 || ec) {
        *error = ec ? "cannot read: " + ec.message() : "not a clip: empty file";
        return false;
    }
    try {
        capture->open(path.string(), cv::CAP_FFMPEG);
    } catch (const cv::Exception& e) {
        *error = "not a readable clip: " + e.err;
        return false;
    }
    if (!capture->isOpened()) {
        *error = "not a readable clip";
        return false;
    }
    return true;
}

}  // namespace

bool ProbeVideo(const std::filesystem::path& path, cv::Size* size, std::string* error) {
    cv::VideoCapture capture;
    if (!Open(path, &capture, error)) return false;
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    // Written as a negated test so that NaN is turned down too.
    if (!(width >= 1 && height >= 1 && width <= 65535 && height <= 65535)) {
        *error = "a clip without a frame size";
        return false;
    }
    *size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    return true;
}

bool ReadVideoFrames(const std::filesystem::path& path,
                     const std::function<std::vector<int>(int count)>& choose,
                     const std::function<bool(int index, const cv::Mat& bgr)>& frame, int* count, double* fps,
                     std::string* error) {
    cv::VideoCapture capture;
    if (!Open(path, &capture, error)) return false;
    const double reported = capture.get(cv::CAP_PROP_FRAME_COUNT);
    *fps = capture.get(cv::CAP_PROP_FPS);
    // NaN, zero, negative and implausibly large counts all become 0, which means unknown.
    int frames = reported >= 1 && reported < kMostFrames ? static_cast<int>(reported) : 0;
    if (frames == 0) {
        // The container does not say: count once, then read again.
        while (frames < kMostFrames && capture.grab()) ++frames;
        // Counting leaves the capture at the end of the clip, so it is opened afresh.
        capture.release();
        if (frames == 0) {
            *error = "a clip with no frames";
            return false;
        }
        if (!Open(path, &capture, error)) return false;
    }
    *count = frames;
    const std::vector<int> wanted = choose(frames);
    // The index of the next frame to come. For 0 and 5: frame 0 is read, four are grabbed past,
    // and position stands at 5; a repeated or falling index would end the loop.
    int position = 0;
    int delivered = 0;
    cv::Mat bgr;
    try {
        for (const int index : wanted) {
            while (position < index && capture.grab()) ++position;
            if (position != index || !capture.read(bgr) || bgr.empty()) break;
            ++position;
            ++delivered;
            if (bgr.channels() == 1) cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
            // Ends with false and *error untouched. The next read may reuse bgr's buffer, so a
            // callback has to copy what it keeps.
            if (!frame(index, bgr)) return false;
        }
    } catch (const cv::Exception& e) {
        *error = "cannot decode the clip: " + e.err;
        return false;
    }
    if (delivered == 0) {
        *error = "a clip with no frames";
        return false;
    }
    // Fewer frames than the container said: the count is what could be read.
    if (delivered < static_cast<int>(wanted.size())) *count = position;
    return true;
}

}  // namespace vistrel::tools

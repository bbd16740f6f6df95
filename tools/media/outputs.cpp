/*
 * Writes the results for a found scan area: a crop, a mask and a copy blanked outside the area, as
 * PNG files for a still and as clips (the mask still a PNG) for a moving source. An empty path in
 * OutputPaths switches its output off. The crop follows the rectangle, while mask and blanked copy
 * prefer the outline when it has at least three points.
 */
#include "outputs.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <system_error>

#include "pictures.h"

namespace vistrel::tools {
namespace {

// A writer for frames of `size`: FFV1 in Matroska (lossless), or H.264 in MP4 where the
// FFmpeg build has an encoder for it, else MPEG-4 part 2.
bool OpenWriter(const std::filesystem::path& path, cv::Size size, double fps, bool mp4,
                cv::VideoWriter* writer, std::string* error) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // A missing, NaN or implausible rate becomes 25, so a source with fps 0 still gets a playable
    // clip.
    const double rate = fps > 0.0 && fps < 1000.0 ? fps : 25.0;
    // The row is picked by container, and its codecs are tried in order until one opens.
    const char* const codecs[2][2] = {{"FFV1", "FFV1"}, {"avc1", "mp4v"}};
    for (const char* codec : codecs[mp4 ? 1 : 0]) {
        if (writer->open(path.string(), cv::CAP_FFMPEG,
                         cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), rate, size))
            return true;
    }
    *error = "cannot open a clip writer for " + path.string();
    return false;
}

}  // namespace

// Clips to the image: (-10,5,50,50) in a 100 x 100 image gives (0,5,40,50). A rectangle wholly
// outside gives an empty one, which callers test for before using it.
cv::Rect Inside(const cv::Rect& rect, cv::Size size) { return rect & cv::Rect({0, 0}, size); }

cv::Mat ScanMask(cv::Size size, const cv::Rect& rect, const std::vector<cv::Point>& outline) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    if (outline.size() >= 3) {
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
        return mask;
    }
    const cv::Rect inside = Inside(rect, size);
    if (!inside.empty()) mask(inside).setTo(255);
    return mask;
}

// Starts from black and copies in just the kept pixels, so size and type match the input.
cv::Mat BlankOutside(const cv::Mat& image, const cv::Rect& rect, const std::vector<cv::Point>& outline) {
    cv::Mat out = cv::Mat::zeros(image.size(), image.type());
    if (outline.size() >= 3) {
        image.copyTo(out, ScanMask(image.size(), rect, outline));
        return out;
    }
    const cv::Rect inside = Inside(rect, image.size());
    if (!inside.empty()) image(inside).copyTo(out(inside));
    return out;
}

const char* ClipExtension(const OutputPaths& paths) { return paths.mp4 ? ".mp4" : ".mkv"; }

bool WriteStillOutputs(const cv::Mat& image, bool found, const cv::Rect& rect, const OutputPaths& paths,
                       std::string* error) {
    // Nothing found means nothing to write, which counts as success.
    if (!found) return true;
    const cv::Rect inside = Inside(rect, image.size());
    const cv::Mat bgr = WithoutAlpha(image);
    if (!paths.cropStem.empty() && !WritePng(paths.cropStem.string() + ".png", bgr(inside), error))
        return false;
    if (!paths.maskPng.empty() &&
        !WritePng(paths.maskPng, ScanMask(image.size(), rect, paths.outline), error))
        return false;
    if (!paths.blankStem.empty() &&
        !WritePng(paths.blankStem.string() + ".png", BlankOutside(bgr, rect, paths.outline), error))
        return false;
    return true;
}

bool WriteClipOutputs(MediaSource* source, cv::Size size, bool found, const cv::Rect& rect,
                      const OutputPaths& paths, std::string* error) {
    if (!found) return true;
    if (!paths.maskPng.empty() && !WritePng(paths.maskPng, ScanMask(size, rect, paths.outline), error))
        return false;
    if (paths.cropStem.empty() && paths.blankStem.empty()) return true;
    cv::Rect inside = Inside(rect, size);
    // OpenCV's FFmpeg writer takes even sides only: an odd last column or row is left out of a clip crop.
    inside = cv::Rect(inside.x, inside.y, inside.width & ~1, inside.height & ~1);
    // A side of 1 is rounded down to 0 above, which leaves nothing to crop.
    if (inside.empty()) return true;
    // The writers open before ForEachFrame runs, so source->fps must already be set, by OpenMedia
    // for DICOM or by an earlier pass over a clip; otherwise the 25 fallback applies.
    cv::VideoWriter crop;
    cv::VideoWriter blank;
    if (!paths.cropStem.empty() && !OpenWriter(paths.cropStem.string() + ClipExtension(paths), inside.size(),
                                               source->fps, paths.mp4, &crop, error))
        return false;
    if (!paths.blankStem.empty() && !OpenWriter(paths.blankStem.string() + ClipExtension(paths), size,
                                                source->fps, paths.mp4, &blank, error))
        return false;
    return ForEachFrame(
        source, AllFrames,
        [&](int, const cv::Mat& bgr) {
            if (bgr.size() != size) return false;
            // bgr(inside) is a view into the full frame; the clone gives the writer a continuous
            // image of the crop's own size.
            if (crop.isOpened()) crop.write(bgr(inside).clone());
            if (blank.isOpened()) blank.write(BlankOutside(bgr, rect, paths.outline));
            return true;
        },
        error);
}

}  // namespace vistrel::tools

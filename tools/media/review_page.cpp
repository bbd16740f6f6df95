/*
 * Writes the pictures of one file at two sizes and, in a separate call, the page that shows them.
 * WriteReviewPage fills the built-in HTML with the style and the records as JSON, and puts the
 * script beside it as a file of its own. Pictures and page meet in the thumbnail's path, from
 * which ReviewViewPath derives the view's.
 */
#include "review_page.h"

#include <algorithm>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "pictures.h"

namespace vistrel::tools {

// The files in review/, built in as bytes (see cmake/EmbedFile.cmake).
extern const unsigned char kReview_html[];
extern const unsigned char kReview_css[];
extern const unsigned char kReview_js[];

namespace {

namespace fs = std::filesystem;

// Returns the same pixels when no shrinking is needed, so a small picture is never blown up.
cv::Mat Scaled(const cv::Mat& bgr, double scale) {
    if (scale >= 1.0) return bgr;
    cv::Mat small;
    cv::resize(bgr, small,
               cv::Size(std::max(1, static_cast<int>(bgr.cols * scale)), std::max(1, static_cast<int>(bgr.rows * scale))),
               0, 0, cv::INTER_AREA);
    return small;
}

bool Write(const fs::path& path, const cv::Mat& image, const std::vector<int>& parameters, std::string* error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    try {
        if (cv::imwrite(path.string(), image, parameters)) return true;
    } catch (const cv::Exception&) {
    }
    *error = "cannot write " + path.string();
    return false;
}

// The template's one marker replaced by `text`.
std::string Filled(std::string page, const std::string& marker, const std::string& text) {
    // The search runs once, for the first occurrence; without one the page comes back unchanged.
    const size_t at = page.find(marker);
    if (at != std::string::npos) page.replace(at, marker.size(), text);
    return page;
}

// JSON that can sit inside a script element: '<' only occurs in strings, where \u003c is the same.
std::string ScriptSafeJson(const Row& value) {
    // With replace, bytes that are not UTF-8, as a file name may hold, become the replacement
    // character where dump would otherwise throw.
    const std::string text = value.dump(-1, ' ', false, Row::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

bool WriteText(const fs::path& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (out) return true;
    *error = "cannot write " + path.string();
    return false;
}

// Stops at the first zero byte, so the embedded array has to end in one.
std::string Text(const unsigned char* bytes) { return reinterpret_cast<const char*>(bytes); }

}  // namespace

fs::path ReviewViewPath(const fs::path& thumbnail) {
    return thumbnail.parent_path().parent_path() / "views" / (thumbnail.stem().string() + ".jpg");
}

bool WriteReviewImages(const cv::Mat& image, const fs::path& thumbnail, std::string* error) {
    cv::Mat bgr = WithoutAlpha(image);
    if (bgr.channels() == 1) cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    // 2560x1440 gives a thumbnail of 320x180 and a view of 1280x720.
    const double thumbScale = static_cast<double>(kReviewThumbnailWidth) / bgr.cols;
    const double viewScale = static_cast<double>(kReviewViewSide) / std::max(bgr.cols, bgr.rows);
    return Write(thumbnail, Scaled(bgr, thumbScale), {cv::IMWRITE_JPEG_QUALITY, kReviewViewQuality}, error) &&
           Write(ReviewViewPath(thumbnail), Scaled(bgr, viewScale), {cv::IMWRITE_JPEG_QUALITY, kReviewViewQuality},
                 error);
}

bool WriteReviewPage(const fs::path& dir, const std::vector<Row>& records, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Starts as an array so that a run without records gives [] and not null.
    Row screens = Row::array();
    for (const Row& record : records) screens.push_back(record);
    const Row data = {{"screens", screens}};
    std::string page = Filled(Text(kReview_html), "/*@STYLE@*/", Text(kReview_css));
    // Filled last, so that text from the records is not searched for a marker.
    page = Filled(page, "@ANSWERS@", ScriptSafeJson(data));
    return WriteText(dir / "index.html", page, error) && WriteText(dir / "review.js", Text(kReview_js), error);
}

}  // namespace vistrel::tools

// The review page of a run (--report DIR): DIR/index.html with the answers, DIR/review.js,
// and per file a thumbnail and a larger view. A person checks each answer, drags or types a
// better box, marks screens without a scan, and exports corrections.json; the page opens from
// disk, with no server and nothing fetched.
#ifndef VISTREL_TOOLS_MEDIA_REVIEW_PAGE_H
#define VISTREL_TOOLS_MEDIA_REVIEW_PAGE_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "rows.h"

namespace vistrel::tools {

constexpr int kReviewThumbnailWidth = 320;  // a tile in the grid
constexpr int kReviewViewSide = 1280;       // the editor: enough to place a side within a pixel or two
constexpr int kReviewViewQuality = 90;      // JPEG (thumbnails too): the pictures only have to be looked at

// The view beside a thumbnail: <folder>/thumbs/N.jpg gives <folder>/views/N.jpg.
std::filesystem::path ReviewViewPath(const std::filesystem::path& thumbnail);

// Writes the plain thumbnail (at most kReviewThumbnailWidth wide; the format follows its
// extension) and its view (the longer side at most kReviewViewSide); the page draws the
// answers itself.
bool WriteReviewImages(const cv::Mat& image, const std::filesystem::path& thumbnail, std::string* error);

// Writes <dir>/index.html and <dir>/review.js over one record per file, in input order: the
// row's fields plus "thumb" (relative to dir, absent without one), "low", "unsteady" and,
// with a refined outline, "outline" as [[x, y], ...].
bool WriteReviewPage(const std::filesystem::path& dir, const std::vector<Row>& records, std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_REVIEW_PAGE_H

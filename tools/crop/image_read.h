// Reading one image file within the memory budget: its header first, then its bytes, and the
// decoder only for what the budget and the analysis can take.
#ifndef VISTREL_TOOLS_IMAGE_READ_H
#define VISTREL_TOOLS_IMAGE_READ_H

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#include "memory_budget.h"

namespace vistrel::tools {

// What one image is expected to hold at its peak, beyond its file's bytes, per pixel: the
// decoded samples (4 channels at most), a BGR copy (gray in, or the picture drawn), the
// reduction's images, and the decoder's own buffers (a progressive JPEG's coefficients, a
// TIFF's strips); plus a BGR copy more when the answer is drawn on it.
constexpr uint64_t kBytesPerPixel = 9;
constexpr uint64_t kAnnotateBytesPerPixel = 3;

// Reads `path` with `share` (holding its turn) and decodes it with its channels as stored.
// Refused, with *error set, before any decoding: anything but PNG, JPEG, BMP or TIFF; an image
// whose pixels as BGR exceed 2 GiB (the analysis takes no more); one whose file and pixels need
// more than the whole budget; a stream (a FIFO, a device) that does not end within the budget.
// A truncated JPEG is decoded, with *warning set. The turn is passed once the share is taken.
bool ReadImageFile(const std::filesystem::path& path, bool annotate, BudgetShare* share, cv::Mat* image,
                   std::string* error, std::string* warning);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_IMAGE_READ_H

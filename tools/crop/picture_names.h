// Where vistrel-crop's pictures go: one name per input in each picture folder, never an
// input's own, and what each input asks of CropFile.
#ifndef VISTREL_TOOLS_PICTURE_NAMES_H
#define VISTREL_TOOLS_PICTURE_NAMES_H

#include <cstddef>
#include <filesystem>
#include <vector>

#include "crop_file.h"
#include "crop_options.h"
#include "input_listing.h"

namespace vistrel::tools {

// Picture names in `dir`, one per input (empty for an input with an error): its stem, with
// -2, -3, ... where two inputs share a stem or the name with `extension` is an input itself
// (a picture never overwrites an input).
std::vector<std::filesystem::path> PictureStems(const std::vector<Input>& inputs,
                                                const std::filesystem::path& dir, const char* extension);

// A report thumbnail's name inside the report folder, by input number (names never clash).
std::filesystem::path ReportThumbnailName(size_t i);

// What each input asks of CropFile: its path and where its pictures go.
std::vector<CropRequest> MakeRequests(const std::vector<Input>& inputs, const Settings& settings);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_PICTURE_NAMES_H

// vistrel-crop's inputs: the operands as given, folders expanded to the files they hold.
#ifndef VISTREL_TOOLS_INPUT_LISTING_H
#define VISTREL_TOOLS_INPUT_LISTING_H

#include <filesystem>
#include <string>
#include <vector>

namespace vistrel::tools {

// One line of output: a file to answer, or an operand that yields none.
struct Input {
    std::string shown;  // the name printed: as given, or as found in a folder
    std::filesystem::path path;
    std::filesystem::path relativeStem;  // name for the pictures, without extension
    std::string error;                   // set when the operand itself is unusable
};

// Files as given; a folder expands to its image, clip and DICOM files (regular files, not
// through links; with `recursive`, its subfolders' too), sorted by path. A folder that holds
// none, or cannot be listed, is an input with its error.
std::vector<Input> CollectInputs(const std::vector<std::string>& operands, bool recursive);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_INPUT_LISTING_H

// corrections.json: a person's review of a run (the review page exports it). Version 1:
//   {"version": 1, "corrections": [{"file": "<as the row names it>", "x": 0, "y": 0,
//    "width": 10, "height": 10}, {"file": "<name>", "found": false}, ...]}
// vistrel-crop --corrections answers each listed file with its entry; vistrel-crop --truth FILE
// and vistrel-refine-score --truth FILE score against them.
#ifndef VISTREL_TOOLS_COMMON_CORRECTIONS_FILE_H
#define VISTREL_TOOLS_COMMON_CORRECTIONS_FILE_H

#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel::tools {

constexpr int kCorrectionsVersion = 1;

struct Correction {
    bool found = false;
    cv::Rect rect;  // valid when found
};

struct CorrectionSet {
    std::map<std::string, Correction> byFile;  // keyed by the row's "file"
    std::vector<std::string> problems;         // entries skipped while reading, each with its file's name
};

// Reads a corrections file. False with *error set when the file cannot be read or is not a
// version 1 corrections document; an entry that is malformed or names a file twice is skipped
// and described in set->problems.
bool ReadCorrections(const std::filesystem::path& path, CorrectionSet* set, std::string* error);

// Why a correction does not fit an image of `size`, or empty when it does.
std::string CorrectionMisfit(const Correction& correction, cv::Size size);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_COMMON_CORRECTIONS_FILE_H

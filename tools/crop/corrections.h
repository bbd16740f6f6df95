// corrections.json: a person's review of a run, read back by vistrel-crop. Version 1:
//   {"version": 1, "corrections": [{"file": "<as the row names it>", "x": 0, "y": 0,
//    "width": 10, "height": 10}, {"file": "<name>", "found": false}, ...]}
// --corrections answers each listed file with its entry; --truth FILE scores against them.
#ifndef VISTREL_TOOLS_CROP_CORRECTIONS_H
#define VISTREL_TOOLS_CROP_CORRECTIONS_H

#include <filesystem>
#include <map>
#include <optional>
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

// ReadCorrections for vistrel-crop: false with the reason on stderr when the file is unusable;
// each skipped entry is named on stderr and sets *problems.
bool LoadCorrections(const std::string& path, CorrectionSet* set, bool* problems);

// Each input's correction, by its row's name (empty: an input that has none to take); a
// correction naming no input is reported on stderr, sets *problems and is skipped.
std::vector<std::optional<Correction>> MatchCorrections(const CorrectionSet& set, const std::string& path,
                                                        const std::vector<std::string>& names, bool* problems);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_CROP_CORRECTIONS_H

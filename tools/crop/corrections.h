// vistrel-crop --corrections: the corrections file read with its problems on stderr, and
// each input handed its entry.
#ifndef VISTREL_TOOLS_CROP_CORRECTIONS_H
#define VISTREL_TOOLS_CROP_CORRECTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "corrections_file.h"

namespace vistrel::tools {

// ReadCorrections for vistrel-crop: false with the reason on stderr when the file is unusable;
// each skipped entry is named on stderr and sets *problems.
bool LoadCorrections(const std::string& path, CorrectionSet* set, bool* problems);

// Each input's correction, by its row's name (empty: an input that has none to take); a
// correction naming no input is reported on stderr, sets *problems and is skipped.
std::vector<std::optional<Correction>> MatchCorrections(const CorrectionSet& set, const std::string& path,
                                                        const std::vector<std::string>& names, bool* problems);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_CROP_CORRECTIONS_H

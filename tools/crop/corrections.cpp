/*
 * Loads the reviewed answers and hands them to inputs by exact name. LoadCorrections comes first,
 * as MatchCorrections needs the set it fills; both only ever raise *problems, so one flag can
 * gather the whole run.
 */
#include "corrections.h"

#include <cstdio>
#include <set>

namespace vistrel::tools {

bool LoadCorrections(const std::string& path, CorrectionSet* set, bool* problems) {
    std::string error;
    if (!ReadCorrections(path, set, &error)) {
        std::fprintf(stderr, "vistrel-crop: %s\n", error.c_str());
        return false;
    }
    for (const std::string& problem : set->problems)
        std::fprintf(stderr, "vistrel-crop: %s: %s; skipped\n", path.c_str(), problem.c_str());
    *problems = *problems || !set->problems.empty();
    return true;
}

std::vector<std::optional<Correction>> MatchCorrections(const CorrectionSet& set, const std::string& path,
                                                        const std::vector<std::string>& names, bool* problems) {
    // Stays parallel to names: matched[i] belongs to names[i], and an input without an entry keeps
    // an empty optional.
    std::vector<std::optional<Correction>> matched(names.size());
    std::set<std::string> used;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto entry = set.byFile.find(names[i]);
        if (names[i].empty() || entry == set.byFile.end()) continue;
        // The entry is copied, not used up, so two inputs with the same name both get it.
        matched[i] = entry->second;
        used.insert(entry->first);
    }
    for (const auto& [file, correction] : set.byFile) {
        if (used.count(file) != 0) continue;
        std::fprintf(stderr, "vistrel-crop: %s: %s: no such file in this run; skipped\n", path.c_str(), file.c_str());
        *problems = true;
    }
    return matched;
}

}  // namespace vistrel::tools

/*
 * Turns the operands into one flat list of inputs. An operand that is not a directory passes
 * through as it is, while a directory goes through ListFolder, which collects pairs of path and
 * error text that CollectInputs then sorts and names. A listing failure becomes an entry in the
 * list, so one unreadable folder does not stop the others.
 */
#include "input_listing.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "media_source.h"

namespace vistrel::tools {
namespace {

namespace fs = std::filesystem;

// What a folder that cannot be listed says in its row.
std::string ListingError(const std::error_code& ec) {
    if (ec == std::errc::permission_denied) return "permission denied";
    return "cannot list folder: " + ec.message();
}

// A folder's image files (regular files, by extension) and, when `recursive`, those of its
// subfolders (not through links); a folder that cannot be listed is found with its error.
void ListFolder(const fs::path& folder, bool recursive,
                std::vector<std::pair<fs::path, std::string>>* found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // is_directory follows links, so the symlink test is what keeps a linked folder, and a
        // loop of links, out of the recursion.
        if (recursive && it->is_directory(kind) && !it->is_symlink(kind)) {
            ListFolder(it->path(), true, found);
        } else if (it->is_regular_file(kind) && IsMediaFile(it->path())) {
            found->emplace_back(it->path(), "");
        }
    }
    // Entries found before the failure stay in the list beside it.
    if (ec) found->emplace_back(folder, ListingError(ec));
}

}  // namespace

std::vector<Input> CollectInputs(const std::vector<std::string>& operands, bool recursive) {
    std::vector<Input> inputs;
    for (const std::string& operand : operands) {
        const fs::path path(operand);
        std::error_code ec;
        if (!fs::is_directory(path, ec)) {
            // A path that does not exist lands here too and is passed on without an error.
            inputs.push_back({operand, path, path.stem(), ""});
            continue;
        }
        std::vector<std::pair<fs::path, std::string>> found;
        ListFolder(path, recursive, &found);
        if (found.empty()) {
            inputs.push_back({operand,
                              path,
                              {},
                              recursive ? "no image files in this folder or below"
                                        : "no image files in this folder (--recursive descends)"});
            continue;
        }
        // Directory order is unspecified; sorting makes the output order repeatable.
        std::sort(found.begin(), found.end());
        for (const auto& [file, error] : found) {
            // Subfolders stay in the stem: under the operand in, in/b/c.png becomes b/c.
            fs::path stem = file.lexically_relative(path);
            stem.replace_extension();
            inputs.push_back({file == path ? operand : file.string(), file, stem, error});
        }
    }
    return inputs;
}

}  // namespace vistrel::tools

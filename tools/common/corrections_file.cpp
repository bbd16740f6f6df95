/*
 * Loads a JSON document of per-file corrections into a CorrectionSet and tests a stored box
 * against an image size. ReadCorrections gives up with false and *error when the document as a
 * whole is unusable, while a bad entry only adds a line to the set's problems and the rest still
 * load. The image size is not known while loading, so CorrectionMisfit has to be asked separately
 * for each image.
 */
#include "corrections_file.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vistrel::tools {
namespace {

// A member that must be a whole number within int.
bool WholeField(const nlohmann::json& entry, const char* key, int* value) {
    const auto field = entry.find(key);
    if (field == entry.end() || !field->is_number()) return false;
    // Going through double accepts 12.0 as well as 12, and refuses 12.5. The range test must
    // precede the cast, since converting an out-of-range double to int is undefined.
    const double number = field->get<double>();
    if (number != std::floor(number) || std::abs(number) > INT_MAX) return false;
    *value = static_cast<int>(number);
    return true;
}

// One entry of "corrections"; its problem, or empty.
std::string ReadEntry(const nlohmann::json& entry, std::string* file, Correction* correction) {
    if (!entry.is_object()) return "an entry that is not an object";
    const auto name = entry.find("file");
    if (name == entry.end() || !name->is_string()) return "an entry without a \"file\" string";
    *file = name->get<std::string>();
    const auto found = entry.find("found");
    if (found != entry.end() && !found->is_boolean()) return *file + ": \"found\" is not true or false";
    // A missing "found" counts as true; the test against end() must come first, as end() cannot be
    // dereferenced.
    correction->found = found == entry.end() || found->get<bool>();
    // With "found" false the box is not read, so its members may be absent or malformed.
    if (!correction->found) return "";
    int x = 0, y = 0, width = 0, height = 0;
    if (!WholeField(entry, "x", &x) || !WholeField(entry, "y", &y) || !WholeField(entry, "width", &width) ||
        !WholeField(entry, "height", &height))
        return *file + ": needs whole numbers x, y, width, height (or \"found\": false)";
    if (width <= 0 || height <= 0) return *file + ": width and height must be positive";
    correction->rect = cv::Rect(x, y, width, height);
    return "";
}

}  // namespace

bool ReadCorrections(const std::filesystem::path& path, CorrectionSet* set, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path.string() + ": cannot read";
        return false;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        *error = path.string() + ": " + e.what();
        return false;
    }
    // A top-level array or number takes the end() branch and is reported like a missing version.
    const auto version = document.is_object() ? document.find("version") : document.end();
    if (version == document.end() || !version->is_number_integer() || version->get<int>() != kCorrectionsVersion) {
        *error = path.string() + ": not a corrections file of version " + std::to_string(kCorrectionsVersion);
        return false;
    }
    const auto list = document.find("corrections");
    if (list == document.end() || !list->is_array()) {
        *error = path.string() + ": needs a \"corrections\" array";
        return false;
    }
    // The set is not cleared first: entries it already holds win over new ones for the same file.
    for (const nlohmann::json& entry : *list) {
        std::string file;
        Correction correction;
        const std::string problem = ReadEntry(entry, &file, &correction);
        if (!problem.empty()) {
            set->problems.push_back(problem);
        } else if (!set->byFile.emplace(file, correction).second) {
            set->problems.push_back(file + ": listed again; the first entry is used");
        }
    }
    // True even if entries were rejected; the caller learns of those from set->problems.
    return true;
}

std::string CorrectionMisfit(const Correction& correction, cv::Size size) {
    if (!correction.found) return "";
    const cv::Rect& r = correction.rect;
    // The right and bottom edges are exclusive: x 600 with width 40 fits a 640-wide image, x 601
    // does not.
    if (r.x >= 0 && r.y >= 0 && r.x + r.width <= size.width && r.y + r.height <= size.height) return "";
    return "the corrected box " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) +
           " x " + std::to_string(r.height) + " is outside the " + std::to_string(size.width) + " x " +
           std::to_string(size.height) + " image";
}

}  // namespace vistrel::tools

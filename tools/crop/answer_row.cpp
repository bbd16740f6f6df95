/*
 * Turns one CropAnswer into the forms in which it is shown. AnswerRow builds the ordered row, and
 * ReportEntryOf takes both that row and the answer, so its fields follow the row's order while its
 * flags come from the answer itself. RectangleLines bypasses the row and spells the rectangle
 * straight from the answer. CsvColumns is a separate fixed list, so a member set in AnswerRow is
 * absent from CSV until it is named there too.
 */
#include "answer_row.h"

#include <cmath>

#include "scoring.h"

namespace vistrel::tools {

Row AnswerRow(const std::string& shown, const CropAnswer& answer) {
    Row row = Row::object();
    SetFileName(&row, "file", shown);
    // An error ends the row here, so a reader never sees sizes or "found" of an input that was not
    // answered.
    if (!answer.error.empty()) {
        row["error"] = answer.error;
        return row;
    }
    row["found"] = answer.found;
    if (answer.found) {
        row["x"] = answer.rect.x;
        row["y"] = answer.rect.y;
        row["width"] = answer.rect.width;
        row["height"] = answer.rect.height;
    }
    row["image_width"] = answer.imageWidth;
    row["image_height"] = answer.imageHeight;
    if (answer.corrected) row["corrected"] = true;
    AddRefinedField(answer.refined, &row);
    if (answer.clip) {
        const ClipAnswer& clip = answer.clipAnswer;
        row["frames"] = answer.frameCount;
        row["sampled"] = clip.sampled;
        row["agreed"] = clip.agreed;
        // Three decimals are enough for a reader and keep the row short: 0.12345 becomes 123.45,
        // rounds to 123 and is stored as 0.123.
        row["spread"] = std::round(clip.spread * 1000.0) / 1000.0;
        row["unsteady"] = clip.unsteady;
        row["dark_frames"] = clip.darkFrames;
        row["interface_changes"] = clip.interfaceChanges;
        row["basis"] = clip.basis;
    }
    if (answer.dicom) {
        Row regions = Row::array();
        for (const UltrasoundRegion& region : answer.regions) {
            // The JSON library makes an object of a braced list whose elements are all pairs led
            // by a string; an element of another shape would turn the region into an array.
            regions.push_back({{"x", region.rect.x},
                               {"y", region.rect.y},
                               {"width", region.rect.width},
                               {"height", region.rect.height},
                               {"spatial_format", region.spatialFormat},
                               {"data_type", region.dataType}});
        }
        row["dicom_regions"] = regions;
        // The cross-check: how well the answer meets the regions' own 2D box.
        cv::Rect box;
        if (answer.found && ScanRegionBox(answer.regions, &box))
            row["dicom_iou"] = std::round(IntersectionOverUnion(answer.rect, box) * 1000.0) / 1000.0;
    }
    return row;
}

std::string RectangleLines(const std::string& file, const CropAnswer& answer, bool clipLines) {
    const cv::Rect& r = answer.rect;
    if (!clipLines) {
        if (!answer.error.empty()) return file + "\terror: " + answer.error + "\n";
        if (!answer.found) return file + "\tnone\n";
        // The size comes before the position here, the reverse of the clip form below: a 300 by
        // 200 rectangle at 10, 20 gives crop=300:200:10:20.
        return file + "\tcrop=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":" +
               std::to_string(r.x) + ":" + std::to_string(r.y) + "\n";
    }
    std::string lines = "file: " + file + "\n";
    if (!answer.error.empty()) return lines + "error: " + answer.error + "\n\n";
    if (!answer.found) return lines + "none\n\n";
    return lines + "origin: " + std::to_string(r.x) + " " + std::to_string(r.y) +
           "\nsize: " + std::to_string(r.width) + " " + std::to_string(r.height) + "\n\n";
}

// Without --refine, a still whose covered share is this close to the refusal bound, or a clip
// whose frames mostly disagree with its answer, is shown as low confidence.
constexpr float kLowShare = 0.15F;

ReportEntry ReportEntryOf(const Row& row, const CropAnswer& answer, const std::filesystem::path& thumbnail) {
    ReportEntry entry;
    entry.name = row.value("file", std::string());
    entry.thumbnail = thumbnail;
    entry.error = !answer.error.empty();
    entry.found = answer.found;
    entry.unsteady = answer.clip && answer.clipAnswer.unsteady;
    // Doubling the count avoids integer division: 4 of 9 agreeing frames is low (8 < 9), 5 of 10
    // is not. A still is judged by its share instead. A refined answer that was found overrides
    // either result below; one that was not found leaves it standing.
    entry.lowConfidence =
        answer.found &&
        (answer.clip ? answer.clipAnswer.agreed * 2 < answer.clipAnswer.sampled : answer.share < kLowShare);
    // With --refine the refined locator's own confidence says it.
    if (answer.refined.asked && answer.refined.found)
        entry.lowConfidence = answer.refined.scan.confidence == refine::Confidence::kLow;
    for (const auto& [key, value] : row.items()) {
        // The name already heads the card, and its byte list would only repeat it.
        if (key == "file" || key == "file_bytes") continue;
        // Strings are taken as they are because dump() would put them in quotes; numbers, booleans
        // and arrays are spelt as JSON.
        entry.fields.emplace_back(key, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return entry;
}

const std::vector<std::string>& CsvColumns() {
    static const std::vector<std::string> kColumns = {"file",        "found",        "x",
                                                      "y",           "width",        "height",
                                                      "image_width", "image_height", "frames",
                                                      "sampled",     "agreed",       "spread",
                                                      "unsteady",    "dark_frames",  "interface_changes",
                                                      "basis",       "error"};
    return kColumns;
}

}  // namespace vistrel::tools

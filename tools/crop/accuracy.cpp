/*
 * Finds the true rectangle for an answer and turns the comparison into a table. TruthOf or
 * ReviewedTruth fills a Sidecar, in which an empty truth means a screen without a scan. Score
 * reduces that truth and the answer to one number from 0 to 1, AddScore adds the number to its
 * scene's sums, and AccuracyTable prints them. The running totals live in the caller's SceneScores
 * map; a truth that cannot be had comes back as false with *error set.
 */
#include "accuracy.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "refined.h"
#include "scoring.h"

namespace vistrel::tools {
namespace {

// The truth a DICOM file carries: the union of its 2D ultrasound regions, scored as "dicom".
bool DicomTruth(const CropAnswer& answer, Sidecar* truth, std::string* error) {
    if (!answer.dicom) {
        *error = "--truth dicom needs DICOM files";
        return false;
    }
    cv::Rect all;
    if (!ScanRegionBox(answer.regions, &all)) {
        *error = "no 2D ultrasound region to score against";
        return false;
    }
    truth->scene = "dicom";
    truth->truth = all;
    return true;
}

}  // namespace

bool ReadSidecar(const std::filesystem::path& image, Sidecar* sidecar, std::string* error) {
    std::filesystem::path path = image;
    path.replace_extension(".json");
    std::ifstream in(path, std::ios::binary);
    // The manifest is asked only when the sidecar cannot be opened. A sidecar that opens but is
    // malformed is an error and does not fall back to the manifest.
    if (!in) {
        std::string manifestError;
        if (const std::optional<cv::Rect> truth = ManifestTruth(image, &manifestError)) {
            sidecar->scene = "capture";
            sidecar->truth = truth;
            return true;
        }
        *error = manifestError.empty() ? "no sidecar " + path.string() + " and no MANIFEST.tsv row"
                                       : manifestError;
        return false;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        *error = "sidecar " + path.string() + ": " + e.what();
        return false;
    }
    // Looking up a key in a document that is not an object gives end() and does not throw, so both
    // lookups may come before the is_object test.
    const auto scene = document.find("scene");
    const auto truth = document.find("truth");
    if (!document.is_object() || scene == document.end() || !scene->is_string() || truth == document.end()) {
        *error = "sidecar " + path.string() + ": needs \"scene\" and \"truth\"";
        return false;
    }
    sidecar->scene = scene->get<std::string>();
    sidecar->truth.reset();
    if (truth->is_null()) return true;
    int fields[4] = {0, 0, 0, 0};
    const char* const names[4] = {"x", "y", "width", "height"};
    for (int k = 0; k < 4; ++k) {
        const auto field = truth->is_object() ? truth->find(names[k]) : truth->end();
        // A missing or non-numeric field becomes 0.5, which the whole-number test below refuses,
        // so one check and one message cover these cases too. The INT_MAX bound keeps the cast to
        // int defined: 12.0 passes as 12, while 12.5 and 3000000000 are refused.
        const double value = field != truth->end() && field->is_number() ? field->get<double>() : 0.5;
        if (value != std::floor(value) || std::abs(value) > INT_MAX) {
            *error = "sidecar " + path.string() + ": truth needs whole numbers x, y, width, height";
            return false;
        }
        fields[k] = static_cast<int>(value);
    }
    sidecar->truth = cv::Rect(fields[0], fields[1], fields[2], fields[3]);
    return true;
}

bool TruthOf(const std::filesystem::path& file, bool dicomTruth, const CropAnswer& answer, Sidecar* truth,
             std::string* error) {
    return dicomTruth ? DicomTruth(answer, truth, error) : ReadSidecar(file, truth, error);
}

bool ReviewedTruth(const CorrectionSet& set, const std::string& source, const std::string& file, Sidecar* truth,
                   std::string* error) {
    const auto entry = set.byFile.find(file);
    if (entry == set.byFile.end()) {
        *error = "no entry in " + source;
        return false;
    }
    truth->scene = "reviewed";
    truth->truth.reset();
    if (entry->second.found) truth->truth = entry->second.rect;
    return true;
}

double Score(const Sidecar& truth, bool found, const cv::Rect& rect) {
    if (!truth.truth) return found ? 0.0 : 1.0;
    return found ? IntersectionOverUnion(*truth.truth, rect) : 0.0;
}

void AddScore(SceneScores* scores, const std::string& scene, double iou) {
    // A scene's first score creates its entry with zeros, and the count goes up at once, so an
    // entry made here has at least one image and AccuracyTable can divide by it.
    SceneScore& score = (*scores)[scene];
    ++score.images;
    score.good += iou >= kSameScanIou ? 1 : 0;
    score.iouSum += iou;
}

std::string AccuracyTable(const SceneScores& scores) {
    const auto line = [](const std::string& scene, const SceneScore& score) {
        char text[128];
        std::snprintf(text, sizeof text, "%-12s %7ld %9ld %9.3f\n", scene.c_str(), score.images, score.good,
                      score.iouSum / score.images);
        return std::string(text);
    };
    char header[128];
    std::snprintf(header, sizeof header, "%-12s %7s %9s %9s\n", "scene", "images",
                  ("IoU>=" + SameScanIouText()).c_str(), "mean IoU");
    std::string table = header;
    // Pools images rather than averaging the scene means: one image at 0.9 and three of another
    // scene at 0.5 give (0.9 + 1.5) / 4 = 0.600, not 0.700.
    SceneScore all;
    for (const auto& [scene, score] : scores) {
        table += line(scene, score);
        all.images += score.images;
        all.good += score.good;
        all.iouSum += score.iouSum;
    }
    if (all.images > 0) table += line("all", all);
    return table;
}

std::string SameScanIouText() {
    char text[16];
    std::snprintf(text, sizeof text, "%g", kSameScanIou);
    return text;
}

}  // namespace vistrel::tools

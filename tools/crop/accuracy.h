// vistrel-crop --accuracy: each answer scored against its truth (a sidecar, a folder's
// manifest, or a DICOM file's own regions), summed per scene kind into a table.
#ifndef VISTREL_TOOLS_ACCURACY_H
#define VISTREL_TOOLS_ACCURACY_H

#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "corrections_file.h"
#include "crop_file.h"

namespace vistrel::tools {

// The true scan rectangle and scene kind of a screenshot, from its JSON sidecar.
struct Sidecar {
    std::string scene;
    std::optional<cv::Rect> truth;  // none: the screen shows no scan
};

// Reads <image path without extension>.json, or else the image's row in MANIFEST.tsv of its
// folder (scene "capture"); false with *error set when neither is there or the sidecar does
// not hold a "scene" string and a "truth" of whole x, y, width, height (or null).
bool ReadSidecar(const std::filesystem::path& image, Sidecar* sidecar, std::string* error);

// Per scene kind: how many images, how many with IoU of kSameScanIou or more, the sum of IoU.
struct SceneScore {
    long images = 0;
    long good = 0;
    double iouSum = 0.0;
};

// Scores by scene kind.
using SceneScores = std::map<std::string, SceneScore>;

// The truth of an answered file: its DICOM regions with `dicomTruth`, else its sidecar or
// its row in the folder's manifest. False with *error set when it has none.
bool TruthOf(const std::filesystem::path& file, bool dicomTruth, const CropAnswer& answer, Sidecar* truth,
             std::string* error);

// The truth a corrections file (read from `source`) gives the file its row names `file`,
// scored as "reviewed". False with *error set when the file has no entry there.
bool ReviewedTruth(const CorrectionSet& set, const std::string& source, const std::string& file, Sidecar* truth,
                   std::string* error);

// The IoU of an answer with its truth. A screen without a scan scores 1 when it is answered
// false, 0 when a rectangle is claimed.
double Score(const Sidecar& truth, bool found, const cv::Rect& rect);

// Counts one score in its scene's line.
void AddScore(SceneScores* scores, const std::string& scene, double iou);

// The accuracy table: one line per scene kind, then "all".
std::string AccuracyTable(const SceneScores& scores);

// kSameScanIou as the help and the table print it: "0.9".
std::string SameScanIouText();

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_ACCURACY_H

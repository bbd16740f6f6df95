// One screenshot file through CropImage: reading, the answer, and the pictures that show it.
#ifndef VISTREL_TOOLS_CROP_FILE_H
#define VISTREL_TOOLS_CROP_FILE_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "clip.h"
#include "corrections.h"
#include "dicom_input.h"
#include "memory_budget.h"
#include "outputs.h"
#include "refined.h"

namespace vistrel::tools {

struct CropRequest {
    std::filesystem::path path;
    std::filesystem::path annotatePng;  // empty: no annotated copy
    std::filesystem::path debugStem;    // empty: no debug pictures; else <stem>.gray.png, <stem>.mask.png
    int frames = kDefaultClipFrames;    // frames sampled from a clip or multi-frame file
    OutputPaths outputs;                // crop, mask, blanked copy
    std::filesystem::path thumbnailPng;  // empty: no report thumbnail
    bool refine = false;                // also the refined answer (and <stem>.refine.png)
    std::optional<Correction> correction;  // a person's answer for this file, from --corrections
};

struct CropAnswer {
    std::string error;        // why the file could not be answered; empty when it was
    std::string outputError;  // an annotated or debug picture that could not be written
    std::string warning;      // answered, but from damaged data
    int imageWidth = 0;
    int imageHeight = 0;
    bool found = false;
    cv::Rect rect;  // valid when found
    float share = 0.0F;  // a still's covered share, from the analysis
    bool dicom = false;
    std::vector<UltrasoundRegion> regions;  // DICOM only
    bool clip = false;                      // a clip or multi-frame file: the steady answer
    int frameCount = 0;
    ClipAnswer clipAnswer;
    RefinedAnswer refined;
    bool corrected = false;       // the answer is the request's correction
    std::string correctionError;  // why the correction was skipped
};

// Reads the file within `share` of the memory budget (an image in 8-bit gray, BGR or BGRA,
// gray going in as BGR; a DICOM file; a clip), answers it as CropImage does (a clip with its
// steady answer) and writes the requested pictures and outputs.
CropAnswer CropFile(const CropRequest& request, BudgetShare* share);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_CROP_FILE_H

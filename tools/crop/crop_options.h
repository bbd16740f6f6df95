// vistrel-crop's command line: its options, their help, and the folders they name.
#ifndef VISTREL_TOOLS_CROP_OPTIONS_H
#define VISTREL_TOOLS_CROP_OPTIONS_H

#include <string>
#include <vector>

#include "clip.h"
#include "corrections_file.h"

namespace vistrel::tools {

struct Settings {
    std::vector<std::string> operands;
    std::string format = "json";  // json, csv, ffmpeg or clip
    bool csv = false;
    bool recursive = false;
    std::string annotateDir;
    std::string debugDir;
    long jobs = 0;
    long memoryMiB = 0;
    bool accuracy = false;
    bool dicomTruth = false;  // --truth dicom: the files' ultrasound regions are the truth
    int frames = kDefaultClipFrames;
    std::string cropDir;
    std::string maskDir;
    std::string blankDir;
    bool mp4 = false;
    std::string reportDir;
    bool refine = false;
    std::string correctionsFile;  // --corrections: a person's answers replace the tool's
    std::string truthFile;        // --truth FILE: a corrections file is the truth
    CorrectionSet truthSet;       // read from truthFile
};

// The options; returns the exit status when the tool is done already (after --help,
// --version or a usage error), or -1.
int ReadSettings(int argc, char** argv, Settings* settings);

// Makes every folder the options name for pictures and the report; false, with a message on
// stderr, when one cannot be made.
bool MakePictureFolders(const Settings& settings);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_CROP_OPTIONS_H

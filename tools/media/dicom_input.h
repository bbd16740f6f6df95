// DICOM input for the tools: the header read once, then frames decoded one at a time where
// GDCM can (uncompressed, RLE and the JPEG family), the whole pixel data once where not. GDCM
// reads each file in a child process of its own (dicom_frame_server.h): a header or damaged
// pixel data that makes it abort fails that file alone, with an error.
#ifndef VISTREL_TOOLS_MEDIA_DICOM_INPUT_H
#define VISTREL_TOOLS_MEDIA_DICOM_INPUT_H

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "colour.h"
#include "dicom_header.h"

namespace vistrel::tools {

// The box around the 2D regions (spatial format 1): where the file says its scan is. False
// when it has none.
bool ScanRegionBox(const std::vector<UltrasoundRegion>& regions, cv::Rect* box);

struct DicomDecoder;  // the file's decoding child (dicom_frame_server.h)

struct DicomFile {
    SampleLayout layout;
    int paletteBits = 0;  // PALETTE COLOR: its entries' bits (8 or 16), the colours' depth as decoded
    int frames = 0;
    double framesPerSecond = 0.0;   // from FrameTime or CineRate; 0 when the file gives neither
    std::string transferSyntax;     // its UID
    bool ycbcrLabelledRgb = false;  // a JPEG stream holding YCbCr under an RGB label
    std::vector<UltrasoundRegion> regions;
    std::shared_ptr<DicomDecoder> decoder;
};

// Keeps GDCM's own warnings and debug lines off stderr, once per process: the tools report
// each file's trouble in its row.
void QuietDicomLibrary();

// True when the file is a regular file that starts with the 128-byte preamble and "DICM".
bool HasDicomPreamble(const std::filesystem::path& path);

// Reads the header: layout, palette, frame count, regions; the file's decoding child starts
// here. False with *error set when the file is not DICOM or holds no image the tools can
// decode.
bool OpenDicom(const std::filesystem::path& path, DicomFile* file, std::string* error);

// Frame `index` (0 .. frames - 1) as CV_8UC3 BGR, from the file's decoding child (this
// program started again, POSIX posix_spawn), which ends with the last copy of the DicomFile.
// The program's main serves as that child through ServeDicomFramesIfStartedForIt.
bool ReadDicomFrame(const DicomFile& file, int index, cv::Mat* bgr, std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_DICOM_INPUT_H

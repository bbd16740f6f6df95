// A DICOM file's image header as GDCM's image reader interprets it. GDCM, as Debian builds it,
// keeps its assertions, and some headers stop it there (a palette of a shape it does not
// expect, a recognition code it does not know): the header is read in the file's decoding
// child (dicom_frame_server.h), which sends it to the program as a line of text.
#ifndef VISTREL_TOOLS_MEDIA_DICOM_HEADER_H
#define VISTREL_TOOLS_MEDIA_DICOM_HEADER_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "colour.h"

namespace gdcm {
class ImageRegionReader;
}

namespace vistrel::tools {

// One item of the SequenceOfUltrasoundRegions.
struct UltrasoundRegion {
    cv::Rect rect;          // from RegionLocationMinX0/MinY0 to MaxX1/MaxY1, both inclusive
    int spatialFormat = 0;  // 0 none, 1 2D, 2 M-mode, 3 spectral, 4 wave form, 5 graphics
    int dataType = 0;       // 1 tissue, 2 colour flow, ...
    int flags = 0;
};

struct DicomHeader {
    SampleLayout layout;  // the samples as stored
    int frames = 1;
    double framesPerSecond = 0.0;  // from FrameTime or CineRate; 0 when the file gives neither
    int paletteBits = 0;           // PALETTE COLOR: its entries' bits (8 or 16); 0 without a palette
    std::vector<UltrasoundRegion> regions;
};

// The header of a file whose reader has read it (ReadInformation). False with *error set
// when the image has no size or one past 65535.
bool DescribeDicomHeader(const gdcm::ImageRegionReader& reader, DicomHeader* header, std::string* error);

// The header as one line of text, and back; false when the text is not such a line.
std::string DicomHeaderText(const DicomHeader& header);
bool ParseDicomHeaderText(const std::string& text, DicomHeader* header);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_DICOM_HEADER_H

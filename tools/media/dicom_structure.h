// A walk over a DICOM file's element structure before GDCM reads it: GDCM as Debian builds
// it keeps its assertions, so a truncated or garbled file would abort the whole run there.
#ifndef VISTREL_TOOLS_MEDIA_DICOM_STRUCTURE_H
#define VISTREL_TOOLS_MEDIA_DICOM_STRUCTURE_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace vistrel::tools {

struct DicomStructure {
    std::string transferSyntax;  // from the file meta group
    bool encapsulated = false;   // pixel data in fragments
    uint64_t pixelBytes = 0;     // native pixel data length, or the sum of the fragments
    uint64_t fragments = 0;      // encapsulated only, the offset table item not counted
};

// True when every element length, sequence and fragment from the preamble to the end of the
// pixel data lies inside the file. False with *error set ("truncated ...", "not DICOM ...").
bool CheckDicomStructure(const std::filesystem::path& path, DicomStructure* structure, std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_DICOM_STRUCTURE_H

// GDCM reads each DICOM file in a child process of its own: as Debian builds it, it keeps its
// assertions, and a header it does not expect or damaged compressed data inside a sound file
// aborts the reading process. The child is the program itself started again (never a fork of
// a process whose other threads may hold locks) and serves the header, then one frame's bytes
// per request, over a socket; a child that dies costs only its file.
//
// A program that opens DICOM files (OpenDicom) calls ServeDicomFramesIfStartedForIt first
// in its main.
#ifndef VISTREL_TOOLS_MEDIA_DICOM_FRAME_SERVER_H
#define VISTREL_TOOLS_MEDIA_DICOM_FRAME_SERVER_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vistrel::tools {

// How the child is started: this flag and the file as its arguments, and the socket's
// descriptor number in this environment variable.
constexpr const char* kDicomFramesFlag = "--vistrel-dicom-frames";
constexpr const char* kDicomFramesSocketVariable = "VISTREL_DICOM_FRAMES_SOCKET";

// When this process was started as a file's decoding child, serves that file's frames until
// it is told to quit or its parent goes away, then exits; otherwise returns at once.
void ServeDicomFramesIfStartedForIt(int argc, char** argv);

struct DicomDecoder;  // one file's child, started on its first request
struct DicomHeader;

// A decoder for `path`; no child runs until the first request, and it ends with the last copy
// of the pointer.
std::shared_ptr<DicomDecoder> MakeDicomDecoder(const std::filesystem::path& path);

// The header as GDCM reads it in the child. False with *error set when GDCM cannot read it,
// or stops on it.
bool RequestHeader(DicomDecoder* decoder, DicomHeader* header, std::string* error);

// Frame `index`'s bytes as GDCM decodes them (a palette's indices as its colours). False with
// *error set when the child refuses the frame, or when it is gone: every later request then
// fails with the same message.
bool RequestFrameBytes(DicomDecoder* decoder, int index, std::vector<char>* bytes, std::string* error);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_DICOM_FRAME_SERVER_H

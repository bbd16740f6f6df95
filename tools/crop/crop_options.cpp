/*
 * Turns the command line into a filled Settings and creates the folders it names. ReadSettings
 * first stores defaults taken from the machine, then binds each option to a Settings field or a
 * local string, lets CLI11 parse into them, and last derives the flags that depend on the parsed
 * words. Its result steers the caller: -1 means go on, anything else is the exit status.
 * MakePictureFolders reads the finished Settings, so it has to run after a ReadSettings that
 * returned -1.
 */
#include "crop_options.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "accuracy.h"
#include "command_line.h"
#include "image_read.h"

namespace vistrel::tools {
namespace {

namespace fs = std::filesystem;

// sysconf gives -1 for a value it cannot determine; either one missing falls back to 1024 MiB.
long HalfThePhysicalMemoryMiB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 1024;
    // The product is formed in 64 bits because a 32-bit long could overflow. Division binds
    // tighter than the shift, so the bytes are halved first and then turned into MiB: 4194304
    // pages of 4096 bytes are 16 GiB, half is 8 GiB, and the shift by 20 gives 8192.
    return static_cast<long>(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2 >> 20);
}

// Shared by the help text and the message for missing operands, so the two cannot drift apart.
const char* const kUsage = "vistrel-crop [options] <image|folder>...";

}  // namespace

// The defaults must be in place before the options are registered, because the help strings of
// --jobs and --memory are built from them at registration.
int ReadSettings(int argc, char** argv, Settings* settings) {
    // hardware_concurrency may return 0 when the count is unknown; at least one job is needed to
    // answer anything.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    settings->jobs = cores;
    // CLI11 checks only values given on the command line, so the default is held here to the same
    // floor of 16 MiB that --memory enforces.
    settings->memoryMiB = std::max(16L, HalfThePhysicalMemoryMiB());
    CLI::App app("", "vistrel-crop");
    SetUpCommandLine(
        &app, kUsage,
        "Finds the scan image in screenshots of ultrasound machines (PNG, JPEG, BMP, TIFF; 8-bit gray,\n"
        "BGR or BGRA), DICOM files (single and multi-frame) and clips (mp4, mov, avi, mkv, webm, gif)\n"
        "and prints one line per file, in input order:\n"
        "  {\"file\":...,\"found\":true,\"x\":...,\"y\":...,\"width\":...,\"height\":...,\"image_width\":...,"
        "\"image_height\":...}\n"
        "\"found\":false has no x, y, width, height; a file that cannot be answered gives\n"
        "{\"file\":...,\"error\":...}. Folders are searched for images, clips and DICOM files by\n"
        "extension, and for files with a DICOM preamble.\n"
        "A clip or multi-frame file gets one steady answer from --frames sampled frames: where its\n"
        "pixels change, the scan; its row adds frames, sampled, agreed, spread, unsteady,\n"
        "dark_frames, interface_changes, basis. DICOM rows add dicom_regions. --annotate and\n"
        "--debug draw stills and single frames; a cropped clip keeps even sides.\n"
        "--blank-outside only blanks pixels: the outputs are PNG or clip files without any DICOM\n"
        "header; de-identifying DICOM headers is another tool's job.\n"
        "Pictures: the answer green, the end of the information band yellow; in the mask, candidate\n"
        "boxes kept blue, dropped as interface bars orange, dropped as too small red.\n"
        "A file name that is not UTF-8 shows each stray byte as U+FFFD, and \"file_bytes\" follows\n"
        "with the name's bytes as numbers 0 to 255.\n"
        "Limits, checked from each file's header before it is decoded: images whose pixels as BGR\n"
        "exceed 2 GiB, or that need more than the whole memory budget (--memory), are refused.\n"
        "Folders give only regular files; a stream or device named as an operand is read up to the\n"
        "budget. A truncated JPEG is answered with a warning.\n"
        "Exit status: 0 every image answered with a rectangle, 1 some answered false,\n"
        "2 a usage error, any input that could not be read, or output that could not be written.",
        VISTREL_VERSION);
    // A reference, so the parse writes the word straight into the settings; csv is derived from it
    // afterwards.
    std::string& format = settings->format;
    app.add_option("-f,--format", format,
                   "output: json (JSON Lines, the default), csv (with a header line), ffmpeg (<file> TAB "
                   "crop=w:h:x:y) or clip (file:, origin: x y, size: w h lines)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"json", "csv", "ffmpeg", "clip"}));
    app.add_option("--frames", settings->frames,
                   "frames sampled evenly from a clip or multi-frame file, 2 to 1000 (default " +
                       std::to_string(kDefaultClipFrames) + ")")
        ->type_name("N")
        ->check(CLI::Range(2, 1000));
    // A CLI11 validator accepts by returning an empty string and rejects by returning a message.
    // An empty DIR has to be refused because an empty folder string in Settings means the output
    // was not asked for: the option would be silently ignored.
    const auto folder =
        CLI::Validator([](std::string& dir) { return dir.empty() ? "needs a folder" : ""; }, "");
    app.add_option(
           "--crop-out", settings->cropDir,
           "write DIR/<name>.png, the crop (a clip: DIR/<name>.mkv, lossless FFV1; see --clip-container)")
        ->type_name("DIR")
        ->check(folder);
    app.add_option(
           "--mask-out", settings->maskDir,
           "write DIR/<name>.png: 255 inside the scan rectangle (with --refine, its outline), 0 outside")
        ->type_name("DIR")
        ->check(folder);
    app.add_option("--blank-outside", settings->blankDir,
                   "write DIR/<name>.png (a clip: .mkv): the image at its size, black outside the scan (its "
                   "outline with --refine; pixels only, no DICOM header de-identification)")
        ->type_name("DIR")
        ->check(folder);
    // An option that takes one of a few words.
    const auto choice = [&app](const char* name, std::string* value, const char* placeholder,
                               const std::string& help, const std::vector<std::string>& words) {
        // The option keeps a reference to *value and writes it during the parse, so the string
        // passed in must outlive ParseCommandLine.
        app.add_option(name, *value, help)->type_name(placeholder)->check(CLI::IsMember(words));
    };
    // Holds the default word; only the comparison with "mp4" after the parse reaches Settings.
    std::string container = "mkv";
    choice("--clip-container", &container, "NAME",
           "clips written by --crop-out and --blank-outside: mkv (FFV1, the default) or mp4 (H.264, lossy)",
           {"mkv", "mp4"});
    app.add_option("--report", settings->reportDir,
                   "write DIR/index.html: the review page (open it from disk): every answer drawn, filters, "
                   "corrections by hand, exported as corrections.json")
        ->type_name("DIR")
        ->check(folder);
    // One string carries either a keyword or a file name. The check accepts both, and the keywords
    // win: a corrections file that is itself called dicom has to be given as ./dicom.
    std::string truth = "sidecar";
    app.add_option("--truth", truth,
                   "the truth for --accuracy: sidecar (<image>.json, the default), dicom (the union of the files' "
                   "2D ultrasound regions) or a corrections file (as --corrections reads)")
        ->type_name("SOURCE")
        ->check(CLI::IsMember({"sidecar", "dicom"}) | CLI::ExistingFile);
    app.add_option("--corrections", settings->correctionsFile,
                   "answer the files listed in FILE (corrections.json, version 1, as the report's Export writes) "
                   "with their corrections; their rows say \"corrected\":true")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    app.add_flag("-r,--recursive", settings->recursive, "descend into the subfolders of folders given");
    app.add_option("-a,--annotate", settings->annotateDir,
                   "write DIR/<name>.png: the image with the rectangle and the band line")
        ->type_name("DIR")
        ->check(folder);
    app.add_option("-d,--debug", settings->debugDir,
                   "write DIR/<name>.gray.png (reduced gray image) and DIR/<name>.mask.png (texture mask, "
                   "candidates)")
        ->type_name("DIR")
        ->check(folder);
    app.add_option("-j,--jobs", settings->jobs,
                   "images processed at once, 1 to 256 (default: " + std::to_string(cores) + ", the cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    // The upper limit of 2^30 MiB keeps the later conversion to bytes in range: shifted left by 20
    // it is 2^50, well within 64 bits.
    app.add_option("-m,--memory", settings->memoryMiB,
                   "memory all jobs may hold at once, in MiB, 16 or more (default: " +
                       std::to_string(settings->memoryMiB) +
                       ", half the physical memory); an image counts its file and about " +
                       std::to_string(kBytesPerPixel) + " bytes a pixel (" +
                       std::to_string(kBytesPerPixel + kAnnotateBytesPerPixel) +
                       " with --annotate) and waits for its share")
        ->type_name("MIB")
        ->check(CLI::Range(16L, 1L << 30));
    app.add_flag("--accuracy", settings->accuracy,
                 "score answers against <image>.json sidecars: per scene, images with IoU >= " +
                     SameScanIouText() + ", mean IoU");
    app.add_flag(
        "--refine", settings->refine,
        "also the refined locator's answer: a \"refined\" field in each JSON row (found, x, y, width, "
        "height, confidence, kind, views), with --debug DIR/<name>.refine.png, with --accuracy its own "
        "table");
    // A name without dashes makes this positional: whatever is not an option or its value is
    // collected here in the order given.
    app.add_option("operands", settings->operands, "images and folders");

    // Up to this call the options are only declared; the bound variables hold their defaults. On
    // an early return the derived flags below stay unset, so the settings are not fit for use.
    const int done = ParseCommandLine(&app, argc, argv);
    if (done >= 0) return done;
    settings->csv = format == "csv";
    settings->mp4 = container == "mp4";
    settings->dicomTruth = truth == "dicom";
    // Anything but the two keywords has passed the existing-file check. A non-empty truthFile is
    // what makes the caller load the set of truths.
    if (truth != "sidecar" && truth != "dicom") settings->truthFile = truth;
    // With --accuracy no rows are printed, only tables, so the missing CSV columns do not matter
    // and the combination is allowed.
    if (settings->csv && settings->refine && !settings->accuracy) {
        std::fprintf(stderr, "vistrel-crop: --refine adds a field to JSON rows; it has no CSV columns\n");
        return 2;
    }
    if (settings->operands.empty()) {
        std::fprintf(stderr,
                     "vistrel-crop: no image or folder given\nUsage: %s\nTry 'vistrel-crop --help'.\n",
                     kUsage);
        return 2;
    }
    // Negative, so it cannot be mistaken for an exit status, which is 0 or more.
    return -1;
}

// Stops at the first folder that fails; those made before it stay on disk.
bool MakePictureFolders(const Settings& settings) {
    for (const std::string* dir : {&settings.annotateDir, &settings.debugDir, &settings.cropDir,
                                   &settings.maskDir, &settings.blankDir, &settings.reportDir}) {
        std::error_code ec;
        // create_directories also returns false when the folder already exists, but then leaves ec
        // clear. Only false together with an error is a failure, so a second run into the same
        // folder works. Missing parent folders are made too.
        if (!dir->empty() && !fs::create_directories(*dir, ec) && ec) {
            std::fprintf(stderr, "vistrel-crop: %s: cannot create folder (%s)\n", dir->c_str(),
                         ec.message().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace vistrel::tools

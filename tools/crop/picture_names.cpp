/*
 * Chooses the output names for a batch and packs them, with the settings, into one request per
 * input. MakeRequests calls PictureStems once for each picture folder that is set, then fills the
 * requests by index, so the vectors of stems must stay as long as the input list and in its order.
 */
#include "picture_names.h"

#include <cstdio>
#include <set>
#include <string>
#include <system_error>

namespace vistrel::tools {

namespace fs = std::filesystem;

std::vector<fs::path> PictureStems(const std::vector<Input>& inputs, const fs::path& dir,
                                   const char* extension) {
    std::set<fs::path> sources;
    std::error_code ec;
    // Collected before a name is chosen, so that the check for the first input also covers the
    // last one's file; the canonical form lets different spellings of one path compare equal.
    for (const Input& input : inputs) sources.insert(fs::weakly_canonical(input.path, ec));
    std::set<fs::path> taken;
    std::vector<fs::path> stems;
    for (const Input& input : inputs) {
        if (!input.error.empty()) {
            // An empty stem keeps the positions aligned with the inputs.
            stems.emplace_back();
            continue;
        }
        fs::path stem = dir / input.relativeStem;
        // With out/a.jpg and out/a.png as inputs, out as the folder and .png as the extension,
        // out/a is refused because out/a.png is an input; the first input gets out/a-2 and the
        // second, finding that taken, out/a-3.
        for (int k = 2; taken.count(stem) != 0 ||
                        sources.count(fs::weakly_canonical(stem.string() + extension, ec)) != 0;
             ++k)
            stem = dir / (input.relativeStem.string() + "-" + std::to_string(k));
        taken.insert(stem);
        stems.push_back(stem);
    }
    return stems;
}

fs::path ReportThumbnailName(size_t i) {
    // Room for 7 characters, the 20 digits of the largest 64-bit number, 4 more and the
    // terminator: exactly 32.
    char name[32];
    std::snprintf(name, sizeof name, "thumbs/%06zu.jpg", i + 1);
    return name;
}

std::vector<CropRequest> MakeRequests(const std::vector<Input>& inputs, const Settings& settings) {
    const std::vector<fs::path> annotate = settings.annotateDir.empty()
                                               ? std::vector<fs::path>(inputs.size())
                                               : PictureStems(inputs, settings.annotateDir, ".png");
    const std::vector<fs::path> debug = settings.debugDir.empty()
                                            ? std::vector<fs::path>(inputs.size())
                                            : PictureStems(inputs, settings.debugDir, ".gray.png");
    const auto stems = [&](const std::string& dir) {
        return dir.empty() ? std::vector<fs::path>(inputs.size()) : PictureStems(inputs, dir, ".png");
    };
    const std::vector<fs::path> crop = stems(settings.cropDir);
    const std::vector<fs::path> mask = stems(settings.maskDir);
    const std::vector<fs::path> blank = stems(settings.blankDir);
    std::vector<CropRequest> requests(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        requests[i].path = inputs[i].path;
        // Tested before the extension is added, since an empty stem would otherwise become a file
        // named .png.
        if (!annotate[i].empty()) requests[i].annotatePng = annotate[i].string() + ".png";
        requests[i].debugStem = debug[i];
        requests[i].frames = settings.frames;
        requests[i].outputs.cropStem = crop[i];
        if (!mask[i].empty()) requests[i].outputs.maskPng = mask[i].string() + ".png";
        requests[i].outputs.blankStem = blank[i];
        requests[i].outputs.mp4 = settings.mp4;
        if (!settings.reportDir.empty() && inputs[i].error.empty())
            requests[i].thumbnailPng = fs::path(settings.reportDir) / ReportThumbnailName(i);
        requests[i].refine = settings.refine;
    }
    return requests;
}

}  // namespace vistrel::tools

// Synthetic clips of an ultrasound machine's screen: the speckle changes from frame to frame
// under an interface that stays put, with an optional running clock, a probe lift-off (the
// scan goes black for some frames) and a layout change half way. Frames are rendered one at
// a time, so a clip of any length costs the memory of its one or two screens.
#ifndef VISTREL_SYNTHETIC_CLIP_H
#define VISTREL_SYNTHETIC_CLIP_H

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#include "synthetic_screen.h"

namespace vistrel::synth {

struct ClipRecipe {
    ScreenRecipe screen;        // the first layout; its seed also drives the motion
    int frames = 60;            // at least 1
    bool clock = false;         // a running clock in the interface, outside the scan
    int liftOffStart = -1;      // first black frame of a probe lift-off; negative: none
    int liftOffLength = 0;      // frames the scan stays black
    bool layoutChange = false;  // from frames / 2 on, another screen layout
    bool frozen = false;        // the scan stands still (a frozen image): only the clock moves
};

// A clip ready to render: its screens and where the clock goes.
struct ClipScenes {
    ClipRecipe recipe;
    Screen first;
    Screen second;    // the layout after the change (empty without one)
    cv::Point clock;  // baseline start of the clock's text; (-1, -1) without a clock
};

ClipScenes PrepareClip(const ClipRecipe& recipe);

// Frame `index` of the clip: CV_8UC3 or CV_8UC4 as the recipe's screen.
cv::Mat RenderClipFrame(const ClipScenes& scenes, int index);

// The scan rectangle of frame `index` (empty where the screen shows no scan).
cv::Rect ClipFrameTruth(const ClipScenes& scenes, int index);

// True when the clip holds a lift-off or a layout change: one rectangle does not describe it.
bool ClipIsUnsteady(const ClipRecipe& recipe);

// Writes the clip with OpenCV's FFmpeg writer: "FFV1" (lossless, .mkv), "mp4v" or "avc1" (.mp4),
// "MJPG" (.avi) at 25 frames a second. False with *error set when no writer opens.
bool WriteSyntheticClip(const std::filesystem::path& path, const ClipScenes& scenes,
                        const std::string& fourcc, std::string* error);

}  // namespace vistrel::synth

#endif  // VISTREL_SYNTHETIC_CLIP_H

// One steady answer for a clip: sampled frames answered one by one through the shared
// analysis, then combined with what only a clip shows, the scan changing from frame to frame
// under an interface that stays put. Memory: the sampled frames' reduced gray images.
#ifndef VISTREL_TOOLS_MEDIA_CLIP_H
#define VISTREL_TOOLS_MEDIA_CLIP_H

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "analyze.h"

namespace vistrel::tools {

constexpr int kDefaultClipFrames = 32;

// `wanted` frame indices spread evenly over a clip of `count` frames (the middle of each
// of `wanted` equal stretches); every frame when the clip is no longer.
std::vector<int> SampleFrameIndices(int count, int wanted);

struct FrameVerdict {
    int index = 0;
    bool found = false;
    cv::Rect rect;      // screenshot pixels, when found
    bool dark = false;  // the scan area black: a probe lift-off
};

struct ClipEvidence {
    cv::Size frameSize;
    int factor = 0;              // the analysis's scale factor, one for every frame
    std::vector<cv::Mat> grays;  // each sampled frame's reduced gray image, from its trace
    std::vector<FrameVerdict> frames;
    int keepIndex = -1;  // in: the frame whose whole trace (with colour) and pixels are kept
    AnalysisTrace kept;  // that frame's trace, for readers of a whole analysis
    cv::Mat keptFrame;
};

// Answers one frame (CV_8UC3 or CV_8UC4) and keeps its reduced gray image. False with
// *error set when the frame cannot be analysed or its size differs from the first frame's.
bool AddClipFrame(const cv::Mat& frame, int index, ClipEvidence* evidence, std::string* error);

// A source of frames: calls its sink with each frame in order until the sink returns false;
// true when it read what it was asked for.
using FrameSink = std::function<bool(int index, const cv::Mat& bgr)>;
using FrameProducer = std::function<bool(const FrameSink& sink)>;

// Runs `produce` on this thread while a second one answers the frames into *evidence, so
// that decoding the clip and analysing its samples overlap; at most two frames wait between
// them. False with *error set when either side fails.
bool GatherClipEvidence(const FrameProducer& produce, ClipEvidence* evidence, std::string* error);

struct ClipAnswer {
    bool found = false;
    cv::Rect rect;
    std::string basis;  // "motion": where the pixels change; "frames": the frames' consensus
    int sampled = 0;
    int agreed = 0;            // frames whose own answer matches the clip's (IoU of kSameScanIou or more, or both none)
    double spread = 0.0;       // share of frames away from the frames' consensus answer
    int darkFrames = 0;        // frames whose scan area went black
    int interfaceChanges = 0;  // jumps of the interface between sampled frames
    bool unsteady = false;     // one rectangle does not describe the clip
    std::vector<FrameVerdict> frames;
};

// The clip's answer from its evidence (dark frames are marked in the returned frames).
ClipAnswer CombineClip(const ClipEvidence& evidence);

}  // namespace vistrel::tools

#endif  // VISTREL_TOOLS_MEDIA_CLIP_H

#include "crop_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <vector>

#include "analyze.h"
#include "image_read.h"
#include "media_source.h"
#include "pictures.h"
#include "report.h"
#include "review_page.h"
#include "scoring.h"
#include "video_input.h"
#include "vistrel.h"

namespace vistrel::tools {
namespace {

namespace fs = std::filesystem;

// Channels are in OpenCV's blue, green, red order, so (0, 220, 255) is yellow.
const cv::Scalar kAnswerColour(0, 220, 0);     // green: the rectangle CropImage answered
const cv::Scalar kBandColour(0, 220, 255);     // yellow: the last row of the information band
const cv::Scalar kKeptColour(255, 200, 0);     // cyan-blue: a candidate that passed both tests
const cv::Scalar kBarColour(0, 140, 255);      // orange: dropped as an interface bar
const cv::Scalar kSmallColour(60, 60, 255);    // red: dropped as too small
const cv::Scalar kBandFillColour(70, 30, 30);  // dark blue: band rows, not analysed

// Called only for depths other than CV_8U, which is why that one has no case.
std::string DepthName(int depth) {
    switch (depth) {
        case CV_8S:
            return "8-bit signed";
        case CV_16U:
            return "16-bit";
        case CV_16S:
            return "16-bit signed";
        case CV_32S:
            return "32-bit integer";
        case CV_32F:
            return "32-bit float";
        case CV_64F:
            return "64-bit float";
        default:
            return "non-8-bit";
    }
}

// Grows with the shorter side: 1920 x 1080 gives 1080 / 300 = 3, and a shorter side under 900
// pixels stays at 2.
int LineWidth(const cv::Mat& image) { return std::max(2, std::min(image.cols, image.rows) / 300); }

cv::Scalar VerdictColour(CandidateVerdict verdict) {
    switch (verdict) {
        case CandidateVerdict::kKept:
            return kKeptColour;
        case CandidateVerdict::kBar:
            return kBarColour;
        case CandidateVerdict::kTooSmall:
            break;
    }
    // Reached for kTooSmall. The switch has no default label, so a compiler can warn when a
    // verdict is added without a colour.
    return kSmallColour;
}

// The reduced gray image with the band line, and the texture mask with the candidate boxes,
// both at the size the analysis sees, drawn from the analysis's own trace.
bool WriteDebug(const AnalysisTrace& trace, const fs::path& stem, std::string* error) {
    const cv::Mat& gray = trace.gray;
    const int b = trace.bandEnd;
    const cv::Rect answer(trace.reducedAnswer.x, trace.reducedAnswer.y, trace.reducedAnswer.width,
                          trace.reducedAnswer.height);
    cv::Mat grayView;
    cv::cvtColor(gray, grayView, cv::COLOR_GRAY2BGR);
    if (trace.bannerFlag) cv::line(grayView, {0, b}, {gray.cols - 1, b}, kBandColour, 1);
    if (trace.found) cv::rectangle(grayView, answer, kAnswerColour, 1);

    cv::Mat maskView(gray.size(), CV_8UC3, kBandFillColour);
    // A view into maskView, not a copy. The mask starts at gray row b, so b + mask.rows must stay
    // within the gray image's height.
    cv::Mat analysed = maskView(cv::Rect(0, b, gray.cols, trace.mask.rows));
    // Writes through the view because its size and type already fit. A mask of another width would
    // make cvtColor allocate a new buffer, and maskView would keep only its fill colour.
    cv::cvtColor(trace.mask, analysed, cv::COLOR_GRAY2BGR);
    for (const TracedCandidate& candidate : trace.candidates) {
        // Candidate boxes count rows from the top of the mask: with b = 40, a box at y 10 is drawn
        // at y 50. The answer is already in gray image rows and is not shifted.
        const cv::Rect box(candidate.box.x, candidate.box.y + b, candidate.box.width, candidate.box.height);
        cv::rectangle(maskView, box, VerdictColour(candidate.verdict), 1);
    }
    if (trace.found) cv::rectangle(maskView, answer, kAnswerColour, 1);

    // The suffix is appended because replace_extension would cut a stem such as scan.01 at its
    // dot. When the gray picture fails the mask is not tried, so *error keeps the first reason.
    return WritePng(stem.string() + ".gray.png", grayView, error) &&
           WritePng(stem.string() + ".mask.png", maskView, error);
}

// The screenshot at its own size with the answer and, when there is one, the band line.
bool WriteAnnotated(const cv::Mat& image, const AnalysisTrace& trace, const CropAnswer& answer,
                    const fs::path& png, std::string* error) {
    cv::Mat out = WithoutAlpha(image);
    if (out.data == image.data) out = image.clone();  // drawn on: never the input's own pixels
    const int thickness = LineWidth(out);
    if (trace.bannerFlag) {
        const int y = trace.bandEnd * trace.factor;
        cv::line(out, {0, y}, {out.cols - 1, y}, kBandColour, std::max(1, thickness / 2));
    }
    if (answer.found) {
        // Drawn inside the rectangle so that its outer edge is the answer's edge.
        const cv::Rect inner(answer.rect.x + thickness / 2, answer.rect.y + thickness / 2,
                             std::max(1, answer.rect.width - thickness),
                             std::max(1, answer.rect.height - thickness));
        cv::rectangle(out, inner, kAnswerColour, thickness);
    } else {
        const double scale = std::max(0.5, out.rows / 700.0);
        cv::putText(out, "no scan found", {thickness * 4, out.rows / 2}, cv::FONT_HERSHEY_SIMPLEX, scale,
                    kSmallColour, thickness, cv::LINE_AA);
    }
    return WritePng(png, out, error);
}

// A correction that fits the image replaces both answers; a corrected rectangle has no
// outline, so its mask is the rectangle.
void ApplyCorrection(const CropRequest& request, cv::Size size, CropAnswer* answer) {
    if (!request.correction) return;
    answer->correctionError = CorrectionMisfit(*request.correction, size);
    if (!answer->correctionError.empty()) return;
    answer->corrected = true;
    answer->found = request.correction->found;
    answer->rect = answer->found ? request.correction->rect : cv::Rect();
    answer->refined = RefinedAnswer();
}

// The still's answer and every picture and output of it.
void AnswerImage(cv::Mat image, const CropRequest& request, CropAnswer* answer) {
    answer->imageWidth = image.cols;
    answer->imageHeight = image.rows;
    if (image.depth() != CV_8U) {
        answer->error = "unsupported depth: " + DepthName(image.depth()) + " samples (8-bit needed)";
        return;
    }
    if (image.channels() == 1) {
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    } else if (image.channels() != 3 && image.channels() != 4) {
        answer->error = "unsupported channel count " + std::to_string(image.channels());
        return;
    }
    if (image.total() * image.elemSize() > static_cast<size_t>(INT_MAX)) {
        answer->error = "too large: the pixels exceed 2 GiB";
        return;
    }

    const ImageInfo info{image.cols, image.rows, static_cast<int32_t>(image.step[0]), image.channels()};
    RegionRect rect{0, 0, 0, 0};
    AnalysisTrace trace;
    try {
        answer->found = AnalyzeScreenshot(image.data, info, &rect, &trace);
    } catch (const std::exception&) {
        // As CropImage does: an image too small to reduce has no answer.
        answer->found = false;
    }
    if (answer->found) answer->rect = cv::Rect(rect.x, rect.y, rect.width, rect.height);
    answer->share = trace.share;
    if (request.refine && !trace.gray.empty()) {
        try {
            LocateRefined(trace, image.data, info, image, request.debugStem, &answer->refined,
                          &answer->outputError);
        } catch (const std::exception&) {
            answer->refined.found = false;  // as VistrelLocate does: no refined answer
        }
    }
    ApplyCorrection(request, image.size(), answer);
    OutputPaths outputs = request.outputs;
    if (answer->refined.found) outputs.outline = answer->refined.scan.outline;

    try {
        if (!request.annotatePng.empty())
            WriteAnnotated(image, trace, *answer, request.annotatePng, &answer->outputError);
        if (answer->outputError.empty() && !request.debugStem.empty() && !trace.gray.empty())
            WriteDebug(trace, request.debugStem, &answer->outputError);
        if (answer->outputError.empty())
            WriteStillOutputs(image, answer->found, answer->rect, outputs, &answer->outputError);
        if (answer->outputError.empty() && !request.thumbnailPng.empty())
            WriteReviewImages(image, request.thumbnailPng, &answer->outputError);
    } catch (const std::exception& e) {
        answer->outputError = std::string("cannot draw the pictures: ") + e.what();
    }
}

// A clip or a multi-frame file: sampled frames, the steady answer, then the outputs, which
// read every frame again.
void AnswerClip(MediaSource* source, const CropRequest& request, CropAnswer* answer) {
    ClipEvidence evidence;
    cv::Mat middle;
    std::string error;
    std::vector<int> chosen;
    const bool read = GatherClipEvidence(
        [&](const FrameSink& sink) {
            return ForEachFrame(
                source,
                [&](int count) {
                    chosen = SampleFrameIndices(count, request.frames);
                    // The middle sample's whole analysis stays for the refined locator.
                    if (request.refine && !chosen.empty()) evidence.keepIndex = chosen[chosen.size() / 2];
                    return chosen;
                },
                [&](int index, const cv::Mat& bgr) {
                    if (index == chosen[chosen.size() / 2] && !request.thumbnailPng.empty())
                        middle = bgr.clone();
                    return sink(index, bgr);
                },
                &error);
        },
        &evidence, &error);
    if (!read || !error.empty() || evidence.frames.empty()) {
        answer->error = !error.empty() ? error : "a clip with no frames";
        return;
    }
    answer->clip = true;
    answer->frameCount = source->frames;
    answer->imageWidth = evidence.frameSize.width;
    answer->imageHeight = evidence.frameSize.height;
    answer->clipAnswer = CombineClip(evidence);
    answer->found = answer->clipAnswer.found;
    answer->rect = answer->clipAnswer.rect;
    ApplyCorrection(request, evidence.frameSize, answer);
    OutputPaths outputs = request.outputs;
    if (!evidence.keptFrame.empty() && !answer->corrected) {
        const cv::Mat& frame = evidence.keptFrame;
        const ImageInfo info{frame.cols, frame.rows, static_cast<int32_t>(frame.step[0]), frame.channels()};
        try {
            LocateRefined(evidence.kept, frame.data, info, frame, {}, &answer->refined, &answer->outputError);
        } catch (const std::exception&) {
            answer->refined.found = false;
        }
        // The outline shapes the mask only where the middle frame's refined scan is the clip's.
        if (answer->refined.found && answer->found &&
            IntersectionOverUnion(answer->refined.scan.rect, answer->rect) >= kSameScanIou)
            outputs.outline = answer->refined.scan.outline;
    }
    try {
        if (!WriteClipOutputs(source, evidence.frameSize, answer->found, answer->rect, outputs,
                              &answer->outputError) &&
            answer->outputError.empty())
            answer->outputError = "cannot write the clip outputs";
        if (answer->outputError.empty() && !middle.empty())
            WriteReviewImages(middle, request.thumbnailPng, &answer->outputError);
    } catch (const std::exception& e) {
        answer->outputError = std::string("cannot write the outputs: ") + e.what();
    }
}

// What a DICOM file or clip holds at its peak: one decoded frame with its copies (the reader's,
// the queue's, the thumbnail's), the decoder's own frames, and the sampled reduced gray images.
uint64_t MediaPeakBytes(const MediaSource& source, cv::Size size, int sampled) {
    // Widened before multiplying, so that large frame sizes do not overflow int.
    const uint64_t pixels = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height);
    // For 1920 x 1080 the root of 2,073,600 pixels is 1440, and 1440 / 300 = 4.8 gives factor 4,
    // so a reduced image has 2,073,600 / 16 = 129,600 pixels.
    const int32_t f = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(pixels)) / 300.0));
    const uint64_t reduced = pixels / (static_cast<uint64_t>(f) * static_cast<uint64_t>(f));
    const uint64_t frame = source.kind == MediaKind::kDicom ? 2 * FrameBytes(source.dicom.layout) : 0;
    constexpr uint64_t kDecoderFrames = 8;  // frames a threaded video decoder keeps
    // The same video with 10 samples: 2,073,600 * 3 * 12 = 74,649,600 bytes for frames, plus 10 *
    // 129,600 * 2 = 2,592,000 for the samples, about 73 MiB.
    return frame + pixels * 3 * (kDecoderFrames + 4) + static_cast<uint64_t>(sampled) * reduced * 2;
}

// A DICOM file or a clip: its header under the turn, its share taken, then the answer.
void AnswerMedia(const CropRequest& request, MediaKind kind, BudgetShare* share, CropAnswer* answer) {
    MediaSource source;
    std::error_code ec;
    if (!fs::exists(request.path, ec)) {
        answer->error = "cannot read: No such file or directory";
        return;
    }
    if (!OpenMedia(request.path, kind, &source, &answer->error)) return;
    cv::Size size(source.dicom.layout.width, source.dicom.layout.height);
    // A video has no DICOM layout, so its size comes from the probe, which must run before the
    // estimate.
    if (kind == MediaKind::kVideo && !ProbeVideo(request.path, &size, &answer->error)) return;
    // Counts all requested samples even for a single DICOM frame, so the estimate is on the high
    // side there.
    const uint64_t need = MediaPeakBytes(source, size, request.frames);
    if (share != nullptr) {
        // Without a share there is no budget to keep to and this whole step is skipped.
        if (!Take(share, need)) {
            answer->error = "too large for the memory budget (--memory): " + std::to_string(size.width) +
                            " x " + std::to_string(size.height) + " frames need about " +
                            std::to_string(need >> 20) + " MiB";
            return;
        }
        // Only after Take: given up earlier, the turn would let later inputs claim memory before
        // this one.
        PassTurn(share);
    }
    answer->dicom = kind == MediaKind::kDicom;
    answer->regions = source.dicom.regions;
    // One frame is treated as a still: it can have annotated and debug pictures, and `clip` stays
    // false, so its row has no clip fields.
    if (kind == MediaKind::kDicom && source.frames == 1) {
        cv::Mat frame;
        if (!ReadDicomFrame(source.dicom, 0, &frame, &answer->error)) return;
        answer->frameCount = 1;
        AnswerImage(frame, request, answer);
        return;
    }
    AnswerClip(&source, request, answer);
}

}  // namespace

CropAnswer CropFile(const CropRequest& request, BudgetShare* share) {
    CropAnswer answer;
    std::error_code ec;
    if (fs::is_directory(request.path, ec)) {
        answer.error = "cannot read: is a folder";
        return answer;
    }
    // Settled before any decoding, because only stills go through ReadImageFile.
    const MediaKind kind = KindOfFile(request.path);
    if (kind != MediaKind::kStill) {
        AnswerMedia(request, kind, share, &answer);
        return answer;
    }
    cv::Mat image;
    // The second argument says whether an annotated copy will be drawn, which is one more
    // full-size image in memory.
    if (!ReadImageFile(request.path, !request.annotatePng.empty(), share, &image, &answer.error,
                       &answer.warning))
        return answer;
    AnswerImage(image, request, &answer);
    return answer;
}

}  // namespace vistrel::tools

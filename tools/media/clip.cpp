/*
 * Finds the scan area of a video clip from a sample of its frames. GatherClipEvidence runs the
 * frame producer on the calling thread and AddClipFrame on a second one, which appends a reduced
 * gray image and a verdict per frame to the shared ClipEvidence. CombineClip then weighs that
 * evidence: the area where pixels change comes first, the frames' own verdicts are the fallback,
 * and signs of an unsteady clip are counted. The evidence's keepIndex has to be set before
 * gathering starts, because the full frame and its trace are kept as that frame passes.
 */
#include "clip.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <utility>

#include "analyze.h"
#include "scoring.h"

namespace vistrel::tools {
namespace {

constexpr double kMovingLevel = 4.0;  // gray-level standard deviation over the frames that counts as change
constexpr double kLeastComponent = 0.01;  // of the reduced image: smaller changing areas (a clock) stay out
constexpr double kSecondView = 0.1;       // of the largest changing area: a second view joins it
constexpr double kLeastShare = 0.1;       // a changing area under this share of the image is no scan
constexpr double kWholeShare = 0.94;      // from this share on the scan is the whole image
constexpr double kDarkLevel = 12.0;       // mean gray of a lifted-off scan area
constexpr double kDarkShare = 0.3;        // ... and against the clip's typical scan area
constexpr int kInterfaceStep = 24;        // gray change of one interface pixel between frames
constexpr double kInterfaceJump = 0.02;   // share of the interface that changes at a layout change
constexpr double kUnsteadySpread = 0.25;  // frames away from the consensus that make a clip unsteady

// Two frames without a scan agree with each other; a frame with one and a frame without never do.
bool Agree(const FrameVerdict& a, bool found, const cv::Rect& rect) {
    if (a.found != found) return false;
    return !found || IntersectionOverUnion(a.rect, rect) >= kSameScanIou;
}

// The frame answer most others agree with (the first of the best), its index.
size_t Medoid(const std::vector<FrameVerdict>& frames) {
    size_t best = 0;
    int bestVotes = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        int votes = 0;
        for (const FrameVerdict& other : frames)
            votes += Agree(other, frames[i].found, frames[i].rect) ? 1 : 0;
        // The strict comparison keeps the earliest of equals. For verdicts none, A, A the votes
        // are 1, 2, 2 (a frame votes for itself too), so index 1 wins.
        if (votes > bestVotes) {
            bestVotes = votes;
            best = i;
        }
    }
    return best;
}

// The box around the changing areas of the reduced image, or an empty one.
cv::Rect MotionBox(const std::vector<cv::Mat>& grays, cv::Mat* moving) {
    const cv::Size size = grays[0].size();
    cv::Mat sum = cv::Mat::zeros(size, CV_64F);
    cv::Mat squares = cv::Mat::zeros(size, CV_64F);
    cv::Mat value;
    for (const cv::Mat& gray : grays) {
        gray.convertTo(value, CV_64F);
        sum += value;
        squares += value.mul(value);
    }
    const double n = static_cast<double>(grays.size());
    // Mean of the squares minus square of the mean. A pixel at 100 in half the frames and 110 in
    // the rest has variance 25 and counts as changing, since the limit is 4 squared, 16; one
    // alternating between 100 and 106 has variance 9 and does not.
    cv::Mat variance = squares / n - (sum / n).mul(sum / n);
    cv::Mat changing = variance > kMovingLevel * kMovingLevel;
    // Thin strokes (digits of a clock, a cursor) open away; the scan's wide area stays.
    cv::morphologyEx(changing, changing, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    *moving = changing;

    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(changing, labels, stats, centroids, 8, CV_32S);
    const double least = kLeastComponent * size.area();
    int largest = 0;
    // Label 0 is the background, so both loops start at 1.
    for (int k = 1; k < count; ++k) largest = std::max(largest, stats.at<int>(k, cv::CC_STAT_AREA));
    cv::Rect box;
    for (int k = 1; k < count; ++k) {
        const int area = stats.at<int>(k, cv::CC_STAT_AREA);
        // On a reduced image of 640 by 360 an area needs 2304 pixels; if the largest has 60000,
        // another one needs 6000 to join the box.
        if (area < least || area < kSecondView * largest) continue;
        const cv::Rect part(stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                            stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT));
        box = box.empty() ? part : (box | part);
    }
    return box;
}

double MeanIn(const cv::Mat& gray, const cv::Rect& rect) {
    return rect.empty() ? 0.0 : cv::mean(gray(rect))[0];
}

}  // namespace

std::vector<int> SampleFrameIndices(int count, int wanted) {
    std::vector<int> indices;
    if (count <= 0 || wanted <= 0) return indices;
    if (count <= wanted) {
        for (int i = 0; i < count; ++i) indices.push_back(i);
        return indices;
    }
    // Takes the middle of each of `wanted` equal spans: 10 frames with 4 wanted give 1, 3, 6, 8.
    // As count exceeds wanted here, the indices are distinct and stay below count; the 64-bit
    // product keeps long clips from overflowing.
    for (int k = 0; k < wanted; ++k)
        indices.push_back(static_cast<int>((2LL * k + 1) * count / (2LL * wanted)));
    return indices;
}

// The evidence is changed after the last check has passed, so a refused frame leaves it as it was,
// and grays and frames grow together.
bool AddClipFrame(const cv::Mat& frame, int index, ClipEvidence* evidence, std::string* error) {
    if (frame.empty() || frame.depth() != CV_8U || (frame.channels() != 3 && frame.channels() != 4)) {
        *error = "frame " + std::to_string(index) + " is not an 8-bit colour image";
        return false;
    }
    // The first accepted frame sets the size; one size throughout is what lets the gray images be
    // summed and subtracted pixel by pixel later.
    if (!evidence->grays.empty() && frame.size() != evidence->frameSize) {
        *error = "frame " + std::to_string(index) + " changes the clip's size";
        return false;
    }
    // The row step is narrowed to int32_t just below, so it is bounded here as well as the total.
    if (frame.total() * frame.elemSize() > static_cast<size_t>(INT_MAX) ||
        frame.step[0] > static_cast<size_t>(INT_MAX)) {
        *error = "frame too large: the pixels exceed 2 GiB";
        return false;
    }
    const ImageInfo info{frame.cols, frame.rows, static_cast<int32_t>(frame.step[0]), frame.channels()};
    RegionRect rect{0, 0, 0, 0};
    AnalysisTrace trace;
    trace.keepColour = index == evidence->keepIndex;
    FrameVerdict verdict;
    verdict.index = index;
    try {
        verdict.found = AnalyzeScreenshot(frame.data, info, &rect, &trace);
    } catch (const std::exception& e) {
        *error = std::string("frame ") + std::to_string(index) + " cannot be analysed: " + e.what();
        return false;
    }
    if (trace.gray.empty()) {
        *error = "frame " + std::to_string(index) + " is too small to analyse";
        return false;
    }
    if (verdict.found) verdict.rect = cv::Rect(rect.x, rect.y, rect.width, rect.height);
    evidence->frameSize = frame.size();
    evidence->factor = trace.factor;
    evidence->grays.push_back(trace.gray);
    evidence->frames.push_back(verdict);
    if (index == evidence->keepIndex) {
        // Cloned because `frame` shares its pixels with the caller's Mat, which may be reused.
        evidence->keptFrame = frame.clone();
        // Moving the trace away must come last: its gray image and factor are read above.
        evidence->kept = std::move(trace);
    }
    return true;
}

bool GatherClipEvidence(const FrameProducer& produce, ClipEvidence* evidence, std::string* error) {
    // Bounds the memory: besides the kept frame, up to four copies exist at once, two queued, one
    // being analysed and one held by a producer waiting for room.
    constexpr size_t kWaiting = 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, cv::Mat>> queue;
    bool done = false;
    bool failed = false;
    std::string analysisError;
    // Until the join this thread alone touches the evidence, so the mutex guards the queue, the
    // flags and the message but not the evidence.
    std::thread analysis([&] {
        for (;;) {
            std::pair<int, cv::Mat> item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || done; });
                // An empty queue after the wait means `done` was set; frames still queued at that
                // point are analysed first.
                if (queue.empty()) return;
                item = std::move(queue.front());
                queue.pop_front();
            }
            changed.notify_all();
            std::string message;
            // Runs without the lock, so the producer can decode the next frame meanwhile.
            if (!AddClipFrame(item.second, item.first, evidence, &message)) {
                std::lock_guard<std::mutex> lock(mutex);
                failed = true;
                analysisError = message;
                // Setting `failed` and waking the producer releases it from a wait for room; its
                // callback then returns false to end the production.
                queue.clear();
                changed.notify_all();
                return;
            }
        }
    });
    bool produced = false;
    try {
        produced = produce([&](int index, const cv::Mat& bgr) {
            cv::Mat copy = bgr.clone();  // the reader reuses its buffer
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return queue.size() < kWaiting || failed; });
            if (failed) return false;
            queue.emplace_back(index, std::move(copy));
            changed.notify_all();
            return true;
        });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        // Destroying a joinable std::thread ends the program, so the analysis has to finish before
        // the exception travels on.
        analysis.join();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    analysis.join();
    // A failed analysis outranks the producer's result: the failure may come on the last frame,
    // after the producer has already succeeded. The join makes these reads valid without the lock.
    if (failed) {
        *error = analysisError;
        return false;
    }
    return produced;
}

ClipAnswer CombineClip(const ClipEvidence& evidence) {
    ClipAnswer answer;
    answer.frames = evidence.frames;
    answer.sampled = static_cast<int>(evidence.frames.size());
    // Also protects the division by answer.sampled at the end, since there is a verdict for each
    // gray image.
    if (evidence.grays.empty()) return answer;
    const int f = evidence.factor;
    const cv::Size reduced = evidence.grays[0].size();

    // Where the pixels change, when that is a believable scan; else what most frames say.
    cv::Mat moving;
    // One frame cannot show motion; its empty box gives share 0 and leads to the fallback.
    const cv::Rect box = evidence.grays.size() >= 2 ? MotionBox(evidence.grays, &moving) : cv::Rect();
    const double share = static_cast<double>(box.area()) / reduced.area();
    cv::Rect reducedRect;
    if (share >= kLeastShare) {
        answer.found = true;
        answer.basis = "motion";
        reducedRect = share >= kWholeShare ? cv::Rect({0, 0}, reduced) : box;
        // Back to full-size pixels: with factor 4, a reduced box at 10,20 of 100 by 80 becomes
        // 40,80 of 400 by 320.
        answer.rect =
            cv::Rect(reducedRect.x * f, reducedRect.y * f, reducedRect.width * f, reducedRect.height * f);
    } else {
        const FrameVerdict& consensus = evidence.frames[Medoid(evidence.frames)];
        answer.basis = "frames";
        answer.found = consensus.found;
        answer.rect = consensus.rect;
        // The division rounds down, so a tiny rectangle can end up empty; the darkness test is
        // then skipped and the whole image counts as interface.
        if (answer.found)
            reducedRect = cv::Rect(answer.rect.x / f, answer.rect.y / f, answer.rect.width / f,
                                   answer.rect.height / f) &
                          cv::Rect({0, 0}, reduced);
    }

    // Lift-off: the scan area far darker than in the clip's typical frame.
    if (answer.found && !reducedRect.empty()) {
        std::vector<double> means;
        for (const cv::Mat& gray : evidence.grays) means.push_back(MeanIn(gray, reducedRect));
        std::vector<double> sorted = means;
        // Works on a copy because nth_element reorders, while means[i] must still belong to frame
        // i. With an even count the upper of the two middle values is taken.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        const double typical = sorted[sorted.size() / 2];
        for (size_t i = 0; i < means.size(); ++i) {
            // Both limits must hold. With a typical mean of 60 the share allows 18, so the fixed
            // 12 decides; with 30 it allows 9, so a frame at 10 is not dark in a clip that is dim
            // throughout.
            answer.frames[i].dark = means[i] < kDarkLevel && means[i] < kDarkShare * typical;
            answer.darkFrames += answer.frames[i].dark ? 1 : 0;
        }
    }

    // Layout changes: much of the interface, outside the scan, different from one sampled
    // frame to the next (a clock is far too small to count).
    cv::Mat interfaceMask(reduced, CV_8UC1, cv::Scalar(255));
    // The scan is cut out so that its own movement does not pass for a layout change.
    if (!reducedRect.empty()) interfaceMask(reducedRect).setTo(0);
    const int interfacePixels = cv::countNonZero(interfaceMask);
    if (interfacePixels > 0) {
        cv::Mat diff;
        for (size_t i = 1; i < evidence.grays.size(); ++i) {
            cv::absdiff(evidence.grays[i], evidence.grays[i - 1], diff);
            cv::Mat changed = (diff > kInterfaceStep) & interfaceMask;
            // With 100000 interface pixels, more than 2000 must change by over 24 levels.
            // Neighbouring samples are compared, so a panel that opens and later closes can count
            // twice.
            if (cv::countNonZero(changed) > kInterfaceJump * interfacePixels) ++answer.interfaceChanges;
        }
    }

    // Needed besides the answer, which may come from motion: `agreed` counts the frames that
    // support the answer, while the spread measures how far the frames differ among themselves.
    // With 12 frames, 3 away give 0.25, still steady; 4 give 0.33, unsteady.
    const FrameVerdict& consensus = evidence.frames[Medoid(evidence.frames)];
    int away = 0;
    for (const FrameVerdict& frame : evidence.frames) {
        answer.agreed += Agree(frame, answer.found, answer.rect) ? 1 : 0;
        away += Agree(frame, consensus.found, consensus.rect) ? 0 : 1;
    }
    answer.spread = static_cast<double>(away) / answer.sampled;
    answer.unsteady = answer.darkFrames > 0 || answer.interfaceChanges > 0 || answer.spread > kUnsteadySpread;
    return answer;
}

}  // namespace vistrel::tools

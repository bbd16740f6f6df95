/*
 * Makes degraded copies of a rendered screen and keeps the truth rectangle and scan mask in step
 * with the pixels. Perturb applies one fixed change chosen by the enum, while DegradeCapture
 * chains optional chroma noise and then optional JPEG, driven by its parameters. Both start from a
 * copy of the screen and give the pixels a buffer of their own, so the caller's image is not
 * altered. Random noise comes from locally seeded generators, which keeps results repeatable
 * without shared state. JPEG depends on a build flag, and asking for it without the flag throws.
 */
#include "synthetic_perturb.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(VISTREL_SYNTH_JPEG)
#include <opencv2/imgcodecs.hpp>
#endif
#include <opencv2/imgproc.hpp>

namespace vistrel::synth {

const char* PerturbationName(Perturbation perturbation) {
    switch (perturbation) {
        case Perturbation::kNone:
            return "generated";
        case Perturbation::kJpeg:
            return "jpeg-q70";
        case Perturbation::kNoise:
            return "noise-3";
        case Perturbation::kGain:
            return "gain-0.55";
        case Perturbation::kTint:
            return "tint";
        case Perturbation::kDownscale:
            return "downscale-1.5";
        case Perturbation::kScanAlone:
            return "scan-alone";
    }
    return "?";
}

bool PerturbationAvailable(Perturbation perturbation) {
#if defined(VISTREL_SYNTH_JPEG)
    (void)perturbation;
    return true;
#else
    return perturbation != Perturbation::kJpeg;
#endif
}

Screen Perturb(const Screen& screen, Perturbation perturbation) {
    // Checked first because without the codecs the JPEG case below has an empty body and would
    // return an unchanged copy.
    if (!PerturbationAvailable(perturbation))
        throw std::logic_error(std::string(PerturbationName(perturbation)) + " needs the image library's codecs");
    Screen out = screen;
    // Copying a Screen copies only the cv::Mat headers, so the pixels are cloned before any case
    // writes to them in place.
    out.image = screen.image.clone();
    switch (perturbation) {
        case Perturbation::kNone:
            break;
        case Perturbation::kJpeg: {
#if defined(VISTREL_SYNTH_JPEG)
            std::vector<uint8_t> bytes;
            cv::Mat bgr;
            if (out.image.channels() == 4) {
                cv::cvtColor(out.image, bgr, cv::COLOR_BGRA2BGR);
            } else {
                bgr = out.image;
            }
            cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 70});
            // Decoding yields three channels, so a four-channel screen comes back from this case
            // without its alpha.
            out.image = cv::imdecode(bytes, cv::IMREAD_COLOR);
#endif
            break;
        }
        case Perturbation::kNoise: {
            cv::Mat noise(out.image.size(), CV_MAKETYPE(CV_16S, out.image.channels()));
            // Seeded by the size alone: the same screen always gets the same noise.
            cv::RNG rng(static_cast<uint64_t>(out.image.cols) * 131 + static_cast<uint64_t>(out.image.rows));
            rng.fill(noise, cv::RNG::NORMAL, 0, 3);
            cv::Mat wide;
            // Sixteen signed bits hold sums outside 0 to 255; the conversion back clamps them, so
            // level 2 with noise -5 becomes 0.
            out.image.convertTo(wide, CV_16S);
            wide += noise;
            wide.convertTo(out.image, CV_8U);
            break;
        }
        case Perturbation::kGain:
            out.image.convertTo(out.image, -1, 0.55, 0);
            break;
        case Perturbation::kTint: {
            std::vector<cv::Mat> planes;
            cv::split(out.image, planes);
            planes[0].convertTo(planes[0], -1, 0.8, 0);
            planes[2].convertTo(planes[2], -1, 1.0, 18);
            cv::merge(planes, out.image);
            break;
        }
        case Perturbation::kDownscale: {
            const cv::Size size(static_cast<int>(out.image.cols / 1.5),
                                static_cast<int>(out.image.rows / 1.5));
            cv::resize(screen.image, out.image, size, 0, 0, cv::INTER_AREA);
            // Nearest-neighbour sampling keeps the mask to its original values, where averaging
            // would blend new ones along the edges.
            if (!screen.scanMask.empty())
                cv::resize(screen.scanMask, out.scanMask, size, 0, 0, cv::INTER_NEAREST);
            if (screen.hasScan) {
                const cv::Rect t = screen.truth;
                // Both edges are scaled and the size is their difference. For x 100 and width 100,
                // the edges 66 and 133 give width 67, where scaling the width alone would give 66.
                const int x0 = static_cast<int>(t.x / 1.5), y0 = static_cast<int>(t.y / 1.5);
                out.truth = cv::Rect(x0, y0, static_cast<int>(t.br().x / 1.5) - x0,
                                     static_cast<int>(t.br().y / 1.5) - y0);
            }
            break;
        }
        case Perturbation::kScanAlone:
            if (!screen.hasScan) break;
            out.image = screen.image(screen.truth).clone();
            if (!screen.scanMask.empty()) out.scanMask = screen.scanMask(screen.truth).clone();
            out.truth = cv::Rect(0, 0, out.image.cols, out.image.rows);
            break;
    }
    return out;
}

Screen DegradeCapture(const Screen& screen, const CaptureDegradation& degradation) {
#if !defined(VISTREL_SYNTH_JPEG)
    if (degradation.jpegQuality > 0) throw std::logic_error("JPEG needs the image library's codecs");
#endif
    Screen out = screen;
    cv::Mat bgr;
    if (screen.image.channels() == 4) {
        cv::cvtColor(screen.image, bgr, cv::COLOR_BGRA2BGR);
    } else {
        // Cloned because the conversion back from YCrCb writes into this buffer, which would
        // otherwise be the caller's image.
        bgr = screen.image.clone();
    }
    if (degradation.chromaSigma > 0.0) {
        // Noise a few pixels wide on the two colour-difference planes, the luma untouched.
        cv::Mat ycrcb;
        cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycrcb, planes);
        // One generator serves both planes in turn, so Cr and Cb get different noise from the same
        // seed.
        cv::RNG rng(degradation.seed * 0x9E3779B97F4A7C15ull + 101);
        constexpr double kGrain = 1.2;  // blur of the noise, in pixels: chroma is carried at a lower rate
        for (int c = 1; c <= 2; ++c) {
            cv::Mat noise(bgr.size(), CV_32F);
            rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
            cv::GaussianBlur(noise, noise, cv::Size(0, 0), kGrain);
            // The blur narrows the spread; scaled back so that sigma is what the pixels show.
            cv::Scalar mean, deviation;
            cv::meanStdDev(noise, mean, deviation);
            cv::Mat plane;
            planes[c].convertTo(plane, CV_32F);
            // With a measured deviation of 0.25 and a chromaSigma of 5, the noise is multiplied by
            // 20. The lower bound avoids division by zero when the noise is flat, as on a single
            // pixel.
            plane += noise * (degradation.chromaSigma / std::max(1e-6, deviation[0]));
            plane.convertTo(planes[c], CV_8U);
        }
        cv::merge(planes, ycrcb);
        cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
    }
#if defined(VISTREL_SYNTH_JPEG)
    if (degradation.jpegQuality > 0) {
        std::vector<uint8_t> bytes;
        // Zero and negative qualities never get here, so the clamp matters for values above 100.
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, std::clamp(degradation.jpegQuality, 1, 100)});
        bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
#endif
    if (screen.image.channels() == 4) {
        // The new alpha is opaque throughout; the source's alpha is not carried over.
        cv::cvtColor(bgr, out.image, cv::COLOR_BGR2BGRA);
    } else {
        out.image = bgr;
    }
    return out;
}

}  // namespace vistrel::synth

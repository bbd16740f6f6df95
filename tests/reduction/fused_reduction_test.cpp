// The fused reduction against the image library's own two calls (INTER_LINEAR resize to
// the target, then BGR2GRAY) on the packed rows: equal bit for bit, with the portable and
// the fastest kernels, for every row layout a description allows.
#include "fused_reduction.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define VISTREL_TEST_CPUID 1
#endif

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "reduction.h"
#include "reduction_kernels.h"
#include "vistrel.h"

namespace {

using vistrel::ReductionKernels;

enum class RowLayout {
    kPacked,          // stride = row length
    kPadded,          // a capture pitch: 64 spare bytes per row
    kOddPadding,      // 1, 3 or 5 spare bytes: rows start at every alignment
    kBottomUp,        // negative stride, rows back to back below the top row
    kBottomUpPadded,  // negative stride with spare bytes
    kOverlapping,     // a positive stride shorter than the row
};

constexpr RowLayout kAllLayouts[] = {RowLayout::kPacked,   RowLayout::kPadded,         RowLayout::kOddPadding,
                                     RowLayout::kBottomUp, RowLayout::kBottomUpPadded, RowLayout::kOverlapping};

const char* NameOf(RowLayout layout) {
    switch (layout) {
        case RowLayout::kPacked: return "packed";
        case RowLayout::kPadded: return "padded";
        case RowLayout::kOddPadding: return "odd padding";
        case RowLayout::kBottomUp: return "bottom-up";
        case RowLayout::kBottomUpPadded: return "bottom-up padded";
        case RowLayout::kOverlapping: return "overlapping";
    }
    return "?";
}

enum class Content { kRandom, kScreenLike, kExtremes };

// A screenshot in a host's memory: the buffer exactly as long as the description needs.
struct HostImage {
    std::vector<uint8_t> storage;
    const uint8_t* pixels = nullptr;
    ImageInfo info{};
};

cv::Mat MakeContent(int width, int height, int channels, Content content, uint64_t seed) {
    cv::Mat image(height, width, CV_8UC(channels));
    cv::RNG rng(seed);
    switch (content) {
        case Content::kRandom:
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            break;
        case Content::kExtremes:
            // 0 and 255 side by side in every channel: the largest taps and the sharpest steps.
            for (int y = 0; y < height; ++y) {
                auto* row = image.ptr<uint8_t>(y);
                for (int i = 0; i < width * channels; ++i) {
                    row[i] = ((y + i / channels) % 2 == 0) == (i % channels != 1) ? 255 : 0;
                }
            }
            break;
        case Content::kScreenLike: {
            // A flat background, flat panels, a gradient, one-pixel lines and a noisy patch.
            image.setTo(cv::Scalar(24, 26, 30, 255));
            for (int k = 0; k < 6; ++k) {
                const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
                const cv::Point b(rng.uniform(0, width), rng.uniform(0, height));
                cv::rectangle(image, a, b, cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255),
                              cv::FILLED);
            }
            for (int y = height / 2; y < height; ++y) {
                auto* row = image.ptr<uint8_t>(y);
                for (int x = 0; x < width / 3; ++x) {
                    for (int c = 0; c < 3; ++c) row[x * channels + c] = static_cast<uint8_t>((x * 7 + y * 3 + c * 50) & 255);
                }
            }
            for (int k = 0; k < 8; ++k) {
                const cv::Point a(rng.uniform(0, width), rng.uniform(0, height));
                const cv::Point b(rng.uniform(0, width), rng.uniform(0, height));
                cv::line(image, a, b, cv::Scalar(255, 255, 255, 255), 1);
            }
            const cv::Rect patch(width / 2, height / 4, std::max(1, width / 3), std::max(1, height / 2));
            cv::Mat noise = image(patch & cv::Rect(0, 0, width, height));
            rng.fill(noise, cv::RNG::NORMAL, 128, 40);
            break;
        }
    }
    return image;
}

int32_t SpareBytes(RowLayout layout, uint64_t seed) {
    switch (layout) {
        case RowLayout::kPadded:
        case RowLayout::kBottomUpPadded: return 64;
        case RowLayout::kOddPadding: return static_cast<int32_t>(1 + 2 * (seed % 3));
        default: return 0;
    }
}

// Lays the image's rows out as `layout` says. Overlapping rows share bytes, so what the
// library sees there is what the host buffer holds, not the image: the reference reads the
// same buffer.
HostImage Lay(const cv::Mat& image, RowLayout layout, uint64_t seed) {
    HostImage host;
    const int32_t height = image.rows;
    const auto rowLength = static_cast<int32_t>(image.cols * image.channels());
    int32_t pitch = rowLength + SpareBytes(layout, seed);
    if (layout == RowLayout::kOverlapping) pitch = std::max(1, rowLength - 1 - static_cast<int32_t>(seed % 7));
    const bool bottomUp = layout == RowLayout::kBottomUp || layout == RowLayout::kBottomUpPadded;
    const size_t span = static_cast<size_t>(pitch) * static_cast<size_t>(height - 1) + static_cast<size_t>(rowLength);
    host.storage.assign(span, 0xA5);
    uint8_t* top = host.storage.data() + (bottomUp ? span - static_cast<size_t>(rowLength) : 0);
    const int32_t stride = bottomUp ? -pitch : pitch;
    for (int32_t i = 0; i < height; ++i) {
        std::memcpy(top + static_cast<ptrdiff_t>(i) * stride, image.ptr(i), static_cast<size_t>(rowLength));
    }
    host.pixels = top;
    host.info = ImageInfo{image.cols, height, stride, image.channels()};
    return host;
}

// The image library's answer: the rows packed, resized, converted.
cv::Mat Reference(const HostImage& host, cv::Size target) {
    const ImageInfo& info = host.info;
    cv::Mat packed(info.height, info.width, CV_8UC(info.channels));
    for (int32_t i = 0; i < info.height; ++i) {
        std::memcpy(packed.ptr(i), host.pixels + static_cast<ptrdiff_t>(i) * info.stride,
                    static_cast<size_t>(info.width) * static_cast<size_t>(info.channels));
    }
    cv::Mat reduced;
    cv::resize(packed, reduced, target, 0, 0, cv::INTER_LINEAR);
    cv::Mat gray;
    cv::cvtColor(reduced, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// Empty when equal, else where and how the first difference lies.
std::string FirstDifference(const cv::Mat& expected, const cv::Mat& actual) {
    if (expected.size() != actual.size() || actual.type() != CV_8UC1) return "size or type differs";
    for (int y = 0; y < expected.rows; ++y) {
        for (int x = 0; x < expected.cols; ++x) {
            if (expected.at<uint8_t>(y, x) != actual.at<uint8_t>(y, x)) {
                return "first at (" + std::to_string(x) + ", " + std::to_string(y) + "): expected " +
                       std::to_string(expected.at<uint8_t>(y, x)) + ", got " + std::to_string(actual.at<uint8_t>(y, x));
            }
        }
    }
    return "";
}

std::string Describe(const HostImage& host, cv::Size target, RowLayout layout) {
    const ImageInfo& i = host.info;
    return std::to_string(i.width) + "x" + std::to_string(i.height) + "x" + std::to_string(i.channels) + " stride " +
           std::to_string(i.stride) + " (" + NameOf(layout) + ") to " + std::to_string(target.width) + "x" +
           std::to_string(target.height);
}

// Both kernel sets against the reference; true when both are equal to it.
bool MatchesReference(const HostImage& host, cv::Size target, RowLayout layout) {
    const cv::Mat expected = Reference(host, target);
    bool same = true;
    for (const ReductionKernels kernels : {ReductionKernels::kPortable, ReductionKernels::kFastest}) {
        cv::Mat gray;
        vistrel::FuseReductionToGray(host.pixels, host.info, target, kernels, &gray);
        const std::string difference = FirstDifference(expected, gray);
        if (!difference.empty()) {
            ADD_FAILURE() << Describe(host, target, layout)
                          << (kernels == ReductionKernels::kPortable ? ", portable: " : ", fastest: ") << difference;
            same = false;
        }
    }
    return same;
}

// One side of a reduction: source length, target length and the factor that makes one
// from the other (target = source / factor), where one was chosen.
struct Side {
    int32_t source;
    int32_t target;
    int32_t factor = 0;
};

// Source lengths that reach every ratio from 1 to `largest` with every kind of remainder:
// for ratio f, target t and remainder r the source is f * t + r (r < f).
std::vector<Side> SidesUpToRatio(int32_t largest, std::initializer_list<int32_t> targets) {
    std::vector<Side> sides;
    for (int32_t f = 1; f <= largest; ++f) {
        const std::set<int32_t> remainders = {0, 1, f / 2, f - 1};
        for (const int32_t t : targets) {
            for (const int32_t r : remainders) {
                if (r < f) sides.push_back(Side{f * t + r, t, f});
            }
        }
    }
    return sides;
}

// The largest scale factor a description can reach: the pixel count of three-byte pixels
// at its 32-bit limit, floor(sqrt(2^31 / 3) / 300).
constexpr int32_t kLargestFactor = 89;

TEST(FusedReduction, EveryRatioAlongEachAxisMatches) {
    // Thin images reach every ratio cheaply: one side sweeps, the other stays small.
    const std::vector<Side> sweep = SidesUpToRatio(kLargestFactor, {1, 2, 5, 13});
    const Side others[] = {{1, 1}, {2, 1}, {3, 3}, {7, 2}, {9, 4}};
    std::set<int32_t> widthFactors;
    std::set<int32_t> heightFactors;
    for (const int channels : {3, 4}) {
        for (size_t k = 0; k < sweep.size(); ++k) {
            const Side& s = sweep[k];
            const Side& o = others[k % std::size(others)];
            const auto content = static_cast<Content>(k % 3);
            for (const bool alongWidth : {true, false}) {
                const int w = alongWidth ? s.source : o.source;
                const int h = alongWidth ? o.source : s.source;
                const cv::Size target(alongWidth ? s.target : o.target, alongWidth ? o.target : s.target);
                const RowLayout layout = kAllLayouts[(k + (alongWidth ? 0 : 3)) % std::size(kAllLayouts)];
                const HostImage host = Lay(MakeContent(w, h, channels, content, k), layout, k);
                if (!MatchesReference(host, target, layout)) return;
                (alongWidth ? widthFactors : heightFactors).insert(s.factor);
            }
        }
    }
    // Every factor from 1 to the largest was met along both axes.
    EXPECT_EQ(widthFactors.size(), static_cast<size_t>(kLargestFactor));
    EXPECT_EQ(heightFactors, widthFactors);
    EXPECT_EQ(*widthFactors.begin(), 1);
    EXPECT_EQ(*widthFactors.rbegin(), kLargestFactor);
}

TEST(FusedReduction, TinyImagesToEveryTargetMatch) {
    for (const int channels : {3, 4}) {
        for (int w = 1; w <= 9; ++w) {
            for (int h = 1; h <= 9; ++h) {
                const auto seed = static_cast<uint64_t>(w * 16 + h);
                const cv::Mat image = MakeContent(w, h, channels, Content::kRandom, seed);
                for (int tw = 1; tw <= w; ++tw) {
                    for (int th = 1; th <= h; ++th) {
                        const RowLayout layout = kAllLayouts[static_cast<size_t>(tw + th) % std::size(kAllLayouts)];
                        if (!MatchesReference(Lay(image, layout, seed), cv::Size(tw, th), layout)) return;
                    }
                }
            }
        }
    }
}

// The long sweep (CI's own stage) sets VISTREL_REDUCTION_SWEEP=long: more and larger cases.
bool LongSweep() {
    const char* sweep = std::getenv("VISTREL_REDUCTION_SWEEP");
    return sweep != nullptr && std::string(sweep) == "long";
}

TEST(FusedReduction, LongSidesMatch) {
    // The float sample positions lose fraction bits as they grow: rows of a million pixels
    // and columns of a million rows (eight million in the long sweep, the longest side a
    // description reaches), each reduced at several ratios.
    std::vector<Side> sides = {{1000003, 11235}, {999999, 2}, {1 << 20, 1 << 20 >> 6}};
    if (LongSweep()) sides.insert(sides.end(), {{8100000, 8100000 / 89}, {8009999, 8009999 / 89}, {7654321, 90001}});
    for (const int channels : {3, 4}) {
        for (const Side s : sides) {
            const HostImage wide = Lay(MakeContent(s.source, 2, channels, Content::kRandom, 5), RowLayout::kPacked, 5);
            if (!MatchesReference(wide, cv::Size(s.target, 1), RowLayout::kPacked)) return;
            const HostImage tall = Lay(MakeContent(2, s.source, channels, Content::kScreenLike, 6), RowLayout::kBottomUp, 6);
            if (!MatchesReference(tall, cv::Size(1, s.target), RowLayout::kBottomUp)) return;
        }
    }
}

// The route CropImage takes: ReduceToGray at the description's own scale factor.
bool ReduceToGrayMatches(const HostImage& host, RowLayout layout) {
    const ImageInfo& info = host.info;
    const int32_t f = vistrel::ScaleFactor(info.width, info.height);
    const cv::Size target = vistrel::ReducedSize(info.width, info.height, f);
    cv::Mat gray;
    vistrel::ReduceToGray(host.pixels, info, f, &gray);
    const std::string difference = FirstDifference(Reference(host, target), gray);
    EXPECT_EQ(difference, "") << Describe(host, target, layout);
    return difference.empty();
}

TEST(FusedReduction, ScreenSizesInEveryLayoutMatch) {
    const cv::Size sizes[] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 1024},
                              {1366, 768},  {1680, 1050}, {1920, 1080}, {2560, 1440}};
    uint64_t seed = 1;
    for (const cv::Size size : sizes) {
        for (const int channels : {3, 4}) {
            const cv::Mat image = MakeContent(size.width, size.height, channels, Content::kScreenLike, seed);
            for (const RowLayout layout : kAllLayouts) {
                if (!ReduceToGrayMatches(Lay(image, layout, seed++), layout)) return;
            }
        }
    }
}

TEST(FusedReduction, RandomSizesAtTheirScaleFactorMatch) {
    // Sides not divisible by the factor, aspect ratios from tall to wide, factors 1 to 8
    // (1 to 20 in the long sweep).
    std::mt19937 random(20240611);
    const int count = LongSweep() ? 1500 : 150;
    const double largest = LongSweep() ? 6000.0 : 2400.0;
    for (int k = 0; k < count; ++k) {
        const double side = std::uniform_real_distribution<double>(40.0, largest)(random);
        const double aspect = std::uniform_real_distribution<double>(0.3, 3.5)(random);
        const int w = std::max(1, static_cast<int>(side * aspect));
        const int h = std::max(1, static_cast<int>(side / aspect));
        const int channels = k % 2 == 0 ? 3 : 4;
        const RowLayout layout = kAllLayouts[static_cast<size_t>(k) % std::size(kAllLayouts)];
        const auto content = static_cast<Content>(k % 3);
        if (!ReduceToGrayMatches(Lay(MakeContent(w, h, channels, content, k), layout, k), layout)) return;
    }
}

TEST(FusedReduction, EveryColourGivesTheLibrarysGray) {
    // All 2^24 colours as a 4096 x 4096 image kept at its size, so the gray formula alone
    // decides, in both pixel sizes.
    for (const int channels : {3, 4}) {
        cv::Mat image(4096, 4096, CV_8UC(channels));
        for (int y = 0; y < 4096; ++y) {
            auto* row = image.ptr<uint8_t>(y);
            for (int x = 0; x < 4096; ++x) {
                const uint32_t colour = static_cast<uint32_t>(y) * 4096 + static_cast<uint32_t>(x);
                row[x * channels + 0] = static_cast<uint8_t>(colour & 255);
                row[x * channels + 1] = static_cast<uint8_t>((colour >> 8) & 255);
                row[x * channels + 2] = static_cast<uint8_t>(colour >> 16);
                if (channels == 4) row[x * channels + 3] = static_cast<uint8_t>(x);
            }
        }
        if (!MatchesReference(Lay(image, RowLayout::kPacked, 0), image.size(), RowLayout::kPacked)) return;
    }
}

TEST(FusedReduction, ColourOutputStillComesFromTheLibrary) {
    // The tools' route: the reduced colour image beside the gray one, the gray unchanged.
    const HostImage host = Lay(MakeContent(1920, 1080, 4, Content::kScreenLike, 3), RowLayout::kBottomUp, 3);
    cv::Mat gray;
    cv::Mat colour;
    vistrel::ReduceToGray(host.pixels, host.info, 4, &gray, &colour);
    const cv::Mat expected = Reference(host, cv::Size(480, 270));
    EXPECT_EQ(FirstDifference(expected, gray), "");
    ASSERT_EQ(colour.size(), cv::Size(480, 270));
    cv::Mat fromColour;
    cv::cvtColor(colour, fromColour, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(FirstDifference(expected, fromColour), "");
}

TEST(FusedReduction, CoversOnlyReductions) {
    EXPECT_TRUE(vistrel::FusedReductionCovers(10, 10, cv::Size(10, 10)));
    EXPECT_TRUE(vistrel::FusedReductionCovers(10, 10, cv::Size(1, 1)));
    EXPECT_FALSE(vistrel::FusedReductionCovers(10, 10, cv::Size(11, 10)));
    EXPECT_FALSE(vistrel::FusedReductionCovers(10, 10, cv::Size(10, 11)));
    EXPECT_FALSE(vistrel::FusedReductionCovers(10, 10, cv::Size(0, 5)));
    EXPECT_FALSE(vistrel::FusedReductionCovers(10, 10, cv::Size(5, 0)));
}

TEST(FusedReduction, EmptyTargetIsStillRefusedByTheLibrary) {
    // 2 x 500000: factor 3, target width 0. The library's resize refuses it, as before.
    const HostImage host = Lay(MakeContent(2, 500000, 3, Content::kRandom, 9), RowLayout::kPacked, 9);
    cv::Mat gray;
    EXPECT_THROW(vistrel::ReduceToGray(host.pixels, host.info, 3, &gray), cv::Exception);
}

#ifdef VISTREL_TEST_CPUID
TEST(FusedReduction, VectorKernelsRunWhereTheProcessorAndSystemHaveAvx2) {
    // The processor's own word, asked directly: AVX2, and the system saving the vector state.
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool avx2 = false;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) avx2 = (b & bit_AVX2) != 0;
    }
    EXPECT_EQ(vistrel::kernels::Avx2Available(), avx2);
    RecordProperty("avx2", avx2 ? "yes" : "no");
}
#endif

}  // namespace

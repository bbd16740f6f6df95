// The AVX2 kernels, compiled for AVX2 function by function so that the rest of the library
// stays on the baseline instruction set; called only when Avx2Available() says so.
#include "reduction_kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VISTREL_AVX2 __attribute__((target("avx2")))
#define VISTREL_HAVE_AVX2_KERNELS 1
#endif

namespace vistrel::kernels {

#ifdef VISTREL_HAVE_AVX2_KERNELS
namespace {

// Gray weights for the (blue, green), (red, 0) pairs of a pixel of four int16.
VISTREL_AVX2 inline __m256i GrayWeights() {
    return _mm256_set1_epi64x(static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(kGrayRed)) << 32) |
        (static_cast<uint64_t>(static_cast<uint32_t>(kGrayGreen)) << 16) | static_cast<uint32_t>(kGrayBlue)));
}

// Eight gray bytes from two vectors of four pixels each (four int16 per pixel, 0 last).
VISTREL_AVX2 inline void StoreGray(__m256i first4, __m256i next4, uint8_t* gray) {
    const __m256i weights = GrayWeights();
    // Per pixel two partial sums, then one: lane 0 holds pixels 0, 1, 4, 5, lane 1 2, 3, 6, 7.
    __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(first4, weights), _mm256_madd_epi16(next4, weights));
    sums = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (kGrayShift - 1))), kGrayShift);
    sums = _mm256_permute4x64_epi64(sums, 0xD8);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(gray), _mm_packus_epi16(words, words));
}

// Byte order that turns two neighbouring pixels (channels apart) into blue, blue', green,
// green', red, red', 0, 0, in each 8-byte half.
VISTREL_AVX2 inline __m128i PairShuffle(int32_t channels) {
    const char c = static_cast<char>(channels);
    const char z = static_cast<char>(0x80);
    return _mm_setr_epi8(0, c, 1, static_cast<char>(c + 1), 2, static_cast<char>(c + 2), z, z, 8,
                         static_cast<char>(8 + c), 9, static_cast<char>(9 + c), 10, static_cast<char>(10 + c), z, z);
}

// Taps of two columns, one per 128-bit lane, as four int32 each.
VISTREL_AVX2 inline __m256i TwoTaps(const uint8_t* row, int32_t offsetLow, int32_t offsetHigh, const int32_t* weights,
                                    __m128i shuffle) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsetLow));
    const __m128i both = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(row + offsetHigh)));
    const __m128i pairs = _mm_shuffle_epi8(both, shuffle);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_srai_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(pairs), w), 4);
}

}  // namespace

VISTREL_AVX2 void TapRowAvx2(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* groupWeights,
                             int32_t begin, int32_t end, int16_t* taps) {
    const __m128i shuffle = PairShuffle(channels);
    for (int32_t dx = begin; dx < end; dx += 4) {
        // Columns 0 and 2 in one vector, 1 and 3 in the other: packing them interleaves the
        // lanes back into column order.
        const int32_t* w = groupWeights + 4 * dx;
        const __m256i even = TwoTaps(row, offsets[dx], offsets[dx + 2], w, shuffle);
        const __m256i odd = TwoTaps(row, offsets[dx + 1], offsets[dx + 3], w + 8, shuffle);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + 4 * dx), _mm256_packs_epi32(even, odd));
    }
}

VISTREL_AVX2 void BlendToGrayAvx2(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                                  int32_t end, uint8_t* gray) {
    const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(b0));
    const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(b1));
    const __m256i two = _mm256_set1_epi16(2);
    for (int32_t dx = begin; dx < end; dx += 8) {
        __m256i blended[2];
        for (int half = 0; half < 2; ++half) {
            const auto* t0 = reinterpret_cast<const __m256i*>(taps0 + 4 * (dx + 4 * half));
            const auto* t1 = reinterpret_cast<const __m256i*>(taps1 + 4 * (dx + 4 * half));
            // mulhi is (b * t) >> 16 exactly: both factors are non-negative 16-bit values.
            const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_loadu_si256(t0), w0),
                                                 _mm256_mulhi_epi16(_mm256_loadu_si256(t1), w1));
            blended[half] = _mm256_srai_epi16(_mm256_add_epi16(sum, two), 2);
        }
        StoreGray(blended[0], blended[1], gray + dx);
    }
}

namespace {

// Column pairs of a 16-byte lane (pixels at bytes 0 and 4) as blue, blue', green, ..., into
// the lane's low half (toHigh false) or its high half.
VISTREL_AVX2 inline __m256i BoxShuffle(bool toHigh) {
    const char z = static_cast<char>(0x80);
    const __m128i lane = toHigh ? _mm_setr_epi8(z, z, z, z, z, z, z, z, 0, 4, 1, 5, 2, 6, z, z)
                                : _mm_setr_epi8(0, 4, 1, 5, 2, 6, z, z, z, z, z, z, z, z, z, z);
    return _mm256_broadcastsi128_si256(lane);
}

// Pair sums of four columns of one row, 16 bytes apart from `at`: lane 0 holds columns 0
// and 2, lane 1 columns 1 and 3, four int16 each.
VISTREL_AVX2 inline __m256i PairSums(const uint8_t* at, __m256i toLow, __m256i toHigh) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    return _mm256_maddubs_epi16(_mm256_or_si256(_mm256_shuffle_epi8(first, toLow), _mm256_shuffle_epi8(second, toHigh)),
                                _mm256_set1_epi8(1));
}

// The gray partial sums of four columns' rounded means, laid out as PairSums.
VISTREL_AVX2 inline __m256i FourMeans(const uint8_t* row0, const uint8_t* row1, __m256i toLow, __m256i toHigh) {
    const __m256i sum = _mm256_add_epi16(PairSums(row0, toLow, toHigh), PairSums(row1, toLow, toHigh));
    const __m256i means = _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
    return _mm256_madd_epi16(means, GrayWeights());
}

}  // namespace

VISTREL_AVX2 void BoxToGrayAvx2(const uint8_t* row0, const uint8_t* row1, int32_t begin, int32_t end, uint8_t* gray) {
    const __m256i toLow = BoxShuffle(false);
    const __m256i toHigh = BoxShuffle(true);
    for (int32_t dx = begin; dx < end; dx += 8) {
        // Lane 0: columns 0, 2, 4, 6; lane 1: 1, 3, 5, 7.
        __m256i sums = _mm256_hadd_epi32(FourMeans(row0 + 16 * dx, row1 + 16 * dx, toLow, toHigh),
                                         FourMeans(row0 + 16 * dx + 64, row1 + 16 * dx + 64, toLow, toHigh));
        sums = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (kGrayShift - 1))), kGrayShift);
        const __m128i even = _mm256_castsi256_si128(sums);
        const __m128i odd = _mm256_extracti128_si256(sums, 1);
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(gray + dx), _mm_packus_epi16(words, words));
    }
}

namespace {

// The rounded gray sums of eight pixels of four bytes (blue, green, red, any), in order:
// blue and red as the even and odd int16 of each pixel, green alone in the odd byte.
VISTREL_AVX2 inline __m256i GrayOfEight(__m256i pixels) {
    const __m256i blueRed = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF));
    const __m256i greenRest = _mm256_srli_epi16(pixels, 8);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(blueRed, _mm256_set1_epi32((kGrayRed << 16) | kGrayBlue)),
                                         _mm256_madd_epi16(greenRest, _mm256_set1_epi32(kGrayGreen)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kGrayShift - 1))), kGrayShift);
}

// Eight three-byte pixels from `at` as four-byte ones: four per 128-bit lane.
VISTREL_AVX2 inline __m256i SpreadEight(const uint8_t* at) {
    const char z = static_cast<char>(0x80);
    const __m256i spread = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z));
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 12)), 1);
    return _mm256_shuffle_epi8(both, spread);
}

}  // namespace

VISTREL_AVX2 void RowToGrayAvx2(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray) {
    // Packing four vectors of eight interleaves their lanes; the permutation undoes it.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int32_t x = begin; x < end; x += kRowGroup) {
        const uint8_t* first = row + static_cast<int64_t>(x) * channels;
        __m256i eights[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i pixels = channels == 4
                                       ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32 * k))
                                       : SpreadEight(first + 24 * k);
            eights[k] = GrayOfEight(pixels);
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(eights[0], eights[1]),
                                                  _mm256_packs_epi32(eights[2], eights[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + x), _mm256_permutevar8x32_epi32(bytes, order));
    }
}

bool Avx2Available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

#else

// Without the vector kernels the portable ones run; Avx2Available() keeps them unused.
void TapRowAvx2(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* groupWeights,
                int32_t begin, int32_t end, int16_t* taps) {
    for (int32_t dx = begin; dx < end; dx += 4) {
        const int32_t* w = groupWeights + 4 * dx;
        const int32_t weights[4] = {w[0], w[8], w[4], w[12]};
        TapRowScalar(row, channels, offsets + dx, weights, 0, 4, taps + 4 * dx);
    }
}

void BlendToGrayAvx2(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                     int32_t end, uint8_t* gray) {
    BlendToGrayScalar(taps0, b0, taps1, b1, begin, end, gray);
}

void RowToGrayAvx2(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray) {
    RowToGrayScalar(row, channels, begin, end, gray);
}

// No portable twin: the caller takes the tap and blend kernels for these rows instead.
void BoxToGrayAvx2(const uint8_t*, const uint8_t*, int32_t, int32_t, uint8_t*) {}

bool Avx2Available() { return false; }

#endif

}  // namespace vistrel::kernels

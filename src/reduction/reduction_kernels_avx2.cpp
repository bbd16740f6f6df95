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
VISTREL_AVX2 inline __m256i TwoTaps(const uint8_t* row, int32_t offsetLow, int32_t offsetHigh, int32_t weightLow,
                                    int32_t weightHigh, __m128i shuffle) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsetLow));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsetHigh));
    const __m128i pairs = _mm_shuffle_epi8(_mm_unpacklo_epi64(low, high), shuffle);
    const __m256i weights = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(weightLow)),
                                                    _mm_set1_epi32(weightHigh), 1);
    return _mm256_srai_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(pairs), weights), 4);
}

}  // namespace

VISTREL_AVX2 void TapRowAvx2(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* weights,
                             int32_t begin, int32_t end, int16_t* taps) {
    const __m128i shuffle = PairShuffle(channels);
    for (int32_t dx = begin; dx < end; dx += 4) {
        // Columns 0 and 2 in one vector, 1 and 3 in the other: packing them interleaves the
        // lanes back into column order.
        const __m256i even = TwoTaps(row, offsets[dx], offsets[dx + 2], weights[dx], weights[dx + 2], shuffle);
        const __m256i odd = TwoTaps(row, offsets[dx + 1], offsets[dx + 3], weights[dx + 1], weights[dx + 3], shuffle);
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

VISTREL_AVX2 void RowToGrayAvx2(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray) {
    const char z = static_cast<char>(0x80);
    // Four pixels of three bytes spread to four bytes each; four-byte pixels stay.
    const __m128i spread = channels == 3 ? _mm_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z)
                                         : _mm_setr_epi8(0, 1, 2, z, 4, 5, 6, z, 8, 9, 10, z, 12, 13, 14, z);
    for (int32_t x = begin; x < end; x += 8) {
        const uint8_t* first = row + static_cast<int64_t>(x) * channels;
        const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)), spread);
        const __m128i high =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4 * channels)), spread);
        StoreGray(_mm256_cvtepu8_epi16(low), _mm256_cvtepu8_epi16(high), gray + x);
    }
}

bool Avx2Available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

#else

// Without the vector kernels the portable ones run; Avx2Available() keeps them unused.
void TapRowAvx2(const uint8_t* row, int32_t channels, const int32_t* offsets, const int32_t* weights,
                int32_t begin, int32_t end, int16_t* taps) {
    TapRowScalar(row, channels, offsets, weights, begin, end, taps);
}

void BlendToGrayAvx2(const int16_t* taps0, int32_t b0, const int16_t* taps1, int32_t b1, int32_t begin,
                     int32_t end, uint8_t* gray) {
    BlendToGrayScalar(taps0, b0, taps1, b1, begin, end, gray);
}

void RowToGrayAvx2(const uint8_t* row, int32_t channels, int32_t begin, int32_t end, uint8_t* gray) {
    RowToGrayScalar(row, channels, begin, end, gray);
}

bool Avx2Available() { return false; }

#endif

}  // namespace vistrel::kernels

// The SSSE3 and AVX2 kernels of the conversion, each compiled for its own
// instruction set and run only where the processor has it.

#include <immintrin.h>

#include <cstring>

#include "frame_convert_kernels.h"

namespace convert_kernels {
namespace {

// The vector kernels keep each pixel in one 32-bit lane, split over two
// registers as pairs of 16-bit values: blue and red in one, green and a value
// that counts for nothing in the other. A multiply-add of each with a pair of
// coefficients gives the exact 32-bit sums of the scalar code, and a pixel
// stays in its lane from load to result: only the final packing shuffles.
//
// RGB24 pixels are gathered with byte shuffles from two 16-byte loads at bytes
// 0 and 8 of a run of eight pixels (24 bytes, so nothing past the run is read):
// the first half of each table takes pixels 0-3 from the first load, the
// second half pixels 4-7 from the second.
alignas(32) constexpr int8_t RGB24_BLUE_RED[32] = {2, -1, 0, -1, 5, -1, 3, -1, 8,  -1, 6,  -1, 11, -1, 9,  -1,
                                                   6, -1, 4, -1, 9, -1, 7, -1, 12, -1, 10, -1, 15, -1, 13, -1};
alignas(32) constexpr int8_t RGB24_GREEN[32] = {1, -1, -1, -1, 4, -1, -1, -1, 7,  -1, -1, -1, 10, -1, -1, -1,
                                                5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1};

// Blue and red: the low and high 16 bits of a lane, as the blue-red register holds them.
constexpr int32_t blue_red_weights(int red, int blue)
{
    return static_cast<int32_t>(static_cast<uint16_t>(blue) | static_cast<uint32_t>(static_cast<uint16_t>(red)) << 16);
}

constexpr uint32_t kLowBytesOfWords = 0x00ff00ff;

// Four pixels, one per 32-bit lane.
struct Pixels128 {
    __m128i blue_red, green;
};

struct Weights128 {
    __m128i blue_red, green;
};

__attribute__((target("ssse3"))) inline Weights128 weights_ssse3(int red, int green, int blue)
{
    return {_mm_set1_epi32(blue_red_weights(red, blue)), _mm_set1_epi32(green & 0xffff)};
}

__attribute__((target("ssse3"))) inline Pixels128 split_bgrx_ssse3(__m128i pixels)
{
    return {_mm_and_si128(pixels, _mm_set1_epi32(kLowBytesOfWords)), _mm_srli_epi16(pixels, 8)};
}

__attribute__((target("ssse3"))) inline Pixels128 gather_rgb24_ssse3(__m128i bytes, int half)
{
    const __m128i *blue_red = reinterpret_cast<const __m128i *>(RGB24_BLUE_RED) + half;
    const __m128i *green = reinterpret_cast<const __m128i *>(RGB24_GREEN) + half;
    return {_mm_shuffle_epi8(bytes, _mm_load_si128(blue_red)), _mm_shuffle_epi8(bytes, _mm_load_si128(green))};
}

template <PackedLayout layout>
__attribute__((target("ssse3"))) inline void load_eight_ssse3(const uint8_t *run, Pixels128 &low, Pixels128 &high)
{
    if constexpr (layout == PackedLayout::bgrx32) {
        low = split_bgrx_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run)));
        high = split_bgrx_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run + 16)));
    } else {
        low = gather_rgb24_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run)), 0);
        high = gather_rgb24_ssse3(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run + 8)), 1);
    }
}

__attribute__((target("ssse3"))) inline __m128i weigh_ssse3(const Pixels128 &pixels, const Weights128 &weights)
{
    return _mm_add_epi32(_mm_madd_epi16(pixels.blue_red, weights.blue_red),
                         _mm_madd_epi16(pixels.green, weights.green));
}

__attribute__((target("ssse3"))) inline __m128i luma_ssse3(const Pixels128 &pixels, const Weights128 &weights)
{
    return _mm_srai_epi32(_mm_add_epi32(weigh_ssse3(pixels, weights), _mm_set1_epi32(kLumaOffset)), kCoefficientBits);
}

// Each lane: the sum of the pixels above each other in the two rows.
__attribute__((target("ssse3"))) inline Pixels128 add_rows_ssse3(const Pixels128 &top, const Pixels128 &bottom)
{
    return {_mm_add_epi16(top.blue_red, bottom.blue_red), _mm_add_epi16(top.green, bottom.green)};
}

// Four chroma samples from the column sums of eight columns: adding
// neighbouring lanes completes each block.
__attribute__((target("ssse3"))) inline __m128i chroma_ssse3(const Pixels128 columns[2], const Weights128 &weights)
{
    __m128i blocks = _mm_hadd_epi32(weigh_ssse3(columns[0], weights), weigh_ssse3(columns[1], weights));
    return _mm_srai_epi32(_mm_add_epi32(blocks, _mm_set1_epi32(kChromaOffset)), kChromaBits);
}

inline void store_four(uint8_t *out, int bytes)
{
    memcpy(out, &bytes, 4);
}

// Eight columns of a row pair per step: sixteen luma samples, four of each chroma.
template <PackedLayout layout>
__attribute__((target("ssse3"))) int convert_columns_ssse3(const RowPair &pair, int width)
{
    constexpr int pixel_size = pixel_bytes(layout).size;
    const Weights128 luma = weights_ssse3(kLumaRed, kLumaGreen, kLumaBlue);
    const Weights128 cb = weights_ssse3(kCbRed, kCbGreen, kCbBlue);
    const Weights128 cr = weights_ssse3(kCrRed, kCrGreen, kCrBlue);
    // A copy the stores below cannot alias, so its pointers stay in registers.
    const RowPair rows = pair;
    int column = 0;
    for (; column + 8 <= width; column += 8) {
        Pixels128 top[2], bottom[2];
        load_eight_ssse3<layout>(rows.top + column * pixel_size, top[0], top[1]);
        load_eight_ssse3<layout>(rows.bottom + column * pixel_size, bottom[0], bottom[1]);
        __m128i luma_top = _mm_packs_epi32(luma_ssse3(top[0], luma), luma_ssse3(top[1], luma));
        __m128i luma_bottom = _mm_packs_epi32(luma_ssse3(bottom[0], luma), luma_ssse3(bottom[1], luma));
        __m128i luma_bytes = _mm_packus_epi16(luma_top, luma_bottom);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.luma_top + column), luma_bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.luma_bottom + column),
                         _mm_unpackhi_epi64(luma_bytes, luma_bytes));

        const Pixels128 columns[2] = {add_rows_ssse3(top[0], bottom[0]), add_rows_ssse3(top[1], bottom[1])};
        __m128i chroma = _mm_packs_epi32(chroma_ssse3(columns, cb), chroma_ssse3(columns, cr));
        chroma = _mm_packus_epi16(chroma, chroma);
        store_four(rows.cb + column / 2, _mm_cvtsi128_si32(chroma));
        store_four(rows.cr + column / 2, _mm_cvtsi128_si32(_mm_srli_si128(chroma, 4)));
    }
    return column;
}

// One shuffle turns four pixels into their twelve RGB24 bytes. Each store
// writes sixteen bytes, so the loop stops while two more pixels follow: the
// four extra bytes then land on output that the next step writes anyway,
// never past the row.
__attribute__((target("ssse3"))) int repack_bgrx_ssse3(const uint8_t *row, int width, uint8_t *out)
{
    const __m128i to_rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int column = 0;
    for (; column + 6 <= width; column += 4, row += 16, out += 12) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(pixels, to_rgb));
    }
    return column;
}

// Eight pixels, one per 32-bit lane.
struct Pixels256 {
    __m256i blue_red, green;
};

struct Weights256 {
    __m256i blue_red, green;
};

__attribute__((target("avx2"))) inline Weights256 weights_avx2(int red, int green, int blue)
{
    return {_mm256_set1_epi32(blue_red_weights(red, blue)), _mm256_set1_epi32(green & 0xffff)};
}

template <PackedLayout layout> __attribute__((target("avx2"))) inline Pixels256 load_eight_avx2(const uint8_t *run)
{
    if constexpr (layout == PackedLayout::bgrx32) {
        __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run));
        return {_mm256_and_si256(pixels, _mm256_set1_epi32(kLowBytesOfWords)), _mm256_srli_epi16(pixels, 8)};
    } else {
        __m256i bytes =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + 8)), 1);
        return {_mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i *>(RGB24_BLUE_RED))),
                _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i *>(RGB24_GREEN)))};
    }
}

__attribute__((target("avx2"))) inline __m256i weigh_avx2(const Pixels256 &pixels, const Weights256 &weights)
{
    return _mm256_add_epi32(_mm256_madd_epi16(pixels.blue_red, weights.blue_red),
                            _mm256_madd_epi16(pixels.green, weights.green));
}

__attribute__((target("avx2"))) inline __m256i luma_avx2(const Pixels256 &pixels, const Weights256 &weights)
{
    return _mm256_srai_epi32(_mm256_add_epi32(weigh_avx2(pixels, weights), _mm256_set1_epi32(kLumaOffset)),
                             kCoefficientBits);
}

__attribute__((target("avx2"))) inline Pixels256 add_rows_avx2(const Pixels256 &top, const Pixels256 &bottom)
{
    return {_mm256_add_epi16(top.blue_red, bottom.blue_red), _mm256_add_epi16(top.green, bottom.green)};
}

// Eight chroma samples from the column sums of sixteen columns. Adding
// neighbouring lanes works within 128-bit halves and gives blocks 0, 1, 4, 5 |
// 2, 3, 6, 7; one swap of 64-bit groups puts them in order.
__attribute__((target("avx2"))) inline __m256i chroma_avx2(const Pixels256 columns[2], const Weights256 &weights)
{
    __m256i blocks = _mm256_hadd_epi32(weigh_avx2(columns[0], weights), weigh_avx2(columns[1], weights));
    blocks = _mm256_srai_epi32(_mm256_add_epi32(blocks, _mm256_set1_epi32(kChromaOffset)), kChromaBits);
    return _mm256_permute4x64_epi64(blocks, _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen columns of a row pair per step: 32 luma samples, eight of each chroma.
template <PackedLayout layout> __attribute__((target("avx2"))) int convert_columns_avx2(const RowPair &pair, int width)
{
    constexpr int pixel_size = pixel_bytes(layout).size;
    const Weights256 luma = weights_avx2(kLumaRed, kLumaGreen, kLumaBlue);
    const Weights256 cb = weights_avx2(kCbRed, kCbGreen, kCbBlue);
    const Weights256 cr = weights_avx2(kCrRed, kCrGreen, kCrBlue);
    // Packing works within 128-bit halves; this puts the 32-bit groups back in column order.
    const __m256i column_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const RowPair rows = pair;
    int column = 0;
    for (; column + 16 <= width; column += 16) {
        const Pixels256 top[2] = {load_eight_avx2<layout>(rows.top + column * pixel_size),
                                  load_eight_avx2<layout>(rows.top + (column + 8) * pixel_size)};
        const Pixels256 bottom[2] = {load_eight_avx2<layout>(rows.bottom + column * pixel_size),
                                     load_eight_avx2<layout>(rows.bottom + (column + 8) * pixel_size)};
        __m256i luma_top = _mm256_packs_epi32(luma_avx2(top[0], luma), luma_avx2(top[1], luma));
        __m256i luma_bottom = _mm256_packs_epi32(luma_avx2(bottom[0], luma), luma_avx2(bottom[1], luma));
        __m256i luma_bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma_top, luma_bottom), column_order);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.luma_top + column), _mm256_castsi256_si128(luma_bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rows.luma_bottom + column),
                         _mm256_extracti128_si256(luma_bytes, 1));

        const Pixels256 columns[2] = {add_rows_avx2(top[0], bottom[0]), add_rows_avx2(top[1], bottom[1])};
        __m256i chroma = _mm256_packs_epi32(chroma_avx2(columns, cb), chroma_avx2(columns, cr));
        __m128i chroma_bytes =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(chroma, chroma), column_order));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.cb + column / 2), chroma_bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(rows.cr + column / 2),
                         _mm_unpackhi_epi64(chroma_bytes, chroma_bytes));
    }
    return column;
}

}  // namespace

bool x86_processor_runs(ConvertKernel kernel)
{
    switch (kernel) {
    case ConvertKernel::avx2:
        return __builtin_cpu_supports("avx2");
    case ConvertKernel::ssse3:
        return __builtin_cpu_supports("ssse3");
    case ConvertKernel::scalar:
        break;
    }
    return true;
}

// Repacking gains nothing from wider registers: the shuffle is bound by its
// stores, and AVX2 runs the SSSE3 one.
VectorSteps x86_vector_steps(ConvertKernel kernel)
{
    switch (kernel) {
    case ConvertKernel::avx2:
        return {convert_columns_avx2<PackedLayout::bgrx32>, convert_columns_avx2<PackedLayout::rgb24>,
                repack_bgrx_ssse3};
    case ConvertKernel::ssse3:
        return {convert_columns_ssse3<PackedLayout::bgrx32>, convert_columns_ssse3<PackedLayout::rgb24>,
                repack_bgrx_ssse3};
    case ConvertKernel::scalar:
        break;
    }
    return {};
}

}  // namespace convert_kernels

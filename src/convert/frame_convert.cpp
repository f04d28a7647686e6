#include "frame_convert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstring>
#include <initializer_list>

namespace {

// BT.601 limited range: Y = 16 + 219/255 (0.299 R + 0.587 G + 0.114 B), and
// Cb, Cr = 128 + 224/255 of the scaled colour differences, as multiples of
// 2^-15. Each chroma row sums to zero, so every grey has Cb = Cr = 128.
constexpr int COEFFICIENT_BITS = 15;
constexpr int LUMA_RED = 8414, LUMA_GREEN = 16519, LUMA_BLUE = 3208;
constexpr int CB_RED = -4857, CB_GREEN = -9535, CB_BLUE = 14392;
constexpr int CR_RED = 14392, CR_GREEN = -12052, CR_BLUE = -2340;

// swscale rounds luma twice (to 1/64, then to whole steps), which amounts to
// half a step plus 1/128 of one: the same offset makes the luma plane equal to
// swscale's (checked for all 2^24 colours with libswscale 6), still within 0.51
// of the exact value.
constexpr int32_t LUMA_OFFSET = (16 << COEFFICIENT_BITS) + (1 << (COEFFICIENT_BITS - 1)) + (1 << 8);

// A chroma sample is computed from the sum of its block's four pixels, with
// two more bits to drop, and rounded to nearest.
constexpr int CHROMA_BITS = COEFFICIENT_BITS + 2;
constexpr int32_t CHROMA_OFFSET = (128 << CHROMA_BITS) + (1 << (CHROMA_BITS - 1));

// Where the channels of one pixel sit in its bytes.
struct PixelBytes {
    int size;
    int red, green, blue;
};

constexpr PixelBytes pixel_bytes(PackedLayout layout)
{
    return layout == PackedLayout::Bgrx32 ? PixelBytes{4, 2, 1, 0} : PixelBytes{3, 0, 1, 2};
}

// One pair of picture rows and the rows of the planes they fill. At an odd
// bottom edge both rows are the last one, read and written twice, which makes
// the chroma of that row come from its own pixels alone.
struct RowPair {
    const uint8_t *top, *bottom;
    uint8_t *luma_top, *luma_bottom;
    uint8_t *cb, *cr;
};

struct Rgb {
    int red, green, blue;
};

template <PackedLayout layout> Rgb read_pixel(const uint8_t *row, int column)
{
    constexpr PixelBytes bytes = pixel_bytes(layout);
    const uint8_t *pixel = row + static_cast<ptrdiff_t>(column) * bytes.size;
    return {pixel[bytes.red], pixel[bytes.green], pixel[bytes.blue]};
}

uint8_t luma_of(Rgb pixel)
{
    return static_cast<uint8_t>(
        (LUMA_RED * pixel.red + LUMA_GREEN * pixel.green + LUMA_BLUE * pixel.blue + LUMA_OFFSET) >> COEFFICIENT_BITS);
}

uint8_t chroma_of(Rgb block_sum, int red, int green, int blue)
{
    return static_cast<uint8_t>(
        (red * block_sum.red + green * block_sum.green + blue * block_sum.blue + CHROMA_OFFSET) >> CHROMA_BITS);
}

// Columns from `first` (even) to the end of the rows. The vector kernels use
// the same integer sums, so the results are identical whichever did a column.
template <PackedLayout layout> void convert_columns_scalar(const RowPair &pair, int first, int width)
{
    // A copy the stores below cannot alias, so its pointers stay in registers.
    const RowPair rows = pair;
    for (int column = first; column < width; column += 2) {
        // At an odd right edge the block's one column counts twice.
        int right = column + 1 < width ? column + 1 : column;
        Rgb block[4] = {read_pixel<layout>(rows.top, column), read_pixel<layout>(rows.top, right),
                        read_pixel<layout>(rows.bottom, column), read_pixel<layout>(rows.bottom, right)};
        rows.luma_top[column] = luma_of(block[0]);
        rows.luma_bottom[column] = luma_of(block[2]);
        if (right != column) {
            rows.luma_top[right] = luma_of(block[1]);
            rows.luma_bottom[right] = luma_of(block[3]);
        }
        Rgb sum{0, 0, 0};
        for (const Rgb &pixel : block)
            sum = {sum.red + pixel.red, sum.green + pixel.green, sum.blue + pixel.blue};
        rows.cb[column / 2] = chroma_of(sum, CB_RED, CB_GREEN, CB_BLUE);
        rows.cr[column / 2] = chroma_of(sum, CR_RED, CR_GREEN, CR_BLUE);
    }
}

// A vector kernel converts whole steps of columns from column 0 and returns
// how many it converted; the scalar code does the rest.
using VectorColumns = int (*)(const RowPair &rows, int width);

int no_vector_columns(const RowPair &, int)
{
    return 0;
}

#if defined(__x86_64__) || defined(__i386__)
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

constexpr uint32_t LOW_BYTES_OF_WORDS = 0x00ff00ff;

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
    return {_mm_and_si128(pixels, _mm_set1_epi32(LOW_BYTES_OF_WORDS)), _mm_srli_epi16(pixels, 8)};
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
    if constexpr (layout == PackedLayout::Bgrx32) {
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
    return _mm_srai_epi32(_mm_add_epi32(weigh_ssse3(pixels, weights), _mm_set1_epi32(LUMA_OFFSET)), COEFFICIENT_BITS);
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
    return _mm_srai_epi32(_mm_add_epi32(blocks, _mm_set1_epi32(CHROMA_OFFSET)), CHROMA_BITS);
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
    const Weights128 luma = weights_ssse3(LUMA_RED, LUMA_GREEN, LUMA_BLUE);
    const Weights128 cb = weights_ssse3(CB_RED, CB_GREEN, CB_BLUE);
    const Weights128 cr = weights_ssse3(CR_RED, CR_GREEN, CR_BLUE);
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
    if constexpr (layout == PackedLayout::Bgrx32) {
        __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(run));
        return {_mm256_and_si256(pixels, _mm256_set1_epi32(LOW_BYTES_OF_WORDS)), _mm256_srli_epi16(pixels, 8)};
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
    return _mm256_srai_epi32(_mm256_add_epi32(weigh_avx2(pixels, weights), _mm256_set1_epi32(LUMA_OFFSET)),
                             COEFFICIENT_BITS);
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
    blocks = _mm256_srai_epi32(_mm256_add_epi32(blocks, _mm256_set1_epi32(CHROMA_OFFSET)), CHROMA_BITS);
    return _mm256_permute4x64_epi64(blocks, _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen columns of a row pair per step: 32 luma samples, eight of each chroma.
template <PackedLayout layout> __attribute__((target("avx2"))) int convert_columns_avx2(const RowPair &pair, int width)
{
    constexpr int pixel_size = pixel_bytes(layout).size;
    const Weights256 luma = weights_avx2(LUMA_RED, LUMA_GREEN, LUMA_BLUE);
    const Weights256 cb = weights_avx2(CB_RED, CB_GREEN, CB_BLUE);
    const Weights256 cr = weights_avx2(CR_RED, CR_GREEN, CR_BLUE);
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

template <PackedLayout layout> VectorColumns vector_columns_for(ConvertKernel kernel)
{
    switch (kernel) {
    case ConvertKernel::Avx2:
        return convert_columns_avx2<layout>;
    case ConvertKernel::Ssse3:
        return convert_columns_ssse3<layout>;
    case ConvertKernel::Scalar:
        break;
    }
    return no_vector_columns;
}

bool processor_runs(ConvertKernel kernel)
{
    switch (kernel) {
    case ConvertKernel::Avx2:
        return __builtin_cpu_supports("avx2");
    case ConvertKernel::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case ConvertKernel::Scalar:
        break;
    }
    return true;
}
#else
template <PackedLayout> VectorColumns vector_columns_for(ConvertKernel)
{
    return no_vector_columns;
}

bool processor_runs(ConvertKernel kernel)
{
    return kernel == ConvertKernel::Scalar;
}
#endif

template <PackedLayout layout>
void convert_picture(ConvertKernel kernel, const PackedPicture &picture, uint8_t *const planes[3],
                     const int linesizes[3])
{
    VectorColumns vector_columns = vector_columns_for<layout>(kernel);
    for (int row = 0; row < picture.height; row += 2) {
        int below = row + 1 < picture.height ? row + 1 : row;
        int chroma_row = row / 2;
        RowPair rows{picture.pixels + row * picture.stride,
                     picture.pixels + below * picture.stride,
                     planes[0] + static_cast<ptrdiff_t>(row) * linesizes[0],
                     planes[0] + static_cast<ptrdiff_t>(below) * linesizes[0],
                     planes[1] + static_cast<ptrdiff_t>(chroma_row) * linesizes[1],
                     planes[2] + static_cast<ptrdiff_t>(chroma_row) * linesizes[2]};
        int converted = vector_columns(rows, picture.width);
        convert_columns_scalar<layout>(rows, converted, picture.width);
    }
}

}  // namespace

bool frame_convert_kernel_supported(ConvertKernel kernel)
{
    return processor_runs(kernel);
}

ConvertKernel frame_convert_best_kernel(void)
{
    for (ConvertKernel kernel : {ConvertKernel::Avx2, ConvertKernel::Ssse3})
        if (frame_convert_kernel_supported(kernel))
            return kernel;
    return ConvertKernel::Scalar;
}

void frame_convert_to_yuv420p(const PackedPicture &picture, uint8_t *const planes[3], const int linesizes[3])
{
    // Chosen once; a static's initialisation is safe on any thread.
    static const ConvertKernel best = frame_convert_best_kernel();
    frame_convert_to_yuv420p_with(best, picture, planes, linesizes);
}

void frame_convert_to_yuv420p_with(ConvertKernel kernel, const PackedPicture &picture, uint8_t *const planes[3],
                                   const int linesizes[3])
{
    if (picture.width <= 0 || picture.height <= 0)
        return;
    if (!frame_convert_kernel_supported(kernel))
        kernel = ConvertKernel::Scalar;
    if (picture.layout == PackedLayout::Bgrx32)
        convert_picture<PackedLayout::Bgrx32>(kernel, picture, planes, linesizes);
    else
        convert_picture<PackedLayout::Rgb24>(kernel, picture, planes, linesizes);
}

/*
 * Turns packed pixels into planar YUV, or into tighter RGB24 rows, by letting a vector kernel take
 * as many whole steps as fit and finishing the rest in scalar code. The public calls without a
 * kernel argument pass on the one remembered by dispatched_kernel; the "_with" forms check the
 * kernel, then fetch its function pointers through vector_steps. For YUV, convert_picture walks
 * the rows in pairs, and each pair goes first to the vector step, then to convert_columns_scalar
 * from the column where that stopped. The scalar code alone can do a whole picture, so a null step
 * needs no special path.
 */
#include "frame_convert.h"

#include <initializer_list>

#include "frame_convert_kernels.h"

namespace {

using namespace convert_kernels;

struct Rgb {
    int red, green, blue;
};

template <PackedLayout layout> Rgb read_pixel(const uint8_t *row, int column)
{
    constexpr PixelBytes bytes = pixel_bytes(layout);
    const uint8_t *pixel = row + static_cast<ptrdiff_t>(column) * bytes.size;
    return {pixel[bytes.red], pixel[bytes.green], pixel[bytes.blue]};
}

// No clamp is needed: black gives 540928 >> 15 = 16 and white (28141 * 255 + 540928) >> 15 = 235,
// so the cast to a byte loses nothing.
uint8_t luma_of(Rgb pixel)
{
    return static_cast<uint8_t>(
        (kLumaRed * pixel.red + kLumaGreen * pixel.green + kLumaBlue * pixel.blue + kLumaOffset) >> kCoefficientBits);
}

// Takes the sum of four pixels, not their average, so rounding happens only once, in the shift. A
// pure blue block sums to 1020, and its Cb is (14392 * 1020 + 16842752) >> 17 = 240.
uint8_t chroma_of(Rgb block_sum, int red, int green, int blue)
{
    return static_cast<uint8_t>(
        (red * block_sum.red + green * block_sum.green + blue * block_sum.blue + kChromaOffset) >> kChromaBits);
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
        // With width 5 the last block starts at column 4 and has no column 5: writing it would go
        // past the row's samples.
        if (right != column) {
            rows.luma_top[right] = luma_of(block[1]);
            rows.luma_bottom[right] = luma_of(block[3]);
        }
        Rgb sum{0, 0, 0};
        for (const Rgb &pixel : block)
            sum = {sum.red + pixel.red, sum.green + pixel.green, sum.blue + pixel.blue};
        rows.cb[column / 2] = chroma_of(sum, kCbRed, kCbGreen, kCbBlue);
        rows.cr[column / 2] = chroma_of(sum, kCrRed, kCrGreen, kCrBlue);
    }
}

void repack_bgrx_scalar(const uint8_t *row, int first, int width, uint8_t *out)
{
    // `first` counts pixels, so the two pointers advance by different amounts: after 8 repacked
    // pixels, reading resumes at byte 32 and writing at byte 24.
    row += static_cast<ptrdiff_t>(first) * 4;
    out += static_cast<ptrdiff_t>(first) * 3;
    for (int column = first; column < width; ++column, row += 4, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
    }
}

// The one dispatch: every conversion finds a kernel's steps here.
VectorSteps vector_steps([[maybe_unused]] ConvertKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    return x86_vector_steps(kernel);
#else
    return {};
#endif
}

bool processor_runs(ConvertKernel kernel)
{
#if defined(__x86_64__) || defined(__i386__)
    return x86_processor_runs(kernel);
#else
    return kernel == ConvertKernel::scalar;
#endif
}

template <PackedLayout layout>
void convert_picture(ConvertKernel kernel, const PackedPicture &picture, uint8_t *const planes[3],
                     const int linesizes[3])
{
    const VectorSteps steps = vector_steps(kernel);
    const VectorColumns vector_columns = layout == PackedLayout::bgrx32 ? steps.bgrx_columns : steps.rgb24_columns;
    for (int row = 0; row < picture.height; row += 2) {
        // With height 5 the last pair is row 4 twice, filling chroma row 2.
        int below = row + 1 < picture.height ? row + 1 : row;
        int chroma_row = row / 2;
        // The casts make the offsets ptrdiff_t products, which do not overflow int on a large
        // frame where the type is wider.
        RowPair rows{picture.pixels + row * picture.stride,
                     picture.pixels + below * picture.stride,
                     planes[0] + static_cast<ptrdiff_t>(row) * linesizes[0],
                     planes[0] + static_cast<ptrdiff_t>(below) * linesizes[0],
                     planes[1] + static_cast<ptrdiff_t>(chroma_row) * linesizes[1],
                     planes[2] + static_cast<ptrdiff_t>(chroma_row) * linesizes[2]};
        // The count must be even, since the scalar code derives the chroma index from column / 2.
        // With AVX2 and width 21 it is 16, leaving columns 16 to 20 and chroma samples 8 to 10.
        int converted = vector_columns ? vector_columns(rows, picture.width) : 0;
        convert_columns_scalar<layout>(rows, converted, picture.width);
    }
}

// The kernel every conversion without one of its own runs: chosen once, and a
// static's initialisation is safe on any thread.
ConvertKernel dispatched_kernel()
{
    static const ConvertKernel best = frame_convert_best_kernel();
    return best;
}

}  // namespace

bool frame_convert_kernel_supported(ConvertKernel kernel)
{
    return processor_runs(kernel);
}

ConvertKernel frame_convert_best_kernel(void)
{
    // Ordered fastest first, as the first supported kernel wins.
    for (ConvertKernel kernel : {ConvertKernel::avx2, ConvertKernel::ssse3})
        if (frame_convert_kernel_supported(kernel))
            return kernel;
    return ConvertKernel::scalar;
}

void frame_convert_to_yuv420p(const PackedPicture &picture, uint8_t *const planes[3], const int linesizes[3])
{
    frame_convert_to_yuv420p_with(dispatched_kernel(), picture, planes, linesizes);
}

void frame_convert_to_yuv420p_with(ConvertKernel kernel, const PackedPicture &picture, uint8_t *const planes[3],
                                   const int linesizes[3])
{
    if (picture.width <= 0 || picture.height <= 0)
        return;
    // Running an unsupported kernel would execute instructions the processor lacks; scalar gives
    // the same bytes.
    if (!frame_convert_kernel_supported(kernel))
        kernel = ConvertKernel::scalar;
    if (picture.layout == PackedLayout::bgrx32)
        convert_picture<PackedLayout::bgrx32>(kernel, picture, planes, linesizes);
    else
        convert_picture<PackedLayout::rgb24>(kernel, picture, planes, linesizes);
}

void frame_convert_bgrx_to_rgb24(const uint8_t *row, int width, uint8_t *out)
{
    frame_convert_bgrx_to_rgb24_with(dispatched_kernel(), row, width, out);
}

void frame_convert_bgrx_to_rgb24_with(ConvertKernel kernel, const uint8_t *row, int width, uint8_t *out)
{
    if (!frame_convert_kernel_supported(kernel))
        kernel = ConvertKernel::scalar;
    const VectorRepack vector_repack = vector_steps(kernel).bgrx_to_rgb24;
    // A width of zero or less needs no check here, because neither loop then takes a step.
    repack_bgrx_scalar(row, vector_repack ? vector_repack(row, width, out) : 0, width, out);
}

#pragma once

// What the conversion's scalar code and its vector kernels share: the
// coefficients, where a pixel's channels sit, the rows one step works on, and
// the table through which the one dispatch hands out a kernel's steps. For
// frame_convert.cpp and the kernels under x86/ only.

#include <cstddef>
#include <cstdint>

#include "frame_convert.h"

namespace convert_kernels {

// BT.601 limited range: Y = 16 + 219/255 (0.299 R + 0.587 G + 0.114 B), and
// Cb, Cr = 128 + 224/255 of the scaled colour differences, as multiples of
// 2^-15. Each chroma row sums to zero, so every grey has Cb = Cr = 128.
constexpr int kCoefficientBits = 15;
constexpr int kLumaRed = 8414, kLumaGreen = 16519, kLumaBlue = 3208;
constexpr int kCbRed = -4857, kCbGreen = -9535, kCbBlue = 14392;
constexpr int kCrRed = 14392, kCrGreen = -12052, kCrBlue = -2340;

// swscale rounds luma twice (to 1/64, then to whole steps), which amounts to
// half a step plus 1/128 of one: the same offset makes the luma plane equal to
// swscale's (checked for all 2^24 colours with libswscale 6), still within 0.51
// of the exact value.
constexpr int32_t kLumaOffset = (16 << kCoefficientBits) + (1 << (kCoefficientBits - 1)) + (1 << 8);

// A chroma sample is computed from the sum of its block's four pixels, with
// two more bits to drop, and rounded to nearest.
constexpr int kChromaBits = kCoefficientBits + 2;
constexpr int32_t kChromaOffset = (128 << kChromaBits) + (1 << (kChromaBits - 1));

// Where the channels of one pixel sit in its bytes.
struct PixelBytes {
    int size;
    int red, green, blue;
};

constexpr PixelBytes pixel_bytes(PackedLayout layout)
{
    return layout == PackedLayout::bgrx32 ? PixelBytes{4, 2, 1, 0} : PixelBytes{3, 0, 1, 2};
}

// One pair of picture rows and the rows of the planes they fill. At an odd
// bottom edge both rows are the last one, read and written twice, which makes
// the chroma of that row come from its own pixels alone.
struct RowPair {
    const uint8_t *top, *bottom;
    uint8_t *luma_top, *luma_bottom;
    uint8_t *cb, *cr;
};

// A vector kernel converts whole steps of columns from column 0 and returns
// how many it converted; the scalar code does the rest.
using VectorColumns = int (*)(const RowPair &rows, int width);

// A vector kernel repacks whole steps of pixels from the start of a row and
// returns how many it repacked; the scalar code does the rest.
using VectorRepack = int (*)(const uint8_t *row, int width, uint8_t *out);

// The vector steps of one kernel; a null step leaves that conversion to the
// scalar code.
struct VectorSteps {
    VectorColumns bgrx_columns = nullptr;
    VectorColumns rgb24_columns = nullptr;
    VectorRepack bgrx_to_rgb24 = nullptr;
};

#if defined(__x86_64__) || defined(__i386__)
// x86/frame_convert_x86.cpp: whether this processor runs `kernel`, and the
// kernel's steps (none for the scalar one).
bool x86_processor_runs(ConvertKernel kernel);
VectorSteps x86_vector_steps(ConvertKernel kernel);
#endif

}  // namespace convert_kernels

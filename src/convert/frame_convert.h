#pragma once

// Conversion of a packed screen picture straight into the planes of a YUV
// 4:2:0 frame (an AVFrame's data and linesize), BT.601 limited range: Y 16-235,
// Cb and Cr 16-240. The luma plane is bit for bit what swscale gives for the
// same picture; each chroma sample comes from the average of its 2x2 block of
// pixels, rounded to nearest. Also the repacking of Bgrx32 rows into Rgb24,
// for grabs whose pixels cannot be handed on as they are. Every conversion
// runs the processor's fastest kernel, chosen once. Nothing is allocated, no
// state is kept: calls may run on any number of threads at once.

#include <cstddef>
#include <cstdint>

// Byte order of the pixels of a packed picture.
enum class PackedLayout {
    bgrx32,  // 4 bytes: blue, green, red, unused (X11 TrueColor 0x00RRGGBB read on a little-endian host)
    rgb24,   // 3 bytes: red, green, blue
};

// A picture that the conversion only reads.
struct PackedPicture {
    const uint8_t *pixels;  // first byte of the top row
    ptrdiff_t stride;       // bytes from the start of one row to the next, at least width pixels
    int width, height;      // in pixels; odd sizes are allowed
    PackedLayout layout;    // byte order of each pixel
};

// The versions of the conversion; every one gives the same bytes as `scalar`.
enum class ConvertKernel { scalar, ssse3, avx2 };

// Whether this processor can run `kernel`.
bool frame_convert_kernel_supported(ConvertKernel kernel);

// The fastest kernel this processor can run.
ConvertKernel frame_convert_best_kernel(void);

// Writes `picture` into `planes` (Y, Cb, Cr), whose rows are `linesizes` bytes
// apart: the Y plane holds width x height samples, each chroma plane
// ceil(width / 2) x ceil(height / 2). A chroma sample at an odd right or bottom
// edge comes from the pixels that its block has. Nothing outside those samples
// is read or written. An empty picture writes nothing.
void frame_convert_to_yuv420p(const PackedPicture &picture, uint8_t *const planes[3], const int linesizes[3]);

// The same with the given kernel, which must be supported; for tests and benchmarks.
void frame_convert_to_yuv420p_with(ConvertKernel kernel, const PackedPicture &picture, uint8_t *const planes[3],
                                   const int linesizes[3]);

// Writes the `width` Bgrx32 pixels at `row` as Rgb24 bytes to `out`, which
// holds width x 3 bytes; nothing past them is written.
void frame_convert_bgrx_to_rgb24(const uint8_t *row, int width, uint8_t *out);

// The same with the given kernel, which must be supported; for tests.
void frame_convert_bgrx_to_rgb24_with(ConvertKernel kernel, const uint8_t *row, int width, uint8_t *out);

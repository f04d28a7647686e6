// The packed-picture to YUV 4:2:0 conversion: every kernel against an exact
// BT.601 reference on random pictures of many sizes and strides, with guard
// bytes around every plane; the vector kernels against the scalar one; and the
// result against swscale, today's converter, on rendered text and gradients.
// The repacking of BGRX rows into RGB24 the same way, kernel by kernel.

#include <gtest/gtest.h>

#include "frame_convert.h"

#include <pango/pangocairo.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr ConvertKernel kAllKernels[] = {ConvertKernel::scalar, ConvertKernel::ssse3, ConvertKernel::avx2};
constexpr PackedLayout kLayouts[] = {PackedLayout::bgrx32, PackedLayout::rgb24};

const char *kernel_name(ConvertKernel kernel)
{
    switch (kernel) {
    case ConvertKernel::avx2:
        return "AVX2";
    case ConvertKernel::ssse3:
        return "SSSE3";
    case ConvertKernel::scalar:
        break;
    }
    return "scalar";
}

const char *layout_name(PackedLayout layout)
{
    return layout == PackedLayout::bgrx32 ? "BGRX" : "RGB24";
}

std::vector<ConvertKernel> supported_kernels()
{
    std::vector<ConvertKernel> kernels;
    for (ConvertKernel kernel : kAllKernels)
        if (frame_convert_kernel_supported(kernel))
            kernels.push_back(kernel);
    return kernels;
}

int bytes_per_pixel(PackedLayout layout)
{
    return layout == PackedLayout::bgrx32 ? 4 : 3;
}

int chroma_size(int luma_size)
{
    return (luma_size + 1) / 2;
}

// ---- pictures --------------------------------------------------------------

// A packed picture in a buffer that ends where its last row ends, so that the
// address sanitizer reports any read past the picture.
struct Source {
    std::vector<uint8_t> bytes;
    PackedPicture picture;
};

// `fill` gives every byte, including the row padding and the unused byte of BGRX.
template <class Fill> Source make_source(int width, int height, int row_padding, PackedLayout layout, Fill fill)
{
    int row_bytes = width * bytes_per_pixel(layout);
    ptrdiff_t stride = row_bytes + row_padding;
    Source source;
    source.bytes.resize(height > 0 ? static_cast<size_t>(stride) * (height - 1) + row_bytes : 0);
    std::generate(source.bytes.begin(), source.bytes.end(), fill);
    source.picture = {source.bytes.data(), stride, width, height, layout};
    return source;
}

// Random bytes, or random extremes (each channel 0 or 255), where every sum
// reaches its limits.
Source random_source(int width, int height, int row_padding, PackedLayout layout, uint32_t seed, bool extremes)
{
    std::mt19937 random(seed);
    return make_source(width, height, row_padding, layout, [&] {
        uint8_t byte = static_cast<uint8_t>(random());
        return extremes ? static_cast<uint8_t>(byte & 1 ? 255 : 0) : byte;
    });
}

struct Rgb {
    double red, green, blue;
};

// Byte offsets of red, green and blue in a pixel.
struct ChannelOffsets {
    int red, green, blue;
};

ChannelOffsets channel_offsets(PackedLayout layout)
{
    return layout == PackedLayout::bgrx32 ? ChannelOffsets{2, 1, 0} : ChannelOffsets{0, 1, 2};
}

const uint8_t *pixel_bytes(const PackedPicture &picture, int column, int row)
{
    return picture.pixels + row * picture.stride + column * bytes_per_pixel(picture.layout);
}

Rgb pixel_at(const PackedPicture &picture, int column, int row)
{
    const uint8_t *pixel = pixel_bytes(picture, column, row);
    ChannelOffsets at = channel_offsets(picture.layout);
    return {double(pixel[at.red]), double(pixel[at.green]), double(pixel[at.blue])};
}

// A copy in packed 24-bit rows without padding: RGB24 as the recorder hands
// frames out today, or BGR24.
std::vector<uint8_t> tight_24bit(const PackedPicture &picture, bool blue_first = false)
{
    ChannelOffsets at = channel_offsets(picture.layout);
    const int order[3] = {blue_first ? at.blue : at.red, at.green, blue_first ? at.red : at.blue};
    std::vector<uint8_t> packed(static_cast<size_t>(picture.width) * picture.height * 3);
    uint8_t *out = packed.data();
    for (int row = 0; row < picture.height; ++row) {
        for (int column = 0; column < picture.width; ++column) {
            const uint8_t *pixel = pixel_bytes(picture, column, row);
            for (int channel : order)
                *out++ = pixel[channel];
        }
    }
    return packed;
}

// ---- planes ----------------------------------------------------------------

struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;

    uint8_t at(int column, int row) const { return samples[static_cast<size_t>(row) * width + column]; }
};

struct Yuv420 {
    Plane planes[3];  // Y, Cb, Cr
};

constexpr const char *kPlaneNames[3] = {"Y", "Cb", "Cr"};
constexpr uint8_t kGuard = 0;  // below every sample the conversion can write (16)
constexpr int kGuardBytes = 64;

// Destination planes, each in a buffer of its own with guard bytes before and
// after it and padding at the end of every row: the conversion must write
// exactly the samples and leave every other byte as it was.
class GuardedPlanes {
public:
    GuardedPlanes(int width, int height, int row_padding)
    {
        for (int index = 0; index < 3; ++index) {
            int plane_width = index == 0 ? width : chroma_size(width);
            int plane_height = index == 0 ? height : chroma_size(height);
            sizes_[index] = {plane_width, plane_height};
            linesize_[index] = plane_width + row_padding;
            storage_[index].assign(2 * kGuardBytes + static_cast<size_t>(linesize_[index]) * plane_height, kGuard);
            data_[index] = storage_[index].data() + kGuardBytes;
        }
    }

    uint8_t *const *data() const { return data_; }
    const int *linesize() const { return linesize_; }

    Yuv420 samples() const
    {
        Yuv420 yuv;
        for (int index = 0; index < 3; ++index) {
            Plane &plane = yuv.planes[index];
            plane.width = sizes_[index].width;
            plane.height = sizes_[index].height;
            for (int row = 0; row < plane.height; ++row) {
                const uint8_t *start = data_[index] + static_cast<ptrdiff_t>(row) * linesize_[index];
                plane.samples.insert(plane.samples.end(), start, start + plane.width);
            }
        }
        return yuv;
    }

    // The number of bytes outside the samples that no longer hold the guard value.
    int touched_guards() const
    {
        int touched = 0;
        for (int index = 0; index < 3; ++index) {
            for (size_t offset = 0; offset < storage_[index].size(); ++offset) {
                ptrdiff_t position = static_cast<ptrdiff_t>(offset) - kGuardBytes;
                bool sample = position >= 0 && position / linesize_[index] < sizes_[index].height &&
                              position % linesize_[index] < sizes_[index].width;
                touched += !sample && storage_[index][offset] != kGuard;
            }
        }
        return touched;
    }

private:
    struct Size {
        int width, height;
    };
    Size sizes_[3];
    int linesize_[3];
    uint8_t *data_[3];
    std::vector<uint8_t> storage_[3];
};

Yuv420 convert_guarded(ConvertKernel kernel, const PackedPicture &picture, int row_padding, int *touched_guards)
{
    GuardedPlanes planes(picture.width, picture.height, row_padding);
    frame_convert_to_yuv420p_with(kernel, picture, planes.data(), planes.linesize());
    *touched_guards = planes.touched_guards();
    return planes.samples();
}

// ---- the exact conversion --------------------------------------------------

double exact_luma(Rgb pixel)
{
    return 16 + 219.0 / 255 * (0.299 * pixel.red + 0.587 * pixel.green + 0.114 * pixel.blue);
}

double exact_cb(Rgb pixel)
{
    return 128 + 224.0 / 255 * (pixel.blue - (0.299 * pixel.red + 0.587 * pixel.green + 0.114 * pixel.blue)) / 1.772;
}

double exact_cr(Rgb pixel)
{
    return 128 + 224.0 / 255 * (pixel.red - (0.299 * pixel.red + 0.587 * pixel.green + 0.114 * pixel.blue)) / 1.402;
}

// The mean colour of the pixels of a chroma sample's block that the picture has.
Rgb block_mean(const PackedPicture &picture, int chroma_column, int chroma_row)
{
    Rgb sum{0, 0, 0};
    int count = 0;
    for (int row = 2 * chroma_row; row < std::min(2 * chroma_row + 2, picture.height); ++row) {
        for (int column = 2 * chroma_column; column < std::min(2 * chroma_column + 2, picture.width); ++column) {
            Rgb pixel = pixel_at(picture, column, row);
            sum = {sum.red + pixel.red, sum.green + pixel.green, sum.blue + pixel.blue};
            ++count;
        }
    }
    return {sum.red / count, sum.green / count, sum.blue / count};
}

// Each plane's exact values, unrounded.
struct ExactYuv {
    std::vector<double> planes[3];
};

ExactYuv exact_conversion(const PackedPicture &picture)
{
    ExactYuv exact;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column)
            exact.planes[0].push_back(exact_luma(pixel_at(picture, column, row)));
    for (int row = 0; row < chroma_size(picture.height); ++row) {
        for (int column = 0; column < chroma_size(picture.width); ++column) {
            Rgb mean = block_mean(picture, column, row);
            exact.planes[1].push_back(exact_cb(mean));
            exact.planes[2].push_back(exact_cr(mean));
        }
    }
    return exact;
}

// How far a plane is from the exact values.
struct ErrorFigures {
    double largest_from_rounded = 0;  // against the exact value rounded to nearest
    double signed_sum = 0;            // of (sample - exact value)
    size_t count = 0;

    void add(const Plane &plane, const std::vector<double> &exact)
    {
        for (size_t i = 0; i < exact.size(); ++i) {
            largest_from_rounded = std::max(largest_from_rounded, std::abs(plane.samples[i] - std::round(exact[i])));
            signed_sum += plane.samples[i] - exact[i];
        }
        count += exact.size();
    }
    double mean() const { return count ? signed_sum / double(count) : 0; }
};

// ---- swscale, and comparing pictures -----------------------------------------

struct Deleter {
    void operator()(SwsContext *p) const { sws_freeContext(p); }
    void operator()(cairo_surface_t *p) const { cairo_surface_destroy(p); }
    void operator()(cairo_t *p) const { cairo_destroy(p); }
    void operator()(cairo_pattern_t *p) const { cairo_pattern_destroy(p); }
    void operator()(PangoLayout *p) const { g_object_unref(p); }
    void operator()(PangoFontDescription *p) const { pango_font_description_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Deleter>;

Plane empty_plane(int width, int height)
{
    return {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
}

// swscale from tight packed rows into YUV 4:2:0 at the same size.
Yuv420 swscale_to_yuv420p(const std::vector<uint8_t> &packed, AVPixelFormat format, int width, int height, int flags)
{
    Owned<SwsContext> scaler(
        sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr));
    Yuv420 yuv{{empty_plane(width, height), empty_plane(chroma_size(width), chroma_size(height)),
                empty_plane(chroma_size(width), chroma_size(height))}};
    if (!scaler)
        return yuv;
    const uint8_t *source[1] = {packed.data()};
    int source_stride[1] = {static_cast<int>(packed.size() / height)};
    uint8_t *planes[3];
    int linesizes[3];
    for (int index = 0; index < 3; ++index) {
        planes[index] = yuv.planes[index].samples.data();
        linesizes[index] = yuv.planes[index].width;
    }
    sws_scale(scaler.get(), source, source_stride, 0, height, planes, linesizes);
    return yuv;
}

// What a player shows: the planes back in RGB24 through swscale.
std::vector<uint8_t> displayed_rgb24(const Yuv420 &yuv)
{
    int width = yuv.planes[0].width, height = yuv.planes[0].height;
    Owned<SwsContext> scaler(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB24,
                                            SWS_BICUBIC, nullptr, nullptr, nullptr));
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    const uint8_t *planes[3];
    int linesizes[3];
    for (int index = 0; index < 3; ++index) {
        planes[index] = yuv.planes[index].samples.data();
        linesizes[index] = yuv.planes[index].width;
    }
    uint8_t *out[1] = {rgb.data()};
    int out_stride[1] = {width * 3};
    if (scaler)
        sws_scale(scaler.get(), planes, linesizes, 0, height, out, out_stride);
    return rgb;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i)
        squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (squares == 0)
        return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

int largest_difference(const Plane &a, const Plane &b)
{
    int largest = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        largest = std::max(largest, std::abs(a.samples[i] - b.samples[i]));
    return largest;
}

// PSNR of each plane, and of all samples together.
struct PlanePsnr {
    double plane[3];
    double all;
};

PlanePsnr compare_planes(const Yuv420 &a, const Yuv420 &b)
{
    PlanePsnr figures{};
    std::vector<uint8_t> all_a, all_b;
    for (int index = 0; index < 3; ++index) {
        figures.plane[index] = psnr(a.planes[index].samples, b.planes[index].samples);
        all_a.insert(all_a.end(), a.planes[index].samples.begin(), a.planes[index].samples.end());
        all_b.insert(all_b.end(), b.planes[index].samples.begin(), b.planes[index].samples.end());
    }
    figures.all = psnr(all_a, all_b);
    return figures;
}

std::string describe(const PlanePsnr &figures)
{
    char text[128];
    snprintf(text, sizeof text, "Y %.2f dB, Cb %.2f dB, Cr %.2f dB, all samples %.2f dB", figures.plane[0],
             figures.plane[1], figures.plane[2], figures.all);
    return text;
}

// ---- rendered scenes ---------------------------------------------------------

constexpr int kSceneWidth = 1280;
constexpr int kSceneHeight = 720;

void paint_gradients(cairo_t *cr)
{
    Owned<cairo_pattern_t> across(cairo_pattern_create_linear(0, 0, kSceneWidth, kSceneHeight));
    cairo_pattern_add_color_stop_rgb(across.get(), 0.0, 0.10, 0.20, 0.80);
    cairo_pattern_add_color_stop_rgb(across.get(), 0.5, 0.90, 0.90, 0.20);
    cairo_pattern_add_color_stop_rgb(across.get(), 1.0, 0.80, 0.10, 0.30);
    cairo_set_source(cr, across.get());
    cairo_paint(cr);
    Owned<cairo_pattern_t> round(cairo_pattern_create_radial(900, 300, 20, 900, 300, 320));
    cairo_pattern_add_color_stop_rgba(round.get(), 0.0, 0.0, 0.9, 0.6, 1.0);
    cairo_pattern_add_color_stop_rgba(round.get(), 1.0, 0.6, 0.0, 0.9, 0.0);
    cairo_set_source(cr, round.get());
    cairo_paint(cr);
}

enum class Scene { Gradients, WindowText, DenseSaturatedText };

// Lines of text at the sizes of a desktop's windows, in saturated and plain
// colours, on the gradients and on flat window-like panels.
void paint_window_text(cairo_t *cr)
{
    struct Panel {
        double x, y, width, height, red, green, blue;
    };
    const Panel panels[] = {{640, 40, 600, 300, 0.96, 0.96, 0.96}, {640, 380, 600, 300, 0.12, 0.14, 0.20}};
    for (const Panel &panel : panels) {
        cairo_set_source_rgb(cr, panel.red, panel.green, panel.blue);
        cairo_rectangle(cr, panel.x, panel.y, panel.width, panel.height);
        cairo_fill(cr);
    }
    const double colours[][3] = {{0, 0, 0}, {1, 1, 1}, {0.8, 0, 0}, {0, 0.6, 0}, {0, 0.2, 0.9}, {0.7, 0, 0.7}};
    const char *fonts[] = {"DejaVu Sans 9", "DejaVu Sans 11", "DejaVu Sans Mono 10", "DejaVu Serif 13"};
    Owned<PangoLayout> layout(pango_cairo_create_layout(cr));
    pango_layout_set_text(layout.get(), "00:42  screenrecording_20240101_120000.mp4  The quick brown fox", -1);
    for (int line = 0; line < 34; ++line) {
        Owned<PangoFontDescription> font(pango_font_description_from_string(fonts[line / 2 % 4]));
        pango_layout_set_font_description(layout.get(), font.get());
        const double *colour = colours[(line / 2 + line % 2 * 3) % 6];
        cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
        cairo_move_to(cr, 8 + (line % 2) * 640, 6 + (line / 2) * 42);
        pango_cairo_show_layout(cr, layout.get());
    }
}

// The hardest case for chroma: bold text in pure red, green, blue and
// magenta, line under line, on the gradients.
void paint_dense_saturated_text(cairo_t *cr)
{
    const double colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}};
    Owned<PangoLayout> layout(pango_cairo_create_layout(cr));
    Owned<PangoFontDescription> font(pango_font_description_from_string("DejaVu Serif Bold 14"));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), "The quick brown fox jumps over the lazy dog 0123456789 The quick brown fox",
                          -1);
    for (int line = 0; line < 37; ++line) {
        const double *colour = colours[line % 4];
        cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
        cairo_move_to(cr, 4 + line % 3 * 3, 2 + line * 19);
        pango_cairo_show_layout(cr, layout.get());
    }
}

// A scene in the X server's 32-bit layout: a cairo RGB24 surface holds each
// pixel as 0x00RRGGBB in host order.
Source render_scene(Scene scene)
{
    Owned<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSceneWidth, kSceneHeight));
    {
        Owned<cairo_t> cr(cairo_create(surface.get()));
        paint_gradients(cr.get());
        if (scene == Scene::WindowText)
            paint_window_text(cr.get());
        else if (scene == Scene::DenseSaturatedText)
            paint_dense_saturated_text(cr.get());
    }
    cairo_surface_flush(surface.get());
    const uint8_t *pixels = cairo_image_surface_get_data(surface.get());
    size_t size = static_cast<size_t>(cairo_image_surface_get_stride(surface.get())) * kSceneHeight;
    size_t next = 0;
    return make_source(kSceneWidth, kSceneHeight, cairo_image_surface_get_stride(surface.get()) - kSceneWidth * 4,
                       PackedLayout::bgrx32, [&] { return next < size ? pixels[next++] : uint8_t(0); });
}

Yuv420 convert(const PackedPicture &picture)
{
    int touched = 0;
    Yuv420 yuv = convert_guarded(frame_convert_best_kernel(), picture, 0, &touched);
    EXPECT_EQ(touched, 0);
    return yuv;
}

// ---- tests -------------------------------------------------------------------

struct Shape {
    int width, height;
    int source_padding;  // bytes after each source row
    int plane_padding;   // bytes after each row of every plane
};

// One pixel, one row, one column; less than one vector step, exact steps and
// every tail length; odd widths and heights; unaligned strides; a 1080p strip.
constexpr Shape kShapes[] = {
    {1, 1, 0, 0},   {2, 2, 0, 0},   {3, 1, 5, 1},    {1, 3, 0, 2},    {2, 5, 1, 0},    {5, 7, 3, 3},
    {7, 2, 0, 0},   {8, 2, 0, 0},   {9, 3, 2, 1},    {15, 3, 1, 0},   {16, 2, 0, 0},   {17, 5, 7, 5},
    {23, 4, 0, 0},  {24, 4, 0, 0},  {31, 9, 2, 0},   {32, 6, 0, 16},  {33, 4, 0, 0},   {47, 6, 13, 3},
    {64, 64, 0, 0}, {99, 17, 3, 1}, {127, 33, 9, 7}, {1366, 9, 4, 2}, {1920, 6, 0, 0},
};

// Every kernel, layout and shape, on random bytes and on extremes: each sample
// within one step of the exact value rounded, no bias, nothing written outside
// the samples; the vector kernels give exactly the scalar kernel's bytes.
TEST(FrameConvert, EveryKernelMatchesTheExactConversionAndTheScalarKernel)
{
    ErrorFigures figures[3];
    for (PackedLayout layout : kLayouts) {
        for (const Shape &shape : kShapes) {
            for (bool extremes : {false, true}) {
                Source source = random_source(shape.width, shape.height, shape.source_padding, layout,
                                              static_cast<uint32_t>(shape.width * 1000 + shape.height), extremes);
                ExactYuv exact = exact_conversion(source.picture);
                Yuv420 scalar;
                for (ConvertKernel kernel : supported_kernels()) {
                    SCOPED_TRACE(std::string(kernel_name(kernel)) + " " + layout_name(layout) + " " +
                                 std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                                 (extremes ? " extremes" : " random"));
                    int touched = 0;
                    Yuv420 yuv = convert_guarded(kernel, source.picture, shape.plane_padding, &touched);
                    EXPECT_EQ(touched, 0) << "bytes written outside the planes' samples";
                    for (int index = 0; index < 3; ++index) {
                        ErrorFigures plane_figures;
                        plane_figures.add(yuv.planes[index], exact.planes[index]);
                        EXPECT_LE(plane_figures.largest_from_rounded, 1) << kPlaneNames[index];
                        if (!extremes)
                            figures[index].add(yuv.planes[index], exact.planes[index]);
                    }
                    if (kernel == ConvertKernel::scalar)
                        scalar = yuv;
                    for (int index = 0; index < 3; ++index)
                        EXPECT_EQ(yuv.planes[index].samples, scalar.planes[index].samples)
                            << kPlaneNames[index] << " differs from the scalar kernel";
                }
            }
        }
    }
    for (int index = 0; index < 3; ++index) {
        printf("%s against the exact value: at most %.0f from it rounded, mean error %+.4f over %zu samples\n",
               kPlaneNames[index], figures[index].largest_from_rounded, figures[index].mean(), figures[index].count);
        EXPECT_LT(std::abs(figures[index].mean()), 0.02) << kPlaneNames[index] << " is biased";
    }
}

// The corners of the colour cube and greys land on the textbook BT.601 studio
// values: black 16, white 235, no colour 128, full red, green and blue at the
// chroma limits 16-240.
TEST(FrameConvert, PrimaryColoursAndGreysGiveTheTextbookValues)
{
    struct Colour {
        uint8_t red, green, blue;
        int y, cb, cr;
    };
    const Colour colours[] = {
        {0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128}, {128, 128, 128, 126, 128, 128},
        {255, 0, 0, 81, 90, 240},    {0, 255, 0, 145, 54, 34},       {0, 0, 255, 41, 240, 110},
        {255, 255, 0, 210, 16, 146}, {0, 255, 255, 170, 166, 16},    {255, 0, 255, 106, 202, 222},
    };
    for (PackedLayout layout : kLayouts) {
        for (ConvertKernel kernel : supported_kernels()) {
            for (const Colour &colour : colours) {
                SCOPED_TRACE(std::string(kernel_name(kernel)) + " " + layout_name(layout) + " colour " +
                             std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
                             std::to_string(colour.blue));
                const uint8_t bgrx[4] = {colour.blue, colour.green, colour.red, 0};
                const uint8_t rgb[3] = {colour.red, colour.green, colour.blue};
                const uint8_t *pixel = layout == PackedLayout::bgrx32 ? bgrx : rgb;
                int byte = 0;
                Source source = make_source(36, 4, 0, layout, [&] { return pixel[byte++ % bytes_per_pixel(layout)]; });
                int touched = 0;
                Yuv420 yuv = convert_guarded(kernel, source.picture, 0, &touched);
                EXPECT_EQ(touched, 0);
                const int expected[3] = {colour.y, colour.cb, colour.cr};
                for (int index = 0; index < 3; ++index)
                    for (uint8_t sample : yuv.planes[index].samples)
                        ASSERT_EQ(sample, expected[index]) << kPlaneNames[index];
            }
        }
    }
}

// At an odd right or bottom edge a chroma sample comes from the pixels its
// block has, not from a neighbour's: a one-pixel red border on black gives
// pure red chroma in the last column and row.
TEST(FrameConvert, OddEdgeBlocksTakeTheirChromaFromTheirOwnPixels)
{
    for (PackedLayout layout : kLayouts) {
        for (ConvertKernel kernel : supported_kernels()) {
            SCOPED_TRACE(std::string(kernel_name(kernel)) + " " + layout_name(layout));
            const int width = 33, height = 5;
            int byte = 0;
            Source source = make_source(width, height, 0, layout, [&] {
                int pixel = byte / bytes_per_pixel(layout), channel = byte % bytes_per_pixel(layout);
                ++byte;
                bool border = pixel % width == width - 1 || pixel / width == height - 1;
                int red_byte = layout == PackedLayout::bgrx32 ? 2 : 0;
                return uint8_t(border && channel == red_byte ? 255 : 0);
            });
            int touched = 0;
            Yuv420 yuv = convert_guarded(kernel, source.picture, 3, &touched);
            EXPECT_EQ(touched, 0);
            const Plane &cb = yuv.planes[1], &cr = yuv.planes[2];
            for (int row = 0; row < cb.height; ++row) {
                for (int column = 0; column < cb.width; ++column) {
                    bool edge = column == cb.width - 1 || row == cb.height - 1;
                    EXPECT_EQ(cb.at(column, row), edge ? 90 : 128) << column << "," << row;
                    EXPECT_EQ(cr.at(column, row), edge ? 240 : 128) << column << "," << row;
                }
            }
        }
    }
}

TEST(FrameConvert, EmptyPictureWritesNothing)
{
    for (const Shape &shape : {Shape{0, 4, 0, 0}, Shape{6, 0, 0, 0}, Shape{-2, 2, 0, 0}}) {
        Source source =
            random_source(std::max(shape.width, 0), std::max(shape.height, 0), 0, PackedLayout::rgb24, 7, false);
        source.picture.width = shape.width;
        GuardedPlanes planes(8, 8, 0);
        frame_convert_to_yuv420p(source.picture, planes.data(), planes.linesize());
        EXPECT_EQ(planes.touched_guards(), 0);
        for (const Plane &plane : planes.samples().planes)
            for (uint8_t sample : plane.samples)
                EXPECT_EQ(sample, kGuard);
    }
}

// The processor's features as the kernel reports them: the words of the
// first "flags" line of /proc/cpuinfo (none on a processor without one).
std::vector<std::string> processor_flags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0 || line.find(':') == std::string::npos)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
    return {};
}

// Each kernel runs where the processor has what it needs, and the conversion
// takes the fastest of them: AVX2, else SSSE3, else the scalar code.
TEST(FrameConvert, TheFastestKernelTheProcessorRunsIsChosen)
{
    const std::vector<std::string> flags = processor_flags();
    const auto has = [&flags](const char *flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
    const bool avx2 = has("avx2"), ssse3 = has("ssse3");
    EXPECT_TRUE(frame_convert_kernel_supported(ConvertKernel::scalar));
    EXPECT_EQ(frame_convert_kernel_supported(ConvertKernel::ssse3), ssse3);
    EXPECT_EQ(frame_convert_kernel_supported(ConvertKernel::avx2), avx2);
    const ConvertKernel fastest = avx2 ? ConvertKernel::avx2 : ssse3 ? ConvertKernel::ssse3 : ConvertKernel::scalar;
    EXPECT_STREQ(kernel_name(frame_convert_best_kernel()), kernel_name(fastest))
        << "the processor has" << (avx2 ? " avx2" : "") << (ssse3 ? " ssse3" : "") << (avx2 || ssse3 ? "" : " neither");
}

// The repacking of BGRX rows into RGB24: every kernel gives each pixel's red,
// green and blue in that order, drops the fourth byte, and writes nothing past
// the row, at every width around its vector steps. The row ends where its
// buffer does, so that the address sanitizer sees a read past it.
TEST(FrameConvert, BgrxRowsRepackIntoRgb24WithEveryKernel)
{
    constexpr uint8_t kGuard = 0xa5;
    std::mt19937 random(7);
    for (ConvertKernel kernel : supported_kernels()) {
        for (int width = 0; width <= 37; ++width) {
            SCOPED_TRACE(std::string(kernel_name(kernel)) + " width " + std::to_string(width));
            std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
            for (uint8_t &byte : row)
                byte = static_cast<uint8_t>(random());
            std::vector<uint8_t> out(static_cast<size_t>(width) * 3 + 16, kGuard);
            frame_convert_bgrx_to_rgb24_with(kernel, row.data(), width, out.data());
            for (int column = 0; column < width; ++column) {
                const uint8_t *pixel = &row[static_cast<size_t>(column) * 4];
                const uint8_t *rgb = &out[static_cast<size_t>(column) * 3];
                ASSERT_EQ((std::vector<uint8_t>{rgb[0], rgb[1], rgb[2]}),
                          (std::vector<uint8_t>{pixel[2], pixel[1], pixel[0]}))
                    << "pixel " << column;
            }
            for (size_t i = static_cast<size_t>(width) * 3; i < out.size(); ++i)
                ASSERT_EQ(out[i], kGuard) << "byte " << i << " past the row written";
        }
    }
}

// Calls on several threads at once, the first ones racing to pick the kernel,
// each give the single-threaded result.
TEST(FrameConvert, ConcurrentCallsGiveTheSameResult)
{
    Source source = random_source(641, 361, 12, PackedLayout::bgrx32, 11, false);
    int touched = 0;
    Yuv420 expected = convert_guarded(ConvertKernel::scalar, source.picture, 0, &touched);
    constexpr int kThreads = 6;
    std::vector<Yuv420> results(kThreads);
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([&, n] {
            GuardedPlanes planes(641, 361, 5);
            for (int repeat = 0; repeat < 20; ++repeat)
                frame_convert_to_yuv420p(source.picture, planes.data(), planes.linesize());
            results[n] = planes.samples();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const Yuv420 &result : results)
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(result.planes[index].samples, expected.planes[index].samples) << kPlaneNames[index];
}

int differing_samples(const Plane &a, const Plane &b)
{
    int differing = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        differing += a.samples[i] != b.samples[i];
    return differing;
}

// Luma is today's: swscale's bicubic path from RGB24 gives the same samples,
// for every colour and from both layouts; its unscaled BGR24 path, which
// truncates, stays within one step.
TEST(FrameConvert, LumaEqualsSwscale)
{
    Source every_colour = make_source(4096, 4096, 0, PackedLayout::rgb24, [byte = 0u]() mutable {
        uint32_t colour = byte / 3, channel = byte++ % 3;
        return static_cast<uint8_t>(colour >> (16 - 8 * channel));
    });
    Yuv420 ours = convert(every_colour.picture);
    Yuv420 bicubic = swscale_to_yuv420p(every_colour.bytes, AV_PIX_FMT_RGB24, 4096, 4096, SWS_BICUBIC);
    EXPECT_EQ(differing_samples(ours.planes[0], bicubic.planes[0]), 0) << "every colour";

    Source random = random_source(1920, 64, 8, PackedLayout::bgrx32, 5, false);
    ours = convert(random.picture);
    bicubic = swscale_to_yuv420p(tight_24bit(random.picture), AV_PIX_FMT_RGB24, 1920, 64, SWS_BICUBIC);
    EXPECT_EQ(differing_samples(ours.planes[0], bicubic.planes[0]), 0) << "random BGRX";
    Yuv420 unscaled = swscale_to_yuv420p(tight_24bit(random.picture, true), AV_PIX_FMT_BGR24, 1920, 64, SWS_BICUBIC);
    EXPECT_LE(largest_difference(ours.planes[0], unscaled.planes[0]), 1) << "random BGRX";
}

// Against today's path on what a screen shows. Luma is the same; chroma comes
// from the 2x2 block mean, where swscale's bicubic filter spans several blocks:
// on smooth gradients the two agree to well over 45 dB, on the edges of
// saturated text they part more, most on dense bold text in pure colours.
// There the new chroma is no further from the screen than today's: both
// pictures, shown as a player shows them, are compared with the original pixels.
TEST(FrameConvert, CloseToTodaysPathOnTextAndGradients)
{
    struct SceneCase {
        Scene scene;
        const char *name;
        double chroma_floor, all_samples_floor;  // dB
    };
    const SceneCase cases[] = {{Scene::Gradients, "gradients", 45, 45},
                               {Scene::WindowText, "window text", 40, 45},
                               {Scene::DenseSaturatedText, "dense saturated bold text", 35, 40}};
    for (const SceneCase &scene : cases) {
        SCOPED_TRACE(scene.name);
        Source source = render_scene(scene.scene);
        std::vector<uint8_t> rgb = tight_24bit(source.picture);
        Yuv420 ours = convert(source.picture);
        Yuv420 today = swscale_to_yuv420p(rgb, AV_PIX_FMT_RGB24, kSceneWidth, kSceneHeight, SWS_BICUBIC);
        PlanePsnr figures = compare_planes(ours, today);
        double ours_shown = psnr(displayed_rgb24(ours), rgb), today_shown = psnr(displayed_rgb24(today), rgb);
        Yuv420 unscaled = swscale_to_yuv420p(tight_24bit(source.picture, true), AV_PIX_FMT_BGR24, kSceneWidth,
                                             kSceneHeight, SWS_BICUBIC);
        printf("%s: PSNR against swscale bicubic: %s\n", scene.name, describe(figures).c_str());
        printf("  against swscale unscaled BGR24: %s\n", describe(compare_planes(ours, unscaled)).c_str());
        printf("  shown on screen against the original pixels: %.2f dB, today's path %.2f dB\n", ours_shown,
               today_shown);
        EXPECT_GE(figures.plane[0], 45);
        EXPECT_GE(figures.plane[1], scene.chroma_floor);
        EXPECT_GE(figures.plane[2], scene.chroma_floor);
        EXPECT_GE(figures.all, scene.all_samples_floor);
        EXPECT_GE(ours_shown, today_shown - 0.05);
    }
}

}  // namespace

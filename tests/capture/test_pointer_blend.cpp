// The pointer's blend on its own, without an X server: the arithmetic against
// the spelled-out rule for every value, and placement, clipping and untouched
// bytes in both frame layouts the recorder works with (RGB24 frames and the
// 32-bit BGRX shared-memory image).

// GoogleTest before Xlib, whose None macro clashes with a GoogleTest name.
#include <gtest/gtest.h>

#include "pointer.h"
#include "test_pointer_support.h"

#include <string>

using namespace pointer_test;

namespace {

PointerImage image_of(const Shape &shape)
{
    std::vector<unsigned long> argb(shape.argb.begin(), shape.argb.end());
    return pointer_image_from_argb(argb.data(), shape.width, shape.height, shape.hot_x, shape.hot_y);
}

TEST(PointerImageFromArgb, TakesTheLow32BitsAsPremultipliedArgb)
{
    // Xlib widens each 32-bit value to an unsigned long, on 64-bit systems
    // with its sign: the upper half may hold anything.
    const unsigned long argb[] = {0xFFFFFFFF80402010ul, 0x00000000FF0000FFul, 0x1234567800000000ul};
    PointerImage image = pointer_image_from_argb(argb, 3, 1, 2, 0);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.hot_x, 2);
    EXPECT_EQ(image.hot_y, 0);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0x40, 0x20, 0x10, 0x80, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}));
}

// Every premultiplied colour at every alpha over every frame value: one row of
// 256 frame pixels holding 0..255, under a row of the same pointer pixel.
TEST(PointerBlend, EveryValueFollowsTheRule)
{
    std::vector<unsigned char> row(256 * 3);
    int mismatches = 0;
    for (unsigned alpha = 0; alpha < 256; ++alpha) {
        for (unsigned colour = 0; colour <= alpha; ++colour) {
            for (int i = 0; i < 256; ++i)
                row[i * 3] = row[i * 3 + 1] = row[i * 3 + 2] = static_cast<unsigned char>(i);
            uint32_t pixel = alpha << 24 | colour << 16 | colour << 8 | colour;
            Shape shape{256, 1, 0, 0, std::vector<uint32_t>(256, pixel)};
            pointer_blend(image_of(shape), 0, 0, {row.data(), row.size(), kRgb24Layout, 0, 0, 256, 1});
            for (unsigned under = 0; under < 256; ++under) {
                unsigned char expected = blend_reference(colour, alpha, under);
                if (row[under * 3] != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "colour " << colour << " alpha " << alpha << " over " << under << ": "
                                  << int(row[under * 3]) << " instead of " << int(expected);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PointerBlend, ColourAboveItsAlphaSaturates)
{
    unsigned char pixel[3] = {200, 200, 200};
    Shape shape{1, 1, 0, 0, {0x80FF0000}};
    pointer_blend(image_of(shape), 0, 0, {pixel, 3, kRgb24Layout, 0, 0, 1, 1});
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 100);
}

struct Layout {
    const char *name;
    PixelLayout layout;
};

struct Placement {
    const char *name;
    int x, y;                      // the hot spot in the frame
    int left, top, right, bottom;  // the area that may be drawn on
};

// A 40 x 30 frame in a row stride with padding, every byte distinct from its
// neighbours, so that a byte written in the wrong place shows.
constexpr int kWidth = 40, kHeight = 30, kPadding = 5;

class PointerBlendPlacement : public testing::TestWithParam<std::tuple<Layout, Placement>> {
protected:
    PixelLayout layout() const { return std::get<0>(GetParam()).layout; }
    size_t stride() const { return static_cast<size_t>(kWidth) * layout().bytes_per_pixel + kPadding; }

    std::vector<unsigned char> frame() const
    {
        std::vector<unsigned char> bytes(stride() * kHeight);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        return bytes;
    }

    // The test's own placement: each shape pixel whose frame pixel lies in
    // the area changes red, green and blue by the rule, nothing else changes.
    std::vector<unsigned char> expected(const Shape &shape, const Placement &at) const
    {
        std::vector<unsigned char> bytes = frame();
        PixelLayout l = layout();
        for (int row = 0; row < shape.height; ++row)
            for (int column = 0; column < shape.width; ++column) {
                int x = at.x - shape.hot_x + column, y = at.y - shape.hot_y + row;
                if (x < at.left || y < at.top || x >= at.right || y >= at.bottom)
                    continue;
                unsigned char *p = bytes.data() + static_cast<size_t>(y) * stride() + x * l.bytes_per_pixel;
                Rgb out = blend_reference({p[l.red], p[l.green], p[l.blue]}, shape.at(column, row));
                p[l.red] = out[0];
                p[l.green] = out[1];
                p[l.blue] = out[2];
            }
        return bytes;
    }
};

TEST_P(PointerBlendPlacement, OnlyTheShapesPixelsInsideTheAreaChange)
{
    const Placement &at = std::get<1>(GetParam());
    Shape shape = banded_shape();
    std::vector<unsigned char> bytes = frame();
    pointer_blend(image_of(shape), at.x, at.y,
                  {bytes.data(), stride(), layout(), at.left, at.top, at.right, at.bottom});
    EXPECT_EQ(bytes, expected(shape, at));
    if (at.x < at.left || at.x >= at.right || at.y < at.top || at.y >= at.bottom)
        return;
    // Beside the whole-frame comparison, the three kinds of pixel by name.
    PixelLayout l = layout();
    auto rgb_at = [&](const std::vector<unsigned char> &b, int x, int y) {
        const unsigned char *p = b.data() + static_cast<size_t>(y) * stride() + x * l.bytes_per_pixel;
        return Rgb{p[l.red], p[l.green], p[l.blue]};
    };
    EXPECT_EQ(rgb_at(bytes, at.x, at.y), (Rgb{255, 0, 0})) << "opaque red at the hot spot";
    int half_y = at.y - shape.hot_y + 15;
    if (half_y < at.bottom) {
        std::vector<unsigned char> before = frame();
        Rgb under = rgb_at(before, at.x, half_y);
        EXPECT_EQ(rgb_at(bytes, at.x, half_y), blend_reference(under, kHalfWhite)) << "half white blended";
        EXPECT_NE(rgb_at(bytes, at.x, half_y), (Rgb{128, 128, 128})) << "half white pasted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    LayoutsAndPlaces, PointerBlendPlacement,
    testing::Combine(testing::Values(Layout{"rgb24", kRgb24Layout}, Layout{"bgrx32", kBgrx32Layout}),
                     testing::Values(Placement{"inside", 10, 8, 0, 0, kWidth, kHeight},
                                     Placement{"past_top_left", 1, 2, 0, 0, kWidth, kHeight},
                                     Placement{"past_bottom_right", 38, 27, 0, 0, kWidth, kHeight},
                                     Placement{"hot_spot_outside_shape_inside", -2, 10, 0, 0, kWidth, kHeight},
                                     Placement{"wholly_outside", 60, 10, 0, 0, kWidth, kHeight},
                                     Placement{"wholly_above", 10, -30, 0, 0, kWidth, kHeight},
                                     Placement{"clipped_to_an_inner_area", 12, 9, 10, 5, 25, 20},
                                     Placement{"beside_an_inner_area", 30, 9, 10, 5, 25, 20})),
    [](const auto &info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

TEST(PointerBlend, EmptyShapeTouchesNothing)
{
    unsigned char pixel[3] = {1, 2, 3};
    pointer_blend(PointerImage{}, 0, 0, {pixel, 3, kRgb24Layout, 0, 0, 1, 1});
    EXPECT_EQ(pixel[0], 1);
    EXPECT_EQ(pixel[2], 3);
}

}  // namespace

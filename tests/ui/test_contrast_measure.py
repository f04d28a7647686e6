"""The legibility measure of tests/support/contrast.py on screens drawn here,
whose answers are known: the WCAG formula, the choice of background and text,
and the cutting of a control into parts."""

import unittest

import vireskal_ui
from contrast import Screen, contrast_ratio, luminance

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
LAVENDER = (0xD0, 0xC5, 0xFC)
LIST = (0xA2, 0x8C, 0xC6)
INK = (0x1E, 0x10, 0x30)


class Canvas:
    """A screen of one colour that rectangles are painted on."""

    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.rows = [[colour] * width for _ in range(height)]

    def paint(self, x, y, width, height, colour):
        for row in range(y, y + height):
            for column in range(x, x + width):
                self.rows[row][column] = colour
        return self

    def screen(self):
        pixels = bytes(channel for row in self.rows for colour in row for channel in colour)
        return Screen(self.width, self.height, pixels)


class WcagFormula(unittest.TestCase):
    def test_known_pairs(self):
        cases = [(BLACK, WHITE, 21.0), (WHITE, WHITE, 1.0), ((0x77, 0x77, 0x77), WHITE, 4.48),
                 (LAVENDER, WHITE, 1.61), (LIST, WHITE, 2.96), ((0x73, 0x52, 0x90), WHITE, 6.29)]
        for first, second, ratio in cases:
            with self.subTest(first=first, second=second):
                self.assertAlmostEqual(contrast_ratio(first, second), ratio, places=2)
                self.assertAlmostEqual(contrast_ratio(second, first), ratio, places=2)

    def test_luminance_bounds(self):
        self.assertEqual(luminance(BLACK), 0.0)
        self.assertAlmostEqual(luminance(WHITE), 1.0)


class Legibility(unittest.TestCase):
    def test_the_commonest_colour_is_the_background_and_the_farthest_the_text(self):
        # A lavender button with white text and a thin mid-grey mark: the white
        # is farther from lavender in luminance than the grey.
        screen = (Canvas(60, 20, LAVENDER).paint(10, 5, 20, 8, WHITE).paint(40, 5, 1, 8, (0x99, 0x99, 0x99))
                  .screen())
        reading = screen.legibility((0, 0, 60, 20))
        self.assertEqual(reading.background, LAVENDER)
        self.assertEqual(reading.text, WHITE)
        self.assertAlmostEqual(reading.ratio, 1.61, places=2)

    def test_a_control_of_one_colour_reads_one_to_one(self):
        reading = Canvas(30, 10, LIST).screen().legibility((0, 0, 30, 10))
        self.assertEqual(reading.ratio, 1.0)

    def test_the_worst_part_of_a_spin_button_counts(self):
        # A text field with dark digits, then two buttons whose white signs
        # hardly show, with a one-pixel border between the parts.
        canvas = Canvas(100, 30, LIST).paint(8, 10, 12, 10, INK)
        canvas.paint(50, 0, 50, 30, LAVENDER).paint(50, 0, 1, 30, (0xCD, 0xC7, 0xC2))
        canvas.paint(60, 14, 10, 2, WHITE).paint(85, 14, 10, 2, WHITE)
        screen = canvas.screen()
        # The border joins the part before it.
        self.assertEqual(screen.parts((0, 0, 100, 30)), [(0, 0, 51, 30), (51, 0, 49, 30)])
        reading = screen.legibility((0, 0, 100, 30))
        self.assertEqual(reading.background, LAVENDER)
        self.assertAlmostEqual(reading.ratio, 1.61, places=2)

    def test_tall_glyph_stems_do_not_cut_a_text_into_parts(self):
        # Columns where a stem covers most of the height have the text's colour
        # as their commonest; the text stays one part and keeps its full colour.
        canvas = Canvas(80, 17, (0x73, 0x52, 0x90))
        for stem in (10, 30, 50):
            canvas.paint(stem, 2, 1, 13, WHITE)
        canvas.paint(15, 8, 8, 1, (0xC0, 0xB0, 0xD0))
        screen = canvas.screen()
        self.assertEqual(screen.parts((0, 0, 80, 17)), [(0, 0, 80, 17)])
        self.assertEqual(screen.legibility((0, 0, 80, 17)).text, WHITE)

    def test_a_bare_padding_part_is_left_out(self):
        # An entry whose selected text starts after a white margin: the margin,
        # of one colour, is no part with a text of its own.
        canvas = Canvas(90, 20, WHITE).paint(20, 0, 70, 20, LAVENDER).paint(30, 5, 40, 8, INK)
        reading = canvas.screen().legibility((0, 0, 90, 20))
        self.assertEqual(reading.text, INK)
        self.assertGreater(reading.ratio, 10)

    def test_from_ppm_reads_the_header_and_rejects_other_depths(self):
        screen = Screen.from_ppm(b"P6\n# made here\n2 1\n255\n" + bytes([1, 2, 3, 4, 5, 6]))
        self.assertEqual((screen.width, screen.height), (2, 1))
        self.assertEqual(list(screen.colours((0, 0, 2, 1))), [(1, 2, 3), (4, 5, 6)])
        with self.assertRaises(ValueError):
            Screen.from_ppm(b"P6 1 1 65535\n" + bytes(6))


if __name__ == "__main__":
    vireskal_ui.main()

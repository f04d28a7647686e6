"""Legibility of what is on the X screen, measured from its pixels.

A control's text is legible when its colour stands out from the control's own
background. Measured as a reader's eye would find it: in the control's
rectangle the most common colour is the background, the pixel farthest from it
in luminance is the text (the core of a glyph, where anti-aliasing leaves the
full text colour), and their WCAG 2.1 contrast ratio says how well it reads.

    from contrast import Screen

    shot = Screen.grab()
    reading = shot.legibility((x, y, width, height))
    reading.ratio          # 1.0 .. 21.0; WCAG AA asks 4.5 for text

A control made of parts with backgrounds of their own side by side (a spin
button's text field and its two buttons) is read part by part, and its worst
part counts; a part of one colour only (padding beside a text) shows nothing
to read and is left out.
"""

import collections
import subprocess

# WCAG 2.1 AA for normal-sized text.
REQUIRED_RATIO = 4.5
# Narrower runs of columns of one background are not parts of their own.
MIN_PART_WIDTH = 6


def channel_to_linear(value):
    """One sRGB channel (0..255) in linear light, as WCAG 2.1 defines it."""
    c = value / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(colour):
    """WCAG 2.1 relative luminance of an (r, g, b) colour."""
    r, g, b = (channel_to_linear(v) for v in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast_ratio(first, second):
    """WCAG 2.1 contrast ratio of two colours: (L1 + 0.05) / (L2 + 0.05), the lighter on top."""
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def hex_colour(colour):
    return "#{:02X}{:02X}{:02X}".format(*colour)


Reading = collections.namedtuple("Reading", "background text ratio")


class Screen:
    """One screenshot of the whole X screen, as rows of RGB bytes."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    @classmethod
    def grab(cls):
        """The screen as it is now (ImageMagick's import, as binary PPM)."""
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, check=True,
                             timeout=30).stdout
        return cls.from_ppm(ppm)

    @classmethod
    def from_ppm(cls, data):
        """Parses a binary PPM (P6, maximum value 255)."""
        fields = []
        position = 0
        while len(fields) < 4:
            while data[position:position + 1].isspace():
                position += 1
            if data[position:position + 1] == b"#":
                position = data.index(b"\n", position) + 1
                continue
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[position:end])
            position = end
        magic, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
        if magic != b"P6" or maximum != 255:
            raise ValueError(f"not an 8-bit binary PPM: {magic!r} max {maximum}")
        pixels = data[position + 1:position + 1 + width * height * 3]
        if len(pixels) != width * height * 3:
            raise ValueError("truncated PPM")
        return cls(width, height, pixels)

    def colours(self, rect):
        """Every pixel of the rectangle (x, y, width, height), clipped to the screen."""
        x, y, width, height = rect
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + width, self.width), min(y + height, self.height)
        for row in range(top, bottom):
            start = (row * self.width + left) * 3
            line = self.pixels[start:(row * self.width + right) * 3]
            for i in range(0, len(line), 3):
                yield (line[i], line[i + 1], line[i + 2])

    def column_grounds(self, rect):
        """The most common colour of each pixel column of the rectangle."""
        x, y, width, height = rect
        return [collections.Counter(self.colours((column, y, 1, height))).most_common(1)[0][0]
                for column in range(max(x, 0), min(x + width, self.width))]

    def parts(self, rect):
        """The rectangle cut where the background of its columns changes: one
        rectangle per part of a control. Runs of columns narrower than a part
        (a border, a separator, the stem of a tall glyph) join the part before
        them (at the left edge, the one after them), and neighbouring parts of
        the same background are one part."""
        x, y, width, height = rect
        x = max(x, 0)
        grounds = self.column_grounds(rect)
        runs = []  # [background, first column, width]
        for column, ground in enumerate(grounds):
            if runs and runs[-1][0] == ground:
                runs[-1][2] += 1
            else:
                runs.append([ground, column, 1])
        parts = []
        pending = 0  # narrow columns at the left edge, waiting for the first part
        for ground, start, run_width in runs:
            if run_width >= MIN_PART_WIDTH and not (parts and parts[-1][0] == ground):
                parts.append([ground, start - pending, run_width + pending])
                pending = 0
            elif parts:
                parts[-1][2] += run_width
            else:
                pending += run_width
        if not parts:
            return [rect]
        return [(x + start, y, part_width, height) for _, start, part_width in parts]

    def part_legibility(self, rect):
        """Background, text colour and their contrast ratio inside one part;
        None for a part of a single colour, which shows nothing to read."""
        counts = collections.Counter(self.colours(rect))
        if len(counts) < 2:
            return None
        background = counts.most_common(1)[0][0]
        ground = luminance(background)
        text = max(counts, key=lambda colour: abs(luminance(colour) - ground))
        return Reading(background, text, contrast_ratio(background, text))

    def part_readings(self, rect):
        """The reading of every part of the rectangle that shows something."""
        return [r for r in (self.part_legibility(part) for part in self.parts(rect)) if r]

    def legibility(self, rect):
        """The reading of the least legible part of the rectangle; a rectangle
        of a single colour, whose text cannot be seen at all, reads 1:1."""
        readings = self.part_readings(rect)
        if readings:
            return min(readings, key=lambda r: r.ratio)
        colours = list(self.colours(rect))
        if not colours:
            raise ValueError(f"rectangle {rect} lies outside the {self.width}x{self.height} screen")
        return Reading(colours[0], colours[0], 1.0)


def inset(rect, margin):
    """The rectangle shrunk by `margin` pixels on every side."""
    x, y, width, height = rect
    return (x + margin, y + margin, max(width - 2 * margin, 0), max(height - 2 * margin, 0))

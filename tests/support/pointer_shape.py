"""A mouse pointer shape of the test's own, and finding it again in decoded
frames.

The shape is large and of high contrast, so that it survives lossy encoding:
64 x 64 with its hot spot at (8, 8); the top half opaque magenta, the bottom
left quarter white at half transparency, the bottom right quarter clear.

    from pointer_shape import PointerShape, find_pointer

    with PointerShape([scene.window_id("target")]):   # the pointer over these windows
        ...record, decode a frame...
    hot_spot = find_pointer(frame)                     # (x, y) or None

The shape is set on windows of the scene (another client's windows: any
client may change a window's cursor) through Xlib and libXcursor with ctypes,
on a connection held open for as long as the block runs; the windows show
their own cursor again when it closes.
"""

import ctypes
import ctypes.util
import os

SIZE = 64
HOT_SPOT = (8, 8)
MAGENTA = (255, 0, 255)
OPAQUE = 0xFFFF00FF          # premultiplied ARGB
HALF_WHITE = 0x80808080      # white at alpha 128, premultiplied
# Where each kind of pixel lies, relative to the hot spot: the middle of its part.
OPAQUE_AT = (SIZE // 2 - HOT_SPOT[0], SIZE // 4 - HOT_SPOT[1])
HALF_AT = (SIZE // 4 - HOT_SPOT[0], 3 * SIZE // 4 - HOT_SPOT[1])
CLEAR_AT = (3 * SIZE // 4 - HOT_SPOT[0], 3 * SIZE // 4 - HOT_SPOT[1])


def shape_pixel(column, row):
    if row < SIZE // 2:
        return OPAQUE
    return HALF_WHITE if column < SIZE // 2 else 0


def blended_half_white(under):
    """What the half-transparent white must become over the colour `under`."""
    return tuple(0x80 + round(c * (255 - 0x80) / 255) for c in under)


class _XcursorImage(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("size", ctypes.c_uint32), ("width", ctypes.c_uint32),
                ("height", ctypes.c_uint32), ("xhot", ctypes.c_uint32), ("yhot", ctypes.c_uint32),
                ("delay", ctypes.c_uint32), ("pixels", ctypes.POINTER(ctypes.c_uint32))]


class PointerShape:
    def __init__(self, windows):
        self.windows = list(windows)
        self._display = None

    def __enter__(self):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xcursor = ctypes.CDLL(ctypes.util.find_library("Xcursor") or "libXcursor.so.1")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefineCursor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xcursor.XcursorImageCreate.restype = ctypes.POINTER(_XcursorImage)
        xcursor.XcursorImageCreate.argtypes = [ctypes.c_int, ctypes.c_int]
        xcursor.XcursorImageDestroy.argtypes = [ctypes.POINTER(_XcursorImage)]
        xcursor.XcursorImageLoadCursor.restype = ctypes.c_ulong
        xcursor.XcursorImageLoadCursor.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XcursorImage)]
        self._x11 = x11
        self._display = x11.XOpenDisplay(None)
        if not self._display:
            raise AssertionError("cannot open the X display " + os.environ.get("DISPLAY", "(unset)"))
        image = xcursor.XcursorImageCreate(SIZE, SIZE)
        image.contents.xhot, image.contents.yhot = HOT_SPOT
        for row in range(SIZE):
            for column in range(SIZE):
                image.contents.pixels[row * SIZE + column] = shape_pixel(column, row)
        cursor = xcursor.XcursorImageLoadCursor(self._display, image)
        xcursor.XcursorImageDestroy(image)
        for window in self.windows:
            x11.XDefineCursor(self._display, window, cursor)
        x11.XSync(self._display, 0)
        return self

    def __exit__(self, *exc):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None
        return False


def find_pointer(frame, region=None, step=2, tolerance=60):
    """The hot spot (x, y) of the shape in a decoded frame (width, height, rgb
    bytes), from the box of its magenta part; None when no magenta shows.
    `region` (x, y, width, height) limits the search; every `step`-th pixel
    is looked at, which finds the 64 x 32 magenta part wherever it lies."""
    width, height, raw = frame
    x0, y0, w, h = region or (0, 0, width, height)
    xs, ys = [], []
    for y in range(max(0, y0), min(height, y0 + h), step):
        row = y * width * 3
        for x in range(max(0, x0), min(width, x0 + w), step):
            offset = row + x * 3
            if (abs(raw[offset] - MAGENTA[0]) <= tolerance and raw[offset + 1] <= tolerance
                    and abs(raw[offset + 2] - MAGENTA[2]) <= tolerance):
                xs.append(x)
                ys.append(y)
    if len(xs) < 16:
        return None
    return min(xs) + HOT_SPOT[0], min(ys) + HOT_SPOT[1]

/*
 * Copies a grabbed picture, whichever layout it has, into a malloc'ed RGB24 buffer that the caller
 * must free, and runs a window pick to its end in one blocking call.
 */
#include "grab_copies.h"

#include <cstdlib>
#include <cstring>

#include "window_pick.h"

unsigned char *recorder_capture_frame(RecorderContext *ctx, int *row_length)
{
    PackedPicture picture;
    if (!recorder_grab_picture(ctx, &picture))
        return nullptr;
    const size_t stride = static_cast<size_t>(picture.width) * 3;
    auto *frame = static_cast<unsigned char *>(malloc(stride * static_cast<size_t>(picture.height)));
    if (!frame)
        return nullptr;
    // Goes row by row because the grab's stride may be longer than a packed row: 10 pixels take 30
    // bytes in the copy, whatever padding follows them in the grab.
    for (int row = 0; row < picture.height; ++row) {
        const uint8_t *in = picture.pixels + static_cast<ptrdiff_t>(row) * picture.stride;
        unsigned char *out = frame + static_cast<size_t>(row) * stride;
        // A bgrx32 pixel takes 4 bytes and must be repacked into 3; a row of the other layout is
        // copied as it is.
        if (picture.layout == PackedLayout::bgrx32)
            frame_convert_bgrx_to_rgb24(in, picture.width, out);
        else
            memcpy(out, in, stride);
    }
    if (row_length)
        *row_length = static_cast<int>(stride);
    return frame;
}

void recorder_select_window(Display *display, Window *window, int *x, int *y, int *width, int *height)
{
    WindowPick pick(display);
    if (pick.wait() != PickState::picked)
        return;
    const PickedWindow &picked = pick.picked();
    *window = picked.id;
    *x = picked.x;
    *y = picked.y;
    *width = picked.width;
    *height = picked.height;
}

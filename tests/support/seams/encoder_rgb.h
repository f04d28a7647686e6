#pragma once

// Pictures handed to the encoder whole, for the tests and benchmarks: each is
// converted into a frame of its own and encoded at once. The program converts
// its grabs into the frames of its queue on the screen worker instead
// (encoder_convert_picture, encoder_encode_converted_frame_at).

#include <cstdint>

#include "encoder.h"

// An RGB24 picture of the encoder's frame size, rows without gaps, stamped
// with the next free frame period.
int encoder_encode_video_frame(EncoderContext *ctx, const uint8_t *rgb);
// The same stamped with the frame period `pts` (never earlier than the next
// free one).
int encoder_encode_video_frame_at(EncoderContext *ctx, const uint8_t *rgb, int64_t pts);
// The same for a packed picture in either layout: AVERROR(EINVAL) for one of
// another size, -1 for none.
int encoder_encode_video_picture_at(EncoderContext *ctx, const PackedPicture &picture, int64_t pts);

/*
 * Encoder calls that do no work: opening yields null, on which start_recording gives up, encoding
 * and finalizing return -1, and cleanup does nothing.
 */
#include "encoder.h"

EncoderContext *encoder_init(int, int, int, int, int, int, int, int) { return nullptr; }
int encoder_encode_video_frame(EncoderContext *, const uint8_t *) { return -1; }
int encoder_encode_video_frame_at(EncoderContext *, const uint8_t *, int64_t) { return -1; }
int encoder_encode_audio_frame(EncoderContext *, const uint8_t *, int) { return -1; }
int encoder_finalize(EncoderContext *) { return -1; }
void encoder_cleanup(EncoderContext *) {}

#include "audio_worker.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app_state.h"
#include "audio.h"
#include "audio_timeline.h"
#include "capture_clock.h"
#include "encoder.h"
#include "failure_reports.h"

namespace {

// How long the worker waits for the device at a time: it looks at the
// recording's state between waits.
constexpr int kAudioWaitMs = 20;
// The worker's pace once the device is lost: the silence that stands in for
// it keeps up with the picture in steps of this.
constexpr useconds_t kAudioLostPause = 20000;
// After Stop, the worker waits this long at most for sound that the device
// has captured but not yet handed over ...
constexpr int64_t kAudioStopWaitNs = 500000000;
// ... and not at all for a device that has handed over nothing for this long:
// a sound server that has stopped answering. A device that delivers half a
// second at a time is still waited for.
constexpr int64_t kAudioQuietNs = 600000000;
// Once the track has reached the end, how long the worker looks for more that
// comes at once: the rest of a burst handed over in parts.
constexpr int kAudioLastLookMs = 5;
// Frames the worker reads, and hands to the audio encoder, at a time.
constexpr int kAudioBlockFrames = 1024;

std::atomic<int> sound_lost_at{-1};

// Hands the settled part of the track to the audio encoder.
void hand_on_track(AudioTimeline &timeline, std::vector<int16_t> &chunk, RepeatedFailure &encode_failure)
{
    for (;;) {
        chunk.clear();
        int frames = timeline.take(chunk, kAudioBlockFrames);
        if (frames == 0)
            return;
        encode_failure.check_encoder_result(encoder_encode_audio_frame(
            enc_ctx, reinterpret_cast<const uint8_t *>(chunk.data()), static_cast<int>(chunk.size() * sizeof(int16_t))));
    }
}

// What the worker reads for: the recording; after the stop, sound the device
// captured before it but has not handed over yet, until the track reaches the
// end of the video, then whatever comes at once after that (the rest of a
// burst that comes in parts), within kAudioStopWaitNs and kAudioQuietNs.
enum class TrackNeed { more, last_look, nothing };

TrackNeed track_need(const AudioTimeline &timeline, int64_t last_delivery_ns)
{
    if (is_recording.load(std::memory_order_relaxed))
        return TrackNeed::more;
    const int64_t end = capture_end_ns();
    if (end == 0)
        return TrackNeed::more;  // the screen worker is finishing its last frame
    const int64_t now = monotonic_now_ns();
    if (now >= capture_stop_ns() + kAudioStopWaitNs || now >= last_delivery_ns + kAudioQuietNs)
        return TrackNeed::nothing;
    return timeline.reaches(end) ? TrackNeed::last_look : TrackNeed::more;
}

// A turn of the worker once the device is gone: silence up to now, and after
// the stop no further than the stop instant (on the recording's clock, which
// stands still while it is paused).
void fill_for_lost_device(AudioTimeline &timeline)
{
    const int64_t stop = capture_stop_ns();
    const int64_t now = monotonic_now_ns();
    timeline.fill_until(capture_recording_ns(stop ? std::min(stop, now) : now));
    usleep(kAudioLostPause);
}

// The device is read on through a pause, so that no sound of it waits in the
// device's buffer for the resume: what it captured meanwhile is left out, and
// what follows goes where the recording's clock stood.
void add_recorded_parts(AudioTimeline &timeline, const int16_t *samples, int frames, int64_t captured_ns)
{
    const int64_t rate = audio_ctx->sample_rate;
    const int64_t end_ns = captured_ns + frames * kNanosPerSecond / rate;
    for (const ClockSpan &part : capture_recorded_parts({captured_ns, end_ns})) {
        const int64_t first = (part.start - captured_ns) * rate / kNanosPerSecond;
        const int64_t last = part.end == end_ns ? frames : (part.end - captured_ns) * rate / kNanosPerSecond;
        if (last > first)
            timeline.add_block(samples + first * audio_ctx->channels, static_cast<int>(last - first),
                               capture_recording_ns(part.start));
    }
}

// One read of what the device has into the track: the frames read, 0 when
// none came within `wait_ms`, negative once the device is gone.
int read_into_track(AudioTimeline &timeline, std::vector<int16_t> &block, int wait_ms)
{
    int64_t captured = 0;
    const int frames = audio_capture_timed(audio_ctx, block.data(), static_cast<int>(block.size() * sizeof(int16_t)),
                                           wait_ms, &captured);
    if (frames > 0)
        add_recorded_parts(timeline, block.data(), frames, captured);
    return frames;
}

void report_lost_device(int error)
{
    const int at = static_cast<int>((capture_recording_now_ns() - capture_origin_ns()) / kNanosPerSecond);
    sound_lost_at.store(at);
    fprintf(stderr, "Sound lost at %d:%02d (%s); the recording goes on without sound\n", at / 60, at % 60,
            snd_strerror(error));
}

void report_corrections(const AudioTimelineStats &s, int rate)
{
    if (s.gaps == 0 && s.drops == 0)
        return;
    fprintf(stderr,
            "Sound kept on the recording's clock: %lld gaps filled with silence (%lld ms), %lld overlaps left out "
            "(%lld ms)\n",
            static_cast<long long>(s.gaps), static_cast<long long>(s.gap_frames * 1000 / rate),
            static_cast<long long>(s.drops), static_cast<long long>(s.dropped_frames * 1000 / rate));
}

}  // namespace

void *audio_thread_func(void *)
{
    sound_lost_at.store(-1);
    if (!audio_ctx)
        return nullptr;
    const int channels = audio_ctx->channels;
    std::vector<int16_t> block(static_cast<size_t>(channels) * kAudioBlockFrames), chunk;
    const int64_t origin = capture_origin_ns();
    AudioTimeline timeline(audio_ctx->sample_rate, channels, origin);
    RepeatedFailure encode_failure("encoding audio block");
    bool device_gone = false;
    int64_t last_delivery = origin;
    for (TrackNeed need; (need = track_need(timeline, last_delivery)) != TrackNeed::nothing;) {
        if (device_gone) {
            if (need == TrackNeed::last_look)
                break;
            fill_for_lost_device(timeline);
        } else {
            const int frames =
                read_into_track(timeline, block, need == TrackNeed::last_look ? kAudioLastLookMs : kAudioWaitMs);
            if (frames == 0 && need == TrackNeed::last_look)
                break;
            if (frames > 0)
                last_delivery = monotonic_now_ns();
            // -1 is the device stopped under a read; below it, an error the
            // device could not recover from and gives again each time.
            if (frames < 0) {
                device_gone = true;
                if (frames != -1)
                    report_lost_device(frames);
            }
        }
        hand_on_track(timeline, chunk, encode_failure);
    }
    timeline.finish(capture_end_ns());
    hand_on_track(timeline, chunk, encode_failure);
    report_corrections(timeline.stats(), audio_ctx->sample_rate);
    return nullptr;
}

int audio_worker_sound_lost_at()
{
    return sound_lost_at.load();
}

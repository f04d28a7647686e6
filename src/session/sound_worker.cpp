#include "sound_worker.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app_state.h"
#include "capture_clock.h"
#include "encoder.h"
#include "failure_reports.h"
#include "log.h"
#include "settings.h"
#include "sound_inputs.h"
#include "sound_mix.h"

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

using Input = SoundInputReader;

// The inputs of the plan, in the order of the mix's sources. Alone in one
// track, an input that did not open adds nothing and is left out; nothing at
// all when none opened (the recording carries video only).
std::vector<Input> recording_inputs(SoundWorker &worker, int64_t origin)
{
    std::vector<Input> inputs;
    for (SoundInputKind kind : worker.plan.inputs) {
        const std::atomic<double> *volume = &worker.volume_db[static_cast<int>(kind)];
        if (kind == SoundInputKind::microphone && microphone_source_ctx)
            inputs.push_back(microphone_source_reader(microphone_source_ctx, *worker.meters, volume, origin));
        else
            inputs.push_back(sound_input_reader(kind, audio_ctx, desktop_sound_ctx, *worker.meters, volume, origin));
    }
    if (std::all_of(inputs.begin(), inputs.end(), [](const Input &in) { return in.gone; }))
        return {};
    if (worker.plan.tracks.size() <= 1)
        std::erase_if(inputs, [](const Input &in) { return in.gone; });
    return inputs;
}

// The sources of each track, for inputs laid out as the plan has them.
SoundMix::Tracks mix_tracks(const SoundTrackPlan &plan)
{
    SoundMix::Tracks tracks;
    if (plan.tracks.size() > 1)
        for (const SoundTrack &track : plan.tracks)
            tracks.push_back(track.sources);
    return tracks;
}

// Hands the part of the tracks that is settled by now (on the recording's
// clock) to the audio encoder.
void hand_on_track(const CaptureClock &clock, SoundMix &mix, std::vector<std::vector<int16_t>> &chunks,
                   RepeatedFailure &encode_failure)
{
    const int64_t now = clock.recording_now_ns();
    for (;;) {
        for (std::vector<int16_t> &chunk : chunks)
            chunk.clear();
        int frames = mix.take_tracks(chunks, kAudioBlockFrames, now);
        if (frames == 0)
            return;
        for (size_t track = 0; track < chunks.size(); ++track)
            encode_failure.check_encoder_result(encoder_encode_audio_track_frame(
                enc_ctx, static_cast<int>(track), reinterpret_cast<const uint8_t *>(chunks[track].data()),
                static_cast<int>(chunks[track].size() * sizeof(int16_t))));
    }
}

// What the worker reads for: the recording; after the stop, sound an input
// captured before it but has not handed over yet, until each input's track
// reaches the end of the video, then whatever comes at once after that (the
// rest of a burst that comes in parts), within kAudioStopWaitNs, and not from
// an input that has handed over nothing for kAudioQuietNs.
enum class TrackNeed { more, last_look, nothing };

TrackNeed track_need(const CaptureClock &clock, const SoundMix &mix, const std::vector<Input> &inputs)
{
    if (is_recording.load(std::memory_order_relaxed))
        return TrackNeed::more;
    const int64_t end = clock.end_ns();
    if (end == 0)
        return TrackNeed::more;  // the screen worker is finishing its last frame
    const int64_t now = monotonic_now_ns();
    if (now >= clock.stop_ns() + kAudioStopWaitNs)
        return TrackNeed::nothing;
    TrackNeed need = TrackNeed::nothing;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].gone || now >= inputs[i].last_delivery + kAudioQuietNs)
            continue;
        if (!mix.reaches(static_cast<int>(i), end))
            return TrackNeed::more;
        need = TrackNeed::last_look;
    }
    return need;
}

void report_lost_input(SoundWorker &worker, const Input &lost, int error, const std::vector<Input> &inputs)
{
    const CaptureClock &clock = *worker.clock;
    const int at = static_cast<int>((clock.recording_now_ns() - clock.origin_ns()) / kNanosPerSecond);
    const auto still = std::find_if(inputs.begin(), inputs.end(), [](const Input &in) { return !in.gone; });
    if (still == inputs.end()) {
        worker.sound_lost_at.store(at);
        log_message(LogLevel::warning, "sound worker",
                    "Sound lost at %d:%02d (%s); the recording goes on without sound\n", at / 60, at % 60,
                    lost.error_text(error));
    } else {
        log_message(LogLevel::warning, "sound worker",
                    "The %s was lost at %d:%02d (%s); the recording goes on with the %s\n", lost.name, at / 60, at % 60,
                    lost.error_text(error), still->name);
    }
}

// Every input is read on through a pause, so that no sound of it waits in
// its buffer for the resume: what it captured meanwhile is left out, and what
// follows goes where the recording's clock stood. Muted sound is silence
// already, and is cut the same way.
void add_recorded_parts(const CaptureClock &clock, SoundMix &mix, int source, const int16_t *samples, int frames,
                        int64_t captured_ns)
{
    const int64_t end_ns = captured_ns + frames * kNanosPerSecond / kSoundTrackRate;
    for (const ClockSpan &part : clock.recorded_parts({captured_ns, end_ns})) {
        const int64_t first = (part.start - captured_ns) * kSoundTrackRate / kNanosPerSecond;
        const int64_t last = part.end == end_ns ? frames : (part.end - captured_ns) * kSoundTrackRate / kNanosPerSecond;
        if (last > first)
            mix.add_block(source, samples + first * kSoundTrackChannels, static_cast<int>(last - first),
                          clock.recording_ns(part.start));
    }
}

// Takes what the inputs have into the mix (read_sound_inputs). Whether any
// sound came, and where on the recording's clock the earliest that came was
// captured.
bool read_inputs(SoundWorker &worker, SoundMix &mix, std::vector<Input> &inputs, std::vector<int16_t> &block,
                 int wait_ms, int64_t *earliest_ns)
{
    const CaptureClock &clock = *worker.clock;
    *earliest_ns = INT64_MAX;
    return read_sound_inputs(
        inputs, block, wait_ms,
        [&](int source, int frames, int64_t captured) {
            *earliest_ns = std::min(*earliest_ns, clock.recording_ns(captured));
            add_recorded_parts(clock, mix, source, block.data(), frames, captured);
        },
        // -1 is the input stopped under a read; below it, an error the input
        // could not recover from and gives again each time.
        [&](const Input &in, int error) {
            if (error != -1)
                report_lost_input(worker, in, error, inputs);
        });
}

// Inputs that are gone leave silence up to now, and after the stop no
// further than the stop instant (on the recording's clock, which stands still
// while it is paused). Once all are gone the worker keeps that pace by itself.
void fill_for_lost_inputs(const CaptureClock &clock, SoundMix &mix, const std::vector<Input> &inputs)
{
    const int64_t stop = clock.stop_ns();
    const int64_t until = clock.recording_ns(stop ? std::min(stop, monotonic_now_ns()) : monotonic_now_ns());
    bool all_gone = true;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].gone)
            mix.fill_until(static_cast<int>(i), until);
        all_gone = all_gone && inputs[i].gone;
    }
    if (all_gone)
        usleep(kAudioLostPause);
}

// Resampling is reported only where it was done: sources mixed into one track.
void report_corrections(const SoundTimelineStats &s, const char *name)
{
    if (s.gaps == 0 && s.drops == 0 && s.stretched_frames == 0)
        return;
    char resampled[64] = "";
    if (s.stretched_frames > 0)
        snprintf(resampled, sizeof resampled, ", %.1f ms made good by resampling",
                 static_cast<double>(s.stretched_frames) * 1000 / kSoundTrackRate);
    log_message(LogLevel::info, "sound worker",
                "Sound kept on the recording's clock: %lld gaps filled with silence (%lld ms), %lld overlaps left out "
                "(%lld ms)%s%s%s\n",
                static_cast<long long>(s.gaps), static_cast<long long>(s.gap_frames * 1000 / kSoundTrackRate),
                static_cast<long long>(s.drops), static_cast<long long>(s.dropped_frames * 1000 / kSoundTrackRate),
                resampled, name ? " in the " : "", name ? name : "");
}

}  // namespace

void *audio_thread_func(void *arg)
{
    SoundWorker &worker = *static_cast<SoundWorker *>(arg);
    const CaptureClock &clock = *worker.clock;
    worker.sound_lost_at.store(-1);
    const int64_t origin = clock.origin_ns();
    std::vector<Input> inputs = recording_inputs(worker, origin);
    if (inputs.empty()) {
        encoder_expect_no_sound(enc_ctx);
        return nullptr;
    }
    std::vector<int16_t> block(static_cast<size_t>(kSoundTrackChannels) * kAudioBlockFrames);
    std::vector<std::vector<int16_t>> chunks;
    SoundMix mix(kSoundTrackRate, kSoundTrackChannels, origin, static_cast<int>(inputs.size()),
                 mix_tracks(worker.plan));
    RepeatedFailure encode_failure("sound worker", "encoding audio block");
    for (TrackNeed need; (need = track_need(clock, mix, inputs)) != TrackNeed::nothing;) {
        int64_t came_from = 0;
        const bool came = read_inputs(worker, mix, inputs, block,
                                      need == TrackNeed::last_look ? kAudioLastLookMs : kAudioWaitMs, &came_from);
        // An input that goes on capturing after the stop hands over sound at
        // every look; sound captured after the video's end is no part of the
        // recording, so it ends the looking.
        if (need == TrackNeed::last_look && (!came || came_from >= clock.end_ns()))
            break;
        fill_for_lost_inputs(clock, mix, inputs);
        hand_on_track(clock, mix, chunks, encode_failure);
    }
    mix.finish(clock.end_ns());
    hand_on_track(clock, mix, chunks, encode_failure);
    for (size_t i = 0; i < inputs.size(); ++i)
        report_corrections(mix.stats(static_cast<int>(i)), inputs.size() > 1 ? inputs[i].name : nullptr);
    return nullptr;
}

#include "desktop_sound.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "clock.h"
#include "log.h"
#include "mute_gate.h"
#include "pulse_handles.h"

namespace {

constexpr int kDesktopSampleRate = 44100;
constexpr int kDesktopChannels = 2;
constexpr int kDesktopFrameBytes = kDesktopChannels * 2;
constexpr const char *kDefaultMonitor = "@DEFAULT_MONITOR@";
// The server hands sound over in fragments of this length: each frame is
// stamped by its index in the stream, not by its arrival, so a fragment's
// length costs the stamps nothing, and the stream stays open between
// recordings, where fragments of 10 ms would wake the program ten times as
// often. A reader waiting for the sound up to an instant (the end of the
// video) waits a fragment longer at most.
constexpr int kFragmentMs = 100;
// Sound handed over and not yet read is kept up to this length, and no
// longer: the stream stays open while the desktop's sound is chosen, so that
// a recording starts with what was rendered before it and is heard after
// its start. A player at the server's default latency has its sound rendered
// two seconds before it is heard; a monitor with nothing playing hands out
// two seconds at once; a reader that falls behind for longer loses the
// oldest sound, not the newest.
constexpr int kBufferedMs = 3000;
// How long connecting to the server, and opening the stream, may take: a
// server that has stopped answering must not hold up the start of a recording.
constexpr pa_usec_t kConnectTimeoutUs = 2000000;

int64_t frames_to_ns(int64_t frames)
{
    return frames * kNanosPerSecond / kDesktopSampleRate;
}


// Sound handed over by the server at one time, with the capture time of its first frame.
struct Fragment {
    std::vector<int16_t> samples;
    size_t taken = 0;         // samples already read
    int64_t first_index = 0;  // of its first frame, among all the stream was handed
    int64_t first_frame_ns = 0;

    int64_t frames() const { return static_cast<int64_t>(samples.size()) / kDesktopChannels; }
};

// When the stream's frames are heard, by one timing report of the server's:
// at `at_ns` the monitor had handed the stream `written_frames` frames, the
// newest of which the sink would play `sink_ns` later. The sink plays at its
// steady pace, so frame k is heard at
//   at_ns + sink_ns - (written_frames - k) / rate.
// Its rendering ahead of playing comes in bursts: what the sink holds rises
// and falls by milliseconds between reports, but the frame being played at
// any instant moves on smoothly, and this is what a report tells.
struct HeardClock {
    bool known = false;
    int64_t at_ns = 0;
    int64_t written_frames = 0;
    int64_t sink_ns = 0;
};

}  // namespace

struct DesktopSoundContext {
    // Declared first, destroyed last: the stream and the context go before
    // the loop that served them.
    MainloopPtr mainloop;
    ContextPtr context;
    StreamPtr stream;
    std::string source;       // the server's name of what is recorded
    std::string stream_name;  // as the server's mixer shows the stream

    // Filled on libpulse's thread, emptied by the reader.
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Fragment> fragments;
    int64_t buffered_frames = 0;
    int error = 0;  // the server or the stream is gone: PA_ERR_*

    std::atomic<int> is_running{0};
    std::atomic<int> capture_enabled{1};  // turned through mute_gate
    MuteGate mute_gate{capture_enabled};
    bool timed_out = false;  // main thread, while connecting
    // libpulse's thread only:
    int64_t received_frames = 0;      // frames the server handed over, holes included
    HeardClock heard;                 // by the last timing report asked for
    std::vector<Fragment> unstamped;  // come before the first report
    bool timing_requested = false;    // a timing report is on its way
    int64_t timing_asked_ns = 0;      // when the last one was asked for

    // The callbacks reach this record: the loop ends before any of it goes,
    // and releasing the stream and the context, which reports their end, calls
    // none of them.
    ~DesktopSoundContext()
    {
        if (mainloop)
            pa_threaded_mainloop_stop(mainloop.get());
        if (stream) {
            pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
            pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
        }
        if (context)
            pa_context_set_state_callback(context.get(), nullptr, nullptr);
        stream.reset();
        context.reset();
    }
};

namespace {

// A report is asked for this often while sound comes in: libpulse's own come
// a second or more apart, and a change of the sink's latency (a player
// connecting to an idle sink takes it from 700 ms to 5) must reach the stamps
// soon. libpulse's interpolation between its reports is no help: it holds its
// clock still for a second or more after such a fall, and every stamp made
// from it meanwhile would lie hundreds of milliseconds early.
constexpr int64_t kTimingReportEveryNs = 50 * 1000000;

void keep_fragment(DesktopSoundContext *ctx, Fragment fragment);

// The report was current when the server received the request: half the
// round trip, by libpulse's estimate, before its answer came in.
void on_timing_updated(pa_stream *stream, int success, void *userdata)
{
    auto *ctx = static_cast<DesktopSoundContext *>(userdata);
    ctx->timing_requested = false;
    const pa_timing_info *timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->write_index_corrupt)
        return;
    ctx->heard.known = true;
    ctx->heard.at_ns = monotonic_now_ns() - static_cast<int64_t>(timing->transport_usec) * 1000;
    ctx->heard.written_frames = timing->write_index / kDesktopFrameBytes;
    ctx->heard.sink_ns = (static_cast<int64_t>(timing->sink_usec) - static_cast<int64_t>(timing->source_usec)) * 1000;
    for (Fragment &fragment : ctx->unstamped)
        keep_fragment(ctx, std::move(fragment));
    ctx->unstamped.clear();
}

void ask_for_timing_report(DesktopSoundContext *ctx, pa_stream *stream, int64_t now_ns)
{
    if (ctx->timing_requested || now_ns - ctx->timing_asked_ns < kTimingReportEveryNs)
        return;
    pa_operation *op = pa_stream_update_timing_info(stream, on_timing_updated, ctx);
    if (!op)
        return;
    pa_operation_unref(op);
    ctx->timing_requested = true;
    ctx->timing_asked_ns = now_ns;
}

int64_t heard_ns(const HeardClock &heard, int64_t index)
{
    return heard.at_ns + heard.sink_ns - frames_to_ns(heard.written_frames - index);
}

// How many frames the monitor has handed the stream by `ns`.
int64_t written_by(const HeardClock &heard, int64_t ns)
{
    return heard.written_frames + (ns - heard.at_ns) * kDesktopSampleRate / kNanosPerSecond;
}

void fail(DesktopSoundContext *ctx, int error)
{
    std::lock_guard<std::mutex> hold(ctx->lock);
    if (!ctx->error)
        ctx->error = error;
    ctx->arrived.notify_all();
}

// Stamped by the last report and handed to the reader. Sound that comes
// before the first report waits for it: any stamp without one would be
// milliseconds off, and a mix would bend the sound that follows to make it good.
void keep_fragment(DesktopSoundContext *ctx, Fragment fragment)
{
    if (!ctx->heard.known) {
        ctx->unstamped.push_back(std::move(fragment));
        return;
    }
    fragment.first_frame_ns = heard_ns(ctx->heard, fragment.first_index);
    const int64_t frames = fragment.frames();
    std::lock_guard<std::mutex> hold(ctx->lock);
    ctx->fragments.push_back(std::move(fragment));
    ctx->buffered_frames += frames;
    const int64_t limit = int64_t{kDesktopSampleRate} * kBufferedMs / 1000;
    while (ctx->buffered_frames > limit && ctx->fragments.size() > 1) {
        const Fragment &oldest = ctx->fragments.front();
        ctx->buffered_frames -= static_cast<int64_t>(oldest.samples.size() - oldest.taken) / kDesktopChannels;
        ctx->fragments.pop_front();
    }
    ctx->arrived.notify_all();
}

// libpulse's thread: what is readable becomes fragments, each stamped with
// the moment its first frame is heard (HeardClock). A monitor hands sound
// over as the output renders it, before it is heard (5 ms on a null sink, far
// more on a sound card), and the picture goes with what is heard. A hole (no
// data) is sound the server lost: the fragment after it starts afresh.
void on_readable(pa_stream *stream, size_t, void *userdata)
{
    auto *ctx = static_cast<DesktopSoundContext *>(userdata);
    Fragment fragment;
    fragment.first_index = ctx->received_frames;
    auto keep = [&] {
        if (!fragment.samples.empty())
            keep_fragment(ctx, std::move(fragment));
        fragment = Fragment{};
    };
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            fail(ctx, pa_context_errno(pa_stream_get_context(stream)));
            return;
        }
        if (bytes == 0)
            break;
        if (data) {
            const auto *samples = static_cast<const int16_t *>(data);
            fragment.samples.insert(fragment.samples.end(), samples, samples + bytes / sizeof(int16_t));
        } else {
            keep();
            fragment.first_index = ctx->received_frames + static_cast<int64_t>(bytes) / kDesktopFrameBytes;
        }
        ctx->received_frames += static_cast<int64_t>(bytes) / kDesktopFrameBytes;
        pa_stream_drop(stream);
    }
    keep();
    ask_for_timing_report(ctx, stream, monotonic_now_ns());
}

// libpulse leaves its error number at 0 when the other side ended the connection.
int error_or(int error, int otherwise)
{
    return error ? error : otherwise;
}

void on_context_state(pa_context *context, void *userdata)
{
    auto *ctx = static_cast<DesktopSoundContext *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state))
        fail(ctx, error_or(pa_context_errno(context), PA_ERR_CONNECTIONTERMINATED));
    pa_threaded_mainloop_signal(ctx->mainloop.get(), 0);
}

void on_stream_state(pa_stream *stream, void *userdata)
{
    auto *ctx = static_cast<DesktopSoundContext *>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        fail(ctx, error_or(pa_context_errno(pa_stream_get_context(stream)), PA_ERR_KILLED));
    pa_threaded_mainloop_signal(ctx->mainloop.get(), 0);
}

void on_connect_timeout(pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata)
{
    auto *ctx = static_cast<DesktopSoundContext *>(userdata);
    ctx->timed_out = true;
    pa_threaded_mainloop_signal(ctx->mainloop.get(), 0);
}

// With the loop locked: waits until `ready` or a failure or the timeout.
template <typename Ready> bool wait_until(DesktopSoundContext *ctx, Ready ready)
{
    for (;;) {
        if (ready())
            return true;
        {
            std::lock_guard<std::mutex> hold(ctx->lock);
            if (ctx->error)
                return false;
        }
        if (ctx->timed_out)
            return false;
        pa_threaded_mainloop_wait(ctx->mainloop.get());
    }
}

bool connect_to_server(DesktopSoundContext *ctx)
{
    pa_context_set_state_callback(ctx->context.get(), on_context_state, ctx);
    // No server of our own: a desktop without one records without its sound.
    if (pa_context_connect(ctx->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    return wait_until(ctx, [ctx] { return pa_context_get_state(ctx->context.get()) == PA_CONTEXT_READY; });
}

bool open_monitor_stream(DesktopSoundContext *ctx)
{
    const pa_sample_spec format = {PA_SAMPLE_S16LE, kDesktopSampleRate, kDesktopChannels};
    ctx->stream.reset(pa_stream_new(ctx->context.get(), ctx->stream_name.c_str(), &format, nullptr));
    if (!ctx->stream)
        return false;
    pa_stream_set_state_callback(ctx->stream.get(), on_stream_state, ctx);
    pa_stream_set_read_callback(ctx->stream.get(), on_readable, ctx);
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);  // the server's choice for everything but the fragment
    attr.fragsize = static_cast<uint32_t>(kDesktopSampleRate * kFragmentMs / 1000 * kDesktopFrameBytes);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(ctx->stream.get(), ctx->source.c_str(), &attr, flags) < 0)
        return false;
    return wait_until(ctx, [ctx] { return pa_stream_get_state(ctx->stream.get()) == PA_STREAM_READY; });
}

int connection_error(DesktopSoundContext *ctx)
{
    if (ctx->timed_out)
        return PA_ERR_TIMEOUT;
    std::lock_guard<std::mutex> hold(ctx->lock);
    if (ctx->error)
        return ctx->error;
    return ctx->context ? pa_context_errno(ctx->context.get()) : PA_ERR_INTERNAL;
}

struct Connection {
    bool connected = false;  // the server answered
    bool opened = false;     // the monitor's stream is ready
    int error = 0;           // why the step asked for failed
};

// Connects, and opens the stream when `open_stream`, with the loop locked.
Connection connect_with_timeout(DesktopSoundContext *ctx, bool open_stream)
{
    pa_threaded_mainloop_lock(ctx->mainloop.get());
    pa_time_event *timeout = nullptr;
    ctx->context.reset(pa_context_new(pa_threaded_mainloop_get_api(ctx->mainloop.get()), "Vireskal"));
    if (ctx->context)
        timeout =
            pa_context_rttime_new(ctx->context.get(), pa_rtclock_now() + kConnectTimeoutUs, on_connect_timeout, ctx);
    Connection connection;
    connection.connected = ctx->context && connect_to_server(ctx);
    connection.opened = connection.connected && open_stream && open_monitor_stream(ctx);
    if (!connection.opened && (open_stream || !connection.connected))
        connection.error = connection_error(ctx);
    if (timeout)
        pa_threaded_mainloop_get_api(ctx->mainloop.get())->time_free(timeout);
    pa_threaded_mainloop_unlock(ctx->mainloop.get());
    return connection;
}

// Connects and opens the stream; reports what failed.
bool open_capture(DesktopSoundContext *ctx, DesktopSoundFailure *failure)
{
    const Connection connection = connect_with_timeout(ctx, true);
    const int error = connection.error;
    if (connection.opened)
        return true;
    if (!connection.connected) {
        log_message(LogLevel::error, "desktop sound", "No sound server: %s\n", pa_strerror(error));
        *failure = DesktopSoundFailure::no_server;
    } else {
        if (ctx->source == kDefaultMonitor)
            log_message(LogLevel::error, "desktop sound", "Unable to record the desktop's sound: %s\n",
                        pa_strerror(error));
        else
            log_message(LogLevel::error, "desktop sound", "Unable to record from %s: %s\n", ctx->source.c_str(),
                        pa_strerror(error));
        *failure = DesktopSoundFailure::no_monitor;
    }
    return false;
}

// Every frame that was captured before now and is not yet read: what waits
// here and for the first report, and what the monitor has handed over since
// the last report, at the output's pace, and is still on its way.
int64_t frames_captured_so_far(DesktopSoundContext *ctx)
{
    pa_threaded_mainloop_lock(ctx->mainloop.get());
    int64_t held = 0;
    for (const Fragment &fragment : ctx->unstamped)
        held += fragment.frames();
    if (ctx->heard.known)
        held += std::max<int64_t>(written_by(ctx->heard, monotonic_now_ns()) - ctx->received_frames, 0);
    pa_threaded_mainloop_unlock(ctx->mainloop.get());
    std::lock_guard<std::mutex> hold(ctx->lock);
    return ctx->buffered_frames + held;
}

// Takes up to `frames` frames of the oldest fragment; the reader holds the lock.
int take_frames(DesktopSoundContext *ctx, int16_t *out, int frames, int64_t *first_frame_ns)
{
    Fragment &oldest = ctx->fragments.front();
    const auto offset = static_cast<int64_t>(oldest.taken) / kDesktopChannels;
    const auto left = static_cast<int64_t>(oldest.samples.size() - oldest.taken) / kDesktopChannels;
    const int n = static_cast<int>(std::min<int64_t>(frames, left));
    memcpy(out, oldest.samples.data() + oldest.taken, static_cast<size_t>(n) * kDesktopFrameBytes);
    if (first_frame_ns)
        *first_frame_ns = oldest.first_frame_ns + frames_to_ns(offset);
    oldest.taken += static_cast<size_t>(n) * kDesktopChannels;
    if (oldest.taken == oldest.samples.size())
        ctx->fragments.pop_front();
    ctx->buffered_frames -= n;
    return n;
}

// A context with its client loop running, or null (with a message).
std::unique_ptr<DesktopSoundContext> context_with_loop()
{
    std::unique_ptr<DesktopSoundContext> ctx(new (std::nothrow) DesktopSoundContext);
    if (!ctx)
        return nullptr;
    ctx->mainloop.reset(pa_threaded_mainloop_new());
    if (!ctx->mainloop || pa_threaded_mainloop_start(ctx->mainloop.get()) < 0) {
        log_message(LogLevel::error, "desktop sound", "Unable to start the sound server's client loop\n");
        return nullptr;
    }
    return ctx;
}

}  // namespace

DesktopSoundContext *desktop_sound_init(DesktopSoundFailure *failure)
{
    return sound_source_init(kDefaultMonitor, "Desktop sound", failure);
}

DesktopSoundContext *sound_source_init(const char *source, const char *stream_name, DesktopSoundFailure *failure)
{
    DesktopSoundFailure ignored;
    if (!failure)
        failure = &ignored;
    *failure = DesktopSoundFailure::no_server;
    std::unique_ptr<DesktopSoundContext> ctx = context_with_loop();
    if (!ctx)
        return nullptr;
    ctx->source = source;
    ctx->stream_name = stream_name;
    if (!open_capture(ctx.get(), failure))
        return nullptr;
    return ctx.release();
}

bool desktop_sound_server_answers()
{
    std::unique_ptr<DesktopSoundContext> ctx = context_with_loop();
    return ctx && connect_with_timeout(ctx.get(), false).connected;
}

int desktop_sound_start(DesktopSoundContext *ctx)
{
    if (!ctx)
        return -1;
    ctx->mute_gate.forget_earlier_mutes();
    ctx->is_running = 1;
    return 0;
}

int desktop_sound_stop(DesktopSoundContext *ctx)
{
    if (!ctx)
        return -1;
    ctx->is_running = 0;
    return 0;
}

void desktop_sound_set_capture(DesktopSoundContext *ctx, int enabled)
{
    if (!ctx)
        return;
    ctx->mute_gate.set_capture(enabled);
}

// Muted reads take their sound and hand it on as silence (mute_gate.h).
int desktop_sound_capture_timed(DesktopSoundContext *ctx, void *buffer, int size, int timeout_ms,
                                int64_t *first_frame_ns)
{
    if (!ctx || !ctx->is_running || !buffer)
        return -1;
    const int frames = size / kDesktopFrameBytes;
    if (frames <= 0)
        return 0;

    ctx->mute_gate.begin_read([ctx] { return frames_captured_so_far(ctx); });
    int got = 0;
    {
        std::unique_lock<std::mutex> hold(ctx->lock);
        ctx->arrived.wait_for(hold, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                              [ctx] { return !ctx->fragments.empty() || ctx->error; });
        if (ctx->fragments.empty())
            return ctx->error ? -ctx->error : 0;
        got = take_frames(ctx, static_cast<int16_t *>(buffer), frames, first_frame_ns);
    }
    ctx->mute_gate.blank_muted(buffer, got, kDesktopFrameBytes);
    return got;
}

bool desktop_sound_lost(DesktopSoundContext *ctx)
{
    if (!ctx)
        return true;
    std::lock_guard<std::mutex> hold(ctx->lock);
    return ctx->error != 0;
}

const char *desktop_sound_error_text(int error)
{
    return pa_strerror(-error);
}

void desktop_sound_cleanup(DesktopSoundContext *ctx)
{
    delete ctx;
}

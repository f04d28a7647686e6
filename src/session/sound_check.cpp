#include "sound_check.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "audio.h"
#include "clock.h"
#include "desktop_sound.h"
#include "gui.h"
#include "sound_controls.h"
#include "sound_inputs.h"
#include "sound_meters.h"

namespace {

// About 20 refreshes a second: quicker than the eye follows a bar, and the
// meters still cover every block the inputs hand over.
constexpr guint kMeterIntervalMs = 50;
// How long an input may give no sound before the status line says so.
constexpr int64_t kSilenceNoticeNs = 10 * kNanosPerSecond;
// The sound check's worker waits this long for the first input at a time,
// and looks at whether it is to end between waits.
constexpr int kCheckWaitMs = 20;
constexpr int kCheckBlockFrames = 1024;
// Its pace once every input is gone.
constexpr useconds_t kCheckIdlePause = 20000;

struct AudioClose {
    void operator()(AudioContext *ctx) const { audio_cleanup(ctx); }
};
struct DesktopSoundClose {
    void operator()(DesktopSoundContext *ctx) const { desktop_sound_cleanup(ctx); }
};

// The inputs of one sound check, opened for it alone (the desktop's monitor
// that waits for the next recording keeps what it holds), and the worker
// that reads them, at the volumes the recording would take them at, into the
// meters and lets the sound go.
class SoundCheck {
public:
    // The devices are the sound server's sources as the lists name them, ""
    // for the defaults.
    SoundCheck(SoundInput input, const std::string &microphone_source, const std::string &output_source,
               SoundMeters &meters, const std::atomic<double> *volume_db)
    {
        if (input != SoundInput::desktop)
            open_microphone(microphone_source);
        if (input != SoundInput::microphone)
            open_desktop(output_source);
        // Each fails only for null, which is an input not opened.
        audio_start(microphone_.get());
        audio_set_capture(microphone_.get(), 1);
        for (DesktopSoundContext *source : {microphone_source_.get(), desktop_.get()}) {
            desktop_sound_start(source);
            desktop_sound_set_capture(source, 1);
        }
        const int64_t now = monotonic_now_ns();
        std::vector<SoundInputReader> inputs =
            sound_input_readers(microphone_.get(), desktop_.get(), meters, volume_db, now);
        if (microphone_source_)
            inputs.insert(inputs.begin(),
                          microphone_source_reader(microphone_source_.get(), meters,
                                                   &volume_db[static_cast<int>(SoundInputKind::microphone)], now));
        worker_ = std::thread(&SoundCheck::read_inputs, this, std::move(inputs));
    }
    ~SoundCheck()
    {
        running_.store(false, std::memory_order_relaxed);
        worker_.join();
    }
    SoundCheck(const SoundCheck &) = delete;
    SoundCheck &operator=(const SoundCheck &) = delete;

    bool microphone_opened() const { return microphone_ || microphone_source_; }
    bool desktop_opened() const { return desktop_ != nullptr; }

private:
    // A chosen device that is not there is stood in for by the default one,
    // as at the start of a recording.
    void open_microphone(const std::string &source)
    {
        if (!source.empty())
            microphone_source_.reset(sound_source_init(source.c_str(), "Microphone", nullptr));
        if (!microphone_source_)
            microphone_.reset(audio_init());
    }
    void open_desktop(const std::string &output)
    {
        if (!output.empty())
            desktop_.reset(sound_source_init(output.c_str(), "Desktop sound", nullptr));
        if (!desktop_)
            desktop_.reset(desktop_sound_init(nullptr));
    }

    // An input that fails for good just stops moving its meter.
    void read_inputs(std::vector<SoundInputReader> inputs)
    {
        std::vector<int16_t> block(static_cast<size_t>(kSoundTrackChannels) * kCheckBlockFrames);
        while (running_.load(std::memory_order_relaxed)) {
            read_sound_inputs(
                inputs, block, kCheckWaitMs, [](int, int, int64_t) {}, [](const SoundInputReader &, int) {});
            bool all_gone = true;
            for (const SoundInputReader &in : inputs)
                all_gone = all_gone && in.gone;
            if (all_gone)
                usleep(kCheckIdlePause);
        }
    }

    std::unique_ptr<AudioContext, AudioClose> microphone_;  // ALSA "default", when no source is chosen
    std::unique_ptr<DesktopSoundContext, DesktopSoundClose> microphone_source_;
    std::unique_ptr<DesktopSoundContext, DesktopSoundClose> desktop_;
    std::atomic<bool> running_{true};
    std::thread worker_;  // started last, joined before the inputs close
};

// What the meters show and whose silence is watched.
struct LevelWatch {
    // --- filled by the worker that reads the inputs, read here
    SoundMeters meters;

    // --- written by the main thread, read by the sound check's worker at
    // each block: each input's volume in dB (by SoundInputKind)
    std::atomic<double> volume_db[2] = {0.0, 0.0};

    // --- the main thread's only
    std::unique_ptr<SoundCheck> check;
    guint tick = 0;
    bool microphone_measured = false;
    bool desktop_measured = false;
    bool counting = false;  // silence is watched
    int64_t count_from_ns = 0;
    bool microphone_silent = false;
    bool desktop_silent = false;
    void (*silence_changed)() = nullptr;
};
LevelWatch watch;

bool silent_since(const MeterReading &reading, int64_t now_ns)
{
    return now_ns - std::max(reading.last_sound_ns, watch.count_from_ns) >= kSilenceNoticeNs;
}

// One meter's refresh; whether its input has been silent long enough for the notice.
bool refresh_meter(SoundInput input, SoundLevelMeter &meter, bool measured, int64_t now_ns)
{
    if (!measured)
        return false;
    const MeterReading reading = meter.read(now_ns);
    gui_show_sound_level(gui, input, MeterState::measuring, reading.level);
    return watch.counting && silent_since(reading, now_ns);
}

void set_silence(bool microphone, bool desktop)
{
    if (microphone == watch.microphone_silent && desktop == watch.desktop_silent)
        return;
    watch.microphone_silent = microphone;
    watch.desktop_silent = desktop;
    if (watch.silence_changed)
        watch.silence_changed();
}

gboolean update_levels_tick(gpointer)
{
    const int64_t now = monotonic_now_ns();
    const bool microphone =
        refresh_meter(SoundInput::microphone, watch.meters.microphone, watch.microphone_measured, now);
    const bool desktop = refresh_meter(SoundInput::desktop, watch.meters.desktop, watch.desktop_measured, now);
    set_silence(microphone, desktop);
    return G_SOURCE_CONTINUE;
}

// The meters measure the inputs opened from now on; a chosen input that is
// not open says so.
void measure(SoundInput input, bool microphone_opened, bool desktop_opened)
{
    watch.meters.microphone.reset();
    watch.meters.desktop.reset();
    watch.microphone_measured = microphone_opened;
    watch.desktop_measured = desktop_opened;
    const bool chosen_microphone = input != SoundInput::desktop, chosen_desktop = input != SoundInput::microphone;
    gui_show_sound_level(gui, SoundInput::microphone,
                         chosen_microphone && !microphone_opened ? MeterState::unavailable : MeterState::idle);
    gui_show_sound_level(gui, SoundInput::desktop,
                         chosen_desktop && !desktop_opened ? MeterState::unavailable : MeterState::idle);
    if (!watch.tick)
        watch.tick = g_timeout_add(kMeterIntervalMs, update_levels_tick, nullptr);
}

void stop_measuring()
{
    if (watch.tick)
        g_source_remove(watch.tick);
    watch.tick = 0;
    watch.microphone_measured = watch.desktop_measured = false;
    for (SoundInput input : {SoundInput::microphone, SoundInput::desktop})
        gui_show_sound_level(gui, input, MeterState::idle);
}

void start_check(SoundInput input)
{
    sound_check_follow_volumes();
    watch.check = std::make_unique<SoundCheck>(input, gui_get_microphone_source(gui), gui_get_output_source(gui),
                                               watch.meters, watch.volume_db);
    measure(input, watch.check->microphone_opened(), watch.check->desktop_opened());
}

void stop_check()
{
    if (!watch.check)
        return;
    watch.check.reset();
    stop_measuring();
}

}  // namespace

void on_sound_test_toggle(GtkToggleButton *button, gpointer)
{
    if (gtk_toggle_button_get_active(button))
        start_check(gui_get_audio_input(gui));
    else
        stop_check();
}

void end_sound_check()
{
    // The toggle's release ends the check; without the window it ends here.
    if (gui && gui->window)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui->sound_test_button), FALSE);
    stop_check();
}

void follow_sound_choice(SoundInput input)
{
    gui_show_sound_inputs(gui, input);
    if (!watch.check)
        return;
    watch.check.reset();
    start_check(input);
}

void sound_check_follow_volumes()
{
    watch.volume_db[static_cast<int>(SoundInputKind::microphone)].store(gui_get_microphone_volume_db(gui),
                                                                        std::memory_order_relaxed);
    watch.volume_db[static_cast<int>(SoundInputKind::desktop)].store(gui_get_desktop_volume_db(gui),
                                                                     std::memory_order_relaxed);
}

SoundMeters &recording_meters()
{
    return watch.meters;
}

void show_recording_levels(SoundInput input, bool microphone_opened, bool desktop_opened, void (*silence_changed)())
{
    watch.silence_changed = silence_changed;
    watch.microphone_silent = watch.desktop_silent = false;
    measure(input, microphone_opened, desktop_opened);
}

void stop_showing_levels()
{
    watch.silence_changed = nullptr;
    watch.counting = false;
    watch.microphone_silent = watch.desktop_silent = false;
    stop_measuring();
}

void count_silence(bool counting)
{
    watch.counting = counting;
    watch.count_from_ns = monotonic_now_ns();
    if (!counting)
        set_silence(false, false);
}

std::string silence_notice()
{
    std::string notice;
    if (watch.microphone_silent)
        notice = "No sound from the microphone for 10 s";
    if (watch.desktop_silent)
        notice += std::string(notice.empty() ? "" : " | ") + "No sound from the desktop for 10 s";
    return notice;
}

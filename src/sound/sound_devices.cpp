/*
 * Mirrors the sound server's sources and outputs through one libpulse context on a threaded loop.
 * Once the context is ready it subscribes to changes and asks for both lists; the replies gather
 * in fields that belong to the loop's thread, and the last reply publishes them sorted. lists()
 * copies the published result under the lock. Teardown stops the loop first, so that no callback
 * runs on it while State is taken apart.
 */
#include "sound_devices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "pulse_handles.h"

namespace {

void sort_by_description(std::vector<SoundDevice> &devices)
{
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SoundDevice &a, const SoundDevice &b) { return a.description < b.description; });
}

}  // namespace

struct SoundDeviceWatch::State {
    // Declared first, destroyed last: the context goes before the loop that served it.
    MainloopPtr mainloop;
    ContextPtr context;
    std::function<void()> changed;

    // libpulse's thread only: the lists being read, and whether the server
    // changed again meanwhile.
    SoundDeviceLists reading;
    std::vector<SoundDevice> reading_monitors;
    int replies_due = 0;
    bool read_again = false;

    mutable std::mutex lock;
    SoundDeviceLists published;  // under lock

    ~State()
    {
        if (mainloop)
            pa_threaded_mainloop_stop(mainloop.get());
        if (context) {
            // Disconnecting moves a live context to its terminated state; with the callback still
            // set, that would publish empty lists and run `changed` in the middle of destruction.
            pa_context_set_state_callback(context.get(), nullptr, nullptr);
            pa_context_set_subscribe_callback(context.get(), nullptr, nullptr);
        }
        context.reset();
    }

    void publish(SoundDeviceLists lists)
    {
        {
            // Held for the swap alone, so that `changed` runs unlocked and a thread it wakes can
            // fetch the new lists at once.
            std::lock_guard<std::mutex> hold(lock);
            published = std::move(lists);
        }
        changed();
    }
};

namespace {

using State = SoundDeviceWatch::State;

void read_lists(State *state);

// One reply is in: once both are, the lists are published, or read once more
// when the server changed while they were read.
void reply_done(State *state)
{
    // With two requests out, the first list to end takes the count from 2 to 1 and returns; the
    // second takes it to 0 and goes on.
    if (--state->replies_due > 0)
        return;
    if (state->read_again) {
        read_lists(state);
        return;
    }
    SoundDeviceLists lists = std::move(state->reading);
    sort_by_description(lists.sources);
    sort_by_description(state->reading_monitors);
    // Sorted apart and then appended, so that a microphone "Webcam" still comes before a monitor
    // "Analog".
    lists.sources.insert(lists.sources.end(), state->reading_monitors.begin(), state->reading_monitors.end());
    sort_by_description(lists.outputs);
    state->publish(std::move(lists));
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *state = static_cast<State *>(userdata);
    // Non-zero at the end of the list and also on an error, when `info` holds no entry. Both count
    // as a reply, so a failed list does not leave the other one waiting.
    if (eol) {
        reply_done(state);
        return;
    }
    SoundDevice device{info->name, info->description ? info->description : info->name};
    if (info->monitor_of_sink == PA_INVALID_INDEX)
        state->reading.sources.push_back(std::move(device));
    else
        state->reading_monitors.push_back(std::move(device));
}

void on_sink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *state = static_cast<State *>(userdata);
    if (eol) {
        reply_done(state);
        return;
    }
    if (info->monitor_source_name)
        state->reading.outputs.push_back(
            {info->monitor_source_name, info->description ? info->description : info->name});
}

void read_lists(State *state)
{
    state->read_again = false;
    state->reading = {};
    state->reading_monitors.clear();
    state->replies_due = 0;
    for (pa_operation *op : {pa_context_get_source_info_list(state->context.get(), on_source, state),
                             pa_context_get_sink_info_list(state->context.get(), on_sink, state)}) {
        if (!op)
            continue;
        // Replies are dispatched on the thread that runs this loop, so none can arrive before both
        // requests are counted.
        ++state->replies_due;
        pa_operation_unref(op);
    }
}

void on_server_event(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
{
    auto *state = static_cast<State *>(userdata);
    // A burst of events during a read costs just one more read, and two reads never mix their
    // entries in the same lists.
    if (state->replies_due > 0)
        state->read_again = true;
    else
        read_lists(state);
}

void on_context_state(pa_context *context, void *userdata)
{
    auto *state = static_cast<State *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        // Subscribing goes out before the first read, so that a device that appears in between is
        // reported rather than missed.
        pa_context_set_subscribe_callback(context, on_server_event, state);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
        if (pa_operation *op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        read_lists(state);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        state->publish({});
        break;
    default:
        break;
    }
}

}  // namespace

SoundDeviceWatch::SoundDeviceWatch(std::unique_ptr<State> state) : state_(std::move(state))
{}

SoundDeviceWatch::~SoundDeviceWatch() = default;

std::unique_ptr<SoundDeviceWatch> SoundDeviceWatch::start(std::function<void()> changed)
{
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state)
        return nullptr;
    state->changed = std::move(changed);
    state->mainloop.reset(pa_threaded_mainloop_new());
    if (!state->mainloop)
        return nullptr;
    state->context.reset(pa_context_new(pa_threaded_mainloop_get_api(state->mainloop.get()), "Vireskal devices"));
    if (!state->context)
        return nullptr;
    pa_context_set_state_callback(state->context.get(), on_context_state, state.get());
    // No server of our own: without one the lists stay empty.
    if (pa_context_connect(state->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // A failed connection does not fail start(): the watch is still returned, and its lists
        // are empty.
        state->context.reset();
    }
    // The loop's thread begins here, which is why the setup above needs no loop lock.
    if (pa_threaded_mainloop_start(state->mainloop.get()) < 0)
        return nullptr;
    return std::unique_ptr<SoundDeviceWatch>(new (std::nothrow) SoundDeviceWatch(std::move(state)));
}

SoundDeviceLists SoundDeviceWatch::lists() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->published;
}

/*
 * Keeps the window's two device lists in step with the sound server: a change reported by the
 * watch queues an idle callback, which takes the watch's current lists on the main thread and
 * hands them to the window.
 */
#include "sound_device_lists.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "app_state.h"
#include "gui.h"
#include "sound_devices.h"

namespace {

std::unique_ptr<SoundDeviceWatch> &watch()
{
    static std::unique_ptr<SoundDeviceWatch> the_watch;
    return the_watch;
}

std::vector<SoundDeviceChoice> choices(const std::vector<SoundDevice> &devices)
{
    std::vector<SoundDeviceChoice> shown;
    for (const SoundDevice &device : devices)
        shown.push_back({device.source, device.description});
    return shown;
}

// On the main thread, whatever number of changes asked for it.
gboolean update_device_lists_idle(gpointer)
{
    // An update queued before the watch was stopped can still run afterwards, and finds null here.
    if (watch()) {
        const SoundDeviceLists lists = watch()->lists();
        gui_show_sound_devices(gui, choices(lists.sources), choices(lists.outputs));
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void watch_sound_devices()
{
    watch() = SoundDeviceWatch::start([] { g_idle_add(update_device_lists_idle, nullptr); });
}

void stop_watching_sound_devices()
{
    watch().reset();
}

#include "program.h"

#include <X11/keysym.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "app_state.h"
#include "display_loss.h"
#include "gui.h"
#include "hotkeys.h"
#include "indicator.h"
#include "log.h"
#include "notifications.h"
#include "paths.h"
#include "recorder.h"
#include "replacement_file.h"
#include "session.h"
#include "sound_check.h"
#include "sound_device_lists.h"
#include "webcam.h"

namespace {

void debug_line(const char *text)
{
    log_fixed(LogLevel::debug, "[DEBUG] %s\n", text);
}

void connect_handlers(GuiContext *g)
{
    g_signal_connect(g->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(g->window, "key-press-event", G_CALLBACK(on_window_key_press), nullptr);
    g_signal_connect(g->record_button, "toggled", G_CALLBACK(on_record_toggle), nullptr);
    g_signal_connect(g->pause_button, "toggled", G_CALLBACK(on_pause_toggle), nullptr);
    g_signal_connect(g->camera_button, "toggled", G_CALLBACK(on_camera_toggle), nullptr);
    g_signal_connect(g->audio_button, "toggled", G_CALLBACK(on_audio_toggle), nullptr);
    g_signal_connect(g->audio_input_combo, "changed", G_CALLBACK(on_audio_input_changed), nullptr);
    g_signal_connect(g->sound.microphone_combo, "changed", G_CALLBACK(on_audio_input_changed), nullptr);
    g_signal_connect(g->sound.output_combo, "changed", G_CALLBACK(on_audio_input_changed), nullptr);
    g_signal_connect(g->sound.microphone_volume, "value-changed", G_CALLBACK(on_volume_changed), nullptr);
    g_signal_connect(g->sound.desktop_volume, "value-changed", G_CALLBACK(on_volume_changed), nullptr);
    g_signal_connect(g->sound_test_button, "toggled", G_CALLBACK(on_sound_test_toggle), nullptr);
    on_audio_input_changed(GTK_COMBO_BOX(g->audio_input_combo), nullptr);
}

// Ends the program the way closing the window does, so that the window's
// "destroy" quits the main loop exactly once.
gboolean on_termination_signal(gpointer)
{
    if (gui && gui->window)
        gtk_widget_destroy(gui->window);
    return G_SOURCE_CONTINUE;
}

void watch_termination_signals()
{
    for (int signum : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(signum, on_termination_signal, nullptr);
}

// A shortcut does what a click on its toggle does, and nothing while the
// toggle cannot be clicked (the record toggle while the save question is open,
// the Pause toggle while no recording runs). The widgets die with the window,
// which may be gone when the key comes.
template <GtkWidget *GuiContext::*toggle> void click_toggle()
{
    if (!gui || !gui->window || !gtk_widget_is_sensitive(gui->*toggle))
        return;
    GtkToggleButton *button = GTK_TOGGLE_BUTTON(gui->*toggle);
    gtk_toggle_button_set_active(button, !gtk_toggle_button_get_active(button));
}

std::unique_ptr<Hotkeys> grab_shortcuts()
{
    std::unique_ptr<Hotkeys> hotkeys =
        Hotkeys::grab({{"Ctrl+Alt+Shift+R", XK_r, click_toggle<&GuiContext::record_button>},
                       {"Ctrl+Alt+Shift+P", XK_p, click_toggle<&GuiContext::pause_button>}});
    if (hotkeys && !hotkeys->taken().empty())
        gui_update_info(gui, hotkeys_taken_message(hotkeys->taken()).c_str());
    return hotkeys;
}

void show_control_window()
{
    gui_bring_back_window(gui);
}

}  // namespace

int run_program(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    recorder_install_error_handler();
    watch_for_display_loss(keep_recording_after_display_loss, screen_worker_parks);
    // A run killed while it rewrote or saved a recording left its temporary there.
    remove_abandoned_replacements(recordings_directory());

    gui = gui_init();
    if (!gui)
        return 1;
    connect_handlers(gui);
    watch_sound_devices();
    watch_termination_signals();
    std::unique_ptr<Hotkeys> hotkeys = grab_shortcuts();
    // The menu does what the window's toggles and the shortcuts do.
    auto indicator = std::make_unique<TrayIndicator>(IndicatorActions{
        click_toggle<&GuiContext::record_button>, click_toggle<&GuiContext::pause_button>, show_control_window});
    gui->indicator = indicator.get();

    debug_line("Entering main loop");
    gtk_main();
    debug_line("Exiting main loop");
    hotkeys.reset();

    keep_recording_at_exit();
    flush_notifications();
    gui->indicator = nullptr;
    indicator.reset();
    end_sound_check();
    stop_watching_sound_devices();
    stop_listening_to_desktop();
    stop_webcam_worker();
    // Frames the worker queued before it stopped still hold their pixbufs.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);

    gui_cleanup(gui);
    gui = nullptr;
    return 0;
}

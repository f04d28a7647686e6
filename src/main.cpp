#include "main.h"

#include <getopt.h>
#include <glib-unix.h>

#include <cstdio>

namespace {

constexpr const char *kVersion = "0.0.1";

void debug_line(const char *text)
{
    if (g_debug.load(std::memory_order_relaxed))
        fprintf(stderr, "[DEBUG] %s\n", text);
}

void connect_handlers(GuiContext *g)
{
    g_signal_connect(g->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(g->record_button, "toggled", G_CALLBACK(on_record_toggle), nullptr);
    g_signal_connect(g->camera_button, "toggled", G_CALLBACK(on_camera_toggle), nullptr);
    g_signal_connect(g->audio_button, "toggled", G_CALLBACK(on_audio_toggle), nullptr);
}

}  // namespace

void print_help(const char *program_name)
{
    printf("Usage: %s [OPTIONS]\n", program_name);
    printf("Options:\n");
    printf("  --help           Display this help message and exit\n");
    printf("  --version        Output version information and exit\n");
    printf("  --debug          Enable additional debug output\n");
}

namespace {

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

}  // namespace

int main(int argc, char **argv)
{
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"debug", no_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "hvd", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            print_help(argv[0]);
            return 0;
        case 'v':
            printf("%s version %s\n", argv[0], kVersion);
            return 0;
        case 'd':
            g_debug.store(1, std::memory_order_relaxed);
            fprintf(stderr, "[DEBUG] Debug mode enabled\n");
            break;
        default:
            print_help(argv[0]);
            return 1;
        }
    }

    gtk_init(&argc, &argv);
    recorder_install_error_handler();

    gui = gui_init();
    if (!gui)
        return 1;
    connect_handlers(gui);
    watch_termination_signals();

    debug_line("Entering main loop");
    gtk_main();
    debug_line("Exiting main loop");

    keep_recording_at_exit();
    stop_webcam_worker();
    // Frames the worker queued before it stopped still hold their pixbufs.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);

    gui_cleanup(gui);
    gui = nullptr;
    return 0;
}

#include "main.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <memory>

GuiContext *gui = nullptr;
RecorderContext *rec_ctx = nullptr;
EncoderContext *enc_ctx = nullptr;
AudioContext *audio_ctx = nullptr;
std::atomic<int> is_recording{0};
time_t recording_start_time = 0;
pthread_t record_thread{};
pthread_t audio_thread{};
pthread_t webcam_thread{};
std::atomic<int> camera_running{0};
std::atomic<int> camera_thread_running{0};
std::atomic<int> g_debug{0};

namespace {

constexpr const char *kVersion = "0.0.1";

struct XDeleter {
    void operator()(Display *d) const { XCloseDisplay(d); }
    void operator()(XRRScreenResources *r) const { XRRFreeScreenResources(r); }
    void operator()(XRROutputInfo *o) const { XRRFreeOutputInfo(o); }
    void operator()(XRRCrtcInfo *c) const { XRRFreeCrtcInfo(c); }
};
using DisplayPtr = std::unique_ptr<Display, XDeleter>;
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, XDeleter>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, XDeleter>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, XDeleter>;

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

int get_monitor_geometry(const char *name, int *x, int *y, int *width, int *height)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return -1;
    Window root = RootWindow(display.get(), DefaultScreen(display.get()));
    ScreenResourcesPtr resources(XRRGetScreenResources(display.get(), root));
    if (!resources)
        return -1;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfoPtr output(XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
        if (!output || output->connection != RR_Connected || !output->name ||
            strcmp(output->name, name) != 0 || output->crtc == None)
            continue;
        CrtcInfoPtr crtc(XRRGetCrtcInfo(display.get(), resources.get(), output->crtc));
        if (!crtc)
            continue;
        *x = crtc->x;
        *y = crtc->y;
        *width = static_cast<int>(crtc->width);
        *height = static_cast<int>(crtc->height);
        return 0;
    }
    return -1;
}

void on_record_toggle(GtkToggleButton *, gpointer)
{
}

void on_camera_toggle(GtkToggleButton *, gpointer)
{
}

void on_audio_toggle(GtkToggleButton *, gpointer)
{
}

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

    debug_line("Entering main loop");
    gtk_main();
    debug_line("Exiting main loop");

    gui_cleanup(gui);
    gui = nullptr;
    return 0;
}

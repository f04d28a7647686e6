#include "gui.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <time.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "app_state.h"
#include "file_manager.h"
#include "indicator.h"
#include "monitors.h"
#include "sound_meters.h"

namespace {

// Bound of the theme text; the filled-in format takes 1121 characters.
constexpr gsize kThemeBufferSize = 1280;

// The palette fills the format by position, so that each colour is named once:
//  1 window background               2 text on the window
//  3 buttons                         4 text on buttons, lists and menus
//  5 corner radius of buttons        6 padding of buttons
//  7 hovered button                  8 pressed or checked button
//  9 lists and the spin button      10 hovered list or spin button
// 11 pressed list or spin button
// 12 insensitive button or list     13 text on an insensitive button or list
// 14 open lists (menus)
// Every pair of text and background reaches a contrast of 4.5:1 (WCAG AA).
// The toolkit theme paints gradients over the buttons' background colour and
// gives each state a colour of its own; every state is named here, so that
// none of its colours show through. Lists open as menus in windows of their
// own, painted by the toolkit theme: a dark theme's menu would take the dark
// text of the lists, a light one the white text of the window, so menus get
// a ground of their own.
constexpr const char *kThemeFormat =
    "window, dialog, messagedialog { background-color: %1$s; color: %2$s; }\n"
    "button { background-color: %3$s; background-image: none; color: %4$s; text-shadow: none; "
    "-gtk-icon-shadow: none; border-radius: %5$s; padding: %6$s; }\n"
    "button:hover { background-color: %7$s; }\n"
    "button:checked, button:active { background-color: %8$s; }\n"
    "combobox button, combobox entry, spinbutton, spinbutton button { background-color: %9$s; color: %4$s; }\n"
    "combobox button:hover, spinbutton button:hover { background-color: %10$s; }\n"
    "combobox button:checked, combobox button:active, spinbutton button:active { background-color: %11$s; }\n"
    "button:disabled, combobox button:disabled, combobox entry:disabled, spinbutton:disabled, "
    "spinbutton button:disabled "
    "{ background-color: %12$s; color: %13$s; }\n"
    "combobox entry, combobox entry + button, combobox entry:disabled, combobox entry:disabled + button "
    "{ border-color: %11$s; }\n"
    "checkbutton:disabled label { color: %12$s; }\n"
    "menu, .menu { background-color: %14$s; background-image: none; color: %4$s; }\n"
    "menuitem:hover, selection { background-color: %3$s; color: %4$s; }";

constexpr const char *kTitle = "Vireskal";

// The window's offset from the top-left corner of the monitor it is placed on.
constexpr int kPlacementOffset = 100;

// The laptop's built-in panel, preferred for placing the window.
constexpr const char *kBuiltInPanel = "eDP-1";

// The Delay list's choices after "Off".
constexpr int kDelaySeconds[] = {3, 5, 10};

// Bounds of a timed stop: a shorter one would end the recording before the
// user has seen it start, a longer one is a typing slip.
constexpr int64_t kShortestStopMs = 1000;
constexpr int64_t kLongestStopMs = 24 * 60 * 60 * 1000;

// How long the withdrawal waits for the window manager to take its frame
// away, and how often it looks.
constexpr int64_t kWithdrawWaitNs = 500000000;
constexpr long kWithdrawLookNs = 5000000;

void apply_theme()
{
    g_autofree char *css = gui_format_theme();
    if (!css)
        return;
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    // A theme that fails to parse leaves the toolkit's own look; nothing to report.
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // Installed for the whole screen so that every widget of the window, and any
    // window opened later such as the save dialog, picks it up.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget *new_window()
{
    GtkWidget *widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *window = GTK_WINDOW(widget);
    gtk_window_set_title(window, kTitle);
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    return widget;
}

GtkWidget *new_toggle(const char *label, gboolean pressed)
{
    GtkWidget *button = gtk_toggle_button_new_with_label(label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), pressed);
    gtk_widget_set_hexpand(button, TRUE);
    return button;
}

// The toggle button inside a list, which takes the keyboard focus for it.
void find_toggle(GtkWidget *child, gpointer found)
{
    auto **toggle = static_cast<GtkWidget **>(found);
    if (*toggle)
        return;
    if (GTK_IS_TOGGLE_BUTTON(child))
        *toggle = child;
    else if (GTK_IS_CONTAINER(child))
        gtk_container_forall(GTK_CONTAINER(child), find_toggle, found);
}

struct ListFocus {
    std::string caption;
    GtkWidget *toggle;  // inside the list, dies with it
};

void tell_list_value(GtkComboBox *combo, gpointer data)
{
    const auto *focus = static_cast<const ListFocus *>(data);
    g_autofree char *value = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    const std::string name = value ? focus->caption + ": " + value : focus->caption;
    atk_object_set_name(gtk_widget_get_accessible(focus->toggle), name.c_str());
}

// Tab moves the focus onto the button inside a list, which the toolkit leaves
// unnamed and calls a toggle button: a screen reader announced neither the
// list's caption nor its value. The button is made to tell both, as a list.
void name_list_focus(GtkWidget *combo, const std::string &caption)
{
    GtkWidget *toggle = nullptr;
    gtk_container_forall(GTK_CONTAINER(combo), find_toggle, &toggle);
    if (!toggle)
        return;
    atk_object_set_role(gtk_widget_get_accessible(toggle), ATK_ROLE_COMBO_BOX);
    auto *focus = new ListFocus{caption, toggle};
    tell_list_value(GTK_COMBO_BOX(combo), focus);
    g_signal_connect_data(
        combo, "changed", G_CALLBACK(tell_list_value), focus,
        [](gpointer data, GClosure *) { delete static_cast<ListFocus *>(data); }, GConnectFlags{});
}

// A list of fixed items with one of them shown, or none when `active` is -1.
GtkWidget *new_list(std::initializer_list<const char *> items, int active)
{
    GtkWidget *combo = gtk_combo_box_text_new();
    for (const char *item : items)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
    return combo;
}

void attach(GtkWidget *grid, GtkWidget *child, int column, int row, int width = 1)
{
    gtk_grid_attach(GTK_GRID(grid), child, column, row, width, 1);
}

// A control with its caption in the cell to its left.
void attach_captioned(GtkWidget *grid, const char *caption, const char *tooltip, GtkWidget *control, int column,
                      int row)
{
    GtkWidget *label = gui_new_caption(caption, tooltip, control);
    if (GTK_IS_COMBO_BOX(control))
        name_list_focus(control, atk_object_get_name(gtk_widget_get_accessible(control)));
    attach(grid, label, column, row);
    attach(grid, control, column + 1, row);
}

void on_open_folder_failed(const char *reason)
{
    if (gui && gui->window)
        gtk_label_set_text(GTK_LABEL(gui->info_label), reason);
}

void on_open_folder_clicked(GtkButton *button, gpointer)
{
    const char *path = static_cast<const char *>(g_object_get_data(G_OBJECT(button), "path"));
    if (path)
        show_in_file_manager(path, on_open_folder_failed);
}

// The status line, announced by screen readers as the window's status bar,
// with the action that shows a kept recording in the file manager; the action
// shows only while the line tells where a recording is.
GtkWidget *new_status_row(GuiContext *gui)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gui->info_label = gtk_label_new("Video Info: (Elapsed Time, File Size, etc.)");
    atk_object_set_role(gtk_widget_get_accessible(gui->info_label), ATK_ROLE_STATUSBAR);
    gtk_box_set_center_widget(GTK_BOX(row), gui->info_label);
    gui->open_folder_button = gtk_button_new_with_mnemonic("_Open Folder");
    gtk_widget_set_no_show_all(gui->open_folder_button, TRUE);
    g_signal_connect(gui->open_folder_button, "clicked", G_CALLBACK(on_open_folder_clicked), nullptr);
    gtk_box_pack_end(GTK_BOX(row), gui->open_folder_button, FALSE, FALSE, 0);
    return row;
}

// Alt+P pauses and resumes: the label's mnemonic goes while it reads "Resume".
void add_pause_shortcut(GuiContext *gui)
{
    GtkAccelGroup *shortcuts = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(gui->window), shortcuts);
    g_object_unref(shortcuts);  // the window holds it
    gtk_widget_add_accelerator(gui->pause_button, "clicked", shortcuts, GDK_KEY_p, GDK_MOD1_MASK, GTK_ACCEL_VISIBLE);
}

void build_layout(GuiContext *gui)
{
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 10);
    gtk_container_add(GTK_CONTAINER(gui->window), grid);

    gui->record_button = new_toggle("Start Recording", FALSE);
    // Alt+P reaches it from the keyboard; a recording starts it off usable.
    gui->pause_button = new_toggle("_Pause", FALSE);
    gtk_button_set_use_underline(GTK_BUTTON(gui->pause_button), TRUE);
    gtk_widget_set_sensitive(gui->pause_button, FALSE);
    add_pause_shortcut(gui);
    gui->camera_button = new_toggle("Camera On", FALSE);
    gui->audio_button = new_toggle("Audio On", TRUE);
    attach(grid, gui->record_button, 0, 0);
    attach(grid, gui->pause_button, 1, 0);
    attach(grid, gui->camera_button, 2, 0);
    attach(grid, gui->audio_button, 3, 0);

    gui->source_combo = new_list({"All", "Window", "Region"}, -1);
    gui_populate_source_combo(gui);
    attach_captioned(grid, "Capture _Source:", nullptr, gui->source_combo, 0, 1);

    gui->quality_combo = new_list({"Low", "Medium", "High"}, 1);
    attach_captioned(grid, "Encoding _Quality:", "Controls video encoding quality (bitrate, etc.)", gui->quality_combo,
                     2, 1);

    gui->resolution_combo = new_list({"Full"}, 0);
    for (const CaptureSizePreset &preset : kCaptureSizePresets)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(gui->resolution_combo), preset.text);
    attach_captioned(grid, "Capture _Resolution:", "Sets the output dimensions for recording", gui->resolution_combo, 0,
                     2);

    gui->fps_spin = gtk_spin_button_new_with_range(15.0, 60.0, 1.0);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(gui->fps_spin), 0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui->fps_spin), 30.0);
    attach_captioned(grid, "_FPS:", nullptr, gui->fps_spin, 2, 2);

    gui->audio_codec_combo = new_list({"AAC", "PCM", "Opus"}, 0);
    attach_captioned(grid, "Audio _Codec:", nullptr, gui->audio_codec_combo, 0, 3);

    gui->webcam_resolution_combo = new_list({"Default", "640x480"}, 0);
    attach_captioned(grid, "_Webcam Resolution:", nullptr, gui->webcam_resolution_combo, 2, 3);

    // Below the audio codec, among the settings and above the preview's band.
    gui->audio_input_combo = new_list({"Microphone", "Desktop sound", "Microphone and desktop"}, 0);
    attach_captioned(grid, "Audio _Input:", nullptr, gui->audio_input_combo, 0, 4);

    // Beside and below it, so that every other setting keeps its cell.
    gui->delay_combo = new_list({"Off"}, 0);
    for (int seconds : kDelaySeconds)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(gui->delay_combo), (std::to_string(seconds) + " s").c_str());
    attach_captioned(grid, "_Delay:", "Seconds between the start and the first frame", gui->delay_combo, 2, 4);

    gui->stop_after_combo = gtk_combo_box_text_new_with_entry();
    for (const char *item : {"Off", "1 min", "5 min", "10 min", "30 min", "60 min"})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(gui->stop_after_combo), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui->stop_after_combo), 0);
    attach_captioned(grid, "Stop _after:", "The recorded length at which the recording stops by itself, in minutes",
                     gui->stop_after_combo, 0, 5);
    // The entry is what the keyboard lands on; it carries the caption too.
    atk_object_set_name(gtk_widget_get_accessible(gtk_bin_get_child(GTK_BIN(gui->stop_after_combo))), "Stop after");

    gui->hide_check = gtk_check_button_new_with_mnemonic("_Hide window while recording");
    attach(grid, gui->hide_check, 2, 5, 2);

    const int meters_row = gui_attach_sound_controls(gui, grid, 6);
    attach(grid, gui_new_sound_meters(gui), 0, meters_row, 4);
    const int status_row = overlay_controls_attach(GTK_GRID(grid), meters_row + 1, &gui->overlays);

    attach(grid, new_status_row(gui), 0, status_row, 4);

    gui->preview_image = gtk_image_new();
    gtk_widget_set_hexpand(gui->preview_image, TRUE);
    gtk_widget_set_vexpand(gui->preview_image, TRUE);
    attach(grid, gui->preview_image, 0, status_row + 1, 4);
}

// Near the top-left corner of the built-in panel, else of the primary monitor,
// else of the screen.
void place_window(GtkWindow *window)
{
    int x = 0, y = 0, width = 0, height = 0;
    if (get_monitor_geometry(kBuiltInPanel, &x, &y, &width, &height) != 0) {
        x = 0;
        y = 0;
        GdkMonitor *primary = gdk_display_get_primary_monitor(gdk_display_get_default());
        if (primary) {
            GdkRectangle area;
            gdk_monitor_get_geometry(primary, &area);
            x = area.x;
            y = area.y;
        }
    }
    gtk_window_move(window, x + kPlacementOffset, y + kPlacementOffset);
}

// The active item's text of a list, or null when there is no list or no active item.
char *active_text(GtkWidget *combo)
{
    return combo ? gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo)) : nullptr;
}

// The position of a list's active item, -1 when there is no list or no active
// item. The readers go by position, never by the text shown: a monitor may be
// called "Window".
int active_item(GtkWidget *combo)
{
    return combo ? gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) : -1;
}

// The source list's monitors follow its items "All", "Window" and "Region".
constexpr int kFirstMonitorItem = 3;

// Every control whose value a recording reads at its start, and the sound
// check, which cannot run beside a recording.
std::array<GtkWidget *, 10> recording_settings(const GuiContext *gui)
{
    return {gui->source_combo,      gui->quality_combo, gui->resolution_combo, gui->fps_spin,   gui->audio_codec_combo,
            gui->audio_input_combo, gui->delay_combo,   gui->stop_after_combo, gui->hide_check, gui->sound_test_button};
}

// The title, the Pause toggle's label and the indicator. While a recording
// is under way the window is listed in the taskbar, which then shows its
// state (a minimized window that skips the taskbar could not be found again).
void show_state(GuiContext *gui, const RecordingShown &shown)
{
    if (!gui)
        return;
    if (gui->indicator)
        gui->indicator->show(shown);
    if (!gui->window)
        return;
    const bool under_way = shown.look == RecordingLook::counting_down || shown.look == RecordingLook::recording ||
                           shown.look == RecordingLook::paused;
    gtk_window_set_title(GTK_WINDOW(gui->window), gui_recording_title(shown).c_str());
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gui->window), !under_way);
    gtk_button_set_label(GTK_BUTTON(gui->pause_button), shown.look == RecordingLook::paused ? "Resume" : "_Pause");
}

// The text without the blanks around it.
std::string trimmed(const char *text)
{
    std::string s = text;
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Minutes as typed: digits, with at most one decimal point or comma; the
// locale plays no part, since users type either.
bool parse_minutes(const std::string &text, double *minutes)
{
    if (text.empty() || text.size() > 12)
        return false;
    double value = 0, scale = 0;
    for (char c : text) {
        if (c == '.' || c == ',') {
            if (scale != 0)
                return false;
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            if (scale != 0)
                value += (c - '0') * (scale /= 10);
            else
                value = value * 10 + (c - '0');
        } else {
            return false;
        }
    }
    *minutes = value;
    return true;
}

// The X window that holds the control window on the screen: its own, or
// the frame a window manager put it in.
Window outermost_window(GtkWidget *window)
{
    GdkWindow *gdk_window = gtk_widget_get_window(window);
    if (!gdk_window)
        return None;
    Display *display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window current = GDK_WINDOW_XID(gdk_window);
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return current;
        if (children)
            XFree(children);
        if (parent == root || parent == None)
            return current;
        current = parent;
    }
}

// Whether an X window is on the screen; a window that no longer exists is not.
bool viewable(GdkDisplay *display, Window window)
{
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(display), window, &attributes);
    const bool lost = gdk_x11_display_error_trap_pop(display) != 0;
    return got && !lost && attributes.map_state == IsViewable;
}

}  // namespace

char *gui_format_theme(void)
{
    char *css = static_cast<char *>(g_try_malloc(kThemeBufferSize));
    if (css)
        g_snprintf(css, kThemeBufferSize, kThemeFormat, "#735290", "#FFFFFF", "#D0C5FC", "#1E1030", "5px", "5px",
                   "#DDD5FD", "#A994EE", "#A28CC6", "#AE9BD0", "#9682BC", "#E6E1F5", "#5E5470", "#F4F1FE");
    return css;
}

GuiContext *gui_init(void)
{
    GuiContext *gui = g_try_new0(GuiContext, 1);
    if (!gui)
        return nullptr;
    gui->window = new_window();
    // The user may destroy the window long before gui_cleanup runs; the weak
    // pointer turns `window` null then, so cleanup never touches a dead widget.
    g_object_add_weak_pointer(G_OBJECT(gui->window), reinterpret_cast<gpointer *>(&gui->window));
    apply_theme();
    build_layout(gui);
    gtk_widget_show_all(gui->window);
    place_window(GTK_WINDOW(gui->window));
    return gui;
}

void gui_cleanup(GuiContext *gui)
{
    if (!gui)
        return;
    if (gui->window) {
        g_object_remove_weak_pointer(G_OBJECT(gui->window), reinterpret_cast<gpointer *>(&gui->window));
        gtk_widget_destroy(gui->window);
    }
    g_free(gui);
}

void gui_populate_source_combo(GuiContext *gui)
{
    if (!gui || !gui->source_combo)
        return;
    for (const Monitor &monitor : list_monitors())
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(gui->source_combo), monitor.name.c_str());
}

RecordSource gui_get_record_source(GuiContext *gui)
{
    const int item = active_item(gui ? gui->source_combo : nullptr);
    switch (item) {
    case 1:
        return SOURCE_WINDOW;
    case 2:
        return SOURCE_REGION;
    default:
        return item >= kFirstMonitorItem ? SOURCE_MONITOR : SOURCE_ALL;
    }
}

EncodingQuality gui_get_quality(GuiContext *gui)
{
    if (!gui || !gui->quality_combo)
        return QUALITY_MEDIUM;
    switch (gtk_combo_box_get_active(GTK_COMBO_BOX(gui->quality_combo))) {
    case 0:
        return QUALITY_LOW;
    case 2:
        return QUALITY_HIGH;
    default:
        return QUALITY_MEDIUM;
    }
}

char *gui_get_resolution(GuiContext *gui)
{
    if (!gui || !gui->resolution_combo)
        return g_strdup("Full");
    return active_text(gui->resolution_combo);
}

char *gui_get_monitor_name(GuiContext *gui)
{
    GtkWidget *combo = gui ? gui->source_combo : nullptr;
    return active_item(combo) >= kFirstMonitorItem ? active_text(combo) : nullptr;
}

AudioCodecKind gui_get_audio_codec(GuiContext *gui)
{
    switch (active_item(gui ? gui->audio_codec_combo : nullptr)) {
    case 1:
        return AUDIO_CODEC_PCM;
    case 2:
        return AUDIO_CODEC_OPUS;
    default:
        return AUDIO_CODEC_AAC;
    }
}

int gui_get_fps(GuiContext *gui)
{
    if (!gui || !gui->fps_spin)
        return 30;
    return static_cast<int>(gtk_spin_button_get_value(GTK_SPIN_BUTTON(gui->fps_spin)));
}

char *gui_get_webcam_resolution(GuiContext *gui)
{
    if (!gui || !gui->webcam_resolution_combo)
        return g_strdup("Default");
    return active_text(gui->webcam_resolution_combo);
}

SoundInput gui_get_audio_input(GuiContext *gui)
{
    if (!gui || !gui->audio_input_combo)
        return SoundInput::microphone;
    switch (gtk_combo_box_get_active(GTK_COMBO_BOX(gui->audio_input_combo))) {
    case 1:
        return SoundInput::desktop;
    case 2:
        return SoundInput::both;
    default:
        return SoundInput::microphone;
    }
}

bool gui_get_hide_window(GuiContext *gui)
{
    return gui && gui->hide_check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui->hide_check));
}

int gui_get_delay_seconds(GuiContext *gui)
{
    if (!gui || !gui->delay_combo)
        return 0;
    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(gui->delay_combo));
    if (active < 1 || active > static_cast<int>(std::size(kDelaySeconds)))
        return 0;
    return kDelaySeconds[active - 1];
}

bool gui_parse_stop_after(const char *text, int64_t *ms)
{
    std::string words = trimmed(text ? text : "");
    if (words.empty() || g_ascii_strcasecmp(words.c_str(), "Off") == 0) {
        *ms = 0;
        return true;
    }
    if (words.ends_with("min"))
        words = trimmed(words.substr(0, words.size() - 3).c_str());
    double minutes = 0;
    if (!parse_minutes(words, &minutes))
        return false;
    const double length = std::round(minutes * 60000);
    if (length < kShortestStopMs || length > kLongestStopMs)
        return false;
    *ms = static_cast<int64_t>(length);
    return true;
}

bool gui_get_stop_after(GuiContext *gui, int64_t *ms)
{
    g_autofree char *text = active_text(gui ? gui->stop_after_combo : nullptr);
    return gui_parse_stop_after(text, ms);
}

std::string gui_clock_text(int seconds)
{
    char text[32];
    if (seconds >= 3600)
        snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

std::string gui_recording_title(const RecordingShown &shown)
{
    switch (shown.look) {
    case RecordingLook::counting_down:
        return "Starting in " + std::to_string(shown.seconds) + " \u2014 " + kTitle;
    case RecordingLook::recording:
        return "Recording " + gui_clock_text(shown.seconds) + " \u2014 " + kTitle;
    case RecordingLook::paused:
        return "Paused " + gui_clock_text(shown.seconds) + " \u2014 " + kTitle;
    default:
        return kTitle;
    }
}

void gui_withdraw_window(GuiContext *gui)
{
    if (!gui || !gui->window || !gtk_widget_get_visible(gui->window))
        return;
    const Window outermost = outermost_window(gui->window);
    gtk_widget_hide(gui->window);
    GdkDisplay *display = gtk_widget_get_display(gui->window);
    // Once the server has unmapped our own window, only a window manager's
    // frame can still be on the screen: it goes when the manager has seen
    // the withdrawal, which it is not obliged to do at once.
    gdk_display_sync(display);
    timespec look{0, kWithdrawLookNs};
    for (int64_t waited = 0; waited < kWithdrawWaitNs && viewable(display, outermost); waited += kWithdrawLookNs)
        nanosleep(&look, nullptr);
}

void gui_bring_back_window(GuiContext *gui)
{
    if (gui && gui->window)
        gtk_window_present(GTK_WINDOW(gui->window));
}

void gui_update_info(GuiContext *gui, const char *text)
{
    if (!gui || !gui->info_label)
        return;
    gtk_label_set_text(GTK_LABEL(gui->info_label), text);
    if (gui->open_folder_button)
        gtk_widget_hide(gui->open_folder_button);
}

void gui_update_info_with_file(GuiContext *gui, const char *text, const char *path)
{
    gui_update_info(gui, text);
    if (!gui || !gui->open_folder_button)
        return;
    g_object_set_data_full(G_OBJECT(gui->open_folder_button), "path", g_strdup(path), g_free);
    gtk_widget_show(gui->open_folder_button);
}

void gui_update_preview(GuiContext *gui, GdkPixbuf *pixbuf)
{
    if (gui && gui->preview_image)
        gtk_image_set_from_pixbuf(GTK_IMAGE(gui->preview_image), pixbuf);
}

void gui_hold_start_settings(GuiContext *gui, bool held)
{
    if (!gui || !gui->window)
        return;
    for (GtkWidget *setting : recording_settings(gui))
        gtk_widget_set_sensitive(setting, !held);
    gui_hold_sound_settings(gui, held);
    overlay_controls_hold(gui->overlays, held);
}

void gui_show_recording(GuiContext *gui, bool paused, int seconds)
{
    show_state(gui, {paused ? RecordingLook::paused : RecordingLook::recording, seconds});
}

void gui_show_at_rest(GuiContext *gui)
{
    show_state(gui, {});
}

void gui_show_countdown(GuiContext *gui, int seconds_left)
{
    show_state(gui, {RecordingLook::counting_down, seconds_left});
}

void gui_show_saving(GuiContext *gui)
{
    show_state(gui, {RecordingLook::saving, 0});
}

bool gui_window_minimized(GuiContext *gui)
{
    GdkWindow *window = gui && gui->window ? gtk_widget_get_window(gui->window) : nullptr;
    return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
}

void gui_attach_captioned(GtkWidget *grid, const char *caption, const char *tooltip, GtkWidget *control, int column,
                          int row)
{
    attach_captioned(grid, caption, tooltip, control, column, row);
}

GtkWidget *gui_new_caption(const char *mnemonic_text, const char *tooltip, GtkWidget *control)
{
    GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic_text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), control);
    std::string name = gtk_label_get_text(GTK_LABEL(label));
    if (name.ends_with(':'))
        name.pop_back();
    atk_object_set_name(gtk_widget_get_accessible(control), name.c_str());
    if (tooltip)
        gtk_widget_set_tooltip_text(label, tooltip);
    return label;
}

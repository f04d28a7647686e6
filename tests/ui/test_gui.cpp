// The control window built in-process on a private Xvfb: layout, theme,
// initial state, the readers and the display updates.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gtk_combo.h"
#include "gtk_loop.h"
#include "gui.h"
#include "main.h"

namespace {

// Adjacent literals join into one string in which every rule but the last ends with a newline. It
// is compared character by character, so a change of the palette has to be repeated here and in
// the rgb() values of the tests below: #735290 is rgb(115,82,144) there.
constexpr const char *kExpectedTheme =
    "window, dialog, messagedialog { background-color: #735290; color: #FFFFFF; }\n"
    "button { background-color: #D0C5FC; background-image: none; color: #1E1030; text-shadow: none; "
    "-gtk-icon-shadow: none; border-radius: 5px; padding: 5px; }\n"
    "button:hover { background-color: #DDD5FD; }\n"
    "button:checked, button:active { background-color: #A994EE; }\n"
    "combobox button, combobox entry, spinbutton, spinbutton button { background-color: #A28CC6; color: #1E1030; }\n"
    "combobox button:hover, spinbutton button:hover { background-color: #AE9BD0; }\n"
    "combobox button:checked, combobox button:active, spinbutton button:active { background-color: #9682BC; }\n"
    "button:disabled, combobox button:disabled, combobox entry:disabled, spinbutton:disabled, "
    "spinbutton button:disabled { background-color: #E6E1F5; color: #5E5470; }\n"
    "combobox entry, combobox entry + button, combobox entry:disabled, combobox entry:disabled + button "
    "{ border-color: #9682BC; }\n"
    "checkbutton:disabled label { color: #E6E1F5; }\n"
    "menu, .menu { background-color: #F4F1FE; background-image: none; color: #1E1030; }\n"
    "menuitem:hover, selection { background-color: #D0C5FC; color: #1E1030; }";

using testsupport::combo_items;
using testsupport::pump_pending;
using testsupport::pump_until;

// A text result as a std::string, released as the caller must; "(absent)" for null.
std::string take(char *text)
{
    // The copy is taken before the text is freed; g_free accepts the null that "(absent)" stands
    // for.
    std::string copy = text ? text : "(absent)";
    g_free(text);
    return copy;
}

// Gives a colour as GDK writes it, "rgb(r,g,b)" when opaque, so tests can compare strings. The
// widget's current state decides the result: a checked button answers with its checked colour.
std::string rgba_property(GtkWidget *widget, const char *property)
{
    GtkStyleContext *style = gtk_widget_get_style_context(widget);
    GdkRGBA *color = nullptr;
    // Hands out a newly allocated GdkRGBA, which is why it is released below. The closing null
    // ends the variable argument list.
    gtk_style_context_get(style, gtk_style_context_get_state(style), property, &color, nullptr);
    g_autofree char *text = gdk_rgba_to_string(color);
    gdk_rgba_free(color);
    return text;
}

// The first widget of this type inside `root`, internal children included (a
// combo box's button is one).
GtkWidget *find_descendant(GtkWidget *root, GType type)
{
    // The root itself counts, and the check accepts subclasses: a search for GTK_TYPE_BUTTON is
    // satisfied by a toggle button.
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
        return root;
    if (!GTK_IS_CONTAINER(root))
        return nullptr;
    GtkWidget *found = nullptr;
    // GTK's callback is a plain function pointer, so the lambda can capture nothing; the type and
    // the place for the result travel through its data pointer.
    struct Search {
        GType type;
        GtkWidget **found;
    } search{type, &found};
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget *child, gpointer data) {
            auto *s = static_cast<Search *>(data);
            // gtk_container_forall cannot be stopped early. Once something is found the remaining
            // children are passed over, which keeps the first match in depth-first order.
            if (!*s->found)
                *s->found = find_descendant(child, s->type);
        },
        &search);
    return found;
}

// The counterpart of rgba_property for arithmetic: contrast needs the channels as numbers. The
// value is copied out before GTK's allocation is freed.
GdkRGBA rgba_in_state(GtkWidget *widget, const char *property)
{
    GtkStyleContext *style = gtk_widget_get_style_context(widget);
    GdkRGBA *color = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), property, &color, nullptr);
    GdkRGBA copy = *color;
    gdk_rgba_free(color);
    return copy;
}

// WCAG 2.1 relative luminance and contrast ratio.
double luminance(const GdkRGBA &color)
{
    // Undoes the sRGB curve for a channel given as 0 to 1. The theme's red of 115/255 = 0.451 lies
    // above the threshold and becomes about 0.171.
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrast(const GdkRGBA &first, const GdkRGBA &second)
{
    double a = luminance(first), b = luminance(second);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, white against black 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Builds a new control window for each test, so what one test selects or types is gone in the
// next. Tests of functions that need no window use plain TEST instead.
class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {  // No session bus runs here; keep GTK from looking for an accessibility bus.
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        // GTK is initialised once for the whole suite, since it stays initialised for the life of
        // the process; only the window is rebuilt for each test.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    }

    void SetUp() override
    {
        ctx = gui_init();
        ASSERT_NE(ctx, nullptr);
    }

    void TearDown() override
    {
        gui_cleanup(ctx);
        // Handles the events that the destroyed window left behind, so they do not run in the
        // middle of the next test.
        pump_pending();
    }

    // A test that cleans up by itself sets this to null, because TearDown calls gui_cleanup on
    // whatever is here.
    GuiContext *ctx = nullptr;
};

TEST(GuiTheme, IsTheFormatFilledWithThePalette)
{
    g_autofree char *css = gui_format_theme();
    ASSERT_NE(css, nullptr);
    EXPECT_STREQ(css, kExpectedTheme);
    EXPECT_EQ(strlen(css), 1121u);
}

// A rule the toolkit cannot parse is dropped without a word at run time.
TEST(GuiTheme, ParsesWithoutAnError)
{
    g_autofree char *css = gui_format_theme();
    ASSERT_NE(css, nullptr);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    g_autoptr(GError) error = nullptr;
    // The length of -1 tells GTK that the text ends at its null byte.
    EXPECT_TRUE(gtk_css_provider_load_from_data(provider, css, -1, &error));
    // The message is evaluated only when the comparison fails, and then error is not null, so the
    // dereference does not happen on success.
    EXPECT_EQ(error, nullptr) << error->message;
}

TEST_F(GuiTest, WindowHasTitleSizeAndHints)
{
    GtkWindow *window = GTK_WINDOW(ctx->window);
    EXPECT_STREQ(gtk_window_get_title(window), "Vireskal");
    int width = 0, height = 0;
    // Reads the size that was asked for, not the one allocated, so the result does not depend on
    // when the window is laid out.
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
    EXPECT_TRUE(gtk_widget_get_visible(ctx->window));
}

TEST_F(GuiTest, GridHoldsEveryWidgetInItsCell)
{
    // A window holds a single child, so the grid is reached through it without a field of its own
    // in the record.
    GtkWidget *grid = gtk_bin_get_child(GTK_BIN(ctx->window));
    ASSERT_TRUE(GTK_IS_GRID(grid));
    EXPECT_EQ(gtk_grid_get_row_spacing(GTK_GRID(grid)), 10u);
    EXPECT_EQ(gtk_grid_get_column_spacing(GTK_GRID(grid)), 10u);
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(grid)), 10u);

    // What is expected of one direct child of the grid. The height is left out because every child
    // must span one row.
    struct Cell {
        GtkWidget *field;  // null for the caption labels, which the record does not hold
        GType type;
        const char *text;  // button label or label text; null for other widgets
        int left, top, width;
        bool hexpand, vexpand;
        const char *tooltip;
    };
    // Listed in the order in which the children were added, since the loop below pairs them by
    // index: a widget inserted in the middle of the window needs its row at the same place here.
    // Boxes and the meters' grid appear as one child each; what they contain is not looked at in
    // this table.
    const Cell cells[] = {
        {ctx->record_button, GTK_TYPE_TOGGLE_BUTTON, "Start Recording", 0, 0, 1, true, false, nullptr},
        {ctx->pause_button, GTK_TYPE_TOGGLE_BUTTON, "_Pause", 1, 0, 1, true, false, nullptr},
        {ctx->camera_button, GTK_TYPE_TOGGLE_BUTTON, "Camera On", 2, 0, 1, true, false, nullptr},
        {ctx->audio_button, GTK_TYPE_TOGGLE_BUTTON, "Audio On", 3, 0, 1, true, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Capture Source:", 0, 1, 1, false, false, nullptr},
        {ctx->source_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 1, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Encoding Quality:", 2, 1, 1, false, false,
         "Controls video encoding quality (bitrate, etc.)"},
        {ctx->quality_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 3, 1, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Capture Resolution:", 0, 2, 1, false, false,
         "Sets the output dimensions for recording"},
        {ctx->resolution_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 2, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "FPS:", 2, 2, 1, false, false, nullptr},
        {ctx->fps_spin, GTK_TYPE_SPIN_BUTTON, nullptr, 3, 2, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Audio Codec:", 0, 3, 1, false, false, nullptr},
        {ctx->audio_codec_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 3, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Webcam Resolution:", 2, 3, 1, false, false, nullptr},
        {ctx->webcam_resolution_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 3, 3, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Audio Input:", 0, 4, 1, false, false, nullptr},
        {ctx->audio_input_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 4, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Delay:", 2, 4, 1, false, false, "Seconds between the start and the first frame"},
        {ctx->delay_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 3, 4, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Stop after:", 0, 5, 1, false, false,
         "The recorded length at which the recording stops by itself, in minutes"},
        {ctx->stop_after_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 5, 1, false, false, nullptr},
        {ctx->hide_check, GTK_TYPE_CHECK_BUTTON, "_Hide window while recording", 2, 5, 2, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Microphone:", 0, 6, 1, false, false,
         "The sound server's source recorded as the microphone"},
        {ctx->sound.microphone_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 6, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Desktop output:", 2, 6, 1, false, false,
         "The output whose sound is recorded as the desktop sound"},
        {ctx->sound.output_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 3, 6, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Tracks:", 0, 7, 1, false, false,
         "With the microphone and desktop sound: their mix, each in a track of its own, or both"},
        {ctx->sound.tracks_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 7, 1, false, false, nullptr},
        // Each volume's slider with its value beside it.
        {nullptr, GTK_TYPE_LABEL, "Microphone volume:", 0, 8, 1, false, false,
         "The microphone's level in the mix, in dB"},
        {nullptr, GTK_TYPE_BOX, nullptr, 1, 8, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Desktop volume:", 2, 8, 1, false, false,
         "The desktop sound's level in the mix, in dB"},
        {nullptr, GTK_TYPE_BOX, nullptr, 3, 8, 1, false, false, nullptr},
        // The level meters with "Test Sound" (sound_meters.h).
        {nullptr, GTK_TYPE_GRID, nullptr, 0, 9, 4, false, false, nullptr},
        // What the recording draws besides the screen.
        {ctx->overlays.camera_check, GTK_TYPE_CHECK_BUTTON, "Ca_mera in recording", 0, 10, 2, false, false,
         "Draws the webcam's picture into a corner of every recorded frame while the camera is on"},
        {ctx->overlays.clicks_check, GTK_TYPE_CHECK_BUTTON, "Show clic_ks", 2, 10, 1, false, false,
         "A ring where a mouse button is pressed: left, middle and right each in a colour of its own"},
        // What is typed goes into the recording: the user must be told before choosing it.
        {ctx->overlays.keys_check, GTK_TYPE_CHECK_BUTTON, "Show ke_ys", 3, 10, 1, false, false,
         "The keys pressed, shown at the bottom of the recording. Everything typed, passwords included, will be in "
         "the recording"},
        {nullptr, GTK_TYPE_LABEL, "Camera corner:", 0, 11, 1, false, false, nullptr},
        {ctx->overlays.corner_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 1, 11, 1, false, false, nullptr},
        {nullptr, GTK_TYPE_LABEL, "Camera size:", 2, 11, 1, false, false,
         "The camera's share of the recording's width"},
        {ctx->overlays.share_combo, GTK_TYPE_COMBO_BOX_TEXT, nullptr, 3, 11, 1, false, false, nullptr},
        // The status line and its "Open Folder" action.
        {nullptr, GTK_TYPE_BOX, nullptr, 0, 12, 4, false, false, nullptr},
        {ctx->preview_image, GTK_TYPE_IMAGE, nullptr, 0, 13, 4, true, true, nullptr},
    };

    // GtkGrid keeps its children newest first.
    GList *children = g_list_reverse(gtk_container_get_children(GTK_CONTAINER(grid)));
    // Fatal on a difference, because the loop takes cells[i] for each child and would run past the
    // table if there were more children than rows.
    ASSERT_EQ(g_list_length(children), G_N_ELEMENTS(cells));
    size_t i = 0;
    for (GList *l = children; l; l = l->next, ++i) {
        GtkWidget *child = GTK_WIDGET(l->data);
        const Cell &want = cells[i];
        SCOPED_TRACE("widget " + std::to_string(i + 1));
        // Compares the exact type. A subclass check would let a check button pass as a toggle
        // button, from which it derives.
        EXPECT_EQ(G_OBJECT_TYPE(child), want.type);
        if (want.field) {
            EXPECT_EQ(child, want.field);
        }
        // A button's label keeps its mnemonic underscore, hence "_Pause" in the table, while a
        // label's text comes without it, hence plain "FPS:".
        if (want.text && GTK_IS_BUTTON(child)) {
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(child)), want.text);
        }
        if (want.text && GTK_IS_LABEL(child)) {
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child)), want.text);
        }
        int left, top, width, height;
        // The cell belongs to the grid's packing and not to the widget, so it is read as child
        // properties through the container.
        gtk_container_child_get(GTK_CONTAINER(grid), child, "left-attach", &left, "top-attach", &top, "width", &width,
                                "height", &height, nullptr);
        EXPECT_EQ(left, want.left);
        EXPECT_EQ(top, want.top);
        EXPECT_EQ(width, want.width);
        EXPECT_EQ(height, 1);
        EXPECT_EQ(gtk_widget_get_hexpand(child), want.hexpand);
        EXPECT_EQ(gtk_widget_get_vexpand(child), want.vexpand);
        g_autofree char *tooltip = gtk_widget_get_tooltip_text(child);
        // EXPECT_STREQ takes two nulls as equal, so a null in the table asserts that the widget
        // has no tooltip at all.
        EXPECT_STREQ(tooltip, want.tooltip);
    }
    // Frees only the list; the widgets in it still belong to the grid.
    g_list_free(children);
    // The status row is the box in row 12. The record has no field for it, so it is found as the
    // parent of its label, and the folder button must share it.
    GtkWidget *status_row = gtk_widget_get_parent(ctx->info_label);
    EXPECT_EQ(gtk_widget_get_parent(status_row), grid);
    EXPECT_EQ(gtk_widget_get_parent(ctx->open_folder_button), status_row);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ctx->info_label)), "Video Info: (Elapsed Time, File Size, etc.)");
    EXPECT_FALSE(gtk_widget_get_visible(ctx->open_folder_button));
}

// Each caption carries a mnemonic of its own and names the control beside it:
// the mnemonic moves the focus there, and the control's accessible name is the
// caption without its colon, with a labelled-by relation to the caption.
TEST_F(GuiTest, CaptionsNameTheirControlsAndReachThemByMnemonic)
{
    // The key is the letter that Alt reaches, as a lower-case key value. The two volumes name the
    // slider here, not the box around it that the grid holds.
    const struct {
        GtkWidget *control;
        const char *caption;
        guint key;
    } captions[] = {
        {ctx->source_combo, "Capture Source:", GDK_KEY_s},
        {ctx->quality_combo, "Encoding Quality:", GDK_KEY_q},
        {ctx->resolution_combo, "Capture Resolution:", GDK_KEY_r},
        {ctx->fps_spin, "FPS:", GDK_KEY_f},
        {ctx->audio_codec_combo, "Audio Codec:", GDK_KEY_c},
        {ctx->webcam_resolution_combo, "Webcam Resolution:", GDK_KEY_w},
        {ctx->audio_input_combo, "Audio Input:", GDK_KEY_i},
        {ctx->delay_combo, "Delay:", GDK_KEY_d},
        {ctx->stop_after_combo, "Stop after:", GDK_KEY_a},
        {ctx->sound.microphone_combo, "Microphone:", GDK_KEY_o},
        {ctx->sound.output_combo, "Desktop output:", GDK_KEY_u},
        {ctx->sound.tracks_combo, "Tracks:", GDK_KEY_t},
        {ctx->sound.microphone_volume, "Microphone volume:", GDK_KEY_v},
        {ctx->sound.desktop_volume, "Desktop volume:", GDK_KEY_l},
    };
    GtkWidget *grid = gtk_bin_get_child(GTK_BIN(ctx->window));
    std::set<guint> keys;
    for (const auto &c : captions) {
        SCOPED_TRACE(c.caption);
        // A control may share its cell (a volume with its value).
        GtkWidget *cell = c.control;
        // Climbs to the grid's direct child, the only level that has a cell. A combo box stops at
        // once; a volume slider goes up to its box first.
        while (gtk_widget_get_parent(cell) != grid)
            cell = gtk_widget_get_parent(cell);
        int left = -1, top = -1;
        gtk_container_child_get(GTK_CONTAINER(grid), cell, "left-attach", &left, "top-attach", &top, nullptr);
        // Each of these controls sits in column 1 or 3 with its caption one column to the left, so
        // the caption is found by position and not by its text.
        GtkWidget *label = gtk_grid_get_child_at(GTK_GRID(grid), left - 1, top);
        ASSERT_TRUE(GTK_IS_LABEL(label));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), c.caption);
        EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), c.key);
        // The target must be the control itself even when a box lies between it and the grid,
        // otherwise the mnemonic would lead to the box.
        EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(label)), c.control);
        keys.insert(c.key);

        AtkObject *accessible = gtk_widget_get_accessible(c.control);
        std::string name = c.caption;
        // Drops the colon: "FPS:" is announced as "FPS".
        name.pop_back();
        EXPECT_STREQ(atk_object_get_name(accessible), name.c_str());
        // The set comes with a reference of its own, which g_autoptr gives back. The relation and
        // its targets are borrowed from it, so they are used only while it lives.
        g_autoptr(AtkRelationSet) relations = atk_object_ref_relation_set(accessible);
        AtkRelation *labelled_by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
        ASSERT_NE(labelled_by, nullptr);
        GPtrArray *targets = atk_relation_get_target(labelled_by);
        ASSERT_EQ(targets->len, 1u);
        // The relation must point at the caption's accessible object, so a reader can go from the
        // control to the visible text.
        EXPECT_EQ(g_ptr_array_index(targets, 0), gtk_widget_get_accessible(label));

        // Does what pressing the mnemonic does, without sending key events; FALSE says that no
        // other widget shares the key.
        EXPECT_TRUE(gtk_widget_mnemonic_activate(label, FALSE));
        GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(ctx->window));
        ASSERT_NE(focus, nullptr);
        // A combo box passes the focus on to a part inside it, such as its button or entry, so a
        // descendant of the control counts as well.
        EXPECT_TRUE(focus == c.control || gtk_widget_is_ancestor(focus, c.control));
    }
    // The set drops repeated keys, so equal sizes prove that no two of these captions share a
    // mnemonic.
    EXPECT_EQ(keys.size(), G_N_ELEMENTS(captions));
}

TEST_F(GuiTest, ControlsStartInTheirInitialState)
{
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctx->record_button)));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctx->pause_button)));
    EXPECT_FALSE(gtk_widget_get_sensitive(ctx->pause_button)) << "Pause is usable without a recording";
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctx->camera_button)));
    // Sound is the one toggle that starts switched on, which also gives the theme test below a
    // checked button to look at.
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ctx->audio_button)));

    // A list's items in order and the index selected at the start, -1 for none. The source list
    // starts at -1, which its reader answers with SOURCE_ALL.
    struct List {
        GtkWidget *combo;
        std::vector<std::string> items;
        int active;
    };
    // Xvfb reports one connected output, named "screen".
    const List lists[] = {
        {ctx->source_combo, {"All", "Window", "Region", "screen"}, -1},
        {ctx->quality_combo, {"Low", "Medium", "High"}, 1},
        {ctx->resolution_combo, {"Full", "1080p", "720p", "480p"}, 0},
        {ctx->audio_codec_combo, {"AAC", "PCM", "Opus"}, 0},
        {ctx->webcam_resolution_combo, {"Default", "640x480"}, 0},
        {ctx->audio_input_combo, {"Microphone", "Desktop sound", "Microphone and desktop"}, 0},
        {ctx->sound.tracks_combo, {"Mixed", "Separate", "Both"}, 0},
        // The devices come once the sound server has answered.
        {ctx->sound.microphone_combo, {"Default"}, 0},
        {ctx->sound.output_combo, {"Default output"}, 0},
    };
    for (const List &list : lists) {
        // The order matters as much as the texts, because several readers go by the item's
        // position.
        EXPECT_EQ(combo_items(list.combo), list.items);
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(list.combo)), list.active) << list.items[0];
    }

    GtkSpinButton *spin = GTK_SPIN_BUTTON(ctx->fps_spin);
    double min = 0, max = 0, step = 0, page = 0;
    gtk_spin_button_get_range(spin, &min, &max);
    gtk_spin_button_get_increments(spin, &step, &page);
    EXPECT_EQ(min, 15.0);
    EXPECT_EQ(max, 60.0);
    EXPECT_EQ(step, 1.0);
    EXPECT_EQ(gtk_spin_button_get_value(spin), 30.0);
    EXPECT_EQ(gtk_spin_button_get_digits(spin), 0u);
    // A spin button is an entry too. With no digits after the point its text is "30", not "30.0".
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(spin)), "30");
    // No picture is shown until gui_update_preview has been given one.
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(ctx->preview_image)), GTK_IMAGE_EMPTY);
}

TEST_F(GuiTest, SpinButtonKeepsToItsBoundsAndSteps)
{
    GtkSpinButton *spin = GTK_SPIN_BUTTON(ctx->fps_spin);
    const struct {
        double set;
        // What comes back after the bounds of 15 to 60 are applied: 100 is cut to 60, 3 and -1 are
        // raised to 15, and 45 stays.
        double reads;
    } cases[] = {{100, 60}, {3, 15}, {-1, 15}, {45, 45}};
    for (const auto &c : cases) {
        gtk_spin_button_set_value(spin, c.set);
        EXPECT_EQ(gtk_spin_button_get_value(spin), c.reads) << c.set;
    }
    gtk_spin_button_set_value(spin, 30);
    // An amount of 0 means one step of the button's own increment, so 30 goes to 31.
    gtk_spin_button_spin(spin, GTK_SPIN_STEP_FORWARD, 0);
    EXPECT_EQ(gtk_spin_button_get_value(spin), 31.0);
}

TEST_F(GuiTest, ThemeStylesTheWindowAndItsWidgets)
{
    // The theme colours the toggle button inside the combo box, not the combo box widget, so that
    // inner button has to be looked up.
    GtkWidget *combo_button = find_descendant(ctx->quality_combo, GTK_TYPE_TOGGLE_BUTTON);
    ASSERT_NE(combo_button, nullptr);
    // Row 1, column 0 holds the "Capture Source:" caption, for which the record has no field.
    GtkWidget *caption = gtk_grid_get_child_at(GTK_GRID(gtk_bin_get_child(GTK_BIN(ctx->window))), 0, 1);
    ASSERT_TRUE(GTK_IS_LABEL(caption));
    // Each colour is what one palette entry comes to on a real widget. The audio button stands for
    // the checked state, as it starts active: #A994EE is rgb(169,148,238).
    const struct {
        GtkWidget *widget;
        const char *property;
        const char *value;
    } cases[] = {
        {ctx->window, "background-color", "rgb(115,82,144)"},
        {ctx->info_label, "color", "rgb(255,255,255)"},
        {caption, "color", "rgb(255,255,255)"},
        {ctx->record_button, "background-color", "rgb(208,197,252)"},
        {ctx->record_button, "color", "rgb(30,16,48)"},
        {gtk_bin_get_child(GTK_BIN(ctx->record_button)), "color", "rgb(30,16,48)"},
        {ctx->audio_button, "background-color", "rgb(169,148,238)"},
        {combo_button, "background-color", "rgb(162,140,198)"},
        {combo_button, "color", "rgb(30,16,48)"},
        {ctx->fps_spin, "background-color", "rgb(162,140,198)"},
        {ctx->fps_spin, "color", "rgb(30,16,48)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rgba_property(c.widget, c.property), c.value) << G_OBJECT_TYPE_NAME(c.widget) << " " << c.property;

    GtkStyleContext *style = gtk_widget_get_style_context(ctx->audio_button);
    // Padding and radius are read for the state the button is in, checked at this point, so this
    // also shows that the checked rule leaves the base rule's spacing in force.
    GtkStateFlags state = gtk_style_context_get_state(style);
    GtkBorder padding;
    gtk_style_context_get_padding(style, state, &padding);
    EXPECT_EQ(padding.left, 5);
    EXPECT_EQ(padding.top, 5);
    EXPECT_EQ(padding.right, 5);
    EXPECT_EQ(padding.bottom, 5);
    int radius = -1;
    gtk_style_context_get(style, state, "border-radius", &radius, nullptr);
    EXPECT_EQ(radius, 5);
}

// The dialogs get the screen-wide theme too: the window's colours behind
// their texts, and the buttons' colours.
TEST_F(GuiTest, ThemeStylesTheDialogs)
{
    // The dialogs are built but never run: their style can be read without showing them, and
    // nothing has to answer them.
    GtkWidget *dialogs[] = {
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(ctx->window), GTK_DIALOG_MODAL, "_Save",
                                    GTK_RESPONSE_ACCEPT, nullptr),
        gtk_message_dialog_new(GTK_WINDOW(ctx->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                               "Replace it?"),
    };
    for (GtkWidget *dialog : dialogs) {
        SCOPED_TRACE(G_OBJECT_TYPE_NAME(dialog));
        EXPECT_EQ(rgba_property(dialog, "background-color"), "rgb(115,82,144)");
        EXPECT_EQ(rgba_property(dialog, "color"), "rgb(255,255,255)");
        // Finds the first button in the dialog's tree. The theme gives all of them the same
        // resting colours, so one is enough.
        GtkWidget *button = find_descendant(dialog, GTK_TYPE_BUTTON);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(rgba_property(button, "background-color"), "rgb(208,197,252)");
        EXPECT_EQ(rgba_property(gtk_bin_get_child(GTK_BIN(button)), "color"), "rgb(30,16,48)");
        // A top-level window is kept alive by GTK itself until it is destroyed, so letting go of
        // the pointer would not remove it.
        gtk_widget_destroy(dialog);
    }
}

// Every themed surface in every state the user can bring about: its text
// against its own background reaches WCAG AA, and no toolkit gradient is drawn
// over the background. The text is read from the node that draws it.
TEST_F(GuiTest, EveryStateOfEveryControlReadsAtFourAndAHalfToOne)
{
    GtkWidget *combo_button = find_descendant(ctx->quality_combo, GTK_TYPE_TOGGLE_BUTTON);
    // The list's chosen text is drawn by a cell view inside its button, so the text colour is read
    // there and not from the button.
    GtkWidget *cell = find_descendant(ctx->quality_combo, GTK_TYPE_CELL_VIEW);
    ASSERT_NE(combo_button, nullptr);
    ASSERT_NE(cell, nullptr);
    // The state is set on the surface, whose background is read; the colour is read from the text
    // widget. The spin button draws its own text and is therefore both.
    const struct {
        const char *name;
        GtkWidget *surface;
        GtkWidget *text;
    } controls[] = {
        {"toggle button", ctx->record_button, gtk_bin_get_child(GTK_BIN(ctx->record_button))},
        {"list", combo_button, cell},
        {"spin button", ctx->fps_spin, ctx->fps_spin},
    };
    // Combined states are listed as well, because a rule for one state can override the colour of
    // another: a checked button under the pointer matches both the hover and the checked rule.
    const struct {
        const char *name;
        GtkStateFlags flags;
    } states[] = {
        {"at rest", GTK_STATE_FLAG_NORMAL},
        {"hovered", GTK_STATE_FLAG_PRELIGHT},
        {"pressed", GTK_STATE_FLAG_ACTIVE},
        {"checked", GTK_STATE_FLAG_CHECKED},
        {"checked, hovered", GtkStateFlags(GTK_STATE_FLAG_CHECKED | GTK_STATE_FLAG_PRELIGHT)},
        {"insensitive", GTK_STATE_FLAG_INSENSITIVE},
        {"in a window without focus", GTK_STATE_FLAG_BACKDROP},
        {"insensitive, without focus", GtkStateFlags(GTK_STATE_FLAG_INSENSITIVE | GTK_STATE_FLAG_BACKDROP)},
    };
    for (const auto &control : controls) {
        for (const auto &state : states) {
            SCOPED_TRACE(std::string(control.name) + ", " + state.name);
            // TRUE clears the earlier flags first, so each state is tried alone and not on top of
            // the one before.
            gtk_widget_set_state_flags(control.surface, state.flags, TRUE);
            GdkRGBA background = rgba_in_state(control.surface, "background-color");
            GdkRGBA text = rgba_in_state(control.text, "color");
            // The contrast formula ignores alpha; with a background that lets something show
            // through, the ratio would not describe what the user sees.
            EXPECT_EQ(background.alpha, 1.0);
            // 4.5 is the AA minimum for text of normal size; the lower limit for large text is not
            // used here.
            EXPECT_GE(contrast(background, text), 4.5);
            GtkStyleContext *style = gtk_widget_get_style_context(control.surface);
            cairo_pattern_t *image = nullptr;
            gtk_style_context_get(style, gtk_style_context_get_state(style), "background-image", &image, nullptr);
            // A theme's gradient is a background image and would cover the background colour,
            // which would make the ratio above meaningless.
            EXPECT_EQ(image, nullptr);
            // On a failure the pattern belongs to the test and has to be released; the loop goes
            // on to the next state.
            if (image)
                cairo_pattern_destroy(image);
        }
        // Puts the control back to rest before the next one is looked at.
        gtk_widget_set_state_flags(control.surface, GTK_STATE_FLAG_NORMAL, TRUE);
    }
}

// Rules of equal specificity from providers one step below and one step above
// the theme's priority pin it at exactly GTK_STYLE_PROVIDER_PRIORITY_APPLICATION.
TEST_F(GuiTest, ThemeIsInstalledAtApplicationPriority)
{
    // The rival one step lower must lose, so the window keeps #735290; the one a step higher must
    // win, and #010203 reads as rgb(1,2,3). A theme installed at another priority fails one of the
    // two.
    const struct {
        guint priority;
        const char *expected;
    } cases[] = {{GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1, "rgb(115,82,144)"},
                 {GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1, "rgb(1,2,3)"}};
    for (const auto &c : cases) {
        g_autoptr(GtkCssProvider) rival = gtk_css_provider_new();
        ASSERT_TRUE(gtk_css_provider_load_from_data(rival, "window { background-color: #010203; }", -1, nullptr));
        GdkScreen *screen = gdk_screen_get_default();
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(rival), c.priority);
        EXPECT_EQ(rgba_property(ctx->window, "background-color"), c.expected) << c.priority;
        // The provider applies to the whole screen, so leaving it there would recolour the windows
        // of later tests.
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(rival));
    }
}

TEST_F(GuiTest, WindowIsPlacedAtThePrimaryMonitorOriginPlusOffset)
{
    // Xvfb has no "eDP-1"; its one monitor, at (0, 0), is the primary.
    GdkWindow *surface = gtk_widget_get_window(ctx->window);
    // No expected position is negative, so -1 in the failure message means that no position was
    // ever read.
    int x = -1, y = -1;
    // The move is carried out by the X server and reported back in events, so the origin is read
    // again while the main loop runs instead of once.
    ASSERT_TRUE(pump_until([&] {
        gdk_window_get_origin(surface, &x, &y);
        return x == 100 && y == 100;
    })) << "window at "
        << x << "," << y;
}

TEST_F(GuiTest, LookupFindsXvfbsOneOutput)
{
    // The start values differ from every expected result, x and y of 0 included, so an output that
    // the lookup did not write is noticed.
    int x = -1, y = -1, width = -1, height = -1;
    ASSERT_EQ(get_monitor_geometry("screen", &x, &y, &width, &height), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
}

TEST_F(GuiTest, ExtraHeightGoesToThePreview)
{
    // The first layout has to be finished before the heights are noted; otherwise the differences
    // below would start from an unfinished size.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(ctx->window) == 600; }));
    int preview_before = gtk_widget_get_allocated_height(ctx->preview_image);
    int button_before = gtk_widget_get_allocated_height(ctx->record_button);
    int combo_before = gtk_widget_get_allocated_height(ctx->quality_combo);
    gtk_window_resize(GTK_WINDOW(ctx->window), 800, 900);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(ctx->window) == 900; }));
    // The preview is the one child of the grid that expands vertically, so it takes all of 900 -
    // 600 = 300 pixels and the rows above keep their heights.
    EXPECT_EQ(gtk_widget_get_allocated_height(ctx->preview_image), preview_before + 300);
    EXPECT_EQ(gtk_widget_get_allocated_height(ctx->record_button), button_before);
    EXPECT_EQ(gtk_widget_get_allocated_height(ctx->quality_combo), combo_before);
}

TEST_F(GuiTest, SourceReadersFollowTheActiveItem)
{
    // The four items at the start hold the indexes 0 to 3, so the eight added here get 4 to 11.
    GtkComboBoxText *source = GTK_COMBO_BOX_TEXT(ctx->source_combo);
    // Monitors named like the fixed items, or nearly, are monitors all the same.
    for (const char *text : {"eDP-1", "window", "All ", "Windows", "region", "Window", "Region", "All"})
        gtk_combo_box_text_append_text(source, text);
    // The first three positions are the fixed choices and have no monitor name. From index 3 on
    // the text is a monitor's name: "Window" at 9 gives SOURCE_MONITOR although the same text at 1
    // gives SOURCE_WINDOW.
    const struct {
        int active;
        RecordSource source;
        const char *monitor;
    } cases[] = {
        {-1, SOURCE_ALL, "(absent)"},   {0, SOURCE_ALL, "(absent)"},   {1, SOURCE_WINDOW, "(absent)"},
        {2, SOURCE_REGION, "(absent)"}, {3, SOURCE_MONITOR, "screen"}, {4, SOURCE_MONITOR, "eDP-1"},
        {5, SOURCE_MONITOR, "window"},  {6, SOURCE_MONITOR, "All "},   {7, SOURCE_MONITOR, "Windows"},
        {8, SOURCE_MONITOR, "region"},  {9, SOURCE_MONITOR, "Window"}, {10, SOURCE_MONITOR, "Region"},
        {11, SOURCE_MONITOR, "All"},
    };
    for (const auto &c : cases) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(source), c.active);
        EXPECT_EQ(gui_get_record_source(ctx), c.source) << c.active;
        // Both readers are asked for every item, because the name has to be absent exactly when
        // the source is not a monitor.
        EXPECT_EQ(take(gui_get_monitor_name(ctx)), c.monitor) << c.active;
    }
}

TEST_F(GuiTest, QualityReaderGoesByPosition)
{
    // A fourth item reading "Low" must still give the default: position counts, not text.
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(ctx->quality_combo), "Low");
    // Positions outside the three known ones, the added item at 3 and no selection at -1, give
    // QUALITY_MEDIUM, which is also the choice at the start.
    const struct {
        int active;
        EncodingQuality quality;
    } cases[] = {{0, QUALITY_LOW}, {1, QUALITY_MEDIUM}, {2, QUALITY_HIGH}, {3, QUALITY_MEDIUM}, {-1, QUALITY_MEDIUM}};
    for (const auto &c : cases) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(ctx->quality_combo), c.active);
        EXPECT_EQ(gui_get_quality(ctx), c.quality) << c.active;
    }
}

TEST_F(GuiTest, AudioInputReaderGoesByPosition)
{
    // Gives position 3 the text of position 1. A reader that went by text would answer desktop;
    // going by position it falls back to the microphone.
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(ctx->audio_input_combo), "Desktop sound");
    const struct {
        int active;
        SoundInput input;
    } cases[] = {{0, SoundInput::microphone},
                 {1, SoundInput::desktop},
                 {2, SoundInput::both},
                 {3, SoundInput::microphone},
                 {-1, SoundInput::microphone}};
    for (const auto &c : cases) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(ctx->audio_input_combo), c.active);
        EXPECT_EQ(gui_get_audio_input(ctx), c.input) << c.active;
    }
}

TEST_F(GuiTest, AudioCodecReaderGoesByPosition)
{
    // The added items take positions 3 to 5: another case, a trailing space, and an exact repeat
    // of "PCM". All three must fall back to AAC.
    for (const char *text : {"pcm", "Opus ", "PCM"})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(ctx->audio_codec_combo), text);
    const struct {
        int active;
        AudioCodecKind codec;
    } cases[] = {{0, AUDIO_CODEC_AAC}, {1, AUDIO_CODEC_PCM}, {2, AUDIO_CODEC_OPUS}, {3, AUDIO_CODEC_AAC},
                 {4, AUDIO_CODEC_AAC}, {5, AUDIO_CODEC_AAC}, {-1, AUDIO_CODEC_AAC}};
    for (const auto &c : cases) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(ctx->audio_codec_combo), c.active);
        EXPECT_EQ(gui_get_audio_codec(ctx), c.codec) << c.active;
    }
}

TEST_F(GuiTest, DelayReaderGoesByPosition)
{
    // Position and seconds are different numbers: item 1 means 3 seconds, item 2 means 5 and item
    // 3 means 10. No selection means no delay.
    const struct {
        int active;
        int seconds;
    } cases[] = {{0, 0}, {1, 3}, {2, 5}, {3, 10}, {-1, 0}};
    for (const auto &c : cases) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(ctx->delay_combo), c.active);
        EXPECT_EQ(gui_get_delay_seconds(ctx), c.seconds) << c.active;
    }
    // Hiding must be the user's own choice, so the box has to start unticked before the test ticks
    // it.
    EXPECT_FALSE(gui_get_hide_window(ctx));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ctx->hide_check), TRUE);
    EXPECT_TRUE(gui_get_hide_window(ctx));
}

// What a user may type as "Stop after", and what it means; -1: refused.
TEST(GuiStopAfter, ParsesMinutesWholeOrWithAFraction)
{
    // A minute is 60000 ms, so 1.5 gives 90000, with a comma accepted for the point. Blank text
    // and "Off" give 0, no limit, but a typed 0 is refused. The bounds show too: 0.05 (3000 ms)
    // passes and 0.01 (600 ms) does not; 1440, a whole day, passes and 1441 does not.
    const struct {
        const char *text;
        int64_t ms;
    } cases[] = {
        {"Off", 0},
        {"off", 0},
        {"", 0},
        {"  ", 0},
        {nullptr, 0},
        {"1 min", 60000},
        {"60 min", 3600000},
        {"7", 420000},
        {" 2 ", 120000},
        {"1.5", 90000},
        {"2,5", 150000},
        {"0.05", 3000},
        {"10min", 600000},
        {".5", 30000},
        {"1440", 86400000},
        {"0.01", -1},
        {"0", -1},
        {"1441", -1},
        {"-1", -1},
        {"1.2.3", -1},
        {"1,5.0", -1},
        {"abc", -1},
        {"5 s", -1},
        {"min", -1},
        {"1e3", -1},
        {"99999999999999", -1},
    };
    for (const auto &c : cases) {
        // Appears in no expected value, so a parse that reports success without writing a result
        // fails instead of passing by chance.
        int64_t ms = -2;
        const bool parsed = gui_parse_stop_after(c.text, &ms);
        // Folds the two results into one number: a refusal becomes -1, whatever was left in ms.
        EXPECT_EQ(parsed ? ms : -1, c.ms) << (c.text ? c.text : "(null)");
    }
}

TEST_F(GuiTest, StopAfterReaderTakesTheItemOrTheTypedText)
{
    int64_t ms = -1;
    // Item 2 stands for five minutes. Selecting it fills the entry, so an item and typed text
    // reach the reader the same way.
    gtk_combo_box_set_active(GTK_COMBO_BOX(ctx->stop_after_combo), 2);
    ASSERT_TRUE(gui_get_stop_after(ctx, &ms));
    EXPECT_EQ(ms, 5 * 60000);
    // The list is editable: its child is the entry, and text typed there counts even though it
    // matches no item.
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(ctx->stop_after_combo))), "2.5");
    ASSERT_TRUE(gui_get_stop_after(ctx, &ms));
    EXPECT_EQ(ms, 150000);
    gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(ctx->stop_after_combo))), "soon");
    // A refusal is reported through the return value, so the caller can tell a typing error from
    // "no limit", which succeeds with 0.
    EXPECT_FALSE(gui_get_stop_after(ctx, &ms));
}

// From the press until the file has been dealt with, every setting a
// recording reads shows the recording's value; the toggles stay live.
TEST_F(GuiTest, HeldSettingsLeaveTheTogglesAlone)
{
    // A new setting that is read only at the start of a recording belongs in this list. The pause
    // button is in neither list, because without a recording it is insensitive anyway.
    GtkWidget *settings[] = {
        ctx->source_combo,         ctx->quality_combo,         ctx->resolution_combo,      ctx->fps_spin,
        ctx->audio_codec_combo,    ctx->audio_input_combo,     ctx->delay_combo,           ctx->stop_after_combo,
        ctx->hide_check,           ctx->sound.tracks_combo,    ctx->overlays.camera_check, ctx->overlays.corner_combo,
        ctx->overlays.share_combo, ctx->overlays.clicks_check, ctx->overlays.keys_check,   ctx->sound.microphone_combo,
        ctx->sound.output_combo};
    // The volumes too: they apply to the running recording's mix.
    GtkWidget *live[] = {ctx->record_button,           ctx->camera_button,           ctx->audio_button,
                         ctx->webcam_resolution_combo, ctx->sound.microphone_volume, ctx->sound.desktop_volume};
    gui_hold_start_settings(ctx, true);
    for (GtkWidget *w : settings)
        EXPECT_FALSE(gtk_widget_get_sensitive(w));
    for (GtkWidget *w : live)
        EXPECT_TRUE(gtk_widget_get_sensitive(w));
    // Releasing must bring every one of them back, or the next recording could not be set up.
    gui_hold_start_settings(ctx, false);
    for (GtkWidget *w : settings)
        EXPECT_TRUE(gtk_widget_get_sensitive(w));
}

TEST(GuiTitle, TellsTheRecordingsState)
{
    // Idle and saving ignore the seconds, a countdown shows them plainly, and the running states
    // show a clock. 75 is 1:15, and 3723 = 3600 + 2 x 60 + 3 is 1:02:03: hours appear only when
    // there are any, and minutes get two digits only after an hour.
    const struct {
        RecordingShown shown;
        const char *title;
    } cases[] = {
        {{RecordingLook::idle, 12}, "Vireskal"},
        {{RecordingLook::saving, 12}, "Vireskal"},
        {{RecordingLook::counting_down, 3}, "Starting in 3 \u2014 Vireskal"},
        {{RecordingLook::recording, 0}, "Recording 0:00 \u2014 Vireskal"},
        {{RecordingLook::recording, 12}, "Recording 0:12 \u2014 Vireskal"},
        {{RecordingLook::paused, 75}, "Paused 1:15 \u2014 Vireskal"},
        {{RecordingLook::recording, 3723}, "Recording 1:02:03 \u2014 Vireskal"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gui_recording_title(c.shown), c.title);
}

TEST_F(GuiTest, TextReadersHandOutTheActiveText)
{
    // The reader is stored beside its list as a function pointer, so both lists go through the
    // same checks.
    const struct {
        GtkWidget *combo;
        char *(*reader)(GuiContext *);
        std::vector<const char *> texts;
    } lists[] = {
        {ctx->resolution_combo, gui_get_resolution, {"Full", "1080p", "720p", "480p"}},
        {ctx->webcam_resolution_combo, gui_get_webcam_resolution, {"Default", "640x480"}},
    };
    for (const auto &list : lists) {
        for (int i = 0; i < static_cast<int>(list.texts.size()); ++i) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(list.combo), i);
            EXPECT_EQ(take(list.reader(ctx)), list.texts[i]);
        }
        // With the widget present but nothing selected the answer is null, unlike the default text
        // that the same readers give when the widget is missing. Callers have to be ready for
        // both.
        gtk_combo_box_set_active(GTK_COMBO_BOX(list.combo), -1);
        EXPECT_EQ(take(list.reader(ctx)), "(absent)");
    }
}

TEST_F(GuiTest, TextResultsAreTheCallersOwnCopies)
{
    gtk_combo_box_set_active(GTK_COMBO_BOX(ctx->source_combo), 3);  // the monitor "screen"
    // These three hand out text that the caller frees. Item 3 is selected first because the
    // monitor's name is null for the fixed sources.
    char *(*const readers[])(GuiContext *) = {gui_get_resolution, gui_get_webcam_resolution, gui_get_monitor_name};
    for (auto reader : readers) {
        char *first = reader(ctx);
        char *second = reader(ctx);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Both results are still alive here, so different addresses mean two allocations, not one
        // reused block.
        EXPECT_NE(first, second);
        std::string before = second;
        // Writes into the first copy and frees it; the third reading must still equal the second,
        // which it would not if the readers handed out shared text.
        first[0] = '#';
        g_free(first);
        EXPECT_EQ(take(reader(ctx)), before);
        g_free(second);
    }
}

TEST_F(GuiTest, FpsReaderCutsTheFractionOff)
{
    const struct {
        double value;
        int fps;
    } cases[] = {{15, 15}, {29.7, 29}, {30, 30}, {59.999, 59}, {60, 60}};
    // The cases with a fraction tell cutting from rounding: 29.7 would round to 30 and 59.999 to
    // 60, but 29 and 59 are expected.
    for (const auto &c : cases) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(ctx->fps_spin), c.value);
        EXPECT_EQ(gui_get_fps(ctx), c.fps) << c.value;
    }
}

// With no record, or a record whose widgets are missing, every reader answers
// its fixed default, and the default texts are fresh copies like any other.
TEST(GuiReaders, AnswerDefaultsWithoutRecordOrWidgets)
{
    // The braces set every field to zero, so all the widget pointers are null.
    GuiContext empty{};
    // The null record and the empty one must behave alike, so both take the same path through
    // every reader.
    for (GuiContext *record : {static_cast<GuiContext *>(nullptr), &empty}) {
        SCOPED_TRACE(record ? "record without widgets" : "null record");
        EXPECT_EQ(gui_get_record_source(record), SOURCE_ALL);
        EXPECT_EQ(gui_get_quality(record), QUALITY_MEDIUM);
        EXPECT_EQ(take(gui_get_resolution(record)), "Full");
        // The monitor's name is the one text without a default: null already says that no monitor
        // was chosen.
        EXPECT_EQ(take(gui_get_monitor_name(record)), "(absent)");
        EXPECT_EQ(gui_get_audio_codec(record), AUDIO_CODEC_AAC);
        EXPECT_EQ(gui_get_fps(record), 30);
        EXPECT_EQ(take(gui_get_webcam_resolution(record)), "Default");
        EXPECT_EQ(gui_get_audio_input(record), SoundInput::microphone);

        char *full = gui_get_resolution(record);
        char *again = gui_get_resolution(record);
        // Default texts must be allocated like the others, since the caller frees whatever it
        // gets; the write into the first one shows that the second does not share its memory.
        EXPECT_NE(full, again);
        full[0] = 'X';
        EXPECT_STREQ(again, "Full");
        g_free(full);
        g_free(again);

        // These three have nothing to return; coming back without a crash is what is checked. The
        // null passed to the preview is a missing picture on top of the missing widget.
        gui_update_info(record, "ignored");
        gui_update_preview(record, nullptr);
        gui_populate_source_combo(record);
    }
    EXPECT_EQ(empty.info_label, nullptr);
}

TEST_F(GuiTest, UpdateInfoReplacesTheStatusLineWithACopy)
{
    char text[] = "Elapsed: 3 sec | File Size: 1024 bytes | Output: a.mp4";
    gui_update_info(ctx, text);
    // Changes the caller's buffer after the call: the label must keep its own text, so callers may
    // format into a local buffer.
    text[0] = 'X';
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ctx->info_label)),
                 "Elapsed: 3 sec | File Size: 1024 bytes | Output: a.mp4");
    // An empty text clears the line; it is not treated as "no change".
    gui_update_info(ctx, "");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ctx->info_label)), "");
}

TEST_F(GuiTest, UpdatePreviewShowsThePixbufUnscaledAndTakesItsOwnReference)
{
    // Width and height differ, so swapped or scaled dimensions would be noticed in the checks at
    // the end.
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 17, 9);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gui_update_preview(ctx, pixbuf);
    GtkImage *image = GTK_IMAGE(ctx->preview_image);
    ASSERT_EQ(gtk_image_get_storage_type(image), GTK_IMAGE_PIXBUF);
    EXPECT_EQ(gtk_image_get_pixbuf(image), pixbuf);
    // One reference is the test's and one the image's. A count of 3 would mean a leak on every
    // update, a count of 1 that the image did not take its own.
    EXPECT_EQ(G_OBJECT(pixbuf)->ref_count, 2u);
    // From here on only the image keeps the pixbuf alive, so the caller may drop its picture right
    // after the update.
    g_object_unref(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(image)), 17);
    EXPECT_EQ(gdk_pixbuf_get_height(gtk_image_get_pixbuf(image)), 9);
}

TEST_F(GuiTest, CleanupDestroysAWindowThatIsStillOpen)
{
    GtkWidget *window = ctx->window;
    // GObject sets this local variable to null when the window goes, which lets the test see the
    // destruction without touching freed memory.
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer *>(&window));
    gui_cleanup(ctx);
    // The record is gone; TearDown must not clean it up a second time.
    ctx = nullptr;
    EXPECT_EQ(window, nullptr);
}

// The user's close destroys the window long before cleanup runs; the record
// must forget it instead of destroying it a second time.
TEST_F(GuiTest, CleanupAfterTheWindowWasClosedLeavesItAlone)
{
    gtk_widget_destroy(ctx->window);
    // Destroying the window has to clear the record's pointer at once, before any cleanup, because
    // that is what cleanup goes by.
    EXPECT_EQ(ctx->window, nullptr);
    gui_cleanup(ctx);
    ctx = nullptr;
}

TEST(GuiCleanup, AcceptsNull)
{
    // Passes by returning. The fixture relies on it whenever a test has already cleaned up and
    // left ctx null.
    gui_cleanup(nullptr);
}

}  // namespace

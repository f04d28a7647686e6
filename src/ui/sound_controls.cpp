#include "sound_controls.h"

#include <cmath>

#include "gui.h"

namespace {

// "+3 dB", "0 dB", "−12 dB" in the label beside the slider, which the
// window's theme colours as every other text (a slider's own value is not).
void show_volume(GtkRange *scale, gpointer label)
{
    const long db = std::lround(gtk_range_get_value(scale));
    g_autofree char *text =
        db == 0 ? g_strdup("0 dB") : g_strdup_printf("%s%ld dB", db > 0 ? "+" : "\u2212", std::labs(db));
    gtk_label_set_text(GTK_LABEL(label), text);
}

// A slider in whole dB, 0 at the start and marked there; Page Up and Down
// move it by 6 dB. With its caption and value in `grid`.
GtkWidget *attach_volume(GtkWidget *grid, const char *caption, const char *tooltip, int column, int row)
{
    GtkWidget *scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, kVolumeMinDb, kVolumeMaxDb, 1.0);
    gtk_scale_set_digits(GTK_SCALE(scale), 0);
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    gtk_range_set_increments(GTK_RANGE(scale), 1.0, 6.0);
    gtk_range_set_value(GTK_RANGE(scale), 0.0);
    gtk_scale_add_mark(GTK_SCALE(scale), 0.0, GTK_POS_BOTTOM, nullptr);
    gtk_widget_set_hexpand(scale, TRUE);
    GtkWidget *value = gtk_label_new(nullptr);
    gtk_label_set_width_chars(GTK_LABEL(value), 6);
    gtk_label_set_xalign(GTK_LABEL(value), 1.0);
    show_volume(GTK_RANGE(scale), value);
    g_signal_connect(scale, "value-changed", G_CALLBACK(show_volume), value);
    GtkWidget *cell = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(cell), scale, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(cell), value, FALSE, FALSE, 0);
    gtk_grid_attach(GTK_GRID(grid), gui_new_caption(caption, tooltip, scale), column, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), cell, column + 1, row, 1, 1);
    return scale;
}

double volume_db(const GtkWidget *scale)
{
    return scale ? gtk_range_get_value(GTK_RANGE(scale)) : 0.0;
}

}  // namespace

int gui_attach_sound_controls(GuiContext *gui, GtkWidget *grid, int row)
{
    SoundControls &controls = gui->sound;
    controls.tracks_combo = gtk_combo_box_text_new();
    for (const char *item : {"Mixed", "Separate", "Both"})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(controls.tracks_combo), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(controls.tracks_combo), 0);
    gui_attach_captioned(
        grid, "_Tracks:", "With the microphone and desktop sound: their mix, each in a track of its own, or both",
        controls.tracks_combo, 0, row);

    controls.microphone_volume =
        attach_volume(grid, "Microphone _volume:", "The microphone's level in the mix, in dB", 0, row + 1);
    controls.desktop_volume =
        attach_volume(grid, "Desktop vo_lume:", "The desktop sound's level in the mix, in dB", 2, row + 1);
    return row + 2;
}

void gui_hold_sound_settings(GuiContext *gui, bool held)
{
    if (gui && gui->window)
        gtk_widget_set_sensitive(gui->sound.tracks_combo, !held);
}

SoundTracks gui_get_sound_tracks(GuiContext *gui)
{
    switch (gui && gui->sound.tracks_combo ? gtk_combo_box_get_active(GTK_COMBO_BOX(gui->sound.tracks_combo)) : 0) {
    case 1:
        return SoundTracks::separate;
    case 2:
        return SoundTracks::both;
    default:
        return SoundTracks::mixed;
    }
}

double gui_get_microphone_volume_db(GuiContext *gui)
{
    return volume_db(gui ? gui->sound.microphone_volume : nullptr);
}

double gui_get_desktop_volume_db(GuiContext *gui)
{
    return volume_db(gui ? gui->sound.desktop_volume : nullptr);
}

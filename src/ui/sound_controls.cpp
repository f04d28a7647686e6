/*
 * Builds the device, track and volume widgets into a caller's grid and reads the user's choices
 * back from them. The choices live in the widgets: the getters ask them at each call, and a
 * missing widget reads as the default device, the mixed track or 0 dB. gui_attach_sound_controls
 * has to fill the widget fields before devices are shown or the settings held. A new set of
 * devices goes through wanted_rows, which works out the rows, and show_devices, which edits the
 * existing list towards them. A device is recognised by its source, kept in the id column, not by
 * its text.
 */
#include "sound_controls.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gui.h"

namespace {

// The id of the first item of each device list, the server's default.
constexpr const char *kDefaultId = "@default@";
constexpr const char *kDefaultMicrophone = "Default";
constexpr const char *kDefaultOutput = "Default output";
// Appended by wanted_rows and cut off again by chosen_text; both match this exact ending, leading
// space included.
constexpr const char *kNotConnected = " (not connected)";
// Columns of a text list's model.
constexpr int kTextColumn = 0;
// GtkComboBoxText keeps the text in column 0 and the id in column 1 of its list store. put_row
// writes that store directly, so both numbers must follow this layout.
constexpr int kIdColumn = 1;

// A list of devices, its first item the default; long descriptions are cut
// short rather than widen the window.
GtkWidget *new_device_list(const char *default_text)
{
    GtkWidget *combo = gtk_combo_box_text_new();
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), kDefaultId, default_text);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
    GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList *cell = cells; cell; cell = cell->next)
        g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, "width-chars", 20, nullptr);
    // Frees only the list itself; the cell renderers in it still belong to the combo box.
    g_list_free(cells);
    return combo;
}

// The model hands out a new copy of the string, freed on return. A row without a value gives "",
// as a std::string cannot be made from null.
std::string row_string(GtkTreeModel *model, GtkTreeIter *row, int column)
{
    g_autofree char *value = nullptr;
    gtk_tree_model_get(model, row, column, &value, -1);
    return value ? value : "";
}

bool lists(const std::vector<SoundDeviceChoice> &devices, const std::string &source)
{
    for (const SoundDeviceChoice &device : devices)
        if (device.source == source)
            return true;
    return false;
}

// The rows a list should have: the default, the devices, and the chosen
// device when it is no longer offered, marked so.
std::vector<SoundDeviceChoice> wanted_rows(GtkWidget *combo, const char *default_text,
                                           const std::vector<SoundDeviceChoice> &devices)
{
    std::vector<SoundDeviceChoice> wanted{{kDefaultId, default_text}};
    wanted.insert(wanted.end(), devices.begin(), devices.end());
    const char *active = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
    // A chosen device that has gone takes its text from the list, so "USB Mic" becomes "USB Mic
    // (not connected)". If it is still missing at the next update, the text already has the ending
    // and gains no second one. Once the device is offered again it is found in `wanted`, and
    // put_row restores its plain text.
    if (active && !lists(wanted, active)) {
        g_autofree char *shown = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
        std::string text = shown ? shown : active;
        if (!text.ends_with(kNotConnected))
            text += kNotConnected;
        wanted.push_back({active, text});
    }
    return wanted;
}

// Makes the row at `place` the device's: its row moved there from further on,
// or a new one, with the device's text. The rows before `place` are in place.
void put_row(GtkListStore *store, int place, const SoundDeviceChoice &device)
{
    GtkTreeModel *model = GTK_TREE_MODEL(store);
    GtkTreeIter here;
    // The list ends before `place`, so the device becomes a new last row.
    if (!gtk_tree_model_iter_nth_child(model, &here, nullptr, place)) {
        gtk_list_store_insert_with_values(store, nullptr, place, kTextColumn, device.text.c_str(), kIdColumn,
                                          device.source.c_str(), -1);
        return;
    }
    if (row_string(model, &here, kIdColumn) != device.source) {
        // With the rows Default, A, C and C wanted at place 1, the search starts after A, finds C
        // and moves it before A. Looking only further on leaves the rows already placed alone.
        GtkTreeIter later = here;
        bool found = false;
        while (!found && gtk_tree_model_iter_next(model, &later))
            found = row_string(model, &later, kIdColumn) == device.source;
        if (!found) {
            gtk_list_store_insert_with_values(store, nullptr, place, kTextColumn, device.text.c_str(), kIdColumn,
                                              device.source.c_str(), -1);
            return;
        }
        gtk_list_store_move_before(store, &later, &here);
        // List store iterators survive a move, so `later` still names the moved row. The text
        // check below must apply to that row, not to the one it displaced.
        here = later;
    }
    if (row_string(model, &here, kTextColumn) != device.text)
        gtk_list_store_set(store, &here, kTextColumn, device.text.c_str(), -1);
}

// Makes the list's rows those wanted, in their order, touching only the rows
// that differ: the chosen row is never taken out, so the list does not tell
// of a change of choice that did not happen.
void show_devices(GtkWidget *combo, const char *default_text, const std::vector<SoundDeviceChoice> &devices)
{
    // Worked out before any row is touched, because it reads the active row's id and text from
    // this same list.
    const std::vector<SoundDeviceChoice> wanted = wanted_rows(combo, default_text, devices);
    GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
    GtkListStore *store = GTK_LIST_STORE(model);
    GtkTreeIter row;
    // Both calls advance `row` and return false at the end. gtk_list_store_remove already steps to
    // the following row, so another step after it would skip one.
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;)
        more = lists(wanted, row_string(model, &row, kIdColumn)) ? gtk_tree_model_iter_next(model, &row)
                                                                 : gtk_list_store_remove(store, &row);
    // Goes upwards from 0, since put_row relies on the rows before its place being settled.
    for (size_t i = 0; i < wanted.size(); ++i)
        put_row(store, static_cast<int>(i), wanted[i]);
}

std::string chosen_source(GtkWidget *combo)
{
    const char *id = combo ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo)) : nullptr;
    // The default's id stays inside the list: callers get "" for it, as they do without a widget
    // or an active row. A device marked as not connected still gives its own source.
    return id && strcmp(id, kDefaultId) != 0 ? id : "";
}

std::string chosen_text(GtkWidget *combo)
{
    g_autofree char *text = combo ? gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo)) : nullptr;
    std::string shown = text ? text : "";
    if (shown.ends_with(kNotConnected))
        shown.erase(shown.size() - strlen(kNotConnected));
    return shown;
}

// "+3 dB", "0 dB", "−12 dB" in the label beside the slider, which the
// window's theme colours as every other text (a slider's own value is not).
void show_volume(GtkRange *scale, gpointer label)
{
    // Rounded before the sign is chosen, so -0.3 shows as "0 dB" and not with a minus. For -12 the
    // sign comes from the format's first argument and the figure from labs.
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
    // A new scale stands at its minimum, so without this the slider would start at kVolumeMinDb.
    gtk_range_set_value(GTK_RANGE(scale), 0.0);
    gtk_scale_add_mark(GTK_SCALE(scale), 0.0, GTK_POS_BOTTOM, nullptr);
    gtk_widget_set_hexpand(scale, TRUE);
    GtkWidget *value = gtk_label_new(nullptr);
    // Six characters hold a text such as "−12 dB", so the slider beside it keeps its width as the
    // figure changes.
    gtk_label_set_width_chars(GTK_LABEL(value), 6);
    gtk_label_set_xalign(GTK_LABEL(value), 1.0);
    // The handler is connected only on the next line, so the starting value has to be put in the
    // label by hand.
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

// Uses three rows: the devices, the tracks, then the volumes. Started at row 3, it fills 3, 4 and
// 5 and returns 6.
int gui_attach_sound_controls(GuiContext *gui, GtkWidget *grid, int row)
{
    SoundControls &controls = gui->sound;
    controls.microphone_combo = new_device_list(kDefaultMicrophone);
    gui_attach_captioned(grid, "Micr_ophone:", "The sound server's source recorded as the microphone",
                         controls.microphone_combo, 0, row);
    controls.output_combo = new_device_list(kDefaultOutput);
    gui_attach_captioned(grid, "Desktop o_utput:", "The output whose sound is recorded as the desktop sound",
                         controls.output_combo, 2, row);
    ++row;

    controls.tracks_combo = gtk_combo_box_text_new();
    // These items have no ids. gui_get_sound_tracks goes by their position, so a change of order
    // here needs the same change there.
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
    if (!gui || !gui->window)
        return;
    for (GtkWidget *setting : {gui->sound.microphone_combo, gui->sound.output_combo, gui->sound.tracks_combo})
        gtk_widget_set_sensitive(setting, !held);
}

void gui_show_sound_devices(GuiContext *gui, const std::vector<SoundDeviceChoice> &microphones,
                            const std::vector<SoundDeviceChoice> &outputs)
{
    if (!gui || !gui->window)
        return;
    // The default texts are the ones the lists were built with, so put_row finds the first row
    // unchanged.
    show_devices(gui->sound.microphone_combo, kDefaultMicrophone, microphones);
    show_devices(gui->sound.output_combo, kDefaultOutput, outputs);
}

std::string gui_get_microphone_source(GuiContext *gui)
{
    return chosen_source(gui ? gui->sound.microphone_combo : nullptr);
}

std::string gui_get_output_source(GuiContext *gui)
{
    return chosen_source(gui ? gui->sound.output_combo : nullptr);
}

std::string gui_get_microphone_text(GuiContext *gui)
{
    return chosen_text(gui ? gui->sound.microphone_combo : nullptr);
}

std::string gui_get_output_text(GuiContext *gui)
{
    return chosen_text(gui ? gui->sound.output_combo : nullptr);
}

SoundTracks gui_get_sound_tracks(GuiContext *gui)
{
    // Position 0, no active item (-1) and a missing list all end in the default case, the mix.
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

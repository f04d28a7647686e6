#include "sound_meters.h"

#include <cstdio>
#include <string>

#include "gui.h"

// The widgets of one meter.
struct SoundMeter {
    GtkWidget *caption;
    GtkWidget *bar;
    GtkWidget *value;
};

// The widgets of the band. Not owning them: they die with the window, and
// this with the band.
struct MeterBand {
    SoundMeter microphone;
    SoundMeter desktop;
};

namespace {

// The bars show the peak over this range of dBFS, the range where speech and
// music are heard; below it is what kSoundThresholdDb calls no sound at all.
constexpr double kBarFloorDb = -60.0;

// Room for the longest words a meter shows, so that the bars keep their
// width while the figures change.
constexpr int kValueChars = 26;

MeterBand *band_of(GuiContext *gui)
{
    return gui && gui->window ? gui->sound_meters : nullptr;
}

SoundMeter *meter_of(GuiContext *gui, SoundInput input)
{
    MeterBand *band = band_of(gui);
    if (!band)
        return nullptr;
    return input == SoundInput::desktop ? &band->desktop : &band->microphone;
}

SoundMeter new_meter(GtkWidget *grid, const char *name, int row)
{
    SoundMeter meter;
    meter.caption = gtk_label_new(name);
    gtk_widget_set_halign(meter.caption, GTK_ALIGN_START);
    meter.bar = gtk_level_bar_new_for_interval(0.0, 1.0);
    gtk_widget_set_hexpand(meter.bar, TRUE);
    gtk_widget_set_valign(meter.bar, GTK_ALIGN_CENTER);
    meter.value = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(meter.value), kValueChars);
    gtk_label_set_xalign(GTK_LABEL(meter.value), 0.0f);
    const std::string bar_name = std::string(name) + " level";
    atk_object_set_name(gtk_widget_get_accessible(meter.bar), bar_name.c_str());
    for (GtkWidget *part : {meter.caption, meter.bar, meter.value})
        gtk_widget_set_no_show_all(part, TRUE);
    gtk_grid_attach(GTK_GRID(grid), meter.caption, 1, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), meter.bar, 2, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), meter.value, 3, row, 1, 1);
    return meter;
}

void show_meter(const SoundMeter &meter, bool shown)
{
    for (GtkWidget *part : {meter.caption, meter.bar, meter.value})
        gtk_widget_set_visible(part, shown);
}

std::string decibels(double db)
{
    char text[32];
    // The sign as a minus, which screen readers read as "minus".
    snprintf(text, sizeof text, "%s%.1f dB", db < 0 ? "\u2212" : "", db < 0 ? -db : db);
    return text;
}

// Where the peak stands on the bar.
double bar_share(const SoundLevel &level)
{
    if (level.peak_db <= kBarFloorDb)
        return 0.0;
    return level.peak_db >= 0 ? 1.0 : 1.0 - level.peak_db / kBarFloorDb;
}

// Twenty times a second: a meter whose words stay the same (silence, or no
// measure) is not redrawn, nor its description sent to screen readers again.
void set_meter(const SoundMeter &meter, const std::string &words, const char *spoken, double share)
{
    if (words == gtk_label_get_text(GTK_LABEL(meter.value)))
        return;
    gtk_level_bar_set_value(GTK_LEVEL_BAR(meter.bar), share);
    gtk_label_set_text(GTK_LABEL(meter.value), words.c_str());
    atk_object_set_description(gtk_widget_get_accessible(meter.bar), spoken);
}

}  // namespace

GtkWidget *gui_new_sound_meters(GuiContext *gui)
{
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gui->sound_test_button = gtk_toggle_button_new_with_mnemonic("T_est Sound");
    gtk_widget_set_tooltip_text(gui->sound_test_button,
                                "Shows the levels of the chosen sound inputs without recording");
    gtk_widget_set_valign(gui->sound_test_button, GTK_ALIGN_CENTER);
    gtk_grid_attach(GTK_GRID(grid), gui->sound_test_button, 0, 0, 1, 2);
    auto *band = new MeterBand{new_meter(grid, "Microphone", 0), new_meter(grid, "Desktop sound", 1)};
    gui->sound_meters = band;
    g_object_set_data_full(G_OBJECT(grid), "vireskal-meters", band,
                           [](gpointer data) { delete static_cast<MeterBand *>(data); });
    for (SoundInput input : {SoundInput::microphone, SoundInput::desktop})
        gui_show_sound_level(gui, input, MeterState::idle);
    return grid;
}

void gui_show_sound_inputs(GuiContext *gui, SoundInput input)
{
    MeterBand *band = band_of(gui);
    if (!band)
        return;
    show_meter(band->microphone, input != SoundInput::desktop);
    show_meter(band->desktop, input != SoundInput::microphone);
}

std::string gui_sound_level_text(const SoundLevel &level)
{
    if (level.peak_db <= kSilentDb)
        return "Silent";
    return decibels(level.peak_db) + " peak, " + decibels(level.rms_db) + " RMS";
}

void gui_show_sound_level(GuiContext *gui, SoundInput input, MeterState state, const SoundLevel &level)
{
    const SoundMeter *meter = meter_of(gui, input);
    if (!meter)
        return;
    switch (state) {
    case MeterState::idle:
        set_meter(*meter, "\u2014", "Not measured", 0.0);
        break;
    case MeterState::unavailable:
        set_meter(*meter, "Not available", "Not available", 0.0);
        break;
    case MeterState::measuring: {
        const std::string words = gui_sound_level_text(level);
        set_meter(*meter, words, words.c_str(), bar_share(level));
        break;
    }
    }
}

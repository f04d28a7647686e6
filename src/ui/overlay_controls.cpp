/*
 * Builds the check boxes and lists that choose what is drawn into a recording, reads them back as
 * settings and locks them while held. Attaching fills the caller's struct with the widgets, and
 * reading and holding work from that struct alone, skipping null pointers. The lists carry no
 * values of their own: an item's position is the index into the matching array, so the two must
 * keep the same order.
 */
#include "overlay_controls.h"

#include <string>

#include "gui.h"

namespace {

// The corners in the order the list shows them.
constexpr OverlayCorner kCorners[] = {OverlayCorner::top_left, OverlayCorner::top_right, OverlayCorner::bottom_left,
                                      OverlayCorner::bottom_right};
// Positions in the lists, not values: 3 is "Bottom right", and the 1 below picks the second entry
// of kCameraShares, not one percent.
constexpr int kStartCorner = 3;
constexpr int kStartShare = 1;

// The labels repeat the order of kCorners by hand; a corner added or moved there must be changed
// here as well.
GtkWidget *new_corner_list()
{
    GtkWidget *combo = gtk_combo_box_text_new();
    for (const char *corner : {"Top left", "Top right", "Bottom left", "Bottom right"})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), corner);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), kStartCorner);
    return combo;
}

// Filled from kCameraShares itself, so the positions match that array without further care.
GtkWidget *new_share_list()
{
    GtkWidget *combo = gtk_combo_box_text_new();
    for (int share : kCameraShares)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), (std::to_string(share) + "%").c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), kStartShare);
    return combo;
}

void attach(GtkGrid *grid, GtkWidget *child, int column, int row, int width = 1)
{
    gtk_grid_attach(grid, child, column, row, width, 1);
}

bool is_checked(GtkWidget *check)
{
    return check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
}

int active_item(GtkWidget *combo, int count)
{
    // GTK gives -1 when nothing is selected, and a missing list counts the same. The result is
    // either -1 or a valid index: with a count of 4, item 3 passes and 4 would become -1.
    const int item = combo ? gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) : -1;
    return item >= 0 && item < count ? item : -1;
}

}  // namespace

int overlay_controls_attach(GtkGrid *grid, int row, OverlayControls *controls)
{
    controls->camera_check = gtk_check_button_new_with_mnemonic("Ca_mera in recording");
    gtk_widget_set_tooltip_text(controls->camera_check,
                                "Draws the webcam's picture into a corner of every recorded frame while the camera "
                                "is on");
    attach(grid, controls->camera_check, 0, row, 2);
    controls->clicks_check = gtk_check_button_new_with_mnemonic("Show clic_ks");
    gtk_widget_set_tooltip_text(controls->clicks_check,
                                "A ring where a mouse button is pressed: left, middle and right each in a colour "
                                "of its own");
    attach(grid, controls->clicks_check, 2, row);
    controls->keys_check = gtk_check_button_new_with_mnemonic("Show ke_ys");
    gtk_widget_set_tooltip_text(controls->keys_check,
                                "The keys pressed, shown at the bottom of the recording. Everything typed, "
                                "passwords included, will be in the recording");
    attach(grid, controls->keys_check, 3, row);

    controls->corner_combo = new_corner_list();
    gui_attach_captioned(GTK_WIDGET(grid), "Camera cor_ner:", nullptr, controls->corner_combo, 0, row + 1);
    controls->share_combo = new_share_list();
    gui_attach_captioned(GTK_WIDGET(grid), "Camera si_ze:", "The camera's share of the recording's width",
                         controls->share_combo, 2, row + 1);
    // Two rows were used, the check boxes and the lists below them: a start at row 5 returns 7.
    return row + 2;
}

OverlaySettings overlay_controls_read(const OverlayControls &controls)
{
    // A missing check box reads as off, while a list that is missing or has no selection leaves
    // the default of OverlaySettings in place.
    OverlaySettings settings;
    settings.camera = is_checked(controls.camera_check);
    settings.clicks = is_checked(controls.clicks_check);
    settings.keys = is_checked(controls.keys_check);
    const int corner = active_item(controls.corner_combo, std::size(kCorners));
    if (corner >= 0)
        settings.camera_corner = kCorners[corner];
    const int share = active_item(controls.share_combo, std::size(kCameraShares));
    if (share >= 0)
        settings.camera_share = kCameraShares[share];
    return settings;
}

void overlay_controls_hold(const OverlayControls &controls, bool held)
{
    // Insensitive widgets keep their state, so overlay_controls_read() gives the same answer while
    // they are held.
    for (GtkWidget *control : {controls.camera_check, controls.corner_combo, controls.share_combo,
                               controls.clicks_check, controls.keys_check})
        if (control)
            gtk_widget_set_sensitive(control, !held);
}

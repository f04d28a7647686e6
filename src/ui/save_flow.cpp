#include "save_flow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app_state.h"
#include "file_moves.h"
#include "gui.h"
#include "log.h"
#include "notifications.h"
#include "paths.h"
#include "recording_summary.h"

namespace {

// The delete question's answers. Escape and the close button answer
// GTK_RESPONSE_DELETE_EVENT, which keeps the file as Keep does: only the
// Delete button deletes.
constexpr gint kKeepResponse = 1;
constexpr gint kDeleteResponse = 2;

constexpr const char *kOnlySpaces = "A file name cannot be only spaces.";
// The entry's width in characters beyond the prefilled name, and its least
// width: room for a longer name, and for the dialog's title in the window
// manager's frame.
constexpr int kNameRoom = 4;
constexpr int kLeastNameWidth = 36;
// Beyond this the folder is shortened in its middle (its tooltip has all of it).
constexpr int kFolderWidth = 80;

struct SaveFlow {
    std::string file_name;  // the recording's bare name in the recordings directory
    void (*done)() = nullptr;
    GtkWidget *open_dialog = nullptr;  // the save dialog or one of its questions
};
SaveFlow flow;

std::string current_path()
{
    return recording_path(flow.file_name.c_str());
}

// Ends the flow with what became of the recording in the status line; `kept`
// is where the file now is, empty when it was deleted. A user who saved from
// the minimized window does not see the status line: a notification tells
// where the file went.
void finish(const std::string &status, const std::string &kept = {})
{
    if (kept.empty()) {
        gui_update_info(gui, status.c_str());
    } else {
        gui_update_info_with_file(gui, status.c_str(), kept.c_str());
        if (gui_window_minimized(gui))
            notify_recording_kept(kept);
    }
    flow.done();
}

// "<what>: <reason>" on standard error, and returned for the status line, so
// that the user does not believe the file is where they asked.
std::string failure_text(const char *what, int error)
{
    log_fixed(LogLevel::error, "%s: %s\n", what, strerror(error));
    return std::string(what) + ": " + strerror(error);
}

std::string move_outcome_text(const MoveOutcome &outcome, const std::string &current, const std::string &target)
{
    switch (outcome.result) {
    case MoveResult::moved:
    case MoveResult::already_there:
        break;
    case MoveResult::failed:
        return failure_text("Error renaming file", outcome.error) + " (the recording stays at " + current + ")";
    case MoveResult::original_left:
        return "Saved: " + target + "; " + failure_text("Error deleting file", outcome.error) + " (a copy stays at " +
               current + ")";
    }
    return "Saved: " + target;
}

void move_recording(const std::string &target)
{
    std::string current = current_path();
    const MoveOutcome outcome = move_file(current, target);
    finish(move_outcome_text(outcome, current, target), outcome.result == MoveResult::failed ? current : target);
}

std::string discard_recording()
{
    if (remove(current_path().c_str()) != 0)
        return failure_text("Error deleting file", errno);
    return "Recording cancelled and file deleted.";
}

// Keeps a pointer to the open dialog that turns null when the dialog is destroyed.
void track_open_dialog(GtkWidget *dialog)
{
    flow.open_dialog = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&flow.open_dialog));
}

// Shown and given the focus. The X server's current time goes with the
// request: the dialog may follow a global shortcut while the control window
// is minimized and another program has the focus, and a window manager that
// keeps windows from stealing the focus gives it only to one that asks with
// a time after the user's last action.
void present_with_focus(GtkWidget *dialog)
{
    gtk_widget_show_all(dialog);
    GdkWindow *window = gtk_widget_get_window(dialog);
    gtk_window_present_with_time(GTK_WINDOW(dialog),
                                 GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME);
}

GtkWidget *new_question(const char *title, const char *text)
{
    GtkWidget *question = gtk_message_dialog_new(GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", text);
    gtk_window_set_title(GTK_WINDOW(question), title);
    return question;
}

void show_save_dialog(const char *name);

void on_replace_response(GtkDialog *dialog, gint response, gpointer data)
{
    std::string name = static_cast<const char *>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_YES)
        move_recording(save_path_for(name));
    else
        show_save_dialog(name.c_str());
}

void free_name(gpointer name, GClosure *)
{
    g_free(name);
}

void ask_before_replacing(const char *name)
{
    g_autofree char *text = g_strdup_printf("A file named %s already exists. Replace it?", name);
    GtkWidget *question = new_question("Replace File", text);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    track_open_dialog(question);
    // The name goes with the handler, so that it is freed however the question
    // ends, also when the program ends while it is open.
    g_signal_connect_data(question, "response", G_CALLBACK(on_replace_response), g_strdup(name), free_name,
                          GConnectFlags{});
    present_with_focus(question);
}

void on_delete_response(GtkDialog *dialog, gint response, gpointer)
{
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == kDeleteResponse)
        finish(discard_recording());
    else
        finish("Kept: " + current_path(), current_path());
}

// Deleting a recording takes a question of its own, whose default keeps it: a
// key that is pressed once too often (or held down) cannot delete anything.
void ask_before_deleting()
{
    GtkWidget *question = new_question("Delete Recording", "Delete this recording?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s",
                                             recording_summary(current_path(), flow.file_name).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Keep", kKeepResponse, "_Delete", kDeleteResponse, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), kKeepResponse);
    track_open_dialog(question);
    g_signal_connect(question, "response", G_CALLBACK(on_delete_response), nullptr);
    present_with_focus(question);
}

// The question is asked only when the name leads to another file: the
// recording itself reached through another path is simply kept.
void save_under(const std::string &name)
{
    std::string target = save_path_for(name);
    if (replaces_another_file(current_path(), target))
        ask_before_replacing(name.c_str());
    else
        move_recording(target);
}

// The save dialog's widgets that its handlers read; they die with it.
struct SaveDialog {
    GtkWidget *entry;
    GtkWidget *folder;   // where the name typed puts the file
    GtkWidget *refusal;  // why the name cannot be saved, shown when it is refused
};

bool only_spaces(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return g_ascii_isspace(c); });
}

std::string folder_of(const std::string &name)
{
    g_autofree char *folder = g_path_get_dirname(save_path_for(with_container_extension(name, flow.file_name)).c_str());
    return folder;
}

void on_name_changed(GtkEditable *entry, gpointer data)
{
    const auto *parts = static_cast<const SaveDialog *>(data);
    const std::string folder = folder_of(gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_label_set_text(GTK_LABEL(parts->folder), folder.c_str());
    gtk_widget_set_tooltip_text(parts->folder, folder.c_str());
    gtk_widget_hide(parts->refusal);
}

void on_save_response(GtkDialog *dialog, gint response, gpointer data)
{
    const auto *parts = static_cast<const SaveDialog *>(data);
    std::string name = gtk_entry_get_text(GTK_ENTRY(parts->entry));
    // A name of spaces only is almost surely a slip; the dialog stays for another.
    if (response == GTK_RESPONSE_ACCEPT && only_spaces(name)) {
        gtk_widget_show(parts->refusal);
        gtk_widget_grab_focus(parts->entry);
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_ACCEPT && !name.empty())
        save_under(with_container_extension(name, flow.file_name));
    else
        ask_before_deleting();
}

GtkWidget *new_left_label(const char *text)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    return label;
}

// The name, its folder below it, and the refusal of a name below both.
GtkWidget *new_save_form(const char *name, SaveDialog &parts)
{
    GtkWidget *form = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(form), 6);
    gtk_grid_set_column_spacing(GTK_GRID(form), 12);
    gtk_container_set_border_width(GTK_CONTAINER(form), 12);

    parts.entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(parts.entry), name);
    gtk_entry_set_width_chars(GTK_ENTRY(parts.entry),
                              std::max(static_cast<int>(g_utf8_strlen(name, -1)) + kNameRoom, kLeastNameWidth));
    gtk_widget_set_hexpand(parts.entry, TRUE);
    // Return in the entry saves the name typed there.
    gtk_entry_set_activates_default(GTK_ENTRY(parts.entry), TRUE);
    GtkWidget *caption = gui_new_caption("File _name:", nullptr, parts.entry);
    gtk_label_set_xalign(GTK_LABEL(caption), 1.0);
    gtk_grid_attach(GTK_GRID(form), caption, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(form), parts.entry, 1, 0, 1, 1);

    GtkWidget *folder_caption = gtk_label_new("Folder:");
    gtk_label_set_xalign(GTK_LABEL(folder_caption), 1.0);
    parts.folder = new_left_label("");
    gtk_label_set_ellipsize(GTK_LABEL(parts.folder), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(parts.folder), kFolderWidth);
    gtk_grid_attach(GTK_GRID(form), folder_caption, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(form), parts.folder, 1, 1, 1, 1);

    parts.refusal = new_left_label(kOnlySpaces);
    gtk_widget_set_no_show_all(parts.refusal, TRUE);
    gtk_grid_attach(GTK_GRID(form), parts.refusal, 1, 2, 1, 1);
    return form;
}

// Only the name before the extension is selected, as the desktop's own file
// dialogs do: what the user types replaces the name and keeps the container.
void select_base_name(GtkWidget *entry, const char *name)
{
    const char *dot = strrchr(name, '.');
    const glong base = dot && dot != name ? g_utf8_pointer_to_offset(name, dot) : g_utf8_strlen(name, -1);
    gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, static_cast<gint>(base));
}

void show_save_dialog(const char *name)
{
    // Cancel before Save, the order of the desktop's dialogs; Save is the default.
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto *parts = new SaveDialog{};
    g_object_set_data_full(G_OBJECT(dialog), "parts", parts,
                           [](gpointer data) { delete static_cast<SaveDialog *>(data); });
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), new_save_form(name, *parts));
    on_name_changed(GTK_EDITABLE(parts->entry), parts);
    g_signal_connect(parts->entry, "changed", G_CALLBACK(on_name_changed), parts);
    track_open_dialog(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), parts);
    present_with_focus(dialog);
    select_base_name(parts->entry, name);
}

}  // namespace

void ask_where_to_save(const char *file_name, void (*done)())
{
    flow.file_name = file_name;
    flow.done = done;
    show_save_dialog(file_name);
}

bool save_question_open()
{
    return flow.open_dialog != nullptr;
}

void close_save_question()
{
    if (flow.open_dialog)
        gtk_widget_destroy(flow.open_dialog);
}

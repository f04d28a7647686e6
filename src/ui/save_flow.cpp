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

bool only_spaces(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return g_ascii_isspace(c); });
}

GtkWidget *new_left_label(const char *text)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    return label;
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

}  // namespace

std::string SaveFlow::current_path() const
{
    return recording_path(file_name_.c_str());
}

// Ends the flow with what became of the recording in the status line; `kept`
// is where the file now is, empty when it was deleted. A user who saved from
// the minimized window does not see the status line: a notification tells
// where the file went.
void SaveFlow::finish(const std::string &status, const std::string &kept)
{
    if (kept.empty()) {
        gui_update_info(gui, status.c_str());
    } else {
        gui_update_info_with_file(gui, status.c_str(), kept.c_str());
        if (gui_window_minimized(gui))
            notify_recording_kept(kept);
    }
    done_();
}

void SaveFlow::move_recording(const std::string &target)
{
    std::string current = current_path();
    const MoveOutcome outcome = move_file(current, target);
    finish(move_outcome_text(outcome, current, target), outcome.result == MoveResult::failed ? current : target);
}

std::string SaveFlow::discard_recording() const
{
    if (remove(current_path().c_str()) != 0)
        return failure_text("Error deleting file", errno);
    return "Recording cancelled and file deleted.";
}

// Keeps a pointer to the open dialog that turns null when the dialog is destroyed.
void SaveFlow::track_open_dialog(GtkWidget *dialog)
{
    open_dialog_ = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&open_dialog_));
}

void SaveFlow::on_replace_response(GtkDialog *dialog, gint response, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_YES)
        flow.move_recording(save_path_for(flow.replaced_name_));
    else
        flow.show_save_dialog(flow.replaced_name_.c_str());
}

void SaveFlow::ask_before_replacing(const std::string &name)
{
    replaced_name_ = name;
    g_autofree char *text = g_strdup_printf("A file named %s already exists. Replace it?", name.c_str());
    GtkWidget *question = new_question("Replace File", text);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    track_open_dialog(question);
    g_signal_connect(question, "response", G_CALLBACK(on_replace_response), this);
    present_with_focus(question);
}

void SaveFlow::on_delete_response(GtkDialog *dialog, gint response, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == kDeleteResponse)
        flow.finish(flow.discard_recording());
    else
        flow.finish("Kept: " + flow.current_path(), flow.current_path());
}

// Deleting a recording takes a question of its own, whose default keeps it: a
// key that is pressed once too often (or held down) cannot delete anything.
void SaveFlow::ask_before_deleting()
{
    GtkWidget *question = new_question("Delete Recording", "Delete this recording?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s",
                                             recording_summary(current_path(), file_name_).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Keep", kKeepResponse, "_Delete", kDeleteResponse, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), kKeepResponse);
    track_open_dialog(question);
    g_signal_connect(question, "response", G_CALLBACK(on_delete_response), this);
    present_with_focus(question);
}

// The question is asked only when the name leads to another file: the
// recording itself reached through another path is simply kept.
void SaveFlow::save_under(const std::string &name)
{
    std::string target = save_path_for(name);
    if (replaces_another_file(current_path(), target))
        ask_before_replacing(name);
    else
        move_recording(target);
}

void SaveFlow::show_folder_of(const char *name)
{
    g_autofree char *folder = g_path_get_dirname(save_path_for(with_container_extension(name, file_name_)).c_str());
    gtk_label_set_text(GTK_LABEL(folder_), folder);
    gtk_widget_set_tooltip_text(folder_, folder);
}

void SaveFlow::on_name_changed(GtkEditable *entry, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    flow.show_folder_of(gtk_entry_get_text(GTK_ENTRY(entry)));
    gtk_widget_hide(flow.refusal_);
}

void SaveFlow::on_save_response(GtkDialog *dialog, gint response, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    std::string name = gtk_entry_get_text(GTK_ENTRY(flow.entry_));
    // A name of spaces only is almost surely a slip; the dialog stays for another.
    if (response == GTK_RESPONSE_ACCEPT && only_spaces(name)) {
        gtk_widget_show(flow.refusal_);
        gtk_widget_grab_focus(flow.entry_);
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_ACCEPT && !name.empty())
        flow.save_under(with_container_extension(name, flow.file_name_));
    else
        flow.ask_before_deleting();
}

// The name, its folder below it, and the refusal of a name below both.
GtkWidget *SaveFlow::new_save_form(const char *name)
{
    GtkWidget *form = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(form), 6);
    gtk_grid_set_column_spacing(GTK_GRID(form), 12);
    gtk_container_set_border_width(GTK_CONTAINER(form), 12);

    entry_ = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry_), name);
    gtk_entry_set_width_chars(GTK_ENTRY(entry_),
                              std::max(static_cast<int>(g_utf8_strlen(name, -1)) + kNameRoom, kLeastNameWidth));
    gtk_widget_set_hexpand(entry_, TRUE);
    // Return in the entry saves the name typed there.
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    GtkWidget *caption = gui_new_caption("File _name:", nullptr, entry_);
    gtk_label_set_xalign(GTK_LABEL(caption), 1.0);
    gtk_grid_attach(GTK_GRID(form), caption, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(form), entry_, 1, 0, 1, 1);

    GtkWidget *folder_caption = gtk_label_new("Folder:");
    gtk_label_set_xalign(GTK_LABEL(folder_caption), 1.0);
    folder_ = new_left_label("");
    gtk_label_set_ellipsize(GTK_LABEL(folder_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(folder_), kFolderWidth);
    gtk_grid_attach(GTK_GRID(form), folder_caption, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(form), folder_, 1, 1, 1, 1);

    refusal_ = new_left_label(kOnlySpaces);
    gtk_widget_set_no_show_all(refusal_, TRUE);
    gtk_grid_attach(GTK_GRID(form), refusal_, 1, 2, 1, 1);
    return form;
}

void SaveFlow::show_save_dialog(const char *name)
{
    // Cancel before Save, the order of the desktop's dialogs; Save is the default.
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), new_save_form(name));
    show_folder_of(name);
    g_signal_connect(entry_, "changed", G_CALLBACK(on_name_changed), this);
    track_open_dialog(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), this);
    present_with_focus(dialog);
    select_base_name(entry_, name);
}

void SaveFlow::ask_where_to_save(const char *file_name, void (*done)())
{
    file_name_ = file_name;
    done_ = done;
    show_save_dialog(file_name);
}

bool SaveFlow::question_open() const
{
    return open_dialog_ != nullptr;
}

void SaveFlow::close_question()
{
    if (open_dialog_)
        gtk_widget_destroy(open_dialog_);
}

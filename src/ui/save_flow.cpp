#include "save_flow.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app_state.h"
#include "file_moves.h"
#include "gui.h"
#include "log.h"
#include "paths.h"
#include "recording_summary.h"

namespace {

// The delete question's answers. Escape and the close button answer
// GTK_RESPONSE_DELETE_EVENT, which keeps the file as Keep does: only the
// Delete button deletes.
constexpr gint kKeepResponse = 1;
constexpr gint kDeleteResponse = 2;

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

}  // namespace

std::string SaveFlow::current_path() const
{
    return recording_path(file_name_.c_str());
}

// Ends the flow with what became of the recording in the status line.
void SaveFlow::finish(const std::string &status)
{
    gui_update_info(gui, status.c_str());
    done_();
}

void SaveFlow::move_recording(const std::string &target)
{
    std::string current = current_path();
    finish(move_outcome_text(move_file(current, target), current, target));
}

std::string SaveFlow::discard_recording()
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

namespace {

GtkWidget *new_question(const char *title, const char *text)
{
    GtkWidget *question = gtk_message_dialog_new(GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", text);
    gtk_window_set_title(GTK_WINDOW(question), title);
    return question;
}

}  // namespace

void SaveFlow::on_replace_response(GtkDialog *dialog, gint response, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_YES)
        flow.move_recording(save_path_for(flow.typed_name_));
    else
        flow.show_save_dialog(flow.typed_name_.c_str());
}

void SaveFlow::ask_before_replacing(const std::string &name)
{
    typed_name_ = name;
    g_autofree char *text = g_strdup_printf("A file named %s already exists. Replace it?", name.c_str());
    GtkWidget *question = new_question("Replace File", text);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    track_open_dialog(question);
    g_signal_connect(question, "response", G_CALLBACK(on_replace_response), this);
    gtk_widget_show_all(question);
}

void SaveFlow::on_delete_response(GtkDialog *dialog, gint response, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == kDeleteResponse)
        flow.finish(flow.discard_recording());
    else
        flow.finish("Kept: " + flow.current_path());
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
    gtk_widget_show_all(question);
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

void SaveFlow::on_save_response(GtkDialog *dialog, gint response, gpointer data)
{
    auto &flow = *static_cast<SaveFlow *>(data);
    std::string name = gtk_entry_get_text(GTK_ENTRY(flow.entry_));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_ACCEPT && !name.empty())
        flow.save_under(name);
    else
        flow.ask_before_deleting();
}

void SaveFlow::show_save_dialog(const char *name)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Save",
                                    GTK_RESPONSE_ACCEPT, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    // Return in the entry saves the name typed there.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    entry_ = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry_), name);
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry_);
    track_open_dialog(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), this);
    gtk_widget_show_all(dialog);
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

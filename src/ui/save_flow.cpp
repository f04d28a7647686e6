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

// Ends the flow with what became of the recording in the status line.
void finish(const std::string &status)
{
    gui_update_info(gui, status.c_str());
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
    finish(move_outcome_text(move_file(current, target), current, target));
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
    gtk_widget_show_all(question);
}

void on_delete_response(GtkDialog *dialog, gint response, gpointer)
{
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == kDeleteResponse)
        finish(discard_recording());
    else
        finish("Kept: " + current_path());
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
    gtk_widget_show_all(question);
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

void on_save_response(GtkDialog *dialog, gint response, gpointer entry)
{
    std::string name = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == GTK_RESPONSE_ACCEPT && !name.empty())
        save_under(name);
    else
        ask_before_deleting();
}

void show_save_dialog(const char *name)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Save",
                                    GTK_RESPONSE_ACCEPT, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    // Return in the entry saves the name typed there.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), name);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry);
    track_open_dialog(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), entry);
    gtk_widget_show_all(dialog);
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

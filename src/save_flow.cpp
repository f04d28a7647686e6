#include "save_flow.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app_state.h"
#include "file_moves.h"
#include "gui.h"
#include "paths.h"

namespace {

struct SaveFlow {
    std::string file_name;  // the recording's bare name in the recordings directory
    void (*done)() = nullptr;
    GtkWidget *open_dialog = nullptr;  // the save dialog or the replace question
};
SaveFlow flow;

std::string current_path()
{
    return recording_path(flow.file_name.c_str());
}

void show_status(const std::string &text)
{
    gui_update_info(gui, text.c_str());
}

// Reports a failed file operation on standard error and in the status line, so
// that the user does not believe the file is where they asked.
void report_file_error(const char *what, const std::string &detail = {})
{
    int err = errno;
    perror(what);
    show_status(std::string(what) + ": " + strerror(err) + detail);
}

void keep_recording(const std::string &target)
{
    std::string current = current_path();
    if (target == current)
        return;
    if (!move_file(current, target))
        report_file_error("Error renaming file", " (the recording stays at " + current + ")");
}

void discard_recording()
{
    if (remove(current_path().c_str()) != 0) {
        report_file_error("Error deleting file");
        return;
    }
    show_status("Recording cancelled and file deleted.");
}

// Keeps a pointer to the open dialog that turns null when the dialog is destroyed.
void track_open_dialog(GtkWidget *dialog)
{
    flow.open_dialog = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer *>(&flow.open_dialog));
}

void show_save_dialog(const char *name);

void on_replace_response(GtkDialog *dialog, gint response, gpointer data)
{
    std::string name = static_cast<const char *>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_YES) {
        show_save_dialog(name.c_str());
        return;
    }
    keep_recording(save_path_for(name));
    flow.done();
}

void free_name(gpointer name, GClosure *)
{
    g_free(name);
}

void ask_before_replacing(const char *name)
{
    GtkWidget *question = gtk_message_dialog_new(GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "A file named %s already exists. Replace it?", name);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    track_open_dialog(question);
    // The name goes with the handler, so that it is freed however the question
    // ends, also when the program ends while it is open.
    g_signal_connect_data(question, "response", G_CALLBACK(on_replace_response), g_strdup(name), free_name,
                          GConnectFlags{});
    gtk_widget_show_all(question);
}

void on_save_response(GtkDialog *dialog, gint response, gpointer entry)
{
    std::string name = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response != GTK_RESPONSE_ACCEPT || name.empty()) {
        discard_recording();
    } else {
        std::string target = save_path_for(name);
        if (target != current_path() && access(target.c_str(), F_OK) == 0) {
            ask_before_replacing(name.c_str());
            return;
        }
        keep_recording(target);
    }
    flow.done();
}

// The save dialog answers through its "response" signal rather than a nested
// main loop, which would freeze the accessibility tree of the whole program.
void show_save_dialog(const char *name)
{
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Save Recording", GTK_WINDOW(gui->window), GTK_DIALOG_MODAL, "_Save",
                                    GTK_RESPONSE_ACCEPT, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), name);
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

#pragma once

#include <gtk/gtk.h>

#include <string>

// What becomes of a stopped recording's file: the "Save Recording" dialog, the
// question before an existing file is replaced, the question before the
// recording is deleted, and the keep, move or delete that the answers ask for.
// The outcome is shown in the status line ("Saved: <path>", "Kept: <path>",
// the deletion, or what failed); failures go to standard error too. Every
// dialog answers through its "response" signal: a nested main loop would
// freeze the accessibility tree of the whole program. Main thread only.

// The flow of one recording's file at a time; the recording owns it. The
// dialogs' handlers reach it through their data, so it outlives every dialog
// it opens.
class SaveFlow {
public:
    SaveFlow() = default;
    SaveFlow(const SaveFlow &) = delete;
    SaveFlow &operator=(const SaveFlow &) = delete;

    // Asks what to do with the recording file `file_name`, a bare name in the
    // recordings directory, offering that name in the dialog. `done` runs
    // once the answer has been acted on.
    void ask_where_to_save(const char *file_name, void (*done)());

    // The save dialog or one of its questions is open.
    bool question_open() const;

    // Closes an open dialog or question without an answer: the file stays
    // where it is, and `done` does not run.
    void close_question();

private:
    std::string current_path() const;
    void finish(const std::string &status, const std::string &kept = {});
    void move_recording(const std::string &target);
    std::string discard_recording() const;
    void track_open_dialog(GtkWidget *dialog);
    void show_save_dialog(const char *name);
    GtkWidget *new_save_form(const char *name);
    void show_folder_of(const char *name);
    void save_under(const std::string &name);
    void ask_before_replacing(const std::string &name);
    void ask_before_deleting();
    static void on_name_changed(GtkEditable *entry, gpointer flow);
    static void on_save_response(GtkDialog *dialog, gint response, gpointer flow);
    static void on_replace_response(GtkDialog *dialog, gint response, gpointer flow);
    static void on_delete_response(GtkDialog *dialog, gint response, gpointer flow);

    std::string file_name_;  // the recording's bare name in the recordings directory
    void (*done_)() = nullptr;
    GtkWidget *open_dialog_ = nullptr;  // the save dialog or one of its questions; null once it is gone
    // The save dialog's widgets that its handlers read, while it is open.
    GtkWidget *entry_ = nullptr;
    GtkWidget *folder_ = nullptr;   // where the name typed puts the file
    GtkWidget *refusal_ = nullptr;  // why the name cannot be saved, shown when it is refused
    std::string replaced_name_;     // the name the replace question asks about
};

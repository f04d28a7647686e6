#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "gui.h"

typedef struct _AppIndicator AppIndicator;

// What the indicator's menu does; each runs on the main thread.
struct IndicatorActions {
    void (*record)();       // "Start Recording" or "Stop Recording"
    void (*pause)();        // "Pause" or "Resume"
    void (*show_window)();  // "Show Window"
};

// The recording shown where the desktop shows status icons, for the whole
// run of the program: its state in the icon, the elapsed time in the
// tooltip (title and label where the host has no tooltip), and a menu to
// start, stop, pause and resume it and to bring the window back. It is a
// StatusNotifierItem while a watcher owns its name on the session bus, the
// XEmbed system tray's icon otherwise; with neither host it waits unseen
// for one to appear. Main thread only.
class TrayIndicator {
public:
    explicit TrayIndicator(IndicatorActions actions);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator &) = delete;
    TrayIndicator &operator=(const TrayIndicator &) = delete;

    void show(const RecordingShown &shown);

private:
    static void on_watcher_appeared(GDBusConnection *, const gchar *, const gchar *, gpointer self);
    static void on_watcher_vanished(GDBusConnection *, const gchar *, gpointer self);
    static void on_item_activate(GtkMenuItem *item, gpointer self);
    static void on_status_icon_menu(GtkStatusIcon *, guint, guint, gpointer self);
    static void on_status_icon_activate(GtkStatusIcon *, gpointer self);

    GtkWidget *add_item(const char *label);
    void use_notifier_item();
    void use_status_icon();
    void drop_notifier_item();
    void drop_status_icon();
    void present();
    void pop_up_menu();

    IndicatorActions actions_;
    GtkWidget *menu_ = nullptr;  // owned: both hosts borrow it
    GtkWidget *record_item_ = nullptr;
    GtkWidget *pause_item_ = nullptr;
    GtkWidget *show_item_ = nullptr;
    AppIndicator *item_ = nullptr;          // while a watcher is there
    GtkStatusIcon *status_icon_ = nullptr;  // while none is
    guint watch_ = 0;
    RecordingShown shown_;
};

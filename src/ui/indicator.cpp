/*
 * Keeps the recording's state visible in the desktop's status area through one of two hosts, an
 * AppIndicator item or a GtkStatusIcon, which share a single menu. The watch on the session bus
 * picks the host: its callbacks drop one and create the other, so the two are not held together.
 * show() stores a new state and present() writes it to the menu and to the host that exists, if
 * any; a host created later is filled from the same stored state. Menu clicks leave through the
 * function pointers handed to the constructor.
 */
#include "indicator.h"

#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace {

// The watcher of the StatusNotifierItem protocol: the desktop's panel, or
// whatever hosts the items, owns this name on the session bus.
constexpr const char *kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char *kIndicatorId = "vireskal";

// Icons of the desktop's theme (every GTK desktop has them).
const char *icon_name(RecordingLook look)
{
    // Every look but recording and paused gets the plain display icon, a countdown included.
    switch (look) {
    case RecordingLook::recording:
        return "media-record";
    case RecordingLook::paused:
        return "media-playback-pause";
    default:
        return "video-display";
    }
}

// What the icon stands for, read out by screen readers.
const char *icon_description(RecordingLook look)
{
    switch (look) {
    case RecordingLook::counting_down:
        return "Vireskal: starting";
    case RecordingLook::recording:
        return "Vireskal: recording";
    case RecordingLook::paused:
        return "Vireskal: paused";
    default:
        return "Vireskal: not recording";
    }
}

// Beside the icon, where the panel shows labels: the time that counts.
std::string label_text(const RecordingShown &shown)
{
    switch (shown.look) {
    case RecordingLook::counting_down:
        return std::to_string(shown.seconds);
    case RecordingLook::recording:
    case RecordingLook::paused:
        return gui_clock_text(shown.seconds);
    default:
        return "";
    }
}

bool running(RecordingLook look)
{
    return look == RecordingLook::recording || look == RecordingLook::paused;
}

}  // namespace

TrayIndicator::TrayIndicator(IndicatorActions actions) : actions_(actions)
{
    menu_ = gtk_menu_new();
    // A new menu has only a floating reference; sinking it makes this object the owner, so the
    // menu outlives a change of host.
    g_object_ref_sink(menu_);
    record_item_ = add_item("Start Recording");
    pause_item_ = add_item("Pause");
    show_item_ = add_item("Show Window");
    gtk_widget_show_all(menu_);
    // Without a session bus the watcher counts as gone at once.
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                              on_watcher_vanished, this, nullptr);
    // No host exists yet, so this sets only the labels and sensitivity of the menu items, which
    // must have been added by now.
    present();
}

TrayIndicator::~TrayIndicator()
{
    // The watch ends first, so that no callback creates a host again; then the hosts go, before
    // the menu they borrow.
    g_bus_unwatch_name(watch_);
    drop_notifier_item();
    drop_status_icon();
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

GtkWidget *TrayIndicator::add_item(const char *label)
{
    GtkWidget *item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    return item;
}

void TrayIndicator::show(const RecordingShown &shown)
{
    // A call that changes neither the look nor the second ends here, which spares the panel a
    // redraw.
    if (shown.look == shown_.look && shown.seconds == shown_.seconds)
        return;
    shown_ = shown;
    present();
}

void TrayIndicator::present()
{
    // Anything but idle offers Stop, so a countdown can be stopped too; while saving, the item is
    // greyed out.
    const bool idle = shown_.look == RecordingLook::idle;
    gtk_menu_item_set_label(GTK_MENU_ITEM(record_item_), idle ? "Start Recording" : "Stop Recording");
    gtk_widget_set_sensitive(record_item_, shown_.look != RecordingLook::saving);
    gtk_menu_item_set_label(GTK_MENU_ITEM(pause_item_), shown_.look == RecordingLook::paused ? "Resume" : "Pause");
    gtk_widget_set_sensitive(pause_item_, running(shown_.look));

    const std::string title = gui_recording_title(shown_);
    if (item_) {
        app_indicator_set_icon_full(item_, icon_name(shown_.look), icon_description(shown_.look));
        app_indicator_set_title(item_, title.c_str());
        // The last argument is the widest text to expect: a panel can reserve that width, so the
        // label does not shift its neighbours as it grows.
        app_indicator_set_label(item_, label_text(shown_).c_str(), "0:00:00");
    }
    // The tray's icon is the toolkit's old API, the one the XEmbed tray has.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_) {
        gtk_status_icon_set_from_icon_name(status_icon_, icon_name(shown_.look));
        gtk_status_icon_set_tooltip_text(status_icon_, title.c_str());
        gtk_status_icon_set_title(status_icon_, title.c_str());
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIndicator::use_notifier_item()
{
    // The other host goes first, so that two icons never stand side by side.
    drop_status_icon();
    if (item_)
        return;
    item_ = app_indicator_new(kIndicatorId, icon_name(shown_.look), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(item_, GTK_MENU(menu_));
    // A new item starts out passive, which hosts may hide, until it is made active.
    app_indicator_set_status(item_, APP_INDICATOR_STATUS_ACTIVE);
    present();
}

void TrayIndicator::use_status_icon()
{
    drop_notifier_item();
    if (status_icon_)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon_ = gtk_status_icon_new();
    gtk_status_icon_set_name(status_icon_, kIndicatorId);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_status_icon_menu), this);
    g_signal_connect(status_icon_, "activate", G_CALLBACK(on_status_icon_activate), this);
    G_GNUC_END_IGNORE_DEPRECATIONS
    present();
}

void TrayIndicator::drop_notifier_item()
{
    // Also sets the pointer to null, by which present() and the use functions know that this host
    // is gone; a second drop does nothing.
    g_clear_object(&item_);
}

void TrayIndicator::drop_status_icon()
{
    g_clear_object(&status_icon_);
}

void TrayIndicator::on_watcher_appeared(GDBusConnection *, const gchar *, const gchar *, gpointer self)
{
    static_cast<TrayIndicator *>(self)->use_notifier_item();
}

void TrayIndicator::on_watcher_vanished(GDBusConnection *, const gchar *, gpointer self)
{
    static_cast<TrayIndicator *>(self)->use_status_icon();
}

void TrayIndicator::on_item_activate(GtkMenuItem *item, gpointer self)
{
    auto *indicator = static_cast<TrayIndicator *>(self);
    GtkWidget *widget = GTK_WIDGET(item);
    // One handler serves all three items and tells them apart by pointer; a fourth item would fall
    // through to show_window().
    if (widget == indicator->record_item_)
        indicator->actions_.record();
    else if (widget == indicator->pause_item_)
        indicator->actions_.pause();
    else
        indicator->actions_.show_window();
}

// Either button opens the menu: a click on the icon alone must not do
// anything that cannot be undone, such as a start.
void TrayIndicator::pop_up_menu()
{
    // With a null event GTK takes the one being handled, so this belongs inside a signal handler
    // of the icon.
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
}

void TrayIndicator::on_status_icon_menu(GtkStatusIcon *, guint, guint, gpointer self)
{
    static_cast<TrayIndicator *>(self)->pop_up_menu();
}

void TrayIndicator::on_status_icon_activate(GtkStatusIcon *, gpointer self)
{
    static_cast<TrayIndicator *>(self)->pop_up_menu();
}

#include "notifications.h"

#include <gio/gio.h>

#include "log.h"

namespace {

constexpr const char *kApplicationId = "org.vireskal.Vireskal";

// The application is never released: the notification server's answer comes
// later, through the main loop, to a handler that uses the application's
// notification backend, and the program's end still runs the loop's pending
// sources after the last notification.
struct Notifier {
    GApplication *application = nullptr;  // registered, with its session bus
    bool unavailable = false;             // no session bus, or registration refused
};
Notifier notifier;

// Without a session bus, or when the registration fails, there is no one to
// notify: the status line and standard output still tell the path.
GApplication *registered_application()
{
    if (notifier.application || notifier.unavailable)
        return notifier.application;
    // Not unique: a second running recorder is a program of its own, not a
    // window of the first.
    g_autoptr(GApplication) application = g_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application, nullptr, &error) || !g_application_get_dbus_connection(application)) {
        log_message(LogLevel::warning, "notifications", "No desktop notifications: %s\n",
                    error ? error->message : "no session bus");
        notifier.unavailable = true;
        return nullptr;
    }
    notifier.application = static_cast<GApplication *>(g_steal_pointer(&application));
    return notifier.application;
}

}  // namespace

void notify_recording_kept(const std::string &path)
{
    GApplication *application = registered_application();
    if (!application)
        return;
    g_autoptr(GNotification) notification = g_notification_new("Recording saved");
    g_notification_set_body(notification, path.c_str());
    g_application_send_notification(application, nullptr, notification);
}

void flush_notifications()
{
    if (notifier.application)
        g_dbus_connection_flush_sync(g_application_get_dbus_connection(notifier.application), nullptr, nullptr);
}

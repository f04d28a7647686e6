/*
 * Asks the file manager on the session bus to select a file and, when that cannot be done,
 * launches the default application on its folder. A ShowRequest carries the path and callback
 * across the asynchronous call: show_in_file_manager allocates it and on_show_items_done frees it.
 * Only a failure of the folder fallback is logged and passed to the callback.
 */
#include "file_manager.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

#include "log.h"

namespace {

constexpr const char *kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char *kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager that is started on demand takes a while to answer its first call.
constexpr int kShowItemsTimeoutMs = 10000;

struct ShowRequest {
    std::string path;
    void (*failed)(const char *reason);
};

// The text is freed on return, so a callback must copy what it wants to keep.
void report(const ShowRequest &request, const char *what, const GError *error)
{
    g_autofree char *reason = g_strdup_printf("%s: %s", what, error ? error->message : "unknown error");
    log_message(LogLevel::error, "file manager", "%s\n", reason);
    if (request.failed)
        request.failed(reason);
}

void open_folder(const ShowRequest &request)
{
    g_autofree char *folder = g_path_get_dirname(request.path.c_str());
    g_autoptr(GError) error = nullptr;
    g_autofree char *uri = g_filename_to_uri(folder, nullptr, &error);
    if (!uri) {
        report(request, "Could not open the folder", error);
        return;
    }
    g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gdk_display_get_default());
    if (!g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(context), &error))
        report(request, "Could not open the folder", error);
}

// Takes back the ownership released when the call was made, so the request is freed whether or not
// the call succeeded.
void on_show_items_done(GObject *bus, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<ShowRequest> request(static_cast<ShowRequest *>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // No file manager on the bus, or one that failed: the folder is still worth showing.
    if (!reply)
        open_folder(*request);
}

}  // namespace

void show_in_file_manager(const std::string &path, void (*failed)(const char *reason))
{
    auto request = std::make_unique<ShowRequest>(ShowRequest{path, failed});
    g_autoptr(GError) error = nullptr;
    g_autofree char *uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    // A path that gives no URI skips the bus as well, and both cases end in the folder fallback.
    g_autoptr(GDBusConnection) bus = uri ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (!bus) {
        open_folder(*request);
        return;
    }
    const char *uris[] = {uri, nullptr};
    // The variant copies the null-terminated array and its strings, so `uri` may be freed while
    // the call is still pending.
    g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
                           nullptr, on_show_items_done, request.release());
}

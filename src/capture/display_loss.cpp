#include "display_loss.h"

#include <X11/Xlib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// The installed handler's own state. Xlib hands its handler nothing of ours,
// so the handler finds it here; it is made once and never destroyed, since a
// connection may break while the process ends.
struct DisplayLossWatch {
    // --- set once on the main thread, before the handler is installed
    pthread_t main_thread;
    void (*finish_before_exit)();
    void (*before_parking)();

    // --- set by the first finish, on the main thread: a connection that
    // breaks under it (a library may still talk to X) must not start it again
    std::atomic<bool> finishing{false};
};
DisplayLossWatch *installed_watch = nullptr;

[[noreturn]] void park_this_thread(const DisplayLossWatch &watch)
{
    if (watch.before_parking)
        watch.before_parking();
    for (;;)
        pause();
}

int on_broken_connection(Display *)
{
    DisplayLossWatch &watch = *installed_watch;
    if (!pthread_equal(pthread_self(), watch.main_thread))
        park_this_thread(watch);
    if (!watch.finishing.exchange(true) && watch.finish_before_exit)
        watch.finish_before_exit();
    fflush(nullptr);
    // Not exit(): its handlers and static destructors would run while the
    // webcam worker may still use what they tear down, and some of them talk
    // to X again.
    _exit(1);
}

}  // namespace

void watch_for_display_loss(void (*finish)(), void (*parked)())
{
    static std::once_flag installed;
    std::call_once(installed, [finish, parked] {
        installed_watch = new DisplayLossWatch{pthread_self(), finish, parked};
        // The toolkit's handler, which this one replaces, would end the
        // process at once; there is nothing of it to call.
        XSetIOErrorHandler(on_broken_connection);
    });
}

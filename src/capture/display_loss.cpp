#include "display_loss.h"

#include <X11/Xlib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

pthread_t main_thread;
void (*finish_before_exit)() = nullptr;
void (*before_parking)() = nullptr;
// Set once the finish has begun: a connection that breaks under it (a
// library may still talk to X) must not start it again.
std::atomic<bool> finishing{false};

[[noreturn]] void park_this_thread()
{
    if (before_parking)
        before_parking();
    for (;;)
        pause();
}

int on_broken_connection(Display *)
{
    if (!pthread_equal(pthread_self(), main_thread))
        park_this_thread();
    if (!finishing.exchange(true) && finish_before_exit)
        finish_before_exit();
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
        main_thread = pthread_self();
        finish_before_exit = finish;
        before_parking = parked;
        // The toolkit's handler, which this one replaces, would end the
        // process at once; there is nothing of it to call.
        XSetIOErrorHandler(on_broken_connection);
    });
}

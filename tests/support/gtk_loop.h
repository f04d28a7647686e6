#pragma once

// Driving the GTK main loop from a test that has no gtk_main() of its own:
// the program's idle callbacks, timeouts and signals run only while it turns.

#include <glib.h>

#include <chrono>

namespace testsupport {

// Dispatches everything that is ready now, without waiting for more.
inline void pump_pending()
{
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

// Turns the main loop for `span`.
inline void pump_for(std::chrono::milliseconds span)
{
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        pump_pending();
        g_usleep(2000);
    }
}

// Turns the main loop until `done` holds; false if it still does not after `timeout`.
template <typename Condition>
bool pump_until(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pump_pending();
        g_usleep(2000);
    }
    return true;
}

}  // namespace testsupport

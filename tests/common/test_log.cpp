/*
 * Runs a table of log calls and compares everything each one writes to stderr with the expected
 * text. A row carries its call as a function, which the loop runs between setting the process-wide
 * g_debug and reading the captured output. The flag must be set before the call, and GoogleTest
 * allows one stderr capture at a time, so each is read before the next begins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app_state.h"
#include "log.h"

namespace {

struct LogCase {
    const char *name;
    bool debug;  // --debug given
    // A plain function pointer is enough because the lambdas capture nothing; format and arguments
    // are fixed in each row.
    void (*write)();
    const char *expected;
};

// The module's prefix on its own lines, the fixed messages bare, and debug
// lines only with --debug, whichever way they are written.
TEST(Log, PrefixesModulesKeepsFixedTextsAndHoldsDebugBack)
{
    const LogCase cases[] = {
        {"error with its module", false, [] { log_message(LogLevel::error, "shortcuts", "No key gives %s\n", "F9"); },
         "[shortcuts] No key gives F9\n"},
        {"warning", false, [] { log_message(LogLevel::warning, "pointer", "X Fixes missing\n"); },
         "[pointer] X Fixes missing\n"},
        {"info", false, [] { log_message(LogLevel::info, "sound worker", "%d gaps\n", 3); }, "[sound worker] 3 gaps\n"},
        {"fixed text, bare and without a newline added", false,
         [] { log_fixed(LogLevel::error, "Could not open output file '%s'\n", "/x.mp4"); },
         "Could not open output file '/x.mp4'\n"},
        {"debug line without --debug", false, [] { log_fixed(LogLevel::debug, "[DEBUG] %s\n", "Entering main loop"); },
         ""},
        {"debug message without --debug", false, [] { log_message(LogLevel::debug, "session", "start\n"); }, ""},
        {"debug line with --debug", true, [] { log_fixed(LogLevel::debug, "[DEBUG] %s\n", "Entering main loop"); },
         "[DEBUG] Entering main loop\n"},
        {"debug message with --debug", true, [] { log_message(LogLevel::debug, "session", "start\n"); },
         "[session] start\n"},
        {"errors with --debug too", true, [] { log_fixed(LogLevel::error, "Could not open X display\n"); },
         "Could not open X display\n"},
    };
    for (const LogCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_debug.store(c.debug ? 1 : 0, std::memory_order_relaxed);
        testing::internal::CaptureStderr();
        c.write();
        // The whole output is compared, so an empty expected text means that nothing at all was
        // written.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    // The flag outlives the test, so it is put back for others in the same process.
    g_debug.store(0, std::memory_order_relaxed);
}

}  // namespace

/*
 * Filters lines by level and writes them to standard error.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

#include "app_state.h"

bool log_enabled(LogLevel level)
{
    return level != LogLevel::debug || g_debug.load(std::memory_order_relaxed);
}

void log_message(LogLevel level, const char *module, const char *format, ...)
{
    if (!log_enabled(level))
        return;
    va_list args;
    va_start(args, format);
    // Prefix and text are two writes; holding the stream's lock across both keeps other threads'
    // output from landing between them.
    flockfile(stderr);
    fprintf(stderr, "[%s] ", module);
    vfprintf(stderr, format, args);
    funlockfile(stderr);
    va_end(args);
}

void log_fixed(LogLevel level, const char *format, ...)
{
    if (!log_enabled(level))
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

/*
 * Ties each libpulse object to a unique_ptr, so that an early return or a destructor releases it
 * once, and a null one is left alone.
 */
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

// Holders of libpulse's objects, each released as libpulse asks.

struct MainloopFree {
    void operator()(pa_threaded_mainloop *m) const { pa_threaded_mainloop_free(m); }
};
struct ContextRelease {
    void operator()(pa_context *c) const
    {
        // Dropping the reference alone does not end the connection, and after it the pointer may
        // no longer be used.
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamRelease {
    void operator()(pa_stream *s) const
    {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextRelease>;
using StreamPtr = std::unique_ptr<pa_stream, StreamRelease>;

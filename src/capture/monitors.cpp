/*
 * Answers questions about the X screen's layout by walking the XRandR outputs and keeping those
 * that are connected, named and driven by a CRTC. The geometry lookup searches the finished
 * monitor list, while the switched-on check applies the same filter itself and stops at the first
 * match. Server replies sit in owning pointers, so early returns free them too. No state is kept
 * between calls.
 */
#include "monitors.h"

#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <memory>

namespace {

struct XDeleter {
    void operator()(Display *d) const { XCloseDisplay(d); }
    void operator()(XRRScreenResources *r) const { XRRFreeScreenResources(r); }
    void operator()(XRROutputInfo *o) const { XRRFreeOutputInfo(o); }
    void operator()(XRRCrtcInfo *c) const { XRRFreeCrtcInfo(c); }
};
using DisplayPtr = std::unique_ptr<Display, XDeleter>;
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, XDeleter>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, XDeleter>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, XDeleter>;

// The output must have a non-null name and a CRTC. If the CRTC cannot be read, the monitor is
// still returned, with has_geometry false and a zero rectangle.
Monitor describe(Display *display, XRRScreenResources *resources, const XRROutputInfo &output)
{
    Monitor monitor{output.name, false, 0, 0, 0, 0};
    CrtcInfoPtr crtc(XRRGetCrtcInfo(display, resources, output.crtc));
    if (crtc) {
        monitor.has_geometry = true;
        monitor.x = crtc->x;
        monitor.y = crtc->y;
        monitor.width = static_cast<int>(crtc->width);
        monitor.height = static_cast<int>(crtc->height);
    }
    return monitor;
}

}  // namespace

std::vector<Monitor> list_monitors()
{
    std::vector<Monitor> monitors;
    // Declared before the resources and outputs, so that it is destroyed last and the connection
    // closes after they are freed.
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return monitors;
    Window root = RootWindow(display.get(), DefaultScreen(display.get()));
    ScreenResourcesPtr resources(XRRGetScreenResources(display.get(), root));
    if (!resources)
        return monitors;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfoPtr output(XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
        // An output can be connected yet switched off, with no CRTC. The name is tested because
        // describe builds a std::string from it.
        if (output && output->connection == RR_Connected && output->name && output->crtc != None)
            monitors.push_back(describe(display.get(), resources.get(), *output));
    }
    return monitors;
}

int get_monitor_geometry(const char *name, int *x, int *y, int *width, int *height)
{
    // A name whose CRTC cannot be read does not end the search: a later
    // output of the same name can still be found.
    for (const Monitor &monitor : list_monitors()) {
        if (monitor.name != name || !monitor.has_geometry)
            continue;
        *x = monitor.x;
        *y = monitor.y;
        *width = monitor.width;
        *height = monitor.height;
        return 0;
    }
    return -1;
}

bool monitor_switched_on(Display *display, const char *name)
{
    // The display stays a plain pointer: a DisplayPtr would close the caller's connection.
    ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
    if (!resources)
        return false;
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfoPtr output(XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
        if (output && output->connection == RR_Connected && output->crtc != None && output->name &&
            strcmp(output->name, name) == 0)
            return true;
    }
    return false;
}

bool read_screen_size(int *width, int *height)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    // Xlib fills in these sizes when it connects, so the fresh connection is what makes them
    // current.
    int screen = DefaultScreen(display.get());
    *width = DisplayWidth(display.get(), screen);
    *height = DisplayHeight(display.get(), screen);
    return true;
}

#include "recorder.h"

#include "camera_feed.h"
#include "clock.h"
#include "frame_overlays.h"
#include "log.h"
#include "monitors.h"
#include "pointer.h"
#include "window_contents.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
extern "C" {
#include <libswscale/swscale.h>
}
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct XImageDeleter {
    void operator()(XImage *image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, XImageDeleter>;

}  // namespace

// How the grabbed drawable's pixels travel from the server, and what is drawn
// over them. The shared segment and the pointer's tracking are set up at the
// first grab (the segment sized for the frame) and then reused: setting either
// up costs round trips, far too much to repeat per frame. The frames handed
// out live here too, so that no grab allocates a frame of its own.
struct RecorderGrabber {
    Visual *visual;                           // visual of the grabbed drawable
    int depth;                                // depth of the grabbed drawable
    bool shm_tried;                           // the segment was made, or found impossible
    bool shm_attached;                        // the server has the segment attached
    XShmSegmentInfo segment;                  // the segment, valid while shm_attached
    size_t segment_size;                      // its size in bytes
    int segment_width, segment_height;        // the largest grab it holds
    bool pointer_tried;                       // the pointer's tracking was set up, or found impossible
    std::unique_ptr<PointerOverlay> pointer;  // null without X Fixes or before the pointer was first drawn
    std::unique_ptr<FrameOverlays> overlays;  // null when the recording draws none
    ImagePtr image;                           // the last grab: the segment's image header, or the core reply
    bool image_in_segment;                    // `image` is the segment's header, reused while its size fits
    std::vector<unsigned char> frame;         // frames that `image` cannot stand for: partial or converted
    // Window mode: the window's own pixels, null without Composite. The last
    // picture handed out stands for an unchanged window again while nothing
    // was drawn into it, and for a hidden one or a refused grab.
    std::unique_ptr<WindowContents> contents;
    SwsContext *scaler;    // for a window resized since the start, while its size stays
    PackedPicture last;    // the last picture handed out, in `image` or `frame`
    bool has_last;         // `last` holds one
    bool last_clean;       // `last` holds the window's pixels alone, without the pointer
    bool window_viewable;  // window mode: as the last geometry refresh found it
    Window client;         // window mode: the application's window in it, or None
    Atom wm_state;         // window mode: the atom WM_STATE
    int randr_event_base;  // of the XRandR events selected, -1 without XRandR
    unsigned reported;     // the kinds of failure reported so far (Failure bits)
};

namespace {

// Kinds of failure, each reported once per recorder.
enum Failure : unsigned {
    kGrabRefused = 1,
    kWindowUnreadable = 2,
};

void report_once(RecorderContext *ctx, Failure kind, const char *message)
{
    if (ctx->grabber->reported & kind)
        return;
    ctx->grabber->reported |= kind;
    log_fixed(LogLevel::error, "%s", message);
}

// The recorder's own connections and the last protocol error seen on each.
// The screen worker meets errors on its connection while the main thread may
// be inside Xlib on another, so the table is shared between threads.
struct ConnectionTable {
    std::mutex mutex;
    std::unordered_map<Display *, int> last_error;  // 0: none since last taken
};

// Never destroyed: an X error may still arrive while static objects are torn down.
ConnectionTable &connections()
{
    static auto *table = new ConnectionTable;
    return *table;
}

std::atomic<XErrorHandler> previous_error_handler{nullptr};

int recorder_error_handler(Display *display, XErrorEvent *event)
{
    {
        ConnectionTable &table = connections();
        std::lock_guard lock(table.mutex);
        auto entry = table.last_error.find(display);
        if (entry != table.last_error.end()) {
            entry->second = event->error_code;
            return 0;
        }
    }
    XErrorHandler previous = previous_error_handler.load(std::memory_order_acquire);
    return previous ? previous(display, event) : 0;
}

void watch_connection(Display *display)
{
    ConnectionTable &table = connections();
    std::lock_guard lock(table.mutex);
    table.last_error[display] = 0;
}

void forget_connection(Display *display)
{
    ConnectionTable &table = connections();
    std::lock_guard lock(table.mutex);
    table.last_error.erase(display);
}

// The error code met on the connection since the last call, or 0.
int take_connection_error(Display *display)
{
    ConnectionTable &table = connections();
    std::lock_guard lock(table.mutex);
    auto entry = table.last_error.find(display);
    if (entry == table.last_error.end())
        return 0;
    return std::exchange(entry->second, 0);
}

// The error of a request on a window that no longer exists: the window
// requests answer BadWindow, the grabs BadDrawable.
bool names_no_window(int error)
{
    return error == BadWindow || error == BadDrawable;
}

void detach_segment(XShmSegmentInfo &segment)
{
    shmdt(segment.shmaddr);
    shmctl(segment.shmid, IPC_RMID, nullptr);
}

// Makes the shared segment for grabs of up to width x height pixels. On a
// display without the extension, or one that cannot reach the segment (a
// remote one), or when the system has no segment to give, grabs go over the
// core protocol instead.
void attach_segment(RecorderContext *ctx, int width, int height)
{
    RecorderGrabber &grabber = *ctx->grabber;
    grabber.shm_tried = true;
    if (!XShmQueryExtension(ctx->display))
        return;
    ImagePtr layout(XShmCreateImage(ctx->display, grabber.visual, static_cast<unsigned>(grabber.depth), ZPixmap,
                                    nullptr, &grabber.segment, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height)));
    if (!layout)
        return;
    size_t size = static_cast<size_t>(layout->bytes_per_line) * static_cast<size_t>(layout->height);
    XShmSegmentInfo &segment = grabber.segment;
    segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.shmid < 0)
        return;
    segment.shmaddr = static_cast<char *>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char *>(-1)) {
        shmctl(segment.shmid, IPC_RMID, nullptr);
        return;
    }
    segment.readOnly = False;
    take_connection_error(ctx->display);
    bool attached =
        XShmAttach(ctx->display, &segment) && XSync(ctx->display, False) && take_connection_error(ctx->display) == 0;
    if (!attached) {
        detach_segment(segment);
        return;
    }
    // Marked for removal now, so that the system frees it even if this
    // process dies before recorder_cleanup.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    grabber.shm_attached = true;
    grabber.segment_size = size;
    grabber.segment_width = width;
    grabber.segment_height = height;
}

// The window manager's WM_STATE of `window` (its first field: normal,
// iconic or withdrawn); false when the window has none.
bool read_wm_state(Display *display, Window window, Atom wm_state, long *state)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    const bool found = XGetWindowProperty(display, window, wm_state, 0, 1, False, wm_state, &type, &format, &count,
                                          &after, &data) == Success &&
                       data && format == 32 && count == 1;
    if (found)
        *state = *reinterpret_cast<const long *>(data);
    if (data)
        XFree(data);
    return found;
}

// The window that carries WM_STATE: the recorded window itself, or under a
// reparenting manager the application's window inside the frame that the
// pick found. None when there is neither.
Window find_client(Display *display, Window window, Atom wm_state)
{
    long state;
    if (read_wm_state(display, window, wm_state, &state))
        return window;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window client = None;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && client == None; ++i)
            if (read_wm_state(display, children[i], wm_state, &state))
                client = children[i];
        if (children)
            XFree(children);
    }
    return client;
}

// A minimized window may stay mapped for a while (a manager's animation
// shrinks its frame first), but its manager has marked it iconic at once.
bool client_iconic(RecorderContext *ctx)
{
    const RecorderGrabber &grabber = *ctx->grabber;
    long state;
    return grabber.client != None && read_wm_state(ctx->display, grabber.client, grabber.wm_state, &state) &&
           state == IconicState;
}

void release_segment(RecorderContext *ctx)
{
    RecorderGrabber &grabber = *ctx->grabber;
    if (!grabber.shm_attached)
        return;
    XShmDetach(ctx->display, &grabber.segment);
    XSync(ctx->display, False);
    detach_segment(grabber.segment);
    grabber.shm_attached = false;
}

// The part of the drawable one grab reads, and where it lands in the frame.
struct GrabPlan {
    Drawable drawable;
    int source_x, source_y;          // top-left corner in the drawable
    int width, height;               // the grabbed rectangle
    int frame_x, frame_y;            // its top-left corner in the frame
    int frame_width, frame_height;   // size of the frame handed on
    int origin_x = 0, origin_y = 0;  // where the frame's top-left corner lies on the root
    // The size the grabbed rectangle is scaled to at (frame_x, frame_y); 0:
    // its own. Then (origin_x, origin_y) is where that rectangle lies.
    int scaled_width = 0, scaled_height = 0;
};

// The part of the frame that shows the grab.
int shown_width(const GrabPlan &plan)
{
    return plan.scaled_width ? plan.scaled_width : plan.width;
}

int shown_height(const GrabPlan &plan)
{
    return plan.scaled_height ? plan.scaled_height : plan.height;
}

bool covers_frame(const GrabPlan &plan)
{
    return plan.frame_x == 0 && plan.frame_y == 0 && shown_width(plan) == plan.frame_width &&
           shown_height(plan) == plan.frame_height;
}

// A window resized during its recording is scaled to fit the frame, whose
// size cannot change, keeping its aspect and centred on black: all of it
// stays in view, larger or smaller. Scaling needs 32-bit pixels; other
// depths keep the window's own size, anchored at the top left and cut at the
// frame's edges.
void fit_into_frame(const RecorderContext *ctx, GrabPlan *plan)
{
    if (plan->width == plan->frame_width && plan->height == plan->frame_height)
        return;
    if (ctx->grabber->depth < 24) {
        plan->width = std::min(plan->width, plan->frame_width);
        plan->height = std::min(plan->height, plan->frame_height);
        return;
    }
    const double scale = std::min(static_cast<double>(plan->frame_width) / plan->width,
                                  static_cast<double>(plan->frame_height) / plan->height);
    plan->scaled_width = std::clamp(static_cast<int>(std::lround(plan->width * scale)), 1, plan->frame_width);
    plan->scaled_height = std::clamp(static_cast<int>(std::lround(plan->height * scale)), 1, plan->frame_height);
    plan->frame_x = (plan->frame_width - plan->scaled_width) / 2;
    plan->frame_y = (plan->frame_height - plan->scaled_height) / 2;
}

// The part of the area that the screen still covers; the rest of the frame
// stays black. Nothing of it: the screen has shrunk away from the area.
bool plan_root_grab(const RecorderContext *ctx, GrabPlan *plan)
{
    const int width = std::min(ctx->width, ctx->screen_width - ctx->x);
    const int height = std::min(ctx->height, ctx->screen_height - ctx->y);
    *plan = {ctx->root, ctx->x, ctx->y, width, height, 0, 0, ctx->width, ctx->height, ctx->x, ctx->y};
    return width > 0 && height > 0;
}

SourceTrouble root_plan_trouble(const GrabPlan &plan)
{
    return covers_frame(plan) ? SourceTrouble::none : SourceTrouble::screen_shrunk;
}

// Where the window's top-left corner lies on the root; what keeps it from
// being read otherwise.
SourceTrouble locate_window(RecorderContext *ctx, int *x, int *y)
{
    Window child;
    take_connection_error(ctx->display);
    if (XTranslateCoordinates(ctx->display, ctx->target_window, ctx->root, 0, 0, x, y, &child))
        return SourceTrouble::none;
    return names_no_window(take_connection_error(ctx->display)) ? SourceTrouble::window_closed
                                                                : SourceTrouble::grab_failed;
}

// From the window's own pixmap: all of the window, wherever it is and
// whatever covers it, from the inner edge of its border. Nothing to grab
// while the window has no pixmap (unmapped).
SourceTrouble plan_contents_grab(RecorderContext *ctx, const WindowContents &contents, GrabPlan *plan)
{
    if (contents.pixmap() == None || ctx->width <= 0 || ctx->height <= 0)
        return SourceTrouble::window_hidden;
    int window_x, window_y;
    if (SourceTrouble trouble = locate_window(ctx, &window_x, &window_y); trouble != SourceTrouble::none)
        return trouble;
    *plan = {contents.pixmap(), contents.border(), contents.border(), ctx->width, ctx->height, 0, 0,
             ctx->frame_width,  ctx->frame_height, window_x,          window_y};
    fit_into_frame(ctx, plan);
    return SourceTrouble::none;
}

// The server hands out only pixels that lie inside the window and on the
// screen, so a window that has shrunk below the frame size or been moved
// partly off the screen yields the part that is there; the rest of the frame
// stays black. A window wholly off the screen has nothing to grab.
SourceTrouble plan_window_grab(RecorderContext *ctx, GrabPlan *plan)
{
    int window_x, window_y;
    if (SourceTrouble trouble = locate_window(ctx, &window_x, &window_y); trouble != SourceTrouble::none)
        return trouble;
    int left = std::max(0, -window_x);
    int top = std::max(0, -window_y);
    int right = std::min({ctx->width, ctx->frame_width, ctx->screen_width - window_x});
    int bottom = std::min({ctx->height, ctx->frame_height, ctx->screen_height - window_y});
    if (right <= left || bottom <= top)
        return SourceTrouble::window_hidden;
    *plan = {ctx->target_window, left, top, right - left, bottom - top, left, top, ctx->frame_width, ctx->frame_height};
    plan->origin_x = window_x;
    plan->origin_y = window_y;
    return SourceTrouble::none;
}

// The trouble the plan for this grab meets before anything is grabbed. A
// window unmapped or minimized has nothing to grab, though a manager's
// animation may keep it mapped and shrinking for a while.
SourceTrouble plan_grab(RecorderContext *ctx, GrabPlan *plan)
{
    if (ctx->is_window && !ctx->grabber->window_viewable)
        return SourceTrouble::window_hidden;
    if (ctx->grabber->contents)
        return plan_contents_grab(ctx, *ctx->grabber->contents, plan);
    if (ctx->is_window)
        return plan_window_grab(ctx, plan);
    // An area the screen no longer reaches at all is held rather than black
    // all over: it is a monitor's that the server still lists.
    if (!plan_root_grab(ctx, plan))
        return SourceTrouble::grab_failed;
    return root_plan_trouble(*plan);
}

// The last picture again, for a source that cannot be grabbed now; false
// once the source has gone, or before anything was grabbed.
bool hold_last_picture(RecorderContext *ctx, SourceTrouble trouble, PackedPicture *picture)
{
    ctx->trouble = trouble;
    if (trouble == SourceTrouble::grab_failed)
        report_once(ctx, kGrabRefused, "Failed to capture screen image\n");
    if (source_gone(trouble) || !ctx->grabber->has_last)
        return false;
    *picture = ctx->grabber->last;
    return true;
}

// Follows the server's changes of the screen's size and monitors, which come
// as events on the recorder's connection: Xlib's screen size is the one of
// the last RRScreenChangeNotify handed to XRRUpdateConfiguration. A recorded
// monitor that is no longer switched on ends the source. Only what Xlib has
// already read is looked at, so that nothing but the grab's own requests lies
// between the period's start and the grab: the events come in with the
// replies of the grabs, and are seen at the next one.
void follow_screen_changes(RecorderContext *ctx)
{
    const int base = ctx->grabber->randr_event_base;
    if (base < 0 || XEventsQueued(ctx->display, QueuedAlready) == 0)
        return;
    XEvent event;
    bool changed = false;
    while (XCheckTypedEvent(ctx->display, base + RRScreenChangeNotify, &event)) {
        XRRUpdateConfiguration(&event);
        changed = true;
    }
    while (XCheckTypedEvent(ctx->display, base + RRNotify, &event))
        changed = true;
    if (!changed)
        return;
    ctx->screen_width = DisplayWidth(ctx->display, ctx->screen);
    ctx->screen_height = DisplayHeight(ctx->display, ctx->screen);
    if (!ctx->monitor_name.empty() && !monitor_switched_on(ctx->display, ctx->monitor_name.c_str()))
        ctx->trouble = SourceTrouble::monitor_gone;
}

// The screen's changes are followed from the start of the capture, on the
// recorder's connection only: the pick's borrowed connection never reads them.
void watch_screen_changes(RecorderContext *ctx)
{
    RecorderGrabber &grabber = *ctx->grabber;
    int error_base;
    grabber.randr_event_base = -1;
    if (!XRRQueryExtension(ctx->display, &grabber.randr_event_base, &error_base)) {
        grabber.randr_event_base = -1;
        return;
    }
    XRRSelectInput(ctx->display, ctx->root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
}

bool segment_fits(const RecorderGrabber &grabber, const XImage *image)
{
    return static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height) <= grabber.segment_size;
}

// The segment's image header for the plan's size. It only describes the
// segment's pixels, and is made again only when the grabbed size changes.
XImage *segment_image(RecorderContext *ctx, const GrabPlan &plan)
{
    RecorderGrabber &grabber = *ctx->grabber;
    const XImage *kept = grabber.image.get();
    if (grabber.image_in_segment && kept->width == plan.width && kept->height == plan.height)
        return grabber.image.get();
    // The image let go may hold the last picture's pixels.
    grabber.has_last = false;
    grabber.image.reset(XShmCreateImage(ctx->display, grabber.visual, static_cast<unsigned>(grabber.depth), ZPixmap,
                                        grabber.segment.shmaddr, &grabber.segment, static_cast<unsigned>(plan.width),
                                        static_cast<unsigned>(plan.height)));
    if (grabber.image && !segment_fits(grabber, grabber.image.get()))
        grabber.image.reset();
    grabber.image_in_segment = grabber.image != nullptr;
    return grabber.image.get();
}

// The image the server hands out for the plan, or null.
XImage *read_image(RecorderContext *ctx, const GrabPlan &plan)
{
    RecorderGrabber &grabber = *ctx->grabber;
    // Sized for the frame, and made again for a window that has grown past it.
    const int width = std::max(plan.width, plan.frame_width), height = std::max(plan.height, plan.frame_height);
    if (grabber.shm_attached && (width > grabber.segment_width || height > grabber.segment_height)) {
        grabber.has_last = false;
        grabber.image.reset();
        grabber.image_in_segment = false;
        release_segment(ctx);
        grabber.shm_tried = false;
    }
    if (!grabber.shm_tried)
        attach_segment(ctx, width, height);
    if (grabber.shm_attached) {
        if (XImage *image = segment_image(ctx, plan))
            return XShmGetImage(ctx->display, plan.drawable, image, plan.source_x, plan.source_y, AllPlanes) ? image
                                                                                                             : nullptr;
    }
    // A refused grab keeps the last image, which the last picture may be.
    ImagePtr image(XGetImage(ctx->display, plan.drawable, plan.source_x, plan.source_y,
                             static_cast<unsigned>(plan.width), static_cast<unsigned>(plan.height), AllPlanes,
                             ZPixmap));
    if (!image)
        return nullptr;
    grabber.image = std::move(image);
    grabber.image_in_segment = false;
    return grabber.image.get();
}

// A grab from a pixmap comes without a visual, so Xlib leaves the image's
// colour masks empty; the pixels are the recorded window's, in its visual.
XImage *with_window_masks(XImage *image, const Visual *visual)
{
    if (image && image->red_mask == 0 && visual) {
        image->red_mask = visual->red_mask;
        image->green_mask = visual->green_mask;
        image->blue_mask = visual->blue_mask;
    }
    return image;
}

// The grabbed image, which the grabber keeps until the next grab, or null.
XImage *grab_image(RecorderContext *ctx, const GrabPlan &plan)
{
    return with_window_masks(read_image(ctx, plan), ctx->grabber->visual);
}

// A pixel value carries red, green and blue in its low three bytes (24- and
// 32-bit TrueColor); anything above them, such as alpha, is dropped.
inline void store_rgb(unsigned char *out, unsigned long pixel)
{
    out[0] = static_cast<unsigned char>(pixel >> 16);
    out[1] = static_cast<unsigned char>(pixel >> 8);
    out[2] = static_cast<unsigned char>(pixel);
}

// 32 bits per pixel, least significant byte first, with at least 24 bits of
// depth: the bytes of each pixel are blue, green, red and one more, the low
// 24 bits that XGetPixel would give.
bool has_bgrx_bytes(const XImage *image)
{
    return image->format == ZPixmap && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
           image->depth >= 24;
}

// Those pixels on the usual TrueColor visual, whose masks say the same as the
// byte order: the frame can be handed on in the image's own layout.
bool is_bgrx_truecolor(const XImage *image)
{
    return has_bgrx_bytes(image) && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
           image->blue_mask == 0xff;
}

const unsigned char *image_row(const XImage *image, int row)
{
    return reinterpret_cast<const unsigned char *>(image->data) +
           static_cast<size_t>(row) * static_cast<size_t>(image->bytes_per_line);
}

void image_row_to_rgb24(XImage *image, int row, unsigned char *out)
{
    if (has_bgrx_bytes(image)) {
        frame_convert_bgrx_to_rgb24(image_row(image, row), image->width, out);
        return;
    }
    for (int column = 0; column < image->width; ++column, out += 3)
        store_rgb(out, XGetPixel(image, column, row));
}

// A grabbed frame the recorder may still draw on.
struct GrabbedFrame {
    unsigned char *pixels;
    size_t stride;
    PackedLayout layout;
};

// The 32-bit image scaled to its place in the grabber's frame buffer, black
// around it. The scaler is kept from frame to frame while the sizes stay.
GrabbedFrame scaled_frame(RecorderGrabber &grabber, XImage *image, const GrabPlan &plan)
{
    const size_t stride = static_cast<size_t>(plan.frame_width) * 4;
    const size_t size = stride * static_cast<size_t>(plan.frame_height);
    if (grabber.frame.size() < size)
        grabber.frame.resize(size);
    unsigned char *frame = grabber.frame.data();
    memset(frame, 0, size);
    grabber.scaler =
        sws_getCachedContext(grabber.scaler, image->width, image->height, AV_PIX_FMT_BGR0, plan.scaled_width,
                             plan.scaled_height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (grabber.scaler) {
        const uint8_t *in[] = {reinterpret_cast<const uint8_t *>(image->data)};
        const int in_stride[] = {image->bytes_per_line};
        uint8_t *out[] = {frame + static_cast<size_t>(plan.frame_y) * stride + static_cast<size_t>(plan.frame_x) * 4};
        const int out_stride[] = {static_cast<int>(stride)};
        sws_scale(grabber.scaler, in, in_stride, 0, image->height, out, out_stride);
    }
    return {frame, stride, PackedLayout::bgrx32};
}

// The image itself when it is the whole frame in the encoder's favourite
// layout. Otherwise the grabber's own frame buffer, with the image copied to
// its place and, where the grab does not reach, black.
GrabbedFrame frame_of_grab(RecorderGrabber &grabber, XImage *image, const GrabPlan &plan)
{
    const bool bgrx = is_bgrx_truecolor(image);
    if (plan.scaled_width && bgrx)
        return scaled_frame(grabber, image, plan);
    if (bgrx && covers_frame(plan))
        return {reinterpret_cast<unsigned char *>(image->data), static_cast<size_t>(image->bytes_per_line),
                PackedLayout::bgrx32};
    const size_t pixel_size = bgrx ? 4 : 3;
    const size_t stride = static_cast<size_t>(plan.frame_width) * pixel_size;
    const size_t size = stride * static_cast<size_t>(plan.frame_height);
    if (grabber.frame.size() < size)
        grabber.frame.resize(size);
    unsigned char *frame = grabber.frame.data();
    if (!covers_frame(plan))
        memset(frame, 0, size);
    unsigned char *out =
        frame + static_cast<size_t>(plan.frame_y) * stride + static_cast<size_t>(plan.frame_x) * pixel_size;
    for (int row = 0; row < image->height; ++row, out += stride) {
        if (bgrx)
            memcpy(out, image_row(image, row), static_cast<size_t>(image->width) * 4);
        else
            image_row_to_rgb24(image, row, out);
    }
    return {frame, stride, bgrx ? PackedLayout::bgrx32 : PackedLayout::rgb24};
}

// The pointer is drawn only over the grabbed rectangle: where a window
// recording's frame is black, the window is not.
FrameArea grabbed_area(const GrabPlan &plan, const GrabbedFrame &frame)
{
    return {frame.pixels,
            frame.stride,
            frame.layout == PackedLayout::bgrx32 ? kBgrx32Layout : kRgb24Layout,
            plan.frame_x,
            plan.frame_y,
            plan.frame_x + shown_width(plan),
            plan.frame_y + shown_height(plan)};
}

// Overlays belong to the recording, not to the grabbed window: they are
// placed on the whole frame.
FrameArea whole_frame(const GrabPlan &plan, const GrabbedFrame &frame)
{
    return {
        frame.pixels,     frame.stride,     frame.layout == PackedLayout::bgrx32 ? kBgrx32Layout : kRgb24Layout, 0, 0,
        plan.frame_width, plan.frame_height};
}

PointerPlace pointer_place(const GrabPlan &plan)
{
    if (!plan.scaled_width)
        return {plan.origin_x, plan.origin_y};
    return {plan.origin_x, plan.origin_y, plan.frame_x, plan.frame_y,
            static_cast<double>(plan.scaled_width) / plan.width};
}

// The pointer's tracking for this grab, set up at the first grab that draws
// the pointer. It goes on while the pointer is left out, so that drawing can
// be switched off and on from one frame to the next.
PointerOverlay *pointer_for_grab(RecorderContext *ctx)
{
    RecorderGrabber &grabber = *ctx->grabber;
    if (ctx->draw_pointer && !grabber.pointer_tried) {
        grabber.pointer_tried = true;
        grabber.pointer = PointerOverlay::create(ctx->display, ctx->root);
    }
    if (!grabber.pointer)
        return nullptr;
    if (!ctx->draw_pointer) {
        grabber.pointer->skip_frame();
        return nullptr;
    }
    return grabber.pointer.get();
}

// Keeps the recorded window in a pixmap of its own for the recorder's life.
void redirect_window(RecorderContext *ctx, const XWindowAttributes &attributes)
{
    RecorderGrabber &grabber = *ctx->grabber;
    take_connection_error(ctx->display);
    grabber.contents = WindowContents::redirect(ctx->display, ctx->target_window);
    if (grabber.contents) {
        grabber.contents->follow(attributes);
        XSync(ctx->display, False);
        if (take_connection_error(ctx->display) != 0)
            grabber.contents.reset();
    }
    if (!grabber.contents)
        log_message(LogLevel::warning, "recorder",
                    "The X server cannot show a window's own pixels (no Composite): what covers the window is "
                    "recorded with it\n");
}

void close_connection(Display *display)
{
    // Still watched while it closes: closing flushes requests whose errors
    // must not reach the default handler.
    XCloseDisplay(display);
    forget_connection(display);
}

void free_record(RecorderContext *ctx)
{
    if (ctx->grabber)
        sws_freeContext(ctx->grabber->scaler);
    delete ctx->grabber;
    delete ctx;
}

}  // namespace

void recorder_install_error_handler(void)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        previous_error_handler.store(XSetErrorHandler(recorder_error_handler), std::memory_order_release);
    });
}

RecorderContext *recorder_init(Window window)
{
    recorder_install_error_handler();
    auto *ctx = new (std::nothrow) RecorderContext{};
    if (!ctx)
        return nullptr;
    ctx->grabber = new (std::nothrow) RecorderGrabber{};
    if (!ctx->grabber) {
        free_record(ctx);
        return nullptr;
    }
    ctx->display = XOpenDisplay(nullptr);
    if (!ctx->display) {
        log_fixed(LogLevel::error, "Could not open X display\n");
        free_record(ctx);
        return nullptr;
    }
    watch_connection(ctx->display);
    ctx->screen = DefaultScreen(ctx->display);
    ctx->root = RootWindow(ctx->display, ctx->screen);
    ctx->screen_width = DisplayWidth(ctx->display, ctx->screen);
    ctx->screen_height = DisplayHeight(ctx->display, ctx->screen);
    ctx->draw_pointer = 1;
    ctx->grabber->window_viewable = true;
    ctx->grabber->randr_event_base = -1;
    if (window != 0) {
        ctx->target_window = window;
        ctx->is_window = 1;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(ctx->display, window, &attributes)) {
            log_fixed(LogLevel::error, "Failed to get attributes for selected window\n");
            close_connection(ctx->display);
            free_record(ctx);
            return nullptr;
        }
        ctx->x = attributes.x;
        ctx->y = attributes.y;
        ctx->width = attributes.width;
        ctx->height = attributes.height;
        ctx->grabber->visual = attributes.visual;
        ctx->grabber->depth = attributes.depth;
        ctx->grabber->wm_state = XInternAtom(ctx->display, "WM_STATE", False);
        ctx->grabber->client = find_client(ctx->display, window, ctx->grabber->wm_state);
        redirect_window(ctx, attributes);
    } else {
        ctx->width = ctx->screen_width;
        ctx->height = ctx->screen_height;
        ctx->grabber->visual = DefaultVisual(ctx->display, ctx->screen);
        ctx->grabber->depth = DefaultDepth(ctx->display, ctx->screen);
    }
    return ctx;
}

int recorder_start(RecorderContext *ctx)
{
    if (!ctx)
        return -1;
    if (!ctx->is_capturing.load(std::memory_order_relaxed)) {
        ctx->frame_width = ctx->width;
        ctx->frame_height = ctx->height;
        if (ctx->grabber->randr_event_base < 0)
            watch_screen_changes(ctx);
    }
    ctx->is_capturing.store(1, std::memory_order_release);
    return 0;
}

int recorder_stop(RecorderContext *ctx)
{
    if (!ctx)
        return -1;
    ctx->is_capturing.store(0, std::memory_order_relaxed);
    return 0;
}

void recorder_cleanup(RecorderContext *ctx)
{
    if (!ctx)
        return;
    if (ctx->display) {
        ctx->grabber->contents.reset();
        ctx->grabber->pointer.reset();
        ctx->grabber->overlays.reset();
        ctx->grabber->image.reset();
        release_segment(ctx);
        close_connection(ctx->display);
    }
    free_record(ctx);
}

bool recorder_grab_picture(RecorderContext *ctx, PackedPicture *picture)
{
    if (!ctx || !ctx->is_capturing.load(std::memory_order_acquire))
        return false;
    follow_screen_changes(ctx);
    if (source_gone(ctx->trouble))
        return false;
    RecorderGrabber &grabber = *ctx->grabber;
    PointerOverlay *pointer = pointer_for_grab(ctx);
    GrabPlan plan{};
    SourceTrouble trouble = plan_grab(ctx, &plan);
    if (trouble != SourceTrouble::none && trouble != SourceTrouble::screen_shrunk)
        return hold_last_picture(ctx, trouble, picture);
    // A window that drew nothing since the last grab is not read again.
    const bool unchanged = grabber.contents && !grabber.contents->take_changes() && grabber.last_clean;
    if (pointer)
        pointer->ask_position();
    const int64_t grab_ns = monotonic_now_ns();
    GrabbedFrame frame;
    if (unchanged) {
        frame = {const_cast<unsigned char *>(grabber.last.pixels), static_cast<size_t>(grabber.last.stride),
                 grabber.last.layout};
    } else {
        take_connection_error(ctx->display);
        XImage *image = grab_image(ctx, plan);
        if (!image) {
            if (grabber.contents)
                grabber.contents->forget_pixmap();
            grabber.last_clean = false;
            const bool closed = ctx->is_window && names_no_window(take_connection_error(ctx->display));
            return hold_last_picture(ctx, closed ? SourceTrouble::window_closed : SourceTrouble::grab_failed, picture);
        }
        frame = frame_of_grab(grabber, image, plan);
    }
    bool drawn_on = grabber.overlays && grabber.overlays->draw(whole_frame(plan, frame), pointer_place(plan), grab_ns);
    drawn_on = (pointer && pointer->draw(grabbed_area(plan, frame), pointer_place(plan))) || drawn_on;
    *picture = {frame.pixels, static_cast<ptrdiff_t>(frame.stride), plan.frame_width, plan.frame_height, frame.layout};
    ctx->trouble = trouble;
    grabber.last = *picture;
    grabber.has_last = true;
    grabber.last_clean = !drawn_on;
    return true;
}

int recorder_update_window_geometry(RecorderContext *ctx)
{
    if (!ctx || !ctx->is_window)
        return -1;
    XWindowAttributes attributes;
    take_connection_error(ctx->display);
    if (!XGetWindowAttributes(ctx->display, ctx->target_window, &attributes)) {
        if (names_no_window(take_connection_error(ctx->display)))
            ctx->trouble = SourceTrouble::window_closed;
        else
            report_once(ctx, kWindowUnreadable, "Failed to update window attributes for dynamic tracking\n");
        return -1;
    }
    ctx->x = attributes.x;
    ctx->y = attributes.y;
    ctx->width = attributes.width;
    ctx->height = attributes.height;
    ctx->grabber->window_viewable = attributes.map_state == IsViewable && !client_iconic(ctx);
    if (ctx->grabber->contents)
        ctx->grabber->contents->follow(attributes);
    return 0;
}

void recorder_add_overlays(RecorderContext *ctx, const OverlaySettings &settings)
{
    if (!ctx || !(settings.camera || settings.clicks || settings.keys))
        return;
    ctx->grabber->overlays.reset(new (std::nothrow) FrameOverlays(settings, ctx->frame_width, ctx->frame_height,
                                                                  camera_feed(), ctx->display, ctx->root));
}

const char *recorder_overlay_notice(const RecorderContext *ctx)
{
    return ctx && ctx->grabber->overlays ? ctx->grabber->overlays->notice() : nullptr;
}

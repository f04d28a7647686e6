#include "recorder.h"

#include "camera_feed.h"
#include "clock.h"
#include "frame_overlays.h"
#include "log.h"
#include "pointer.h"
#include "window_contents.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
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
    // was drawn into it.
    std::unique_ptr<WindowContents> contents;
    SwsContext *scaler;  // for a window resized since the start, while its size stays
    PackedPicture last;  // the last picture handed out, in `image` or `frame`
    bool last_clean;     // `last` holds the window's pixels alone, without the pointer
};

namespace {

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

GrabPlan plan_root_grab(const RecorderContext *ctx)
{
    return {ctx->root, ctx->x, ctx->y, ctx->width, ctx->height, 0, 0, ctx->width, ctx->height, ctx->x, ctx->y};
}

// From the window's own pixmap: all of the window, wherever it is and
// whatever covers it, from the inner edge of its border. Fails while the
// window has no pixmap (unmapped).
bool plan_contents_grab(const RecorderContext *ctx, const WindowContents &contents, GrabPlan *plan)
{
    int window_x, window_y;
    Window child;
    if (contents.pixmap() == None || ctx->width <= 0 || ctx->height <= 0 ||
        !XTranslateCoordinates(ctx->display, ctx->target_window, ctx->root, 0, 0, &window_x, &window_y, &child))
        return false;
    *plan = {contents.pixmap(), contents.border(), contents.border(), ctx->width, ctx->height, 0, 0,
             ctx->frame_width,  ctx->frame_height, window_x,          window_y};
    fit_into_frame(ctx, plan);
    return true;
}

// The server hands out only pixels that lie inside the window and on the
// screen, so a window that has shrunk below the frame size or been moved
// partly off the screen yields the part that is there; the rest of the frame
// stays black. Fails when the window is gone or nothing of it is on the screen.
bool plan_window_grab(const RecorderContext *ctx, GrabPlan *plan)
{
    int window_x, window_y;
    Window child;
    if (!XTranslateCoordinates(ctx->display, ctx->target_window, ctx->root, 0, 0, &window_x, &window_y, &child))
        return false;
    int left = std::max(0, -window_x);
    int top = std::max(0, -window_y);
    int right = std::min({ctx->width, ctx->frame_width, DisplayWidth(ctx->display, ctx->screen) - window_x});
    int bottom = std::min({ctx->height, ctx->frame_height, DisplayHeight(ctx->display, ctx->screen) - window_y});
    if (right <= left || bottom <= top)
        return false;
    *plan = {ctx->target_window, left, top, right - left, bottom - top, left, top, ctx->frame_width, ctx->frame_height};
    plan->origin_x = window_x;
    plan->origin_y = window_y;
    return true;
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
    grabber.image.reset(XGetImage(ctx->display, plan.drawable, plan.source_x, plan.source_y,
                                  static_cast<unsigned>(plan.width), static_cast<unsigned>(plan.height), AllPlanes,
                                  ZPixmap));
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
    ctx->draw_pointer = 1;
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
        redirect_window(ctx, attributes);
    } else {
        ctx->width = DisplayWidth(ctx->display, ctx->screen);
        ctx->height = DisplayHeight(ctx->display, ctx->screen);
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
    RecorderGrabber &grabber = *ctx->grabber;
    PointerOverlay *pointer = pointer_for_grab(ctx);
    GrabPlan plan = plan_root_grab(ctx);
    bool planned = true;
    if (grabber.contents)
        planned = plan_contents_grab(ctx, *grabber.contents, &plan);
    else if (ctx->is_window)
        planned = plan_window_grab(ctx, &plan);
    // A window that drew nothing since the last grab is not read again.
    const bool unchanged = planned && grabber.contents && !grabber.contents->take_changes() && grabber.last_clean;
    if (pointer && planned)
        pointer->ask_position();
    const int64_t grab_ns = monotonic_now_ns();
    GrabbedFrame frame;
    if (unchanged) {
        frame = {const_cast<unsigned char *>(grabber.last.pixels), static_cast<size_t>(grabber.last.stride),
                 grabber.last.layout};
    } else {
        XImage *image = planned ? grab_image(ctx, plan) : nullptr;
        if (!image) {
            if (grabber.contents)
                grabber.contents->forget_pixmap();
            grabber.last_clean = false;
            log_fixed(LogLevel::error, "Failed to capture screen image\n");
            return false;
        }
        frame = frame_of_grab(grabber, image, plan);
    }
    bool drawn_on = grabber.overlays && grabber.overlays->draw(whole_frame(plan, frame), pointer_place(plan), grab_ns);
    drawn_on = (pointer && pointer->draw(grabbed_area(plan, frame), pointer_place(plan))) || drawn_on;
    *picture = {frame.pixels, static_cast<ptrdiff_t>(frame.stride), plan.frame_width, plan.frame_height, frame.layout};
    grabber.last = *picture;
    grabber.last_clean = !drawn_on;
    return true;
}

int recorder_update_window_geometry(RecorderContext *ctx)
{
    if (!ctx || !ctx->is_window)
        return -1;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(ctx->display, ctx->target_window, &attributes)) {
        log_fixed(LogLevel::error, "Failed to update window attributes for dynamic tracking\n");
        return -1;
    }
    ctx->x = attributes.x;
    ctx->y = attributes.y;
    ctx->width = attributes.width;
    ctx->height = attributes.height;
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

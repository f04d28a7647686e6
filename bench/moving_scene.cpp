// Content for recording benchmarks: a window at the screen's top-left corner
// repainted at a fixed rate with content that moves everywhere in every
// picture (bands of noise tiles over gradients, each band sliding at its own
// speed), and the number of the repaint painted into its corner, so that a
// recording can be read back frame by frame.
//
//   moving_scene WIDTH HEIGHT RATE        shows the scene until standard input
//                                         closes; "ready" on standard output
//                                         once the first picture is up
//   moving_scene --render N WIDTH HEIGHT  writes picture N as BGRX to standard
//                                         output: the reference for quality
//   moving_scene --text WIDTH HEIGHT      shows still lines of text instead
//
// The counter is 16 cells of kCell pixels for the number's bits (highest
// first) above 16 for their complement: a reader trusts a picture whose two
// rows disagree in every cell.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kCell = 40;
constexpr int kCounterBits = 16;
constexpr int kBands = 9;
// The texture repeats sideways after this many pixels, so a band's picture
// is one copy out of a texture this much wider than the screen.
constexpr int kPeriod = 1024;
constexpr int kTile = 32;
constexpr long kNanosecondsPerSecond = 1000000000L;

struct Scene {
    int width, height;
    std::vector<uint32_t> texture;  // height rows of width + kPeriod pixels

    Scene(int w, int h) : width(w), height(h), texture(static_cast<size_t>(w + kPeriod) * h)
    {
        std::mt19937 random(7);
        std::vector<int> tile_amplitude(static_cast<size_t>(kPeriod / kTile) * (h / kTile + 1));
        // Half the tiles plain gradient, the others noisy to a different degree.
        for (int &a : tile_amplitude)
            a = random() % 2 ? static_cast<int>(random() % 48) : 0;
        const int stride = width + kPeriod;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < kPeriod; ++x) {
                const int amplitude = tile_amplitude[static_cast<size_t>(y / kTile) * (kPeriod / kTile) + x / kTile];
                const int noise = amplitude ? static_cast<int>(random() % (2 * amplitude + 1)) - amplitude : 0;
                auto channel = [&](int base) { return static_cast<uint32_t>(std::clamp(base + noise, 0, 255)); };
                const uint32_t pixel = channel(x * 255 / kPeriod) << 16 | channel(y * 255 / h) << 8 |
                                       channel(255 - (x + y) * 255 / (kPeriod + h));
                for (int copy = x; copy < stride; copy += kPeriod)
                    texture[static_cast<size_t>(y) * stride + copy] = pixel;
            }
    }

    void render(uint64_t n, uint32_t *out, int out_stride) const
    {
        const int stride = width + kPeriod;
        for (int y = 0; y < height; ++y) {
            const int band = y * kBands / height;
            const int speed = (band % 2 ? -1 : 1) * (3 + 2 * band);
            const int offset = static_cast<int>(((static_cast<int64_t>(n) * speed) % kPeriod + kPeriod) % kPeriod);
            memcpy(out + static_cast<ptrdiff_t>(y) * out_stride, &texture[static_cast<size_t>(y) * stride + offset],
                   static_cast<size_t>(width) * 4);
        }
        paint_counter(n, out, out_stride);
    }

    void paint_counter(uint64_t n, uint32_t *out, int out_stride) const
    {
        for (int bit = 0; bit < kCounterBits; ++bit) {
            const bool set = (n >> (kCounterBits - 1 - bit)) & 1;
            for (int row = 0; row < 2; ++row) {
                const uint32_t colour = (set != (row == 1)) ? 0xffffffu : 0;
                for (int y = row * kCell; y < (row + 1) * kCell && y < height; ++y)
                    for (int x = bit * kCell; x < (bit + 1) * kCell && x < width; ++x)
                        out[static_cast<ptrdiff_t>(y) * out_stride + x] = colour;
            }
        }
    }
};

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

void sleep_until_ns(int64_t when)
{
    timespec t{static_cast<time_t>(when / kNanosecondsPerSecond), static_cast<long>(when % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

bool stdin_closed()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return read(STDIN_FILENO, &c, 1) <= 0;
}

Window show_window(Display *display, int width, int height, unsigned long background)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = background;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display, window, "moving scene");
    XMapRaised(display, window);
    XSync(display, False);
    XWindowAttributes seen;
    while (XGetWindowAttributes(display, window, &seen) && seen.map_state != IsViewable)
        usleep(10000);
    return window;
}

int show_moving(int width, int height, double rate)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fputs("moving_scene: no X display\n", stderr);
        return 1;
    }
    const Scene scene(width, height);
    Window window = show_window(display, width, height, 0);
    XShmSegmentInfo shm{};
    XImage *image = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, nullptr, &shm,
                                    width, height);
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char *>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    GC gc = XCreateGC(display, window, 0, nullptr);
    const int64_t period = static_cast<int64_t>(kNanosecondsPerSecond / rate);
    const int64_t start = now_ns();
    for (uint64_t n = 0;; ++n) {
        scene.render(n, reinterpret_cast<uint32_t *>(image->data), image->bytes_per_line / 4);
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, width, height, False);
        XSync(display, False);
        if (n == 0) {
            puts("ready");
            fflush(stdout);
        }
        if (stdin_closed())
            break;
        // A late repaint keeps its number: the counter stays a clock.
        const int64_t next = start + static_cast<int64_t>(n + 1) * period;
        if (now_ns() < next)
            sleep_until_ns(next);
        else
            n = static_cast<uint64_t>((now_ns() - start) / period);
    }
    XShmDetach(display, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return 0;
}

int show_text(int width, int height)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fputs("moving_scene: no X display\n", stderr);
        return 1;
    }
    Window window = show_window(display, width, height, WhitePixel(display, DefaultScreen(display)));
    XFontStruct *font = XLoadQueryFont(display, "fixed");
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    if (font)
        XSetFont(display, gc, font->fid);
    const int line = font ? font->ascent + font->descent + 2 : 15;
    // Two columns of lines of different lengths, as in an editor beside a terminal.
    const std::string words = "int encode_frame(Context *ctx, const Picture &picture, int64_t pts) { return 0; } ";
    std::mt19937 random(11);
    for (int column = 0; column < 2; ++column)
        for (int y = line; y < height; y += line) {
            const size_t length = 10 + random() % 70;
            std::string text;
            while (text.size() < length)
                text += words.substr(random() % words.size());
            text.resize(length);
            XDrawString(display, window, gc, 4 + column * width / 2, y, text.c_str(), static_cast<int>(length));
        }
    XSync(display, False);
    puts("ready");
    fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}

int render_one(uint64_t n, int width, int height)
{
    const Scene scene(width, height);
    std::vector<uint32_t> picture(static_cast<size_t>(width) * height);
    scene.render(n, picture.data(), width);
    return fwrite(picture.data(), 4, picture.size(), stdout) == picture.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--render") == 0)
        return render_one(strtoull(argv[2], nullptr, 10), atoi(argv[3]), atoi(argv[4]));
    if (argc == 4 && strcmp(argv[1], "--text") == 0)
        return show_text(atoi(argv[2]), atoi(argv[3]));
    if (argc == 4)
        return show_moving(atoi(argv[1]), atoi(argv[2]), atof(argv[3]));
    fputs("usage: moving_scene WIDTH HEIGHT RATE | --render N WIDTH HEIGHT | --text WIDTH HEIGHT\n", stderr);
    return 2;
}

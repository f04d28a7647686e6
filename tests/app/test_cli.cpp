// The command line of the real program: exact standard output, standard error
// and exit status for a table of argument lists.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, ...) would break its templates.
#include <X11/Xlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ProcessResult;
using testsupport::program_path;
using testsupport::run_process;

// The usage line repeats the path that argv() passes as the first argument, so the expected text
// depends on the program under test and cannot be a constant.
std::string help_text(const std::string &program)
{
    return "Usage: " + program +
           " [OPTIONS]\n"
           "Options:\n"
           "  --help           Display this help message and exit\n"
           "  --version        Output version information and exit\n"
           "  --debug          Enable additional debug output\n";
}

// Expected on standard error once for each debug flag given, so "-dd" expects it twice.
const std::string kDebugLine = "[DEBUG] Debug mode enabled\n";
// Expected only from runs that have debug on and reach the window; a run that ends in the help or
// version text stops before the main loop.
const std::string kLoopLines = "[DEBUG] Entering main loop\n[DEBUG] Exiting main loop\n";

struct XCloser {
    void operator()(Display *d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, XCloser>;

struct TopLevel {
    Window id;
    std::string title;
    bool viewable;
};

// Lists the direct children of the root window, so a window that a window manager has put inside a
// frame of its own is not among them. An empty list also stands for a failed query.
std::vector<TopLevel> top_level_windows(Display *display)
{
    std::vector<TopLevel> windows;
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i) {
        // A window can vanish between the tree query and these calls. The zeroed attributes then
        // read as unmapped and the null name as an empty title, so the stale entry matches
        // nothing.
        XWindowAttributes attributes{};
        char *name = nullptr;
        XGetWindowAttributes(display, children[i], &attributes);
        XFetchName(display, children[i], &name);
        windows.push_back({children[i], name ? name : "", attributes.map_state == IsViewable});
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return windows;
}

// The mapped top-level window titled "Vireskal", or 0.
Window find_control_window(Display *display)
{
    // The map state counts as well as the title: a window that exists but is not shown yet is left
    // for a later poll.
    for (const TopLevel &window : top_level_windows(display))
        if (window.viewable && window.title == "Vireskal")
            return window.id;
    return 0;
}

// For a failure message: what was on the screen instead.
std::string describe_top_level_windows(Display *display)
{
    std::string text;
    for (const TopLevel &window : top_level_windows(display))
        text +=
            std::to_string(window.id) + " '" + window.title + "' " + (window.viewable ? "viewable" : "unmapped") + "\n";
    return text.empty() ? "(none)" : text;
}

// What a window manager's close button sends.
void send_delete_window(Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // False creates the atom if no client has interned it yet, so the result is usable whichever
    // side asks first.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as longs, which is why the atom and the time go
    // into data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// The program's thread writes `result` and the test's thread the other two members, so `result`
// may be read only after the join.
struct WindowRun {
    ProcessResult result;
    bool window_seen = false;
    std::string windows;  // what was on the screen when no control window came
};

// Runs the program, waits for its control window, closes it as a user would
// and collects what the program wrote until it exited.
WindowRun run_until_window_closed(const std::vector<std::string> &argv)
{
    WindowRun run;
    std::atomic<bool> finished{false};
    // run_process blocks until the program is done, so it runs beside the polling below. The
    // lambda refers to locals of this function, which must therefore join the thread before it
    // returns.
    std::thread program([&] {
        // NO_AT_BRIDGE keeps GTK's accessibility bridge from loading; its warnings would otherwise
        // end up in the standard error that the tests compare exactly.
        run.result = run_process(argv, {{"NO_AT_BRIDGE", "1"}}, 60s);
        finished = true;
    });
    // A window that the program creates and destroys while the test walks the
    // tree would otherwise end the test through Xlib's default error handler.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        run.windows = "(the test could not open the display)";
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polling ends when the window is found, when the program exits early, or after 30 seconds.
    // The program's own limit is 60 seconds, which leaves it time to shut down after a late
    // window.
    while (display && !finished && std::chrono::steady_clock::now() < deadline) {
        if (Window window = find_control_window(display.get())) {
            run.window_seen = true;
            send_delete_window(display.get(), window);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Described before the join, while a program that is still running has its windows on the
    // screen.
    if (display && !run.window_seen)
        run.windows = describe_top_level_windows(display.get());
    program.join();
    return run;
}

struct Case {
    std::vector<std::string> args;
    std::string out;  // "HELP" and "VERSION" stand for the texts with the program's name
    std::string err;
    int status;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case through it; the
// quotes keep the argument boundaries visible.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << "arguments:";
    for (const auto &arg : c.args)
        *os << " '" << arg << "'";
}

class CommandLine : public ::testing::TestWithParam<Case> {
protected:
    std::string program = program_path();

    std::vector<std::string> argv() const
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        return argv;
    }

    // Expands the placeholders of a case's expected text.
    std::string expand(const std::string &text) const
    {
        // The placeholder must be the whole expected text; "HELP" inside a longer text stays as it
        // is.
        if (text == "HELP")
            return help_text(program);
        if (text == "VERSION")
            return program + " version " VIRESKAL_VERSION "\n";
        // Error texts name the program too: "PROG: invalid option -- 'x'" becomes the program's
        // path followed by ": invalid option -- 'x'".
        std::string out = text;
        for (size_t at; (at = out.find("PROG")) != std::string::npos;)
            out.replace(at, 4, program);
        return out;
    }
};

// GoogleTest allows only letters, digits and underscores here and needs unique names, which the
// index ensures. The arguments "-v" "-h" at index 10 give "10_v_h".
std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    std::string name = std::to_string(info.index);
    for (const auto &arg : info.param.args)
        for (char c : arg)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Answered before any window opens: DISPLAY is removed so that a window
// attempt would fail loudly.
class WithoutWindow : public CommandLine {};

TEST_P(WithoutWindow, PrintsExactlyAndExits)
{
    ProcessResult result = run_process(argv(), {{"DISPLAY", "\x01unset"}}, 30s);
    // Stops here on a timeout, since the output of an unfinished run would only add misleading
    // mismatches.
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, expand(GetParam().out));
    EXPECT_EQ(result.err, expand(GetParam().err));
    EXPECT_EQ(result.exit_status, GetParam().status);
}

// Options act from left to right and the first help, version or bad option ends the run: "-v -h"
// prints the version, and "-h -x" never reaches the bad option. Long options may be shortened, as
// "--he" shows, and plain words are passed over. A bad option prints the help on standard output,
// its message on standard error, and exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Options, WithoutWindow,
    ::testing::Values(Case{{"-h"}, "HELP", "", 0}, Case{{"--help"}, "HELP", "", 0}, Case{{"--he"}, "HELP", "", 0},
                      Case{{"-h", "-x"}, "HELP", "", 0}, Case{{"-h", "--bogus"}, "HELP", "", 0},
                      Case{{"-hv"}, "HELP", "", 0}, Case{{"-v"}, "VERSION", "", 0},
                      Case{{"--version"}, "VERSION", "", 0}, Case{{"--vers"}, "VERSION", "", 0},
                      Case{{"--v"}, "VERSION", "", 0}, Case{{"-v", "-h"}, "VERSION", "", 0},
                      Case{{"word", "-v"}, "VERSION", "", 0}, Case{{"-v", "word"}, "VERSION", "", 0},
                      Case{{"-d", "-v"}, "VERSION", kDebugLine, 0}, Case{{"-dv"}, "VERSION", kDebugLine, 0},
                      Case{{"--debug", "--version"}, "VERSION", kDebugLine, 0},
                      Case{{"--deb", "-d", "--help"}, "HELP", kDebugLine + kDebugLine, 0},
                      Case{{"-x"}, "HELP", "PROG: invalid option -- 'x'\n", 1},
                      Case{{"--bogus"}, "HELP", "PROG: unrecognized option '--bogus'\n", 1},
                      Case{{"--display=:1"}, "HELP", "PROG: unrecognized option '--display=:1'\n", 1},
                      Case{{"-d", "-x", "-v"}, "HELP", kDebugLine + "PROG: invalid option -- 'x'\n", 1},
                      Case{{"--version=2"}, "HELP", "PROG: option '--version' doesn't allow an argument\n", 1},
                      Case{{"--helpme"}, "HELP", "PROG: unrecognized option '--helpme'\n", 1}),
    case_name);

// The window opens; the program runs until the window is closed.
class WithWindow : public CommandLine {};

TEST_P(WithWindow, OpensTheWindowAndExitsCleanlyWhenItIsClosed)
{
    WindowRun run = run_until_window_closed(argv());
    // Does not end the test, so that the output and exit status of a run without a window are
    // reported too.
    EXPECT_TRUE(run.window_seen) << "stderr: " << run.result.err << "\ntop-level windows:\n" << run.windows;
    ASSERT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.out, expand(GetParam().out));
    EXPECT_EQ(run.result.err, expand(GetParam().err));
    EXPECT_EQ(run.result.exit_status, GetParam().status);
}

// After "--" an argument is no longer an option, so "-v" opens the window here instead of printing
// the version.
INSTANTIATE_TEST_SUITE_P(Arguments, WithWindow,
                         ::testing::Values(Case{{}, "", "", 0},
                                           Case{{"-dd"}, "", kDebugLine + kDebugLine + kLoopLines, 0},
                                           Case{{"-d", "word"}, "", kDebugLine + kLoopLines, 0},
                                           Case{{"plain"}, "", "", 0}, Case{{"one", "two", "three"}, "", "", 0},
                                           Case{{"--", "-v"}, "", "", 0}),
                         case_name);

TEST(HelpText, DescriptionsStartInColumnTwenty)
{
    ProcessResult result = run_process({program_path(), "--help"}, {{"DISPLAY", "\x01unset"}}, 30s);
    std::vector<std::string> lines;
    // Collects only lines that end in a newline; text after the last one would be dropped.
    for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(result.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 5u);
    // Starts at 2 to skip the usage line and the "Options:" heading.
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        EXPECT_EQ(line.rfind("  --", 0), 0u) << line;
        // Index 19 is column twenty. In the "--help" line the name fills indexes 2 to 7, the first
        // space after it is at 8, and eleven spaces lead to the description at 19.
        EXPECT_EQ(line.find_first_not_of(' ', line.find(' ', 2)), 19u) << line;
    }
}

}  // namespace

// Monitor listing and lookup against Xorg's dummy driver, whose outputs
// DUMMY0..DUMMY15 are rearranged with xrandr between the cases.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gtk_combo.h"
#include "gui.h"
#include "main.h"
#include "process.h"

namespace {

using testsupport::run_process;

struct Rect {
    int x, y, width, height;
    bool operator==(const Rect &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rect &r)
{
    return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// Sentinels that a failed lookup must leave in place.
constexpr Rect kUntouched{-7, -8, -9, -10};

void xrandr(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(argv);
    ASSERT_EQ(result.exit_status, 0) << result.err;
}

Rect lookup(const char *name)
{
    Rect r = kUntouched;
    int status = get_monitor_geometry(name, &r.x, &r.y, &r.width, &r.height);
    if (status != 0) {
        EXPECT_EQ(r, kUntouched) << "a failed lookup of " << name << " wrote its targets";
        EXPECT_EQ(status, -1);
    }
    return r;
}

// The entries that gui_populate_source_combo appends to a list that already
// holds the three fixed entries.
std::vector<std::string> listed_monitors()
{
    GuiContext ctx{};
    ctx.source_combo = gtk_combo_box_text_new();
    g_object_ref_sink(ctx.source_combo);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(ctx.source_combo), "All");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(ctx.source_combo), "Window");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(ctx.source_combo), "Region");
    gui_populate_source_combo(&ctx);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(ctx.source_combo)), -1) << "populating selected an entry";

    std::vector<std::string> entries = testsupport::combo_items(ctx.source_combo);
    g_object_unref(ctx.source_combo);
    EXPECT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0], "All");
    EXPECT_EQ(entries[1], "Window");
    EXPECT_EQ(entries[2], "Region");
    return {entries.begin() + 3, entries.end()};
}

using Names = std::vector<std::string>;

class MonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No session bus runs here; keep GTK from looking for an accessibility bus.
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        // Modes for the heads switched on below; DUMMY3 never gets one and so
        // stays disconnected.
        xrandr({"--addmode", "DUMMY1", "1280x1024"});
        xrandr({"--addmode", "DUMMY1", "1920x1080"});
        xrandr({"--addmode", "DUMMY2", "1280x1024"});
    }

    // Every case starts from one panel at the origin, primary, the others off.
    void SetUp() override
    {
        xrandr({"--output", "DUMMY1", "--off", "--output", "DUMMY2", "--off"});
        xrandr({"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary"});
    }
};

TEST_F(MonitorTest, OnePanelIsListedAndFound)
{
    EXPECT_EQ(listed_monitors(), Names{"DUMMY0"});
    EXPECT_EQ(lookup("DUMMY0"), (Rect{0, 0, 1920, 1080}));
}

TEST_F(MonitorTest, SecondMonitorFollowsInServerOrderWithItsCrtcRectangle)
{
    xrandr({"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"});
    EXPECT_EQ(listed_monitors(), (Names{"DUMMY0", "DUMMY1"}));
    EXPECT_EQ(lookup("DUMMY1"), (Rect{1920, 0, 1280, 1024}));
    EXPECT_EQ(lookup("DUMMY0"), (Rect{0, 0, 1920, 1080}));
}

// The list follows the server's output order, not the layout on the screen nor
// the order in which the heads were switched on.
TEST_F(MonitorTest, ListFollowsOutputOrderNotPosition)
{
    xrandr({"--output", "DUMMY2", "--mode", "1280x1024", "--pos", "0x56"});
    xrandr({"--output", "DUMMY0", "--pos", "1280x0"});
    EXPECT_EQ(listed_monitors(), (Names{"DUMMY0", "DUMMY2"}));
    EXPECT_EQ(lookup("DUMMY2"), (Rect{0, 56, 1280, 1024}));
    EXPECT_EQ(lookup("DUMMY0"), (Rect{1280, 0, 1920, 1080}));
}

TEST_F(MonitorTest, ConnectedOutputSwitchedOffIsNeitherListedNorFound)
{
    xrandr({"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"});
    ASSERT_EQ(lookup("DUMMY1"), (Rect{1920, 0, 1280, 1024}));
    xrandr({"--output", "DUMMY1", "--off"});
    auto query = run_process({"xrandr", "--query"});
    ASSERT_NE(query.out.find("DUMMY1 connected"), std::string::npos) << query.out;
    EXPECT_EQ(listed_monitors(), Names{"DUMMY0"});
    EXPECT_EQ(lookup("DUMMY1"), kUntouched);
}

TEST_F(MonitorTest, DisconnectedOutputIsNeitherListedNorFound)
{
    auto query = run_process({"xrandr", "--query"});
    ASSERT_NE(query.out.find("DUMMY3 disconnected"), std::string::npos) << query.out;
    EXPECT_EQ(lookup("DUMMY3"), kUntouched);
    EXPECT_EQ(listed_monitors(), Names{"DUMMY0"});
}

TEST_F(MonitorTest, MirroredOutputsAreBothListedWithTheSameRectangle)
{
    xrandr({"--output", "DUMMY1", "--mode", "1920x1080", "--same-as", "DUMMY0"});
    EXPECT_EQ(listed_monitors(), (Names{"DUMMY0", "DUMMY1"}));
    EXPECT_EQ(lookup("DUMMY1"), lookup("DUMMY0"));
    EXPECT_EQ(lookup("DUMMY1"), (Rect{0, 0, 1920, 1080}));
}

TEST_F(MonitorTest, NamesMustMatchExactly)
{
    for (const char *name : {"dummy0", "Dummy0", "DUMMY", "DUMMY01", "DUMMY0 ", " DUMMY0", "", "eDP-1"})
        EXPECT_EQ(lookup(name), kUntouched) << '"' << name << '"';
}

// The lookup reads the server's state at each call.
TEST_F(MonitorTest, LookupSeesTheCurrentState)
{
    xrandr({"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"});
    EXPECT_EQ(lookup("DUMMY1"), (Rect{1920, 0, 1280, 1024}));
    xrandr({"--output", "DUMMY1", "--pos", "1920x56"});
    EXPECT_EQ(lookup("DUMMY1"), (Rect{1920, 56, 1280, 1024}));
    xrandr({"--output", "DUMMY1", "--off"});
    EXPECT_EQ(lookup("DUMMY1"), kUntouched);
}

// Both functions open a connection of their own from DISPLAY; without one they
// quietly give nothing.
TEST_F(MonitorTest, WithoutADisplayNothingIsListedOrFound)
{
    std::string display = getenv("DISPLAY");
    for (const char *unreachable : {static_cast<const char *>(nullptr), ":4095"}) {
        SCOPED_TRACE(unreachable ? unreachable : "DISPLAY unset");
        if (unreachable)
            setenv("DISPLAY", unreachable, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(lookup("DUMMY0"), kUntouched);
        EXPECT_EQ(listed_monitors(), Names{});
    }
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(lookup("DUMMY0"), (Rect{0, 0, 1920, 1080}));
}

}  // namespace

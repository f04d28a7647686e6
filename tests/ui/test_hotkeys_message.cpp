/*
 * Compares the whole text that hotkeys_taken_message builds from a list of shortcuts with a table
 * of expected strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkeys.h"

namespace {

struct TakenCase {
    std::vector<std::string> taken;
    const char *message;
};

TEST(HotkeysTakenMessage, NamesEveryTakenShortcutAndTheWayAround)
{
    // The wording follows the count: none gives an empty text, one the singular, two an "and",
    // three a comma before it.
    const TakenCase cases[] = {
        {{}, ""},
        {{"Ctrl+Alt+Shift+R"}, "Ctrl+Alt+Shift+R is taken by another program: use the window's button"},
        {{"Ctrl+Alt+Shift+R", "Ctrl+Alt+Shift+P"},
         "Ctrl+Alt+Shift+R and Ctrl+Alt+Shift+P are taken by other programs: use the window's buttons"},
        {{"A", "B", "C"}, "A, B and C are taken by other programs: use the window's buttons"},
    };
    for (const TakenCase &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(hotkeys_taken_message(c.taken), c.message);
    }
}

}  // namespace

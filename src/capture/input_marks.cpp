/*
 * Works out, from lists of timed presses, which rings and key labels a frame shows and how faded
 * they are, and turns keysyms into label text. These functions keep no state: the caller owns the
 * lists, appends presses in time order and trims them with forget_before. That trimming uses the
 * same time limits as rings_at and labels_at, so the limits must change together.
 */
#include "input_marks.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <utility>

// A press later than the grab has a negative age and waits for a later frame. One 100 ms old gets
// opacity 1 - 100/400 = 0.75; at 400 ms it is gone.
std::vector<ShownRing> rings_at(const std::vector<ButtonClick> &presses, int64_t grab_ns)
{
    std::vector<ShownRing> shown;
    for (const ButtonClick &press : presses) {
        const int64_t age = grab_ns - press.time_ns;
        if (age >= 0 && age < kRingLifeNs)
            shown.push_back({press, 1.0 - static_cast<double>(age) / kRingLifeNs});
    }
    return shown;
}

namespace {

struct Named {
    KeySym keysym;
    const char *name;
};

// Names the user knows from the keycaps, where X's own differ.
constexpr Named kKeyNames[] = {
    {XK_Return, "Enter"},        {XK_KP_Enter, "Enter"}, {XK_space, "Space"}, {XK_Escape, "Esc"},
    {XK_BackSpace, "Backspace"}, {XK_Delete, "Del"},     {XK_Insert, "Ins"},  {XK_Tab, "Tab"},
    {XK_ISO_Left_Tab, "Tab"},    {XK_Left, "Left"},      {XK_Right, "Right"}, {XK_Up, "Up"},
    {XK_Down, "Down"},           {XK_Home, "Home"},      {XK_End, "End"},     {XK_Prior, "PgUp"},
    {XK_Next, "PgDn"},           {XK_Print, "PrtSc"},    {XK_Menu, "Menu"},   {XK_Caps_Lock, "CapsLock"},
};

// Left and right keys share a bit, and the third-level shift (AltGr) counts as Alt.
constexpr std::pair<KeySym, ModifierBit> kModifierKeys[] = {
    {XK_Control_L, kCtrl},
    {XK_Control_R, kCtrl},
    {XK_Alt_L, kAlt},
    {XK_Alt_R, kAlt},
    {XK_Meta_L, kAlt},
    {XK_Meta_R, kAlt},
    {XK_ISO_Level3_Shift, kAlt},
    {XK_Shift_L, kShift},
    {XK_Shift_R, kShift},
    {XK_Super_L, kSuper},
    {XK_Super_R, kSuper},
};

}  // namespace

std::string key_name(KeySym keysym, unsigned *modifier)
{
    *modifier = 0;
    // Modifiers go first: the fallback at the end would otherwise give them a name and so a label.
    for (const auto &[key, bit] : kModifierKeys)
        if (key == keysym) {
            *modifier = bit;
            return "";
        }
    for (const Named &named : kKeyNames)
        if (named.keysym == keysym)
            return named.name;
    // Printable Latin-1 keys as their caps show them.
    if (keysym > XK_space && keysym <= XK_asciitilde)
        return std::string(1, static_cast<char>(std::toupper(static_cast<int>(keysym))));
    // The F keysyms are consecutive, so XK_F5 - XK_F1 + 1 gives 5.
    if (keysym >= XK_F1 && keysym <= XK_F35)
        return std::string("F").append(std::to_string(keysym - XK_F1 + 1));
    const char *name = XKeysymToString(keysym);
    // Xlib returns null for a keysym it has no name for, which must not reach std::string.
    return name && keysym != NoSymbol ? name : "";
}

std::string key_label(unsigned modifiers, const std::string &name)
{
    // The order is fixed, whatever order the keys went down in: modifiers 5 (kCtrl + kShift) with
    // "T" gives "Ctrl+Shift+T".
    std::string label;
    for (const auto &[bit, text] :
         {std::pair{kCtrl, "Ctrl+"}, std::pair{kAlt, "Alt+"}, std::pair{kShift, "Shift+"}, std::pair{kSuper, "Super+"}})
        if (modifiers & bit)
            label += text;
    label.append(name);
    return label;
}

// Needs the presses in time order, since both the search for the end and the walk back rely on it.
ShownLabels labels_at(const std::vector<KeyStroke> &presses, int64_t grab_ns, size_t most)
{
    ShownLabels shown;
    // The presses up to the grab, and of them the run since the last rest.
    auto end = std::find_if(presses.begin(), presses.end(), [&](const KeyStroke &p) { return p.time_ns > grab_ns; });
    if (end == presses.begin())
        return shown;
    const int64_t since_last = grab_ns - std::prev(end)->time_ns;
    if (since_last >= kLabelHoldNs + kLabelFadeNs)
        return shown;
    // Walks back while neighbours are less than 1500 ms apart. With presses at 0, 1 and 3 s and a
    // grab at 3.2 s, the 2 s gap ends the walk and only the last press shows.
    auto begin = std::prev(end);
    while (begin != presses.begin() && begin->time_ns - std::prev(begin)->time_ns < kLabelHoldNs)
        --begin;
    // Only neighbours merge: A, A, B, A becomes "A ×2", "B", "A". The limit `most` then counts
    // these merged labels, not presses.
    std::vector<std::pair<std::string, int>> runs;
    for (auto press = begin; press != end; ++press) {
        if (!runs.empty() && runs.back().first == press->label)
            ++runs.back().second;
        else
            runs.push_back({press->label, 1});
    }
    const size_t first = runs.size() > most ? runs.size() - most : 0;
    for (size_t i = first; i < runs.size(); ++i) {
        std::string text = runs[i].first;
        if (runs[i].second > 1)
            text.append(" \u00d7").append(std::to_string(runs[i].second));
        shown.texts.push_back(std::move(text));
    }
    // All labels fade together, by the age of the last press: 1650 ms after it, 1 - 150/300 = 0.5.
    shown.opacity =
        since_last < kLabelHoldNs ? 1.0 : 1.0 - static_cast<double>(since_last - kLabelHoldNs) / kLabelFadeNs;
    return shown;
}

void forget_before(std::vector<ButtonClick> &presses, std::vector<KeyStroke> &keys, int64_t now_ns)
{
    std::erase_if(presses, [&](const ButtonClick &p) { return now_ns - p.time_ns >= kRingLifeNs; });
    // A run of keys shows as long as it goes on: only a rest ends it.
    if (!keys.empty() && now_ns - keys.back().time_ns >= kLabelHoldNs + kLabelFadeNs)
        keys.clear();
}

#pragma once

// The user's hands in the recording: a ring at each button press and the
// keys pressed as labels, kept on the recording's clock so that each frame
// shows them as they were at its grab. The X side (XInput 2 raw events and
// the labels' text) is in input_overlay.h.

#include <X11/X.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"

// A ring fades out over this long after its press.
inline constexpr int64_t kRingLifeNs = 400 * 1000000LL;
// The labels stay this long after the last key, then fade out over kLabelFadeNs.
inline constexpr int64_t kLabelHoldNs = 1500 * 1000000LL;
inline constexpr int64_t kLabelFadeNs = 300 * 1000000LL;

struct ButtonClick {
    int button;          // 1 left, 2 middle, 3 right
    int root_x, root_y;  // where the pointer was
    int64_t time_ns;
};

// The rings shown in a frame grabbed at `grab_ns`, each with its opacity
// (1 at the press, 0 at the end of its life).
struct ShownRing {
    ButtonClick press;
    double opacity;
};
std::vector<ShownRing> rings_at(const std::vector<ButtonClick> &presses, int64_t grab_ns);

// The modifiers a label names, in the order it names them.
enum ModifierBit : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

// What a key is called on its label ("T", "Enter", "F5", "Space"), or empty
// for a modifier (whose bit `modifier` then gets) and for keys not worth a
// label.
std::string key_name(KeySym keysym, unsigned *modifier);
// "Ctrl+Shift+T".
std::string key_label(unsigned modifiers, const std::string &name);

struct KeyStroke {
    std::string label;
    int64_t time_ns;
};

// One label in a frame: its text, "×3" added for a key pressed three times
// in a row.
struct ShownLabels {
    std::vector<std::string> texts;  // oldest first
    double opacity = 0;
};

// The labels of the presses up to `grab_ns` since the keyboard last rested
// for kLabelHoldNs, the last `most` of them.
ShownLabels labels_at(const std::vector<KeyStroke> &presses, int64_t grab_ns, size_t most);

// Keeps only what a frame after `now_ns` can still show.
void forget_before(std::vector<ButtonClick> &presses, std::vector<KeyStroke> &keys, int64_t now_ns);

#pragma once

// Clicks and keys drawn into the frames, from XInput 2 raw events on the
// recording's own connection: those reach it whichever window has the focus
// and whatever grabs the keyboard or the pointer.

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input_marks.h"
#include "pointer.h"

struct xcb_connection_t;

// A label's text as a mask of the pixels it sets, rendered once with a core
// X font on the recording's connection.
struct TextMask {
    int width = 0, height = 0;
    std::vector<uint8_t> set;  // width x height, 1 where the text is
};

class InputOverlay {
public:
    // Null when the server lacks XInput 2; then the process says once on
    // standard error that clicks and keys are not shown.
    static std::unique_ptr<InputOverlay> create(Display *display, Window root, bool clicks, bool keys);
    ~InputOverlay();
    InputOverlay(const InputOverlay &) = delete;
    InputOverlay &operator=(const InputOverlay &) = delete;

    // Takes the events that came before the grab made at `grab_ns` and
    // draws what they show into the frame `area` (the whole frame), whose
    // pixels show the root as `place` says; whether anything was drawn.
    bool draw(const FrameArea &area, const PointerPlace &place, int64_t grab_ns);

private:
    InputOverlay(Display *display, Window root, int opcode, bool clicks, bool keys);
    void take_events(int64_t grab_ns);
    void note_raw_event(const XGenericEventCookie &cookie);
    void note_button(int button, int64_t time_ns);
    void note_key(unsigned keycode, bool pressed, int64_t time_ns);
    bool draw_rings(const FrameArea &area, const PointerPlace &place, int64_t grab_ns);
    bool draw_labels(const FrameArea &area, int64_t grab_ns);
    const TextMask &text_mask(const std::string &text);

    Display *display_;
    Window root_;
    xcb_connection_t *xcb_;
    int opcode_;  // XInput's major opcode: its events carry it
    bool clicks_, keys_;
    unsigned modifiers_ = 0;  // ModifierBit of the modifier keys held down
    std::vector<ButtonClick> presses_;
    std::vector<KeyStroke> key_presses_;
    XFontStruct *font_ = nullptr;
    std::map<std::string, TextMask> masks_;
};

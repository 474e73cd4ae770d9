// The service layer as one object: the call layer for files and the console,
// and, over a terminal, the screen, keyboard, timer and mouse. There is one
// instance per run; everything above the layer reaches the host through it.
#pragma once
#include <functional>

#include "services/colours.h"
#include "services/dos.h"
#include "services/keyboard.h"
#include "services/mouse.h"
#include "services/screen.h"
#include "services/terminal.h"

namespace kivo {

class Services {
public:
    // `terminal` may be null: a run that never shows the screen.
    explicit Services(Terminal* terminal);
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    Terminal* const terminal;
    CurrentColours colours;
    Dos dos;
    Mouse mouse;
    Screen screen;
    Keyboard keyboard;

    // A refresh point: the screen as it is now goes to the terminal.
    void refresh();
    // Reads input for at most timeout_ms (-1: until something comes): keys
    // go to the keyboard, mouse reports to the mouse. True when an event came.
    bool pump(int timeout_ms);
    // True once input has ended for good.
    bool input_closed() const { return input_closed_; }
    // Console text while the screen is on the terminal: written over it as
    // teletype output and shown at once, so the screen and the terminal stay
    // the same. False when the screen is not on the terminal.
    bool show_console_text(std::string_view text);
    // The program's screen is the terminal's from now on, even before its
    // first refresh: console text then shows the screen first and stands
    // over it (the first frame is not sent early for that, since it would
    // mostly be drawn again at once).
    bool screen_claimed = false;

    // Ctrl-C or Ctrl-Break. Expected not to return; when it is unset or
    // returns, the key reads as character 3.
    std::function<void()> break_handler;
    // End of input or hang-up. Expected not to return; when it is unset or
    // returns, waiting reads give Esc.
    std::function<void()> input_closed_handler;
    // A program run under this one may have ended.
    std::function<void()> child_handler;
    // The terminal changed size (the screen has already followed).
    std::function<void()> resize_handler;
    // F9, q or Q typed while the terminal is too small to show the screen
    // (every other key and mouse report is dropped then, so that nothing acts
    // on a screen nobody sees). Expected not to return; when it is unset or
    // returns, the key reads as F9.
    std::function<void()> leave_handler;

private:
    // A key typed while the terminal shows its notice instead of the screen.
    void take_hidden_key(const InputEvent& event);
    bool input_closed_ = false;
};

}  // namespace kivo

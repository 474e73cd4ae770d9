// The real terminal: frames go out through ncursesw as Unicode glyphs in the
// PC's colours (only what changed is sent), and the input is read raw and
// decoded into PC key codes, mouse reports and breaks. The alternate screen is
// taken at the first frame; until then nothing is written, so a run that ends
// early leaves the user's screen untouched.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "services/terminal.h"

namespace kivo {

class TerminalSession;

// How long an Esc waits for the rest of a key's sequence.
constexpr int ESCAPE_DELAY_MS = 25;

// The attribute video mode 2 shows: each colour as the nearest of black, dark
// grey, light grey and white by its brightness (backgrounds black or light
// grey), the blink bit kept.
uint8_t greyscale_attribute(uint8_t attribute);

// The ECMA-48 colour sequence (SGR) that shows a PC attribute in a style,
// with bright foregrounds as colours 90-97 or, on 8-colour terminals, bold.
std::string sgr_sequence(uint8_t attribute, VideoStyle style, bool sixteen_colours);

class NcursesTerminal : public Terminal {
public:
    // Takes the terminal on standard input and output. Null, with `error`
    // set, when either is not a terminal or the terminal type is unknown.
    static std::unique_ptr<NcursesTerminal> open(std::string& error);
    ~NcursesTerminal() override;

    int rows() const override;
    int columns() const override;
    bool has_colour() const override;
    bool has_mouse() const override;
    void present(const Frame& frame) override;
    std::optional<InputEvent> next_event(int timeout_ms) override;
    uint64_t now_ms() const override;
    void beep() override;
    void set_mouse_reporting(bool on) override;
    void close_screen() override;
    void close_screen_keeping_rows(int first, int last) override;
    void close_screen_clearing() override;
    bool showing_frames() const override;

    // A stop and continue of the program while the terminal is lent leave it
    // lent; frames presented meanwhile are kept for resume().
    void suspend() override;
    void resume() override;
    void set_backdrop(Backdrop backdrop) override;
    // The terminal's modes and signals, for a host that passes the terminal
    // on to a child while it is lent.
    TerminalSession& session();

    struct Impl;

private:
    explicit NcursesTerminal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo

// The start-up logo screen: the manual's logo page (topic 0) drawn without a
// frame, the program's two banner lines, a status line, and, while it waits
// for the user, an animated frame of running dashes.
#pragma once
#include <cstdint>

namespace kivo {

class Database;
class PageDisplay;
class Services;

// Display flag bits the logo screen reads.
constexpr uint8_t DISPLAY_LOGO_NO_ANIMATION = 1;
constexpr uint8_t DISPLAY_LOGO_NO_BANNER = 2;

// Pause between marquee frames, with and without video snow control.
constexpr uint16_t MARQUEE_FRAME_MS_SNOW = 20;
constexpr uint16_t MARQUEE_FRAME_MS = 90;

class LogoScreen {
public:
    LogoScreen(Services& services, Database& database, PageDisplay& display);

    // Reading form (1): draws the screen with "Reading data file. Please wait
    // ..." and returns. Waiting form (0): draws it with "Press any key", runs
    // the marquee unless the manual turns it off, and returns after a key
    // (taken) or a mouse click (once the button is let go).
    void show_logo(int reading);

private:
    // One marquee frame (0, 1 or 2) in `attribute`.
    void draw_marquee_frame(int frame, uint8_t attribute);
    // Pauses `ms` like delay_ms (a waiting key ends it at once) and notes a
    // mouse press seen meanwhile, however short.
    void frame_pause(uint16_t ms, bool& pressed);

    Services& services_;
    Database& database_;
    PageDisplay& display_;
};

}  // namespace kivo

// Keys, pauses and the tick count over the terminal's event stream and clock.
#include "services/keyboard.h"

#include <algorithm>

#include "services/services.h"

namespace kivo {

// Only the first waiting key with this code is removed; erasing from the deque leaves the keys
// before and after it in their order.
Keyboard::Keyboard(Services& services) : services_(services) {}

void Keyboard::push_key(int16_t key, uint8_t shift) { queue_.push_back(Key{key, shift}); }

void Keyboard::clear() { queue_.clear(); }

bool Keyboard::take_key(int16_t code) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [code](const Key& k) { return k.code == code; });
    if (it == queue_.end()) return false;
    queue_.erase(it);
    return true;
}

// The screen is refreshed once before waiting. Once input has closed, an empty queue yields
// KEY_ESC, so a caller waiting for any key backs out instead of blocking forever.
int16_t Keyboard::read_key() {
    services_.refresh();
    while (queue_.empty()) {
        if (services_.input_closed()) return KEY_ESC;
        services_.pump(-1);
    }
    Key k = queue_.front();
    queue_.pop_front();
    shift_flags = k.shift;
    return k.code;
}

// Pumps with a zero timeout, one event at a time, until a key lands or pump returns false; any key
// found stays queued for read_key.
int Keyboard::key_available() {
    if (queue_.empty() && !services_.input_closed()) {
        services_.refresh();
        while (services_.pump(0) && queue_.empty()) {
        }
    }
    return queue_.empty() ? 0 : 1;
}

int Keyboard::delay_ms(uint16_t n) {
    if (n == 0) {
        services_.refresh();
        return 0;
    }
    if (!queue_.empty()) return 1;
    services_.refresh();
    Terminal* terminal = services_.terminal;
    if (!terminal) return 0;
    // The remaining time is worked out again each round from the terminal's clock, so events that
    // wake the pump without a key only shorten the next wait.
    uint64_t deadline = terminal->now_ms() + n;
    for (;;) {
        uint64_t now = terminal->now_ms();
        if (now >= deadline) return 0;
        if (services_.input_closed()) return 0;
        services_.pump(static_cast<int>(deadline - now));
        if (!queue_.empty()) return 1;
    }
}

int Keyboard::write_tty_char(uint8_t c) {
    if (c == 7 && services_.terminal) services_.terminal->beep();
    return 0;
}

void Keyboard::read_tick_count(TickCount& destination) {
    uint64_t ms = services_.terminal ? services_.terminal->now_ms() : 0;
    // 18.2065 ticks a second.
    auto ticks = static_cast<uint32_t>(ms * 182065 / 10000000);
    // After one hour, 3600000 ms, the count is 65543 ticks: low word 7, high word 1.
    destination.low = static_cast<uint16_t>(ticks & 0xFFFF);
    destination.high = static_cast<uint16_t>(ticks >> 16);
}

}  // namespace kivo

// The resident kernel's decisions: hot keys, pending requests, ticks.
#include "resident/kernel.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kivo {

namespace {

// Scan codes of the US keyboard's character keys, by row.
struct KeyRow {
    uint8_t first_scan;
    std::string_view plain;
    std::string_view shifted;
};
constexpr KeyRow KEY_ROWS[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

}  // namespace

void leave_popup() { throw PopupExit{}; }

uint8_t scan_code_of(int16_t key) {
    if (key < 0) return static_cast<uint8_t>(-key);
    switch (key) {
    case 8: case 127: return 0x0E;  // Backspace (Ctrl-H reads as Backspace too)
    case 9: return 0x0F;
    case 13: case 10: return 0x1C;
    case 27: return 0x01;
    case ' ': return 0x39;
    default: break;
    }
    if (key >= 1 && key <= 26) key = static_cast<int16_t>('a' + key - 1);  // Ctrl-letter
    if (key > 127) return 0;
    for (const KeyRow& row : KEY_ROWS) {
        size_t at = row.plain.find(static_cast<char>(key));
        if (at == std::string_view::npos) at = row.shifted.find(static_cast<char>(key));
        if (at != std::string_view::npos) return static_cast<uint8_t>(row.first_scan + at);
    }
    return 0;
}

ResidentKernel::ResidentKernel(ChildHost& host, const HotKeys& keys)
    : host_(host), keys_(keys), clock_origin_(host.now_ms()), last_tick_(0) {}

bool ResidentKernel::keyboard_hook(const InputEvent& key) {
    if (key.kind != InputEvent::Kind::Key) return false;
    uint8_t scan = scan_code_of(key.key);
    if (scan == 0 || (scan != (keys_.popup_scan & 0xFF) && scan != (keys_.lookup_scan & 0xFF))) return false;
    if ((key.shift & 0x0F) != keys_.shift_mask) return false;
    submit(PopupRequest{scan, request_.arg, request_.arg_segment, request_.data});
    return true;
}

void ResidentKernel::submit(const PopupRequest& request) {
    if (popup_active_) return;
    request_ = request;
    popup_pending_ = true;
    last_tick_ = (host_.now_ms() - clock_origin_) / TIMER_TICK_MS;  // served from the next tick on
    if (!is_program_request(request.code) && !busy()) popup_entry();
}

bool ResidentKernel::busy() const {
    ChildActivity a = host_.activity();
    return a.inside_sequence || a.output_pending;
}

void ResidentKernel::timer_hook() {
    uint64_t now = host_.now_ms();
    uint64_t tick = (now - clock_origin_) / TIMER_TICK_MS;
    bool ticked = tick != last_tick_;
    last_tick_ = tick;
    if (popup_active_ || !popup_pending_) return;
    bool idle = now - host_.activity().last_output_ms >= IDLE_QUIET_MS;
    // A program's request (answered already) needs no tick: the first pass
    // that finds the child's output at a safe point serves it.
    bool at_once = is_program_request(request_.code);
    if (((ticked || at_once) && !busy()) || idle) popup_entry();
}

int ResidentKernel::wake_in_ms() const {
    if (popup_active_ || !popup_pending_) return -1;
    if (is_program_request(request_.code) && !busy()) return 0;
    uint64_t now = host_.now_ms();
    uint64_t next_tick = clock_origin_ + ((now - clock_origin_) / TIMER_TICK_MS + 1) * TIMER_TICK_MS;
    uint64_t idle_at = host_.activity().last_output_ms + IDLE_QUIET_MS;
    uint64_t wake = std::min(next_tick, std::max(idle_at, now));
    return static_cast<int>(wake - now);
}

void ResidentKernel::popup_entry() {
    popup_pending_ = false;
    popup_active_ = true;
    ++popups_run_;
    // The child gets its screen back however the pop-up ends, also when the
    // program ends from inside it.
    struct GiveBack {
        ResidentKernel& k;
        ~GiveBack() {
            k.request_.code = REQUEST_NONE;
            k.host_.end_popup();
            k.popup_pending_ = false;
            if (!k.host_.child_ended()) k.popup_active_ = false;
        }
    };
    GiveBack give_back{*this};
    try {
        if (run_popup) run_popup();
    } catch (const PopupExit&) {
    }
}

}  // namespace kivo

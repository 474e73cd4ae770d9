// The resident kernel: decides when a pop-up may start. The host's loop hands
// it every key the user types and calls it on every pass (the timer and the
// idle moments); other programs' requests come in through submit(). At most
// one pop-up runs at a time, and it starts only when the child's output is at
// a safe point: at once for a hot key when nothing is busy, else at the next
// timer tick that finds nothing busy, or when the child has been quiet a
// while; a program's request on the loop's next pass that finds nothing busy
// (after its answer has gone out).
#pragma once
#include <cstdint>
#include <functional>

#include "resident/popup_request.h"
#include "services/child_host.h"
#include "startup/hot_keys.h"

namespace kivo {

// The timer's period, and how long the child must have written nothing for
// the idle moment that serves a pending request whatever is busy.
constexpr uint64_t TIMER_TICK_MS = 55;
constexpr uint64_t IDLE_QUIET_MS = 100;

// Thrown by leave_popup and caught where the pop-up started.
struct PopupExit {};

// Ends the current pop-up from any depth of calls.
[[noreturn]] void leave_popup();

// The BIOS scan code of a key code: the negated scan code of a key without a
// character, else the scan code of the key that types the character on a US
// keyboard (0 when none does).
uint8_t scan_code_of(int16_t key);

class ResidentKernel : public HostHooks {
public:
    // The kernel keeps its own copy of the hot keys.
    ResidentKernel(ChildHost& host, const HotKeys& keys);

    // The body of a pop-up (run_popup); it may end through leave_popup.
    std::function<void()> run_popup;

    // The one way in for a request, from the hot keys and from other programs:
    // it becomes the pending request, replacing one not yet served. A hot key's
    // request is served at once when nothing is busy; a program's request on
    // the next pass of the loop that finds nothing busy. While a pop-up runs (or after the
    // child has ended) the request is dropped: nothing queues behind a pop-up.
    void submit(const PopupRequest& request);

    // What caused the pop-up that runs now (read by run_popup at its start).
    const PopupRequest& popup_request() const { return request_; }
    const HotKeys& hot_keys() const { return keys_; }
    bool popup_active() const { return popup_active_; }
    bool popup_pending() const { return popup_pending_; }
    int popups_run() const { return popups_run_; }
    // No pop-up can start any more (the child has ended).
    void switch_off() { popup_active_ = true; }

    // HostHooks.
    bool keyboard_hook(const InputEvent& key) override;
    void timer_hook() override;
    int wake_in_ms() const override;

private:
    bool busy() const;
    // Runs a pop-up: run_popup (which takes the terminal from the host), then
    // the child's screen given back and the request cleared.
    void popup_entry();

    ChildHost& host_;
    HotKeys keys_;
    PopupRequest request_;
    bool popup_active_ = false;
    bool popup_pending_ = false;
    uint64_t clock_origin_;
    uint64_t last_tick_;  // index of the last tick the timer hook saw
    int popups_run_ = 0;
};

}  // namespace kivo

// The host of a child program in a pseudo-terminal: the child runs on the pty
// with the terminal's size, and everything passes through both ways unchanged,
// the child's output held back only as far as an unfinished escape sequence or
// character reaches. A model of the child's screen follows the same bytes, so
// that after a pop-up the child gets its screen and modes back exactly.
#pragma once
#include <memory>
#include <string>

#include "services/child_host.h"

namespace kivo {

class TerminalSession;

class PtyHost : public ChildHost {
public:
    // Starts `command` on a new pseudo-terminal of the terminal's size, with
    // the user's tty modes, and takes the terminal on `session` into raw mode.
    // Null, with `error` set (an errno text), when the child cannot be started.
    static std::unique_ptr<PtyHost> start(const ChildCommand& command, TerminalSession& session, std::string& error);
    // Hangs the child up if it still runs and gives the terminal its modes back.
    ~PtyHost() override;

    uint64_t now_ms() const override;
    ChildActivity activity() const override;
    std::pair<int, int> terminal_size() const override;
    void child_screen(ScreenSave& out, int rows) const override;
    void child_backdrop(Backdrop& out) const override;
    void child_cursor_row(std::vector<uint8_t>& characters, int& column) const override;
    void begin_popup() override;
    void end_popup() override;
    int run(HostHooks& hooks) override;
    bool child_ended() const override;
    void watch(int fd, std::function<void()> on_readable) override;
    void unwatch(int fd) override;

    struct Impl;

private:
    explicit PtyHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo

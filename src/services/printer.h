// The standard printer device on this host: one print job goes to a print
// command through a pipe (KIVOPRINTER, else lp, else lpr) or is appended to a
// file (KIVOPRINTER=file:PATH). Device trouble is put to the critical-error
// handler of the call layer, which answers retry or fail.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "services/dos.h"

namespace kivo {

// Where print jobs go.
struct PrinterTarget {
    enum class Kind { None, Command, File };
    Kind kind = Kind::None;
    std::vector<std::string> argv;  // Command: the program (a full path) and its arguments
    std::string path;               // File: the file appended to
};

// Splits a command line into words without a shell: blanks separate words,
// '...' keeps its text as it stands, "..." keeps it with \" and \\ read as the
// character, and a backslash elsewhere takes the next character as it is.
// Nothing when a quote is left open or the line ends in a backslash.
std::optional<std::vector<std::string>> split_command_line(std::string_view line);

// The executable file a program name stands for: a name with a '/' as it
// is, else the first match in the ':'-separated `search_path`. Empty when
// there is none.
std::string find_program(const std::string& name, const std::string& search_path);

// The printer as the environment names it: KIVOPRINTER when it is set and not
// blank, else lp, else lpr found on PATH. Kind::None when nothing usable is named.
PrinterTarget printer_target(const Dos& dos);

// How often a job that waits for its device asks whether to give up.
constexpr int PRINTER_CANCEL_CHECK_MS = 50;

// One print job. Constructing it asks for the device: the file is opened or
// the command started (in a process group of its own), and ready() tells
// whether that worked (the output status). The job ends with finish(); a job
// destroyed unfinished or cancelled is dropped: the command's whole process
// group is stopped before it sees the end of its input.
class PrinterJob {
public:
    // Asked about every PRINTER_CANCEL_CHECK_MS while the job waits for the
    // device; true drops the job at once. It may also end the program by
    // throwing, which drops the job the same way.
    using CancelCheck = std::function<bool()>;

    explicit PrinterJob(Dos& dos, int stall_timeout_ms = 30000, CancelCheck cancel = {});
    ~PrinterJob();
    PrinterJob(const PrinterJob&) = delete;
    PrinterJob& operator=(const PrinterJob&) = delete;

    bool ready() const { return started_ && !finished_ && !cancelled_; }
    // True once the cancel check asked to give up.
    bool cancelled() const { return cancelled_; }
    // Sends `count` bytes. The device may take at most the stall timeout to
    // accept each part; a stall, a command that stopped reading or a write
    // error asks the critical-error handler: retry waits or starts the command
    // again with the job so far, fail gives the critical-error code.
    DosResult write(const void* data, uint32_t count);
    // Ends the job: the command's input is closed and it must end with exit
    // status 0 within the stall timeout. A failure asks the critical-error
    // handler; retry sends the whole job again to a new command.
    DosResult finish();

private:
    // Starts the command (or opens the file); false when it cannot be.
    bool open_device();
    // Writes from `done` to `count`, moving `done` on; 0 or -errno (ETIMEDOUT
    // for a stall, ECANCELED when the cancel check gave up). With `keep` what
    // went out is added to the job so far.
    long write_all(const char* data, size_t count, size_t& done, bool keep);
    // Waits for the command to end; 0, -ETIMEDOUT, -ECANCELED, or -EIO for a
    // failed run.
    long wait_command();
    // Waits up to `ms` for `fd` to take more (or only the time, for -1); then
    // the cancel check. False when it gave up.
    bool wait_device(int fd, int64_t ms);
    // The job given up: the device dropped and failure reported.
    DosResult cancel();
    // Stops the command's process group when it still runs and releases the device.
    void drop_device();
    // The command started again and fed with the job so far.
    bool restart();

    Dos& dos_;
    int stall_timeout_ms_;
    CancelCheck cancel_check_;
    PrinterTarget target_;
    int fd_ = -1;
    pid_t pid_ = -1;
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    int64_t next_check_ms_ = 0;
    std::string sent_;  // the job so far, for a command started again
};

}  // namespace kivo

// The service-call layer: every file, directory, environment and console
// access of the program goes through here. Each call reports failure together
// with a DOS-style error code, and an I/O error (a vanished disk, a full disk,
// a broken pipe) goes to the installed critical-error handler first, which
// answers retry or fail.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// DOS error codes reported by failed calls.
enum DosError : uint16_t {
    DOS_OK = 0,
    DOS_INVALID_FUNCTION = 1,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_OPEN_FILES = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_INVALID_HANDLE = 6,
    DOS_NOT_ENOUGH_MEMORY = 8,
    DOS_NO_MORE_FILES = 18,
};

// Critical-error codes, as a critical-error handler receives them.
enum CriticalCode : uint16_t {
    CRITICAL_WRITE_PROTECTED = 0,
    CRITICAL_DRIVE_NOT_READY = 2,
    CRITICAL_WRITE_FAULT = 0x0A,
    CRITICAL_READ_FAULT = 0x0B,
    CRITICAL_GENERAL_FAILURE = 0x0C,
};

enum class CriticalAction { Retry, Fail };

// Result of one service call: `failed` is bit 0 of the DOS result word; `ax`
// holds the value on success and the error code on failure.
struct [[nodiscard]] DosResult {
    bool failed = false;
    uint16_t ax = 0;
    uint32_t value = 0;  // wide results: bytes moved, file position
};

enum class OpenMode { Read, ReadWrite };
enum class SeekFrom { Start, Current, End };

class Dos {
public:
    using CriticalErrorHandler = std::function<CriticalAction(uint16_t code)>;

    Dos();
    virtual ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // The code captured by the last critical error the handler did not retry.
    uint16_t critical_error_code = 0;
    void install_critical_error_handler(CriticalErrorHandler handler);
    // Puts a device error found outside the file calls (a print command that
    // failed) to the installed handler; without one the answer is Fail. On
    // Fail the code is kept in critical_error_code.
    CriticalAction report_critical_error(uint16_t code);

    // Files. Handles are small non-negative numbers. A path that does not open
    // as given is resolved case-insensitively, component by component, and the
    // form that opened is written back into `path`.
    DosResult open_file(std::string& path, OpenMode mode);
    DosResult close_file(int handle);
    DosResult read_file(int handle, void* buffer, uint32_t count);
    DosResult write_file(int handle, const void* buffer, uint32_t count);
    DosResult seek_file(int handle, int64_t offset, SeekFrom from);
    DosResult flush_file(int handle);

    // Names of the files in `directory` whose name ends in `suffix` (compared
    // without case), in name order. A missing directory gives none.
    std::vector<std::string> find_files(const std::string& directory, std::string_view suffix);

    // The current working directory, ending with '/'.
    std::string current_directory();

    // An environment variable's value.
    std::optional<std::string> get_environment(std::string_view name) const;

    // CP437 text on standard output: every byte shows as its glyph, except
    // line ends, tab and BEL; CR LF becomes the host's LF. While the program's
    // own screen is on the terminal, the text is drawn there instead.
    void print_message(std::string_view text);
    // The same on standard error, for error messages (also drawn on the
    // program's screen while it is on the terminal).
    void print_error(std::string_view text);

    // Takes console text (CP437, as given) while the program's screen is on
    // the terminal and draws it there; false when there is no such screen.
    std::function<bool(std::string_view)> screen_console;
    // Where console output goes otherwise; tests capture it.
    std::function<void(std::string_view)> console_sink;
    // Where error messages go; tests capture them. Unset, they go where
    // console output goes when that is captured, else to standard error.
    std::function<void(std::string_view)> error_sink;
    // Where environment values come from; tests replace it.
    std::function<std::optional<std::string>(std::string_view)> environment_source;

    // Resolves `path` case-insensitively; the path unchanged when nothing matches.
    static std::string resolve_path(const std::string& path);
    // The absolute form of `path` with every symbolic link on it followed;
    // empty when it cannot be resolved.
    static std::string real_path(const std::string& path);

protected:
    // The raw operations, returning -errno on failure. Tests override them to
    // inject device errors.
    virtual long raw_read(int fd, void* buffer, uint32_t count);
    virtual long raw_write(int fd, const void* buffer, uint32_t count);

private:
    // Runs one raw operation under the critical-error protocol.
    DosResult run(const std::function<long()>& op);
    CriticalErrorHandler critical_handler_;
};

// The longest path the system opens (its PATH_MAX, less the NUL).
extern const size_t MAX_PATH_LENGTH;

// The UTF-8 text print_message writes for CP437 text.
std::string console_text(std::string_view text);

// Maps an errno value to the DOS error code a failed call reports.
uint16_t dos_error_from_errno(int err);
// True for the errors a critical-error handler is asked about (device trouble).
bool is_critical_errno(int err);
// Maps an errno value of device trouble to a critical-error code.
uint16_t critical_code_from_errno(int err);

}  // namespace kivo

// The call layer: files with case-insensitive names, the critical-error
// protocol, the environment and the console.
#include "services/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>

#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using testkit::TempDir;

// On success open_file rewrites the path in place with the names found on disk. Each part is
// matched without regard to case, while "." and ".." stay as typed.
TEST(DosFiles, PathsResolveWithoutRegardToCase) {
    TempDir dir;
    dir.write("Manuals/Guide.Kv", std::string("guide"));
    dir.write("Manuals/A.KV", std::string("upper"));
    dir.write("Manuals/a.kv", std::string("lower"));
    struct Case {
        std::string asked;
        // An empty name here means the open is expected to fail.
        std::string opened;  // empty: the open fails
    };
    const Case cases[] = {
        {"Manuals/Guide.Kv", "Manuals/Guide.Kv"},
        {"MANUALS/GUIDE.KV", "Manuals/Guide.Kv"},
        {"manuals/guide.kv", "Manuals/Guide.Kv"},
        {"manuals/./GUIDE.kv", "Manuals/./Guide.Kv"},
        {"manuals/../Manuals/guide.KV", "Manuals/../Manuals/Guide.Kv"},
        {"Manuals/a.kv", "Manuals/a.kv"},  // an exact name wins
        {"MANUALS/a.Kv", "Manuals/A.KV"},  // else the first in name order
        {"manuals/missing.kv", ""},
        {"nowhere/guide.kv", ""},
    };
    Dos dos;
    for (const Case& c : cases) {
        std::string path = dir.path() + c.asked;
        // On success ax holds the handle; on failure it holds the error code.
        DosResult r = dos.open_file(path, OpenMode::Read);
        if (c.opened.empty()) {
            EXPECT_TRUE(r.failed) << c.asked;
            EXPECT_EQ(r.ax, DOS_FILE_NOT_FOUND) << c.asked;
            EXPECT_EQ(path, dir.path() + c.asked) << "a failed open keeps the path";
            continue;
        }
        ASSERT_FALSE(r.failed) << c.asked;
        EXPECT_EQ(path, dir.path() + c.opened);
        char buffer[8] = {};
        DosResult n = dos.read_file(r.ax, buffer, sizeof buffer);
        EXPECT_FALSE(n.failed);
        // A read reports its byte count in both ax and value; "guide" is 5 bytes, within the
        // 8-byte buffer.
        EXPECT_EQ(n.ax, n.value);
        EXPECT_FALSE(dos.close_file(r.ax).failed);
    }
}

TEST(DosFiles, OnlyRegularFilesOpen) {
    TempDir dir;
    std::string sub = dir.make_dir("folder.kv");
    std::string fifo = dir.path() + "pipe.kv";
    // The named pipe has no writer at all, so an open that waited for one would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Dos dos;
    // A directory, a named pipe and a device node are all refused with access denied, not
    // file-not-found.
    for (std::string path : {sub, fifo, std::string("/dev/null")}) {
        DosResult r = dos.open_file(path, OpenMode::Read);  // a pipe must not wait for a writer
        EXPECT_TRUE(r.failed) << path;
        EXPECT_EQ(r.ax, DOS_ACCESS_DENIED) << path;
    }
}

TEST(DosFiles, ManualNamesAreFoundInAnyCaseInNameOrder) {
    TempDir dir;
    // Only "a.kv", "b.KV" and "C.Kv" are expected to match: "kv", ".kv", "x.kvx", "notes.txt" and
    // the directory folder.kv are all left out.
    for (const char* name : {"b.KV", "a.kv", "C.Kv", "notes.txt", "kv", ".kv", "x.kvx"}) {
        dir.write(std::string("Sub/") + name, std::string("x"));
    }
    dir.make_dir("Sub/folder.kv");
    Dos dos;
    // The order is plain byte order, so 'C' (0x43) comes before 'a' and 'b'.
    const std::vector<std::string> expected = {"C.Kv", "a.kv", "b.KV"};
    EXPECT_EQ(dos.find_files(dir.path() + "Sub/", ".KV"), expected);
    // The directory may be written in any case and without a trailing slash.
    EXPECT_EQ(dos.find_files(dir.path() + "SUB", ".kv"), expected);
    EXPECT_TRUE(dos.find_files(dir.path() + "missing/", ".KV").empty());
}

// A call layer whose reads and writes fail with scripted errors first.
class FailingDos : public Dos {
public:
    // Each raw call takes the front errno before reaching the real file. Once the queue is empty,
    // calls go through.
    std::deque<int> errors;  // errno values, used one per raw call
    int raw_calls = 0;

protected:
    // A failure is returned as the negated errno, the form Dos::raw_read itself would return.
    long raw_read(int fd, void* buffer, uint32_t count) override {
        long error = next_error();
        return error != 0 ? error : Dos::raw_read(fd, buffer, count);
    }
    long raw_write(int fd, const void* buffer, uint32_t count) override {
        long error = next_error();
        return error != 0 ? error : Dos::raw_write(fd, buffer, count);
    }

private:
    // Every call is counted, the failed ones too, so the test can check how often a retry repeated
    // the raw call.
    long next_error() {
        ++raw_calls;
        if (errors.empty()) return 0;
        int err = errors.front();
        errors.pop_front();
        return -err;
    }
};

// EIO, ENXIO, ENOSPC, EPIPE and EROFS go to the handler with a device code. EBADF fails with no
// question, and EINTR repeats unasked. Each Retry costs one more raw call. For example, two EIOs
// retried give 3 raw calls and 4 bytes read.
TEST(DosCriticalErrors, HandlerRetriesOrFailsDeviceErrors) {
    struct Case {
        const char* name;
        bool write;
        std::deque<int> errors;
        std::deque<CriticalAction> answers;
        bool install_handler;
        std::vector<uint16_t> asked;  // codes the handler saw
        bool failed;
        uint16_t ax;
        uint16_t critical_code;
    };
    using enum CriticalAction;
    const Case cases[] = {
        {"read retried until it works",
         false,
         {EIO, EIO},
         {Retry, Retry},
         true,
         {CRITICAL_READ_FAULT, CRITICAL_READ_FAULT},
         false,
         4,
         0},
        {"read failed by the handler",
         false,
         {EIO},
         {Fail},
         true,
         {CRITICAL_READ_FAULT},
         true,
         CRITICAL_READ_FAULT,
         CRITICAL_READ_FAULT},
        {"no handler fails at once",
         false,
         {ENXIO},
         {},
         false,
         {},
         true,
         CRITICAL_DRIVE_NOT_READY,
         CRITICAL_DRIVE_NOT_READY},
        {"full disk",
         true,
         {ENOSPC},
         {Fail},
         true,
         {CRITICAL_WRITE_FAULT},
         true,
         CRITICAL_WRITE_FAULT,
         CRITICAL_WRITE_FAULT},
        {"broken pipe retried", true, {EPIPE}, {Retry}, true, {CRITICAL_WRITE_FAULT}, false, 4, 0},
        // Code 0 leaves the critical-error code at 0: the call's own error stands.
        {"write protected",
         true,
         {EROFS},
         {Fail},
         true,
         {CRITICAL_WRITE_PROTECTED},
         true,
         DOS_ACCESS_DENIED,
         0},
        {"not a device error", true, {EBADF}, {}, true, {}, true, DOS_INVALID_HANDLE, 0},
        {"interrupted call repeats unasked", false, {EINTR}, {}, true, {}, false, 4, 0},
    };
    TempDir dir;
    std::string path = dir.write("data.kv", std::string("abcd"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingDos dos;
        std::vector<uint16_t> asked;
        std::deque<CriticalAction> answers = c.answers;
        if (c.install_handler) {
            dos.install_critical_error_handler([&](uint16_t code) {
                asked.push_back(code);
                // When a handler is asked more often than its scripted answers, it answers Fail,
                // which ends the retries.
                CriticalAction a = answers.empty() ? Fail : answers.front();
                if (!answers.empty()) answers.pop_front();
                return a;
            });
        }
        dos.critical_error_code = 0x55;  // cleared by every call
        std::string p = path;
        DosResult opened = dos.open_file(p, c.write ? OpenMode::ReadWrite : OpenMode::Read);
        ASSERT_FALSE(opened.failed);
        EXPECT_EQ(dos.critical_error_code, 0);
        // The errors are queued after the open, so only the read or write below meets them.
        dos.errors = c.errors;
        char buffer[4] = {'w', 'x', 'y', 'z'};
        DosResult r = c.write ? dos.write_file(opened.ax, buffer, 4) : dos.read_file(opened.ax, buffer, 4);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_EQ(r.ax, c.ax);
        EXPECT_EQ(dos.critical_error_code, c.critical_code);
        // The count is one raw call per queued error, plus one more when the last try succeeded.
        EXPECT_EQ(dos.raw_calls, static_cast<int>(c.errors.size()) + (c.failed ? 0 : 1));

        // A clean call after a failure clears the critical-error code again.
        DosResult again = dos.seek_file(opened.ax, 0, SeekFrom::Start);
        EXPECT_FALSE(again.failed);
        EXPECT_EQ(dos.critical_error_code, 0);
        (void)dos.close_file(opened.ax);
    }
}

TEST(DosConsole, MessagesUseHostLineEndsAndShowControlBytes) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // CR LF becomes LF, while a lone CR, LF CR, bell and tab pass through. Other control bytes, 7F
    // and codes from 80h come out as their CP437 glyphs in UTF-8; for example, ESC is shown as an
    // arrow.
    const Case cases[] = {
        {"Not enough memory.\r\n", "Not enough memory.\n"},
        {"\r\nKivo Engine: line\r\n\r\n", "\nKivo Engine: line\n\n"},
        {"", ""},
        {"\a bell, tab\t, lone CR\r.", "\a bell, tab\t, lone CR\r."},
        {"\x1B[2J", "\u2190[2J"},  // an escape byte cannot drive the terminal
        {std::string("\x01\x00\x7F", 3), "\u263A \u2302"},
        {"\xFE \xC9\xCD\xBB \xBA", "\u25A0 \u2554\u2550\u2557 \u2551"},
        {"a\n\rb", "a\n\rb"},
    };
    Dos dos;
    std::string console;
    int calls = 0;
    // The sink takes the place of the console. Each message is delivered in one call, the empty
    // one too.
    dos.console_sink = [&](std::string_view text) {
        console += text;
        ++calls;
    };
    for (const Case& c : cases) {
        console.clear();
        calls = 0;
        dos.print_message(c.text);
        EXPECT_EQ(console, c.shown) << ::testing::PrintToString(c.text);
        EXPECT_EQ(calls, 1);
    }
}

TEST(DosEnvironment, ValuesComeFromTheInstalledSource) {
    Dos dos;
    dos.environment_source = [](std::string_view name) -> std::optional<std::string> {
        if (name == "KIVOPATH") return "/a:/b";
        return std::nullopt;
    };
    EXPECT_EQ(dos.get_environment("KIVOPATH"), "/a:/b");
    EXPECT_EQ(dos.get_environment("KIVOPATHX"), std::nullopt);
    // The name is passed on exactly, so a longer name or a different case finds nothing.
    EXPECT_EQ(dos.get_environment("kivopath"), std::nullopt);
}

}  // namespace
}  // namespace kivo

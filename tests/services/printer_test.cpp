// The printer device: naming it, one job per print, and device trouble put
// to the critical-error handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "services/printer.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using testkit::read_file_bytes;
using testkit::TempDir;

// Tests how the printer picks its target and how PrinterJob behaves. split_command_line turns a
// line into words, and printer_target chooses a command or file from KIVOPRINTER and PATH. A
// PrinterJob carries one print: ready, write, then finish. Its device errors go through the Dos
// critical-error handler, and its optional cancel check stops the command's whole process group.
// PrinterFixture gives Dos a table-backed environment and a scripted handler that records each
// code it is asked about. GroupCommand and ended let tests check, via /proc, that the command's
// processes are gone.
std::string text_of(const std::string& path) {
    auto bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A Dos whose environment is a table and whose critical-error handler answers
// from a script (Fail once the script is used up), counting the questions.
struct PrinterFixture : ::testing::Test {
    TempDir dir;
    Dos dos;
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
    std::vector<CriticalAction> answers;
    std::vector<uint16_t> asked;

    PrinterFixture() {
        // Lookups read the fixture's env map at call time, so a test can change variables between
        // jobs.
        dos.environment_source = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        dos.install_critical_error_handler([this](uint16_t code) {
            asked.push_back(code);
            // Answers are used in order, one per question; once the script runs out, every later
            // question gets Fail.
            if (asked.size() > answers.size()) return CriticalAction::Fail;
            return answers[asked.size() - 1];
        });
    }

    std::string program(std::string_view name) {
        // Placed under bin/ in the temporary directory, which tests put on PATH.
        std::string path = dir.write(std::string("bin/") + std::string(name), "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST(SplitCommandLine, WordsQuotesAndEscapes) {
    using Words = std::vector<std::string>;
    const std::vector<std::pair<std::string, std::optional<Words>>> cases = {
        {"lp -d PDF", Words{"lp", "-d", "PDF"}},
        {"  lpr\t-P  office ", Words{"lpr", "-P", "office"}},
        {"tee 'my file' \"a \\\"b\\\" \\\\c\"", Words{"tee", "my file", "a \"b\" \\c"}},
        {"x\\ y a''b \"\"", Words{"x y", "ab", ""}},
        {"'$HOME' ;|&", Words{"$HOME", ";|&"}},  // nothing a shell would read is special
        {"", Words{}},
        {"lp 'open", std::nullopt},
        {"lp \"open", std::nullopt},
        {"lp \\", std::nullopt},
    };
    // A trailing backslash or an open quote yields nullopt; an empty line yields an empty word
    // list, not nullopt.
    for (const auto& [line, words] : cases) EXPECT_EQ(split_command_line(line), words) << line;
}

TEST_F(PrinterFixture, TargetFollowsTheEnvironment) {
    // Both commands exist on PATH, so the unset case shows lp is chosen over lpr.
    std::string lp = program("lp"), lpr = program("lpr");
    std::string bin = dir.path() + "bin";
    using Kind = PrinterTarget::Kind;
    struct Case {
        std::optional<std::string> kivoprinter;
        std::string path;
        Kind kind;
        std::vector<std::string> argv;
        std::string file;
    };
    const std::vector<Case> cases = {
        {std::nullopt, bin, Kind::Command, {lp}, ""},
        {"   ", bin, Kind::Command, {lp}, ""},  // blank counts as unset
        {"lpr -P x", bin, Kind::Command, {lpr, "-P", "x"}, ""},
        {"file:/tmp/out.txt", bin, Kind::File, {}, "/tmp/out.txt"},
        {"file:", bin, Kind::None, {}, ""},
        {"no-such-printer-command", bin, Kind::None, {}, ""},
        {"lp 'unterminated", bin, Kind::None, {}, ""},
        {std::nullopt, dir.path() + "empty", Kind::None, {}, ""},
    };
    for (const auto& c : cases) {
        if (c.kivoprinter)
            env["KIVOPRINTER"] = *c.kivoprinter;
        else
            env.erase("KIVOPRINTER");
        env["PATH"] = c.path;
        PrinterTarget t = printer_target(dos);
        EXPECT_EQ(t.kind, c.kind) << c.kivoprinter.value_or("(unset)");
        EXPECT_EQ(t.argv, c.argv);
        EXPECT_EQ(t.path, c.file);
    }
    ::unlink(lp.c_str());  // lpr when lp is missing
    env.erase("KIVOPRINTER");
    env["PATH"] = bin;
    EXPECT_EQ(printer_target(dos).argv, std::vector<std::string>{lpr});
}

TEST_F(PrinterFixture, OneJobThroughACommandAndAppendsToAFile) {
    std::string out = dir.path() + "job.txt";
    // tee copies the job into the file, so the file shows exactly what reached the command's
    // input.
    env["KIVOPRINTER"] = "tee " + out;
    {
        PrinterJob job(dos);
        ASSERT_TRUE(job.ready());
        EXPECT_FALSE(job.write("one\r\n", 5).failed);
        EXPECT_FALSE(job.write("two\f", 4).failed);
        EXPECT_FALSE(job.finish().failed);
        // After finish, the same object no longer accepts writes; each print needs a new job.
        EXPECT_FALSE(job.ready());
    }
    // Bytes pass through unchanged, including CR LF and form feed.
    EXPECT_EQ(text_of(out), "one\r\ntwo\f");

    env["KIVOPRINTER"] = "file:" + out;
    // A file target appends, so two jobs of "+" each add to the earlier text.
    for (int i = 0; i < 2; ++i) {
        PrinterJob job(dos);
        ASSERT_TRUE(job.ready());
        EXPECT_FALSE(job.write("+", 1).failed);
        EXPECT_FALSE(job.finish().failed);
    }
    EXPECT_EQ(text_of(out), "one\r\ntwo\f++");
    EXPECT_TRUE(asked.empty());
}

TEST_F(PrinterFixture, NotReadyWhenNothingCanBeStarted) {
    for (const std::string& value : {std::string("no-such-printer-command"), "file:" + dir.path() + "missing/dir/out"}) {
        env["KIVOPRINTER"] = value;
        PrinterJob job(dos);
        EXPECT_FALSE(job.ready()) << value;
        // A job that never started fails every write at once, without asking the handler.
        EXPECT_TRUE(job.write("x", 1).failed);
    }
    EXPECT_TRUE(asked.empty());  // not ready is no device error
}

TEST_F(PrinterFixture, FailingCommandAsksAndRetryResendsTheWholeJob) {
    // Fails on its first run, takes the job on the second.
    std::string out = dir.path() + "job.txt", mark = dir.path() + "mark";
    // The script fails with status 3 on its first run and leaves a mark, then on the next run
    // copies its input to out.
    env["KIVOPRINTER"] = "sh -c 'if [ -e " + mark + " ]; then cat > " + out + "; else touch " + mark + "; exit 3; fi'";
    answers = {CriticalAction::Retry};
    PrinterJob job(dos);
    ASSERT_TRUE(job.ready());
    EXPECT_FALSE(job.write("whole job", 9).failed);
    EXPECT_FALSE(job.finish().failed);
    // One question per failure: the Retry answer started the command again and resent "whole job",
    // which arrives exactly once.
    EXPECT_EQ(asked, std::vector<uint16_t>{CRITICAL_WRITE_FAULT});
    EXPECT_EQ(text_of(out), "whole job");

    // With no answers left, the handler answers Fail, so the job fails once with the write-fault
    // code.
    env["KIVOPRINTER"] = "false";
    answers.clear();
    asked.clear();
    PrinterJob failing(dos);
    ASSERT_TRUE(failing.ready());
    // The write or the end of the job notices, whichever comes after the exit.
    DosResult r = failing.write("x", 1);
    if (!r.failed) r = failing.finish();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.ax, CRITICAL_WRITE_FAULT);
    EXPECT_EQ(dos.critical_error_code, CRITICAL_WRITE_FAULT);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(PrinterFixture, ClosedInputAndStallsAreDeviceErrorsNotHangs) {
    std::string big(256 * 1024, 'x');  // more than a pipe holds
    // head stops reading after 10 bytes, so the rest of the 256 KiB write finds no reader and
    // becomes a write fault.
    env["KIVOPRINTER"] = "head -c 10";
    {
        PrinterJob job(dos);
        ASSERT_TRUE(job.ready());
        DosResult r = job.write(big.data(), static_cast<uint32_t>(big.size()));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.ax, CRITICAL_WRITE_FAULT);
    }
    // sleep never reads its input; with a 100 ms stall limit, the blocked write becomes
    // drive-not-ready instead of waiting.
    env["KIVOPRINTER"] = "sleep 30";
    asked.clear();
    auto start = std::chrono::steady_clock::now();
    {
        PrinterJob job(dos, 100);
        ASSERT_TRUE(job.ready());
        DosResult r = job.write(big.data(), static_cast<uint32_t>(big.size()));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.ax, CRITICAL_DRIVE_NOT_READY);
    }  // the stalled command is stopped
    // The job must not wait out sleep's 30 seconds when it is destroyed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(asked, std::vector<uint16_t>{CRITICAL_DRIVE_NOT_READY});
}

// A print command that hands its input to a child after a pause and records
// the ids of its processes: the shell, and the pause (a process of its own).
struct GroupCommand {
    std::string pids, out, script;
    explicit GroupCommand(const TempDir& dir, int pause_s)
        : pids(dir.path() + "pids"), out(dir.path() + "printed") {
        // The script records its own pid, then a child sh records its pid and execs sleep, so that
        // recorded pid is the sleep; cat would write out only after the pause.
        script = dir.write("bin/print-later", "#!/bin/sh\necho $$ >> " + pids + "\n( sh -c 'echo $$ >> " + pids +
                                                  "; exec sleep " + std::to_string(pause_s) + "'; cat > " + out +
                                                  " )\ntrue\n");
        ::chmod(script.c_str(), 0755);
    }
    std::vector<pid_t> ids() const {
        std::vector<pid_t> found;
        std::string text = text_of(pids);
        // One id per line; after the last line, find returns npos and the loop ends.
        for (size_t at = 0; at < text.size();) {
            found.push_back(static_cast<pid_t>(std::atoi(text.c_str() + at)));
            at = text.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        return found;
    }
};

// A process that is gone or has ended and waits only to be reaped.
bool ended(pid_t pid) {
    auto stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    std::string text(stat.begin(), stat.end());
    // The state letter follows the last ')' and a space; rfind skips any ')' inside the process
    // name.
    size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

bool all_ended(const std::vector<pid_t>& ids) {
    // Gives the processes up to 5 seconds (500 checks 10 ms apart) to end.
    for (int i = 0; i < 500; ++i) {
        if (std::all_of(ids.begin(), ids.end(), ended)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(PrinterFixture, CancellingStopsTheCommandsWholeGroupAtOnceAndNothingIsPrinted) {
    GroupCommand command(dir, 2);
    env["KIVOPRINTER"] = command.script;
    int checks = 0;
    auto start = std::chrono::steady_clock::now();
    {
        // Given up once both processes are there, while the job waits for its end.
        PrinterJob job(dos, 30000, [&] {
            ++checks;
            return command.ids().size() >= 2;
        });
        ASSERT_TRUE(job.ready());
        EXPECT_FALSE(job.write("the job\n", 8).failed);
        DosResult r = job.finish();
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(job.cancelled());
        EXPECT_FALSE(job.ready());
        // Finishing within 1.9 s, under the 2 s pause, shows the job did not wait for the command
        // to end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    }
    EXPECT_GT(checks, 0);
    ASSERT_EQ(command.ids().size(), 2u);
    EXPECT_TRUE(all_ended(command.ids()));
    // Waiting past the pause shows cat never ran: killing the group stopped it along with the
    // sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the pause
    EXPECT_EQ(::access(command.out.c_str(), F_OK), -1) << text_of(command.out);
    EXPECT_TRUE(asked.empty());  // a cancel is no device error
}

TEST_F(PrinterFixture, AProgramEndingWhileItWaitsLeavesNoneOfTheCommandsProcesses) {
    // The check ends the program as a termination request does: by unwinding.
    struct Ending {};
    GroupCommand command(dir, 30);
    env["KIVOPRINTER"] = command.script;
    auto start = std::chrono::steady_clock::now();
    try {
        PrinterJob job(dos, 30000, [&]() -> bool {
            // Throwing from the check unwinds through the job, so only the job's destructor can
            // stop the 30-second command.
            if (command.ids().size() >= 2) throw Ending{};
            return false;
        });
        ASSERT_TRUE(job.ready());
        EXPECT_FALSE(job.write("the job\n", 8).failed);
        (void)job.finish();
        ADD_FAILURE() << "the job ended without the check";
    } catch (const Ending&) {
    }
    // Well under the 30 s pause, so the processes were stopped, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(command.ids().size(), 2u);
    EXPECT_TRUE(all_ended(command.ids()));
}

TEST_F(PrinterFixture, TheStallLimitStillHoldsWithACancelCheck) {
    std::string big(256 * 1024, 'x');
    env["KIVOPRINTER"] = "sleep 30";
    auto start = std::chrono::steady_clock::now();
    // The check never cancels, so the 300 ms stall limit alone must end the blocked write.
    PrinterJob job(dos, 300, [] { return false; });
    ASSERT_TRUE(job.ready());
    DosResult r = job.write(big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.ax, CRITICAL_DRIVE_NOT_READY);
    EXPECT_FALSE(job.cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kivo

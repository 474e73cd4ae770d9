// The built program, run as a user runs it: texts asked for on standard
// output, error messages on standard error, and the exit codes of the command
// lines that end before the viewer starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testkit/temp_dir.h"

namespace kivo {
namespace {

// exit_code stays at -1 only when run_kivo cannot create its pipes.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The binary is looked for under src/ first, then at the build root. If neither is executable, the
// src/ path is returned anyway and execve fails in the child, giving exit code 127.
std::string kivo_binary() {
    for (const char* relative : {"/src/kivo", "/kivo"}) {
        std::string path = std::string(KIVO_BINARY_DIR) + relative;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string(KIVO_BINARY_DIR) + "/src/kivo";
}

// Reads until end of file, retrying reads interrupted by a signal and stopping at any other error.
// The descriptor is closed in every case.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Runs kivo (`binary`, else the one built) in `cwd` with only the given
// environment, input from /dev/null.
Outcome run_kivo(const std::vector<std::string>& arguments, const std::string& cwd,
                 const std::vector<std::string>& environment, std::string binary = "") {
    if (binary.empty()) binary = kivo_binary();
    // argv and envp point into binary and into the local copies args and env. These must stay
    // alive and unchanged until execve, and data() gives the non-const char pointers execve takes.
    std::vector<char*> argv{binary.data()};
    std::vector<std::string> args = arguments;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    // The child's environment is exactly the given entries; nothing is inherited from the test
    // process.
    envp.push_back(nullptr);

    int out[2], err[2];
    // If a pipe cannot be made, the default Outcome is returned with exit code -1 and empty texts.
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    pid_t pid = ::fork();
    // In the child, standard input comes from /dev/null and standard output and error go to the
    // pipes, so the program sees no terminal.
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // 126 marks a failed chdir and 127 a failed execve, so these can be told apart from the
        // program's own exit codes.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome outcome;
    outcome.out = read_all(out[0]);
    outcome.err = read_all(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL (9) gives
    // 137.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// The exact text /? must print; --help must start with it.
const char* const USAGE =
    "Kivo Hypertext Viewer ver. 4.13\n"
    "\n"
    "Starts the interactive hypertext viewer.\n"
    "\n"
    "KIVO [topic] [ /M=helpDataFile[.KV] ] [/Q]\n"
    "KIVO [ [/P] | [/X[=progName] ] [/K=ll,hh,ss]\n"
    "\n"
    " topic  Get help for specified topic.\n"
    "    /P  Load as a permanent TSR.\n"
    "    /X  Load as a temporary TSR.  Type exit to remove it.\n"
    "        /X= runs <progName> and removes KIVO when <progName> exits.\n"
    "   /K=  (with /P or /X) Set alternate pop-up hot keys.\n"
    "   /M=  Start with a different hypertext data file.  [F6] lists data files.\n"
    "        <ll> and <hh> are decimal scan codes; <ss> is a shift-key code.\n"
    "    /Q  Suppress display of logo screen.\n"
    "\n"
    " Notes: \u25A0 Try KIVO KIVO for detailed syntax explanation.\n"
    "        \u25A0 If display is hard to read, use [F7] to Select Colors & Save Options.\n"
    "        \u25A0 Use export KIVOPATH=<yourHelpDir> to help KIVO find data files.\n";

// The no-manual message is checked as a prefix and a separate suffix, because the installed folder
// that sits between them is not fixed by the test.
const char* const NO_MANUAL_START =
    "\n"
    "Can't find any hypertext database files.\n"
    "Place the '.KV' file(s) in a directory on the PATH or in /";
const char* const NO_MANUAL_END =
    "kivo/\n"
    " -OR-\n"
    "Use the shell command:\n"
    "\n"
    "    export KIVOPATH=/path/to/help_dir\n"
    "\n"
    "before running this program.\n";

TEST(CommandLineEndToEnd, MessagesAndExitCodes) {
    testkit::TempDir dir;
    std::string cwd = dir.make_dir("cwd");
    std::string empty = dir.make_dir("empty");
    std::string other = dir.make_dir("other");
    // A file in the working directory that is not a manual, for the /M=bad case; the missing case
    // has no such file.
    dir.write("cwd/BAD.KV", std::string("\x1A\xFB not a manual"));
    // KIVOPATH points at an empty folder and PATH at another, so no manual is found except through
    // the working directory.
    const std::vector<std::string> environment = {"KIVOPATH=" + empty, "PATH=" + other};
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"/?"}, 1, USAGE, ""},
        {{"--help"}, 0, "", ""},  // the usage and more: checked below
        {{"-v"}, 0, "Kivo Hypertext Viewer 4.13\n", ""},
        {{"--version"}, 0, "Kivo Hypertext Viewer 4.13\n", ""},
        {{"/K=1,2,16"}, 1, "", "\nKivo Engine: Invalid value in /K option.\n"},
        {{"/P", "/K=90,38,8"}, 1, "", "\nKivo Engine: Invalid value in /K option.\n"},
        {{"/M=missing"}, 1, "", "Can't find requested hypertext database (/M).\n"},
        {{"/M=bad"}, 1, "", "\nKivo Engine: Data file format or other file error.\n"},
        {{"index/q3"}, 1, "", "\nKivo Engine: Unknown command line option '/q3'.\nTry 'kivo --help' for the options and keys.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Outcome r = run_kivo(c.arguments, cwd, environment);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // --help prints the usage followed by more text. Only the prefix and the presence of
        // "Ctrl-Z" are checked.
        if (c.arguments[0] == "--help") {
            EXPECT_EQ(r.out.substr(0, std::string(USAGE).size()), USAGE);
            EXPECT_NE(r.out.find("Ctrl-Z"), std::string::npos);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
    }
    // No manual: the message names the installed folder.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"/P/Q", "index/q"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        Outcome r = run_kivo(arguments, dir.make_dir("nothing"), environment);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(NO_MANUAL_START, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(NO_MANUAL_END), std::string::npos) << r.err;
    }
}

TEST(CommandLineEndToEnd, WithoutATerminalOneSentenceSaysSo) {
    testkit::TempDir dir;
    std::string cwd = dir.make_dir("cwd");
    // With a real manual present, the program gets past finding manuals. Its standard input is
    // /dev/null and its output a pipe, so it stops at the terminal check.
    std::filesystem::copy_file(std::string(KIVO_BINARY_DIR) + "/src/KIVO.KV", cwd + "/KIVO.KV");
    Outcome r = run_kivo({}, cwd, {"KIVOPATH=" + cwd, "TERM=xterm"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "\nKivo Engine: The viewer needs a terminal: standard input and output must not be redirected.\n");
}

TEST(CommandLineEndToEnd, AnInstallationMovedElsewhereFindsItsManuals) {
    // The install step needs cmake, so the test is skipped rather than failed without it.
    if (std::system("command -v cmake >/dev/null 2>&1") != 0) GTEST_SKIP() << "cmake is missing";
    testkit::TempDir dir;
    std::string first = dir.path() + "first";
    std::string install = "cmake --install " + std::string(KIVO_BINARY_DIR) + " --prefix " + first + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0);
    for (const char* file : {"/bin/kivo", "/bin/kivoc", "/share/kivo/KIVO.KV", "/share/man/man1/kivo.1",
                             "/share/man/man1/kivoc.1"})
        EXPECT_TRUE(std::filesystem::exists(first + file)) << file;
    std::string moved = dir.path() + "moved";
    // Renaming the prefix means the program can find its manuals only relative to its own
    // location, not through the install path.
    std::filesystem::rename(first, moved);
    // Without KIVOPATH, in a folder of no manuals: the manuals beside the
    // program are found, so the viewer gets as far as asking for a terminal.
    Outcome r = run_kivo({}, dir.make_dir("elsewhere"), {"PATH=/nonexistent"}, moved + "/bin/kivo");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("The viewer needs a terminal"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kivo

// Man pages of this machine imported with kivoc import-man into the user's
// data folder, checked with kivoc check, and read with kivo in tmux: the name
// look-up finds the ls page, a SEE ALSO link leads to its page and Esc comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "kivo_tmux.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using e2e::shell;
using e2e::shell_word;

const std::string KIVOC = std::string(KIVO_BINARY_DIR) + "/tools/kivoc";

// A handful of real pages: ls and the page its SEE ALSO names, and a few more.
const char* const PAGES[] = {"ls", "dircolors", "cp", "rm", "shred", "unlink"};

TEST(ImportEndToEnd, RealManPagesAreFoundByNameAndLinked) {
    if (!e2e::have("man") || !e2e::have("tmux")) GTEST_SKIP() << "man and tmux are needed";
    testkit::TempDir dir;
    // The pages are copied into a man folder of the test's own, so the whole
    // "section" is small and the same on every machine that has them.
    const std::string man1 = dir.make_dir("man/man1");
    for (const char* page : PAGES) {
        std::string path = shell("man -w 1 " + std::string(page));
        path = path.substr(0, path.find('\n'));
        ASSERT_TRUE(fs::exists(path)) << "the man page of " << page << " is not installed: " << path;
        fs::copy_file(path, man1 + "/" + fs::path(path).filename().string());
    }
    const std::string env = "MANPATH=" + shell_word(dir.path() + "man") + " XDG_DATA_HOME=" +
                            shell_word(dir.path() + "data") + " HOME=" + shell_word(dir.path());
    const std::string report = shell("(cd " + shell_word(dir.path()) + " && env -u KIVOPATH " + env + " " +
                                     shell_word(KIVOC) + " import-man --section 1 2>&1; echo status=$?)");
    ASSERT_NE(report.find("status=0"), std::string::npos) << report;
    EXPECT_NE(report.find("6 pages found"), std::string::npos) << report;
    const std::string manual = dir.path() + "data/kivo/MAN1.KV";
    ASSERT_TRUE(fs::exists(manual)) << report;
    const std::string check = shell("(" + shell_word(KIVOC) + " check " + shell_word(manual) + " 2>&1; echo status=$?)");
    EXPECT_NE(check.find("status=0"), std::string::npos) << check;

    // KIVOPATH unset: the data folder is searched, after the current folder.
    auto shell_pane = e2e::KivoTmux::with_shell(dir);
    const e2e::KivoTmux& tmux = *shell_pane;
    tmux.keys(shell_word("env -u KIVOPATH " + env + " " + shell_word(e2e::kivo_program()) + " LS; echo KIVO-EN''DED") +
              " Enter");
    ASSERT_TRUE(tmux.wait_for("ls(1) - list directory contents", 20)) << tmux.screen();
    EXPECT_NE(tmux.top_row().find("Man pages, section 1"), std::string::npos) << tmux.screen();
    // The ls page's only link in this set is its SEE ALSO entry, at the bottom of the page.
    tmux.keys("C-End");
    ASSERT_TRUE(tmux.wait_for("dircolors(1)", 10)) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("dircolors(1) - color setup for ls", 10)) << tmux.screen();
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.wait_for("ls(1) - list directory contents", 10)) << tmux.screen();
    tmux.keys("F9");
    EXPECT_TRUE(tmux.wait_for("KIVO-ENDED", 10)) << tmux.screen();
}

}  // namespace
}  // namespace kivo

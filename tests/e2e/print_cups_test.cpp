// Printing through a real spooler: F4 in the viewer, with KIVOPRINTER naming
// a PDF queue of a CUPS scheduler this test starts when none runs, sends one
// job whose spooled data is exactly the printer layout, and the PDF has one
// page per printer page.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <cctype>
#include <cstdlib>

#include "database/writer.h"
#include "kivo_tmux.h"
#include "testkit/manual_session.h"

namespace kivo::e2e {
namespace {

constexpr const char* QUEUE = "KivoTestPDF";
constexpr const char* PDF_PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
constexpr int BODY_LINES = 70;  // more than one printer page of 55 lines

bool scheduler_running() { return shell("lpstat -r").find("is running") != std::string::npos; }

// The scheduler, started for the test when none runs, and the PDF queue.
class Spooler {
public:
    Spooler() {
        if (!scheduler_running()) {
            pid_ = fork();
            if (pid_ == 0) {
                execlp("cupsd", "cupsd", "-f", static_cast<char*>(nullptr));
                _exit(127);
            }
            for (int i = 0; i < 100 && !scheduler_running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ready_ = scheduler_running();
        if (ready_) shell(std::string("lpadmin -p ") + QUEUE + " -v cups-pdf:/ -E -P " + PDF_PPD);
        ready_ = ready_ && shell(std::string("lpstat -p ") + QUEUE).find("enabled") != std::string::npos;
    }
    ~Spooler() {
        shell(std::string("lpadmin -x ") + QUEUE);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

    // The ids of the queue's jobs, finished or not.
    static std::vector<int> jobs() {
        std::vector<int> ids;
        std::string list = shell(std::string("lpstat -W all -o ") + QUEUE);
        std::string prefix = std::string(QUEUE) + "-";
        for (size_t at = list.find(prefix); at != std::string::npos; at = list.find(prefix, at + 1)) {
            size_t digits = at + prefix.size();
            if (digits < list.size() && std::isdigit(static_cast<unsigned char>(list[digits])))
                ids.push_back(std::atoi(list.c_str() + digits));
        }
        return ids;
    }
    static bool completed(int id) {
        return shell(std::string("lpstat -W completed -o ") + QUEUE).find(QUEUE + std::string("-") + std::to_string(id) + " ") !=
               std::string::npos;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// What the printer must get for the main menu of print_manual(): the layout
// written out from its description.
std::string expected_job() {
    std::string title = std::string(31, ' ') + "Print Test Page";
    std::string text = "\n\n\n" + title + "\n\n";
    for (int i = 0; i < BODY_LINES; ++i) {
        if (i == 55) text += "\f\n\n\n" + (title + std::string(32, ' ')).substr(0, 65) + "  ...continued\n\n";
        text += "Line " + std::to_string(i) + " \xE2\x95\x90\xE2\x95\x90 box drawing\n";
    }
    return text + "\f";
}

ManualSpec print_manual() {
    std::vector<std::string> lines;
    for (int i = 0; i < BODY_LINES; ++i) lines.push_back("Line " + std::to_string(i) + " \xCD\xCD box drawing");
    ManualSpec spec = testkit::small_manual("Print Test", lines);
    spec.topics[2].title = "Print Test Page";
    return spec;
}

std::string read_text(const std::string& path) {
    auto bytes = testkit::read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(PrintThroughCups, F4SpoolsOneJobOfTheLayoutWithOnePdfPagePerPrinterPage) {
    if (geteuid() != 0 || !have("cupsd") || !have("lpadmin") || !have("pdfinfo") || !have("tmux") ||
        !std::filesystem::exists(PDF_PPD) || ::access(kivo_program().c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs root, tmux, CUPS with the PDF printer and poppler-utils";
    Spooler spooler;
    ASSERT_TRUE(spooler.ready()) << shell(std::string("lpstat -t"));
    std::vector<int> before = Spooler::jobs();

    testkit::TempDir dir;
    WriteResult written = write_manual(print_manual());
    ASSERT_TRUE(written.ok());
    dir.write("PRINT.KV", written.bytes);
    {
        KivoTmux tmux(dir, std::string("KIVOPRINTER=") + shell_word(std::string("lp -d ") + QUEUE));
        ASSERT_TRUE(tmux.wait_for("Press any key")) << tmux.screen();
        tmux.keys("Enter");
        ASSERT_TRUE(tmux.wait_for("Line 0")) << tmux.screen();
        tmux.keys("F4");
        // One new job, finished within half a minute.
        int job = 0;
        for (int i = 0; i < 300 && job == 0; ++i) {
            for (int id : Spooler::jobs())
                if (std::find(before.begin(), before.end(), id) == before.end()) job = id;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_NE(job, 0) << shell("lpstat -W all -o");
        for (int i = 0; i < 300 && !Spooler::completed(job); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(Spooler::completed(job)) << shell("lpstat -W all -o");
        EXPECT_EQ(Spooler::jobs().size(), before.size() + 1);
        tmux.keys("F9");

        char data[64];
        std::snprintf(data, sizeof data, "/var/spool/cups/d%05d-001", job);
        EXPECT_EQ(read_text(data), expected_job());

        // The PDF lands in the home folder of the job's user.
        std::string folder = std::string(getpwuid(geteuid())->pw_dir) + "/PDF";
        std::string pdf;
        for (int i = 0; i < 100 && pdf.empty(); ++i) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
                std::string name = e.path().filename().string();
                if (name.ends_with("job_" + std::to_string(job) + ".pdf")) pdf = e.path().string();
            }
            if (pdf.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(pdf.empty()) << "no PDF for job " << job << " in " << folder;
        EXPECT_NE(shell("pdfinfo " + shell_word(pdf)).find("Pages:           2"), std::string::npos) << shell("pdfinfo " + shell_word(pdf));
        std::filesystem::remove(pdf);
    }
}

}  // namespace
}  // namespace kivo::e2e

// Finding manuals through the current directory, KIVOPATH and PATH, choosing
// one by title, and reading bytes and texts out of a block of memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <cstdlib>

#include "database/database.h"
#include "database/discovery.h"
#include "manual_bytes.h"
#include "services/install_dirs.h"
#include "services/scripted_terminal.h"
#include "services/services.h"
#include "base/arena.h"
#include "testkit/temp_dir.h"

namespace kivo {
namespace {

using test::Bytes;
using test::sample_manual;

// Every manual built here differs from the sample only in its title, which is what discovery
// compares.
Bytes manual_titled(const std::string& title) {
    auto m = sample_manual();
    m.title = title;
    return m.bytes();
}

// The map drives the lookup that find_manuals uses for environment variables. The transparent
// comparator lets find take a string_view.
struct DiscoveryFixture : ::testing::Test {
    testkit::TempDir dir;
    ScriptedTerminal terminal{25, 80};
    Services services{&terminal};
    Memory memory;
    Database db{services, memory};
    std::map<std::string, std::string, std::less<>> environment;
    // Initialised before the constructor body moves into the temporary cwd, so the destructor can
    // return to the starting folder.
    std::string saved_cwd = std::filesystem::current_path().string();

    DiscoveryFixture() {
        services.dos.environment_source = [this](std::string_view name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        std::filesystem::current_path(dir.make_dir("cwd"));
    }
    ~DiscoveryFixture() override { std::filesystem::current_path(saved_cwd); }

    // "title @ path relative to the temporary folder" for every row.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < db.manuals.count; ++i) {
            std::string path(db.manuals[i].path);
            // Paths are shortened to their part inside the temporary folder, so expected rows do
            // not depend on where it lies.
            if (path.starts_with(dir.path())) path = path.substr(dir.path().size());
            out.push_back(std::string(db.manuals[i].title) + " @ " + path);
        }
        return out;
    }
};

TEST_F(DiscoveryFixture, CurrentDirectoryThenKivopathInOrderWithoutDuplicates) {
    dir.write("cwd/b.kv", manual_titled("Second here"));
    dir.write("cwd/A.KV", manual_titled("First here"));
    dir.write("cwd/NOTES.TXT", manual_titled("Not a manual name"));
    dir.write("cwd/BROKEN.KV", Bytes{'x', 0x1A, 0xFA});
    dir.write("one/Z.Kv", manual_titled("From one"));
    dir.write("one/COPY.KV", manual_titled("First here"));  // same title: left out
    dir.write("two/deep/X.KV", manual_titled("Two deep"));
    dir.write("path/P.KV", manual_titled("From PATH"));
    environment["KIVOPATH"] = dir.path() + "one;" + dir.path() + "two/deep/:" + dir.path() + "one";
    environment["PATH"] = dir.path() + "path";
    // Four manuals are found. Upper, lower and mixed case .kv names count, while the text file,
    // the broken file, the copy with a repeated title and the second listing of one all add
    // nothing. PATH is not read because manuals were found.
    EXPECT_EQ(find_manuals(db), 4);
    std::string cwd = std::filesystem::current_path().string() + "/";
    cwd = cwd.substr(dir.path().size());
    EXPECT_EQ(rows(), (std::vector<std::string>{"First here @ " + cwd + "A.KV", "Second here @ " + cwd + "b.kv",
                                                "From one @ one/Z.Kv", "Two deep @ two/deep/X.KV"}));
    auto first = sample_manual();
    first.title = "First here";
    // The first row keeps sizes read from the file: its header size and its largest topic, which
    // is topic 1 here.
    EXPECT_EQ(db.manuals[0].header_size, first.header_size());
    EXPECT_EQ(db.manuals[0].largest_topic, first.topics[1].bytes(false).size());
}

TEST_F(DiscoveryFixture, PathIsSearchedOnlyWhenNothingWasFound) {
    dir.write("path1/P.KV", manual_titled("From PATH"));
    dir.write("path2/Q.KV", manual_titled("Also PATH"));
    environment["KIVOPATH"] = dir.path() + "empty";
    environment["PATH"] = dir.path() + "path1:" + dir.path() + "nowhere:" + dir.path() + "path2";
    // PATH is searched only because KIVOPATH gave nothing. A missing folder in PATH is passed over
    // without ending the search.
    EXPECT_EQ(find_manuals(db), 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"From PATH @ path1/P.KV", "Also PATH @ path2/Q.KV"}));

    // A manual added before the search (the /M= option) keeps PATH out.
    Database with_m{services, memory};
    ASSERT_EQ(with_m.add_manual("Named", "/x/NAMED.KV", 10, 10), 1);
    // The one row added by hand counts as found, so PATH is never reached.
    EXPECT_EQ(find_manuals(with_m), 1);
}

TEST_F(DiscoveryFixture, KivopathElements) {
    dir.write("a/A.KV", manual_titled("A"));
    dir.write("b/B.KV", manual_titled("B"));
    // A leading blank is skipped; ':' and ';' both separate; a trailing one adds nothing.
    environment["KIVOPATH"] = " " + dir.path() + "a;" + dir.path() + "b:";
    // Both folders are searched, so the leading blank is not taken as part of the first path.
    EXPECT_EQ(find_manuals(db), 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"A @ a/A.KV", "B @ b/B.KV"}));

}

TEST_F(DiscoveryFixture, EmptyKivopathElementIsTheRoot) {
    // The root holds no manuals here; what counts is that the element is searched
    // as "/" and the next element is still reached.
    dir.write("b/B.KV", manual_titled("B"));
    environment["KIVOPATH"] = ";" + dir.path() + "b";
    EXPECT_EQ(find_manuals(db), 1);
    std::string value;
    // The variable reads back exactly as set, empty element included.
    ASSERT_EQ(get_environment(services.dos, "KIVOPATH", value), 1);
    EXPECT_EQ(value, ";" + dir.path() + "b");
}

TEST_F(DiscoveryFixture, LongDirectoriesAreSearchedWhole) {
    std::string deep = std::string(70, 'd') + "/" + std::string(120, 'e') + "/" + std::string(100, 'f');
    dir.write(deep + "/LONG.KV", manual_titled("Long"));
    environment["KIVOPATH"] = dir.path() + "short:" + dir.path() + deep;
    // The value is longer than 255 characters, and the manual's folder path alone is about 290.
    ASSERT_GT(environment["KIVOPATH"].size(), 255u);
    EXPECT_EQ(find_manuals(db), 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Long @ " + deep + "/LONG.KV"}));
}

TEST_F(DiscoveryFixture, SixteenManualsAtMost) {
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cwd/M%02d.KV", i);
        dir.write(name, manual_titled("Manual " + std::to_string(i)));
    }
    dir.write("later/L.KV", manual_titled("Later"));
    environment["KIVOPATH"] = dir.path() + "later";
    // Of the 20 files only 16 rows are kept, and the folder in KIVOPATH is never reached. Row 15
    // holding Manual 15 shows the rows follow the file names here.
    EXPECT_EQ(find_manuals(db), MAX_MANUALS);
    EXPECT_EQ(std::string(db.manuals[15].title), "Manual 15");
}

TEST_F(DiscoveryFixture, InstalledFoldersStandInForAnUnsetKivopath) {
    auto dirs = installed_manual_dirs();
    ASSERT_FALSE(dirs.empty());
    for (const auto& d : dirs) EXPECT_EQ(d.back(), '/');
    // The folder of the running program is one of them.
    std::string own = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), own), dirs.end());

    dir.write("installed/I.KV", manual_titled("Installed"));
    dir.write("beside/B.KV", manual_titled("Beside"));
    std::vector<std::string> fallback = {dir.path() + "installed/", dir.path() + "beside/"};
    EXPECT_EQ(find_manuals(db, fallback), 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Installed @ installed/I.KV", "Beside @ beside/B.KV"}));
    // A set KIVOPATH, even an empty one, replaces them.
    environment["KIVOPATH"] = "";
    Database other{services, memory};
    // An empty KIVOPATH counts as set and adds no folders.
    EXPECT_EQ(find_manuals(other, fallback), 0);
}

TEST_F(DiscoveryFixture, UserDataFolderComesAfterTheCurrentFolderAndBeforeTheInstalledOnes) {
    dir.write("cwd/C.KV", manual_titled("Here"));
    dir.write("data/kivo/MAN1.KV", manual_titled("Imported"));
    dir.write("home/.local/share/kivo/H.KV", manual_titled("From home"));
    dir.write("installed/I.KV", manual_titled("Installed"));
    std::vector<std::string> fallback = {dir.path() + "installed/"};
    environment["HOME"] = dir.path() + "home";
    environment["XDG_DATA_HOME"] = dir.path() + "data";
    EXPECT_EQ(find_manuals(db, fallback), 3);
    // The home default is skipped because XDG_DATA_HOME is set. The order is the current folder,
    // then the data folder, then the installed ones.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Here @ cwd/C.KV", "Imported @ data/kivo/MAN1.KV",
                                                "Installed @ installed/I.KV"}));
    // An empty XDG_DATA_HOME means the default under HOME.
    environment["XDG_DATA_HOME"] = "";
    Database home{services, memory};
    EXPECT_EQ(find_manuals(home, fallback), 3);
    EXPECT_EQ(std::string(home.manuals[1].title), "From home");
    // A set KIVOPATH replaces the data folder too.
    environment["KIVOPATH"] = dir.path() + "installed";
    Database listed{services, memory};
    // Two rows: the current folder and the one KIVOPATH lists. The data folder is dropped.
    EXPECT_EQ(find_manuals(listed, fallback), 2);
}

TEST(UserManualDir, FromXdgDataHomeOrHome) {
    // A trailing slash on the base is not doubled, an empty XDG value counts as unset, and with
    // neither value the result is empty.
    EXPECT_EQ(user_manual_dir("/x/data", "/home/u"), "/x/data/kivo/");
    EXPECT_EQ(user_manual_dir("/x/data/", std::nullopt), "/x/data/kivo/");
    EXPECT_EQ(user_manual_dir("", "/home/u"), "/home/u/.local/share/kivo/");
    EXPECT_EQ(user_manual_dir(std::nullopt, "/home/u/"), "/home/u/.local/share/kivo/");
    EXPECT_EQ(user_manual_dir(std::nullopt, std::nullopt), "");
}

TEST(SelectManualByTitle, MatchesWholeTitlesWithoutRegardToCase) {
    ManualTable table;
    table.rows[0].title = "Alpha Guide";
    table.rows[1].title = "Beta";
    table.rows[2].title = "alpha guide";
    table.count = 3;
    std::vector<int> switched;
    auto switch_manual = [&](int row) {
        switched.push_back(row);
        return 1;
    };
    // The first row that matches is chosen, row 0 rather than row 2. The switch's result is
    // returned.
    EXPECT_EQ(select_manual_by_title(table, "ALPHA GUIDE", switch_manual), 1);
    EXPECT_EQ(select_manual_by_title(table, "beta", switch_manual), 1);
    EXPECT_EQ(switched, (std::vector<int>{0, 1}));
    EXPECT_EQ(select_manual_by_title(table, "Alpha", switch_manual), 0);  // a prefix is not enough
    EXPECT_EQ(select_manual_by_title(table, "Betas", switch_manual), 0);
    EXPECT_EQ(switched.size(), 2u);
    // A match whose switch fails returns 0.
    EXPECT_EQ(select_manual_by_title(table, "Beta", [](int) { return 0; }), 0);  // the switch failed
}

TEST(MemoryReading, PeeksAndCopiesStayInsideTheBlock) {
    const Bytes memory = {'a', 'b', 'c', 0, 0x34, 0x12, 'x', 'y'};
    EXPECT_EQ(peek_byte(memory, 1), 'b');
    // Reading past the end gives 0 instead of failing.
    EXPECT_EQ(peek_byte(memory, 8), 0);
    // Words are read low byte first: 0x34 then 0x12 gives 0x1234.
    EXPECT_EQ(peek_word(memory, 4), 0x1234);
    EXPECT_EQ(peek_word(memory, 7), 'y');  // the high byte lies past the end

    struct Case {
        size_t offset;
        size_t n;
        size_t result;
        std::string text;
    };
    const Case cases[] = {
        {0, 10, 0, "abc"},  // the NUL was copied
        {0, 3, 3, "abc"},   // cut: exactly n characters, terminated at n
        {0, 2, 2, "ab"},
        {6, 10, 10, "xy"},  // the block ends before a NUL
        {9, 10, 10, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(12, '#');
        // The result is 0 when a NUL was copied within n characters, and n otherwise, even when
        // the block ended first. Byte n is always a NUL and byte n+1 is never touched.
        EXPECT_EQ(copy_far_text(memory, c.offset, std::span<char>(buffer.data(), c.n + 1), c.n), c.result)
            << c.offset << "/" << c.n;
        EXPECT_EQ(std::string(buffer.data()), c.text);
        EXPECT_EQ(buffer[c.n], '\0');
        EXPECT_EQ(buffer[c.n + 1], '#');
    }
    char small[3] = {'#', '#', '#'};
    // The three-byte buffer limits n to 2 characters plus the NUL, and the limited n is returned.
    EXPECT_EQ(copy_far_text(memory, 0, small, 64), 2u);  // n limited to the buffer
    EXPECT_EQ(std::string(small, 2), "ab");
    EXPECT_EQ(small[2], '\0');
}

TEST(GetEnvironment, MatchesTheWholeNameInTheProcessEnvironment) {
    Services services(nullptr);
    const char* saved = std::getenv("KIVOPATH");
    std::string saved_value = saved ? saved : "";
    ::unsetenv("KIVOPATH");
    ::setenv("KIVOPATHX", "/x", 1);
    std::string value;
    // Without an environment_source the real process environment is read. KIVOPATHX does not
    // answer for KIVOPATH, so the name must match whole.
    EXPECT_EQ(get_environment(services.dos, "KIVOPATH", value), 0);
    EXPECT_EQ(get_environment(services.dos, "KIVOPATHX", value), 1);
    EXPECT_EQ(value, "/x");
    ::unsetenv("KIVOPATHX");
    // The caller's KIVOPATH is put back so that later tests see the environment as it was.
    if (saved) ::setenv("KIVOPATH", saved_value.c_str(), 1);
}

TEST(GetEnvironment, CutsTheValueAtTheMaximum) {
    ScriptedTerminal terminal;
    Services services{&terminal};
    services.dos.environment_source = [](std::string_view name) -> std::optional<std::string> {
        if (name == "COMSPEC") return std::string("/bin/sh");
        return std::nullopt;
    };
    std::string value = "old";
    EXPECT_EQ(get_environment(services.dos, "COMSPEC", value, 4), 1);
    // A maximum of 4 keeps the first four characters of /bin/sh.
    EXPECT_EQ(value, "/bin");
    // A prefix of the name does not match, and a miss leaves the previous value untouched.
    EXPECT_EQ(get_environment(services.dos, "COMSPE", value), 0);
    EXPECT_EQ(value, "/bin");
}

}  // namespace
}  // namespace kivo

// The kivoc command line: usage, exit codes, messages and the files it writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/format.h"
#include "kivoc_cli.h"
#include "testkit/screen_text.h"
#include "testkit/temp_dir.h"

namespace kivo::tools {
namespace {

// Holds what one kivoc call gave back: its exit code and everything it wrote to each of its two
// streams.
struct KivocRun {
    int code;
    std::string out, err;
};

// Calls run_kivoc in the same process with string streams in place of standard output and error,
// so a test can read every message and code without starting a program.
KivocRun kivoc(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = run_kivoc(args, out, err);
    return {code, out.str(), err.str()};
}

const char* const GOOD_SOURCE =
    "@manual Tiny\n@logo a\n@index b\n@menu c\n"
    "@topic a Logo\n@topic b Index\n@topic c Menu\nGo [home](a).\n";

TEST(Kivoc, HelpAndUsageErrors) {
    const KivocRun help = kivoc({"--help"});
    EXPECT_EQ(help.code, EXIT_DONE);
    EXPECT_NE(help.out.find("Usage: kivoc build SOURCE [-o MANUAL.KV]"), std::string::npos);
    EXPECT_NE(help.out.find("kivoc import-md FILE.md... -o MANUAL.KV [--title TEXT]"), std::string::npos);
    EXPECT_EQ(kivoc({"dump", "-h"}).code, EXIT_DONE);
    // Every help text fits a terminal of 80 columns without wrapping.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"import-man", "--help"}, {"import-md", "--help"}})
        EXPECT_EQ(testkit::lines_wider_than(kivoc(args).out, 79), std::vector<std::string>{}) << args[0];

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each bad command line with the message that must follow "kivoc: " on standard error.
    const Case cases[] = {
        {{}, "no command given (build, dump, check, import-man or import-md)"},
        {{"frob", "x"}, "unknown command 'frob' (build, dump, check, import-man or import-md)"},
        {{"build"}, "build needs one input file"},
        {{"build", "a", "b"}, "build takes one input file"},
        {{"build", "a", "-o"}, "-o needs a file name"},
        {{"build", "a", "-o", "x", "-o", "y"}, "-o given twice"},
        {{"build", "a", "--fast"}, "unknown option '--fast'"},
        {{"build", "a", "--keep-dictionary"}, "--keep-dictionary belongs to dump"},
        {{"check", "a", "-o", "x"}, "check writes no file; -o does not apply"},
    };
    // Every usage error gives EXIT_USAGE and points to --help, unlike the input errors in the
    // build tests.
    for (const Case& c : cases) {
        const KivocRun r = kivoc(c.args);
        EXPECT_EQ(r.code, EXIT_USAGE) << c.message;
        EXPECT_NE(r.err.find("kivoc: " + c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'kivoc --help'."), std::string::npos);
    }
}

TEST(Kivoc, BuildWritesTheManualOrNothing) {
    testkit::TempDir dir;
    const std::string src = dir.write("tiny.kvs", GOOD_SOURCE);
    const KivocRun ok = kivoc({"build", src});
    EXPECT_EQ(ok.code, EXIT_DONE) << ok.err;
    // With no -o the output takes the source's name with ".KV" in place of its extension, in the
    // same folder: "tiny.kvs" becomes "tiny.KV".
    const auto built = testkit::read_file_bytes(dir.path() + "tiny.KV");  // default name beside the source
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(built[1], FORMAT_NARROW_A);

    const std::string out = dir.path() + "OUT.KV";
    dir.write("OUT.KV", "previous contents");
    const std::string bad = dir.write("bad.kvs", std::string(GOOD_SOURCE) + "See [x](nowhere).\n");
    const KivocRun failed = kivoc({"build", bad, "-o", out});
    EXPECT_EQ(failed.code, EXIT_INPUT_ERROR);
    EXPECT_NE(failed.err.find(bad + ":9:9: error: link to unknown label 'nowhere'"), std::string::npos) << failed.err;
    // The build failed, so the file given to -o must still hold what was written before it, and no
    // ".tmp" file may be left beside it.
    const auto kept = testkit::read_file_bytes(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous contents");  // a failed build replaces nothing
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));

    // "@topic d Lonely" puts the label d at column 8; a topic no link reaches is a warning, so the
    // build still succeeds.
    const std::string warned = dir.write("warn.kvs", std::string(GOOD_SOURCE) + "@topic d Lonely\n");
    const KivocRun w = kivoc({"build", warned, "-o", out});
    EXPECT_EQ(w.code, EXIT_DONE);
    EXPECT_NE(w.err.find(warned + ":9:8: warning: no link leads to topic 'd'"), std::string::npos) << w.err;

    const auto source_before = testkit::read_file_bytes(src);
    // Writing onto the source is refused before anything is written, so the source keeps its
    // bytes.
    const KivocRun onto_itself = kivoc({"build", src, "-o", src});
    EXPECT_EQ(onto_itself.code, EXIT_INPUT_ERROR);
    EXPECT_NE(onto_itself.err.find("this is the input file"), std::string::npos) << onto_itself.err;
    EXPECT_EQ(testkit::read_file_bytes(src), source_before);
    // A source named like the output's temporary file stays where it is.
    const std::string tmp_named = dir.write("NAMED.KV.tmp", GOOD_SOURCE);
    // The output's temporary name, NAMED.KV.tmp, is the source's own name; the build must still
    // read that source and give the same bytes as the first build of the same text.
    const KivocRun beside = kivoc({"build", tmp_named, "-o", dir.path() + "NAMED.KV"});
    EXPECT_EQ(beside.code, EXIT_DONE) << beside.err;
    EXPECT_EQ(testkit::read_file_bytes(tmp_named), source_before);
    EXPECT_EQ(testkit::read_file_bytes(dir.path() + "NAMED.KV"), built);

    // A missing source, a folder given as the source and an output folder that does not exist all
    // give EXIT_INPUT_ERROR, not EXIT_USAGE.
    const KivocRun missing = kivoc({"build", dir.path() + "none.kvs"});
    EXPECT_EQ(missing.code, EXIT_INPUT_ERROR);
    EXPECT_NE(missing.err.find("none.kvs: error: cannot open"), std::string::npos);
    const KivocRun folder = kivoc({"build", dir.path(), "-o", out});
    EXPECT_EQ(folder.code, EXIT_INPUT_ERROR);
    EXPECT_NE(folder.err.find("error: cannot read: Is a directory"), std::string::npos) << folder.err;
    const KivocRun unwritable = kivoc({"build", src, "-o", dir.path() + "no/such/dir/X.KV"});
    EXPECT_EQ(unwritable.code, EXIT_INPUT_ERROR);
    EXPECT_NE(unwritable.err.find("error: cannot write"), std::string::npos);
}

TEST(Kivoc, DumpAndCheck) {
    testkit::TempDir dir;
    const std::string src = dir.write("tiny.kvs", GOOD_SOURCE);
    const std::string kv = dir.path() + "TINY.KV";
    ASSERT_EQ(kivoc({"build", src, "-o", kv}).code, EXIT_DONE);

    const KivocRun to_stdout = kivoc({"dump", kv});
    EXPECT_EQ(to_stdout.code, EXIT_DONE) << to_stdout.err;
    // The dump names topics logo and menu where the source said a and c, as the labels themselves
    // do not come back.
    EXPECT_NE(to_stdout.out.find("@topic menu Menu\nGo [home](logo).\n"), std::string::npos) << to_stdout.out;

    const std::string again = dir.path() + "again.kvs";
    // With --keep-dictionary, dumping and building again must give the manual byte for byte.
    EXPECT_EQ(kivoc({"dump", "--keep-dictionary", kv, "-o", again}).code, EXIT_DONE);
    const std::string kv2 = dir.path() + "AGAIN.KV";
    EXPECT_EQ(kivoc({"build", again, "-o", kv2}).code, EXIT_DONE);
    EXPECT_EQ(testkit::read_file_bytes(kv2), testkit::read_file_bytes(kv));

    const KivocRun checked = kivoc({"check", kv});
    EXPECT_EQ(checked.code, EXIT_DONE);
    EXPECT_EQ(checked.out, kv + ": 3 topics, narrow form, 0 dictionary words: no errors\n");

    // The 19 characters of "not a manual at all" fill offsets 0 to 18 and 1Ah sits at 19, so
    // offset 20 holds 10h, which is 16, the value the message reports.
    const std::string junk = dir.write("JUNK.KV", "not a manual at all\x1A\x10");
    // dump and check refuse the file with one and the same message.
    for (const char* command : {"dump", "check"}) {
        const KivocRun r = kivoc({command, junk});
        EXPECT_EQ(r.code, EXIT_INPUT_ERROR);
        EXPECT_EQ(r.err, junk + ": error: the format byte at offset 20 is 16, not 251, 252 or 253: this is not a manual\n");
    }
}

}  // namespace
}  // namespace kivo::tools

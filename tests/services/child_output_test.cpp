// Helper programs run for their output: alone and as a pipeline fed from memory.
#include <gtest/gtest.h>

#include "services/child_output.h"

namespace kivo {
namespace {

TEST(ChildOutput, PipelinesPassTheInputThroughEveryCommand) {
    const ChildOutput r = run_pipeline({{"tr", "a-z", "A-Z"}, {"sed", "s/B/x/"}}, {}, "abc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "AxC\n");

    // Every command's errors are collected; the first failing status is the pipeline's.
    const ChildOutput failed =
        run_pipeline({{"sh", "-c", "cat; echo one >&2; exit 3"}, {"sh", "-c", "cat; echo two >&2; exit 4"}}, {}, "x");
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.out, "x");
    EXPECT_NE(failed.err.find("one"), std::string::npos);
    EXPECT_NE(failed.err.find("two"), std::string::npos);

    // A command that stops reading early leaves this process running.
    const ChildOutput early = run_pipeline({{"head", "-c", "3"}}, {}, std::string(4 << 20, 'y'));
    EXPECT_EQ(early.out, "yyy");

    const ChildOutput missing = run_pipeline({{"cat"}, {"no-such-program-here"}}, {}, "x");
    EXPECT_EQ(missing.status, -1);
    EXPECT_NE(missing.err.find("no-such-program-here"), std::string::npos);

    const ChildOutput env = run_for_output({"sh", "-c", "printf %s \"$KIVO_TEST_VALUE\""}, {"KIVO_TEST_VALUE=set"});
    EXPECT_EQ(env.out, "set");
}

}  // namespace
}  // namespace kivo

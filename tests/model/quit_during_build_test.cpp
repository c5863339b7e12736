// The model runtime's registries and tables outlive static destruction: a program that quits
// while a model build runs on another thread (the engine waits for its loader only so long)
// ends without a crash and without the build failing.
#include "support/RunTool.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
namespace fs = std::filesystem;
} // namespace

TEST(QuitDuringModelBuild, ReturningFromMainOrCallingExitLeavesTheBuildWorking)
{
    for (const char* how : { "return", "exit" })
    {
        SCOPED_TRACE(how);
        const fs::path folder = fs::path(TQ_TEST_SCRATCH_DIR) / "quit_during_build" / how;
        fs::create_directories(folder);
        const tq::test::ToolResult r = tq::test::runTool(TQ_QUIT_DURING_BUILD, { how }, folder);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

#include "modeller/bot_regen_tool.h"

#include "support/temp_folder.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string Corpus = std::string(ORBELLE_PROJECT_DIR) + "/tests/data/scenefile/corpus/";
const std::string RegenScenes = std::string(ORBELLE_PROJECT_DIR) + "/tests/data/bots/regen/";

struct ToolRun {
    int status = 0;
    std::string out;
    std::string err;
};

ToolRun RunTool(std::vector<std::string_view> args) {
    std::ostringstream out;
    std::ostringstream err;
    ToolRun run;
    run.status = RunBotRegenTool(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// A regenerated scene is saved, and the hash printed is the same on every run. (The fixture
// scene's own objects store no part fractions, so reading it draws them from the process's
// generator: the runs start from a scene the tool saved, which stores them. That the hash a
// regeneration prints is the one its saved scene gives back, from a fresh process, is the tool's
// CTest case.)
TEST(BotRegenTool, RegeneratesSavesAndHashes) {
    TempFolder folder;
    const std::string first = (folder.Path() / "first.kvr").string();
    const std::string second = (folder.Path() / "second.kvr").string();
    const ToolRun saved = RunTool({"--regen", RegenScenes + "line_two_seeds.kvr", first});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_TRUE(std::filesystem::exists(first));
    const ToolRun regen = RunTool({"--regen", first, second, "--hash"});
    ASSERT_EQ(regen.status, 0) << regen.err;
    ASSERT_EQ(regen.out.size(), 65u);
    EXPECT_EQ(RunTool({"--regen", first, second, "--hash"}).out, regen.out);
    const ToolRun hashed = RunTool({"--hash", second});
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    EXPECT_EQ(RunTool({"--hash", second}).out, hashed.out);
}

// Wrong command lines, unreadable scenes, scenes without a bot and unwritable outputs are
// told on the error stream with the path, each with its own status.
TEST(BotRegenTool, FailuresAreToldWithThePath) {
    TempFolder folder;
    EXPECT_EQ(RunTool({}).status, BotToolUsage);
    EXPECT_EQ(RunTool({"--regen", "a.kvr"}).status, BotToolUsage);
    EXPECT_EQ(RunTool({"--regen", "a.kvr", "b.kvr", "--other"}).status, BotToolUsage);

    const std::string missing = (folder.Path() / "missing.kvr").string();
    const ToolRun unread = RunTool({"--hash", missing});
    EXPECT_EQ(unread.status, BotToolUnreadable);
    EXPECT_NE(unread.err.find("missing.kvr"), std::string::npos) << unread.err;

    const ToolRun botless =
        RunTool({"--regen", Corpus + "legacy_flags.kvr", (folder.Path() / "out.kvr").string()});
    EXPECT_EQ(botless.status, BotToolNoBot);
    EXPECT_NE(botless.err.find("legacy_flags.kvr"), std::string::npos) << botless.err;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out.kvr"));

    const std::string unwritable = (folder.Path() / "no-such-folder" / "out.kvr").string();
    const ToolRun unsaved = RunTool({"--regen", RegenScenes + "line_two_seeds.kvr", unwritable});
    EXPECT_EQ(unsaved.status, BotToolNotSaved);
    EXPECT_NE(unsaved.err.find("no-such-folder"), std::string::npos) << unsaved.err;
}

}  // namespace

// The player's action script: the main job's own script reads whole; each
// kind of bad line is refused with its line and reason; the file's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/ActionScript.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestPaths.h"

TEST(ActionScript, TheMainJobsScriptReadsEveryStepWithItsValue)
{
    std::vector<ActionStep> steps;
    std::string error;
    ASSERT_TRUE(LoadActionScript(std::string(orvex::test::TestDataDir()) + "/../../tools/Demo/main-job.actions", steps, error)) << error;
    std::vector<std::string> words;
    for (const ActionStep& step : steps)
        words.push_back(step.word);
    EXPECT_EQ(words, (std::vector<std::string>{"home", "camera", "found", "frames", "downloaded", "animating", "record",
                                               "stop", "save", "close", "back", "quit"}));
    EXPECT_EQ(steps[2].name, "ToyCard");
    EXPECT_EQ(steps[3].amount, 30);
    EXPECT_EQ(steps[6].amount, 5);
    EXPECT_EQ(steps.back().verb, ActionVerb::kQuit);
}

TEST(ActionScript, BadLinesAreRefusedWithTheirLineAndReason)
{
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"home\nfly\n", "line 2: unknown step \"fly\""},
        {"home 3\n", "line 1: too many values for \"home\""},
        {"found A B\n", "line 1: too many values for \"found\""},
        {"record\n", "line 1: \"record\" needs a number"},
        {"frames 2.5\n", "line 1: \"frames\" takes a whole number 1 to 100000, not \"2.5\""},
        {"frames 0\n", "line 1: \"frames\" takes a whole number 1 to 100000, not \"0\""},
        {"wait -1\n", "line 1: \"wait\" takes a number 0 to 600, not \"-1\""},
        {"wait 1e3\n", "line 1: \"wait\" takes a number 0 to 600, not \"1e3\""},
        {"wait nan\n", "line 1: \"wait\" takes a number 0 to 600, not \"nan\""},
        {"record 601\n", "line 1: \"record\" takes a number 0 to 600, not \"601\""},
        {"quit\n# done\nhome\n", "line 3: \"home\" after quit"},
        {"# nothing\n\n   \n", "the action script has no step"},
        {"", "the action script has no step"},
    };
    for (const auto& row : cases)
    {
        std::vector<ActionStep> steps;
        std::string error;
        EXPECT_FALSE(ParseActionScript(row.text, steps, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
    std::vector<ActionStep> steps;
    std::string error;
    ASSERT_TRUE(ParseActionScript("  home   # the home screen\r\nwait 0.5\nfound\n", steps, error)) << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].amount, 0.5);
    EXPECT_EQ(steps[1].line, 2);
    EXPECT_TRUE(steps[2].name.empty());
}

TEST(ActionScript, AFileMissingNotRegularOrTooLargeIsRefused)
{
    const std::string root = orvex::test::GetTestFolders().root;
    std::vector<ActionStep> steps;
    std::string error;
    EXPECT_FALSE(LoadActionScript(root + "/none.actions", steps, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    EXPECT_FALSE(LoadActionScript(root, steps, error));
    EXPECT_NE(error.find("is not a file"), std::string::npos) << error;
    ASSERT_TRUE(orvex::test::WriteTestFile(root + "/big.actions", std::string(kMaxActionScriptBytes + 1, '#')));
    EXPECT_FALSE(LoadActionScript(root + "/big.actions", steps, error));
    EXPECT_NE(error.find("larger than 65536 bytes"), std::string::npos) << error;
    ASSERT_TRUE(orvex::test::WriteTestFile(root + "/bad.actions", "home\nnope\n"));
    EXPECT_FALSE(LoadActionScript(root + "/bad.actions", steps, error));
    EXPECT_EQ(error, root + "/bad.actions: line 2: unknown step \"nope\"");
}

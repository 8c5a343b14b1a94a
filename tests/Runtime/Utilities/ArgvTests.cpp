/*
 * Checks how switches and option values are found in the program's argument list. SetupArgv
 * installs the list for the whole process, and the query functions then read it, so each check
 * depends on the latest SetupArgv call. The array passed in must outlive the queries, because its
 * pointer is kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Utilities/Argv.h"

namespace
{
using Strings = std::vector<std::string>;
}

TEST(Argv, SwitchesMatchOneHyphenInAnyCase)
{
    struct Case
    {
        std::vector<const char*> args;
        bool human;
        bool unitTests;
    };
    const Case cases[] = {
        {{"/bin/player"}, true, false},
        {{"/bin/player", "-BatchMode"}, false, false},
        {{"/bin/player", "-batchmode"}, false, false},
        {{"/bin/player", "--batchmode"}, true, false},
        {{"/bin/player", "batchmode"}, true, false},
        {{"/bin/player", "-AUTOMATED"}, false, false},
        {{"/bin/player", "-rununittests"}, true, true},
        {{"-batchmode"}, false, false},  // the program path takes part in the search
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.back());
        // The case table lives until the loop ends, so the kept pointer stays valid for the
        // queries below.
        SetupArgv(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(c.human, IsHumanControllingUs());
        EXPECT_EQ(c.unitTests, IsRunningUnitTests());
        EXPECT_EQ(static_cast<int>(c.args.size()), GetArgc());
        EXPECT_EQ(c.args.data(), GetArgv()) << "the vector is kept, not copied";
    }
}

TEST(Argv, OptionValuesRunToTheNextHyphen)
{
    // "-level" collects "3" and "4" and stops at "-x". "-x" is followed at once by another hyphen,
    // so it has no values.
    const char* args[] = {"/bin/player", "-level", "3", "4", "-x", "-Name", "first", "-name", "second"};
    SetupArgv(9, args);
    EXPECT_EQ((Strings{"3", "4"}), GetValuesForARGV("level"));
    EXPECT_EQ((Strings{"3", "4"}), GetValuesForARGV("LEVEL"));
    EXPECT_EQ(Strings{}, GetValuesForARGV("x"));
    EXPECT_EQ(Strings{}, GetValuesForARGV("missing"));
    EXPECT_EQ((Strings{"first"}), GetValuesForARGV("name")) << "only the first occurrence counts";
    EXPECT_EQ("3", GetFirstValueForARGV("level"));
    EXPECT_EQ("", GetFirstValueForARGV("x"));
    EXPECT_EQ("", GetFirstValueForARGV("missing"));

    // An empty list replaces the previous one, so "level" is no longer found.
    SetupArgv(0, nullptr);
    EXPECT_EQ(Strings{}, GetValuesForARGV("level"));
    EXPECT_TRUE(IsHumanControllingUs());
}

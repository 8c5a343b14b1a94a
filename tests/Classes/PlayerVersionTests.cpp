/*
 * Checks the fixed start and the closing bracket of the player's version line, not its middle.
 */
#include <gtest/gtest.h>

#include <string>

#include "Classes/PlayerVersion.h"

TEST(PlayerVersion, LineNamesEngineVersionAndPlatform)
{
    const std::string line = GetPlayerVersionLine();
    EXPECT_EQ(0u, line.rfind("Orvex player 5.1.1f1 (Linux-", 0)) << line;
    EXPECT_EQ(')', line.back());
}

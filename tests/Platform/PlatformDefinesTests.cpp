/*
 * Checks that the compile-time platform defines agree with the running build, comparing the
 * claimed byte order with real memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/PlatformDefines.h"

TEST(PlatformDefines, DescribeA64BitLittleEndianLinuxBuild)
{
    EXPECT_EQ(64, orvex::platform::GetPointerBits());
    EXPECT_EQ(1, ORVEX_64BIT);
    EXPECT_EQ(1, ORVEX_LITTLE_ENDIAN);
    const uint32_t word = 0x01020304u;
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    EXPECT_EQ(0x04, bytes[0]) << "the defines claim little-endian";

    const std::string name = orvex::platform::GetPlatformName();
    // Searching backwards from position 0 can match only at the start, making this a prefix test.
    EXPECT_EQ(0u, name.rfind("Linux-", 0)) << name;
    EXPECT_NE(std::string::npos, name.find("headless")) << name;
}

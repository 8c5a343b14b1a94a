/*
 * Checks the random identifiers and the monotonic clock, including the override of its
 * tick-to-nanosecond ratio.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "Platform/PlatformTime.h"
#include "Platform/PlatformUUID.h"

TEST(PlatformUUID, RandomVersionFourIdentifiers)
{
    uint8_t a[16], b[16];
    orvex::platform::CreateUUIDBytes(a);
    orvex::platform::CreateUUIDBytes(b);
    EXPECT_NE(0, std::memcmp(a, b, 16));
    for (const uint8_t* id : {a, b})
    {
        // The version is the high half of byte 6 and the variant the top two bits of byte 8; the
        // remaining bits are random and masked off.
        EXPECT_EQ(0x40, id[6] & 0xF0) << "version 4";
        EXPECT_EQ(0x80, id[8] & 0xC0) << "RFC 4122 variant";
    }
}

TEST(PlatformTime, MonotonicNanosecondTicks)
{
    const orvex::platform::TimebaseInfo info = orvex::platform::GetTimebaseInfo();
    EXPECT_EQ(1u, info.numer);
    EXPECT_EQ(1u, info.denom);

    const uint64_t before = orvex::platform::GetMonotonicTicks();
    timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
    const uint64_t after = orvex::platform::GetMonotonicTicks();
    EXPECT_GE(after - before, 2000000u) << "ticks are nanoseconds";

    orvex::platform::SetTimebaseInfoForTests(125, 3);
    const orvex::platform::TimebaseInfo phone = orvex::platform::GetTimebaseInfo();
    EXPECT_EQ(125u, phone.numer);
    EXPECT_EQ(3u, phone.denom);
    // The override outlasts the test that sets it, so 1/1 is put back for whatever runs later in
    // this process.
    orvex::platform::SetTimebaseInfoForTests(1, 1);
}

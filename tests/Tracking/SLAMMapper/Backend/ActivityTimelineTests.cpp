// The activity timeline's codes by millisecond and its file; the
// native-thread hooks without and with the platform's extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/NativeThread.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;

class ActivityTimelines : public orvex::test::TempFolderTest
{
protected:
    ActivityTimelines() : TempFolderTest("timeline") {}
};

KitTimestamp After(const ActivityTimeline& timeline, double seconds)
{
    return KitTimestamp::fromNanoseconds(timeline.startTime().toNanoseconds() + int64_t(seconds * 1e9));
}

TEST_F(ActivityTimelines, MarksFillFourBitsAMillisecondUpToTheLimitAndAreWritten)
{
    SmartPtr<ActivityTimeline> timeline(new ActivityTimeline());
    timeline->markAt(KitTimestamp::now(), true, 0);  // not enabled: ignored
    EXPECT_EQ(timeline->longestTime(), 0);
    ASSERT_TRUE(timeline->enable("backend", 2));
    EXPECT_FALSE(ActivityTimeline().enable("x", -1));
    // Milliseconds 0 and 1 share byte 0; the later mark of a millisecond wins.
    timeline->markAt(After(*timeline, 0.0), true, 0);
    timeline->markAt(After(*timeline, 0.001), false, 3);
    timeline->markAt(After(*timeline, 0.0052), true, 0);
    timeline->markAt(After(*timeline, 0.0049), false, 15);  // 15 or more is 14
    EXPECT_EQ(timeline->codeAt(0), 13);
    EXPECT_EQ(timeline->codeAt(1), 3);
    EXPECT_EQ(timeline->codeAt(5), 14);
    // At the limit exactly it is kept; just after, ignored.
    timeline->markAt(After(*timeline, 2.0), true, 0);
    EXPECT_EQ(timeline->codeAt(2000), 13);
    timeline->markAt(After(*timeline, 2.001), true, 0);
    EXPECT_EQ(timeline->longestTime(), 2000);

    const std::string path = folder + "/timeline.bin";
    ASSERT_TRUE(timeline->write(StoragePath(path.c_str(), kStorageFull)));
    const std::string file = orvex::test::ReadTextFile(path);
    ASSERT_EQ(file.size(), 8 + 4 + 1001u);
    EXPECT_EQ(file.substr(0, 8), std::string("backend") + '\0');
    EXPECT_EQ(uint8_t(file[8]), 1001 & 0xFF);
    EXPECT_EQ(uint8_t(file[9]), 1001 >> 8);
    EXPECT_EQ(uint8_t(file[12]), 0x3D);  // 13 low, 3 high
    EXPECT_FALSE(timeline->write(StoragePath((folder + "/absent/t.bin").c_str(), kStorageFull)));
}

// The back end writes its timeline when it goes, only when it recorded
// past its first second.
TEST_F(ActivityTimelines, TheBackEndWritesItsTimelineOnlyWhenItRecorded)
{
    const std::string path = folder + "/backend.timeline";
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.backend.timelineFile = StoragePath(path.c_str(), kStorageFull);
    {
        SmartPtr<SLAMMapperBackend> quiet(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        quiet->enqueueCommand(new EmptyMapCommand(), true);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        SmartPtr<SLAMMapperBackend> busy(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        ASSERT_TRUE(busy->timeline().enable("backend", 10));
        busy->timeline().markAt(After(busy->timeline(), 1.5), false, 0);
    }
    EXPECT_EQ(orvex::test::ReadTextFile(path).size(), 8 + 4 + 5001u);
}

// Saving, as the owners do when they go: only a timeline marked past its
// first second, to a path given, and a short write answers false.
TEST_F(ActivityTimelines, SaveWritesOnlyPastTheFirstSecond)
{
    const std::string path = folder + "/saved.timeline";
    ActivityTimeline timeline;
    EXPECT_FALSE(timeline.save(StoragePath(path.c_str(), kStorageFull)));  // never enabled
    ASSERT_TRUE(timeline.enable("frontend", 3));
    timeline.markAt(After(timeline, 0.999), false, 0);
    EXPECT_FALSE(timeline.save(StoragePath(path.c_str(), kStorageFull)));
    EXPECT_FALSE(std::filesystem::exists(path));
    timeline.markAt(After(timeline, 1.0), true, 0);
    EXPECT_FALSE(timeline.save(StoragePath()));
    EXPECT_FALSE(timeline.save(StoragePath((folder + "/absent/t.bin").c_str(), kStorageFull)));
    ASSERT_TRUE(timeline.save(StoragePath(path.c_str(), kStorageFull)));
    const std::string file = orvex::test::ReadTextFile(path);
    ASSERT_EQ(file.size(), 9 + 4 + 1501u);
    EXPECT_EQ(file.substr(0, 9), std::string("frontend") + '\0');
    EXPECT_EQ(uint8_t(file[9 + 4 + 500]), 13);  // millisecond 1000, waiting
}

int Succeeds()
{
    return 0;
}
int Fails()
{
    return -1;
}

TEST(NativeThreads, HooksNeedTheExtensionAndItsFunctions)
{
    // This platform offers neither.
    EXPECT_FALSE(activateNativeThread());
    EXPECT_FALSE(deactivateNativeThread());
    const PLExtensionPair table[] = {{"aract", reinterpret_cast<PLExtensionFunction>(&Succeeds)},
                                     {"ardct", reinterpret_cast<PLExtensionFunction>(&Fails)},
                                     {nullptr, nullptr}};
    const PLExtensionPair* previous = PLSwapExtensionTable(table);
    EXPECT_TRUE(CallNativeThreadHook("AR_EXT_BX_VRIX xAR_EXT_BX_NATIVETHREADS", "aract"));
    EXPECT_FALSE(CallNativeThreadHook("AR_EXT_BX_NATIVETHREAD", "ardct"));  // answers -1
    EXPECT_FALSE(CallNativeThreadHook("AR_EXT_BX_NATIVETHREAD", "arxyz"));
    EXPECT_FALSE(CallNativeThreadHook("AR_EXT_BX_VRIX", "aract"));
    EXPECT_FALSE(activateNativeThread());  // the list still lacks the extension
    PLSwapExtensionTable(previous);
}
}

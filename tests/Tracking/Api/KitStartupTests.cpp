#include <gtest/gtest.h>

#include <string>

#include "Platform/Media/Capture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/KitStartup.h"
#include "Tracking/Api/StartupDriver.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/UsageEvents.h"

namespace
{
using namespace VRIX;

// A context source that has no context to give, used to make init fail at that step.
const PLPlatformContext* NoContext()
{
    return nullptr;
}

// The stand-in trackers' factories listed but not registered: init registers them.
class KitStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        TrackerRegistry::instance().deinit();
    }
    void TearDown() override
    {
        // Runs whether or not the test left the kit up, so deinit has to accept a kit that never
        // started or is already down.
        VRIX::deinit();
        setDigitalEyewearMode(false);
        setPlatformContextSource(nullptr);
        EyewearSubsystem::instance().setTestDevice(nullptr);
        orvex::test::ResetTrackingApi();
    }
    static bool Logged(const orvex::test::KitLogCapture& log, const std::string& text)
    {
        // The text must be the end of the line, so a prefix is allowed but nothing may follow. The
        // length is tested first because the subtraction is unsigned and would wrap for a shorter
        // line.
        for (const auto& line : log.Lines())
            if (line.text.size() >= text.size() && line.text.compare(line.text.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
};

TEST_F(KitStartupTest, InitBringsTheKitUpAndDeinitTakesItDown)
{
    orvex::test::KitLogCapture log;
    ASSERT_EQ(VRIX::init(), kInitSuccess);
    EXPECT_TRUE(isInitialized());
    EXPECT_TRUE(Logged(log, "VRIX SDK version 4.2.3"));
    ASSERT_NE(currentDeviceProfile(), nullptr);
    ASSERT_NE(usageEventSender(), nullptr);
    // Joining the calls into one string checks their order and their number in a single
    // comparison.
    std::string calls;
    for (const KitString& call : usageEventSender()->calls())
        calls += std::string(call.c_str()) + ";";
    EXPECT_EQ(calls, "construct;setDeviceIdentifier;init event;");
    EXPECT_FALSE(usageEventSender()->includesEnvironmentDetails());  // native
    EXPECT_EQ(PLGetPlatformContext()->renderingInterface, kPLRenderingGLES2);
    // Starting a tracker shows that init registered the factories, and it gives deinit a live
    // tracker to take down.
    ASSERT_NE(TrackerManager::instance().initTracker(MarkerTracker::getClassType()), nullptr);

    VRIX::deinit();
    EXPECT_FALSE(isInitialized());
    EXPECT_FALSE(TrackerManager::exists());
    EXPECT_FALSE(RemoteConfigClient::exists());
    // The registry has to be empty for the second init below to succeed, since factories that are
    // already registered make init fail.
    EXPECT_EQ(TrackerRegistry::instance().pairCount(), 0u);
    EXPECT_EQ(usageEventSender(), nullptr);
    EXPECT_EQ(currentDeviceProfile(), nullptr);

    // Once more: the factories are taken again.
    EXPECT_EQ(VRIX::init(), kInitSuccess);
}

TEST_F(KitStartupTest, EachRefusalHasItsCodeAndLeavesTheFlagClear)
{
    struct Case
    {
        const char* name;
        void (*arrange)();
        int32_t result;
        const char* error;
    };
    const Case cases[] = {
        {"no context", [] { setPlatformContextSource(&NoContext); }, kInitError, nullptr},
        {"unsupported device",
         [] {
             // The remote configuration client hands this profile to init, which is how a case
             // decides what device the kit believes it runs on.
             SmartPtr<DeviceProfile> profile(new DeviceProfile());
             profile->supported = false;
             RemoteConfigClient::instance().answers.profile = profile;
         },
         kInitDeviceNotSupported, "VRIX ERROR : Device is not supported!"},
        {"eyewear absent", [] { setDigitalEyewearMode(true); }, kInitExternalDeviceNotDetected, nullptr},
        {"eyewear without identity",
         [] {
             // The forced display match gets init past the point where the previous case stops, so
             // the result is the general error with its message and not the missing-device code.
             setDigitalEyewearMode(true);
             SmartPtr<DeviceProfile> profile(new DeviceProfile());
             profile->eyewear.displayType = 1;
             RemoteConfigClient::instance().answers.profile = profile;
             EyewearSubsystem::instance().setDisplayMatchForTests(true);
         },
         kInitError, "The Vesprin SDK for Digital Eyewear cannot be used on this device"},
        {"factory refused", [] { ASSERT_TRUE(registerTrackerFactories()); }, kInitError, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Arranged before the capture opens, so that only what is logged from here on is searched.
        c.arrange();
        orvex::test::KitLogCapture log;
        EXPECT_EQ(VRIX::init(), c.result);
        EXPECT_FALSE(isInitialized());
        if (c.error != nullptr)
        {
            EXPECT_TRUE(Logged(log, c.error));
        }
        // The fixture's own steps are run by hand between cases, as one case's arrangement would
        // otherwise decide the next one's result. TearDown therefore runs once more after the last
        // case and must bear repeating.
        TearDown();
        SetUp();
    }
}

// The start-up driver runs the kit's init once access is granted; a refusal
// never reaches it.
TEST_F(KitStartupTest, TheDriverStartsTheKit)
{
    namespace media = orvex::media;
    // With no start-up function set, the driver falls back to the kit's own init, as the granted
    // case below shows.
    setKitStartup(nullptr);
    media::SetCameraAccessReply(media::CameraAccessReply::kRefuse);
    EXPECT_EQ(initVRIXiOS(1), -3);
    // Waiting for the outstanding answers before looking at the flag means that a start triggered
    // late by the refusal would be noticed too.
    media::WaitForCameraAccessAnswers();
    EXPECT_FALSE(isInitialized());
    media::SetCameraAccessReply(media::CameraAccessReply::kGrant);
    EXPECT_EQ(initVRIXiOS(1), 0);
    media::WaitForCameraAccessAnswers();
    EXPECT_TRUE(isInitialized());
}
}

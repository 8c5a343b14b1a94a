/*
 * Exercises the screen manager through the functions the shell calls (surface size, rendering
 * size, autorotation) and through its own interface. A test normally records a request first and
 * then reports a surface with OrvexUpdateSurfaceSize, which settles the orientation and the
 * rendering size. The manager is a single global object, made in SetUp and released in TearDown,
 * so each test works on a new one. The remaining tests cover the sleep timeout, the player
 * settings and the hidden blit texture.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/LogCapture.h"

namespace screen_manager_tests
{
using orvex::test::LogCapture;

// The comma expression registers the classes during static initialisation, before a test runs.
// Object::Produce needs PlayerSettings to be registered by then.
const bool g_SettingsClassesRegistered = (RegisterSettingsClasses(), true);

// Every test starts from a portrait surface without requests.
class ScreenManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitScreenManager();
        screen = &GetScreenManager();
        screen->RequestOrientation(kPortrait);
        screen->RequestResolution(0, 0, -1, -1);
        // Uses up the request just made, so that a test starts with nothing pending;
        // RequestsAreAppliedOnce relies on this with its first check.
        screen->ApplyRequestedResolution();
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
    }
    void TearDown() override { ReleaseScreenManager(); }
    ScreenManager* screen = nullptr;
};

// The shape of the surface outweighs the reported orientation: 1136 x 640 reported as portrait
// becomes landscape left. A requested size keeps its two numbers but is turned to match the
// content, so 1024 x 768 on a portrait surface renders at 768 x 1024. Without a request the
// surface size is used as it is.
TEST_F(ScreenManagerTest, SurfaceUpdatesFollowTheSizeAndTurnTheRequestedSize)
{
    struct Case
    {
        const char* name;
        int requestedOrientation;
        int requestWidth, requestHeight;  // 0: none
        int surfaceWidth, surfaceHeight, reportedOrientation;
        int expectedOrientation;
        int renderingWidth, renderingHeight;
    } cases[] = {
        {"portrait as reported", kPortrait, 0, 0, 640, 1136, kPortrait, kPortrait, 640, 1136},
        {"a wide portrait is landscape left", kPortrait, 0, 0, 1136, 640, kPortrait, kLandscapeLeft, 1136,
         640},
        {"a wide upside down is landscape right", kPortrait, 0, 0, 1136, 640, kPortraitUpsideDown, kLandscapeRight,
         1136, 640},
        {"a tall landscape left is upside down", kPortrait, 0, 0, 640, 1136, kLandscapeLeft, kPortraitUpsideDown,
         640, 1136},
        {"a tall landscape right is portrait", kPortrait, 0, 0, 640, 1136, kLandscapeRight, kPortrait, 640, 1136},
        {"a requested size turns to portrait", kPortrait, 1024, 768, 640, 1136, kPortrait, kPortrait, 768, 1024},
        {"and back to landscape", kPortrait, 768, 1024, 1136, 640, kLandscapeLeft, kLandscapeLeft, 1024,
         768},
        // Rotating with the device: the request stays and follows the content.
        {"auto-rotation", kAutoRotation, 1024, 768, 640, 1136, kPortrait, kPortrait, 768, 1024},
        {"auto-rotation turned", kAutoRotation, 0, 0, 1136, 640, kLandscapeRight, kLandscapeRight, 1136,
         640},
    };
    // The rows share one manager, so each sets both requests anew before it reports its surface.
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        screen->RequestOrientation(row.requestedOrientation);
        screen->RequestResolution(row.requestWidth, row.requestHeight, -1, -1);
        EXPECT_EQ(row.expectedOrientation,
                  OrvexUpdateSurfaceSize(row.surfaceWidth, row.surfaceHeight, row.reportedOrientation));
        EXPECT_EQ(row.expectedOrientation, screen->GetScreenOrientation());
        EXPECT_EQ(row.requestedOrientation == kAutoRotation, OrvexShouldAutorotate());
        // Despite its name this returns the orientation that was settled, not the one asked for:
        // the second row asks for portrait and gets landscape left.
        EXPECT_EQ(row.expectedOrientation, OrvexRequestedScreenOrientation());
        // Both ways of asking for the size must agree, the one for the shell and the one on the
        // manager.
        int width = 0, height = 0;
        OrvexGetRenderingSize(&width, &height);
        EXPECT_EQ(row.renderingWidth, width);
        EXPECT_EQ(row.renderingHeight, height);
        EXPECT_EQ(row.renderingWidth, screen->GetWidth());
        EXPECT_EQ(row.renderingHeight, screen->GetHeight());
    }
    // Orientation 0 only stores the surface.
    EXPECT_EQ(0, OrvexUpdateSurfaceSize(320, 480, 0));
    EXPECT_EQ(0, screen->GetScreenOrientation());
}

TEST_F(ScreenManagerTest, RequestsAreAppliedOnce)
{
    EXPECT_FALSE(screen->ApplyRequestedResolution());
    // A size of -1 leaves the current one alone, so the request counts as applied while the screen
    // stays at 640 x 1136.
    screen->RequestResolution(-1, -1, 1, -1);
    EXPECT_TRUE(screen->ApplyRequestedResolution());
    EXPECT_FALSE(screen->ApplyRequestedResolution());
    const ScreenResolution current = screen->GetCurrentResolution();
    EXPECT_EQ(640, current.width);
    EXPECT_EQ(1136, current.height);
    EXPECT_EQ(60, current.refreshRate);
    // The call reports success but changes nothing here; the width is still 640 afterwards.
    EXPECT_EQ(1, screen->SetResolutionImmediate(320, 480, true, 60));
    EXPECT_EQ(640, screen->GetWidth());

    // The shell can also set the size directly, without an orientation and without a pending
    // request.
    OrvexSetScreenSize(750, 1334);
    EXPECT_EQ(750, screen->GetWidth());
    EXPECT_EQ(1334, screen->GetHeight());
}

// A request for 1024 x 768 must not live on in the next manager. If it did, the layout at the end
// would give 768 x 1024 instead of 640 x 1136.
TEST_F(ScreenManagerTest, ARequestedSizeGoesWithTheManager)
{
    screen->RequestOrientation(kLandscapeLeft);
    screen->RequestResolution(1024, 768, -1, -1);
    OrvexUpdateSurfaceSize(1136, 640, kLandscapeLeft);
    // Makes sure the request had taken effect, since otherwise the rest of the test would prove
    // nothing.
    ASSERT_EQ(1024, screen->GetWidth());
    ReleaseScreenManager();
    InitScreenManager();
    // The old pointer refers to the released manager and has to be fetched again.
    screen = &GetScreenManager();
    // No size until the shell's next layout, which alone decides it.
    int width = -1, height = -1;
    // Both variables start at -1, so the zeros checked next were really written by the call.
    OrvexGetRenderingSize(&width, &height);
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, height);
    EXPECT_EQ(kPortrait, OrvexUpdateSurfaceSize(640, 1136, kPortrait));
    EXPECT_EQ(640, screen->GetWidth());
    EXPECT_EQ(1136, screen->GetHeight());
    EXPECT_FALSE(OrvexShouldAutorotate());
}

TEST_F(ScreenManagerTest, PlatformAnswersOfTheShellScreen)
{
    LogCapture log;
    // The call logs an error and is otherwise ignored, so the orientation stays portrait.
    screen->SetScreenOrientation(kLandscapeLeft);
    EXPECT_TRUE(log.Contains("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n"));
    EXPECT_EQ(kPortrait, screen->GetScreenOrientation());

    SetIdleTimerEnabled(true);
    // The timeout is derived from the idle timer: with the timer on it reads 15, with it off -1.
    // Setting -1 switches the timer off, and setting 30 switches it on again.
    EXPECT_EQ(15, screen->GetSleepTimeout());
    screen->SetSleepTimeout(-1);
    EXPECT_FALSE(IsIdleTimerEnabled());
    EXPECT_EQ(-1, screen->GetSleepTimeout());
    screen->SetSleepTimeout(30);
    EXPECT_TRUE(IsIdleTimerEnabled());

    EXPECT_EQ(-1.0f, screen->GetDPI());  // until the shell knows the device
    screen->SetWindowFocus(false);
    EXPECT_FALSE(screen->GetWindowFocus());
}

TEST_F(ScreenManagerTest, AutorotationFromThePlayerSettings)
{
    PlayerSettings* settings =
        static_cast<PlayerSettings*>(Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kPlayerSettings, settings);
    // The four values alternate within both pairs, so mixing up two neighbouring directions would
    // fail the checks below.
    settings->allowedAutorotateToPortrait = true;
    settings->allowedAutorotateToPortraitUpsideDown = false;
    settings->allowedAutorotateToLandscapeRight = true;
    settings->allowedAutorotateToLandscapeLeft = false;
    screen->ApplyAllowedAutorotationSettings();
    EXPECT_EQ(kAutorotateToPortrait | kAutorotateToLandscapeRight, screen->GetAutorotationFlags());
    EXPECT_TRUE(OrvexIsAutorotationAllowed(kPortrait));
    EXPECT_FALSE(OrvexIsAutorotationAllowed(kPortraitUpsideDown));
    EXPECT_FALSE(OrvexIsAutorotationAllowed(kLandscapeLeft));
    EXPECT_TRUE(OrvexIsAutorotationAllowed(kLandscapeRight));
    // Clears one direction at run time, directly on the manager and without going back to the
    // settings.
    screen->SetAllowedAutorotation(kAutorotateToLandscapeRight, false);
    EXPECT_FALSE(OrvexIsAutorotationAllowed(kLandscapeRight));

    // The settings and the screen manager have separate enumerations for orientations, so each
    // pair lists the settings constant and the runtime constant it must turn into.
    const int requests[][2] = {{PlayerSettings::kPortrait, kPortrait},
                               {PlayerSettings::kPortraitUpsideDown, kPortraitUpsideDown},
                               {PlayerSettings::kLandscapeRight, kLandscapeRight},
                               {PlayerSettings::kLandscapeLeft, kLandscapeLeft},
                               {PlayerSettings::kAutoRotation, kAutoRotation}};
    for (const auto& request : requests)
    {
        screen->ApplyDefaultScreenOrientation(request[0]);
        EXPECT_EQ(request[1], screen->GetRequestedOrientation()) << request[0];
    }
    DestroySingleObject(settings);
}

TEST_F(ScreenManagerTest, TheBlitTextureIsMadeOnceAndHidden)
{
    GfxDeviceNull device;
    // The texture registers with the current device and unregisters when it is destroyed, so the
    // device has to be in place first and removed last.
    SetGfxDevice(&device);
    LowerResBlitTexture& texture = screen->GetLowerResBlitTexture();
    EXPECT_EQ(&texture, &screen->GetLowerResBlitTexture());
    EXPECT_EQ(61u, texture.GetHideFlags());
    EXPECT_LT(texture.GetInstanceID(), 0);
    EXPECT_NE(0u, texture.GetTextureID().m_ID);
    EXPECT_EQ(kTexDim2D, texture.GetDimension());
    texture.SetSize(320, 200);
    EXPECT_EQ(320, texture.GetDataWidth());
    // The texel size is the reciprocal of the size given to SetSize, 1/320 and 1/200, and must
    // follow it.
    EXPECT_FLOAT_EQ(1.0f / 320.0f, texture.GetTexelSizeX());
    EXPECT_FLOAT_EQ(1.0f / 200.0f, texture.GetTexelSizeY());

    // Copied now, because the reference is dead after the next line and the ID is still needed for
    // the comparison.
    const InstanceID id = texture.GetInstanceID();
    DestroySingleObject(&texture);
    EXPECT_EQ(1, device.GetCounters().unregisteredTextures);
    EXPECT_NE(id, screen->GetLowerResBlitTexture().GetInstanceID());  // made again
    // Destroys the second texture while the device still exists.
    DestroySingleObject(&screen->GetLowerResBlitTexture());
    SetGfxDevice(nullptr);
}
}

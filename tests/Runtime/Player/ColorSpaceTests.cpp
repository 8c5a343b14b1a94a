#include <gtest/gtest.h>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Utilities/Argv.h"
#include "tests/support/GLTestContext.h"

// A project in linear colour renders in linear colour once a device that
// reads and writes sRGB has started, and in gamma before any device and on
// one without that capability.
TEST(ColorSpace, FollowsTheStartedDevicesSRGBCapability)
{
    ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
    PlayerSettings* settings = static_cast<PlayerSettings*>(Object::Produce(129, 0, kMemBaseObject, kCreateDefault));
    ASSERT_NE(nullptr, settings);
    settings->m_ActiveColorSpace = 1;
    SetManagerInContext(kPlayerSettings, settings);
    EXPECT_EQ(0, GetActiveColorSpace()) << "no device yet";

    SetSelectedGraphicsAPI(kGfxAPIOpenGLES3);
    ASSERT_TRUE(InitializeGfxDevice());
    EXPECT_EQ(1, GetActiveColorSpace()) << "OpenGL ES 3 reads and writes sRGB";
    CleanupGfxDevice();
    EXPECT_EQ(0, GetActiveColorSpace());

    // OpenGL ES 2 without its extensions has no sRGB.
    const char* arguments[] = {"player", "-no-extensions"};
    SetupArgv(2, arguments);
    SetSelectedGraphicsAPI(kGfxAPIOpenGLES2);
    ASSERT_TRUE(InitializeGfxDevice());
    EXPECT_EQ(0, GetActiveColorSpace());
    CleanupGfxDevice();
    SetSelectedGraphicsAPI(kGfxAPINone);
    SetupArgv(0, nullptr);

    SetManagerInContext(kPlayerSettings, nullptr);
    DestroySingleObject(settings);
}

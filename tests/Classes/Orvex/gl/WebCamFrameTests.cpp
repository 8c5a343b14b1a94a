#include <gtest/gtest.h>

#include "GLShellFixture.h"
#include "Runtime/Audio/WebCamTexture.h"
#include "Runtime/GfxDevice/GfxDeviceGLES.h"

using namespace orvex::test;

namespace
{
TEST(WebCamFrame, TheRecordTakesTheFrameAndTheDeviceDrawsItForTheTexture)
{
    StartGLShell();
    WebCamTextureCaptureRecord record;
    record.textureID = GetGfxDevice().AllocateTextureID();
    GetWebCamFrameCallback()(42, &record);
    EXPECT_EQ(record.lastTexture, 42);
    EXPECT_TRUE(record.newFrame);
    EXPECT_EQ(GetGfxDevice().GetNativeTextureID(record.textureID), 42u);
    GetWebCamFrameCallback()(0, nullptr);  // no record: nothing to do
}
}

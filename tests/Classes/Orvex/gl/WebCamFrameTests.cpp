#include <gtest/gtest.h>

#include "GLShellFixture.h"
#include "Runtime/Audio/WebCamTexture.h"
#include "Runtime/GfxDevice/GfxDeviceGLES.h"
#include "Runtime/Graphics/Texture.h"

using namespace orvex::test;

namespace
{
TEST(WebCamFrame, TheRecordTakesTheFrameAndTheDeviceDrawsItForTheTexture)
{
    StartGLShell();
    WebCamTextureCaptureRecord record;
    record.textureID = Texture::AllocateTextureID();
    GetWebCamFrameCallback()(42, &record);
    EXPECT_EQ(record.lastTexture, 42);
    EXPECT_TRUE(record.newFrame);
    EXPECT_EQ(GetGfxDeviceGLES()->LookupTextureGLES(record.textureID), 42u);
    GetWebCamFrameCallback()(0, nullptr);  // no record: nothing to do
}
}

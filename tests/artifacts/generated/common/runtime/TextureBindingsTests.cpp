// The calls of Texture: sizes, sampling settings and the native handle.
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace binding_tests
{
namespace
{
const bool g_Texture2DClassRegistered = (RegisterTextureClasses(), true);

class TextureCallsTest : public BindingsTest
{
};

TEST_F(TextureCallsTest, SizesSettingsAndNativeHandle)
{
    const auto width = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Texture::Internal_GetWidth(OrvexEngine.Texture)");
    const auto height =
        Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Texture::Internal_GetHeight(OrvexEngine.Texture)");
    const auto setFilter =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Texture::set_filterMode(OrvexEngine.FilterMode)");
    const auto setWrap =
        Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Texture::set_wrapMode(OrvexEngine.TextureWrapMode)");
    const auto native = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Texture::GetNativeTextureID()");

    orvex::test::RecordingGfxDevice device;
    SetGfxDevice(&device);
    Texture2D* texture =
        static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32, 0, 1, 0x55));
    ScriptingObjectPtr self = WrapperOf(texture);
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(100, width(self));
    EXPECT_EQ(60, height(self));
    EXPECT_EQ(0x55, native(self));
    setFilter(self, kTexFilterNearest);
    setWrap(self, kTexWrapClamp);
    EXPECT_EQ(kTexFilterNearest, texture->GetSettings().m_FilterMode);
    EXPECT_EQ(kTexWrapClamp, texture->GetSettings().m_WrapMode);
    EXPECT_EQ(2, device.CountCalls("SetTextureParams"));

    device.UnregisterNativeTexture(texture->GetTextureID());
    DestroySingleObject(texture);
    EXPECT_EQ(kNullReference, Raised([&] { width(self); }));
    EXPECT_EQ(kNullReference, Raised([&] { setFilter(self, 0); }));
    SetGfxDevice(nullptr);
}
}
}

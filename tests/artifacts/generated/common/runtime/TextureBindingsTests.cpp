// The calls of Texture (sizes, sampling settings, the native handle) and of
// RenderTexture (creation, description, the temporary pool, the target).
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace binding_tests
{
namespace
{
// The comma expression calls RegisterTextureClasses while the statics are initialised and then
// yields true, so the registration needs no test or fixture to trigger it.
const bool g_Texture2DClassRegistered = (RegisterTextureClasses(), true);

class TextureCallsTest : public BindingsTest
{
};

// Drives one Texture2D through the calls bound for its base class and checks each result against
// the native object, then destroys the object and calls through the wrapper that is left.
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
    // Width and height differ so that a swap of the two would show, and 0x55 is the handle that
    // GetNativeTextureID must hand back.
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
    // Two settings were changed, so two device calls are expected. A setter that only stored its
    // value, or an InitTexture that also sent parameters, would change the count.
    EXPECT_EQ(2, device.CountCalls("SetTextureParams"));

    // Comes before the destroy because the ID is read from the live texture.
    device.UnregisterNativeTexture(texture->GetTextureID());
    DestroySingleObject(texture);
    // The managed wrapper outlives its native object. A getter and a setter called through it must
    // raise instead of reaching freed memory.
    EXPECT_EQ(kNullReference, Raised([&] { width(self); }));
    EXPECT_EQ(kNullReference, Raised([&] { setFilter(self, 0); }));
    // The device is a local of this test, so the global pointer is cleared before it goes out of
    // scope.
    SetGfxDevice(nullptr);
}

// A device that makes 2D colour targets of format 0 with any depth.
class RenderTextureCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.renderTexturesSupported = true;
        caps.maxRenderTextureSize = 4096;
        caps.renderTextureLevel = 2;
        caps.renderTextureFormatSupported[0] = true;
        // In binary 0x116 has bits 1, 2, 4 and 8 set and bit 3 clear, which agrees with the pool
        // test: a request for one sample is granted and one for three is refused.
        caps.renderTextureSampleMask[0] = caps.renderTextureSampleMaskSRGB[0] = 0x116;
        for (uint32_t& mask : caps.depthFormatSampleMask)
            mask = 0x116;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // Surfaces go back to the device that made them: the base clears
        // the device after destroying every object.
        RenderTexture::SetActive(nullptr);
        // Runs while the device is still installed. The pool may not exist, hence the test of the
        // pointer.
        if (TempBufferManager* pool = GetTempBufferManager())
            pool->Cleanup();
        BindingsTest::TearDown();
        // The capabilities are global state, so what SetUp wrote is undone here and does not reach
        // tests that run later.
        ResetGraphicsCaps();
    }

    // A member and not a local of SetUp, so that it lives until the fixture is destroyed, which is
    // after TearDown has given the surfaces back.
    orvex::test::RecordingGfxDevice device;
};

TEST_F(RenderTextureCallsTest, TheConstructorMakesAScriptOwnedTextureWhoseDescriptionIsFixedOnceCreated)
{
    const auto create = Bound<void (*)(ScriptingObjectPtr)>(
        "OrvexEngine.RenderTexture::Internal_CreateRenderTexture(OrvexEngine.RenderTexture)");
    const auto getWidth =
        Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.RenderTexture::Internal_GetWidth(OrvexEngine.RenderTexture)");
    const auto setWidth = Bound<void (*)(ScriptingObjectPtr, int32_t)>(
        "OrvexEngine.RenderTexture::Internal_SetWidth(OrvexEngine.RenderTexture,System.Int32)");
    const auto getHeight = Bound<int32_t (*)(ScriptingObjectPtr)>(
        "OrvexEngine.RenderTexture::Internal_GetHeight(OrvexEngine.RenderTexture)");
    const auto setHeight = Bound<void (*)(ScriptingObjectPtr, int32_t)>(
        "OrvexEngine.RenderTexture::Internal_SetHeight(OrvexEngine.RenderTexture,System.Int32)");
    const auto setDepth = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.RenderTexture::set_depth(System.Int32)");
    const auto setFormat = Bound<void (*)(ScriptingObjectPtr, int32_t)>(
        "OrvexEngine.RenderTexture::set_format(OrvexEngine.RenderTextureFormat)");
    const auto setActive =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.RenderTexture::set_active(OrvexEngine.RenderTexture)");

    ScriptingObjectPtr self = ScriptingObjectNew(EngineClass("RenderTexture"));
    EXPECT_EQ("System.NullReferenceException: (null)", Raised([&] { create(nullptr); }));
    // The managed object exists already at this point. The call attaches a native RenderTexture to
    // it, which is what the lookup on the next line finds.
    create(self);
    RenderTexture* texture = ScriptingObjectArgument<RenderTexture>(self);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(self, WrapperOf(texture));
    EXPECT_TRUE(texture->IsScriptOwned());
    EXPECT_NE(0, texture->GetInstanceID());

    setWidth(self, 64);
    setHeight(self, 32);
    EXPECT_EQ(64, getWidth(self));
    EXPECT_EQ(32, getHeight(self));
    // The depth buffer's bits choose the depth format.
    for (const auto& [bits, format] : {std::pair{24, 2}, {17, 2}, {16, 1}, {1, 1}, {0, 0}, {-8, 0}})
    {
        // Each pair is the bits asked for and the format expected: 24 and 17 give 2, 16 and 1 give
        // 1, 0 and -8 give 0, so the steps lie just above 16 and just above 0. The last pair
        // leaves the format at 0, and the check after creation relies on that.
        setDepth(self, bits);
        EXPECT_EQ(format, texture->GetDepthFormat()) << bits << " bits";
    }
    setFormat(self, RenderTexture::kFormatDefault);
    EXPECT_EQ(device.GetDefaultRTFormat(), texture->GetColorFormat());
    {
        orvex::test::LogCapture log;
        // A format out of range is reported in the log and not as an exception, so the call is
        // made without Raised.
        setFormat(self, 22);
        EXPECT_TRUE(log.Contains("Invalid RenderTextureFormat!"));
    }

    // Making the texture active is what creates its surfaces: no other call stands between the
    // setters and the IsCreated check.
    setActive(self);
    EXPECT_EQ(texture, RenderTexture::GetActive());
    ASSERT_TRUE(texture->IsCreated());
    {
        orvex::test::LogCapture log;
        // With the surfaces made, both setters must log and leave the description alone. The
        // checks below therefore still see width 64 and the depth format 0 of the last pair above.
        setWidth(self, 128);
        setDepth(self, 16);
        EXPECT_TRUE(log.Contains("Can't resize already created RenderTexture"));
        EXPECT_TRUE(log.Contains("Can't change depth format of already created RenderTexture"));
    }
    EXPECT_EQ(64, getWidth(self));
    EXPECT_EQ(0, texture->GetDepthFormat());
    // Null makes the back buffer the target.
    EXPECT_EQ("", Raised([&] { setActive(nullptr); }));
    EXPECT_EQ(nullptr, RenderTexture::GetActive());

    DestroySingleObject(texture);
    EXPECT_EQ(kNullReference, Raised([&] { getWidth(self); }));
}

// Borrows, returns and borrows again with the same description, which must give the same wrapper.
// Then it tries to return a texture that the pool never lent.
TEST_F(RenderTextureCallsTest, TemporaryTexturesComeFromThePoolAndOnlyTheyGoBack)
{
    const auto getTemporary = Bound<ScriptingObjectPtr (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>(
        "OrvexEngine.RenderTexture::GetTemporary(System.Int32,System.Int32,System.Int32,OrvexEngine.RenderTextureFormat,"
        "OrvexEngine.RenderTextureReadWrite,System.Int32)");
    const auto release = Bound<void (*)(ScriptingObjectPtr)>(
        "OrvexEngine.RenderTexture::ReleaseTemporary(OrvexEngine.RenderTexture)");
    ASSERT_NE(nullptr, GetTempBufferManager());

    // A sample count that the masks of SetUp do not contain yields null, not an exception.
    EXPECT_EQ(nullptr, getTemporary(128, 128, 24, 0, 0, 3)) << "3 samples";
    ScriptingObjectPtr first = getTemporary(128, 64, 24, 0, 0, 1);
    ASSERT_NE(nullptr, first);
    RenderTexture* texture = ScriptingObjectArgument<RenderTexture>(first);
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(128, texture->GetWidth());
    EXPECT_EQ(64, texture->GetHeight());
    EXPECT_EQ(2, texture->GetDepthFormat());
    EXPECT_FALSE(texture->IsScriptOwned()) << "only a reused texture is marked as the scripts'";

    release(first);
    EXPECT_EQ(first, getTemporary(128, 64, 24, 0, 0, 1)) << "the released texture is lent again";
    EXPECT_TRUE(texture->IsScriptOwned());
    // By the mapping tested above, 16 bits mean depth format 1 and 24 bits mean 2, so this request
    // describes a different texture from the first.
    EXPECT_NE(first, getTemporary(128, 64, 16, 0, 0, 1)) << "another depth format is another texture";

    // The capture starts only here, so messages from the pool calls above cannot disturb the count
    // of 0 that follows the release of null.
    orvex::test::LogCapture log;
    EXPECT_EQ("", Raised([&] { release(nullptr); }));
    EXPECT_EQ(0u, log.Count());
    ScriptingObjectPtr own = ScriptingObjectNew(EngineClass("RenderTexture"));
    Bound<void (*)(ScriptingObjectPtr)>(
        "OrvexEngine.RenderTexture::Internal_CreateRenderTexture(OrvexEngine.RenderTexture)")(own);
    release(own);
    EXPECT_TRUE(log.Contains("Attempting to release RenderTexture that were not gotten as a temp buffer"));
    // The refused release left this texture alive and still tied to its wrapper, so the test
    // destroys it itself.
    DestroySingleObject(ScriptingObjectArgument<RenderTexture>(own));
}
}
}

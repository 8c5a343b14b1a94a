// The calls of Texture2D: creation by the managed constructor, pixels as
// colour arrays on readable textures only, resizing and PNG encoding.
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace binding_tests
{
namespace
{
// The initialiser is there for its effect: the comma expression registers the texture classes
// during static initialisation, before a test body runs, and then yields true.
const bool g_PixelTestClassesRegistered = (RegisterTextureClasses(), true);

using CreateCall = void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingBool, ScriptingBool, void*);

// Makes textures the way a script does and gives tests the native object. The managed calls need
// the wrapper, which GetScriptingWrapper finds again from the texture, so a test can check one
// side against the other.
class Texture2DCallsTest : public BindingsTest
{
protected:
    // A new wrapper and its texture, as `new Texture2D(...)` makes them.
    Texture2D* Create(int width, int height, int format, bool mipmap, bool linear = false)
    {
        // The new wrapper has no texture until Internal_Create connects one. The native pointer is
        // then read back from the wrapper and is null if none was connected, so callers check it
        // before use.
        ScriptingObjectPtr self = ScriptingObjectNew(EngineClass("Texture2D"));
        create(self, width, height, format, mipmap, linear, nullptr);
        return ScriptingObjectArgument<Texture2D>(self);
    }
    static ScriptingArrayPtr Colors(size_t count, bool bytes)
    {
        const WellKnownScriptingClasses& classes = *GetWellKnownScriptingClasses();
        // The element size has to match the class: four bytes for color32, four floats, 16 bytes,
        // for color.
        return ScriptingArrayNew(bytes ? classes.color32 : classes.color, bytes ? 4 : 16, static_cast<int64_t>(count));
    }

    // A member initialiser runs when the fixture is constructed, which GoogleTest does before
    // SetUp. The lookup therefore cannot depend on anything SetUp makes.
    const CreateCall create = Bound<CreateCall>(
        "OrvexEngine.Texture2D::Internal_Create(OrvexEngine.Texture2D,System.Int32,System.Int32,"
        "OrvexEngine.TextureFormat,System.Boolean,System.Boolean,System.IntPtr)");
};

TEST_F(Texture2DCallsTest, TheConstructorMakesTheTextureOrRaisesOnInvalidParameters)
{
    const auto format = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Texture2D::get_format()");
    Texture2D* gamma = Create(8, 4, kTexFormatRGBA32, true);
    ASSERT_NE(nullptr, gamma);
    EXPECT_EQ(8, gamma->GetDataWidth());
    EXPECT_EQ(4, gamma->GetDataHeight());
    EXPECT_TRUE(gamma->HasMipMap());
    // Without the linear flag the texture reports colour space 1, and with it, as in the second
    // texture, 0.
    EXPECT_EQ(1, gamma->GetColorSpace());
    EXPECT_EQ(kTexFormatRGBA32, format(GetScriptingWrapper(gamma)));
    Texture2D* linear = Create(2, 2, kTexFormatRGB24, false, true);
    ASSERT_NE(nullptr, linear);
    EXPECT_EQ(0, linear->GetColorSpace());
    EXPECT_FALSE(linear->HasMipMap());

    orvex::test::LogCapture log;
    // Create is not used here because it keeps the wrapper to itself, and the last check needs the
    // wrapper after the exception.
    ScriptingObjectPtr refused = ScriptingObjectNew(EngineClass("Texture2D"));
    EXPECT_EQ("OrvexEngine.OrvexException: Failed to create texture because of invalid parameters.",
              Raised([&] { create(refused, -1, 4, kTexFormatRGBA32, false, false, nullptr); }));
    EXPECT_EQ(nullptr, ScriptingObjectArgument<Texture2D>(refused)) << "the wrapper stays unconnected";
}

TEST_F(Texture2DCallsTest, PixelsGoBothWaysAsColourArrays)
{
    const auto setPixels = Bound<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t)>(
        "OrvexEngine.Texture2D::SetPixels(System.Int32,System.Int32,System.Int32,System.Int32,OrvexEngine.Color[],"
        "System.Int32)");
    const auto getPixels = Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
        "OrvexEngine.Texture2D::GetPixels(System.Int32,System.Int32,System.Int32,System.Int32,System.Int32)");
    const auto setPixels32 = Bound<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t)>(
        "OrvexEngine.Texture2D::SetAllPixels32(OrvexEngine.Color32[],System.Int32)");
    const auto getPixels32 =
        Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Texture2D::GetPixels32(System.Int32)");
    const auto encode = Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Texture2D::EncodeToPNG()");

    // A 4 x 4 texture with mipmaps has levels of 4 x 4, 2 x 2 and 1 x 1, numbered 0 to 2.
    Texture2D* texture = Create(4, 4, kTexFormatRGBA32, true);
    ASSERT_NE(nullptr, texture);
    ScriptingObjectPtr self = GetScriptingWrapper(texture);

    ScriptingArrayPtr block = Colors(4, false);
    // Blue takes the values 0, 1/3, 2/3 and 1, so a block written or read in the wrong order does
    // not match.
    for (uint32_t i = 0; i < 4; ++i)
        *ScriptingArrayElement<ColorRGBAf>(block, i) = ColorRGBAf(1.0f, 0.0f, i / 3.0f, 1.0f);
    // The block covers columns 1 and 2 and rows 2 and 3 of level 0. Starting away from the origin
    // makes an ignored or swapped offset more likely to show.
    setPixels(self, 1, 2, 2, 2, block, 0);
    ScriptingArrayPtr read = getPixels(self, 1, 2, 2, 2, 0);
    ASSERT_EQ(4u, ScriptingArrayLength(read));
    for (uint32_t i = 0; i < 4; ++i)
    {
        // The texture keeps eight bits per channel, so a float may come back up to one step of
        // 1/255 away. Red is 1.0, which is stored as 255 and returns exactly.
        EXPECT_NEAR(i / 3.0f, ScriptingArrayElement<ColorRGBAf>(read, i)->b, 1.0f / 255) << i;
        EXPECT_EQ(1.0f, ScriptingArrayElement<ColorRGBAf>(read, i)->r) << i;
    }

    // Level 1 is 2 x 2, so it takes exactly four colours. They are bytes on both sides and need no
    // rounding, which is why the 16 bytes can be compared directly.
    ScriptingArrayPtr level1 = Colors(4, true);
    for (uint32_t i = 0; i < 4; ++i)
        *ScriptingArrayElement<ColorRGBA32>(level1, i) = ColorRGBA32(static_cast<uint8_t>(10 * i), 20, 30, 255);
    setPixels32(self, level1, 1);
    ScriptingArrayPtr back = getPixels32(self, 1);
    ASSERT_EQ(4u, ScriptingArrayLength(back));
    EXPECT_EQ(0, std::memcmp(ScriptingArrayElement<ColorRGBA32>(level1, 0), ScriptingArrayElement<ColorRGBA32>(back, 0), 16));

    {
        orvex::test::LogCapture log;
        // Level 3 is just past the last one and -1 is below the first. The setter returns nothing,
        // so only the log shows its refusal; the getter also returns null.
        setPixels32(self, level1, 3);
        EXPECT_EQ(nullptr, getPixels32(self, -1));
        EXPECT_TRUE(log.Contains("SetPixels32 failed: invalid miplevel, must be between 0 and 3"));
        EXPECT_TRUE(log.Contains("GetPixels32 failed: invalid miplevel, must be between 0 and 3"));
    }
    // The size asked for is -2 * 2 = -4 colours. A negative size raises, unlike a bad level, which
    // is only logged.
    EXPECT_EQ("System.OverflowException: Arithmetic operation resulted in an overflow.",
              Raised([&] { getPixels(self, 0, 0, -2, 2, 0); }));

    ScriptingArrayPtr png = encode(self);
    // The array must be longer than the eight-byte PNG signature before memcmp may read that many
    // bytes from it.
    ASSERT_GT(ScriptingArrayLength(png), 8u);
    EXPECT_EQ(0, std::memcmp("\x89PNG\r\n\x1a\n", ScriptingArrayElement<uint8_t>(png, 0), 8));

    // A compressed level is read at least one block wide and high.
    Texture2D* compressed = Create(16, 16, kTexFormatDXT1, true);
    ASSERT_NE(nullptr, compressed);
    // Level 3 of a 16 x 16 texture is 16 >> 3 = 2 pixels wide and high, which would be 4 colours.
    // DXT1 stores blocks of 4 x 4, so 16 come back.
    EXPECT_EQ(16u, ScriptingArrayLength(getPixels32(GetScriptingWrapper(compressed), 3)));
}

TEST_F(Texture2DCallsTest, AnUnreadableTextureRaisesBeforeAnythingChanges)
{
    Texture2D* texture = Create(4, 4, kTexFormatRGBA32, false);
    ASSERT_NE(nullptr, texture);
    // The name is set because the expected message quotes it.
    texture->SetName("hidden");
    texture->SetIsReadable(false);
    ScriptingObjectPtr self = GetScriptingWrapper(texture);
    // The arrays and the rectangle fit the 4 x 4 texture exactly, so the refusals below can only
    // come from the readable flag and not from a bad size.
    ScriptingArrayPtr colors = Colors(16, false);
    ScriptingArrayPtr colors32 = Colors(16, true);
    const Rectf source(0, 0, 4, 4);
    const std::string refused = "OrvexEngine.OrvexException: Texture 'hidden' is not readable, the texture memory can "
                                "not be accessed from scripts. You can make the texture readable in the Texture "
                                "Import Settings.";
    // Raised runs the call and returns the exception as "Type: message". All the raising calls
    // must give the same text, so they are compared with one string.
    EXPECT_EQ(refused, Raised([&] {
                  Bound<void (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t)>(
                      "OrvexEngine.Texture2D::SetPixels(System.Int32,System.Int32,System.Int32,System.Int32,"
                      "OrvexEngine.Color[],System.Int32)")(self, 0, 0, 4, 4, colors, 0);
              }));
    EXPECT_EQ(refused, Raised([&] {
                  Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                      "OrvexEngine.Texture2D::GetPixels(System.Int32,System.Int32,System.Int32,System.Int32,"
                      "System.Int32)")(self, 0, 0, 4, 4, 0);
              }));
    EXPECT_EQ(refused, Raised([&] {
                  Bound<void (*)(ScriptingObjectPtr, ScriptingArrayPtr, int32_t)>(
                      "OrvexEngine.Texture2D::SetAllPixels32(OrvexEngine.Color32[],System.Int32)")(self, colors32, 0);
              }));
    EXPECT_EQ(refused, Raised([&] {
                  Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr, int32_t)>(
                      "OrvexEngine.Texture2D::GetPixels32(System.Int32)")(self, 0);
              }));
    // Apply neither takes nor returns pixels, yet it is refused in the same way.
    EXPECT_EQ(refused, Raised([&] {
                  Bound<void (*)(ScriptingObjectPtr, ScriptingBool, ScriptingBool)>(
                      "OrvexEngine.Texture2D::Apply(System.Boolean,System.Boolean)")(self, 1, 0);
              }));
    // The managed signature takes the rectangle by reference, so the native side gets a pointer to
    // it.
    EXPECT_EQ(refused, Raised([&] {
                  Bound<void (*)(ScriptingObjectPtr, const Rectf*, int32_t, int32_t, ScriptingBool)>(
                      "OrvexEngine.Texture2D::INTERNAL_CALL_ReadPixels(OrvexEngine.Texture2D,OrvexEngine.Rect&,"
                      "System.Int32,System.Int32,System.Boolean)")(self, &source, 0, 0, 0);
              }));
    EXPECT_EQ(refused, Raised([&] {
                  Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Texture2D::EncodeToPNG()")(self);
              }));

    // Resizing only logs.
    orvex::test::LogCapture log;
    // The capture starts after the raising calls, so the message found below comes from Resize. A
    // result of 0 reports the refusal to the script, which sees no exception.
    EXPECT_EQ(0, Bound<ScriptingBool (*)(ScriptingObjectPtr, int32_t, int32_t, int32_t, ScriptingBool)>(
                     "OrvexEngine.Texture2D::Resize(System.Int32,System.Int32,OrvexEngine.TextureFormat,"
                     "System.Boolean)")(self, 8, 8, kTexFormatRGBA32, 0));
    EXPECT_TRUE(log.Contains("Texture is not readable."));
    // The width is still 4 and not the requested 8, so the refusal came before the texture was
    // changed.
    EXPECT_EQ(4, texture->GetDataWidth());
}
}
}

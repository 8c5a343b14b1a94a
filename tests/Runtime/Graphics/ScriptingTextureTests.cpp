#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Graphics/ScriptingTexture.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "tests/support/ImageFixtures.h"

using namespace orvex::test;

namespace
{
TEST(Images, ScriptingTexturesLoadPng)
{
    ScriptingTextureRef texture(CreateScriptingTexture(76, 76, kTexFormatARGB32, false));
    ASSERT_TRUE(texture);
    EXPECT_EQ(76, texture->GetWidth());
    EXPECT_TRUE(texture->GetPixels().empty());
    EXPECT_EQ(nullptr, CreateScriptingTexture(0, 5, kTexFormatARGB32, false));

    const std::vector<uint8_t> png = EncodePng(3, 2, MakeRgbaPattern(3, 2, 77));
    ASSERT_TRUE(LoadImageIntoTexture(*texture.get(), png.data(), png.size()));
    EXPECT_EQ(3, texture->GetWidth());
    EXPECT_EQ(2, texture->GetHeight());
    EXPECT_EQ(kTexFormatARGB32, texture->GetFormat());
    ASSERT_EQ(24u, texture->GetPixels().size());
    // Pixel (2, 1) in ARGB order.
    const uint8_t* p = texture->GetPixels().data() + (1 * 3 + 2) * 4;
    EXPECT_EQ((std::vector<uint8_t>{255, 2, 1, 77}), std::vector<uint8_t>(p, p + 4));

    // Bad data leaves the texture as it was.
    std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    EXPECT_FALSE(LoadImageIntoTexture(*texture.get(), truncated.data(), truncated.size()));
    const uint8_t garbage[] = {1, 2, 3, 4};
    EXPECT_FALSE(LoadImageIntoTexture(*texture.get(), garbage, sizeof(garbage)));
    EXPECT_FALSE(LoadImageIntoTexture(*texture.get(), nullptr, 0));
    EXPECT_EQ(3, texture->GetWidth());

    // References are shared and dropped.
    ScriptingTextureRef copy = texture;
    EXPECT_EQ(2, texture->GetRefCount());
}
namespace
{
// In a frame of its own, so that no copy of the managed texture's pointer
// stays on the test's stack for the conservative collector to find.
__attribute__((noinline)) void CheckOneManagedTexture(ScriptingTexture* texture)
{
    ScriptingObjectPtr managed = GetScriptingTextureObject(texture);
    ASSERT_NE(nullptr, managed);
    EXPECT_STREQ("Texture2D", ScriptingClassGetName(ScriptingObjectGetClass(managed)));
    EXPECT_EQ(managed, GetScriptingTextureObject(texture));
    EXPECT_EQ(texture, GetTextureOfScriptingObject(managed));
    EXPECT_EQ(2, texture->GetRefCount());
    EXPECT_EQ(nullptr, GetTextureOfScriptingObject(ScriptingStringNew("not a texture")));
}

__attribute__((noinline)) void ScrubStack()
{
    volatile char scrub[16384];
    std::memset(const_cast<char*>(scrub), 0, sizeof(scrub));
}
}

TEST(Images, ScriptingTexturesHaveOneManagedTextureUntilItIsCollected)
{
    ScriptingTextureRef texture(CreateScriptingTexture(8, 4, kTexFormatARGB32, false));
    EXPECT_EQ(nullptr, GetScriptingTextureObject(nullptr));
    CheckOneManagedTexture(texture.get());
    // The texture holds its managed texture weakly: once nothing else does,
    // the collector takes it and its finaliser gives the reference back.
    ScrubStack();
    ScriptingGCCollect();
    EXPECT_EQ(1, texture->GetRefCount());
    EXPECT_NE(nullptr, GetScriptingTextureObject(texture.get())) << "a new one can be made";
    EXPECT_EQ(2, texture->GetRefCount());
}
}

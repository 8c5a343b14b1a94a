/*
 * Exercises texture bindings against a recording device: what they bind, which defaults they fall
 * back to, and how they stay in step with their texture. SetTexture takes a handle, a dimension,
 * the texture object and an optional scale and offset output, and enters the binding in the
 * texture's list of users. Later changes to the texture travel through that list to the bindings,
 * and destroying the texture clears their pointers. Global shader textures and the default
 * textures per dimension outlive a single test, so they are reset after use. The last tests cover
 * two free helpers, for combiner words and for dimension names.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/TexEnv.h"
#include "ShaderTestTexture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

using orvex::test::ScopedTestTexture;
using Prismel::TexEnv;
using Prismel::TextureBindingRecord;

namespace
{
// Installs a fresh recording device for a test and removes it afterwards.
class TexEnvTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        // The default textures are global, so handles such as 90 and 91 set by one test would
        // otherwise show up in the next.
        for (int d = 0; d < kTexDimCount; ++d)
            SetDefaultTextureForDimension(d, TextureID());
        SetGfxDevice(nullptr);
    }
    orvex::test::RecordingGfxDevice device;
};

TEST_F(TexEnvTest, ADimensionOtherThanDeclaredIsReportedAndBoundAnyway)
{
    ScopedTestTexture cube(kTexDimCUBE);
    TexEnv declared2D("", kTexDim2D);
    orvex::test::LogCapture log;
    declared2D.SetTexture(cube->GetTextureID(), kTexDimCUBE, cube.texture, nullptr);
    EXPECT_EQ(1u, log.CountContaining("Error assigning cubemap texture to 2D texture property: Dimensions must match"));
    EXPECT_EQ(cube->GetTextureID(), declared2D.GetEffectiveHandle());
    EXPECT_EQ(kTexDimCUBE, declared2D.GetBoundDimension());

    TexEnv any("", kTexDimAny);
    any.SetTexture(cube->GetTextureID(), kTexDimCUBE, cube.texture, nullptr);
    // The count is still the 1 from the mismatch above, so this binding logged nothing. Both
    // bindings are now users of the cube texture.
    EXPECT_EQ(1u, log.Count()) << "\"any\" takes every dimension";
    EXPECT_EQ(2u, cube->GetTextureUserCount());
}

TEST_F(TexEnvTest, AnEmptyBindingShowsItsDefaultTexture)
{
    // The name "white" leads to the device's built-in slot, so a made-up handle of 77 placed there
    // shows where the result came from.
    device.GetBuiltinParamValues().GetTexEnv(kShaderTexWhite).SetTextureHandle(TextureID{77}, 1, 1);
    TexEnv white("white", kTexDim2D);
    white.SetTexture(TextureID(), kTexDim2D, nullptr, nullptr);
    EXPECT_EQ(77u, white.GetEffectiveHandle().m_ID) << "the device's built-in white";

    // A global texture of an ordinary default name is shown as well.
    ScopedTestTexture global;
    const int globalName = FastPropertyName::FromText("_GlobalDefault");
    SetGlobalShaderTexture(global.texture, globalName);
    TexEnv fromGlobal("_GlobalDefault", kTexDim2D);
    fromGlobal.SetTexture(TextureID(), kTexDim2D, nullptr, nullptr);
    EXPECT_EQ(global->GetTextureID(), fromGlobal.GetEffectiveHandle());

    // Nothing found: the binding takes the device's default texture of the
    // declared dimension, reported as 2D when it was none or any.
    SetDefaultTextureForDimension(kTexDimCUBE, TextureID{90});
    SetDefaultTextureForDimension(kTexDimAny, TextureID{91});
    // The third column is the default handle expected, the fourth the dimension reported. Declared
    // any and bound none, for instance, gives handle 91 and 2D.
    const struct
    {
        int declared, bound;
        uint32_t handle;
        int reported;
    } cases[] = {{kTexDimCUBE, kTexDimCUBE, 90, kTexDimCUBE}, {kTexDimAny, kTexDimNone, 91, kTexDim2D},
                 {kTexDimAny, kTexDimAny, 91, kTexDim2D}};
    for (const auto& c : cases)
    {
        TexEnv missing("_NoSuchGlobal", c.declared);
        missing.SetTexture(TextureID(), c.bound, nullptr, nullptr);
        // The effective handle stays 0 even now: the default texture appears only in the record
        // that GetTextureBinding fills.
        EXPECT_EQ(0u, missing.GetEffectiveHandle().m_ID);
        TextureBindingRecord record;
        record.dimension = 0xA0;  // the device's upper bits stay
        missing.GetTextureBinding(record);
        EXPECT_EQ(c.handle, record.texture.m_ID) << c.declared;
        // The dimension is merged into the low bits, so 2D gives 0xA2 and a cubemap 0xA4.
        EXPECT_EQ(0xA0 | c.reported, record.dimension) << c.declared;
    }
    // The global table would keep pointing at the texture after its holder is gone, so the name is
    // cleared first.
    SetGlobalShaderTexture(nullptr, globalName);
}

TEST_F(TexEnvTest, ScaleAndOffsetSnapToNeutralWithinAMillionth)
{
    TexEnv binding;
    // The pair snaps only when both parts are near 1. In the third row y is within a millionth,
    // but x is 2, so y keeps its 1.0000005. The offsets below follow the same rule around 0.
    const struct
    {
        float x, y;
        float storedX, storedY;
    } scales[] = {{1.0000005f, 1.0f, 1.0f, 1.0f}, {1.00001f, 1.0f, 1.00001f, 1.0f}, {2.0f, 1.0000005f, 2.0f, 1.0000005f}};
    for (const auto& s : scales)
    {
        binding.SetScale(s.x, s.y);
        EXPECT_EQ(s.storedX, binding.GetScaleX()) << s.x;
        EXPECT_EQ(s.storedY, binding.GetScaleY()) << s.x;
    }
    binding.SetOffset(0.0f, 0.0000001f);
    EXPECT_EQ(0.0f, binding.GetOffsetY());
    binding.SetOffset(0.5f, 0.0000001f);
    EXPECT_EQ(0.0000001f, binding.GetOffsetY());
    // Components run scale x, scale y, offset x, offset y, so index 2 is the x offset.
    binding.SetScaleOffsetComponent(2, 0.0000001f);  // components are not snapped
    EXPECT_EQ(0.0000001f, binding.GetOffsetX());
}

TEST_F(TexEnvTest, TheTextureTellsItsUsersAndForgetsThemWhenDestroyed)
{
    ScopedTestTexture texture;
    float scaleOffset[4] = {0, 0, 0, 0};
    auto a = std::make_unique<TexEnv>();
    TexEnv b;
    a->SetScale(2.0f, 3.0f);
    a->SetOffset(0.25f, 0.5f);
    a->SetTexture(texture->GetTextureID(), kTexDim2D, texture.texture, scaleOffset);
    b.SetTexture(texture->GetTextureID(), kTexDim2D, texture.texture, nullptr);
    // Copying a binding enters the copy as a user of its own, at index 2 behind a and b.
    TexEnv copy(*a);
    EXPECT_EQ(3u, texture->GetTextureUserCount());

    // The texture passes its new UV scale to its users. The first binding still holds the pointer
    // to scaleOffset and rewrites it: 2 * 0.5 = 1 and 3 * 0.25 = 0.75. The offset is not
    // multiplied.
    texture->SetUVScale(0.5f, 0.25f);
    EXPECT_EQ(0.25f, b.GetUVScaleY());
    EXPECT_EQ(1.0f, scaleOffset[0]);
    EXPECT_EQ(0.75f, scaleOffset[1]);
    EXPECT_EQ(0.25f, scaleOffset[2]);
    EXPECT_EQ(0.5f, scaleOffset[3]);
    texture->SetMipBias(-0.5f);
    EXPECT_EQ(-0.5f, copy.GetMipBias());

    // Removing the first user moves the last into its place.
    a.reset();
    EXPECT_EQ(2u, texture->GetTextureUserCount());
    // The copy moved from index 2 to 0, and its stored index has to follow, since removal goes by
    // that index.
    EXPECT_EQ(0u, copy.GetUserIndex());
    EXPECT_EQ(texture.texture, copy.GetTexture());
    // Index 0 now belongs to the copy and b is at 1. Without comparing the two, this call would
    // remove the wrong user.
    texture->RemoveTextureUser(b, 0);  // not b's index: nothing changes
    EXPECT_EQ(2u, texture->GetTextureUserCount());

    texture.Destroy();
    EXPECT_EQ(nullptr, b.GetTexture());
    EXPECT_EQ(nullptr, copy.GetTexture());
    b.DetachFromTexture();  // the texture is gone: nothing to leave
}

TEST_F(TexEnvTest, TexelParametersReachTheOutputsAndTheBuiltinSlots)
{
    ScopedTestTexture texture(kTexDim2D, 128, 64);
    texture->SetLightmapFormat(2);  // RGBM
    TexEnv binding;
    float texel[4] = {}, hdr[4] = {};
    binding.SetTextureWithTexelParams(texture.texture, texel, kShaderVecWhiteTexelSize, hdr, kShaderVecWhiteHDR);
    // The vector holds one over width, one over height, width and height. The same values go to
    // the caller's array and to the device's built-in slot.
    EXPECT_EQ(Vector4f(1.0f / 128, 1.0f / 64, 128, 64), Vector4f(texel));
    EXPECT_EQ(Vector4f(1.0f / 128, 1.0f / 64, 128, 64),
              device.GetBuiltinParamValues().GetVector(kShaderVecWhiteTexelSize));
    EXPECT_EQ(Vector4f(5, 1, 0, 0), Vector4f(hdr));
    EXPECT_EQ(Vector4f(5, 1, 0, 0), device.GetBuiltinParamValues().GetVector(kShaderVecWhiteHDR));
    binding.SetTextureWithTexelParams(nullptr, texel, -1, hdr, -1);
    EXPECT_EQ(0u, binding.GetEffectiveHandle().m_ID);
    // The binding is still in the texture's list at this point. It is declared after the texture,
    // so it is also destroyed before it.
    EXPECT_EQ(1u, texture->GetTextureUserCount()) << "unbinding alone does not leave the texture's users";
}

TEST(TexEnvCombiners, CombinerWordsDecodeIntoTheirFields)
{
    const struct
    {
        uint32_t word;
        int operation;
        int sources[3];
        int modifiers[3];
        int scale;
    } cases[] = {
        {Prismel::kCombinerDefaultColor, 0, {1, 0, 0}, {0, 0, 0}, 1},
        {Prismel::kCombinerDefaultAlpha, 0, {1, 0, 0}, {1, 1, 0}, 1},
        {0x04020103u, 1, {2, 3, 0}, {0, 0, 0}, 4},  // constant and primary colour, scale 4
    };
    for (const auto& c : cases)
    {
        // Outputs start at -1, which no row expects, so a field the decoder failed to write would
        // show. That includes the third source and modifier, which are expected to be 0.
        int operation = -1, sources[3] = {-1, -1, -1}, modifiers[3] = {-1, -1, -1}, scale = -1;
        Prismel::DecodeCombiner(c.word, operation, sources, modifiers, scale);
        EXPECT_EQ(c.operation, operation) << std::hex << c.word;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(c.sources[i], sources[i]) << std::hex << c.word << " " << i;
            EXPECT_EQ(c.modifiers[i], modifiers[i]) << std::hex << c.word << " " << i;
        }
        EXPECT_EQ(c.scale, scale);
    }
}

TEST(TexEnvCombiners, DimensionNamesAndSupport)
{
    const char* names[] = {"NONE", "1D", "2D", "3D", "cubemap", "any"};
    for (int d = 0; d < kTexDimCount; ++d)
        EXPECT_STREQ(names[d], Prismel::GetTextureDimensionName(d));
    // Numbers just outside the table, 6 and -1, give an empty string and not null.
    EXPECT_STREQ("", Prismel::GetTextureDimensionName(6));
    EXPECT_STREQ("", Prismel::GetTextureDimensionName(-1));
    EXPECT_FALSE(Prismel::IsTextureDimensionSupported(kTexDim3D)) << "the default capabilities have no 3D";
    EXPECT_TRUE(Prismel::IsTextureDimensionSupported(kTexDimCUBE));
}
}

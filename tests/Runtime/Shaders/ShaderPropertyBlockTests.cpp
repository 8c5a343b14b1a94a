/*
 * Builds small property blocks and checks what their finds, setters and hash give back. A block
 * keeps an array of entries, which hold name, shape and offset, beside one flat array of floats
 * that the offsets point into. The Add calls append to both arrays, the Set calls look for the
 * name first, and the getters go through the entry to its floats. The hash is worked out only when
 * UpdateHash is called, so the tests call it before reading GetHash. The colour test also depends
 * on process-wide state: the device, the player settings and the graphics capabilities.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
TEST(ShaderPropertyBlock, AddsInOrderAndFindsTheFirstOfAName)
{
    ShaderPropertyBlock block;
    block.UpdateHash();
    EXPECT_EQ(ShaderPropertyBlock::GetEmptyHash(), block.GetHash());
    EXPECT_EQ(MurmurHash2A(nullptr, 0, 0x9747B28Cu), ShaderPropertyBlock::GetEmptyHash());

    block.AddFloat(1, 0.5f);
    // A second Add under name 1 makes a second entry instead of replacing the first, and GetFloat
    // then returns the earlier 0.5.
    block.AddFloat(1, 0.75f);
    Matrix4x4f matrix;
    for (int i = 0; i < 16; ++i)
        matrix.GetPtr()[i] = static_cast<float>(i);
    block.AddMatrix(2, matrix);
    block.AddTexture(3, 2, 0x1122334455667788ull);
    ASSERT_EQ(4u, block.GetEntryCount());
    EXPECT_FLOAT_EQ(0.5f, *block.GetFloat(1));
    // A 64-bit texture handle takes two 4-byte values, so the total is 20 and the texture's count
    // is 2. The matrix starts at offset 2, behind the two floats.
    EXPECT_EQ(1 + 1 + 16 + 2, static_cast<int>(block.GetValueCount()));
    EXPECT_EQ(2, block.GetEntries()[2].offset);
    EXPECT_FLOAT_EQ(15.0f, block.Find(2, 4, 4)[15]);
    EXPECT_EQ(nullptr, block.Find(2, 1, 4)) << "shape compared";
    EXPECT_EQ(0x1122334455667788ull, block.GetTexture(3));
    EXPECT_EQ(2, block.GetEntries()[3].textureDimension);
    EXPECT_EQ(2, block.GetEntries()[3].count);

    // The hash covers the values only, and follows them.
    block.UpdateHash();
    const uint32_t hash = block.GetHash();
    EXPECT_EQ(MurmurHash2A(block.GetValues(), block.GetValueCount() * 4, 0x9747B28Cu), hash);
    ShaderPropertyBlock copy(block);
    copy.UpdateHash();
    EXPECT_EQ(hash, copy.GetHash());
    copy.SetFloat(1, 0.25f);
    copy.UpdateHash();
    EXPECT_NE(hash, copy.GetHash());
}

TEST(ShaderPropertyBlock, SettersReplaceInPlaceOrRefuseAnotherShape)
{
    ShaderPropertyBlock block;
    block.AddVector(7, Vector4f(1, 2, 3, 4));
    orvex::test::LogCapture log;
    block.SetFloat(7, 9.0f);
    EXPECT_EQ(1u, log.LogEntriesContaining("The material property is different from already stored property.").size());
    EXPECT_FLOAT_EQ(1.0f, block.GetVector(7)[0]) << "unchanged";
    block.SetVector(7, Vector4f(5, 6, 7, 8));
    EXPECT_FLOAT_EQ(8.0f, block.GetVector(7)[3]);
    EXPECT_EQ(4u, block.GetValueCount()) << "written in place";

    // Name 8 is not in the block yet, so setting component 2 of 4 adds a whole vector with the
    // other components zero.
    block.SetFloatComponent(8, 4, 2, 3.5f);
    const float* partial = block.Find(8, 1, 4);
    ASSERT_NE(nullptr, partial);
    EXPECT_EQ(0.0f, partial[0]);
    EXPECT_EQ(3.5f, partial[2]);
    EXPECT_EQ(0.0f, partial[3]);
    // The log still holds the refused SetFloat from above, so the second refusal brings the count
    // to 2.
    block.SetTexture(8, 2, 5);
    EXPECT_EQ(2u, log.LogEntriesContaining("is different from already stored").size()) << "a vector is no texture";

    // A block over stored entries copies them before changing one.
    const ShaderPropertyBlockEntry stored[1] = {{9, 1, 1, 2, 0, 2, 0}};
    const float values[2] = {0, 0};
    ShaderPropertyBlock fromData(stored, 1, values, 2);
    fromData.SetTexture(9, 3, 42);
    EXPECT_EQ(2, stored[0].textureDimension);
    EXPECT_EQ(3, fromData.GetEntries()[0].textureDimension);
    EXPECT_EQ(42u, fromData.GetTexture(9));
    fromData.AddFloat(10, 1.0f);
    EXPECT_EQ(2u, fromData.GetEntryCount());
    // Stored entries pointing past the values are not read.
    const ShaderPropertyBlockEntry wild[1] = {{11, 1, 4, 0, 0, 1, 1000}};
    // The entry asks for four floats from offset 1000 while the block has two values, so the
    // lookup gives null.
    ShaderPropertyBlock hostile(wild, 1, values, 2);
    EXPECT_EQ(nullptr, hostile.GetVector(11));
}

TEST(ShaderPropertyBlock, ColoursConvertInLinearSpace)
{
    orvex::test::RecordingGfxDevice device;
    SetGfxDevice(&device);
    orvex::test::ScopedObject<PlayerSettings> settings;
    SetManagerInContext(kPlayerSettings, settings.object);
    settings->m_ActiveColorSpace = 1;
    GetGraphicsCaps().hasSRGBReadWrite = true;
    ShaderPropertyBlock block;
    block.AddColor(1, ColorRGBAf(1, 1, 1, 1));
    block.AddColor(2, ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(1.0f, block.GetVector(1)[0]);
    // The sRGB curve takes 0.5 to ((0.5 + 0.055) / 1.055)^2.4, about 0.214. Alpha is stored
    // unconverted, and GetColor applies the inverse curve to get 0.5 back.
    EXPECT_NEAR(0.214f, block.GetVector(2)[1], 0.001f);
    EXPECT_FLOAT_EQ(0.5f, block.GetVector(2)[3]);
    ColorRGBAf back;
    ASSERT_TRUE(block.GetColor(2, back));
    EXPECT_NEAR(0.5f, back.r, 1e-4f);
    EXPECT_FALSE(block.GetColor(3, back));
    block.SetColorComponent(4, 4, 3, 0.5f);
    EXPECT_NEAR(0.214f, block.Find(4, 1, 4)[3], 0.001f) << "any component, alpha too";
    // The device and the settings are locals that die with this test, so the global pointers to
    // them are cleared while both still exist.
    ResetGraphicsCaps();
    SetManagerInContext(kPlayerSettings, nullptr);
    SetGfxDevice(nullptr);
}
}

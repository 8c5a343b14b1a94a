/*
 * Checks how a property sheet keeps each texture binding in step with its companion vectors, the
 * "_TexelSize", "_ST" and "_HDR" entries derived from the texture's name. Each test owns one sheet
 * through a holder, turns names into ids, changes the sheet and reads the vectors back by name.
 * Data flows from the texture and its binding into the vectors, and a later change on the texture
 * flows the same way.
 */
#include <gtest/gtest.h>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"
#include "ShaderTestTexture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

using orvex::test::ScopedTestTexture;
using Prismel::PropertySheet;
using Prismel::TextureProperty;

namespace
{
int Name(const char* text)
{
    return FastPropertyName::FromText(text);
}

// The vector of -9s stands for a missing entry. No expectation uses it, so an absent name fails
// the comparison instead of dereferencing null.
Vector4f VectorOf(const PropertySheet& sheet, const char* name)
{
    const Vector4f* value = sheet.FindVector(Name(name));
    return value != nullptr ? *value : Vector4f(-9, -9, -9, -9);
}

// Sheets are reference counted: released, never deleted.
struct SheetHolder
{
    PropertySheet* sheet = ORVEX_NEW(PropertySheet, kMemShader)();
    ~SheetHolder() { ThreadSharedObject::Release(sheet, kMemShader); }
    PropertySheet* operator->() const { return sheet; }
};

TEST(PropertySheet, TextureCompanionsKeepExistingVectorsAndStartNeutral)
{
    SheetHolder sheet;
    sheet->SetVector(Name("_MainTex_TexelSize"), Vector4f(3, 4, 5, 6));
    const TextureProperty& mainTex = sheet->GetOrCreateTextureProperty(Name("_MainTex"));
    EXPECT_EQ(Vector4f(3, 4, 5, 6), VectorOf(*sheet.sheet, "_MainTex_TexelSize"));
    // The binding points into the sheet's own vector storage, so the address is compared and not
    // just the value.
    EXPECT_EQ(sheet->FindVector(Name("_MainTex_TexelSize"))->GetPtr(), mainTex.texelSize);

    // A null texture still creates the binding and its companions: texel size all ones, scale 1
    // with offset 0, and the HDR default.
    sheet->SetTexture(Name("_DetailTex"), nullptr);
    EXPECT_EQ(Vector4f(1, 1, 1, 1), VectorOf(*sheet.sheet, "_DetailTex_TexelSize"));
    EXPECT_EQ(Vector4f(1, 1, 0, 0), VectorOf(*sheet.sheet, "_DetailTex_ST"));
    EXPECT_EQ(Vector4f(1, 0.01f, 0, 0), VectorOf(*sheet.sheet, "_DetailTex_HDR"));

    // A companion whose name is a built-in vector lives on the current device.
    orvex::test::RecordingGfxDevice device;
    SetGfxDevice(&device);
    ScopedTestTexture texture(kTexDim2D, 16, 8);
    sheet->SetTexture(Name("white"), texture.texture);
    const TextureProperty* white = sheet->FindTexture(Name("white"));
    ASSERT_NE(nullptr, white);
    EXPECT_EQ(kShaderVecWhiteTexelSize, white->texelSizeBuiltin);
    // With the value held on the device there is no sheet entry to point at. Readers have to go
    // through GetTexelSize, which covers both cases.
    EXPECT_EQ(nullptr, white->texelSize);
    EXPECT_EQ(Vector4f(1.0f / 16, 1.0f / 8, 16, 8), device.GetBuiltinParamValues().GetVector(kShaderVecWhiteTexelSize));
    EXPECT_EQ(Vector4f(1.0f / 16, 1.0f / 8, 16, 8), sheet->GetTexelSize(*white));
    // The device is a local of this test, so the global pointer is cleared before it goes out of
    // scope. GetTexelSize asks the current device at each call, hence the zeros.
    SetGfxDevice(nullptr);
    EXPECT_EQ(Vector4f(0, 0, 0, 0), sheet->GetTexelSize(*white)) << "no device";
}

TEST(PropertySheet, ADimensionOtherThanDeclaredLogsBothMessagesAndStillBinds)
{
    SheetHolder sheet;
    // What the shader builder's default sheet holds: a binding declared 2D.
    TextureProperty& property = sheet->GetOrCreateTextureProperty(Name("_MainTex"));
    // A binding made on demand accepts any dimension, so it is swapped for one declared 2D. The
    // new TexEnv knows no sheet until its owner is set.
    delete property.texEnv;
    property.texEnv = new Prismel::TexEnv("", kTexDim2D);
    property.texEnv->SetOwnerSheet(sheet.sheet);
    ScopedTestTexture cube(kTexDimCUBE);
    orvex::test::LogCapture log;
    sheet->SetTexture(Name("_MainTex"), cube.texture);
    EXPECT_EQ(2u, log.Count());
    EXPECT_TRUE(log.Contains("Error assigning cubemap texture to 2D texture property: Dimensions must match"));
    EXPECT_TRUE(log.Contains("Error assigning cubemap texture to 2D texture property '_MainTex': Dimensions must "
                             "match"));
    // The mismatch is only reported: the cubemap's handle is bound all the same.
    EXPECT_EQ(cube->GetTextureID(), property.texEnv->GetEffectiveHandle());

    sheet->SetTexture(Name("_AnyTex"), cube.texture);  // created as "any"
    EXPECT_EQ(2u, log.Count());
}

TEST(PropertySheet, VectorsAndScalesSetAsGiven)
{
    SheetHolder sheet;
    // Setting one component of an absent vector creates it with the other components at 0.
    sheet->SetVectorComponent(Name("_Tint"), 2, 5.0f);
    EXPECT_EQ(Vector4f(0, 0, 5, 0), VectorOf(*sheet.sheet, "_Tint"));
    sheet->SetVectorComponent(Name("_Tint"), 4, 1.0f);  // outside 0..3: ignored
    EXPECT_EQ(Vector4f(0, 0, 5, 0), VectorOf(*sheet.sheet, "_Tint"));

    ScopedTestTexture texture;
    // The texture's UV scale multiplies the scale set on the sheet, so "_ST".x becomes 0.5 *
    // 1.0000001.
    texture->SetUVScale(0.5f, 1.0f);
    sheet->SetTexture(Name("_BumpMap"), texture.texture);
    sheet->SetTextureScale(Name("_BumpMap"), 1.0000001f, 1.0f);
    const TextureProperty& bump = *sheet->FindTexture(Name("_BumpMap"));
    EXPECT_EQ(1.0f, bump.texEnv->GetScaleX()) << "the binding snaps";
    EXPECT_EQ(0.5f * 1.0000001f, VectorOf(*sheet.sheet, "_BumpMap_ST").x) << "\"_ST\" takes the value given";
    sheet->SetTextureOffset(Name("_BumpMap"), 0.25f, 0.0f);
    // Components 0 and 1 are the scale and 2 and 3 the offset, so index 1 replaces only the y
    // scale.
    sheet->SetTextureScaleOffsetComponent(Name("_BumpMap"), 1, 3.0f);
    EXPECT_EQ(Vector4f(0.5f * 1.0000001f, 3.0f, 0.25f, 0.0f), VectorOf(*sheet.sheet, "_BumpMap_ST"));

    // The texture's later UV scale reaches "_ST" and marks the sheet changed.
    sheet->ClearChanged();
    texture->SetUVScale(0.25f, 1.0f);
    // The refresh starts from the binding's snapped scale: 1.0 * 0.25 is exactly 0.25, while
    // 1.0000001 would have left a trace.
    EXPECT_EQ(0.25f, VectorOf(*sheet.sheet, "_BumpMap_ST").x);
    EXPECT_TRUE(sheet->IsChanged());
}

TEST(PropertySheet, ACopyHoldsIndependentBindings)
{
    SheetHolder source;
    ScopedTestTexture texture;
    source->SetTexture(Name("_MainTex"), texture.texture);
    source->SetFloat(Name("_Glossiness"), 0.5f);
    source->AddColorProperty(Name("_Color"));
    PropertySheet* copy = ORVEX_NEW(PropertySheet, kMemShader)(*source.sheet);
    // Each sheet's binding registers with the texture as a user of its own, so releasing the copy
    // brings the count back to 1.
    EXPECT_EQ(2u, texture->GetTextureUserCount());
    copy->SetTextureScale(Name("_MainTex"), 4.0f, 4.0f);
    EXPECT_EQ(1.0f, source->FindTexture(Name("_MainTex"))->texEnv->GetScaleX());
    EXPECT_EQ(1.0f, VectorOf(*source.sheet, "_MainTex_ST").x);
    EXPECT_EQ(4.0f, VectorOf(*copy, "_MainTex_ST").x);
    // The copied binding must name the copy as its owner, or its changes would be reported to the
    // source sheet.
    EXPECT_EQ(copy, copy->FindTexture(Name("_MainTex"))->texEnv->GetOwnerSheet());
    EXPECT_EQ(0.5f, *copy->FindFloat(Name("_Glossiness")));
    EXPECT_TRUE(copy->IsColorProperty(Name("_Color")));
    ThreadSharedObject::Release(copy, kMemShader);
    EXPECT_EQ(1u, texture->GetTextureUserCount());
    texture.Destroy();  // before the sheet: the binding forgets it
    EXPECT_EQ(nullptr, source->FindTexture(Name("_MainTex"))->texEnv->GetTexture());
}

TEST(PropertySheet, RawHandlesFromRenderTargets)
{
    SheetHolder sheet;
    // No texture object stands behind this handle, so size, texel size and scale come from the
    // caller. The negative y texel size is stored as given.
    sheet->SetTextureWithSize(Name("_GrabTexture"), TextureID{55}, 320, 200, 1.0f / 320, -1.0f / 200, 0.5f, 0.5f);
    const TextureProperty& grab = *sheet->FindTexture(Name("_GrabTexture"));
    EXPECT_EQ(55u, grab.texEnv->GetEffectiveHandle().m_ID);
    EXPECT_EQ(Vector4f(1.0f / 320, -1.0f / 200, 320, 200), VectorOf(*sheet.sheet, "_GrabTexture_TexelSize"));
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 0, 0), VectorOf(*sheet.sheet, "_GrabTexture_ST"));
    EXPECT_TRUE(sheet->HasProperty(Name("_GrabTexture")));
    EXPECT_FALSE(sheet->HasProperty(Name("_Nothing")));
}
}

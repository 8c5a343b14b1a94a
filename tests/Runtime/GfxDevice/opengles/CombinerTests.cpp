/*
 * Checks the fixed-function texture combiner sets of the OpenGL ES device: which stage counts it
 * accepts, how stage values are resolved and where they end up. A set is created from an array of
 * stages and bound together with a property sheet, which fills the texture units and the lightmap
 * mask in the device state. The next draw then copies those values into the built-in shader
 * parameters. The tests read the state directly after each step, so binding has to come before the
 * draw.
 */
#include "GLESDeviceFixture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"

using namespace orvex::test;

namespace
{
class GLESCombiners : public GLESDeviceTest
{
};

TEST_F(GLESCombiners, SetsNeedingMoreInputsThanTheDeviceHasAreRefused)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    // With 11 attributes 7 stages fit and 8 do not, which leaves four for the inputs that are not
    // texture stages.
    GetGraphicsCaps().gles.maxVertexAttribs = 11;
    // As many stages as the largest count below, so no case reads past the array.
    const std::vector<Prismel::TextureStage> stages(8);
    const struct
    {
        int count;
        bool made;
    } cases[] = {{8, false}, {7, true}, {0, true}, {-1, false}};
    for (const auto& c : cases)
    {
        TextureCombinersHandle set = device->CreateTextureCombiners(c.count, stages.data(), nullptr, false, false);
        EXPECT_EQ(c.made, set.object != nullptr) << c.count;
        // This runs for refused sets too, so a null handle has to be accepted; the call also
        // clears the handle it is given.
        device->DeleteTextureCombiners(set);
        EXPECT_EQ(nullptr, set.object);
    }
}

// Two stages resolved in a sheet: a texture with material and UV scale and
// a vector colour; a lightmap stage with no texture and a colour made of a
// literal and float properties. Binding them leaves no program current and
// the draw hands their values to the fixed-function built-ins.
TEST_F(GLESCombiners, StagesResolveInTheSheetAndFeedTheFixedFunctionValues)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    const int mainTex = FastPropertyName::FromText("_CombinerTex");
    const int tint = FastPropertyName::FromText("_CombinerTint");
    const int level = FastPropertyName::FromText("_CombinerLevel");
    GLuint glTexture = 0;
    // The name has no storage, which is enough because the test checks only that it reaches the
    // texture unit.
    glGenTextures(1, &glTexture);
    const TextureID texture{0x5A17};
    device->RegisterNativeTexture(texture, glTexture);

    Prismel::PropertySheet sheet;
    sheet.SetTextureWithSize(mainTex, texture, 4, 4, 0.25f, 0.25f, 2.0f, 1.0f);
    sheet.SetTextureScale(mainTex, 3.0f, 1.0f);
    sheet.SetTextureOffset(mainTex, 0.5f, 0.25f);
    sheet.SetVector(tint, Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    sheet.SetFloat(level, 0.75f);
    std::vector<Prismel::TextureStage> stages(2);
    stages[0].textureProperty = mainTex;
    stages[0].colorCombiner = 0x01020003u;
    stages[0].constantColor = Prismel::StateVector::Property(tint);
    stages[1].alphaCombiner = 0x00000001u;
    stages[1].constantColor = Prismel::StateVector::Literal(1.0f, 0.0f, 0.5f, 0.0f);
    // Replaces one component of the literal: the fourth value becomes the 0.75 held in the sheet,
    // while the other three stay literal.
    stages[1].constantColor.w = Prismel::StateFloat::Property(level);
    stages[1].flags = 1;  // lightmap

    TextureCombinersHandle set = device->CreateTextureCombiners(2, stages.data(), &sheet, false, false);
    ASSERT_NE(nullptr, set.object);
    GLESDeviceState& state = device->GetDeviceState();
    // Bit 0 has to be cleared and bit 1 set by the binding, since stage 1 is the lightmap here:
    // the mask goes from 1 to 2.
    state.lightmapStageMask = 1;  // left by an earlier set
    device->SetTextureCombiners(set, &sheet);
    EXPECT_EQ(2, device->GetTextureStageCount());
    EXPECT_EQ(2u, state.lightmapStageMask);
    EXPECT_EQ(nullptr, device->GetCurrentProgram());
    EXPECT_EQ(0, state.activeUnit);
    const TextureUnitGLES& first = state.textureUnits[0];
    const TextureUnitGLES& second = state.textureUnits[1];
    EXPECT_EQ(glTexture, first.texture);
    // The material scale is multiplied by the texture's own UV scale, 3 * 2 = 6 and 1 * 1 = 1,
    // while the offset passes through unchanged.
    EXPECT_EQ((std::vector<float>{6.0f, 1.0f, 0.5f, 0.25f}), std::vector<float>(first.scaleOffset, first.scaleOffset + 4));
    EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), std::vector<float>(first.stageColor, first.stageColor + 4));
    EXPECT_EQ((std::vector<float>{1.0f, 0.0f, 0.5f, 0.75f}), std::vector<float>(second.stageColor, second.stageColor + 4));
    EXPECT_EQ(0x01020003u, first.colorCombiner);
    // Stage 0 never set an alpha combiner, so it gets the default; stage 1 keeps the one it was
    // given.
    EXPECT_EQ(Prismel::kCombinerDefaultAlpha, first.alphaCombiner);
    EXPECT_EQ(1u, second.alphaCombiner);

    BuiltinParamValues& builtins = device->GetBuiltinParamValues();
    // The lightmap stage takes its scale and offset from this built-in at the draw, not from its
    // own texture unit, so the value has to be set before drawing.
    builtins.GetVector(kShaderVecLightmapST) = Vector4f(0.5f, 0.5f, 0.125f, 0.0f);
    device->SetColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f));
    {
        LogCapture log;  // nothing draws without the emulation programs yet
        device->DrawWithoutVertexData(kPrimitiveTriangles, 3, 1);
    }
    const auto values = [&builtins](int index) {
        const Vector4f& v = builtins.GetVector(index);
        return std::vector<float>{v.x, v.y, v.z, v.w};
    };
    EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}), values(kShaderVecGLESFFColor));
    EXPECT_EQ((std::vector<float>{6.0f, 1.0f, 0.5f, 0.25f}), values(kShaderVecGLESTextureST0));
    EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0.125f, 0.0f}), values(kShaderVecGLESTextureST0 + 1));
    EXPECT_EQ((std::vector<float>{1.0f, 0.0f, 0.5f, 0.75f}), values(kShaderVecGLESTextureEnvColor0 + 1));

    // A device with one unit binds one stage.
    GetGraphicsCaps().maxTextureUnits = 1;
    device->SetTextureCombiners(set, &sheet);
    EXPECT_EQ(1, device->GetTextureStageCount());
    // Only stage 0 is bound now. The lightmap was stage 1, so its bit must not survive from the
    // earlier binding.
    EXPECT_EQ(0u, state.lightmapStageMask);
    device->DeleteTextureCombiners(set);
    // Unregistered before the OpenGL name is deleted, so the id never leads to a deleted texture.
    device->UnregisterNativeTexture(texture);
    glDeleteTextures(1, &glTexture);
}
}

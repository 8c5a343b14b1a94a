/*
 * Drives a started device through its state setters and compares two views of the result: how many
 * times a GL entry point was called, and what GL itself reports. Each test starts the device
 * first, since the counters and the state it reads hang on that device. A counter is a reference
 * to a running total, so it is taken before the calls it has to see and read again after them.
 * Equal descriptions yield the same state object, and setting what is already applied must cost no
 * GL call.
 */
#include "GLESDeviceFixture.h"

using namespace orvex::test;

namespace
{
class GLESRenderState : public GLESDeviceTest
{
};

// Takes names that have a single value. GL writes as many values as the name holds, so the
// four-part colour mask would run past this one variable and is read into an array instead. A
// failed query leaves GL_FALSE.
GLboolean GetBoolean(GLenum name)
{
    GLboolean value = GL_FALSE;
    glGetBooleanv(name, &value);
    return value;
}

TEST_F(GLESRenderState, StateObjectsReachGLOncePerChange)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();

    GfxBlendState additive;
    additive.srcBlend = additive.dstBlend = 1;
    DeviceBlendState* blend = device->CreateBlendState(additive);
    // The lookup goes by content, so callers may create a state again each time they need it, as
    // the depth and raster steps below do, and still get the object that is already applied.
    EXPECT_EQ(blend, device->CreateBlendState(additive));
    int& blendFuncs = CountGLCalls<&GLEntryPoints::glBlendFuncSeparate>(api);
    int& colorMasks = CountGLCalls<&GLEntryPoints::glColorMask>(api);
    device->SetBlendState(blend, 0.5f);
    device->SetBlendState(blend, 0.5f);
    EXPECT_EQ(1, blendFuncs);
    EXPECT_EQ(0, colorMasks);  // all channels before and after
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint destination = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(GL_ONE, destination);

    GfxDepthState lessWrite;
    lessWrite.depthFunc = kFuncLess;
    // Copied after the function is set, so the two descriptions differ in the write flag alone.
    GfxDepthState lessNoWrite = lessWrite;
    lessNoWrite.depthWrite = 0;
    int& depthFuncs = CountGLCalls<&GLEntryPoints::glDepthFunc>(api);
    int& depthMasks = CountGLCalls<&GLEntryPoints::glDepthMask>(api);
    device->SetDepthState(device->CreateDepthState(lessWrite));
    device->SetDepthState(device->CreateDepthState(lessWrite));
    EXPECT_EQ(1, depthFuncs);
    EXPECT_EQ(1, depthMasks);
    // Only the write flag changes: the function is not sent again.
    device->SetDepthState(device->CreateDepthState(lessNoWrite));
    EXPECT_EQ(1, depthFuncs);
    EXPECT_EQ(2, depthMasks);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(GetBoolean(GL_DEPTH_WRITEMASK));

    GfxStencilState equal;
    equal.stencilEnable = 1;
    equal.stencilFuncFront = equal.stencilFuncBack = kFuncEqual;
    DeviceStencilState* stencil = device->CreateStencilState(equal);
    // The function may go to GL per face or for both faces in one call. Both entry points are
    // counted and added, so the test holds for either way.
    int& stencilFuncs = CountGLCalls<&GLEntryPoints::glStencilFuncSeparate>(api);
    int& stencilFunc = CountGLCalls<&GLEntryPoints::glStencilFunc>(api);
    device->SetStencilState(stencil, 3);
    // A copy, because the two counters keep moving with the calls that follow.
    const int once = stencilFuncs + stencilFunc;
    EXPECT_GT(once, 0);
    device->SetStencilState(stencil, 3);
    EXPECT_EQ(once, stencilFuncs + stencilFunc);
    // The reference value is part of what is compared: going from 3 to 4 must reach GL although
    // the state object is the same.
    device->SetStencilState(stencil, 4);
    EXPECT_GT(stencilFuncs + stencilFunc, once);

    GfxRasterState biased;
    biased.cullMode = kCullFront;
    biased.depthBias = 2;
    biased.slopeScaledDepthBias = 1.5f;
    // GL takes slope factor and units in one call, so a single count covers both bias fields.
    int& offsets = CountGLCalls<&GLEntryPoints::glPolygonOffset>(api);
    int& cullFaces = CountGLCalls<&GLEntryPoints::glCullFace>(api);
    device->SetRasterState(device->CreateRasterState(biased));
    device->SetRasterState(device->CreateRasterState(biased));
    EXPECT_EQ(1, offsets);
    EXPECT_EQ(1, cullFaces);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    GLfloat units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_EQ(2.0f, units);
    // A forced cull mode applies the asked object again, once.
    device->SetForceCullMode(kCullOff);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(1, offsets);
    // Lifts the force, and the front culling of the biased object comes back. Its face is sent
    // once more, which takes the count from 1 to 2, while the unchanged bias is not.
    device->SetForceCullMode(kCullUnknown);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(2, cullFaces);
    // GL keeps an error until it is asked for, so this one check covers the calls of the whole
    // test.
    EXPECT_EQ(0u, glGetError());
}

// With no channel written the blend factors cannot show in the target, so the device falls back to
// its initial factors and carries over just the empty mask and the alpha test, which can still
// reject depth writes.
TEST_F(GLESRenderState, ABlendWritingNoColourIsTheInitialStateWithItsAlphaTest)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GfxBlendState none;
    none.renderTargetWriteMask = 0;
    // A factor unlike the initial one: if it were applied, the check below would read 5 in place
    // of 1.
    none.srcBlend = 5;
    none.alphaTest = kFuncLEqual;
    device->SetBlendState(device->CreateBlendState(none), 0.25f);
    const BlendStateGLES* applied = device->GetDeviceState().currentBlend;
    EXPECT_EQ(0u, applied->sourceState.renderTargetWriteMask);
    EXPECT_EQ(kFuncLEqual, applied->sourceState.alphaTest);
    EXPECT_EQ(1, applied->sourceState.srcBlend);  // the initial state's factors
    EXPECT_FALSE(GetBoolean(GL_BLEND));
    // Starts as all true, so the check passes only if GL really reports four closed channels.
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
}

TEST_F(GLESRenderState, AClearOfDepthAloneForcesDepthWritesAndLeavesColourWrites)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GfxBlendState redOnly;
    // Bit 3 of the mask is red: 8 leaves mask[0] open and the other three closed.
    redOnly.renderTargetWriteMask = 8;
    device->SetBlendState(device->CreateBlendState(redOnly), 0.0f);
    GfxDepthState noWrite;
    noWrite.depthWrite = 0;
    device->SetDepthState(device->CreateDepthState(noWrite));
    device->GetRenderTargetState().ApplyPendingTargets();
    // Only the depth flag is set. glClear obeys the depth mask, so with writes off it would leave
    // the depth buffer as it was; the device has to turn them on first. Colour is not cleared, so
    // its mask stays at red.
    device->ClearWithStates(false, true, false, ColorRGBAf(), 0, 1.0f);
    EXPECT_TRUE(GetBoolean(GL_DEPTH_WRITEMASK));
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0]);
    EXPECT_FALSE(mask[1] || mask[2] || mask[3]);
    // The forced state stays until the next one replaces it by comparison.
    device->SetDepthState(device->CreateDepthState(noWrite));
    EXPECT_FALSE(GetBoolean(GL_DEPTH_WRITEMASK));
}

TEST_F(GLESRenderState, TransformsKeepTheirChangeBitsAndBuiltInMatrices)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLESDeviceState& state = device->GetDeviceState();
    const BuiltinParamValues& builtins = device->GetBuiltinParamValues();
    Matrix4x4f view, projection, world;
    view.SetTranslate(Vector3f(1, 2, 3));
    projection.SetScale(Vector3f(2, 2, 2));
    world.SetTranslate(Vector3f(0, 0, -5));

    // The projection goes first because the view-projection product is formed when the view is
    // set, from the projection known at that moment.
    device->SetProjectionMatrix(projection);
    device->SetViewMatrix(view);
    EXPECT_TRUE(CompareApproximately(projection * view, builtins.GetMatrix(kShaderMatViewProj)));
    EXPECT_TRUE(CompareApproximately(view, device->GetViewMatrix()));
    EXPECT_TRUE(device->GetWorldMatrix().IsIdentity());
    // No draw runs in this test, so the bits are cleared by hand to see what the next setter alone
    // adds: bit value 1 for the world matrix, 4 for the projection.
    state.transformChangeBits = 0;
    device->SetWorldMatrix(world);
    EXPECT_EQ(1u, state.transformChangeBits);
    EXPECT_TRUE(CompareApproximately(view * world, device->GetWorldViewMatrix()));
    EXPECT_EQ(1u, state.transformChangeBits) << "reading leaves the bits for the next draw";
    state.transformChangeBits = 0;

    // A new projection alone leaves the view-projection as it was.
    Matrix4x4f other;
    other.SetScale(Vector3f(3, 3, 3));
    device->SetProjectionMatrix(other);
    EXPECT_EQ(4u, state.transformChangeBits);
    EXPECT_TRUE(CompareApproximately(other, builtins.GetMatrix(kShaderMatProj)));
    EXPECT_TRUE(CompareApproximately(projection * view, builtins.GetMatrix(kShaderMatViewProj)));
    EXPECT_TRUE(CompareApproximately(other, device->GetDeviceProjectionMatrix()));
}

TEST_F(GLESRenderState, FixedFunctionValuesAreStoredAsTheEmulationReadsThem)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLESDeviceState& state = device->GetDeviceState();
    BuiltinParamValues& builtins = device->GetBuiltinParamValues();
    // The stored value is the input limited to 0..1 and multiplied by 128: 2.5 becomes 1 and then
    // 128, -1 becomes 0, and 0.5 becomes 64.
    const struct
    {
        float shininess, stored;
    } cases[] = {{2.5f, 128.0f}, {-1.0f, 0.0f}, {0.5f, 64.0f}};
    for (const auto& c : cases)
    {
        device->SetMaterial(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), ColorRGBAf(0.5f, 0.5f, 0.5f, 0.25f),
                            ColorRGBAf(1, 1, 1, 0), ColorRGBAf(0, 0, 0, 0), c.shininess);
        EXPECT_EQ(c.stored, state.material.shininess) << c.shininess;
    }
    // Only diffuse keeps the alpha it was given. Ambient came in with 0.4, specular and emission
    // with 0, and all three are stored with 1.
    EXPECT_EQ(1.0f, state.material.ambient.a);
    EXPECT_EQ(0.25f, state.material.diffuse.a);
    EXPECT_EQ(1.0f, state.material.specular.a);
    EXPECT_EQ(1.0f, state.material.emission.a);

    // All eight slots are filled first, so the zeros found later can only come from DisableLights.
    // The slots are reached by adding the light index to the first name, so the enum values must
    // stay consecutive.
    for (int i = 0; i < 8; ++i)
        builtins.GetVector(kShaderVecLightColor0 + i) = Vector4f(1, 1, 1, 1);
    // The argument is the first light to switch off and thereby the new count: 2 keeps lights 0
    // and 1 and resets 2 to 7.
    device->DisableLights(2);
    EXPECT_EQ(2, state.lightCount);
    EXPECT_EQ(Vector4f(1, 1, 1, 1), builtins.GetVector(kShaderVecLightColor0 + 1));
    for (int i = 2; i < 8; ++i)
    {
        EXPECT_EQ(Vector4f(0, 0, 0, 0), builtins.GetVector(kShaderVecLightColor0 + i)) << i;
        EXPECT_EQ(Vector4f(0, 0, 1, 0), builtins.GetVector(kShaderVecLightPosition0 + i)) << i;
    }

    GfxFogParams fog;
    fog.fogMode = 1;
    fog.density = 0.5f;
    device->EnableFog(fog);
    device->DisableFog();
    EXPECT_EQ(0, device->GetFogParams().fogMode);
    EXPECT_EQ(0.0f, device->GetFogParams().density);
    device->SetAmbient(ColorRGBAf(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(Vector4f(0.25f, 0.5f, 0.75f, 1), builtins.GetVector(kShaderVecLightModelAmbient));
}

TEST_F(GLESRenderState, TextureUnitsBindOnlyWhatChanged)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    GLESDeviceState& state = device->GetDeviceState();
    const GLuint texture = api.CreateTexture(2);
    // Taken after the texture is created, so binds made during its creation do not count.
    int& binds = CountGLCalls<&GLEntryPoints::glBindTexture>(api);
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerNone);
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerNone);
    EXPECT_EQ(1, binds);
    device->BindTextureOnUnit(texture, 2, 1, TextureUnitGLES::kSamplerNone);
    device->BindTextureOnUnit(texture, 2, 2, TextureUnitGLES::kSamplerNone);
    EXPECT_EQ(3, state.usedUnitCount);
    // The used count is the highest unit plus one, not the number of bound units: unit 5 gives 6
    // although 3 and 4 were never bound. The fourth bind call is this one, after units 0, 1 and 2.
    device->BindTextureOnUnit(texture, 2, 5, TextureUnitGLES::kSamplerNone);
    EXPECT_EQ(4, binds);
    EXPECT_EQ(6, state.usedUnitCount);
    // After a reset every first bind reaches GL.
    device->ResetDeviceState(true);
    // The counter can be written through its reference, so the next check starts from zero.
    binds = 0;
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerNone);
    EXPECT_EQ(1, binds);
    // A deleted texture leaves the units that had it.
    GLuint name = texture;
    api.DeleteTextureObject(name);
}

TEST_F(GLESRenderState, SamplerKindsShareOneSamplerObjectEach)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    GLApi& api = device->GetApi();
    GLESDeviceState& state = device->GetDeviceState();
    const GLuint texture = api.CreateTexture(2);
    int& made = CountGLCalls<&GLEntryPoints::glGenSamplers>(api);
    int& bound = CountGLCalls<&GLEntryPoints::glBindSampler>(api);
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerBilinearClamp);
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerBilinearRepeat);
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerBilinearClamp);
    // Each kind makes its sampler object at first use: clamp and repeat make two, and the return
    // to clamp finds the first. All three binds still reach GL, since the kind changes each time.
    EXPECT_EQ(2, made);
    EXPECT_EQ(3, bound);
    GLint sampler = 0;
    // GL answers for the active unit, here unit 0, the one unit this test binds.
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    EXPECT_EQ(GLint(state.samplers[TextureUnitGLES::kSamplerBilinearClamp]), sampler);
    GLint wrap = 0;
    glGetSamplerParameteriv(static_cast<GLuint>(sampler), GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
    // With sampler 0 bound, GL goes back to the texture's own filter and wrap settings.
    device->BindTextureOnUnit(texture, 2, 0, TextureUnitGLES::kSamplerNone);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    EXPECT_EQ(0, sampler);
    GLuint name = texture;
    api.DeleteTextureObject(name);
}

// The two flips cancel each other out: none or both give clockwise, exactly one gives
// counter-clockwise.
TEST_F(GLESRenderState, FrontFaceFollowsBothFlips)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    const auto frontFace = [] {
        GLint value = 0;
        glGetIntegerv(GL_FRONT_FACE, &value);
        return value;
    };
    EXPECT_EQ(GL_CW, frontFace());
    device->SetBackfaceMode(true);
    EXPECT_EQ(GL_CCW, frontFace());
    device->SetUserBackfaceMode(true);
    EXPECT_EQ(GL_CW, frontFace());
    device->SetUserBackfaceMode(false);
    EXPECT_EQ(GL_CCW, frontFace());
}

TEST_F(GLESRenderState, VertexDeclarationsAreSharedPerLayout)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    ChannelInfo layout[kVertexChannelCount] = {};
    layout[0].dimension = 3;
    // Channel 0 fills the first 12 bytes with three floats, so channel 2 starts right behind it.
    layout[2].offset = 12;
    layout[2].dimension = 4;
    VertexDeclaration* first = device->GetVertexDeclaration(layout);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, device->GetVertexDeclaration(layout));
    EXPECT_EQ(12, static_cast<VertexDeclarationGLES*>(first)->channels[2].offset);
    // The same array with one offset changed must give another declaration: the lookup compares
    // the contents, not the address.
    layout[2].offset = 16;
    EXPECT_NE(first, device->GetVertexDeclaration(layout));
}
}

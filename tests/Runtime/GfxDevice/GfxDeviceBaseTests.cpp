/*
 * Tests the shared graphics device code through a device that records the calls reaching it:
 * values derived for shaders, state objects, texture handles, buffers, id counters and start-up.
 * Many tests set something on the device and read the outcome from its builtin parameter store or
 * its call log. The fixture installs its own device as the global one and resets the global
 * capabilities and the native texture registry afterwards, so no test sees another's leftovers.
 * The registry's own tests and the start-up test run without the fixture and bring what they need.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
using orvex::test::RecordingGfxDevice;

class GfxDeviceBaseTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        // The device is destroyed with the fixture, so its address leaves the global first.
        // Capabilities and registry are global as well: a size limit or a registered handle would
        // otherwise carry over into the next test.
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
        DestroyNativeTextureRegistry();
    }
    Vector4f Vector(int index) const { return device.GetBuiltinParamValues().GetVector(index); }
    RecordingGfxDevice device;
};

// Sixteen different values, so that a swapped or misplaced element shows. They are stored column
// by column: row 1, column 3 is element 13 and holds 14.
Matrix4x4f Numbered()
{
    float data[16];
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<float>(i + 1);
    return Matrix4x4f(data);
}

// Elements 5 and 13 (the second row's y scale and translation).
TEST_F(GfxDeviceBaseTest, InvertingTheProjectionNegatesItsYOnceAndRestoresIt)
{
    // A reference into the store, not a copy, so each check below sees what the device did to the
    // matrix.
    Matrix4x4f& projection = device.GetBuiltinParamValues().GetMatrix(kShaderMatProj);
    projection = Numbered();
    device.SetInvertProjectionMatrix(true);
    // Setting the same state twice must change nothing. A second negation would bring back the
    // plain projection while the device still counted it as inverted.
    device.SetInvertProjectionMatrix(true);
    EXPECT_EQ(-1.0f, Vector(kShaderVecProjectionParams).x);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i == 5 || i == 13 ? -Numbered()[i] : Numbered()[i], projection[i]) << i;
    device.SetInvertProjectionMatrix(false);
    EXPECT_EQ(1.0f, Vector(kShaderVecProjectionParams).x);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Numbered()[i], projection[i]) << i;
}

TEST_F(GfxDeviceBaseTest, LODFadeQuantisesToSixteenthsBelowOne)
{
    // y is x rounded down to sixteenths and held at 15/16: 0.07 x 16 = 1.12 gives 1/16 = 0.0625,
    // 0.99 x 16 = 15.84 gives 15/16 = 0.9375, and 1.0 gives 15/16 too. x keeps the value as it was
    // set.
    const float cases[][2] = {{0.99f, 0.9375f}, {1.0f, 0.9375f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {0.07f, 0.0625f}};
    for (const auto& c : cases)
    {
        device.SetLODFade(c[0]);
        const Vector4f fade = Vector(kShaderVecLODFade);
        EXPECT_EQ(c[0], fade.x);
        EXPECT_EQ(c[1], fade.y) << c[0];
        EXPECT_EQ(0.0f, fade.z);
        EXPECT_EQ(0.0f, fade.w);
    }
}

TEST_F(GfxDeviceBaseTest, LightmapScaleOffsetFillsTheVectorAndTheMatrix)
{
    // x and y are the scale and go to the matrix diagonal; z and w are the offset and go to the
    // last column. The uv (1, 1) thus becomes (2.25, 3.5).
    device.SetLightmapScaleOffset(Vector4f(2, 3, 0.25f, 0.5f));
    EXPECT_EQ(Vector4f(2, 3, 0.25f, 0.5f), Vector(kShaderVecLightmapST));
    const Matrix4x4f& m = device.GetBuiltinParamValues().GetMatrix(kShaderMatLightmapMatrix);
    EXPECT_EQ(2.0f, m.Get(0, 0));
    EXPECT_EQ(3.0f, m.Get(1, 1));
    EXPECT_EQ(1.0f, m.Get(2, 2));
    EXPECT_EQ(0.25f, m.Get(0, 3));
    EXPECT_EQ(0.5f, m.Get(1, 3));
}

TEST_F(GfxDeviceBaseTest, EqualStateDescriptorsShareOneObject)
{
    // Two separate descriptors with equal contents: one shared result shows that states are looked
    // up by value and not by the descriptor's address.
    GfxBlendState a, b;
    a.srcBlend = b.srcBlend = 5;
    EXPECT_EQ(device.CreateBlendState(a), device.CreateBlendState(b));
    b.dstBlend = 6;
    EXPECT_NE(device.CreateBlendState(a), device.CreateBlendState(b));
    GfxDepthState depth;
    EXPECT_EQ(device.CreateDepthState(depth), device.CreateDepthState(GfxDepthState()));
}

TEST_F(GfxDeviceBaseTest, RenderTargetSizesAreBoundedByTheCapabilities)
{
    // The limit is inclusive and holds for each side alone: 4097 x 16 is refused although it has
    // far fewer pixels than 4096 x 4096.
    GetGraphicsCaps().maxRenderTextureSize = 4096;
    EXPECT_TRUE(device.IsRenderTargetSizeSupported(4096, 4096));
    EXPECT_FALSE(device.IsRenderTargetSizeSupported(4097, 16));
    EXPECT_FALSE(device.IsRenderTargetSizeSupported(16, 4097));
}

TEST_F(GfxDeviceBaseTest, NativeTexturesAnswerTheNewestHandleAndZeroWhenUnknown)
{
    const TextureID id{41}, other{42};
    EXPECT_EQ(0u, device.GetNativeTextureID(id)) << "nothing registered yet";
    device.RegisterNativeTexture(id, 0x1234500000007ull);
    EXPECT_EQ(7u, device.GetNativeTextureID(id)) << "the low 32 bits";
    device.UnregisterNativeTexture(id);
    EXPECT_EQ(0u, device.GetNativeTextureID(id));
    // Registering an id again replaces its handle, so 10 is the answer and not 9.
    device.RegisterNativeTexture(id, 9);
    device.RegisterNativeTexture(id, 10);
    EXPECT_EQ(10u, device.GetNativeTextureID(id));
    EXPECT_EQ(0u, device.GetNativeTextureID(other));
    device.UnregisterNativeTexture(other);  // never registered: nothing happens
    EXPECT_EQ(10u, device.GetNativeTextureID(id));
}

TEST(NativeTextureRegistry, GrowsPastHalfAndShrinksBelowAFifthKeepingEveryEntry)
{
    NativeTextureRegistry registry;
    EXPECT_EQ(32u, registry.GetBucketCount());
    // Sixteen entries fill half of the 32 buckets and still fit; the seventeenth passes half and
    // doubles the table to 64.
    for (uint64_t key = 1; key <= 16; ++key)
        registry.Insert(key, key * 10);
    EXPECT_EQ(32u, registry.GetBucketCount());
    registry.Insert(17, 170);
    EXPECT_EQ(64u, registry.GetBucketCount());
    for (uint64_t key = 18; key <= 1000; ++key)
        registry.Insert(key, key * 10);
    for (uint64_t key = 1; key <= 1000; ++key)
        ASSERT_NE(nullptr, registry.Find(key)) << key;
    // The table shrinks on the way down, and each time the remaining entries have to move along,
    // which the look-ups of 996 to 1000 check. Five entries are less than a fifth of 32 as well,
    // yet 32 is the smallest size it goes to.
    for (uint64_t key = 1; key <= 995; ++key)
        registry.Erase(key);
    EXPECT_EQ(5u, registry.Size());
    EXPECT_EQ(32u, registry.GetBucketCount());
    for (uint64_t key = 996; key <= 1000; ++key)
        EXPECT_EQ(key * 10, *registry.Find(key));
    EXPECT_EQ(nullptr, registry.Find(1));
    // Deleted buckets are reused: churn leaves the table small.
    for (int round = 0; round < 1000; ++round)
    {
        registry.Insert(5000 + round, 1);
        registry.Erase(5000 + round);
    }
    EXPECT_EQ(32u, registry.GetBucketCount());
    // The two marker values cannot be keys: looking one up finds nothing, and inserting the other
    // leaves the size at 5.
    EXPECT_EQ(nullptr, registry.Find(NativeTextureRegistry::kEmptyKey));
    registry.Insert(NativeTextureRegistry::kDeletedKey, 1);  // a marker is no key
    EXPECT_EQ(5u, registry.Size());

    // Without storage nothing is found, until the first insertion makes it.
    NativeTextureRegistry empty{NativeTextureRegistry::NoStorage()};
    EXPECT_EQ(nullptr, empty.Find(11));
    // Erasing from a registry without storage must not create any; only the insertion below does.
    // Release brings it back to a state where finding is still allowed.
    empty.Erase(11);
    EXPECT_FALSE(empty.HasStorage());
    empty.Insert(11, 3);
    EXPECT_EQ(32u, empty.GetBucketCount());
    EXPECT_EQ(3u, *empty.Find(11));
    empty.Release();
    EXPECT_EQ(nullptr, empty.Find(11));
}

// Ids a bucket count apart share a home bucket: probing still finds each.
TEST(NativeTextureRegistry, IdsSharingABucketAreFoundPastEachOther)
{
    NativeTextureRegistry registry;
    for (uint64_t k = 0; k < 8; ++k)
        registry.Insert(5 + 32 * k, k);
    // Key 69 leaves a deleted bucket in the middle of the chain. A search that took it for an
    // empty one would stop there and miss the five keys inserted after it.
    registry.Erase(5 + 32 * 2);
    for (uint64_t k = 0; k < 8; ++k)
    {
        const uint64_t* found = registry.Find(5 + 32 * k);
        if (k == 2)
            EXPECT_EQ(nullptr, found);
        else
            ASSERT_NE(nullptr, found) << k;
    }
    // Key 229 already has an entry further on. Taking the first deleted bucket without looking on
    // would store the key twice; the size of 7 rules that out.
    registry.Insert(5 + 32 * 7, 70);  // replaces, past the deleted bucket
    EXPECT_EQ(70u, *registry.Find(5 + 32 * 7));
    EXPECT_EQ(7u, registry.Size());
}

TEST_F(GfxDeviceBaseTest, RecordingOperationsAreRefused)
{
    orvex::test::LogCapture log;
    GfxRecordedValue value;
    // The base device answers each recording call with a message in the log and not with silence,
    // so four calls leave four entries.
    device.RecordSetColor(value, nullptr);
    device.RecordSetBlendState(nullptr, value, nullptr);
    device.RecordSetMaterial(value, value, value, value, value, nullptr);
    device.RecordEnableFog(1, value, value, nullptr);
    EXPECT_EQ(4u, log.CountContaining("GfxDevice does not support recording"));
}

TEST_F(GfxDeviceBaseTest, DeviceProjectionFollowsTheConventions)
{
    Matrix4x4f m = Numbered();
    // With the second argument true the matrix stays as it is, even though the third is true as
    // well. It can therefore serve as the input of the next call.
    device.CalculateDeviceProjectionMatrix(m, true, true);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Numbered()[i], m[i]);
    // Now the y row is negated and the z row becomes half z plus half w, which takes depths of
    // -1..1 after the divide to 0..1. Row 2, column 0 goes from 3 to 0.5 x 3 + 0.5 x 4 = 3.5.
    device.CalculateDeviceProjectionMatrix(m, false, true);
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ(Numbered().Get(0, c), m.Get(0, c));
        EXPECT_EQ(-Numbered().Get(1, c), m.Get(1, c));
        EXPECT_EQ(0.5f * Numbered().Get(2, c) + 0.5f * Numbered().Get(3, c), m.Get(2, c));
        EXPECT_EQ(Numbered().Get(3, c), m.Get(3, c));
    }
}

TEST_F(GfxDeviceBaseTest, VertexLightsReachTheBuiltinVectorsInViewSpace)
{
    GfxVertexLight spot;
    spot.type = kGfxLightSpot;
    spot.position[0] = 1;
    spot.position[1] = 2;
    spot.position[2] = 3;
    spot.spotDirection[2] = 1;
    spot.spotAngle = 90;
    spot.range = 4;
    spot.quadAtten = 0.5f;
    spot.color[0] = 0.25f;
    // The view moves the world by (10, 0, 0).
    device.GetBuiltinParamValues().GetMatrix(kShaderMatView).SetTranslate(Vector3f(10, 0, 0));
    device.SetupVertexLightParams(2, spot);
    // The position is a point, so the view's translation moves it: 1 + 10 = 11, with w 1. The spot
    // direction is not moved by it and comes out negated, with w 0.
    EXPECT_EQ(Vector4f(11, 2, 3, 1), Vector(kShaderVecLightPosition0 + 2));
    EXPECT_EQ(Vector4f(0, 0, -1, 0), Vector(kShaderVecSpotDirection0 + 2));
    EXPECT_EQ(0.25f, Vector(kShaderVecLightColor0 + 2).x);
    // x is the cosine of half the spot angle, cos 45 = 0.7071. y is 1 / (cos 22.5 - cos 45) = 1 /
    // (0.9239 - 0.7071) = 4.613, the slope of the fade from a quarter of the angle out to half of
    // it. z is the quadratic factor and w the squared range, 4 x 4 = 16.
    const Vector4f atten = Vector(kShaderVecLightAtten0 + 2);
    EXPECT_NEAR(0.70710678f, atten.x, 1e-6);
    EXPECT_NEAR(4.6131f, atten.y, 5e-5);
    EXPECT_EQ(0.5f, atten.z);
    EXPECT_EQ(16.0f, atten.w);

    device.GetBuiltinParamValues().GetMatrix(kShaderMatView).SetIdentity();
    GfxVertexLight sun;
    sun.type = kGfxLightDirectional;
    // A directional light keeps its direction in the position field. It comes out negated with w
    // 0, and the cosine limit of -1 leaves no direction outside the cone.
    sun.position[2] = -1;
    device.SetupVertexLightParams(0, sun);
    EXPECT_EQ(Vector4f(0, 0, 1, 0), Vector(kShaderVecLightPosition0));
    EXPECT_EQ(Vector4f(0, 0, 1, 0), Vector(kShaderVecSpotDirection0));
    EXPECT_EQ(-1.0f, Vector(kShaderVecLightAtten0).x);
    device.SetupVertexLightParams(8, sun);  // beyond the eight slots: ignored
}

TEST_F(GfxDeviceBaseTest, BuffersAreLinkedIntoTheDevicesListsUntilDeleted)
{
    VertexBuffer* a = device.CreateVertexBuffer();
    VertexBuffer* b = device.CreateVertexBuffer();
    IndexBuffer* indices = device.CreateIndexBuffer();
    EXPECT_EQ(2u, device.GetVertexBufferCount());
    EXPECT_EQ(1u, device.GetIndexBufferCount());
    device.LinkVertexBuffer(a);  // linked again: still once
    EXPECT_EQ(2u, device.GetVertexBufferCount());
    // Deleting also takes a buffer out of the device's list. Vertex and index buffers are counted
    // separately.
    device.DeleteVertexBuffer(a);
    device.DeleteIndexBuffer(indices);
    EXPECT_EQ(1u, device.GetVertexBufferCount());
    EXPECT_EQ(0u, device.GetIndexBufferCount());
    device.DeleteVertexBuffer(b);
}

TEST_F(GfxDeviceBaseTest, TheDynamicBufferComesFromTheRegisteredFactoryOnce)
{
    SetDynamicVBOFactory(nullptr);
    // A failed try is not remembered: once a factory is registered, asking again makes the buffer.
    // From then on the same pointer comes back without another creation.
    EXPECT_EQ(nullptr, device.GetDynamicVBO());
    SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    DynamicVBO* vbo = device.GetDynamicVBO();
    ASSERT_NE(nullptr, vbo);
    EXPECT_EQ(vbo, device.GetDynamicVBO());
    EXPECT_EQ(2, device.CountCalls("CreateDynamicVBO"));  // the failed try and the one made
    device.DestroyDynamicVBO();
    EXPECT_EQ(0u, device.GetVertexBufferCount());
    SetDynamicVBOFactory(nullptr);
}

// A device that binds nothing for the id a unit holds and keeps the table.
class BoundTableDevice : public RecordingGfxDevice
{
public:
    BoundTableDevice() { m_BoundTextureFastPath = true; }
    void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dimension,
                            float mipBias) override
    {
        RecordingGfxDevice::SetTextureOnDevice(stage, unit, samplerUnit, texture, dimension, mipBias);
        // The base class only compares with this table; the subclass has to fill it, or no repeat
        // would be recognised. The range check keeps units such as -1 and 32 from writing outside
        // the array.
        if (unit >= 0 && unit < kBoundTextureUnits)
            m_BoundTextures[stage][unit] = texture;
    }
};

TEST_F(GfxDeviceBaseTest, TheBoundFastPathAnswersOnlyRepeatsOnDevicesThatTurnItOn)
{
    const TextureID a{7}, b{9};
    struct Call
    {
        ShaderType stage;
        int unit;
        TextureID texture;
        bool reaches;  // on the device with the fast path
    };
    // Each stage and unit has its own entry: texture 7 reaches the vertex stage although fragment
    // unit 0 holds it already, and binding 9 to that unit makes only the next 9 a repeat.
    const Call calls[] = {
        {kShaderFragment, 0, a, true},  {kShaderFragment, 0, a, false}, {kShaderVertex, 0, a, true},
        {kShaderFragment, 1, a, true},  {kShaderFragment, 0, b, true},  {kShaderFragment, 0, b, false},
        {kShaderFragment, 31, b, true}, {kShaderFragment, 31, b, false},
        // Units past the table always reach the device.
        {kShaderFragment, 32, b, true}, {kShaderFragment, 32, b, true}, {kShaderFragment, -1, b, true},
    };
    BoundTableDevice fast;
    // A running total, because the log of the fast device is never cleared, while the other
    // device's log is cleared before each call.
    int expected = 0;
    for (const Call& call : calls)
    {
        SCOPED_TRACE(call.unit);
        // Every other device sees every call.
        device.ClearLog();
        device.SetTexture(call.stage, call.unit, 0, call.texture, kTexDim2D, 0.0f);
        EXPECT_EQ(1, device.CountCalls("SetTexture"));
        expected += call.reaches ? 1 : 0;
        fast.SetTexture(call.stage, call.unit, 0, call.texture, kTexDim2D, 0.0f);
        EXPECT_EQ(expected, fast.CountCalls("SetTexture"));
    }
}

TEST_F(GfxDeviceBaseTest, TextureIdsComeFromOneCounterShared)
{
    // The device and the global function draw from the same counter, so the second id directly
    // follows the first. Compute buffer ids have to do the same.
    const TextureID first = device.CreateTextureID();
    const TextureID second = AllocateGlobalTextureID();
    EXPECT_GE(first.m_ID, 11u);
    EXPECT_EQ(first.m_ID + 1, second.m_ID);
    const ComputeBufferID buffer = device.AllocateComputeBufferID();
    EXPECT_EQ(buffer.m_ID + 1, AllocateGlobalComputeBufferID().m_ID);
}

// The before-device callbacks run first; an interface the start-up does not
// know leaves no device, and so does Metal without a Metal device (the
// software one is off).
int g_BeforeDeviceRuns = 0;
// Registered and unregistered by its address, hence a plain function that counts in a global.
void CountBeforeDevice()
{
    ++g_BeforeDeviceRuns;
}

TEST(GfxDeviceStartup, UnknownOrAbsentInterfacesMakeNoDevice)
{
    g_BeforeDeviceRuns = 0;
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Register(&CountBeforeDevice);
    RecordingGfxDevice own;
    // A start that fails must not leave an earlier device in place: after the first round the
    // global pointer is null and no longer this one.
    SetGfxDevice(&own);
    for (int api : {0, 1, 4, 5, 7})
    {
        SetSelectedGraphicsAPI(static_cast<GfxSelectedAPI>(api));
        EXPECT_FALSE(InitializeGfxDevice()) << api;
        EXPECT_EQ(nullptr, GetGfxDevicePtr()) << api;
    }
    // One run for each of the five values, although no device came of any of them.
    EXPECT_EQ(5, g_BeforeDeviceRuns);
    EXPECT_EQ(nullptr, CreateRealGfxDevice(kGfxRendererNull));
    CleanupGfxDevice();
    // The selection and the callback list are global and outlive this test, so the one is set to
    // none and the other loses its entry.
    SetSelectedGraphicsAPI(kGfxAPINone);
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Unregister(&CountBeforeDevice);
}
}

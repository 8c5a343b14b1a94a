// Sprite renderers on the recording device: how runs of sprites split into
// batches, the fence each batch stamps into its sprites, the draw colour in
// linear space, the transform type under any scale and the sprite binding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/SpriteQuad.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/UI/RectTransform.h"

namespace
{
using namespace orvex::test;

// Draws sprite renderers into a recording device and compares the index lists, vertex bytes and
// fences it kept with values worked out by hand. Helpers build four-vertex sprites, wrap them in
// renderers and turn those into batch nodes; the first renderer of a run then draws the whole run.
// The remaining tests look at bounds, the property block, the sprite binding, the default material
// and rectangle sizing. Classes have to be registered before a fixture can produce objects, and
// the objects must be destroyed while the device is still installed, since a sprite may wait on a
// fence as it goes.
const bool g_Registered =
    (RegisterSettingsClasses(), RegisterTextureClasses(), RegisterSpriteClasses(), RegisterMeshClasses(),
     RegisterShaderClasses(), true);

class SpriteRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        // Batches are written through the dynamic vertex buffer, so its factory is set before the
        // device is created and cleared again after the device is gone.
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        device = std::make_unique<RecordingGfxDevice>();
        SetGfxDevice(device.get());
        // Position, colour and one uv set take 12 + 4 + 8 = 24 bytes a vertex. The byte offsets
        // used in the tests depend on this mask: colour starts at byte 12.
        channels.sourceMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) |
                              (1u << kShaderChannelTexCoord0);
    }
    void TearDown() override
    {
        // Destroying the scene comes first because a sprite with a pending fence waits on the
        // device. The global pointer is then cleared before the device itself is freed.
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
        device.reset();
        SetDynamicVBOFactory(nullptr);
    }
    // A sprite of four vertices (a unit square around the origin) whose
    // index list repeats the triangle (0, 1, 2) to indexCount indices.
    Sprite& NewSprite(int indexCount)
    {
        Sprite& sprite = *static_cast<Sprite*>(Object::Produce(Sprite::kClassID, 0, kMemBaseObject, kCreateDefault));
        SpriteRenderData& data = sprite.GetRenderData();
        orvex::test::AddUnitSquareVertices(data);
        for (int i = 0; i < indexCount; ++i)
            data.indices.push_back(uint16_t(i % 3));
        // A width of 100 gives a half extent of 0.5 in the bounds tests below, and 200 gives 1.0.
        sprite.SetRect(Rectf(0, 0, 100, 100));
        return sprite;
    }
    // Makes a new game object on every call, so several renderers can share one sprite while
    // keeping their own colour. A null sprite is allowed and gives a renderer with nothing to
    // draw.
    SpriteRenderer& RendererFor(Sprite* sprite)
    {
        GameObject& go = MakeGameObject("sprite");
        auto& renderer = *static_cast<SpriteRenderer*>(AddComponent(go, SpriteRenderer::kClassID));
        renderer.SetSprite(PPtr<Sprite>(sprite));
        return renderer;
    }
    // The position goes into the node's matrix only; the renderer's own Transform stays where it
    // was. Batched vertices are therefore expected to follow the node.
    static BatchedDraw Node(SpriteRenderer& renderer, float x)
    {
        BatchedDraw draw{Matrix4x4f::identity, &renderer, 0, 2};
        draw.worldMatrix.SetTranslate(Vector3f(x, 0, 0));
        return draw;
    }
    // The index counts of the draws one run makes.
    std::vector<size_t> DrawRun(const std::vector<int>& indexCounts)
    {
        // Needs at least one count, since the run is drawn through its first element. The device's
        // list is cleared just before drawing, so only this run's draws are returned.
        std::vector<BatchedDraw> run;
        for (size_t i = 0; i < indexCounts.size(); ++i)
            run.push_back(Node(RendererFor(&NewSprite(indexCounts[i])), float(i)));
        device->draws.clear();
        run[0].renderer->RenderMultiple(run.data(), int(run.size()), channels, true);
        std::vector<size_t> out;
        for (const RecordingGfxDevice::DrawnRange& draw : device->draws)
            out.push_back(draw.indices.size());
        return out;
    }
    std::vector<uint8_t> LastVertexBytes()
    {
        // Reads the buffer of the latest draw, so something must have been drawn first.
        return RecordingGfxDevice::BufferBytes(device->draws.back().vertices);
    }

    std::unique_ptr<RecordingGfxDevice> device;
    ChannelAssignments channels;
};

TEST_F(SpriteRendererTest, RunsSplitIntoBatchesOfAtMost2048Indices)
{
    struct Case
    {
        const char* what;
        std::vector<int> sprites;
        std::vector<size_t> draws;
    };
    // The limit is inclusive and sprites are never divided. 600 * 3 = 1800 fits, while a fourth
    // would make 2400 and opens a new batch; 2046 + 2 = 2048 still fits. A sprite of 3000 exceeds
    // the limit by itself and is drawn whole, in a draw of its own.
    const Case cases[] = {
        {"three of 600 fill a batch (1800); the fourth starts the next", {600, 600, 600, 600}, {1800, 600}},
        {"a 3000-index sprite between small ones: each alone", {6, 3000, 6}, {6, 3000, 6}},
        {"exactly 2048 is one batch", {2046, 2}, {2048}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.draws, DrawRun(c.sprites)) << c.what;
        // Clears the scene so that the next case does not pile its objects on top of these.
        DestroyAllObjects();
    }
}

TEST_F(SpriteRendererTest, BatchWritesTransformedVerticesAndRebasedIndices)
{
    SpriteRenderer& a = RendererFor(&NewSprite(3));
    SpriteRenderer& b = RendererFor(&NewSprite(3));
    b.SetColor(ColorRGBAf(1, 0, 0, 1));
    std::vector<BatchedDraw> run = {Node(a, 0), Node(b, 10)};
    a.RenderMultiple(run.data(), 2, channels, true);
    ASSERT_EQ(1u, device->draws.size());
    // The second sprite's indices move up by four, the first sprite's vertex count, and not by
    // three, the number of vertices its triangle uses.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 4, 5, 6}), device->draws[0].indices);
    // Position, colour, uv: 24 bytes a vertex; the fifth vertex is b's first.
    const std::vector<uint8_t> bytes = LastVertexBytes();
    ASSERT_GE(bytes.size(), 8u * 24);
    float x;
    // Vertex 4 starts at byte 96. The square's first corner is at x = -0.5, and b's node adds 10,
    // giving 9.5.
    std::memcpy(&x, bytes.data() + 4 * 24, 4);
    EXPECT_FLOAT_EQ(9.5f, x) << "b's matrix moved its vertices";
    // The colour follows the three position floats, at bytes 108 to 111, and is b's red, not the
    // white of the renderer that issued the draw.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}),
              std::vector<uint8_t>(bytes.begin() + 4 * 24 + 12, bytes.begin() + 4 * 24 + 16));
    EXPECT_EQ(1, device->GetFrameStats().dynamicBatches);
}

// Indices are checked eight or four at a time and then one by one: a sprite
// with an index past its four vertices in any of those places is dropped and
// its neighbours rebased as if it were not there; the last vertex is valid.
TEST_F(SpriteRendererTest, BatchDropsASpriteWithAnIndexPastItsVertices)
{
    struct Case
    {
        const char* what;
        std::vector<uint16_t> middle;
        bool kept;
    };
    // With four vertices the valid indices are 0 to 3. Lists of 6, 8 and 11 put the bad index in a
    // block of four, a block of eight or the leftovers after either. 65535 would read as -1 in a
    // signed 16-bit comparison and slip under the limit, so that row requires an unsigned one.
    const Case cases[] = {
        {"among the first four", {0, 4, 2, 0, 2, 3}, false},
        {"in the two after four", {0, 1, 2, 0, 2, 4}, false},
        {"in the three after eight", {3, 3, 3, 3, 3, 3, 3, 3, 3, 9, 3}, false},
        {"the highest index among eight", {0, 1, 2, 0, 2, 3, 0, 65535}, false},
        {"the last vertex in every place", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, true},
    };
    for (const Case& c : cases)
    {
        Sprite& middle = NewSprite(3);
        middle.GetRenderData().indices.assign(c.middle.begin(), c.middle.end());
        std::vector<BatchedDraw> run = {Node(RendererFor(&NewSprite(3)), 0), Node(RendererFor(&middle), 1),
                                        Node(RendererFor(&NewSprite(3)), 2)};
        device->draws.clear();
        run[0].renderer->RenderMultiple(run.data(), 3, channels, true);
        ASSERT_EQ(1u, device->draws.size()) << c.what;
        std::vector<uint16_t> expected = {0, 1, 2};
        // The third sprite's base shows whether the middle one took up room: 4 if it was dropped,
        // giving 4, 5, 6, or 8 if its four vertices were written, giving 8, 9, 10.
        uint16_t base = 4;
        if (c.kept)
        {
            for (uint16_t i : c.middle)
                expected.push_back(uint16_t(i + 4));
            base = 8;
        }
        for (uint16_t i : {0, 1, 2})
            expected.push_back(uint16_t(i + base));
        EXPECT_EQ(expected, device->draws[0].indices) << c.what;
        DestroyAllObjects();
    }
}

TEST_F(SpriteRendererTest, BatchStampsTheNextFenceIntoItsSpritesWhichWaitBeforeTheirMeshGoes)
{
    // Makes the device count its fences, so the test can name the one it expects: the first is 1.
    device->numberedFences = true;
    Sprite& sprite = NewSprite(6);
    SpriteRenderer& renderer = RendererFor(&sprite);
    std::vector<BatchedDraw> run = {Node(renderer, 0)};
    renderer.RenderMultiple(run.data(), 1, channels, true);
    EXPECT_TRUE(sprite.IsRenderFencePending());
    EXPECT_EQ(1u, device->fenceCounter) << "the batch issued the fence it stamped";
    EXPECT_FALSE(device->IsFencePassed(1));
    // The GPU may still be using the sprite's data, so destruction has to wait for fence 1;
    // afterwards the device reports it as passed.
    DestroySingleObject(&sprite);
    EXPECT_EQ((std::vector<uint32_t>{1}), device->waitedFences);
    EXPECT_TRUE(device->IsFencePassed(1));
}

TEST_F(SpriteRendererTest, SingleDrawAndItsColourInLinearSpace)
{
    auto* settings = static_cast<PlayerSettings*>(Object::Produce(129, 0, kMemBaseObject, kCreateDefault));
    // The conversion is tested with both the linear colour space setting and the sRGB capability
    // switched on. Both are global state, so they are undone at the end, and the manager slot is
    // emptied before the settings object is destroyed.
    settings->m_ActiveColorSpace = 1;
    SetManagerInContext(kPlayerSettings, settings);
    GetGraphicsCaps().hasSRGBReadWrite = true;
    SpriteRenderer& renderer = RendererFor(&NewSprite(6));
    struct Case
    {
        ColorRGBAf color;
        std::vector<uint8_t> bytes;
    };
    // 0.5 is 0.214 in linear space: 54.6 of 255.
    for (const Case& c : {Case{ColorRGBAf(1, 1, 1, 1), {255, 255, 255, 255}},
                          Case{ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f), {55, 55, 55, 128}}})
    {
        renderer.SetColor(c.color);
        device->draws.clear();
        renderer.Render(0, channels);
        ASSERT_EQ(1u, device->draws.size());
        // A sprite drawn alone keeps its indices as they are, with no rebasing.
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 1, 2}), device->draws[0].indices);
        const std::vector<uint8_t> bytes = LastVertexBytes();
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 16));
    }
    GetGraphicsCaps().hasSRGBReadWrite = false;
    SetManagerInContext(kPlayerSettings, nullptr);
    DestroySingleObject(settings);
}

TEST_F(SpriteRendererTest, MissingOrEmptySpritesDrawNothingAndBatchesSkipThem)
{
    SpriteRenderer& none = RendererFor(nullptr);
    SpriteRenderer& empty = RendererFor(&NewSprite(0));
    SpriteRenderer& drawn = RendererFor(&NewSprite(3));
    // Both start at 1 so that the zero sum proves the call writes zeros even when it returns
    // false.
    uint32_t v = 1, i = 1;
    EXPECT_FALSE(none.GetDrawCounts(v, i));
    EXPECT_EQ(0u, v + i);
    none.Render(0, channels);
    empty.Render(0, channels);
    EXPECT_TRUE(device->draws.empty());
    std::vector<BatchedDraw> run = {Node(none, 0), Node(empty, 1), Node(drawn, 2)};
    // The run is started through the renderer that has no sprite, so a head with nothing to draw
    // must not stop the rest from being drawn.
    none.RenderMultiple(run.data(), 3, channels, true);
    ASSERT_EQ(1u, device->draws.size());
    EXPECT_EQ(3u, device->draws[0].indices.size());
}

// Neighbours of one sprite join a batch together: they still split at 2048
// indices, take each renderer's matrix and colour, and step aside for a
// renderer without a sprite, one of another sprite, or a null one. (The
// recording device keeps the last batch's vertices only: the steps aside
// are in it.)
TEST_F(SpriteRendererTest, NeighboursOfOneSpriteSplitAndKeepTheirOwnMatrixAndColour)
{
    Sprite& shared = NewSprite(6);
    Sprite& other = NewSprite(3);
    const ColorRGBAf colours[] = {ColorRGBAf(1, 1, 1, 1), ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 1)};
    std::vector<BatchedDraw> run;
    // What each drawn sprite must show: its first vertex's x and colour.
    struct Shown
    {
        float x;
        std::vector<uint8_t> colour;
        uint32_t indices;
    };
    std::vector<Shown> expected;
    for (int n = 0; n < 400; ++n)
    {
        // Positions 385, 389 and 392 are the interruptions. All three fall after the first batch,
        // which ends with sprite 340, so their effect shows up in the buffer that can still be
        // read.
        if (n == 385)
        {
            run.push_back(BatchedDraw{Matrix4x4f::identity, nullptr, 0, 2});
            continue;
        }
        Sprite* sprite = n == 389 ? nullptr : n == 392 ? &other : &shared;
        SpriteRenderer& renderer = RendererFor(sprite);
        // The colour changes every third sprite, so neighbours both repeat a colour and switch to
        // another within one batch.
        const ColorRGBAf& colour = colours[(n / 3) % 3];
        renderer.SetColor(colour);
        run.push_back(Node(renderer, float(n)));
        // Only sprites that should be drawn are listed, which keeps this list in step with the
        // device's output: its entry 385 is sprite 386. The first corner lies half a unit left of
        // the node.
        if (sprite != nullptr)
            expected.push_back(Shown{float(n) - 0.5f,
                                     {uint8_t(colour.r * 255), uint8_t(colour.g * 255), uint8_t(colour.b * 255), 255},
                                     sprite == &other ? 3u : 6u});
    }
    run[0].renderer->RenderMultiple(run.data(), int(run.size()), channels, true);
    // 397 of six indices and one of three: 341 fill the first batch (2046).
    ASSERT_EQ(2u, device->draws.size());
    EXPECT_EQ(2046u, device->draws[0].indices.size());
    EXPECT_EQ(56u * 6 + 3, device->draws[1].indices.size());
    size_t shown = 0;
    for (const RecordingGfxDevice::DrawnRange& draw : device->draws)
    {
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(draw.vertices);
        // The draw may begin partway into the buffer, so its base vertex is turned into a byte
        // offset first.
        const size_t from = size_t(draw.range.baseVertex) * draw.stride;
        uint32_t index = 0;
        // Each sprite takes four vertices whatever its index count, so vertices advance in fixed
        // steps while the index position is counted separately. The counter of shown sprites runs
        // on across both draws.
        for (uint32_t v = 0; v < draw.range.vertexCount; v += 4, ++shown)
        {
            ASSERT_LT(shown, expected.size());
            for (uint32_t k = 0; k < expected[shown].indices; ++k, ++index)
                ASSERT_EQ(uint16_t(v + k % 3), draw.indices[index]) << "sprite " << shown << " index " << k;
            // The earlier batch's vertices have been overwritten by now, so only its indices are
            // compared.
            if (&draw != &device->draws.back())
                continue;
            ASSERT_LE(from + (v + 1) * 24, bytes.size());
            float x;
            std::memcpy(&x, bytes.data() + from + v * 24, 4);
            // Exact comparison works here because whole numbers minus 0.5 in this range have exact
            // float values.
            EXPECT_EQ(expected[shown].x, x) << "sprite " << shown;
            EXPECT_EQ(expected[shown].colour, std::vector<uint8_t>(bytes.begin() + from + v * 24 + 12,
                                                                   bytes.begin() + from + v * 24 + 16))
                << "sprite " << shown;
        }
    }
    // Catches sprites missing from the end, which the loop alone would not notice.
    EXPECT_EQ(expected.size(), shown);
}

TEST_F(SpriteRendererTest, TransformTypeIsAlwaysNonUniformWithoutTheNegativeScaleBit)
{
    SpriteRenderer& renderer = RendererFor(&NewSprite(3));
    Transform& transform = *renderer.GetGameObjectPtr()->GetTransformComponent();
    // Mirrored, uniformly scaled and unscaled sprites must all give the same low three bits, 2.
    // The bounds still follow the scale's size without its sign: -1 gives an extent of 0.5 and 2
    // gives 1.0.
    for (const Vector3f& scale : {Vector3f(-1, 1, 1), Vector3f(2, 2, 2), Vector3f(1, 1, 1)})
    {
        transform.SetLocalScale(scale);
        AABB bounds;
        renderer.GetWorldAABB(bounds);
        EXPECT_EQ(2u, renderer.GetTransformInfo().transformType & 7u) << scale.x;
        EXPECT_FLOAT_EQ(0.5f * std::fabs(scale.x), bounds.GetExtent().x);
    }
}

TEST_F(SpriteRendererTest, PropertyBlockCarriesTheSpritesTexture)
{
    SpriteRenderer& renderer = RendererFor(&NewSprite(3));
    // The block exists although nothing was set on the renderer by hand, and without a texture the
    // texel size is present as zeros rather than missing.
    ASSERT_NE(nullptr, renderer.GetPropertyBlock());
    const float* texel = renderer.GetPropertyBlock()->GetVector(FastPropertyName::FromText("_MainTex_TexelSize"));
    ASSERT_NE(nullptr, texel);
    EXPECT_EQ(0.0f, texel[0]) << "no texture: the zero vector";
}

TEST_F(SpriteRendererTest, SpriteBindingSwitchesTheSpriteAndRefusesOtherAttributes)
{
    SpriteRendererAnimationBinding binding;
    GenericBinding key;
    // Both the name and the object reference flag must match: the right name without the flag is
    // refused, and so is another name with it.
    EXPECT_TRUE(binding.ParseAttributeName("m_Sprite", true, key));
    EXPECT_FALSE(binding.ParseAttributeName("m_Sprite", false, key));
    EXPECT_FALSE(binding.ParseAttributeName("m_Color.r", true, key));
    Sprite& small = NewSprite(3);
    // Twice the width of the other sprite, so that the switch shows in the bounds.
    small.SetRect(Rectf(0, 0, 200, 100));
    SpriteRenderer& renderer = RendererFor(&NewSprite(3));
    uint32_t index = 9;
    EXPECT_EQ(213, binding.ResolveTarget(renderer, key, index));
    AABB before;
    renderer.GetWorldAABB(before);
    const CurveTarget bound = CurveTarget::ForIndex(index, &renderer);
    // The sprite is passed by instance ID, not by pointer, and the same ID must be read back.
    binding.SetObjectReferenceValue(bound, small.GetInstanceID());
    EXPECT_EQ(small.GetInstanceID(), binding.GetObjectReferenceValue(bound));
    AABB after;
    renderer.GetWorldAABB(after);
    EXPECT_FLOAT_EQ(0.5f, before.GetExtent().x);
    EXPECT_FLOAT_EQ(1.0f, after.GetExtent().x) << "the bounds follow the new sprite";
}

// The built-in resources writer's "Sprites-Default.mat" and its shader: the
// default material of every new sprite renderer once graphics are up.
TEST_F(SpriteRendererTest, NewRenderersTakeTheBuiltInDefaultMaterial)
{
    const std::string path = testing::TempDir() + "sprite_builtins";
    ASSERT_TRUE(WriteBuiltinResourcesFile(path, orvex::tools::RendererBuiltinObjects()));
    // The file has to be written and selected before the default material is loaded from it, and
    // the renderer is created last because it picks up the default when it is made.
    UseBuiltinResourcesFile(path);
    SpriteRenderer::LoadDefaultMaterial();
    Orvex::Material* material = SpriteRenderer::GetDefaultMaterial();
    ASSERT_NE(nullptr, material);
    EXPECT_STREQ("Sprites-Default.mat", material->GetName());
    ASSERT_NE(nullptr, material->GetShader());
    EXPECT_STREQ("Sprites/Default", material->GetShader()->GetName());
    SpriteRenderer& renderer = RendererFor(nullptr);
    ASSERT_EQ(1, renderer.GetMaterialCount());
    EXPECT_EQ(material->GetInstanceID(), renderer.GetMaterialID(0).GetInstanceID());
}

// A rectangle transform beside a sprite renderer sizes itself from the
// sprite: its size in units and the pivot at the sprite's origin; without a
// sprite, (1, 1).
TEST_F(SpriteRendererTest, ARectangleBesideASpriteRendererTakesTheSpritesSizeAndOrigin)
{
    GameObject& gameObject = *CreateGameObjectWithComponents("ui", "RectTransform", nullptr);
    auto& renderer = *static_cast<SpriteRenderer*>(AddComponent(gameObject, SpriteRenderer::kClassID));
    auto& rect = static_cast<UI::RectTransform&>(gameObject.GetComponentTransform());
    // The size is taken from the sprite when this is called, so the test calls it again after
    // assigning one.
    rect.ResetFromContext();
    EXPECT_EQ(Vector2f(1, 1), rect.GetSizeDelta());

    Sprite& sprite = NewSprite(3);
    sprite.SetRect(Rectf(0, 0, 100, 50));
    sprite.SetPixelsToUnits(100.0f);
    sprite.SetOffset(Vector2f(20, 10));  // the bounds' centre at (-0.2, -0.1)
    renderer.SetSprite(PPtr<Sprite>(&sprite));
    rect.ResetFromContext();
    EXPECT_FLOAT_EQ(1.0f, rect.GetSizeDelta().x);
    EXPECT_FLOAT_EQ(0.5f, rect.GetSizeDelta().y);
    // The pivot is where the origin falls within the bounds. Horizontally they run from -0.7 to
    // 0.3, so 0.7 / 1.0 = 0.7; vertically from -0.35 to 0.15, so 0.35 / 0.5 = 0.7.
    EXPECT_FLOAT_EQ(0.7f, rect.GetPivot().x);
    EXPECT_FLOAT_EQ(0.7f, rect.GetPivot().y);
}
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/Terrain/QuadTreeNodeRenderer.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Camera/RenderFixture.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

using namespace orvex::test;

namespace
{
// The scene of the patch tests: a camera, a terrain asset whose patch errors
// the test chooses, and plain materials standing for splat passes and the
// base map.
class TerrainRendererTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        ASSERT_TRUE(g_TerrainClassesRegistered);
        camera = &MakeCamera("eye");
        splat[0] = MakeMaterial(ShaderWithPasses("Test/Splat0", {"ForwardBase"}));
        splat[1] = MakeMaterial(ShaderWithPasses("Test/Splat1", {"ForwardBase"}));
        base = MakeMaterial(ShaderWithPasses("Test/Base", {"ForwardBase"}));
    }
    void TearDown() override
    {
        camera->GetIntermediateRenderers().ClearFrom(0);
        CameraRenderTest::TearDown();
    }
    // A flat asset of levels with each patch's error from its level.
    TerrainData& Data(const char* name, int levels, float (*error)(int level))
    {
        TerrainData& data = MakeTerrainData(name, {levels, Vector3f(1, 10, 1), [](int, int) { return 0.0f; }});
        SetPatchErrors(data, error);
        return data;
    }
    void Place(const Vector3f& position) { camera->GetTransformPtr()->SetPosition(position); }
    // Draws every node renderer the camera holds, as the render loop would.
    void DrawAll()
    {
        IntermediateRenderers& list = camera->GetIntermediateRenderers();
        ChannelAssignments channels;
        channels.Bind(kShaderChannelVertex, 0);
        channels.Bind(kShaderChannelNormal, 2);
        channels.Bind(kShaderChannelTexCoord0, 4);
        for (size_t i = 0; i < list.size(); ++i)
            list.GetNodes()[i].renderer->Render(0, channels);
    }
    void EndFrame() { camera->GetIntermediateRenderers().ClearFrom(0); }
    void Frame(TerrainRenderer& r, float pixelError = 5.0f, float splatDistance = 1000.0f, int maximumLOD = 0)
    {
        r.UpdateLOD(*camera, maximumLOD, pixelError, splatDistance);
        r.FixCracks();
        r.Render(*camera, 0, true, 0, nullptr, splat, 2, base);
    }
    std::vector<const TerrainPatch*> Drawn(TerrainRenderer& r)
    {
        std::vector<const TerrainPatch*> out;
        for (size_t i = 0; i < r.GetPatchCount(); ++i)
            if (r.GetPatches()[i].state == TerrainPatch::kDrawn)
                out.push_back(&r.GetPatches()[i]);
        return out;
    }
    Camera* camera = nullptr;
    Orvex::Material* splat[2] = {};
    Orvex::Material* base = nullptr;
};

float Doubling(int level)
{
    return 0.05f * float(1 << level);
}

// The level of the drawn patch covering finest cell (x, y), -1 for none;
// fails the test when more than one covers it.
int CoveringLevel(TerrainRenderer& r, int x, int y)
{
    int found = -1;
    for (int level = 0; level <= r.GetLevels(); ++level)
    {
        const TerrainPatch* p = r.FindPatch(x >> level, y >> level, level);
        if (p != nullptr && p->state == TerrainPatch::kDrawn)
        {
            EXPECT_EQ(-1, found) << "cell (" << x << ", " << y << ") drawn twice";
            found = level;
        }
    }
    return found;
}

// Every finest cell covered once; cells side by side (also across the right
// neighbour's seam) drawn at most one level apart.
void ExpectCoverAndNoCracks(TerrainRenderer& r, TerrainRenderer* right = nullptr)
{
    const int n = 1 << r.GetLevels();
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const int here = CoveringLevel(r, x, y);
            ASSERT_GE(here, 0) << x << ", " << y;
            if (x + 1 < n)
            {
                ASSERT_LE(std::abs(here - CoveringLevel(r, x + 1, y)), 1) << x << ", " << y;
            }
            else if (right != nullptr)
            {
                ASSERT_LE(std::abs(here - CoveringLevel(*right, 0, y)), 1) << "seam at " << y;
            }
            if (y + 1 < n)
            {
                ASSERT_LE(std::abs(here - CoveringLevel(r, x, y + 1)), 1) << x << ", " << y;
            }
        }
}

TEST_F(TerrainRendererTest, LevelsFollowDistanceErrorAndTheMaximumLOD)
{
    // Patch records: finest first, the root last, errors and world bounds.
    TerrainData& data = Data("four", 4, &Doubling);
    TerrainRenderer r(data.GetInstanceID(), Vector3f(100, 5, 0));
    ASSERT_EQ(size_t(data.m_Heightmap.PatchCount()), r.GetPatchCount());
    const TerrainPatch& root = r.GetPatches()[r.GetPatchCount() - 1];
    EXPECT_EQ(4, root.level);
    EXPECT_FLOAT_EQ(0.8f, root.error);
    EXPECT_FLOAT_EQ(100 + 128, root.worldBounds.GetCenter().x);
    EXPECT_EQ(-1, root.firstIndex);
    EXPECT_EQ(-1, root.edgeMask);

    // The maximum LOD: negative is 0, past the levels is the root.
    struct Case
    {
        int maximumLOD, expectedLevel;
    } cases[] = {{-3, 0}, {2, 2}, {9, 4}};
    for (const Case& c : cases)
    {
        Place(Vector3f(100, 5, 0));  // on the terrain: d = 0 splits all the way
        r.UpdateLOD(*camera, c.maximumLOD, 5.0f, 10.0f);
        EXPECT_EQ(c.expectedLevel, r.GetMaximumLODLevel()) << c.maximumLOD;
        const TerrainPatch* corner = r.FindPatch(0, 0, c.expectedLevel);
        EXPECT_EQ(TerrainPatch::kDrawn, corner->state) << c.maximumLOD;
        EXPECT_TRUE(corner->flags & TerrainPatch::kNear) << "near whenever the splat distance is positive";
    }
    // The factor: pixel height / (2 tan(fov / 2) pixel error).
    const double fov = camera->GetFieldOfView() * 3.1415927 / 180.0;
    EXPECT_NEAR(camera->GetPixelRect().height / (2.0 * std::tan(fov / 2) * 5.0), r.GetLODFactor(), 1e-3);

    // Far away only the root is drawn, and with the base map.
    Place(Vector3f(100 + 128, 5, 1e6f));
    Frame(r, 5.0f, 1000.0f);
    ASSERT_EQ(1u, Drawn(r).size());
    EXPECT_EQ(4, Drawn(r)[0]->level);
    EXPECT_EQ(15, Drawn(r)[0]->edgeMask) << "no neighbours";
    ASSERT_EQ(1u, camera->GetIntermediateRenderers().size());
    EXPECT_EQ(base->GetInstanceID(),
              camera->GetIntermediateRenderers().GetNodes()[0].renderer->GetMaterialID(0).GetInstanceID());
}

TEST_F(TerrainRendererTest, ZeroLevelsDrawOnePatchWithPlainEdges)
{
    TerrainData& data = Data("one", 0, &Doubling);
    TerrainRenderer r(data.GetInstanceID(), Vector3f::zero);
    ASSERT_EQ(1u, r.GetPatchCount());
    for (const Vector3f& at : {Vector3f(8, 1, 8), Vector3f(0, 0, -1e5f)})
    {
        Place(at);
        Frame(r);
        EXPECT_EQ(TerrainPatch::kDrawn, r.GetPatches()[0].state);
        EXPECT_EQ(15, r.GetPatches()[0].edgeMask);
        EndFrame();
    }
}

TEST_F(TerrainRendererTest, CrackFixingLeavesNoTwoLevelStepWithinOrAcrossTerrains)
{
    // Levels 0 and 2 side by side, set by hand: the level-2 patch is split.
    TerrainData& data = Data("hand", 3, &Doubling);
    TerrainRenderer r(data.GetInstanceID(), Vector3f::zero);
    auto set = [&](int x, int y, int level, int state) { r.FindPatch(x, y, level)->state = state; };
    set(0, 0, 3, TerrainPatch::kSplit);
    set(0, 0, 2, TerrainPatch::kSplit);
    for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}})
        set(x, y, 2, TerrainPatch::kDrawn);
    set(0, 0, 1, TerrainPatch::kDrawn);
    set(0, 1, 1, TerrainPatch::kDrawn);
    set(1, 1, 1, TerrainPatch::kDrawn);
    set(1, 0, 1, TerrainPatch::kSplit);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            set(x, y, 0, TerrainPatch::kDrawn);
    r.FixCracks();
    EXPECT_EQ(TerrainPatch::kSplit, r.FindPatch(1, 0, 2)->state) << "the level-2 patch beside level 0";
    EXPECT_EQ(TerrainPatch::kDrawn, r.FindPatch(2, 0, 1)->state);
    ExpectCoverAndNoCracks(r);

    // Random errors and cameras, one terrain and a pair seamed left to right.
    TerrainData& other = Data("right", 3, &Doubling);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        for (TerrainData* d : {&data, &other})
            for (float& e : d->m_Heightmap.m_PrecomputedError)
                e = unit(random) < 0.1f ? std::numeric_limits<float>::infinity() : 4.0f * unit(random);
        TerrainRenderer left(data.GetInstanceID(), Vector3f::zero);
        TerrainRenderer right(other.GetInstanceID(), Vector3f(128, 0, 0));
        left.SetNeighbors(nullptr, nullptr, &right, nullptr);
        right.SetNeighbors(&left, nullptr, nullptr, nullptr);
        Place(Vector3f(256 * unit(random), 20 * unit(random), 128 * unit(random)));
        for (TerrainRenderer* t : {&left, &right})
            t->UpdateLOD(*camera, 0, 1.0f + 8.0f * unit(random), 50.0f);
        left.FixCracks();
        right.FixCracks();
        ExpectCoverAndNoCracks(left, &right);
        ExpectCoverAndNoCracks(right);
    }
}

TEST_F(TerrainRendererTest, NodeRenderersDrawTheirPatchAndBuffersAreKeptPooledAndRemade)
{
    TerrainData& data = Data("draw", 2, &Doubling);
    TerrainRenderer r(data.GetInstanceID(), Vector3f(0, 0, 0));
    // The layout: position, normal, first texture coordinate; the second on the first's record.
    VertexLayout* layout = r.GetVertexLayout();
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(TerrainRenderer::kPatchChannelMask, layout->GetChannelMask());
    const ChannelInfo* ch = layout->GetChannels();
    EXPECT_EQ(12, ch[kShaderChannelNormal].offset);
    EXPECT_EQ(24, ch[kShaderChannelTexCoord0].offset);
    EXPECT_EQ(0, std::memcmp(&ch[kShaderChannelTexCoord0], &ch[kShaderChannelTexCoord1], sizeof(ChannelInfo)));

    // Near the corner with a short splat distance: near patches draw once per
    // splat pass, far ones once with the base map.
    Place(Vector3f(1, 1, 1));
    Frame(r, 5.0f, 20.0f);
    const size_t drawnPatches = Drawn(r).size();
    size_t near = 0;
    for (const TerrainPatch* p : Drawn(r))
        near += (p->flags & TerrainPatch::kNear) ? 1 : 0;
    ASSERT_GT(near, 0u);
    ASSERT_LT(near, drawnPatches);
    ASSERT_EQ(2 * near + (drawnPatches - near), camera->GetIntermediateRenderers().size());
    device.draws.clear();
    DrawAll();
    ASSERT_EQ(camera->GetIntermediateRenderers().size(), device.draws.size());
    EXPECT_EQ(int(drawnPatches), device.CountCalls("CreateVertexBuffer")) << "two passes fill a patch once";
    for (const RecordingGfxDevice::DrawnRange& d : device.draws)
    {
        EXPECT_EQ(32u, d.stride);
        EXPECT_EQ(289u, d.range.vertexCount);
        EXPECT_EQ(0u, d.range.firstVertex);
        EXPECT_EQ(d.range.indexCount, d.indices.size());
    }
    // The first corner patch's vertices are the heightmap's, and its indices the mask's list.
    const TerrainPatch* corner = r.FindPatch(0, 0, 0);
    ASSERT_EQ(TerrainPatch::kDrawn, corner->state);
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(corner->vertexBuffer);
    ASSERT_EQ(32u * 289u, bytes.size());
    float p[3];
    std::memcpy(p, bytes.data() + 32 * (5 * 17 + 3), sizeof(p));
    EXPECT_FLOAT_EQ(5.0f, p[0]);
    EXPECT_FLOAT_EQ(3.0f, p[2]);
    int listed = 0;
    EXPECT_EQ(r.GetIndexBuffer(corner->edgeMask, listed), corner->indexBuffer);
    EXPECT_EQ(listed, corner->indexCount);
    EXPECT_EQ(1536, r.GetIndexBuffer(15, listed) != nullptr ? listed : 0) << "a plain patch: 512 triangles";

    // The same levels again: nothing is rebuilt.
    EndFrame();
    device.ClearLog();
    Frame(r, 5.0f, 20.0f);
    DrawAll();
    EXPECT_EQ(0, device.CountCalls("CreateVertexBuffer"));
    EXPECT_EQ(0, device.CountCalls("UpdateVertexBuffer"));

    // A new edge mask fetches another index list and keeps the vertices.
    TerrainPatch* patch = r.FindPatch(0, 0, 0);
    VertexBuffer* kept = patch->vertexBuffer;
    patch->edgeMask = 5;
    patch->flags |= TerrainPatch::kIndicesStale;
    DrawAll();
    EXPECT_EQ(kept, patch->vertexBuffer);
    EXPECT_EQ(0, device.CountCalls("UpdateVertexBuffer"));
    int count = 0;
    EXPECT_EQ(r.GetIndexBuffer(5, count), patch->indexBuffer);

    // Far away the root alone is drawn: the finer patches' buffers go to
    // the pool and the root takes the first of them.
    EndFrame();
    Place(Vector3f(0, 0, -1e6f));
    Frame(r);
    EXPECT_EQ(drawnPatches, r.GetPooledVertexBufferCount());
    device.ClearLog();
    DrawAll();
    EXPECT_EQ(0, device.CountCalls("CreateVertexBuffer")) << "a pooled buffer is taken";
    EXPECT_EQ(drawnPatches - 1, r.GetPooledVertexBufferCount());

    // Unloaded buffers are made again at the next draw.
    EndFrame();
    r.UnloadBuffers();
    EXPECT_EQ(0u, r.GetPooledVertexBufferCount());
    device.ClearLog();
    Frame(r);
    DrawAll();
    EXPECT_EQ(1, device.CountCalls("CreateVertexBuffer"));
    EXPECT_EQ(1, device.CountCalls("CreateIndexBuffer"));
}

TEST_F(TerrainRendererTest, InfiniteErrorsRefreshEveryPassAndAReleasedRendererDrawsNothing)
{
    TerrainData& data = Data("inf", 1, [](int) { return std::numeric_limits<float>::infinity(); });
    auto r = std::make_unique<TerrainRenderer>(data.GetInstanceID(), Vector3f::zero);
    Place(Vector3f(0, 0, -1e6f));
    for (int pass = 0; pass < 2; ++pass)
    {
        device.ClearLog();
        Frame(*r, 5.0f, 0.0f, 1);
        EXPECT_TRUE(r->GetPatches()[r->GetPatchCount() - 1].flags & TerrainPatch::kVerticesStale);
        DrawAll();
        EXPECT_EQ(1, device.CountCalls("UpdateVertexBuffer")) << pass;
        EndFrame();
    }
    // Released before the camera draws: its node renderers draw nothing.
    Frame(*r, 5.0f, 0.0f, 1);
    r.reset();
    device.draws.clear();
    DrawAll();
    EXPECT_TRUE(device.draws.empty());
}

// Every node renderer carries the patch renderer's lightmap slots, whether
// they are what a new renderer starts with or not (a negative zero or a NaN
// offset included), on walked and on repeated frames alike.
TEST_F(TerrainRendererTest, NodeRenderersCarryTheLightmapSlots)
{
    TerrainData& data = Data("lit", 2, &Doubling);
    TerrainRenderer r(data.GetInstanceID(), Vector3f::zero);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        uint16_t index[2];
        Vector4f st[2];
    } cases[] = {
        {{0xFFFF, 0xFFFF}, {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)}},
        {{5, 0xFFFF}, {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)}},
        {{0xFFFF, 0xFFFF}, {Vector4f(1, 1, 0, 0), Vector4f(2, 3, 4, 5)}},
        {{0xFFFF, 0xFFFF}, {Vector4f(1, 1, -0.0f, 0), Vector4f(1, 1, 0, 0)}},
        {{0xFFFF, 65534}, {Vector4f(1, 1, 0, 0), Vector4f(1, nan, 0, 0)}},
        {{0xFFFF, 0xFFFF}, {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0)}},
    };
    Place(Vector3f(1, 1, 1));
    for (const Vector3f& at : {Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(30, 2, 20)})
        for (size_t c = 0; c < std::size(cases); ++c)
        {
            SCOPED_TRACE(c);
            Place(at);
            for (int slot = 0; slot < 2; ++slot)
            {
                r.SetLightmapIndex(slot, cases[c].index[slot]);
                r.SetLightmapTilingOffset(slot, cases[c].st[slot]);
            }
            Frame(r, 5.0f, 20.0f);
            IntermediateRenderers& list = camera->GetIntermediateRenderers();
            ASSERT_GT(list.size(), 1u);
            for (size_t i = 0; i < list.size(); ++i)
            {
                const BaseRenderer& node = *list.GetNodes()[i].renderer;
                for (int slot = 0; slot < 2; ++slot)
                {
                    const int kind = slot == 0 ? kLightmapBaked : kLightmapRealtime;
                    EXPECT_EQ(cases[c].index[slot], node.GetLightmapIndexRaw(kind)) << i << " slot " << slot;
                    EXPECT_EQ(0, std::memcmp(&cases[c].st[slot], &node.GetLightmapST(kind), sizeof(Vector4f)))
                        << i << " slot " << slot;
                }
            }
            EndFrame();
        }
}

// Frames from the same place repeat the last frame's choice without walking
// again; each step must leave what a renderer that walks every time leaves.
TEST_F(TerrainRendererTest, FramesFromTheSamePlaceLeaveWhatAFullWalkLeaves)
{
    // Random errors (some infinite) make crack fixing force splits.
    TerrainData& data = Data("memo", 4, &Doubling);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& e : data.m_Heightmap.m_PrecomputedError)
        e = unit(random) < 0.05f ? std::numeric_limits<float>::infinity() : 3.0f * unit(random);
    TerrainData& side = Data("memo-side", 4, &Doubling);
    TerrainRenderer memo(data.GetInstanceID(), Vector3f::zero), walked(data.GetInstanceID(), Vector3f::zero);
    TerrainRenderer memoRight(side.GetInstanceID(), Vector3f(256, 0, 0));
    TerrainRenderer walkedRight(side.GetInstanceID(), Vector3f(256, 0, 0));
    const TerrainRenderer& seen = memo;

    auto expectSame = [&](const char* step) {
        for (size_t i = 0; i < walked.GetPatchCount(); ++i)
        {
            const TerrainPatch& a = seen.GetPatches()[i];
            const TerrainPatch& b = std::as_const(walked).GetPatches()[i];
            ASSERT_EQ(b.state, a.state) << step << " patch " << i;
            ASSERT_EQ(b.previousState, a.previousState) << step << " patch " << i;
            ASSERT_EQ(b.flags, a.flags) << step << " patch " << i;
            ASSERT_EQ(b.edgeMask, a.edgeMask) << step << " patch " << i;
            ASSERT_EQ(0, std::memcmp(&a.localBounds, &b.localBounds, sizeof(AABB))) << step << " patch " << i;
        }
    };
    struct Step
    {
        Vector3f at;
        bool linked;       // a right neighbour for this frame
        bool pokeHidden;   // a caller hides a drawn patch before the frame
        bool repeats;      // the memo's renderer repeats the frame before
    } steps[] = {
        {{40, 6, 30}, false, false, false}, {{40, 6, 30}, false, false, true}, {{40, 6, 30}, false, false, true},
        {{90, 3, 200}, false, false, false}, {{90, 3, 200}, false, false, true}, {{90, 3, 200}, true, false, false},
        {{90, 3, 200}, true, false, false}, {{90, 3, 200}, false, false, false}, {{90, 3, 200}, false, false, true},
        {{90, 3, 200}, false, true, false}, {{90, 3, 200}, false, false, true}, {{40, 6, 30}, false, false, false},
    };
    for (size_t s = 0; s < std::size(steps); ++s)
    {
        SCOPED_TRACE(s);
        const Step& step = steps[s];
        if (step.pokeHidden)
            for (TerrainRenderer* r : {&memo, &walked})
                for (size_t i = 0; i < r->GetPatchCount(); ++i)
                    if (r->GetPatches()[i].state == TerrainPatch::kDrawn && r->GetPatches()[i].level > 0)
                    {
                        r->GetPatches()[i].state = TerrainPatch::kHidden;
                        break;
                    }
        Place(step.at);
        walked.GetPatches();  // a writable look drops its memo: it walks every time
        for (TerrainRenderer* r : {&memo, &walked})
            r->UpdateLOD(*camera, 0, 2.0f, 120.0f);
        expectSame("marking");
        memo.SetNeighbors(nullptr, nullptr, step.linked ? &memoRight : nullptr, nullptr);
        walked.SetNeighbors(nullptr, nullptr, step.linked ? &walkedRight : nullptr, nullptr);
        memoRight.SetNeighbors(step.linked ? &memo : nullptr, nullptr, nullptr, nullptr);
        walkedRight.SetNeighbors(step.linked ? &walked : nullptr, nullptr, nullptr, nullptr);
        if (step.linked)
            for (TerrainRenderer* r : {&memoRight, &walkedRight})
                r->UpdateLOD(*camera, 0, 2.0f, 120.0f);
        memo.FixCracks();
        walked.FixCracks();
        EXPECT_EQ(step.repeats, memo.RepeatedLastFrame());
        expectSame("crack fixing");
        IntermediateRenderers& list = camera->GetIntermediateRenderers();
        memo.Render(*camera, 0, true, 0, nullptr, splat, 2, base);
        const size_t half = list.size();
        walked.Render(*camera, 0, true, 0, nullptr, splat, 2, base);
        expectSame("rendering");
        ASSERT_EQ(2 * half, list.size());
        for (size_t i = 0; i < half; ++i)
        {
            ASSERT_EQ(0, std::memcmp(&list.GetBounds()[i], &list.GetBounds()[half + i], sizeof(AABB))) << i;
            EXPECT_EQ(list.GetNodes()[half + i].renderer->GetMaterialID(0), list.GetNodes()[i].renderer->GetMaterialID(0));
        }
        EndFrame();
    }
}
}  // namespace

/*
 * Checks how the render loop turns visible renderers into queued nodes, orders and batches them,
 * and picks their shader passes. Most tests build a small scene, render it through the camera
 * registry, and compare the order of ".Render" events left in the shared scene events or the nodes
 * left in the camera's queues. The others call the sorting, state-key, lightmap and pass-choice
 * helpers directly with tables of cases. Scene events persist between renders, so the Render
 * helper empties them first.
 */
#include "tests/Runtime/Camera/RenderFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/ForwardRenderLoop.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"

using namespace orvex::test;

namespace
{
const std::vector<const char*> kBaseOnly{"ForwardBase"};

class RenderLoopTest : public CameraRenderTest
{
protected:
    void Render()
    {
        SceneEvents().clear();
        GetCameraRegistry()->RenderCameras();
    }
    // A queue of -1 sets no override: the material then keeps its shader's own queue, which is
    // 2000 for these untagged shaders.
    Orvex::Material* QueuedMaterial(int queue)
    {
        Orvex::Material* material = MakeMaterial(ShaderWithPasses("Test/Base", kBaseOnly));
        material->SetCustomRenderQueue(queue);
        return material;
    }
};

// Used where the draw order depends on shader IDs, so that only the set of events is compared.
std::vector<std::string> Sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// Records when the loops reach its queue.
class RecordingRenderable : public Renderable
{
public:
    explicit RecordingRenderable(std::string name) : m_Name(std::move(name)) {}
    void RenderRenderable(const CameraCullOutput&) override { SceneEvents().push_back(m_Name); }

private:
    std::string m_Name;
};

TEST_F(RenderLoopTest, QueuesSplitAfter2500AndShadowOnlyRenderersMakeNoNode)
{
    Camera& camera = MakeCamera("eye");
    TestRenderer& last = MakeDrawn("last opaque", 5, {QueuedMaterial(2500)});
    MakeDrawn("first transparent", 6, {QueuedMaterial(2501)});
    Orvex::Material* plain = QueuedMaterial(-1);
    TestRenderer& three = MakeDrawn("three", 7, {plain, plain, QueuedMaterial(3000)});
    TestRenderer& shadowsOnly = MakeDrawn("shadows only", 8, {plain});
    // With this value the renderer is still in the scene but must get no node in either queue.
    shadowsOnly.SetCastShadows(3);
    // The nodes point into the cull output: they are read while it lives.
    std::vector<RenderNode> opaque, transparent;
    std::vector<const BaseRenderer*> opaqueRenderers;
    // Runs from inside the draw of "last opaque", when both queues are filled. The node copies
    // stay usable after the render for their own fields, but visibleEntry may only be followed in
    // here, which is why the renderer pointers are collected now.
    last.onRender = [&](TestRenderer&, int) {
        RenderLoop& loop = camera.GetRenderLoop();
        opaque.assign(loop.GetOpaqueQueue().begin(), loop.GetOpaqueQueue().end());
        transparent.assign(loop.GetTransparentQueue().begin(), loop.GetTransparentQueue().end());
        for (const RenderNode& node : opaque)
            opaqueRenderers.push_back(node.visibleEntry->renderer);
        for (const RenderNode& node : transparent)
            EXPECT_NE(&shadowsOnly, node.visibleEntry->renderer);
    };
    Render();

    // Five nodes come from five materials: "last opaque" and the two plain ones are opaque, 2501
    // and 3000 are transparent.
    ASSERT_EQ(3u, opaque.size());
    ASSERT_EQ(2u, transparent.size());
    // The queue keeps the order in which nodes were gathered: "last opaque" sits at index 0 here
    // although it is drawn after both plain submeshes. Sorting by queue shows only in the events
    // compared at the end.
    EXPECT_EQ(2500, opaque[0].renderQueue);
    EXPECT_EQ(2501, transparent[0].renderQueue);
    // The three-material renderer: indices 0, 1, 2, submesh from its subsets,
    // the default queue of the shader for the plain ones.
    EXPECT_EQ((std::vector<const BaseRenderer*>{&last, &three, &three}), opaqueRenderers) << "no shadows-only node";
    EXPECT_EQ(0, opaque[1].materialIndex);
    EXPECT_EQ(1, opaque[2].materialIndex);
    EXPECT_EQ(1, opaque[2].subMesh);
    EXPECT_EQ(2000, opaque[1].renderQueue);
    EXPECT_EQ(2, transparent[1].materialIndex);
    EXPECT_EQ(3000, transparent[1].renderQueue);
    // Chosen by the forward loop (the node's 0x7FFF until then): subshader 0.
    EXPECT_EQ(0, opaque[0].GetSubShaderIndex());
    // Drawn by queue.
    EXPECT_EQ((std::vector<std::string>{"three.Render(0)", "three.Render(1)", "last opaque.Render(0)",
                                        "first transparent.Render(0)", "three.Render(2)"}),
              EventsWith({".Render("}));
}

TEST_F(RenderLoopTest, TransparencySortModesPickDistanceOrViewDepth)
{
    struct Case
    {
        int mode;
        bool orthographic;
        float expected;  // the renderer at (3, 0, 4): squared distance 25, view z -4
    };
    // Mode 0 follows the projection: distance for perspective, view depth for orthographic. Modes
    // 1 and 2 force distance and depth, and their rows use the projection that would have chosen
    // the other under mode 0. The squared distance is 3*3 + 4*4 = 25, negated so that farther
    // objects get smaller values.
    const Case cases[] = {{0, false, -25.0f}, {0, true, -4.0f}, {1, true, -25.0f}, {2, false, -4.0f}};
    Camera& camera = MakeCamera("eye");
    TestRenderer& renderer = MakeDrawn("glass", 4, {QueuedMaterial(3000)}, 3.0f);
    renderer.sortingFudge = 0.5f;
    for (const Case& c : cases)
    {
        camera.SetTransparencySortMode(c.mode);
        camera.SetOrthographic(c.orthographic);
        Render();
        const RenderNodeQueue& queue = camera.GetRenderLoop().GetTransparentQueue();
        ASSERT_EQ(1u, queue.size());
        // The fudge is subtracted after the mode has picked its value: -25 becomes -25.5 and -4
        // becomes -4.5.
        EXPECT_FLOAT_EQ(c.expected - 0.5f, queue[0].sortDistance) << c.mode << " " << c.orthographic;
        // viewDepth is positive and ignores both the sort mode and the fudge.
        EXPECT_FLOAT_EQ(4.0f, queue[0].viewDepth);
    }
}

TEST_F(RenderLoopTest, ReplacementTagsChooseSubshadersOrDropThePair)
{
    Camera& camera = MakeCamera("eye");
    Orvex::Material* opaque =
        MakeMaterial(ShaderWithPasses("Test/Opaque", kBaseOnly, "Tags { \"RenderType\" = \"Opaque\" }"));
    Orvex::Material* other = MakeMaterial(ShaderWithPasses("Test/Other", kBaseOnly, "Tags { \"RenderType\" = \"Fur\" }"));
    Orvex::Material* untagged = MakeMaterial(ShaderWithPasses("Test/Untagged", kBaseOnly));
    MakeDrawn("a", 5, {opaque, other, untagged});
    Shader* replacement = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The matching subshader is placed second on purpose: an index of 1 can then only come from
    // comparing tags, not from a default of 0.
    replacement->SetScript("Shader \"Test/Replace\" {"
                           " SubShader { Tags { \"RenderType\" = \"Transparent\" } Pass { Color (1, 0, 0, 1) } }"
                           " SubShader { Tags { \"RenderType\" = \"Opaque\" \"Queue\" = \"Geometry+5\" } Pass { Color (0, 1, 0, 1) } } }");
    ASSERT_TRUE(replacement->IsSupported());

    camera.RenderImmediately(0, replacement, "RenderType");
    const RenderNodeQueue& queue = camera.GetRenderLoop().GetOpaqueQueue();
    // "Opaque" matches a replacement subshader, "Fur" matches none, and the third material has no
    // RenderType at all. The last two are dropped rather than drawn with their own shader.
    ASSERT_EQ(1u, queue.size()) << "only the material whose tag value the replacement has";
    EXPECT_EQ(opaque, queue[0].material);
    EXPECT_EQ(replacement, queue[0].shader);
    EXPECT_EQ(1, queue[0].GetSubShaderIndex());
    // Geometry is 2000, so "Geometry+5" gives 2005. The original material's queue plays no part.
    EXPECT_EQ(2005, queue[0].renderQueue) << "the replacement subshader's queue";

    // Without a tag every pair takes subshader 0.
    camera.RenderImmediately(0, replacement, "");
    // The queue is read after the render has ended, so only fields held in the node itself are
    // looked at, not visibleEntry.
    ASSERT_EQ(3u, camera.GetRenderLoop().GetOpaqueQueue().size());
    EXPECT_EQ(0, camera.GetRenderLoop().GetOpaqueQueue()[2].GetSubShaderIndex());
}

TEST_F(RenderLoopTest, QueueCallbacksRunOnceInTheLoopOfTheirQueue)
{
    MakeCamera("eye");
    MakeDrawn("opaque", 5, {QueuedMaterial(-1)});
    MakeDrawn("at 2501", 6, {QueuedMaterial(2501)});
    MakeDrawn("at 2600", 7, {QueuedMaterial(2600)});
    RecordingRenderable early("callback 1000"), projector("callback 2501"), halo("callback 3000"),
        late("callback 5000");
    CameraRegistry& registry = *GetCameraRegistry();
    // Added out of queue order, so the expected sequence cannot come from the order of
    // registration.
    registry.AddRenderable(&halo, 3000);
    registry.AddRenderable(&early, 1000);
    registry.AddRenderable(&projector, 2501);
    registry.AddRenderable(&late, 5000);
    Render();
    // The registry holds pointers to these locals, so they have to be taken out before the test
    // returns. The events they recorded stay available for the comparison below.
    for (Renderable* renderable : std::vector<Renderable*>{&early, &projector, &halo, &late})
        registry.RemoveRenderable(renderable);
    // 1000 before the first opaque node above it; 2501 after the nodes of
    // 2501 and before the next queue; 3000 at the end of the transparent
    // loop; 5000 is outside every loop.
    EXPECT_EQ((std::vector<std::string>{"callback 1000", "opaque.Render(0)", "at 2501.Render(0)", "callback 2501",
                                        "at 2600.Render(0)", "callback 3000"}),
              EventsWith({"callback", ".Render("}));
}

TEST_F(RenderLoopTest, OpaqueOrderPutsLightmapIndicesBeforeMaterials)
{
    MakeCamera("eye");
    Orvex::Material* a = QueuedMaterial(-1);
    Orvex::Material* b = QueuedMaterial(-1);
    // All at about the same distance: the coarse distance bits agree.
    MakeDrawn("a3", 5.0f, {a}).SetLightmapIndex(3);
    // Distance grows as the lightmap index falls, so sorting by exact distance would give a3, b2,
    // a1, the reverse of what is expected. Grouping by material first would put a1 and a3 side by
    // side; b2 between them shows that the lightmap index is compared earlier.
    MakeDrawn("b2", 5.1f, {b}).SetLightmapIndex(2);
    MakeDrawn("a1", 5.2f, {a}).SetLightmapIndex(1);
    Render();
    EXPECT_EQ((std::vector<std::string>{"a1.Render(0)", "b2.Render(0)", "a3.Render(0)"}), EventsWith({".Render("}));
}

TEST_F(RenderLoopTest, BatchableNeighboursDrawTogetherAndBreakOnTheirKey)
{
    MakeCamera("eye");
    Orvex::Material* shared = QueuedMaterial(-1);
    // Two renderers share one material and can merge; the third has a material of its own, which
    // breaks the batch even though it can batch too.
    TestRenderer& first = MakeDrawn("first", 5.0f, {shared});
    TestRenderer& second = MakeDrawn("second", 5.1f, {shared});
    TestRenderer& alone = MakeDrawn("alone", 5.2f, {QueuedMaterial(-1)});
    for (TestRenderer* renderer : {&first, &second, &alone})
        renderer->canBatch = true;
    Render();
    // The second's entries follow the first's; the other material draws
    // its single waiting entry with Render (the materials' order is their
    // shaders' IDs).
    EXPECT_EQ((std::vector<std::string>{"alone.Render(0)", "first.RenderMultiple(2+dynamic)"}),
              Sorted(EventsWith({".Render"})));
    // One batch holding both names shows that the whole group was handed to the first renderer,
    // and the second got no call of its own.
    ASSERT_EQ(1u, first.batches.size());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), first.batches[0]);

    // Dynamic batching off in the build settings: still one multi-node draw.
    SetDynamicBatchingBuildSetting(false);
    Render();
    // The setting is global, so it is switched back on before the expectations, whatever their
    // outcome, to keep later tests unaffected.
    SetDynamicBatchingBuildSetting(true);
    EXPECT_EQ((std::vector<std::string>{"alone.Render(0)", "first.RenderMultiple(2)"}),
              Sorted(EventsWith({".Render"})));

    // Renderers that cannot batch draw one by one.
    first.canBatch = second.canBatch = false;
    // Dynamic batching is on again here, so the single draws come from canBatch alone.
    Render();
    EXPECT_EQ((std::vector<std::string>{"alone.Render(0)", "first.Render(0)", "second.Render(0)"}),
              Sorted(EventsWith({".Render"})));
}

TEST(PassStateKeyTest, LodFadesCompareBySignThenBySixteenths)
{
    struct Case
    {
        float a, b;
        bool differs;
    };
    // For positive fades, 0.50 and 0.51 both fall in sixteenth 8 (8.0 and 8.16), while 0.57 falls
    // in 9 (9.12). Zero counts apart from positive values, so 0 and 0.01 differ although both lie
    // below one sixteenth. Negative fades are told apart more finely: -0.2 and -0.21 differ, and
    // only a tiny rounding difference is ignored.
    const Case cases[] = {
        {0.50f, 0.51f, false},  {0.50f, 0.57f, true},       {-0.2f, 0.2f, true}, {0.0f, 0.01f, true},
        {-0.2f, -0.2000001f, false}, {-0.2f, -0.21f, true}, {0.0f, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        PassStateKey a, b;
        a.lodFade = c.a;
        b.lodFade = c.b;
        EXPECT_EQ(c.differs, PassStateKey::Differs(a, b)) << c.a << " vs " << c.b;
    }
    // Fresh keys are equal in every field, so the one field set here is the sole cause of the
    // difference.
    PassStateKey a, b;
    b.lightmapIndices = 1;
    EXPECT_TRUE(PassStateKey::Differs(a, b)) << "lightmaps decide last";
    // Copying a makes the keys equal again, so the flag is tested without the lightmap difference.
    b = a;
    b.subShaderFlag = true;
    EXPECT_TRUE(PassStateKey::Differs(a, b));
}

TEST_F(RenderLoopTest, StaticallyBatchedObjectsTakeTheIdentityLightmapScaleOffset)
{
    // No materials are needed, since the renderer is never rendered: it only supplies its lightmap
    // index and scale-offset to the calls below.
    TestRenderer& renderer = MakeDrawn("lit", 5, {});
    renderer.SetLightmapIndex(0);
    renderer.SetLightmapST(Vector4f(0.5f, 0.25f, 0.125f, 0.75f));
    DrawBatcher batcher(device, GetGlobalShaderState());
    ObjectLightmapState state(batcher);
    int index = -1;
    ASSERT_TRUE(FindBuiltinVector("orvex_LightmapST", index));
    // A reference, not a copy: each later read of st shows what the preceding call wrote into the
    // device's built-in parameters.
    const Vector4f& st = device.GetBuiltinParamValues().GetVector(index);
    struct Case
    {
        int staticBatchIndex;
        Vector4f expected;
    };
    // The third row returns to index 0 after the static batch, to show that the renderer's own
    // values are put back and the identity does not stick in the cached state.
    const Case cases[] = {{0, Vector4f(0.5f, 0.25f, 0.125f, 0.75f)}, {17, Vector4f(1, 1, 0, 0)},
                          {0, Vector4f(0.5f, 0.25f, 0.125f, 0.75f)}};
    for (const Case& c : cases)
    {
        state.Apply(renderer, c.staticBatchIndex);
        EXPECT_EQ(c.staticBatchIndex != 0, state.IsIdentity());
        EXPECT_FLOAT_EQ(c.expected.x, st.x) << c.staticBatchIndex;
        EXPECT_FLOAT_EQ(c.expected.w, st.w) << c.staticBatchIndex;
    }
    // The vertex-lit path has a separate function that takes the device directly; it must follow
    // the same rule, giving scale 1 for a batched object and the renderer's 0.5 otherwise.
    SetVertexLitLightmapMatrix(renderer, device, 17);
    EXPECT_FLOAT_EQ(1.0f, st.x);
    SetVertexLitLightmapMatrix(renderer, device, 0);
    EXPECT_FLOAT_EQ(0.5f, st.x);
}

TEST_F(RenderLoopTest, AdditivePassesOnlyForNodesWithPixelLights)
{
    Camera& camera = MakeCamera("eye");
    // The Vertex pass is there to be skipped: if the forward loop accepted it, the first render
    // would show two draws instead of one.
    Orvex::Material* lit = MakeMaterial(ShaderWithPasses("Test/Lit", {"ForwardBase", "ForwardAdd", "Vertex"}));
    MakeDrawn("box", 5, {lit});
    Render();
    EXPECT_EQ((std::vector<std::string>{"box.Render(0)"}), EventsWith({".Render("}))
        << "no additive light: FORWARDBASE only (VERTEX is not a forward pass)";

    // The lamp stands one unit in front of the box centre at z 5. Marking it important asks for a
    // pixel light, and that is what brings in the ForwardAdd pass.
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 4), 5.0f);
    lamp.SetRenderMode(kLightRenderImportant);
    int scissored = 0;
    // Drops the calls of the unlit render, so that the scissor count below covers only the render
    // with the lamp.
    device.ClearLog();
    Render();
    // The same submesh is drawn twice, once for ForwardBase and once for ForwardAdd with the
    // single lamp.
    EXPECT_EQ((std::vector<std::string>{"box.Render(0)", "box.Render(0)"}), EventsWith({".Render("}));
    for (const std::string& call : device.log)
        scissored += call == "SetScissorRect" ? 1 : 0;
    EXPECT_GE(scissored, 1) << "a point light's pass is scissored to its rectangle";
    EXPECT_FALSE(device.IsScissorEnabled()) << "and the scissor comes back";
    (void)camera;
}

TEST(ForwardPassUsableTest, LightModesByLitPathAndLightmaps)
{
    struct Case
    {
        const char* mode;
        bool lightmapped, rgbm, vertexLit, additive;
        bool usable;
    };
    // Lightmapped vertex-lit objects must match their encoding: plain lightmaps take VertexLM and
    // rgbm ones VertexLMRGBM, while Vertex serves only those without a lightmap. ForwardAdd needs
    // an additive light, and ForwardBase is refused once the vertex-lit path is chosen.
    const Case cases[] = {
        {"Always", false, false, false, false, true},      {"ForwardBase", true, false, false, false, true},
        {"ForwardAdd", false, false, false, false, false}, {"ForwardAdd", false, false, false, true, true},
        {"Vertex", false, false, false, false, false},     {"Vertex", false, false, true, false, true},
        {"Vertex", true, false, true, false, false},       {"VertexLM", true, false, true, false, true},
        {"VertexLM", true, true, true, false, false},      {"VertexLMRGBM", true, true, true, false, true},
        {"ForwardBase", false, false, true, false, false},
    };
    for (const Case& c : cases)
    {
        Prismel::Pass* pass = new Prismel::Pass(Prismel::kPassNormal);
        pass->lightMode = Prismel::FindLightMode(c.mode);
        EXPECT_EQ(c.usable, IsForwardPassUsable(0, *pass, c.lightmapped, c.rgbm, c.vertexLit, c.additive))
            << c.mode << " lm " << c.lightmapped << " rgbm " << c.rgbm << " vl " << c.vertexLit;
        // Set on the same pass after the first check, so rows that were usable a moment ago must
        // now be refused: the requirement outranks the light mode.
        pass->requiresSoftVegetation = true;
        EXPECT_FALSE(IsForwardPassUsable(0, *pass, c.lightmapped, c.rgbm, c.vertexLit, c.additive))
            << "soft vegetation required but off";
        // Passes are reference counted, so each is given up with Release instead of delete. The
        // checks above are EXPECTs, which do not leave the loop early, so this line is reached
        // even when a row fails.
        pass->Release();
    }
}

// The opaque pass-list sort packs its keys into one word (radix sorted for
// long lists) or falls back to comparing them: every form must give the
// comparator's order.
TEST(ForwardOpaqueSortTest, EveryListOrdersAsTheComparator)
{
    struct Case
    {
        const char* name;
        int nodes;
        bool wideKeys;    // keys too wide for one word
        bool groups;      // several lightmap and batch groups
        bool shuffled;    // entries not in node order
        bool narrow;      // one sorting key and queue: the keys fit one word
        bool onePass;     // one pass a node: room for the groups' ranks too
    };
    // The lengths and key widths are chosen to steer lists towards the different forms of the
    // sort: 700 nodes for long lists, 20 for short ones, and fully random sorting keys to overflow
    // a single word.
    const Case cases[] = {
        {"long, one group", 700, false, false, false, false, false},
        {"long, groups", 700, false, true, false, false, false},
        {"short", 20, false, true, false, false, false},
        {"wide keys", 300, true, true, false, false, false},
        {"out of node order", 300, false, true, true, false, false},
        {"packed, long", 700, false, false, false, true, false},
        {"packed, short", 20, false, false, false, true, false},
        {"packed, long, groups", 700, false, true, false, true, true},
    };
    // A fixed seed makes the generator give the same numbers on each run, so a failing list can be
    // produced again.
    std::mt19937 random(5);
    for (const Case& c : cases)
    {
        std::vector<RenderNode> nodes(static_cast<size_t>(c.nodes));
        dynamic_array<ForwardPassEntry> passes(kMemTempAlloc);
        for (size_t n = 0; n < nodes.size(); ++n)
        {
            RenderNode& node = nodes[n];
            node = RenderNode{};
            // Few values of each key, so that ties reach the later keys.
            const float distances[] = {-0.0f, 0.0f, 1.5f, 1.75f, 3.0f, -2.0f, 40.0f};
            // -0.0 and 0.0 are equal as floats but differ in their bits, and -2.0 has the sign bit
            // set. Keys built from raw bits would order these wrongly unless they are adjusted to
            // agree with the comparator.
            node.sortDistance = distances[random() % 7];
            node.sortingOrder = static_cast<uint16_t>(random() % 3);
            node.renderQueue = static_cast<int16_t>(c.narrow ? 2000 : 2000 + random() % 2);
            node.sortingKey = c.wideKeys ? static_cast<uint32_t>(random())
                              : c.narrow ? 0u
                                         : static_cast<uint32_t>(random() % 2);
            // Spreads distances from 0 to 999 * 2^29, with steps as fine as 2^-30, so they cannot
            // be squeezed into a few bits.
            if (c.wideKeys)
                node.sortDistance = std::ldexp(static_cast<float>(random() % 1000), static_cast<int>(random() % 60) - 30);
            // Without groups every node gets the same index, so this key never decides the order.
            node.lightmapIndices = c.groups ? static_cast<uint32_t>(random() % 3) : 0xFFFFu;
            node.staticBatchIndex = c.groups ? static_cast<int32_t>(random() % 2) : 0;
            const int count = c.onePass ? 1 : 1 + static_cast<int>(random() % 3);
            for (int p = 0; p < count; ++p)
            {
                // The low bits hold twice the pass number, so three passes give 0, 2 and 4, and
                // the light mode starts at bit 8. Together with nodeIndex this makes each entry of
                // a list unique.
                uint32_t data = static_cast<uint32_t>(p * 2) | (kPassForwardBase << 8);
                if (p == 0)
                    data |= ForwardPassEntry::kFirstPassBit;
                // A node with a single pass carries the first-pass bit but not this one; each
                // entry of a node with more passes carries it, including the first.
                if (count > 1)
                    data |= ForwardPassEntry::kSeveralPassesBit;
                passes.push_back(ForwardPassEntry{static_cast<uint32_t>(n), data});
            }
        }
        // Otherwise entries arrive with rising nodeIndex, an order that a sort could lean on to
        // settle ties.
        if (c.shuffled)
            std::shuffle(passes.begin(), passes.end(), random);
        // Copied before the sort under test changes passes in place, so both sorts start from the
        // same sequence.
        std::vector<ForwardPassEntry> expected(passes.begin(), passes.end());
        // std::sort promises no order among equal items, so an exact comparison of results relies
        // on the comparator telling any two different entries apart.
        std::sort(expected.begin(), expected.end(), [&](const ForwardPassEntry& a, const ForwardPassEntry& b) {
            return CompareForwardOpaque(a, b, nodes.data());
        });
        SortForwardOpaque(passes, nodes.data(), nodes.size());
        ASSERT_EQ(expected.size(), passes.size()) << c.name;
        // Mismatches are counted rather than reported one by one, because a list can hold up to
        // 2100 entries (700 nodes with three passes).
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (expected[i].nodeIndex != passes[i].nodeIndex || expected[i].data != passes[i].data)
                ++mismatches;
        EXPECT_EQ(0u, mismatches) << c.name;
    }
}

TEST_F(RenderLoopTest, TheLoopPutsTheDeviceRenderLoopFlagBack)
{
    MakeCamera("eye");
    MakeDrawn("box", 5, {QueuedMaterial(-1)});
    // A value set by hand before the render, so that finding it afterwards means the loop saved
    // and restored it rather than resetting it to a default.
    device.renderLoopFlag = 7;
    Render();
    EXPECT_EQ(7, device.renderLoopFlag);
    // Shows that the loop did touch the flag; without a call the value would still be 7 and the
    // check above would prove nothing.
    EXPECT_GE(device.CountCalls("SetRenderLoopFlag"), 1);
}
}

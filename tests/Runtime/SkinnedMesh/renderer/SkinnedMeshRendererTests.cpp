/*
 * Exercises the skinned mesh renderer from stored fields to drawn output, against recording
 * doubles of the graphics device, the animation module and the physics module. A fixture installs
 * the doubles through global setters, and its teardown takes them out again, so order in SetUp and
 * TearDown matters. A typical test builds a three-vertex mesh, attaches a renderer, marks it
 * visible and runs UpdateAllSkinnedMeshes. That pass may leave a job writing the output buffer, so
 * results are read through Vertex, which first ends the pending skin. Later fixtures derive from
 * the first and swap in GPU skinning, an animator's skeleton or a cloth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/SkinnedMesh/BlendshapePropertyBinding.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Utilities/CRC32.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include <cstring>
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestAnimationModule.h"
#include "tests/support/TransferRoundTrip.h"

// Declared at global scope on purpose: inside the unnamed namespace below, the same declaration
// would name a different function, local to this translation unit.
void RegisterClass_PlayerSettings();

namespace
{
using namespace orvex::test;

// The comma expression runs both registrations during static initialization, before main, and then
// yields true. SetUp asserts the value, so no fixture test starts without the classes it produces.
const bool g_Registered =
    (RegisterMeshClasses(), ReplacePlaceholderClass(PlayerSettings::kClassID, &RegisterClass_PlayerSettings), true);

// Base fixture for the renderer tests: a scene, a recording device in place of the real one, and
// helpers to build a mesh, attach a renderer and read its skinned vertices.
class SkinnedMeshRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The scene goes first, while the device is still installed, so anything its teardown
        // releases through the device still finds one. The global pointer is cleared afterwards
        // because the device is a member and dies with the fixture.
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
    }
    // Two vertices at x = 1 and x = 2 and one degenerate triangle; vertex 0
    // follows bone 0, vertex 1 bone 1 (bind poses identity).
    Mesh& TwoBoneMesh()
    {
        // The third vertex shares its position with the second but is weighted half to each bone,
        // so it shows blending: with bone 1 moved to z = 5 and bone 0 at rest, vertex 1 lands at z
        // = 5 and vertex 2 at 2.5.
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        BuildMesh(mesh, {Vector3f(1, 0, 0), Vector3f(2, 0, 0), Vector3f(2, 0, 0)}, {0, 1, 2});
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        Matrix4x4f identity;
        identity.SetIdentity();
        shared.bindPoses.push_back(identity);
        shared.bindPoses.push_back(identity);
        // One name hash for each bind pose. Both are zero here; the animator fixture replaces them
        // with hashes of real bone names.
        mesh.m_BoneNameHashes.resize_initialized(2, 0u);
        // Influences run parallel to the vertices, so there are three. In each, the first four
        // numbers are the weights and the last four the bone indices; a slot with zero weight
        // contributes nothing.
        shared.skin.resize_initialized(3, BoneInfluence{});
        shared.skin[0] = BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}};
        shared.skin[1] = BoneInfluence{{1, 0, 0, 0}, {1, 0, 0, 0}};
        shared.skin[2] = BoneInfluence{{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}};
        return mesh;
    }
    // Attaches a renderer that uses up to four bones per vertex. The bones may be empty, and a
    // null entry keeps its slot as a reference with instance ID 0, so the indices of later bones
    // do not shift. The mesh is assigned last, so whatever that triggers sees the bones and
    // quality already in place.
    SkinnedMeshRenderer& AddRenderer(GameObject& go, Mesh* mesh, std::vector<Transform*> bones)
    {
        auto& r = *static_cast<SkinnedMeshRenderer*>(AddComponent(go, SkinnedMeshRenderer::kClassID));
        for (Transform* bone : bones)
            r.GetBones().push_back(PPtr<Transform>(bone));
        r.SetQuality(4);
        r.SetSharedMesh(PPtr<Mesh>(mesh));
        return r;
    }
    // Vertex i of the renderer's output buffer (of three vertices), once
    // its job has ended.
    static Vector3f Vertex(SkinnedMeshRenderer& r, int i)
    {
        r.FinishPendingSkin();
        // Without an output buffer the result is a position no test mesh can produce, so a
        // comparison fails with a readable value and no null pointer is followed.
        if (r.GetOutputVertexBuffer() == nullptr)
            return Vector3f(-99, -99, -99);
        const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(r.GetOutputVertexBuffer());
        // The stride is the buffer size over three vertices: 36 bytes give 12 for positions alone,
        // 60 give 20 with texture coordinates. The position is taken from the start of each
        // vertex, so the helper fits only three-vertex meshes whose stream begins with it.
        const float* f = reinterpret_cast<const float*>(bytes.data() + size_t(i) * (bytes.size() / 3));
        return Vector3f(f[0], f[1], f[2]);
    }
    RecordingGfxDevice device;
};

// One renderer is written once, then each reader fills a fresh renderer from the same bytes, so a
// field that one reader skips or misplaces shows up under that reader's name.
TEST_F(SkinnedMeshRendererTest, StoredFieldsSurviveEveryReader)
{
    Mesh& mesh = TwoBoneMesh();
    GameObject& go = MakeGameObject("skin");
    GameObject& bone = MakeGameObject("bone", go.GetTransformComponent());
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {bone.GetTransformComponent(), nullptr});
    // Differs from the 4 that AddRenderer sets, so the check below cannot pass on the helper's
    // value.
    r.SetQuality(2);
    r.SetUpdateWhenOffscreen(true);
    r.SetRootBone(PPtr<Transform>(bone.GetTransformComponent()));
    r.SetStoredAABB(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(r, 0);
    const TypeTree tree = ObjectTypeTree(r);
    for (Reader kind : kAllReaders)
    {
        GameObject& other = MakeGameObject("copy");
        auto& copy = *static_cast<SkinnedMeshRenderer*>(AddComponent(other, SkinnedMeshRenderer::kClassID));
        ASSERT_TRUE(ReadObjectBytes(copy, bytes, tree, kind)) << ReaderName(kind);
        EXPECT_EQ(2, copy.GetQuality()) << ReaderName(kind);
        EXPECT_TRUE(copy.GetUpdateWhenOffscreen());
        EXPECT_EQ(mesh.GetInstanceID(), copy.GetSharedMesh().GetInstanceID());
        ASSERT_EQ(2u, copy.GetBones().size());
        EXPECT_EQ(bone.GetTransformComponent()->GetInstanceID(), copy.GetBones()[0].GetInstanceID());
        // The null bone must come back as an empty reference in its own slot; dropping it would
        // renumber the bones that the mesh's influences point to.
        EXPECT_EQ(0, copy.GetBones()[1].GetInstanceID());
        EXPECT_EQ(Vector3f(4, 5, 6), copy.GetStoredAABB().m_Extent);
        // A loaded box counts as valid. If it came back dirty, the next bounds update would
        // replace it with one computed from the bones.
        EXPECT_FALSE(copy.IsStoredAABBDirty());
    }
}

TEST_F(SkinnedMeshRendererTest, StoredBonesPerVertexActAsTheLayoutsTheKernelsHave)
{
    GameObject& go = MakeGameObject("quality");
    SkinnedMeshRenderer& r = AddRenderer(go, nullptr, {});
    r.SetQuality(0);
    // Quality 0 defers to the project's quality level, so the answer is read here and reused as
    // the expected value for the negative cases. The table thus holds whatever that level is;
    // positive values go to 1, 2 or 4, with 3 rounded up to 4 and larger values capped at 4.
    const int level = r.GetBonesPerVertex();
    EXPECT_TRUE(level == 1 || level == 2 || level == 4) << level;
    // 0 and negative values follow the quality level.
    const int cases[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 4}, {1000, 4}, {-1, level}, {-70000, level}};
    for (const auto& c : cases)
    {
        r.SetQuality(c[0]);
        EXPECT_EQ(c[1], r.GetBonesPerVertex()) << c[0];
    }
}

// Weights are bounded by the mesh's channel count. Reads past it quietly give zero, while a write
// past it is refused with an error message.
TEST_F(SkinnedMeshRendererTest, BlendShapeWeightsGrowToTheChannelsAndRefuseIndicesPastThem)
{
    Mesh& mesh = TwoBoneMesh();
    mesh.GetBlendShapes().channels.resize_initialized(4, MeshBlendShapeChannel{});
    GameObject& go = MakeGameObject("weights");
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {});
    r.OnAfterLoad(0);
    ASSERT_EQ(4u, r.GetCachedBlendShapeCount());
    r.SetBlendShapeWeight(2, 0.5f);
    EXPECT_EQ(0.5f, r.GetBlendShapeWeight(2));
    // Channel 3 exists but was never given a weight, and index 9 has no channel at all; both read
    // as zero.
    EXPECT_EQ(0.0f, r.GetBlendShapeWeight(3));
    EXPECT_EQ(0.0f, r.GetBlendShapeWeight(9));
    LogCapture log;
    // With four channels the valid indices are 0 to 3, so 4 is the first one refused. The size in
    // the message is the channel count.
    r.SetBlendShapeWeight(4, 1.0f);
    EXPECT_TRUE(log.Contains("Array index (4) is out of bounds (size=4)"));
    // A deleted mesh takes the channel count with it.
    r.OnMeshDeleted();
    EXPECT_EQ(nullptr, r.GetCachedMesh());
    EXPECT_EQ(0u, r.GetCachedBlendShapeCount());
    // Channel 2 held 0.5 a moment ago; with no channels left, even an index that was valid reads
    // zero.
    EXPECT_EQ(0.0f, r.GetBlendShapeWeight(2));
}

// The visible list is what the skinning pass works from, so a renderer has to leave it when it
// turns invisible, is deactivated or is disabled, and come back once it is enabled and asked for
// again.
TEST_F(SkinnedMeshRendererTest, ListMembershipFollowsVisibilityEnableAndDeactivation)
{
    GameObject& go = MakeGameObject("listed");
    SkinnedMeshRenderer& r = AddRenderer(go, &TwoBoneMesh(), {});
    EXPECT_FALSE(r.IsInVisibleList());
    r.RendererBecameVisible();
    EXPECT_TRUE(r.IsInVisibleList());
    EXPECT_TRUE(r.NeedsSkin());
    r.RendererBecameInvisible();
    EXPECT_FALSE(r.IsInVisibleList());
    r.RendererBecameVisible();
    r.Deactivate(kNormalDeactivate);
    EXPECT_FALSE(r.IsInVisibleList());
    r.SetEnabled(false);
    // The argument asks for membership, but a disabled renderer is refused it; the same call
    // succeeds below once the renderer is enabled.
    r.UpdateSkinListMembership(true);
    EXPECT_FALSE(r.IsInVisibleList());
    r.SetEnabled(true);
    r.UpdateSkinListMembership(true);
    EXPECT_TRUE(r.IsInVisibleList());
}

TEST_F(SkinnedMeshRendererTest, TheWorldMatrixOfASkinnedRendererCarriesNoScale)
{
    GameObject& go = MakeGameObject("scaled");
    go.GetTransformComponent()->SetLocalScale(Vector3f(2, 2, 2));
    go.GetTransformComponent()->SetPosition(Vector3f(0, 3, 0));
    // No mesh counts as skinned.
    SkinnedMeshRenderer& r = AddRenderer(go, nullptr, {});
    r.SetQuality(1);
    r.UpdateTransformAndBounds();
    const TransformInfo& info = r.GetTransformInfo();
    EXPECT_EQ(Vector3f(0, 3, 0), info.worldMatrix.GetPosition());
    // The object is scaled by 2, yet the diagonal reads 1 while the position is kept. The scale
    // has to be left out because skinned vertices already carry it, and it would otherwise be
    // applied twice.
    EXPECT_FLOAT_EQ(1.0f, info.worldMatrix.Get(0, 0));
    EXPECT_EQ(0u, info.transformType);
    // Any bones-per-vertex other than 1 marks non-uniform scale.
    r.SetQuality(2);
    r.UpdateTransformAndBounds();
    // The mask picks out a single bit, so other flags in the transform type do not affect the
    // check.
    EXPECT_EQ(2u, r.GetTransformInfo().transformType & 2);
}

// The first update computes the box from the posed bones and stores it. Later updates reuse it,
// unless the renderer follows its bones while offscreen, in which case only the world box moves.
TEST_F(SkinnedMeshRendererTest, BoundsComeFromThePosedBonesUnlessStored)
{
    Mesh& mesh = TwoBoneMesh();
    GameObject& go = MakeGameObject("bounds");
    GameObject& b0 = MakeGameObject("b0", go.GetTransformComponent());
    GameObject& b1 = MakeGameObject("b1", go.GetTransformComponent());
    b1.GetTransformComponent()->SetPosition(Vector3f(0, 10, 0));
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {b0.GetTransformComponent(), b1.GetTransformComponent()});
    r.UpdateTransformAndBounds();
    EXPECT_FALSE(r.IsStoredAABBDirty());
    // With bone 1 at y = 10 the vertices pose to (1, 0, 0), (2, 10, 0) and (2, 5, 0), which gives
    // the minimum x of 1, minimum y of 0 and maximum y of 10 checked below.
    MinMaxAABB box(r.GetStoredAABB());
    EXPECT_NEAR(1.0f, box.m_Min.x, 1e-5f);
    EXPECT_NEAR(0.0f, box.m_Min.y, 1e-5f);
    EXPECT_NEAR(10.0f, box.m_Max.y, 1e-5f);
    // With a stored box the bones are not asked again.
    b1.GetTransformComponent()->SetPosition(Vector3f(0, 20, 0));
    r.UpdateTransformAndBounds();
    EXPECT_NEAR(10.0f, MinMaxAABB(r.GetStoredAABB()).m_Max.y, 1e-5f);
    // Following the bones while offscreen leaves the stored box alone.
    r.SetUpdateWhenOffscreen(true);
    r.UpdateTransformAndBounds();
    EXPECT_NEAR(20.0f, MinMaxAABB(r.GetTransformInfo().worldAABB).m_Max.y, 1e-4f);
    EXPECT_NEAR(10.0f, MinMaxAABB(r.GetStoredAABB()).m_Max.y, 1e-5f);
}

// Follows one renderer through the CPU path: skipped while invisible, given an output buffer and a
// job once visible, finished when its vertices are read, then drawn from that buffer.
TEST_F(SkinnedMeshRendererTest, ThePassSkinsTheVisibleRenderersByTheirBones)
{
    Mesh& mesh = TwoBoneMesh();
    GameObject& go = MakeGameObject("arm");
    GameObject& b0 = MakeGameObject("b0", go.GetTransformComponent());
    GameObject& b1 = MakeGameObject("b1", go.GetTransformComponent());
    b1.GetTransformComponent()->SetPosition(Vector3f(0, 0, 5));
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {b0.GetTransformComponent(), b1.GetTransformComponent()});
    // Not visible: not skinned.
    UpdateAllSkinnedMeshes();
    EXPECT_EQ(nullptr, r.GetOutputVertexBuffer());
    r.RendererBecameVisible();
    // Empties the call log so the counts below cover this pass alone.
    device.ClearLog();
    UpdateAllSkinnedMeshes();
    // The job writes the mapped buffer; the write ends when it is awaited.
    ASSERT_NE(nullptr, r.GetOutputVertexBuffer());
    // Three vertices of 12 bytes: the mesh has positions only.
    EXPECT_EQ(3u * 12u, r.GetOutputVertexBuffer()->GetBufferSize());
    EXPECT_EQ(1, device.CountCalls("BeginVertexBufferWrite"));
    EXPECT_EQ(0, device.CountCalls("EndVertexBufferWrite"));
    EXPECT_TRUE(r.HasPendingSkin());
    // Reading the vertex ends the pending skin, which is why the count of ended writes goes from 0
    // above to 1 below.
    EXPECT_EQ(Vector3f(1, 0, 0), Vertex(r, 0));
    EXPECT_EQ(1, device.CountCalls("EndVertexBufferWrite"));
    EXPECT_FALSE(r.HasPendingSkin());
    EXPECT_EQ(Vector3f(2, 0, 5), Vertex(r, 1));
    EXPECT_EQ(Vector3f(2, 0, 2.5f), Vertex(r, 2));
    EXPECT_TRUE(r.GetSkinnedVertices().empty()) << "no CPU copy outside the cloth pass";

    // The renderer draws its own output over the mesh's indices.
    ChannelAssignments channels;
    channels.sourceMask = 1u << kShaderChannelVertex;
    device.draws.clear();
    r.Render(0, channels);
    ASSERT_EQ(1u, device.draws.size());
    EXPECT_EQ(r.GetOutputVertexBuffer(), device.draws[0].vertices);
}

// A mesh stored with its texture coordinates in the skinned stream keeps
// them in the output: the kernels write only positions, normals and tangents.
TEST_F(SkinnedMeshRendererTest, ChannelsTheKernelsDoNotWriteReachTheOutputUnchanged)
{
    Mesh& mesh = TwoBoneMesh();
    const std::vector<Vector2f> uv = {Vector2f(0.25f, 0.5f), Vector2f(0.75f, 1.0f), Vector2f(0.125f, 0.0f)};
    // Laid out before the skin came: one stream.
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    // A copy, not a reference, because the next line clears the original. The mesh is then rebuilt
    // without influences, so positions and texture coordinates share one stream, and the copy is
    // put back afterwards.
    const dynamic_array<BoneInfluence> skin = shared.skin;
    shared.skin.clear();
    BuildMesh(mesh, {Vector3f(1, 0, 0), Vector3f(2, 0, 0), Vector3f(2, 0, 0)}, {0, 1, 2}, {}, uv);
    // The shared data is fetched anew, so nothing depends on the earlier reference surviving the
    // rebuild.
    mesh.GetWritableSharedMeshData().skin = skin;
    // The influences were replaced behind the mesh's back, so anything it derived from the old
    // ones must be dropped before skinning.
    mesh.ClearSkinCache();
    // 12 bytes of position and 8 of texture coordinates make 20.
    ASSERT_EQ(20u, mesh.GetVertexData().GetStream(0).stride) << "one stream of positions and uv";
    GameObject& go = MakeGameObject("uv");
    GameObject& b1 = MakeGameObject("b1", go.GetTransformComponent());
    b1.GetTransformComponent()->SetPosition(Vector3f(0, 0, 5));
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {go.GetTransformComponent(), b1.GetTransformComponent()});
    r.RendererBecameVisible();
    UpdateAllSkinnedMeshes();
    EXPECT_EQ(Vector3f(2, 0, 5), Vertex(r, 1));
    const std::vector<uint8_t>& bytes = RecordingGfxDevice::BufferBytes(r.GetOutputVertexBuffer());
    // The offset comes from the mesh's own layout, because the output is expected to match the
    // source stream byte for byte in arrangement.
    const uint32_t uvOffset = mesh.GetVertexData().GetChannel(kShaderChannelTexCoord0).offset;
    for (size_t v = 0; v < 3; ++v)
    {
        Vector2f got;
        // Vertex 1, for example, has its coordinates 20 + 12 = 32 bytes in. They are copied out
        // because the buffer is plain bytes.
        std::memcpy(&got, bytes.data() + v * 20 + uvOffset, sizeof(got));
        EXPECT_EQ(uv[v], got) << v;
    }
}

// An influence naming a bone that does not exist would make a kernel read past the pose matrices,
// so the pass has to log the mismatch and leave the renderer without output.
TEST_F(SkinnedMeshRendererTest, BoneIndicesPastTheBindPosesNeverReachTheKernels)
{
    Mesh& mesh = TwoBoneMesh();
    // Only indices 0 and 1 are valid with two bind poses.
    mesh.GetWritableSharedMeshData().skin[1].boneIndex[0] = 7;
    mesh.ClearSkinCache();
    GameObject& go = MakeGameObject("bad");
    GameObject& b0 = MakeGameObject("b0", go.GetTransformComponent());
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {b0.GetTransformComponent(), b0.GetTransformComponent()});
    r.RendererBecameVisible();
    LogCapture log;
    UpdateAllSkinnedMeshes();
    EXPECT_TRUE(log.Contains("Bone influences do not match bones."));
    EXPECT_EQ(nullptr, r.GetOutputVertexBuffer());
    // Never skinned: not drawn.
    ChannelAssignments channels;
    channels.sourceMask = 1u << kShaderChannelVertex;
    device.draws.clear();
    r.Render(0, channels);
    EXPECT_TRUE(device.draws.empty());
}

// Each renderer raises its second bone to its own index, so an output mixed up between jobs shows
// as a wrong height: renderer 7 must put vertex 1 at (2, 7, 0).
TEST_F(SkinnedMeshRendererTest, ManyRenderersSkinTogetherOnTheWorkersAndDeleteSafely)
{
    Mesh& mesh = TwoBoneMesh();
    std::vector<SkinnedMeshRenderer*> renderers;
    std::vector<GameObject*> objects;
    for (int i = 0; i < 24; ++i)
    {
        GameObject& go = MakeGameObject("crowd");
        GameObject& b0 = MakeGameObject("b0", go.GetTransformComponent());
        GameObject& b1 = MakeGameObject("b1", go.GetTransformComponent());
        b1.GetTransformComponent()->SetPosition(Vector3f(0, float(i), 0));
        SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {b0.GetTransformComponent(), b1.GetTransformComponent()});
        r.RendererBecameVisible();
        renderers.push_back(&r);
        objects.push_back(&go);
    }
    // The passes follow each other without reading any result, so a renderer may meet the next
    // pass with its previous skin still pending.
    for (int frame = 0; frame < 3; ++frame)
        UpdateAllSkinnedMeshes();
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(Vector3f(2, float(i), 0), Vertex(*renderers[size_t(i)], 1)) << i;
    // Deleting renderers while the list is live leaves the others skinned.
    for (int i = 0; i < 24; i += 2)
        DestroyGameObjectHierarchy(*objects[size_t(i)]);
    UpdateAllSkinnedMeshes();
    // Every second one of the 24 is gone, so 12 must be left. An entry that outlived its renderer
    // would point at freed memory in the pass above and be counted here.
    EXPECT_EQ(12u, SkinnedMeshRenderer::GetVisibleList().size_slow());
}
}

namespace
{
// Adds blend shape channels to a mesh and exercises the binding that turns animation attribute
// names into channel indices and back.
class BlendshapeBindingTest : public SkinnedMeshRendererTest
{
protected:
    static void AddChannel(Mesh& mesh, const char* name)
    {
        MeshBlendShapeChannel channel;
        channel.name.assign(name, kMemGeometry);
        // The hash covers the characters of the name without the terminating zero, and has to be
        // kept in step with the name.
        channel.nameHash = CRC32End(CRC32Update(CRC32Begin(), name, std::strlen(name)));
        mesh.GetBlendShapes().channels.push_back(channel);
    }
    BlendshapePropertyBinding binding;
};

// Covers both directions: attribute name to channel index to property path, and property path back
// to name. Parsing accepts a name by its form; whether the channel exists is decided only when it
// is resolved against a renderer.
TEST_F(BlendshapeBindingTest, NamesParseResolveAndBecomePaths)
{
    Mesh& mesh = TwoBoneMesh();
    for (const char* name : {"smile", "blink", "smile"})
        AddChannel(mesh, name);
    GameObject& go = MakeGameObject("face");
    SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {});
    GenericBinding key;
    EXPECT_FALSE(binding.ParseAttributeName("blendShape.blink", true, key)) << "object-reference curve";
    // The prefix is matched with its exact case.
    EXPECT_FALSE(binding.ParseAttributeName("blendshape.blink", false, key));
    ASSERT_TRUE(binding.ParseAttributeName("blendShape.blink", false, key));
    // Starts at a value that is no channel's index, so a resolve that reports success without
    // writing the index is caught.
    uint32_t index = 99;
    EXPECT_EQ(kBindTypeFloat, binding.ResolveTarget(r, key, index));
    EXPECT_EQ(1u, index);
    ASSERT_TRUE(binding.ParseAttributeName("blendShape.smile", false, key));
    EXPECT_EQ(kBindTypeFloat, binding.ResolveTarget(r, key, index));
    EXPECT_EQ(0u, index) << "the first of two channels with one name";
    // A well-formed name parses although no channel is called that; the failure comes from the
    // resolve.
    ASSERT_TRUE(binding.ParseAttributeName("blendShape.frown", false, key));
    EXPECT_EQ(kBindTypeUnbound, binding.ResolveTarget(r, key, index));
    EXPECT_EQ(kBindTypeUnbound, binding.ResolveTarget(go, key, index)) << "not a renderer";

    // Weights through the bound index.
    CurveTarget bound;
    bound.owner = &r;
    bound.SetIndex(1);
    binding.SetFloatValue(bound, 40.0f);
    EXPECT_EQ(40.0f, binding.GetFloatValue(bound));
    EXPECT_EQ("m_BlendShapeWeights.Array.data[1]", binding.AttributeToPropertyPath(bound));

    // Paths back to names: index 3 is past three channels, 2 is not.
    EXPECT_EQ("", binding.PropertyPathToAttributeName(&r, "m_BlendShapeWeights.Array.data[3]"));
    // Names are not unique, so this is no round trip: index 2 gives "smile", but resolving "smile"
    // gives index 0.
    EXPECT_EQ("blendShape.smile", binding.PropertyPathToAttributeName(&r, "m_BlendShapeWeights.Array.data[2]"));
    EXPECT_EQ("", binding.PropertyPathToAttributeName(&r, "m_Materials.Array.data[0]"));
    EXPECT_EQ("", binding.PropertyPathToAttributeName(&go, "m_BlendShapeWeights.Array.data[0]"));
    // A number too large for 32 bits must be rejected rather than wrapped to some valid channel.
    EXPECT_EQ("", binding.PropertyPathToAttributeName(&r, "m_BlendShapeWeights.Array.data[99999999999999]"));
}
}

namespace
{
// Animation module double that notes the class ID and binding type of each registration and keeps
// a bare pointer to the latest binding, which it does not own.
struct RecordingAnimation : IAnimation
{
    void RegisterAnimationBinding(int classID, int bindingType, IAnimationBinding* binding) override
    {
        registered.push_back({classID, bindingType});
        last = binding;
    }
    std::vector<std::pair<int, int>> registered;
    IAnimationBinding* last = nullptr;
};

TEST(BlendshapeBindingRegistration, OnlyWithTheAnimationModuleAndOnce)
{
    // Starts from an unregistered state, whatever ran earlier in the process, and remembers the
    // installed module to put it back at the end.
    CleanupBlendshapePropertyBinding();
    IAnimation* before = GetIAnimation();
    SetIAnimation(nullptr);
    // Without a module nothing can be registered, and the attempt must not count as done: the
    // first call after the module appears still has to register. The call after that must add
    // nothing.
    InitializeBlendshapePropertyBinding();
    RecordingAnimation animation;
    SetIAnimation(&animation);
    InitializeBlendshapePropertyBinding();
    InitializeBlendshapePropertyBinding();
    ASSERT_EQ(1u, animation.registered.size());
    EXPECT_EQ(std::make_pair(137, 20), animation.registered[0]);
    EXPECT_NE(nullptr, dynamic_cast<BlendshapePropertyBinding*>(animation.last));
    // The recording module lives on this test's stack, so the binding is cleaned up and the former
    // module restored before it goes out of scope.
    CleanupBlendshapePropertyBinding();
    SetIAnimation(before);
}
}

namespace
{
// A device that skins on the GPU: its pose buffers and skinning requests are
// recorded (bone count and flush flag of each request).
class GPUSkinningDevice : public RecordingGfxDevice
{
public:
    // Holds only the number of matrices last uploaded, and stays at 0 until the first upload.
    struct Pose : GPUSkinPoseBuffer
    {
        int GetBoneCount() const override { return bones; }
        int bones = 0;
    };
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override { return new Pose(); }
    // Frees what CreateGPUSkinPoseBuffer allocated. The downcasts in this class hold because that
    // method is where its pose buffers come from.
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* pose) override { delete static_cast<Pose*>(pose); }
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* pose, const Matrix4x4f* poses, int count) override
    {
        static_cast<Pose*>(pose)->bones = count;
    }
    void SkinOnGPU(const GfxSkinningInfo& info, GPUSkinPoseBuffer* pose) override
    {
        // The bone count is copied at the time of the request, so skinning before the pose upload
        // would be recorded with a stale count or 0. No vertices are written; these tests check
        // destinations and flags, not positions.
        requests.push_back({info.destination, static_cast<Pose*>(pose)->bones, info.flush});
    }
    struct Request
    {
        VertexBuffer* destination;
        int bones;
        bool flush;
    };
    std::vector<Request> requests;
};

// Turns on the player setting and the device capability that GPU skinning needs, so a test can
// switch off one condition at a time.
class GPUSkinningTest : public SkinnedMeshRendererTest
{
protected:
    void SetUp() override
    {
        SkinnedMeshRendererTest::SetUp();
        // Replaces the device the base class has just installed; from here on the renderers talk
        // to this one.
        SetGfxDevice(&gpu);
        settings = static_cast<PlayerSettings*>(
            Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPlayerSettings, settings);
        settings->gpuSkinning = true;
        // The capabilities are global to the process, so the old value is kept and restored in
        // TearDown to leave other tests unaffected.
        hadFeedback = GetGraphicsCaps().hasTransformFeedback;
        GetGraphicsCaps().hasTransformFeedback = true;
    }
    void TearDown() override
    {
        GetGraphicsCaps().hasTransformFeedback = hadFeedback;
        SetManagerInContext(kPlayerSettings, nullptr);
        // Runs last, so the scene is torn down with the GPU device still installed, and pose
        // buffers go back to the device that made them.
        SkinnedMeshRendererTest::TearDown();
    }
    // A visible two-bone renderer whose mesh is on the device.
    SkinnedMeshRenderer& Visible(Mesh& mesh, const char* name)
    {
        GameObject& go = MakeGameObject(name);
        GameObject& b0 = MakeGameObject("b0", go.GetTransformComponent());
        // Both slots use the same transform: the mesh needs two bones, but only their count
        // matters to the GPU tests. The caller must have uploaded the mesh's vertex streams
        // beforehand.
        SkinnedMeshRenderer& r = AddRenderer(go, &mesh, {b0.GetTransformComponent(), b0.GetTransformComponent()});
        r.OnAfterLoad(0);
        r.RendererBecameVisible();
        return r;
    }
    GPUSkinningDevice gpu;
    PlayerSettings* settings = nullptr;
    bool hadFeedback = false;
};

// Each condition of the GPU choice turned off alone keeps the record on the
// CPU; the pass's flag allows it, a draw-time skin never does.
TEST_F(GPUSkinningTest, TheGPUSkinsOnlyWhenEveryConditionHolds)
{
    Mesh& mesh = TwoBoneMesh();
    mesh.GetBlendShapes().channels.resize_initialized(1, MeshBlendShapeChannel{});
    mesh.UploadVertexStreams();
    SkinnedMeshRenderer& r = Visible(mesh, "choice");
    ASSERT_NE(nullptr, r.GetPoseBuffer());
    // The first row allows everything, and each later row changes exactly one column, so a failing
    // row names the condition that was ignored.
    struct Case
    {
        const char* what;
        bool setting, caps, shape, cloth;
        int flags;
        bool gpu;
    } cases[] = {{"all allowed", true, true, false, false, 8, true},
                 {"player setting off", false, true, false, false, 8, false},
                 {"device cannot", true, false, false, false, 8, false},
                 {"active blend shape", true, true, true, false, 8, false},
                 {"cloth attached", true, true, false, true, 8, false},
                 {"not allowed by the caller", true, true, false, false, 0, false}};
    for (const Case& c : cases)
    {
        settings->gpuSkinning = c.setting;
        GetGraphicsCaps().hasTransformFeedback = c.caps;
        r.SetBlendShapeWeight(0, c.shape ? 50.0f : 0.0f);
        // Only whether the pointer is null matters here: the record is prepared but never run, and
        // the pointer is cleared after the loop so that teardown does not meet it.
        r.SetCloth(c.cloth ? reinterpret_cast<Cloth*>(&mesh) : nullptr);
        SkinMeshInfo* info = r.PrepareSkinForDevice(c.flags);
        ASSERT_NE(nullptr, info) << c.what;
        EXPECT_EQ(c.gpu, info->onGPU) << c.what;
        EXPECT_EQ(c.gpu, info->gpuInfluences != nullptr) << c.what;
        // The output buffer's usage has to follow the choice in both directions, since the same
        // renderer alternates between GPU and CPU across the rows.
        EXPECT_EQ(c.gpu ? 3 : 1, r.GetOutputVertexBuffer()->GetUsage()) << c.what;
        // The caller owns the prepared record and must destroy it, even though no skinning was
        // done with it.
        SkinMeshInfo::Destroy(info);
    }
    r.SetCloth(nullptr);
}

TEST_F(GPUSkinningTest, OnlyTheLastGPURecordOfThePassFlushes)
{
    Mesh& mesh = TwoBoneMesh();
    mesh.UploadVertexStreams();
    std::vector<SkinnedMeshRenderer*> renderers;
    for (const char* name : {"first", "second", "third"})
        renderers.push_back(&Visible(mesh, name));
    // One with a blend shape stays on the CPU, listed last.
    Mesh& shaped = TwoBoneMesh();
    shaped.GetBlendShapes().channels.resize_initialized(1, MeshBlendShapeChannel{});
    shaped.UploadVertexStreams();
    SkinnedMeshRenderer& cpu = Visible(shaped, "shaped");
    // The nonzero weight is what keeps this renderer off the GPU; a channel with zero weight would
    // not.
    cpu.SetBlendShapeWeight(0, 10.0f);
    UpdateAllSkinnedMeshes();
    ASSERT_EQ(3u, gpu.requests.size());
    for (size_t i = 0; i < 3; ++i)
    {
        // Oldest first.
        EXPECT_EQ(renderers[i]->GetOutputVertexBuffer(), gpu.requests[i].destination) << i;
        EXPECT_EQ(2, gpu.requests[i].bones);
        // Of the three requests only index 2 flushes. The last renderer in the list is the CPU
        // one, so the flag must go to the last GPU record and not simply to the last renderer.
        EXPECT_EQ(i == 2, gpu.requests[i].flush) << i;
    }
    EXPECT_EQ(3, gpu.GetFrameStats().skinnedMeshes);
    // Three GPU meshes of three vertices each.
    EXPECT_EQ(9, gpu.GetFrameStats().skinnedMeshVertices);
    EXPECT_TRUE(cpu.HasPendingSkin());
    // A GPU request leaves nothing to wait for, whereas the CPU renderer still has its job.
    EXPECT_FALSE(renderers[0]->HasPendingSkin());
    // A renderer that became visible since is skinned at its first draw, on
    // the CPU.
    renderers[0]->RendererBecameVisible();
    ChannelAssignments channels;
    channels.sourceMask = 1u << kShaderChannelVertex;
    renderers[0]->Render(0, channels);
    EXPECT_EQ(3u, gpu.requests.size());
    // The pass had given this renderer a GPU buffer; skinning at draw time moves it back to the
    // CPU usage, and no fourth request appears.
    EXPECT_EQ(1, renderers[0]->GetOutputVertexBuffer()->GetUsage());
}

// Renderers without bones bind to the nearest animator's skeleton; the pass
// computes their matrices on the workers after the animator's evaluation.
class AnimatorBindingTest : public SkinnedMeshRendererTest
{
protected:
    // A body with an animator over a child "mesh" holding the renderer; the
    // mesh's bones are named "hip" and "knee".
    SkinnedMeshRenderer& Rig(Mesh& mesh, bool animatorOnRenderer)
    {
        // Each call replaces body and animator, so after a second call these members refer to the
        // newer rig only.
        body = &MakeGameObject("body");
        GameObject& holder = animatorOnRenderer ? *body : MakeGameObject("mesh", body->GetTransformComponent());
        animator = static_cast<Animator*>(AddComponent(*body, Animator::kClassID));
        mesh.m_BoneNameHashes.clear();
        for (const char* bone : {"hip", "knee"})
            mesh.m_BoneNameHashes.push_back(Hash(bone));
        SkinnedMeshRenderer& r = AddRenderer(holder, &mesh, {});
        TestAnimationModule::Skeleton& skeleton = module.SkeletonOf(*animator);
        // The node order differs from the mesh's bone order on purpose: "hip" is bone 0 but node
        // 2, and "knee" is bone 1 and node 1. A binding that merely copied indices would be
        // caught.
        skeleton.nodeHashes = {Hash("mesh"), Hash("knee"), Hash("hip")};
        skeleton.nodeWorld.assign(3, Matrix4x4f::identity);
        // Moves the knee only, so vertex 1, which follows bone 1, tells a skinned result from an
        // unskinned one.
        skeleton.nodeWorld[1].SetTranslate(Vector3f(0, 0, 5));
        return r;
    }
    // Node IDs and bone hashes are path hashes: the standard CRC-32.
    static uint32_t Hash(const char* text) { return ComputeAnimationNameHash(text, std::strlen(text)); }
    TestAnimationModule module;
    GameObject* body = nullptr;
    Animator* animator = nullptr;
};

TEST_F(AnimatorBindingTest, BonesMapToSkeletonNodesAndTheRootByPathOrSameObject)
{
    Mesh& mesh = TwoBoneMesh();
    SkinnedMeshRenderer& child = Rig(mesh, false);
    child.BindToAnimator();
    EXPECT_EQ(animator, child.GetBoundAnimator());
    ASSERT_EQ(2u, child.GetBoneIndexMap().size());
    EXPECT_EQ(2, child.GetBoneIndexMap()[0]);
    EXPECT_EQ(1, child.GetBoneIndexMap()[1]);
    EXPECT_EQ(0, child.GetRootBoneIndex()) << "the CRC-32 of the path \"mesh\" names node 0";
    // A stored root hash wins over the path.
    mesh.m_RootBoneNameHash = Hash("hip");
    // The root is looked up while binding, so a changed hash takes effect only after binding
    // again.
    child.BindToAnimator();
    EXPECT_EQ(2, child.GetRootBoneIndex());

    // On the animator's own object the root is node 0 without any hash.
    Mesh& other = TwoBoneMesh();
    // No node has this hash, so the root index of 0 checked below can only come from the renderer
    // sharing the animator's object.
    other.m_RootBoneNameHash = Hash("no such node");
    SkinnedMeshRenderer& same = Rig(other, true);
    same.BindToAnimator();
    EXPECT_EQ(0, same.GetRootBoneIndex());
    EXPECT_EQ(2u, same.GetBoneIndexMap().size());

    // Deactivating the animator drops every binding to it; so does its
    // destruction.
    animator->Deactivate(kNormalDeactivate);
    EXPECT_EQ(nullptr, same.GetBoundAnimator());
    EXPECT_TRUE(same.GetBoneIndexMap().empty());
    child.BindToAnimator();
    // Taken from the renderer because the member animator now belongs to the second rig. The first
    // rig's animator was not deactivated, so the child could bind to it again.
    Animator* bodyAnimator = child.GetBoundAnimator();
    ASSERT_NE(nullptr, bodyAnimator);
    DestroyObjectChecked(bodyAnimator);
    EXPECT_EQ(nullptr, child.GetBoundAnimator());
    child.BindToAnimator();
    EXPECT_EQ(nullptr, child.GetBoundAnimator()) << "no animator is left above it";
}

TEST_F(AnimatorBindingTest, FailedBindingsLeaveTheMapEmptyAndTheMeshUnskinned)
{
    Mesh& mesh = TwoBoneMesh();
    SkinnedMeshRenderer& r = Rig(mesh, true);
    // Three name hashes against two bind poses, so binding must stop at the count check.
    mesh.m_BoneNameHashes.push_back(Hash("extra"));
    LogCapture log;
    r.BindToAnimator();
    EXPECT_TRUE(log.Contains("Bones do not match bindpose."));
    EXPECT_TRUE(r.GetBoneIndexMap().empty());
    // A bone the skeleton lacks: the module's message, no map; the renderer
    // draws its vertices as stored.
    mesh.m_BoneNameHashes.pop_back();
    mesh.m_BoneNameHashes[1] = Hash("elbow");
    r.RendererBecameVisible();
    // BindToAnimator is not called here; becoming visible and running the pass has to lead to the
    // attempt by itself.
    UpdateAllSkinnedMeshes();
    EXPECT_TRUE(log.Contains("The input bones do not match the skeleton"));
    EXPECT_TRUE(r.GetBoneIndexMap().empty());
    // With a working map this vertex would sit at z = 5, where the rig puts the knee; z = 0 shows
    // the stored position.
    EXPECT_EQ(Vector3f(2, 0, 0), Vertex(r, 1));
}

TEST_F(AnimatorBindingTest, PoseJobsFollowTheEvaluationAndTakeItsFence)
{
    Mesh& mesh = TwoBoneMesh();
    SkinnedMeshRenderer& r = Rig(mesh, false);
    TestAnimationModule::Skeleton& skeleton = module.SkeletonOf(*animator);
    // The evaluation: a job that moves the knee before the pose is read.
    struct Evaluation
    {
        static void Run(void* data) { static_cast<Matrix4x4f*>(data)->SetTranslate(Vector3f(0, 0, 7)); }
    };
    // The rig left the knee at z = 5 and this job moves it to 7, so a result of 7 proves that the
    // pose was read after the evaluation had finished.
    ScheduleJob(skeleton.evaluation, &Evaluation::Run, &skeleton.nodeWorld[1]);
    // Copied before the pass replaces it. An empty fence means there is no evaluation left to
    // follow, and the comparisons of the handover are then skipped.
    const JobFence before = skeleton.evaluation;
    r.RendererBecameVisible();
    UpdateAllSkinnedMeshes();
    if (!before.IsEmpty())
    {
        // The animator's fence is the pose job's now.
        ASSERT_FALSE(r.GetPoseFence().IsEmpty());
        // Equal group and version mean both fences stand for the same job, so whoever waits for
        // the animator also waits for the pose job that reads its nodes.
        EXPECT_EQ(r.GetPoseFence().group, skeleton.evaluation.group);
        EXPECT_EQ(r.GetPoseFence().version, skeleton.evaluation.version);
    }
    EXPECT_EQ(Vector3f(1, 0, 0), Vertex(r, 0));
    EXPECT_EQ(Vector3f(2, 0, 7), Vertex(r, 1));
    EXPECT_EQ(Vector3f(2, 0, 3.5f), Vertex(r, 2));
    // The skeleton must not be changed while a job may still read it.
    SyncFence(skeleton.evaluation);
    // Without a pose the module logs and the bones stay where the mesh has them.
    skeleton.hasPose = false;
    LogCapture log;
    UpdateAllSkinnedMeshes();
    // Reading the vertex first also waits for the work that logs the message, so the log is
    // checked only after that.
    EXPECT_EQ(Vector3f(2, 0, 0), Vertex(r, 1));
    EXPECT_TRUE(log.Contains("no animated pose. thread failure."));
}
}

// The physics module's cloth: what it was handed and the bounds it reports.
class Cloth
{
public:
    std::vector<Vector3f> positions;
    // Counts the updates that came with normals; it is not a flag.
    int normalsGiven = 0;
    int updates = 0;
    bool lastReset = false;
    AABB bounds;
};

namespace
{
// A physics module whose cloth step is the two calls around it.
class ClothPhysics : public FakePhysics
{
public:
    // Copies three positions by the given stride, so it fits only three-vertex meshes, and records
    // whether the update asked for a reset.
    void UpdateClothVertices(Cloth& cloth, const void* positions, const void* normals, const void* tangents,
                             int stride, bool reset) override
    {
        cloth.positions.clear();
        for (size_t v = 0; v < 3; ++v)
        {
            const float* f = reinterpret_cast<const float*>(static_cast<const uint8_t*>(positions) + v * size_t(stride));
            cloth.positions.push_back(Vector3f(f[0], f[1], f[2]));
        }
        cloth.normalsGiven += normals != nullptr;
        ++cloth.updates;
        cloth.lastReset = reset;
    }
    bool GetClothWorldBounds(Cloth& cloth, AABB& out) override
    {
        out = cloth.bounds;
        return true;
    }
    // Before the step the cloth renderers are skinned; after it they read
    // their cloths back.
    std::vector<SkinnedMeshRenderer*> Step()
    {
        std::vector<SkinnedMeshRenderer*> renderers;
        // Given a list, the pass takes the cloth renderers instead of the plain ones and hands
        // them back, so the same set can be finished after the step.
        UpdateAllSkinnedMeshes(false, &renderers);
        FinishClothSkinning(renderers);
        return renderers;
    }
};

class ClothPassTest : public SkinnedMeshRendererTest
{
protected:
    void SetUp() override
    {
        SkinnedMeshRendererTest::SetUp();
        previous = GetIPhysics();
        SetIPhysics(&physics);
    }
    void TearDown() override
    {
        // The physics double is a member of the fixture, so the global pointer must be put back
        // before the fixture is destroyed.
        SetIPhysics(previous);
        SkinnedMeshRendererTest::TearDown();
    }
    ClothPhysics physics;
    IPhysics* previous = nullptr;
};

TEST_F(ClothPassTest, EachPassTakesOnlyItsRenderersAndTheClothReadsBack)
{
    Mesh& mesh = TwoBoneMesh();
    GameObject& plain = MakeGameObject("plain");
    GameObject& b0 = MakeGameObject("b0", plain.GetTransformComponent());
    SkinnedMeshRenderer& without = AddRenderer(plain, &mesh, {b0.GetTransformComponent(), b0.GetTransformComponent()});
    GameObject& cape = MakeGameObject("cape");
    cape.GetTransformComponent()->SetPosition(Vector3f(0, 3, 0));
    GameObject& c0 = MakeGameObject("c0", cape.GetTransformComponent());
    GameObject& c1 = MakeGameObject("c1", cape.GetTransformComponent());
    // Positions are set in world space: with the cape at y = 3, this bone is 4 along z from the
    // root and level with it.
    c1.GetTransformComponent()->SetPosition(Vector3f(0, 3, 4));
    SkinnedMeshRenderer& with = AddRenderer(cape, &mesh, {c0.GetTransformComponent(), c1.GetTransformComponent()});
    Cloth cloth;
    cloth.bounds = AABB(Vector3f(1, 5, 0), Vector3f(1, 1, 1));
    with.SetCloth(&cloth);
    without.RendererBecameVisible();
    with.RendererBecameVisible();
    with.OnAfterLoad(0);  // creates the output buffer the cloth's vertices go to
    // Preparing a skin sizes the output buffer; the record is then dropped without being run.
    SkinMeshInfo* sized = with.PrepareSkin(0);
    SkinMeshInfo::Destroy(sized);

    UpdateAllSkinnedMeshes();
    EXPECT_NE(nullptr, without.GetOutputVertexBuffer());
    EXPECT_EQ(0, cloth.updates) << "the visible pass leaves cloth renderers to the physics";
    EXPECT_FALSE(with.HasPendingSkin());

    const std::vector<SkinnedMeshRenderer*> stepped = physics.Step();
    ASSERT_EQ(1u, stepped.size());
    EXPECT_EQ(&with, stepped[0]);
    ASSERT_EQ(1, cloth.updates);
    EXPECT_FALSE(cloth.lastReset);
    // In the root's frame: the second bone is 4 along z from the root.
    EXPECT_EQ(Vector3f(2, 0, 4), cloth.positions[1]);
    EXPECT_EQ(Vector3f(2, 0, 2), cloth.positions[2]);
    // After the step: the skinned vertices in the output buffer, the stored
    // box the cloth's bounds in the root's space.
    EXPECT_EQ(Vector3f(2, 0, 4), Vertex(with, 1));
    EXPECT_FALSE(with.IsStoredAABBDirty());
    // The cloth reports a world center of (1, 5, 0); less the root's position (0, 3, 0) that is
    // (1, 2, 0).
    EXPECT_EQ(Vector3f(1, 2, 0), with.GetStoredAABB().m_Center);
}

TEST_F(ClothPassTest, AnUnskinnedClothGetsTheRootScaleOnceAndAResetOnMeshChange)
{
    Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildMesh(mesh, {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)}, {0, 1, 2});
    GameObject& go = MakeGameObject("flag");
    go.GetTransformComponent()->SetLocalScale(Vector3f(2, 2, 2));
    // Built without AddRenderer so that the cloth can be attached before the mesh, which makes the
    // assignment below a mesh change under a live cloth. There are no bones or influences either.
    auto& r = *static_cast<SkinnedMeshRenderer*>(AddComponent(go, SkinnedMeshRenderer::kClassID));
    r.SetQuality(1);
    Cloth cloth;
    r.SetCloth(&cloth);
    r.SetSharedMesh(PPtr<Mesh>(&mesh));
    // A new mesh reskins for the cloth at once and resets it.
    ASSERT_EQ(1, cloth.updates);
    EXPECT_TRUE(cloth.lastReset);
    EXPECT_EQ(Vector3f(2, 0, 0), cloth.positions[0]);
    EXPECT_EQ(Vector3f(0, 0, 2), cloth.positions[2]);
    // The world matrix carries no scale, so the scale is applied once.
    r.UpdateTransformAndBounds();
    EXPECT_FLOAT_EQ(1.0f, r.GetTransformInfo().worldMatrix.Get(0, 0));
    r.RendererBecameVisible();
    physics.Step();
    EXPECT_EQ(2, cloth.updates);
    EXPECT_FALSE(cloth.lastReset);
    // (0, 1, 0) scaled by 2 gives y = 2; a scale applied twice would give 4.
    EXPECT_EQ(Vector3f(0, 2, 0), cloth.positions[1]);
}

TEST_F(SkinnedMeshRendererTest, RenderersWhoseBoundsFollowTheBonesQueueThemselvesEveryRefresh)
{
    GameObject& go = MakeGameObject("refresh");
    SkinnedMeshRenderer& r = AddRenderer(go, &TwoBoneMesh(), {});
    r.RendererBecameVisible();
    // Clears the queued state first, so the check after FrameUpdate sees only what that call does.
    r.SetFrameUpdate(false);
    r.FrameUpdate();
    EXPECT_FALSE(r.IsQueuedForUpdate());
    EXPECT_TRUE(r.IsInVisibleList());
    r.SetUpdateWhenOffscreen(true);
    r.FrameUpdate();
    EXPECT_TRUE(r.IsQueuedForUpdate());
    // A disabled one neither queues itself nor stays listed.
    r.SetFrameUpdate(false);
    r.SetEnabled(false);
    // Following the bones offscreen is still switched on, so the disabled state alone has to keep
    // the renderer from queueing.
    r.FrameUpdate();
    EXPECT_FALSE(r.IsQueuedForUpdate());
    EXPECT_FALSE(r.IsInVisibleList());
}
}

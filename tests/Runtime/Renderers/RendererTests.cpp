/*
 * Covers renderer state from several sides: packed sorting keys, lightmap and subset indices,
 * scene membership, visibility callbacks, serialization and reference remapping. Activation
 * changes reach the scene through UpdateAllRenderers, so those tests call it before looking at
 * IsInScene. The serialization tests write a source renderer to bytes, take its type tree, and
 * read both into new renderers through different readers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Centre and half-size, so the box is one unit along each side.
const AABB kUnitBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));

class RendererTest : public SceneTest
{
};

std::vector<uint32_t> Subsets(const Renderer& renderer)
{
    return std::vector<uint32_t>(renderer.GetSubsetIndices().begin(), renderer.GetSubsetIndices().end());
}

// Both halves are shifted by 0x8000 to make signed values sort correctly as unsigned ones. Layer
// -1 becomes 0x7FFF in the high half and order -32768 becomes 0 in the low half, so the layer
// decides first and the order breaks ties.
TEST(RendererSortingKeyTest, LayerValueHighOrderLow)
{
    EXPECT_EQ(0x7FFF0000u, MakeSortingKey(-1, -32768));
    EXPECT_EQ(0x80008000u, MakeSortingKey(0, 0));
}

TEST_F(RendererTest, LightmapIndicesAbove65535AreRefused)
{
    TestRenderer& renderer = MakeRenderer("object", Vector3f::zero, kUnitBox);
    LogCapture log;
    // 65535 is the raw value for no lightmap: it is accepted without a message and reads back as
    // -1. The highest usable index is therefore 65534.
    renderer.SetLightmapIndex(65535);
    EXPECT_EQ(0u, log.CountContaining("Lightmap index"));
    EXPECT_EQ(0xFFFFu, renderer.GetLightmapIndexRaw());
    EXPECT_EQ(-1, renderer.GetLightmapIndex());
    renderer.SetLightmapIndex(0xFFFE);
    EXPECT_EQ(65534, renderer.GetLightmapIndex());
    // One past the 16-bit range is reported and stored as no lightmap, not wrapped round to index
    // 0.
    renderer.SetLightmapIndex(65536);
    EXPECT_EQ(1u, log.CountContaining("Lightmap index must be less than 65535"));
    EXPECT_EQ(0xFFFFu, renderer.GetLightmapIndexRaw());
    // Clearing with -1 is legitimate, so the message count stays at 1.
    renderer.SetLightmapIndex(-1);
    EXPECT_EQ(0xFFFFu, renderer.GetLightmapIndexRaw());
    EXPECT_EQ(1u, log.CountContaining("Lightmap index"));
}

TEST_F(RendererTest, SubsetListsFollowTheMaterials)
{
    TestRenderer& renderer = MakeRenderer("object", Vector3f::zero, kUnitBox);
    renderer.SetMaterialCount(3);
    // The first argument is the slot and the second the value. Slot 5 does not exist with three
    // materials, so the list keeps its default, where each slot holds its own position.
    renderer.SetSubsetIndex(5, 2);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Subsets(renderer)) << "made, index out of range changes nothing";
    EXPECT_EQ(3, renderer.GetMaterialCount());
    renderer.SetSubsetIndex(1, 9);
    EXPECT_EQ((std::vector<uint32_t>{0, 9, 2}), Subsets(renderer));
    EXPECT_EQ(9, renderer.GetSubsetIndex(1));

    TestRenderer& grown = MakeRenderer("grown", Vector3f::zero, kUnitBox);
    grown.SetMaterialCount(2);
    grown.SetSubsetIndex(0, 7);
    grown.SetSubsetIndex(1, 8);
    // Growing from 2 to 4 keeps the custom values 7 and 8 and fills the new slots with their
    // positions, 2 and 3.
    grown.SetMaterialCount(4);
    EXPECT_EQ((std::vector<uint32_t>{7, 8, 2, 3}), Subsets(grown));
    EXPECT_EQ(3, grown.GetSubsetIndex(3));
}

TEST_F(RendererTest, EnabledWhileInactiveJoinsTheSceneWhenActivated)
{
    TestRenderer& renderer = MakeRenderer("object", Vector3f(0, 0, 10), kUnitBox);
    ASSERT_TRUE(renderer.IsInScene());
    GameObject& gameObject = renderer.GetGameObject();
    gameObject.SetActive(false);
    UpdateAllRenderers();
    EXPECT_FALSE(renderer.IsInScene());
    // Toggling queues no way round the inactive game object: both conditions must hold before the
    // renderer joins the scene.
    renderer.SetEnabled(false);
    renderer.SetEnabled(true);
    UpdateAllRenderers();
    EXPECT_FALSE(renderer.IsInScene()) << "enabled, but its game object is inactive";
    gameObject.SetActive(true);
    UpdateAllRenderers();
    EXPECT_TRUE(renderer.IsInScene());
}

TEST_F(RendererTest, DisablingAVisibleRendererMakesItInvisible)
{
    Camera& camera = MakeCamera("eye");
    TestRenderer& renderer = MakeRenderer("object", Vector3f(0, 0, 10), kUnitBox);
    {
        // The scope ends the cull output's life before the renderer is disabled. SyncJobs has to
        // run before visibleEntries is read, since culling may still be working in jobs.
        CameraCullOutput output;
        camera.CullPlain(output);
        output.SyncJobs();
        ASSERT_EQ(1u, output.visibleEntries.size());
    }
    EXPECT_EQ(1, renderer.becameVisible);
    EXPECT_TRUE(renderer.IsVisibleInScene());
    // No UpdateAllRenderers follows, so leaving the scene and the invisible callback must both
    // happen within this call.
    renderer.SetEnabled(false);
    EXPECT_EQ(1, renderer.becameInvisible);
    EXPECT_FALSE(renderer.IsInScene());
    EXPECT_EQ(0, GetRendererScene().GetNodeCount());
}

TEST_F(RendererTest, StoredFieldsSurviveEveryReader)
{
    TestRenderer& source = MakeRenderer("object", Vector3f::zero, kUnitBox);
    source.SetMaterialCount(2);
    source.SetSubsetIndex(1, 4);
    source.SetSortingOrder(-7);
    source.SetLightmapIndex(3);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(source, 0);
    const TypeTree tree = ObjectTypeTree(source);
    // A new renderer for each reader keeps values read by one from hiding a field that another
    // drops.
    for (Reader reader : kAllReaders)
    {
        TestRenderer& read = MakeRenderer("read", Vector3f::zero, kUnitBox);
        ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, reader)) << ReaderName(reader);
        EXPECT_EQ(2, read.GetMaterialCount()) << ReaderName(reader);
        EXPECT_EQ((std::vector<uint32_t>{0, 4}), Subsets(read)) << ReaderName(reader);
        EXPECT_EQ(-7, read.GetSortingOrder()) << ReaderName(reader);
        EXPECT_EQ(3, read.GetLightmapIndex()) << ReaderName(reader);
    }
}

// The reference-visiting backend sees the materials and the static-batch
// root, and writes remapped IDs back.
struct RemapFunctor : GenerateIDFunctor
{
    std::vector<InstanceID> seen;
    InstanceID GenerateInstanceID(InstanceID id, TransferMetaFlags) override
    {
        seen.push_back(id);
        // Shifts IDs from 1000 upwards by 1000, so 1002 becomes 2002. Lower IDs pass through
        // unchanged, which leaves other references the visit meets alone.
        return id >= 1000 ? id + 1000 : id;
    }
};

TEST_F(RendererTest, ReferenceVisitsRemapMaterialsAndTheBatchRoot)
{
    TestRenderer& renderer = MakeRenderer("object", Vector3f::zero, kUnitBox);
    renderer.SetMaterialCount(2);
    // These are bare IDs; the checks compare IDs and need no such objects to exist.
    renderer.SetMaterial(PPtr<Orvex::Material>(1000), 0);
    renderer.SetMaterial(PPtr<Orvex::Material>(1002), 1);
    renderer.SetStaticBatchRoot(PPtr<Transform>(1004));
    RemapFunctor remap;
    PPtrVisitTransfer visitor(remap, true);
    renderer.VirtualRedirectTransfer(visitor);
    EXPECT_NE(remap.seen.end(), std::find(remap.seen.begin(), remap.seen.end(), 1002));
    EXPECT_NE(remap.seen.end(), std::find(remap.seen.begin(), remap.seen.end(), 1004));
    EXPECT_EQ(2000, renderer.GetMaterialID(0).GetInstanceID());
    EXPECT_EQ(2002, renderer.GetMaterialID(1).GetInstanceID());
    EXPECT_EQ(2004, renderer.GetStaticBatchRoot().GetInstanceID());
}

// Stored counts come from files: a materials count far beyond the bytes
// that follow must not size anything, with any reader.
TEST_F(RendererTest, AStoredCountBeyondTheDataSizesNothing)
{
    TestRenderer& source = MakeRenderer("object", Vector3f::zero, kUnitBox);
    source.SetMaterialCount(0);
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(source, 0);
    source.SetMaterialCount(1);
    const dynamic_array<uint8_t> withOne = orvex::test::WriteObjectBytes(source, 0);
    // The two writings differ in the number of materials, 0 against 1, so the first differing byte
    // is where the little-endian count begins. Finding it this way avoids a fixed offset that
    // would break when the layout changes.
    size_t at = 0;
    while (at < bytes.size() && bytes[at] == withOne[at])
        ++at;
    ASSERT_LT(at + 4, bytes.size()) << "the materials count differs";
    // Over a thousand million materials, with only a few bytes left to read them from.
    const uint32_t huge = 0x40000000u;
    std::memcpy(&bytes[at], &huge, sizeof(huge));
    const TypeTree tree = ObjectTypeTree(source);
    for (Reader reader : {Reader::Stream, Reader::Converting})
    {
        TestRenderer& read = MakeRenderer("read", Vector3f::zero, kUnitBox);
        // The result is not checked: a reader may refuse the data or carry on, as long as the
        // count stays small.
        ReadObjectBytes(read, bytes, tree, reader);
        EXPECT_LT(read.GetMaterialCount(), 64) << ReaderName(reader);
    }
}

TEST_F(RendererTest, ARendererRefusedByALockedSceneWaitsForTheNextUpdate)
{
    RendererScene& scene = GetRendererScene();
    // Locked before the renderer is made, so its first attempt to join is refused.
    scene.SetLocked(true);
    TestRenderer& renderer = MakeRenderer("late", Vector3f::zero, kUnitBox, 0, false);
    UpdateAllRenderers();
    EXPECT_FALSE(renderer.IsInScene());
    EXPECT_TRUE(renderer.IsQueuedForUpdate()) << "not lost";
    scene.SetLocked(false);
    // The queued entry is tried again without any new change to the renderer, and leaves the queue
    // once it has joined.
    UpdateAllRenderers();
    EXPECT_TRUE(renderer.IsInScene());
    EXPECT_FALSE(renderer.IsQueuedForUpdate());
}
}

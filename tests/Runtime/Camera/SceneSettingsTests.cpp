/*
 * Feeds hand-built occlusion data through the scene settings and checks that it is read, written
 * back, bound to portal components and used by culling. A small occlusion tome is built in memory
 * and stored in a struct that mirrors the settings' serialized fields; reading it makes the
 * settings own live occlusion data, which the shared renderer scene picks up on its next rebuild.
 * The portal test needs that whole chain, in that order, before a portal has an index. The last
 * test covers the area and portal components on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OcclusionScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace scenesettingstests
{
const AABB kSmallBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
// Centre and half extents: the wall fills z from 19.5 to 20.5 and reaches 50 to every side, so a
// camera on the axis cannot see around it to a box at z = 30.
const AABB kWall(Vector3f(0, 0, 20), Vector3f(50, 50, 0.5f));
const char* kDeprecated =
    "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.";

// The stored form of the scene settings.
struct StoredSettings
{
    StoredSettings() {}
    dynamic_array<uint8_t> data;
    dynamic_array<PPtr<Renderer>> objects;
    dynamic_array<PPtr<OcclusionPortal>> portals;
    DECLARE_SERIALIZE(SceneSettings)
};
template<class TransferFunction>
void StoredSettings::Transfer(TransferFunction& transfer)
{
    // The field order is part of the format, since a plain stream read goes by position and not by
    // name. The alignment after the byte block is needed because its length need not be a multiple
    // of four.
    transfer.Transfer(data, "m_PVSData");
    transfer.Align();
    transfer.Transfer(objects, "m_PVSObjectsArray");
    transfer.Transfer(portals, "m_PVSPortalsArray");
}

// Two objects, a wall at z = 20 closed by portal 0, whose user ID follows
// the objects'.
std::vector<uint8_t> WallBlob(const AABB& front, const AABB& behind)
{
    std::vector<occlusionkit::Object> objects = {{0, ToKitBox(front)}, {1, ToKitBox(behind)}};
    // The 0 ties the wall to portal 0, so the wall blocks the view only while that portal is
    // closed.
    std::vector<occlusionkit::Occluder> occluders = {{ToKitBox(kWall), 0}};
    std::vector<occlusionkit::Portal> portals = {{2}};
    occlusionkit::Tome* tome = occlusionkit::Tome::Create(objects, occluders, portals);
    // The saved bytes are a separate copy, so the tome can be released before they are returned.
    std::vector<uint8_t> bytes = tome->Save();
    occlusionkit::Tome::Release(tome);
    return bytes;
}

class SceneSettingsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Connects the renderer scene to the settings, which it asks for occlusion data when it
        // rebuilds. The base teardown of these tests does not need a loaded scene; the settings
        // object itself stands in as the manager.
        SetSceneOcclusionSourceFunction(&GetSceneSettingsOcclusionSource);
        settings = static_cast<SceneSettings*>(
            Object::Produce(SceneSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kSceneSettings, settings);
    }
    void TearDown() override
    {
        // The context lets go of the settings before they are destroyed, so nothing can look up a
        // dead manager. The rebuild then runs without them, before the base class takes the rest
        // of the scene down.
        SetManagerInContext(kSceneSettings, nullptr);
        DestroySingleObject(settings);
        GetRendererScene().RebuildIfNeeded();
        SceneTest::TearDown();
    }
    void Read(StoredSettings& stored, Reader reader = Reader::Stream)
    {
        // A failed assertion here ends only this helper, not the test that called it, so callers
        // check the resulting data themselves.
        ASSERT_TRUE(ReadObjectBytes(*settings, WriteValueBytes(stored), ValueTypeTree(stored), reader));
        settings->OnAfterLoad(0);
    }
    // Sorted by address, because the tests care which renderers are visible and not in what order
    // culling lists them. Expected lists go through Sorted for the same reason.
    static std::vector<const BaseRenderer*> Visible(Camera& camera)
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        std::vector<const BaseRenderer*> seen;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
            seen.push_back(entry.renderer);
        std::sort(seen.begin(), seen.end());
        return seen;
    }
    static std::vector<const BaseRenderer*> Sorted(std::vector<const BaseRenderer*> renderers)
    {
        std::sort(renderers.begin(), renderers.end());
        return renderers;
    }
    SceneSettings* settings = nullptr;
};

TEST_F(SceneSettingsTest, ReadsTheDataThroughEveryReaderAndWritesItBack)
{
    EXPECT_FALSE(IsPlaceholderClass(29));
    EXPECT_FALSE(IsPlaceholderClass(41));
    EXPECT_FALSE(IsPlaceholderClass(192));
    StoredSettings stored;
    const std::vector<uint8_t> blob = WallBlob(kSmallBox, kSmallBox);
    stored.data.assign(blob.begin(), blob.end());
    // Two entries to match the two objects in the blob; they stay null, as this test needs only
    // their number.
    stored.objects.resize_initialized(2);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // The same settings are read again on each pass, so every reader after the first also has
        // to replace data that is already loaded.
        Read(stored, reader);
        ASSERT_NE(nullptr, settings->GetOcclusionData());
        EXPECT_TRUE(settings->HasSceneData());
        EXPECT_EQ(2u, settings->GetPVSObjectsArray().size());
        EXPECT_EQ(2, GetIUmbra()->GetStaticObjectCount(settings->GetOcclusionData()));
    }
    // Written back: the same bytes; without data an empty block.
    StoredSettings written;
    ASSERT_TRUE(ReadValueBytes(written, WriteObjectBytes(*settings, 0), ValueTypeTree(written), Reader::Stream));
    EXPECT_EQ(blob.size(), written.data.size());
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), written.data.begin()));

    // A second read releases the first data: the renderer scene drops it.
    GetRendererScene().RebuildIfNeeded();
    EXPECT_EQ(settings->GetOcclusionData(), GetRendererScene().GetOcclusionData());
    StoredSettings foreign;
    const uint8_t garbage[] = {'U', 'M', 'B', 'R', 'A', 1, 2, 3, 4, 5, 6, 7};
    foreign.data.assign(garbage, garbage + sizeof(garbage));
    LogCapture log;
    // Read without the load step that Read() adds, so the scene has to drop its pointer during the
    // read itself. Waiting for a later rebuild would leave it with released data.
    ASSERT_TRUE(ReadObjectBytes(*settings, WriteValueBytes(foreign), ValueTypeTree(foreign), Reader::Stream));
    EXPECT_EQ(nullptr, GetRendererScene().GetOcclusionData()) << "dropped before the release";
    EXPECT_EQ(nullptr, settings->GetOcclusionData()) << "a foreign blob: no data";
    EXPECT_EQ(1u, log.CountContaining(kDeprecated));
    ASSERT_TRUE(ReadValueBytes(written, WriteObjectBytes(*settings, 0), ValueTypeTree(written), Reader::Stream));
    EXPECT_TRUE(written.data.empty());
    StoredSettings empty;
    Read(empty);
    // The log has been collecting since the foreign blob, so a count still at 1 means that the
    // empty block added nothing.
    EXPECT_EQ(1u, log.CountContaining(kDeprecated)) << "an empty block warns of nothing";
    EXPECT_EQ(nullptr, settings->GetOcclusionData());
}

TEST_F(SceneSettingsTest, PortalComponentsBindAndHideWhatLiesBehindThem)
{
    Camera& camera = MakeCamera("eye");
    TestRenderer& front = MakeRenderer("front", Vector3f(0, 0, 10), kSmallBox);
    TestRenderer& behind = MakeRenderer("behind", Vector3f(0, 0, 30), kSmallBox);
    GameObject& doorObject = MakeGameObject("door");
    OcclusionPortal& door = *static_cast<OcclusionPortal*>(AddComponent(doorObject, OcclusionPortal::kClassID));
    OcclusionPortal& stray = *static_cast<OcclusionPortal*>(AddComponent(MakeGameObject("stray"), OcclusionPortal::kClassID));
    // Closed before any data is loaded, while the portal has no index yet. The first visibility
    // check below therefore also shows that binding carries the closed state into the occlusion
    // data.
    door.SetOpen(false);
    // The blob stores world boxes, so they are taken from the renderers after placement: around z
    // = 10 in front of the wall and z = 30 behind it.
    AABB frontBox, behindBox;
    front.GetWorldAABB(frontBox);
    behind.GetWorldAABB(behindBox);
    StoredSettings stored;
    const std::vector<uint8_t> blob = WallBlob(frontBox, behindBox);
    stored.data.assign(blob.begin(), blob.end());
    // Positions matter: front is object 0 and behind is object 1, as in the blob, and the door is
    // portal 0, the one that closes the wall. Swapping the two renderers would hide the wrong one.
    stored.objects.push_back(PPtr<Renderer>(&front));
    stored.objects.push_back(PPtr<Renderer>(&behind));
    stored.portals.push_back(PPtr<OcclusionPortal>(&door));
    Read(stored);
    // Portals receive their index when the scene rebuilds with the new data, so this has to come
    // before the index checks.
    GetRendererScene().RebuildIfNeeded();
    EXPECT_EQ(0, door.GetPortalIndex());
    EXPECT_EQ(-1, stray.GetPortalIndex()) << "not in the portal array";

    EXPECT_EQ(Sorted({&front}), Visible(camera)) << "behind a closed portal";
    door.SetOpen(true);
    EXPECT_EQ(Sorted({&front, &behind}), Visible(camera)) << "it reappears when the portal opens";
    door.SetOpen(false);
    EXPECT_EQ(Sorted({&front}), Visible(camera));
    // The door was last set closed, and that setting is not changed here: deactivating its object
    // overrides it, and the renderer behind comes back.
    doorObject.SetActive(false);
    EXPECT_TRUE(door.IsOpen()) << "an inactive portal is open";
    EXPECT_EQ(Sorted({&front, &behind}), Visible(camera));

    // A camera outside every cell of a one-cell kit is not a case here; a
    // portal index past the data's portals is refused.
    LogCapture log;
    // The data has one portal, so 1 is the first index out of range.
    GetRendererScene().ComputePortalVisibility(1, false);
    EXPECT_EQ(1u, log.CountContaining("Invalid portal index"));
}

TEST(OcclusionComponents, DefaultsAndStoredForms)
{
    ScopedObject<OcclusionArea> area;
    area->m_Size = Vector3f(2, 3, 4);
    area->m_IsViewVolume = false;
    // Both fields were moved off their defaults first, so the checks show that Reset restores
    // them.
    area->Reset();
    EXPECT_EQ(1.0f, area->m_Size.y);
    EXPECT_TRUE(area->m_IsViewVolume);
    area->m_Center = Vector3f(5, 6, 7);
    area->m_IsViewVolume = false;
    ScopedObject<OcclusionPortal> portal;
    // GetOpen gives the stored flag, while IsOpen gives the effective state, which stays open
    // without an active game object. After SetOpen(false) the two differ.
    EXPECT_TRUE(portal->GetOpen());
    EXPECT_EQ(-1, portal->GetPortalIndex());
    EXPECT_TRUE(portal->IsOpen()) << "no game object";
    portal->SetOpen(false);
    EXPECT_TRUE(portal->IsOpen()) << "still no game object";
    portal->m_Size = Vector3f(8, 9, 10);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<OcclusionArea> readArea;
        ASSERT_TRUE(ReadObjectBytes(*readArea, WriteObjectBytes(*area, 0), ObjectTypeTree(*area), reader));
        EXPECT_EQ(7.0f, readArea->m_Center.z);
        EXPECT_FALSE(readArea->m_IsViewVolume);
        ScopedObject<OcclusionPortal> readPortal;
        ASSERT_TRUE(ReadObjectBytes(*readPortal, WriteObjectBytes(*portal, 0), ObjectTypeTree(*portal), reader));
        // A new portal starts open, so false can only have come from the bytes. It is the stored
        // flag that is written, not the effective state, which is open here.
        EXPECT_FALSE(readPortal->GetOpen());
        EXPECT_EQ(10.0f, readPortal->m_Size.z);
    }
}
}

/*
 * Checks how a scene's navigation settings are stored and how they load, merge and unload mesh
 * data through the navigation manager. The fixture creates a manager for each test, and the
 * settings objects act on it, so the tests look at the manager's loaded data and mesh to see what
 * a settings call did. One test writes settings to bytes and reads them back, including an older
 * layout. The others follow the data's life: loaded under a scene name, handed from an additive
 * scene's settings to the current ones, and dropped when those are destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshSettings.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/TypeTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace nav_mesh_settings_tests
{
using orvex::test::Reader;
using orvex::test::ScopedObject;

// The comma expression runs the registration during static initialisation and yields true, so the
// classes are known before a test produces an object of them.
const bool g_Registered = (RegisterNavigationClasses(), true);

// A version-1 scene manager: the old reference to the obsolete asset.
struct OldSettings
{
    // The macro is given NavMeshSettings rather than OldSettings, so the old layout goes by the
    // name of the class that will read it.
    DECLARE_SERIALIZE(NavMeshSettings)
    PPtr<NavMeshObsolete> m_NavMesh;
};
template<class TransferFunction>
void OldSettings::Transfer(TransferFunction& transfer)
{
    // The current class writes version 2, so this number marks the data as the older layout.
    transfer.SetVersion(1);
    transfer.Transfer(m_NavMesh, "m_NavMesh");
}

class NavMeshSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        CreateNavigationManager();
        manager = GetNavigationManager();
        ASSERT_NE(nullptr, manager);
    }
    // Runs after the test body's locals are gone, so scoped settings are destroyed while the
    // manager they unload from still exists.
    void TearDown() override { DestroyNavigationManager(); }
    NavigationManager* manager = nullptr;
};

// Every backend keeps the reference; the type tree; a version-1 file with
// and without the obsolete reference; the collector's visit also reaches
// the data only the manager holds.
TEST_F(NavMeshSettingsTest, StoredFormAndReferences)
{
    ScopedObject<NavMeshData> asset, merged;
    orvex::test::FillFloorWithHole(*asset, -1);
    orvex::test::FillFloorWithHole(*merged, -1);
    ScopedObject<NavMeshSettings> settings;
    settings->SetNavMeshData(asset.object);
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*settings.object);
    const TypeTree tree = orvex::test::ObjectTypeTree(*settings.object);
    for (Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        ScopedObject<NavMeshSettings> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read.object, bytes, tree, reader));
        // Comparing instance IDs shows that the reference leads back to the same asset, not merely
        // to some non-null one.
        EXPECT_EQ(asset->GetInstanceID(), read->GetNavMeshData().GetInstanceID());
    }
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("Base", root.GetFieldName());
    EXPECT_STREQ("NavMeshSettings", root.GetTypeName());
    EXPECT_EQ(2, root->m_Version);
    ASSERT_EQ(1u, root.ChildCount());
    const TypeTreeIterator data = root.FirstChild();
    EXPECT_STREQ("m_NavMeshData", data.GetFieldName());
    EXPECT_STREQ("PPtr<NavMeshData>", data.GetTypeName());
    ASSERT_EQ(2u, data.ChildCount());
    EXPECT_STREQ("m_FileID", data.FirstChild().GetFieldName());
    EXPECT_EQ(4, data.FirstChild()->m_ByteSize);
    EXPECT_STREQ("m_PathID", data.FirstChild().NextSibling().GetFieldName());
    EXPECT_EQ(8, data.FirstChild().NextSibling()->m_ByteSize);

    ScopedObject<NavMeshObsolete> obsolete;
    // A null old reference must load silently; a set one logs the rebake message once. Both leave
    // the settings without scene data.
    for (bool set : {false, true})
    {
        SCOPED_TRACE(set);
        OldSettings old;
        old.m_NavMesh = set ? obsolete.object : nullptr;
        ScopedObject<NavMeshSettings> read;
        orvex::test::LogCapture log;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read.object, orvex::test::WriteValueBytes(old),
                                                 orvex::test::ValueTypeTree(old), Reader::Converting));
        EXPECT_EQ(set ? 1u : 0u, log.CountContaining("NavMesh asset format has changed. Please rebake the NavMesh data."))
            << log.AllText();
        EXPECT_FALSE(read->HasSceneData());
    }

    // This data goes straight to the manager, so the settings hold no reference to it. The plain
    // visit therefore lists only the asset, and the visit with bit 25 set lists the asset first
    // and then this one.
    ASSERT_NE(0, manager->LoadData(*merged));
    EXPECT_EQ(std::vector<InstanceID>{asset->GetInstanceID()}, orvex::test::VisitedReferences(*settings.object));
    const std::vector<InstanceID> collected =
        orvex::test::VisitedReferences(*settings.object, static_cast<TransferInstructionFlags>(1u << 25));
    EXPECT_EQ((std::vector<InstanceID>{asset->GetInstanceID(), merged->GetInstanceID()}), collected);
}

// A scene's settings load its data once per scene name, take over an
// additive scene's data (which then holds none), and unload all of it when
// they go; settings without data clear the mesh on load; while two exist,
// neither loads.
TEST_F(NavMeshSettingsTest, LoadsMergesAndUnloads)
{
    ScopedObject<NavMeshData> own, extra;
    orvex::test::FillFloorWithHole(*own, -1);
    orvex::test::FillFloorWithHole(*extra, -1);
    // Counts are compared with this starting value, so settings already alive elsewhere in the
    // process do not upset them.
    const int before = NavMeshSettings::GetLiveCount();
    {
        ScopedObject<NavMeshSettings> settings;
        EXPECT_EQ(before + 1, NavMeshSettings::GetLiveCount());
        settings->SetNavMeshData(own.object);
        EXPECT_TRUE(settings->HasSceneData());
        settings->LoadSceneData("Main", settings->GetNavMeshData());
        settings->LoadSceneData("Main", settings->GetNavMeshData());
        EXPECT_EQ(1u, manager->GetLoadedData().size()) << "once per scene name";

        ScopedObject<NavMeshSettings> loaded;
        loaded->SetNavMeshData(extra.object);
        loaded->OnAfterLoad(0);
        EXPECT_EQ(1u, manager->GetLoadedData().size()) << "two settings alive: nothing loads";
        settings->MergeSettings("Extra", *loaded);
        EXPECT_EQ(0, loaded->GetNavMeshData().GetInstanceID());
        EXPECT_EQ(2u, manager->GetLoadedData().size());
        // The merge cleared the reference, so it is put back to try a scene name that is already
        // recorded.
        loaded->SetNavMeshData(extra.object);
        settings->MergeSettings("Extra", *loaded);
        EXPECT_EQ(2u, manager->GetLoadedData().size()) << "the same scene again loads nothing";
        EXPECT_EQ(0, loaded->GetNavMeshData().GetInstanceID()) << "yet loses its reference";
        ASSERT_EQ(2u, settings->GetLoadedScenes().size());
    }
    // Both settings went out of scope above, which must release the merged data as well as the
    // scene's own.
    EXPECT_EQ(before, NavMeshSettings::GetLiveCount());
    EXPECT_TRUE(manager->GetLoadedData().empty());
    EXPECT_EQ(nullptr, manager->GetMesh());

    ASSERT_NE(0, manager->LoadData(*own));
    ScopedObject<NavMeshSettings> empty;
    empty->OnAfterLoad(0);
    EXPECT_EQ(nullptr, manager->GetMesh()) << "a scene without data clears the mesh";
}

// An additive load (modes 1 and 5) hands the loaded scene's settings to the
// current scene's under the loaded scene's name, and destroys them before
// they wake; a single load (mode 0) leaves them.
TEST_F(NavMeshSettingsTest, AnAdditiveSceneHandsItsDataOver)
{
    ScopedObject<NavMeshData> own, extra;
    orvex::test::FillFloorWithHole(*own, -1);
    orvex::test::FillFloorWithHole(*extra, -1);
    ScopedObject<NavMeshSettings> current;
    // The integrate call below is not passed the current settings, so they have to be in the
    // context slot before it runs.
    SetManagerInContext(kNavMeshSettings, current.object);
    current->LoadSceneData("Main", PPtr<NavMeshData>(own.object));
    for (int mode : {0, 1, 5})
    {
        SCOPED_TRACE(mode);
        // Held by a raw pointer because the additive modes destroy the object themselves; a scoped
        // owner would destroy it a second time. Only the mode 0 branch deletes it by hand.
        NavMeshSettings* loaded =
            static_cast<NavMeshSettings*>(Object::Produce(NavMeshSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        loaded->SetNavMeshData(extra.object);
        // Taken before integrating, since the pointer may no longer be followed afterwards;
        // looking up the ID shows whether the object survived.
        const InstanceID id = loaded->GetInstanceID();
        AfterLoadQueue queue(kMemTempAlloc);
        queue.Add(loaded);
        const std::string scene = "Assets/Scenes/Extra" + std::to_string(mode) + ".unity";
        PlayerIntegrateAdditive(scene, queue, mode);
        if (mode == 0)
        {
            EXPECT_EQ(loaded, FindLoadedObject(id));
            EXPECT_EQ(1u, current->GetLoadedScenes().size());
            DestroySingleObject(loaded);
            continue;
        }
        EXPECT_EQ(nullptr, FindLoadedObject(id)) << "destroyed before waking";
        // The scene is recorded by file name without folder or extension:
        // "Assets/Scenes/Extra1.unity" becomes "Extra1".
        EXPECT_EQ(1u, current->GetLoadedScenes().count("Extra" + std::to_string(mode)));
    }
    // "Main", "Extra1" and "Extra5" make three; the same asset counts once for each scene that
    // brought it.
    EXPECT_EQ(3u, manager->GetLoadedData().size());
    EXPECT_EQ("", GetAdditiveLevelName());
    // Empties the slot before the scoped settings are destroyed, so it is not left pointing at a
    // dead object.
    SetManagerInContext(kNavMeshSettings, nullptr);
}
}

// The physics settings as files bring them (corrected, old names, a layer
// matrix of any length), the layer test, the default material, the kit's
// messages and a kit that fails to load.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsKitCallbacks.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Settings as an older file stores them: the misspelt bounce threshold and
// a layer matrix of its own length.
struct StoredPhysicsSettings
{
    DECLARE_SERIALIZE(PhysicsManager)
    float bounce = 3.0f;
    float contactOffset = 0.02f;
    int32_t solverIterations = 6;
    // All bits set means that no layer ignores another; tests clear single bits or words from
    // there.
    std::vector<uint32_t> matrix = std::vector<uint32_t>(32, 0xFFFFFFFFu);
};
// Writes four settings only, so a load says nothing about the others. The names are what a
// converting read matches on, and the first one is misspelt as in the older files.
template<class TransferFunction>
void StoredPhysicsSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(bounce, "m_BounceTreshold");
    transfer.Transfer(contactOffset, "m_DefaultContactOffset");
    transfer.Transfer(solverIterations, "m_SolverIterationCount");
    transfer.Transfer(matrix, "m_LayerCollisionMatrix");
}

// Writes the settings as bytes with their own type tree and reads them into the manager by
// conversion, since the stored layout is not the manager's. A failed assertion here leaves only
// this helper, and the calling test runs on.
void Load(PhysicsManager& manager, StoredPhysicsSettings stored)
{
    ASSERT_TRUE(ReadObjectBytes(manager, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
}

class PhysicsSettingsTest : public PhysicsTest
{
};

// Iterations are held to 1 through 100, so 0 and -7 become 1 and 250 becomes 100. A contact offset
// of 0 is replaced by 0.01 and reported. The last three rows vary only the length of the layer
// matrix.
TEST_F(PhysicsSettingsTest, StoredSettingsAreCorrectedAndTheOldNameIsRead)
{
    struct Row
    {
        int32_t storedIterations;
        float storedOffset;
        size_t matrixWords;
        int iterations;
        float offset;
        bool offsetMessage;
    };
    const Row rows[] = {
        {0, 0.02f, 32, 1, 0.02f, false},
        {250, 0.02f, 32, 100, 0.02f, false},
        {-7, 0.0f, 32, 1, 0.01f, true},
        // The matrix is always 32 words, whatever a file holds (mend).
        {6, 0.02f, 3, 6, 0.02f, false},
        {6, 0.02f, 40, 6, 0.02f, false},
        {6, 0.02f, 0, 6, 0.02f, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "iterations " << row.storedIterations << ", words " << row.matrixWords);
        // A new manager for each row, so words that the file does not bring show the default and
        // not the previous row's values.
        auto& fresh = *static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        StoredPhysicsSettings stored;
        stored.solverIterations = row.storedIterations;
        stored.contactOffset = row.storedOffset;
        stored.matrix.assign(row.matrixWords, 0x0000000Fu);
        LogCapture log;
        Load(fresh, stored);
        EXPECT_EQ(row.iterations, fresh.GetSolverIterationCount());
        EXPECT_FLOAT_EQ(row.offset, fresh.GetDefaultContactOffset());
        EXPECT_EQ(row.offsetMessage ? 1u : 0u,
                  log.LogEntriesContaining("The default contact offset must be greater than zero").size());
        EXPECT_FLOAT_EQ(3.0f, fresh.GetBounceThreshold()) << "m_BounceTreshold is m_BounceThreshold";
        ASSERT_EQ(32u, fresh.GetLayerCollisionMatrix().size());
        // Words that the file holds are taken and the rest stay all ones. With 3 stored words, 0
        // to 2 are 0x0000000F and 3 to 31 are 0xFFFFFFFF; with 40, the last 8 are dropped.
        for (size_t i = 0; i < 32; ++i)
            EXPECT_EQ(i < row.matrixWords ? 0x0000000Fu : 0xFFFFFFFFu, fresh.GetLayerCollisionMatrix()[i]) << i;
        // Bit 3 is set in 0x0000000F as well as in all ones, so layer 31 does not ignore layer 3
        // whichever word it ended up with.
        EXPECT_FALSE(fresh.LayersIgnored(31, 3));
        DestroySingleObject(&fresh);
    }
}

// Loads the older form first, then writes the manager itself and reads that back with each reader,
// so the manager's own layout is tested here.
TEST_F(PhysicsSettingsTest, EveryReaderTakesBackWhatTheWriterStored)
{
    StoredPhysicsSettings stored;
    stored.solverIterations = 17;
    // The four bytes of this word all differ, so a reader that mixed up their order would be
    // noticed.
    stored.matrix[7] = 0x12345678u;
    Load(*manager, stored);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& copy = *static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(copy, WriteObjectBytes(*manager, 0), ObjectTypeTree(*manager), reader));
        EXPECT_EQ(17, copy.GetSolverIterationCount());
        EXPECT_EQ(manager->GetLayerCollisionMatrix(), copy.GetLayerCollisionMatrix());
        EXPECT_FLOAT_EQ(3.0f, copy.GetBounceThreshold());
        DestroySingleObject(&copy);
    }
}

TEST_F(PhysicsSettingsTest, LayersAreTestedByOneWordAndOneBitAndOnlyInsideTheThirtyTwo)
{
    StoredPhysicsSettings stored;
    // Clears bit 5, whose value is 0x20. A set bit means that the layers collide and a clear one
    // that they are ignored.
    stored.matrix[3] = 0xFFFFFFDFu;  // layer 3 ignores layer 5 ...
    Load(*manager, stored);
    EXPECT_TRUE(manager->LayersIgnored(3, 5));
    EXPECT_FALSE(manager->LayersIgnored(5, 3)) << "... word 5 says nothing of the kind";
    LogCapture log;
    // Numbers outside 0 to 31 answer false and log an error, one for each call, hence the two
    // messages below.
    EXPECT_FALSE(manager->LayersIgnored(3, 40));
    EXPECT_FALSE(manager->LayersIgnored(-1, 0));
    const auto messages = log.LogEntriesContaining("layer numbers must be between 0 and 31");
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(kLogModeError, messages[0].mode);
}

// Reset brings the bounce threshold back from 3 to 2 and the cleared matrix word back to all ones,
// while the contact offset keeps the loaded 0.05.
TEST_F(PhysicsSettingsTest, ResetKeepsTheSettingsItDoesNotName)
{
    StoredPhysicsSettings stored;
    stored.contactOffset = 0.05f;
    stored.matrix[0] = 0;
    Load(*manager, stored);
    manager->Reset();
    EXPECT_FLOAT_EQ(0.05f, manager->GetDefaultContactOffset());
    EXPECT_FLOAT_EQ(2.0f, manager->GetBounceThreshold());
    EXPECT_EQ(0xFFFFFFFFu, manager->GetLayerCollisionMatrix()[0]);
    EXPECT_TRUE(manager->GetRaycastsHitTriggers());
}

TEST_F(PhysicsSettingsTest, ShapesWithoutAMaterialTakeTheDefaultAndTheManagersMaterialCopiesIntoIt)
{
    GameObject& floor = Make("floor", Vector3f(0, 0, 0));
    BoxCollider& box = AddBox(floor, Vector3f(1, 1, 1));
    physx::PxMaterial* material = nullptr;
    ASSERT_EQ(1, box.GetShape()->getMaterials(&material, 1));
    // The same pointer, not just equal values: shapes without a material share this one object,
    // which is why a change to it further down reaches them all.
    EXPECT_EQ(GetDefaultKitMaterial(), material);
    EXPECT_FLOAT_EQ(0.6f, material->getStaticFriction());
    EXPECT_FLOAT_EQ(0.6f, material->getDynamicFriction());
    EXPECT_FLOAT_EQ(0.0f, material->getRestitution());

    auto& asset = *static_cast<PhysicMaterial*>(
        Object::Produce(PhysicMaterial::kClassID, 0, kMemBaseObject, kCreateDefault));
    asset.dynamicFriction = 0.25f;
    asset.bounciness = 1.5f;  // to the kit as 1
    manager->SetDefaultMaterial(&asset);
    // Carries the asset's values over to the kit. The material pointer still names the default one
    // fetched above, so the checks that follow show that it changed in place.
    asset.OnAfterLoad(0);
    EXPECT_FLOAT_EQ(0.25f, material->getDynamicFriction()) << "the default kit material changed for every shape";
    EXPECT_FLOAT_EQ(1.0f, material->getRestitution());
    EXPECT_FLOAT_EQ(1.5f, asset.bounciness) << "the stored value stays as set";
    // The lower end of the range: -0.2 reaches the kit as 0, just as 1.5 reached it as 1.
    asset.bounciness = -0.2f;
    asset.OnAfterLoad(0);
    EXPECT_FLOAT_EQ(0.0f, asset.GetKitMaterial()->getRestitution());
    // With a material of its own the shape uses the asset's kit material and no longer the
    // default.
    box.SetMaterial(&asset);
    ASSERT_EQ(1, box.GetShape()->getMaterials(&material, 1));
    EXPECT_EQ(asset.GetKitMaterial(), material);
    // The default kit material is shared, so the manager lets go of the asset and updates the
    // default before the test ends.
    manager->SetDefaultMaterial(nullptr);
    manager->UpdateDefaultMaterial();
}

// Information becomes a plain log entry and an invalid parameter an error that keeps the kit's
// line number. Both kinds of warning are dropped.
TEST_F(PhysicsSettingsTest, TheKitsMessagesReachTheLogByTheirKind)
{
    LogCapture log;
    ErrorStream& stream = GetErrorStream();
    stream.reportError(physx::PxErrorCode::eDEBUG_INFO, "kit info", "kit.cpp", 12);
    stream.reportError(physx::PxErrorCode::ePERF_WARNING, "kit slow", "kit.cpp", 13);
    stream.reportError(physx::PxErrorCode::eDEBUG_WARNING, "kit warning", "kit.cpp", 14);
    stream.reportError(physx::PxErrorCode::eINVALID_PARAMETER, "kit refused", "kit.cpp", 15);
    const auto info = log.LogEntriesContaining("kit info");
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ(kLogModeLog, info[0].mode);
    EXPECT_TRUE(log.LogEntriesContaining("kit slow").empty());
    EXPECT_TRUE(log.LogEntriesContaining("kit warning").empty());
    const auto refused = log.LogEntriesContaining("kit refused");
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(kLogModeError, refused[0].mode);
    EXPECT_EQ(15, refused[0].line);

    // What the kit refuses never enters the simulation: a NaN pose is reported.
    GameObject& ball = Make("ball", Vector3f(0, 1, 0));
    Add<SphereCollider>(ball);
    Rigidbody& body = Add<Rigidbody>(ball);
    // Clears the entries from the first half so that the count below belongs to the refused pose
    // alone.
    log.Clear();
    body.GetActor()->setGlobalPose(physx::PxTransform(physx::PxVec3(NAN, 0, 0)));
    EXPECT_EQ(1u, log.LogEntriesContaining("setGlobalPose: pose is not valid").size());
    // The body is still at the height it was made with, so the refused pose changed nothing.
    EXPECT_NEAR(1.0f, body.GetPosition().y, 1e-6);
}

// Outside the test fixture: the kit goes and comes back.
TEST(PhysicsStartup, AKitThatFailsToLoadIsReportedAndLeavesTheSettingsAlone)
{
    ASSERT_NE(nullptr, GetKitPhysics());
    // The kit is already running at this point, and it has to be gone before a failing start can
    // be tried.
    CleanupPhysics();
    for (auto fail : {&physx::PxStandInFailNextFoundation, &physx::PxStandInFailNextPhysics})
    {
        LogCapture log;
        // Affects only the next creation, so it is called right before InitializePhysics. The two
        // passes fail at different stages, the foundation and then the physics object, and must
        // end in the same state.
        fail();
        InitializePhysics();
        const auto messages = log.LogEntriesContaining("Couldn't load physics");
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(kLogModeFatal, messages[0].mode);
        EXPECT_EQ(nullptr, GetKitPhysics());
        EXPECT_EQ(nullptr, GetKitScene());
        // Without the kit settings are kept as they are.
        auto& settings = *static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        // With the kit loaded an offset that is not positive is corrected and reported; here it
        // must pass without a message.
        settings.SetDefaultContactOffset(-1.0f);
        EXPECT_TRUE(log.LogEntriesContaining("contact offset").empty());
        DestroySingleObject(&settings);
        CleanupPhysics();
    }
    // Brings the kit back for the tests that run after this one, and shows that a failed start
    // does not stop a later one.
    InitializePhysics();
    EXPECT_NE(nullptr, GetKitScene());
}
}  // namespace
}  // namespace orvex::test

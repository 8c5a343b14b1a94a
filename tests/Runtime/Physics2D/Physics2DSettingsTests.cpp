// The 2D physics settings and material: the checks, the reset, the layer
// matrix and its error, gravity into the world waking the bodies it moves,
// the tuning values, and both classes through every transfer backend with
// older data's field name and stored matrices of other lengths.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Registers the 2D classes before the tests run, which also creates the world that SetUp looks
// for. The tests make settings and material objects through Produce, write their fields directly
// and then call the step that would act on them: OnAfterLoad for the world and the tuning values,
// CheckConsistency for the ranges, Reset for the defaults, or a write and read through the
// transfer backends. Settings loaded here act on a world that lives on between tests, so TearDown
// removes the bodies and restores the gravity.
const bool g_Registered = (RegisterPhysics2DClasses(), true);

// The caller owns the object behind the reference and has to end it with DestroySingleObject.
template<class T>
T& Produce()
{
    return *static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

class Physics2DSettingsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        ASSERT_NE(nullptr, GetWorld()) << "the settings class made the world";
    }
    void TearDown() override
    {
        b2World* world = GetWorld();
        // The world is kept, not recreated, so each body made by a test must be taken out one by
        // one.
        for (b2Body* body : bodies)
            world->DestroyBody(body);
        world->SetGravity(b2Vec2(0.0f, -9.81f));
        SceneTest::TearDown();
    }
    b2Body* MakeBody(b2BodyType type, float gravityScale, bool awake)
    {
        b2BodyDef def;
        def.type = type;
        def.gravityScale = gravityScale;
        def.awake = awake;
        b2Body* body = GetWorld()->CreateBody(&def);
        bodies.push_back(body);
        return body;
    }
    std::vector<b2Body*> bodies;
};

TEST_F(Physics2DSettingsTest, LoadingWritesGravityWakesTheBodiesItMovesAndTheTuningValues)
{
    // All three bodies start asleep, and only the first is both dynamic and subject to gravity.
    // The other two show that waking is limited to bodies the gravity can move.
    b2Body* sleeping = MakeBody(b2_dynamicBody, 1.0f, false);
    b2Body* weightless = MakeBody(b2_dynamicBody, 0.0f, false);
    b2Body* fixed = MakeBody(b2_staticBody, 1.0f, false);
    auto& settings = Produce<Physics2DSettings>();
    settings.m_Gravity = Vector2f(0, 0);
    settings.OnAfterLoad(0);
    EXPECT_EQ(0.0f, GetWorld()->GetGravity().y);
    EXPECT_FALSE(sleeping->IsAwake()) << "zero gravity wakes nothing";

    settings.m_Gravity = Vector2f(0, -20);
    settings.m_MaxRotationSpeed = 180.0f;
    settings.m_MinPenetrationForPenalty = 0.05f;
    settings.OnAfterLoad(0);
    EXPECT_EQ(-20.0f, GetWorld()->GetGravity().y);
    EXPECT_TRUE(sleeping->IsAwake());
    EXPECT_FALSE(weightless->IsAwake()) << "gravity scale 0 sleeps on";
    EXPECT_FALSE(fixed->IsAwake());
    // The setting is in degrees and the tuning value in radians: 180 degrees becomes pi. The
    // square is stored beside it and has to change with it.
    EXPECT_NEAR(3.14159265f, GetBox2DTuning().maxRotation, 1e-5f);
    EXPECT_NEAR(3.14159265f * 3.14159265f, GetBox2DTuning().maxRotationSquared, 1e-4f);
    EXPECT_EQ(0.05f, GetBox2DTuning().polygonRadius);

    // A non-finite gravity leaves the world's as it was.
    settings.m_Gravity = Vector2f(NAN, 1.0f);
    settings.ApplyGravity();
    // Only x was NaN, yet the finite y of 1 is not taken over either: the vector is accepted or
    // refused as a whole.
    EXPECT_EQ(-20.0f, GetWorld()->GetGravity().y);
    DestroySingleObject(&settings);
}

TEST_F(Physics2DSettingsTest, ChecksResetAndTheLayerMatrix)
{
    auto& settings = Produce<Physics2DSettings>();
    struct Case
    {
        int iterations;
        float penetration, sleep;
        int expectedIterations;
        float expectedPenetration, expectedSleep;
    };
    // The rows show the limits: iterations at least 1, penetration from 0.0001 to 1, time to sleep
    // from 0.0001 to 1000000. In the second row -5 iterations become 1, the penetration of 0.5 is
    // within range and stays, and 2000000 is cut to 1000000.
    const Case cases[] = {{0, 2.0f, 0.0f, 1, 1.0f, 0.0001f}, {-5, 0.5f, 2e6f, 1, 0.5f, 1e6f}, {4, -1.0f, 3.0f, 4, 0.0001f, 3.0f}};
    for (const Case& c : cases)
    {
        settings.m_VelocityIterations = c.iterations;
        settings.m_MinPenetrationForPenalty = c.penetration;
        settings.m_TimeToSleep = c.sleep;
        settings.CheckConsistency();
        EXPECT_EQ(c.expectedIterations, settings.m_VelocityIterations);
        EXPECT_EQ(c.expectedPenetration, settings.m_MinPenetrationForPenalty);
        EXPECT_EQ(c.expectedSleep, settings.m_TimeToSleep);
    }
    settings.m_BaumgarteScale = NAN;
    settings.CheckConsistency();
    EXPECT_TRUE(std::isnan(settings.m_BaumgarteScale)) << "a NaN stays";

    // Reset keeps existing entries and fills up to 32.
    settings.m_LayerCollisionMatrix.assign(10, 0x5u);
    settings.Reset();
    ASSERT_EQ(32u, settings.m_LayerCollisionMatrix.size());
    EXPECT_EQ(0x5u, settings.m_LayerCollisionMatrix[9]);
    // Entry 9 was the last one stored and entry 10 is the first one filled in, with every bit set
    // so that the layer collides with all others.
    EXPECT_EQ(0xFFFFFFFFu, settings.m_LayerCollisionMatrix[10]);
    // The last row above left 4 here, so the 8 comes from the reset.
    EXPECT_EQ(8, settings.m_VelocityIterations);

    // Entry 3 without bit 5, entry 5 with bit 3: asked as stored.
    settings.m_LayerCollisionMatrix[3] = ~(1u << 5);
    settings.m_LayerCollisionMatrix[5] = 1u << 3;
    // Only the first layer's entry is read: (3, 5) looks at bit 5 of entry 3, which is clear, and
    // (5, 3) at bit 3 of entry 5, which is set. Code that changes the matrix must therefore write
    // both entries to keep the two orders in agreement.
    EXPECT_TRUE(settings.GetIgnoreLayerCollision(3, 5));
    EXPECT_FALSE(settings.GetIgnoreLayerCollision(5, 3));
    LogCapture log;
    // Layer 32 is the first one out of range. The answer is false together with a logged error, so
    // the caller cannot tell it from a colliding pair by the result alone.
    EXPECT_FALSE(settings.GetIgnoreLayerCollision(3, 32));
    EXPECT_NE(std::string::npos,
              log.AllText().find("Failed GetIgnoreLayerCollision : layer numbers must be between 0 and 31"));
    DestroySingleObject(&settings);
}

// Older settings: "m_DeleteStopsCallbacks" and a matrix of 10 entries.
struct StoredSettingsV1
{
    // The macro is given the settings' class name, not the struct's own, because the bytes are
    // later read into a Physics2DSettings.
    DECLARE_SERIALIZE(Physics2DSettings)
    bool deleteStopsCallbacks = true;
    // Round brackets make ten entries of value 3; braces would make a list of the two values 10
    // and 3.
    std::vector<uint32_t> matrix = std::vector<uint32_t>(10, 0x3u);
};
template<class TransferFunction>
void StoredSettingsV1::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(deleteStopsCallbacks, "m_DeleteStopsCallbacks");
    // The bool takes a single byte, so the stream is padded before the array that follows.
    transfer.Align();
    transfer.Transfer(matrix, "m_LayerCollisionMatrix");
}

TEST_F(Physics2DSettingsTest, EveryReaderTakesBackBothClassesAndOlderDataAndOtherMatrixLengths)
{
    auto& settings = Produce<Physics2DSettings>();
    settings.m_Gravity = Vector2f(1, -20);
    settings.m_DefaultMaterial = PPtr<PhysicsMaterial2D>(InstanceID(-3002));
    settings.m_PositionIterations = 7;
    settings.m_AngularSleepTolerance = 4.0f;
    settings.m_RaycastsStartInColliders = false;
    settings.m_ChangeStopsCallbacks = true;
    settings.m_LayerCollisionMatrix.assign(40, 0x0Fu);  // cut to 32 when read
    auto& material = Produce<PhysicsMaterial2D>();
    // Both values are out of range on purpose and are written as they are. After reading,
    // CheckConsistency brings them to 0 and 100000.
    material.friction = -1.0f;
    material.bounciness = 200000.0f;
    const dynamic_array<uint8_t> settingsBytes = WriteObjectBytes(settings, 0);
    const dynamic_array<uint8_t> materialBytes = WriteObjectBytes(material, 0);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // New objects for every reader, so a value that one reader fails to set cannot be left
        // over from the reader before.
        auto& s = Produce<Physics2DSettings>();
        ASSERT_TRUE(ReadObjectBytes(s, settingsBytes, ObjectTypeTree(settings), reader));
        EXPECT_EQ(Vector2f(1, -20), s.m_Gravity);
        EXPECT_EQ(InstanceID(-3002), s.m_DefaultMaterial.GetInstanceID());
        EXPECT_EQ(7, s.m_PositionIterations);
        EXPECT_EQ(4.0f, s.m_AngularSleepTolerance);
        EXPECT_FALSE(s.m_RaycastsStartInColliders);
        EXPECT_TRUE(s.m_ChangeStopsCallbacks);
        ASSERT_EQ(32u, s.m_LayerCollisionMatrix.size());
        EXPECT_EQ(0x0Fu, s.m_LayerCollisionMatrix[31]);
        auto& m = Produce<PhysicsMaterial2D>();
        ASSERT_TRUE(ReadObjectBytes(m, materialBytes, ObjectTypeTree(material), reader));
        m.CheckConsistency();
        EXPECT_EQ(0.0f, m.friction);
        EXPECT_EQ(100000.0f, m.bounciness);
        DestroySingleObject(&s);
        DestroySingleObject(&m);
    }
    // The default material must also be reported as a reference, not merely stored as a number.
    const std::vector<InstanceID> seen = VisitedReferences(settings);
    EXPECT_NE(std::find(seen.begin(), seen.end(), InstanceID(-3002)), seen.end());

    StoredSettingsV1 old;
    auto& read = Produce<Physics2DSettings>();
    // The old data lacks most of today's fields and names one differently, so it goes through the
    // converting reader, which is given the stored type tree to match fields by name.
    ASSERT_TRUE(ReadObjectBytes(read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
    EXPECT_TRUE(read.m_ChangeStopsCallbacks) << "read through its former name";
    ASSERT_EQ(32u, read.m_LayerCollisionMatrix.size()) << "padded";
    EXPECT_EQ(0x3u, read.m_LayerCollisionMatrix[9]);
    EXPECT_EQ(0xFFFFFFFFu, read.m_LayerCollisionMatrix[10]);
    DestroySingleObject(&read);
    DestroySingleObject(&settings);
    DestroySingleObject(&material);
}
}  // namespace
}  // namespace orvex::test

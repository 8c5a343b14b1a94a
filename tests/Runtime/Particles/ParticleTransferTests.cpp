// Both particle classes through every transfer backend: what the writer
// stored comes back through the native, byte-swapped and converting readers
// along the class's own tree, the reference visitor finds every reference,
// and the checks run after a read.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/Modules/ParticleModuleTransfers.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
// Adds no state of its own: setup and teardown come from ParticleTest, and the separate type gives
// these tests their own suite name.
class ParticleTransferTest : public ParticleTest
{
};

// Fills a system with values that ExpectEveryField compares after a read, so a value changed here
// must be changed there too. The three references set here (shape mesh, plane 4, sub-emitter 5)
// are not compared there; the system test looks for their ids through VisitedReferences instead.
void SetEveryField(ParticleSystem& s)
{
    ParticleSystemSettings& settings = s.GetSettings();
    settings.lengthInSec = 3.5f;
    settings.startDelay = 0.25f;
    settings.speed = 1.5f;
    settings.randomSeed = 77;
    settings.looping = false;
    settings.prewarm = true;
    settings.playOnAwake = false;
    settings.moveWithTransform = false;
    InitialModule& initial = s.GetInitialModule();
    initial.startLifetime.SetRandomConstants(1.0f, 3.0f);
    // The state is switched directly, without touching the curve itself. ExpectEveryField wants
    // Evaluate(0.5, 1) to give 4, the scalar unchanged, which holds as long as the curve a new
    // system starts with contributes a factor of 1 at that time.
    initial.startSpeed.minMaxState = kMMCCurve;
    initial.startSpeed.scalar = 4.0f;
    initial.startColor.minMaxState = kMMGRandomBetweenTwoColors;
    initial.startColor.minColor = ColorRGBA32(1, 2, 3, 4);
    initial.startColor.maxGradient.m_Keys[1] = ColorRGBA32(9, 8, 7, 6);
    initial.gravityModifier = 0.5f;
    initial.inheritVelocity = 0.75f;
    initial.maxNumParticles = 321;
    ShapeModule& shape = s.GetShapeModule();
    shape.type = ShapeModule::kBox;
    shape.radius = 2.0f;
    shape.boxZ = 7.0f;
    shape.placementMode = ShapeModule::kEdge;
    // No object with this id is created in the test. The ids -1002, -1004 and -1006 differ so that
    // a search through the visited references can tell which kind of slot was reached.
    shape.m_Mesh = PPtr<Mesh>(InstanceID(-1002));
    shape.randomDirection = true;
    EmissionModule& emission = s.GetEmissionModule();
    emission.m_Type = 1;
    emission.rate.SetConstant(12.0f);
    emission.burstCounts[2] = 99;
    // Slot 3 lies past the burst count of 3 set below, which covers slots 0 to 2. Expecting 1.25
    // back therefore shows that the arrays are stored whole and not cut at the count.
    emission.burstTimes[3] = 1.25f;
    emission.m_BurstCount = 3;
    s.GetSizeModule().enabled = true;
    s.GetSizeModule().curve.SetConstant(2.0f);
    s.GetRotationModule().curve.SetConstant(3.0f);
    s.GetColorModule().gradient.maxColor = ColorRGBA32(10, 20, 30, 40);
    s.GetUVModule().tilesX = 4;
    s.GetUVModule().tilesY = 2;
    s.GetUVModule().rowIndex = 1;
    s.GetUVModule().randomRow = false;
    s.GetVelocityModule().z.SetConstant(-2.0f);
    s.GetVelocityModule().inWorldSpace = true;
    s.GetForceModule().randomizePerFrame = true;
    s.GetExternalForcesModule().multiplier = 0.3f;
    s.GetClampVelocityModule().dampen = 0.4f;
    s.GetClampVelocityModule().separateAxis = true;
    s.GetSizeBySpeedModule().range = Vector2f(1.0f, 5.0f);
    s.GetRotationBySpeedModule().range = Vector2f(2.0f, 6.0f);
    s.GetColorBySpeedModule().range = Vector2f(0.5f, 9.0f);
    CollisionModule& collision = s.GetCollisionModule();
    collision.enabled = true;
    collision.type = CollisionModule::kWorld;
    collision.planes[4] = PPtr<Transform>(InstanceID(-1004));
    collision.bounce = 0.5f;
    collision.collidesWith = BitField(0x0Fu);
    collision.quality = 2;
    collision.voxelSize = 0.25f;
    collision.collisionMessages = true;
    s.GetSubModule().subEmitters[5] = PPtr<ParticleSystem>(InstanceID(-1006));
}

// Uses EXPECT checks throughout, so one bad read reports all its differing fields at once. Floats
// are compared exactly, because a stored value must come back bit for bit: 0.3f has no exact
// binary form, but both sides hold the same rounded number.
void ExpectEveryField(ParticleSystem& s)
{
    const ParticleSystemSettings& settings = s.GetSettings();
    EXPECT_EQ(3.5f, settings.lengthInSec);
    EXPECT_EQ(0.25f, settings.startDelay);
    EXPECT_EQ(1.5f, settings.speed);
    EXPECT_EQ(77u, settings.randomSeed);
    EXPECT_FALSE(settings.looping);
    EXPECT_TRUE(settings.prewarm);
    EXPECT_FALSE(settings.playOnAwake);
    EXPECT_FALSE(settings.moveWithTransform);
    InitialModule& initial = s.GetInitialModule();
    // SetEveryField does not assign this flag; the value comes from the default state of a created
    // system.
    EXPECT_TRUE(initial.enabled);
    EXPECT_EQ(kMMCRandomBetweenTwoConstants, initial.startLifetime.minMaxState);
    // The second argument picks the point between the two constants: with 1 and 3 stored, a factor
    // of 1 gives the upper one, 3.
    EXPECT_EQ(3.0f, initial.startLifetime.Evaluate(0.0f, 1.0f));
    EXPECT_TRUE(initial.startLifetime.isOptimized);
    EXPECT_EQ(4.0f, initial.startSpeed.Evaluate(0.5f, 1.0f));
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), initial.startColor.minColor);
    EXPECT_EQ(ColorRGBA32(9, 8, 7, 6), initial.startColor.maxGradient.m_Keys[1]);
    EXPECT_EQ(0.5f, initial.gravityModifier);
    EXPECT_EQ(0.75f, initial.inheritVelocity);
    EXPECT_EQ(321, initial.maxNumParticles);
    ShapeModule& shape = s.GetShapeModule();
    EXPECT_EQ(ShapeModule::kBox, shape.type);
    EXPECT_EQ(2.0f, shape.radius);
    EXPECT_EQ(7.0f, shape.boxZ);
    EXPECT_EQ(ShapeModule::kEdge, shape.placementMode);
    EXPECT_TRUE(shape.randomDirection);
    EmissionModule& emission = s.GetEmissionModule();
    EXPECT_EQ(1, emission.m_Type);
    EXPECT_EQ(12.0f, emission.rate.Evaluate(0.0f, 1.0f));
    EXPECT_EQ(99, emission.burstCounts[2]);
    EXPECT_EQ(1.25f, emission.burstTimes[3]);
    EXPECT_EQ(3, emission.m_BurstCount);
    EXPECT_TRUE(s.GetSizeModule().enabled);
    EXPECT_EQ(2.0f, s.GetSizeModule().curve.scalar);
    EXPECT_EQ(3.0f, s.GetRotationModule().curve.scalar);
    EXPECT_EQ(ColorRGBA32(10, 20, 30, 40), s.GetColorModule().gradient.maxColor);
    EXPECT_EQ(4, s.GetUVModule().tilesX);
    EXPECT_EQ(2, s.GetUVModule().tilesY);
    EXPECT_EQ(1, s.GetUVModule().rowIndex);
    EXPECT_FALSE(s.GetUVModule().randomRow);
    EXPECT_EQ(-2.0f, s.GetVelocityModule().z.scalar);
    EXPECT_TRUE(s.GetVelocityModule().inWorldSpace);
    EXPECT_TRUE(s.GetForceModule().randomizePerFrame);
    EXPECT_EQ(0.3f, s.GetExternalForcesModule().multiplier);
    EXPECT_EQ(0.4f, s.GetClampVelocityModule().dampen);
    EXPECT_TRUE(s.GetClampVelocityModule().separateAxis);
    EXPECT_EQ(Vector2f(1.0f, 5.0f), s.GetSizeBySpeedModule().range);
    EXPECT_EQ(Vector2f(2.0f, 6.0f), s.GetRotationBySpeedModule().range);
    EXPECT_EQ(Vector2f(0.5f, 9.0f), s.GetColorBySpeedModule().range);
    CollisionModule& collision = s.GetCollisionModule();
    EXPECT_TRUE(collision.enabled);
    EXPECT_EQ(CollisionModule::kWorld, collision.type);
    EXPECT_EQ(0.5f, collision.bounce);
    EXPECT_EQ(0x0Fu, collision.collidesWith.m_Bits);
    EXPECT_EQ(2, collision.quality);
    EXPECT_EQ(0.25f, collision.voxelSize);
    EXPECT_TRUE(collision.collisionMessages);
}

// The source is written once and every reader gets those same bytes and the same tree, so a
// difference between readers comes from the reading side.
TEST_F(ParticleTransferTest, EveryReaderTakesBackWhatTheWriterStoredOfASystem)
{
    auto& source = *static_cast<ParticleSystem*>(
        Object::Produce(ParticleSystem::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetEveryField(source);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(source, 0);
    const TypeTree tree = ObjectTypeTree(source);
    for (Reader reader : kAllReaders)
    {
        // ExpectEveryField fails on the same lines whichever reader ran, so the trace is what
        // names the reader in a failure message.
        SCOPED_TRACE(ReaderName(reader));
        // A fresh object for each reader: reusing one would let values left by an earlier reader
        // hide a field that a later one skips.
        auto& copy = *static_cast<ParticleSystem*>(
            Object::Produce(ParticleSystem::kClassID, 0, kMemBaseObject, kCreateDefault));
        // ASSERT leaves the test when the read itself fails, since comparing fields of a half-read
        // object would only add noise.
        ASSERT_TRUE(ReadObjectBytes(copy, bytes, tree, reader));
        ExpectEveryField(copy);
        DestroySingleObject(&copy);
    }
    // The references: the shape's mesh, six planes, six sub-emitters (and the
    // component's game object).
    const std::vector<InstanceID> seen = VisitedReferences(source);
    // The sum is 14 although SetEveryField fills just three slots, so the visitor must report
    // empty slots as well. A new reference field in the system or its modules changes this count.
    EXPECT_EQ(1u + 1u + 6u + 6u, seen.size());
    EXPECT_NE(std::find(seen.begin(), seen.end(), -1002), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), -1004), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), -1006), seen.end());
    DestroySingleObject(&source);
}

TEST_F(ParticleTransferTest, ReadsRunTheChecksOfTheSettingsAndModules)
{
    auto& source = *static_cast<ParticleSystem*>(
        Object::Produce(ParticleSystem::kClassID, 0, kMemBaseObject, kCreateDefault));
    // The five fields are assigned directly with values outside their ranges. After the read they
    // are expected at the nearest limit: length 0 becomes 0.1, lifetime 0.01 becomes 0.05, angle
    // 120 becomes 90, dampen 3 becomes 1 and tilesX -3 becomes 1.
    source.GetSettings().lengthInSec = 0.0f;
    source.GetInitialModule().startLifetime.scalar = 0.01f;
    source.GetShapeModule().angle = 120.0f;
    source.GetCollisionModule().dampen = 3.0f;
    source.GetUVModule().tilesX = -3;
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(source, 0);
    const TypeTree tree = ObjectTypeTree(source);
    // The corrections are expected from all readers, including those that need no conversion, so
    // the checks cannot depend on the stored layout being different.
    for (Reader reader : kAllReaders)
    {
        auto& copy = *static_cast<ParticleSystem*>(
            Object::Produce(ParticleSystem::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(copy, bytes, tree, reader));
        EXPECT_EQ(0.1f, copy.GetSettings().lengthInSec);
        EXPECT_EQ(0.05f, copy.GetInitialModule().startLifetime.scalar);
        EXPECT_EQ(90.0f, copy.GetShapeModule().angle);
        EXPECT_EQ(1.0f, copy.GetCollisionModule().dampen);
        EXPECT_EQ(1, copy.GetUVModule().tilesX);
        DestroySingleObject(&copy);
    }
    DestroySingleObject(&source);
}

// A shape stored as version 1: its cone base always emitted in random directions.
struct StoredShapeV1
{
    // The macro also declares the Transfer template defined below. The name passed is ShapeModule,
    // not this struct's own, because the bytes stand for a stored ShapeModule.
    DECLARE_SERIALIZE(ShapeModule)
    bool enabled = true;
    int32_t type = ShapeModule::kConeBase;
};
// Writes two fields and leaves out the rest, among them radius and randomDirection, so that the
// reading ShapeModule has to supply those itself. Field names must match the module's, as the
// converting reader pairs fields through the tree.
template<class TransferFunction>
void StoredShapeV1::Transfer(TransferFunction& transfer)
{
    // The upgrade under test hangs on this number; it has to be set before the fields are
    // transferred.
    transfer.SetVersion(1);
    transfer.Transfer(enabled, "enabled");
    // Pads after the one-byte flag so that the four-byte type starts on an aligned offset: the
    // flag at 0, padding at 1 to 3, the type at 4.
    transfer.Align();
    transfer.Transfer(type, "type");
}

TEST_F(ParticleTransferTest, AVersionOneConeBaseReadsWithRandomDirections)
{
    // The cone base is the case that gets upgraded; the sphere volume is the control, showing that
    // version 1 alone does not switch random directions on.
    for (int type : {ShapeModule::kConeBase, ShapeModule::kSphereVolume})
    {
        StoredShapeV1 stored;
        stored.type = type;
        ShapeModule shape;
        // Only the converting reader fits here: the stored layout has two fields, so the bytes
        // must be read along the stored value's tree and not along ShapeModule's own.
        ASSERT_TRUE(ReadValueBytes(shape, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
        EXPECT_EQ(type, shape.type);
        // The stored data has no randomDirection field, so a true value can only come from the
        // upgrade: expected true for the cone base and false for the sphere volume.
        EXPECT_EQ(type == ShapeModule::kConeBase, shape.randomDirection) << type;
        EXPECT_EQ(1.0f, shape.radius) << "fields the file lacks keep their defaults";
    }
}

TEST_F(ParticleTransferTest, EveryReaderTakesBackWhatTheWriterStoredOfARenderer)
{
    auto& source = *static_cast<ParticleSystemRenderer*>(
        Object::Produce(ParticleSystemRenderer::kClassID, 0, kMemBaseObject, kCreateDefault));
    source.m_RenderMode = ParticleSystemRenderer::kHorizontal;
    source.m_MaxParticleSize = 0.25f;
    source.m_CameraVelocityScale = 1.5f;
    source.m_VelocityScale = 2.5f;
    source.m_LengthScale = 3.5f;
    source.m_SortingFudge = -4.0f;
    source.m_NormalDirection = 0.5f;
    source.m_SortMode = ParticleSystemRenderer::kSortOldestLast;
    // Only slot 3 is filled, so finding the id there again shows that array positions survive as
    // well as the reference.
    source.m_Meshes[3] = PPtr<Mesh>(InstanceID(-2002));
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(source, 0);
    const TypeTree tree = ObjectTypeTree(source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        auto& copy = *static_cast<ParticleSystemRenderer*>(
            Object::Produce(ParticleSystemRenderer::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_TRUE(ReadObjectBytes(copy, bytes, tree, reader));
        EXPECT_EQ(ParticleSystemRenderer::kHorizontal, copy.m_RenderMode);
        EXPECT_EQ(0.25f, copy.m_MaxParticleSize);
        EXPECT_EQ(1.5f, copy.m_CameraVelocityScale);
        EXPECT_EQ(2.5f, copy.m_VelocityScale);
        EXPECT_EQ(3.5f, copy.m_LengthScale);
        EXPECT_EQ(-4.0f, copy.m_SortingFudge);
        EXPECT_EQ(0.5f, copy.m_NormalDirection);
        EXPECT_EQ(ParticleSystemRenderer::kSortOldestLast, copy.m_SortMode);
        // Compares the id without resolving it, since no mesh with this id exists. Unlike the
        // system test, the reference is checked on the copy itself.
        EXPECT_EQ(-2002, copy.m_Meshes[3].GetInstanceID());
        DestroySingleObject(&copy);
    }
    // The visitor runs on the source, which therefore has to outlive the reader loop and is
    // destroyed last.
    const std::vector<InstanceID> seen = VisitedReferences(source);
    EXPECT_NE(std::find(seen.begin(), seen.end(), -2002), seen.end());
    DestroySingleObject(&source);
}
}  // namespace
}  // namespace orvex::test

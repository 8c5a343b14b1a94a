/*
 * Pins down the stored form of the agent, obstacle and off-mesh link components: which fields are
 * written, in what order and under what type names. A test gives fields telling values, writes the
 * object once, lets every reader bring it back, and compares the type tree with a literal list.
 * Small structs that imitate older layouts are written the same way and read into the current
 * classes, which shows how old values are carried over. Repairs are tested by calling
 * CheckConsistency directly, since reading alone keeps an out-of-range value. They reuse and
 * overwrite the object of the round trip, so they come last in their tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/TransferRoundTrip.h"

namespace nav_component_format_tests
{
using orvex::test::Reader;
using orvex::test::ScopedObject;

// The comma expression runs the registration while the globals are initialised, before a test body
// creates its objects, and leaves true as the value.
const bool g_Registered = (RegisterNavigationClasses(), true);
// NaN compares false with everything, itself included, so a repair written as a plain "less than
// the minimum" test would let it through. The repair cases below feed it in for that reason.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The children of the root after the Behaviour's own (m_GameObject, m_Enabled).
std::vector<std::pair<std::string, std::string>> OwnFields(const TypeTree& tree)
{
    std::vector<std::pair<std::string, std::string>> fields;
    // Only direct children of the root are walked, so a Vector3f field gives one entry and its x,
    // y and z give none.
    for (TypeTreeIterator it = tree.Root().FirstChild(); !it.IsNull(); it = it.NextSibling())
        fields.emplace_back(it.GetFieldName(), it.GetTypeName());
    // Needs at least two children in the tree; with fewer, begin() + 2 would lie past the end.
    fields.erase(fields.begin(), fields.begin() + 2);
    return fields;
}

// Writes once and reads the same bytes into a fresh object per reader, so no value can leak from
// one reader to the next. Callers name T explicitly, because it can't be deduced from a lambda
// passed as a std::function. A failed ASSERT leaves only this helper: the remaining readers are
// skipped, but the calling test goes on.
template<class T>
void ReadEverywhere(T& written, const std::function<void(T&)>& check)
{
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(written);
    const TypeTree tree = orvex::test::ObjectTypeTree(written);
    for (Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        ScopedObject<T> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read.object, bytes, tree, reader));
        check(*read.object);
    }
}

// Old stored layouts: the obstacle's versions 1 and 2, the link's version 2.
struct ObstacleV1
{
    DECLARE_SERIALIZE(NavMeshObstacle)
    float m_Radius = 0.5f;
    // Half of this becomes the new vertical extent and the new centre height: 2.0 gives 1.0 for
    // both, while the radius 0.5 becomes the x and z extents.
    float m_Height = 2.0f;
    bool m_Carve = true;
    Vector3f m_Center = Vector3f(3, 0, 4);
};
template<class TransferFunction>
void ObstacleV1::Transfer(TransferFunction& transfer)
{
    // The current obstacle stores version 3, as its test asserts, so 1 marks this data as an older
    // layout.
    transfer.SetVersion(1);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Carve, "m_Carve");
    // The bool takes less room than the float that follows it, so the stream is aligned before
    // m_Center. The order of calls here is the stored order.
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center");
}
struct ObstacleV2
{
    DECLARE_SERIALIZE(NavMeshObstacle)
    int32_t m_Shape = 1;
    // A full size, where the current class keeps half extents. The three sides differ, so a
    // swapped or wrongly halved axis shows up in the result.
    Vector3f m_Size = Vector3f(2, 4, 6);
};
template<class TransferFunction>
void ObstacleV2::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_Shape, "m_Shape");
    transfer.Transfer(m_Size, "m_Size");
}
struct LinkV2
{
    // The area was stored under another name in this version; the value 3 has to arrive in
    // m_AreaIndex.
    DECLARE_SERIALIZE(OffMeshLink)
    uint32_t m_NavMeshLayer = 3;
};
template<class TransferFunction>
void LinkV2::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_NavMeshLayer, "m_NavMeshLayer");
}

// Reads an old layout into a current object. The bytes go together with the type tree of the old
// struct, not of the class being read, and through the converting reader, which can match the two.
// On failure the ASSERT returns to the caller, whose own checks then run on an object that was not
// fully read.
template<class T, class Old>
void ReadOld(T& into, Old& old)
{
    ASSERT_TRUE(orvex::test::ReadObjectBytes(into, orvex::test::WriteValueBytes(old), orvex::test::ValueTypeTree(old),
                                             Reader::Converting));
}

TEST(NavComponentFormat, AgentFieldsAndRepairs)
{
    ScopedObject<NavMeshAgent> agent;
    agent->m_Radius = 0.75f;
    // Above the 99 that CheckConsistency allows, to show that the value survives writing and
    // reading as it is.
    agent->avoidancePriority = 120;
    agent->m_AutoBraking = false;
    agent->m_Height = 3.0f;
    agent->m_WalkableMask = 0x5u;
    agent->m_ObstacleAvoidanceType = 2;
    ReadEverywhere<NavMeshAgent>(*agent.object, [](NavMeshAgent& read) {
        EXPECT_FLOAT_EQ(0.75f, read.m_Radius);
        EXPECT_EQ(120, read.avoidancePriority) << "reading does not repair";
        EXPECT_FALSE(read.m_AutoBraking);
        // Not set above, so this is the constructed value carried through the stream.
        EXPECT_TRUE(read.m_AutoRepath);
        EXPECT_FLOAT_EQ(3.0f, read.m_Height);
        EXPECT_EQ(0x5u, read.m_WalkableMask);
        EXPECT_EQ(2, read.m_ObstacleAvoidanceType);
    });
    // The comparison is by position, so adding, moving, renaming or retyping a field in the class
    // fails here, even when the values still round-trip.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"m_Radius", "float"}, {"m_Speed", "float"}, {"m_Acceleration", "float"}, {"avoidancePriority", "int"},
        {"m_AngularSpeed", "float"}, {"m_StoppingDistance", "float"}, {"m_AutoTraverseOffMeshLink", "bool"},
        {"m_AutoBraking", "bool"}, {"m_AutoRepath", "bool"}, {"m_Height", "float"}, {"m_BaseOffset", "float"},
        {"m_WalkableMask", "unsigned int"}, {"m_ObstacleAvoidanceType", "int"}};
    EXPECT_EQ(expected, OwnFields(orvex::test::ObjectTypeTree(*agent.object)));

    struct Case
    {
        const char* name;
        int priority;
        float speed, radius, acceleration;
        int avoidance;
        int wantPriority;
        float wantSpeed, wantRadius, wantAcceleration;
        int wantAvoidance;
    };
    // Each case pushes fields past one end of their range. Priority is held to 0..99 (120 gives
    // 99, -5 gives 0), avoidance to 0..4, and speed to 0..1e15. A radius of 0 or less becomes
    // 0.00001 rather than 0, and a NaN acceleration becomes 0, while a valid 2.0 stays.
    for (const Case& c : {Case{"high", 120, -1.0f, 0.0f, kNaN, 7, 99, 0.0f, 0.00001f, 0.0f, 4},
                          Case{"low", -5, 1e20f, -3.0f, 2.0f, -1, 0, 1e15f, 0.00001f, 2.0f, 0}})
    {
        SCOPED_TRACE(c.name);
        // The same agent serves both cases, so every field checked below is set anew first.
        agent->avoidancePriority = c.priority;
        agent->m_Speed = c.speed;
        agent->m_Radius = c.radius;
        agent->m_Acceleration = c.acceleration;
        agent->m_ObstacleAvoidanceType = c.avoidance;
        agent->CheckConsistency();
        EXPECT_EQ(c.wantPriority, agent->avoidancePriority);
        EXPECT_FLOAT_EQ(c.wantSpeed, agent->m_Speed);
        EXPECT_FLOAT_EQ(c.wantRadius, agent->m_Radius);
        EXPECT_FLOAT_EQ(c.wantAcceleration, agent->m_Acceleration);
        EXPECT_EQ(c.wantAvoidance, agent->m_ObstacleAvoidanceType);
    }
}

TEST(NavComponentFormat, ObstacleFieldsOldVersionsAndRepairs)
{
    ScopedObject<NavMeshObstacle> obstacle;
    obstacle->m_Shape = NavMeshObstacle::kCapsule;
    obstacle->m_Extents = Vector3f(1, 2, 3);
    obstacle->m_Carve = true;
    obstacle->m_Center = Vector3f(0, 1, 0);
    obstacle->m_TimeToStationary = 2.0f;
    ReadEverywhere<NavMeshObstacle>(*obstacle.object, [](NavMeshObstacle& read) {
        EXPECT_EQ(NavMeshObstacle::kCapsule, read.m_Shape);
        EXPECT_FLOAT_EQ(3.0f, read.m_Extents.z);
        EXPECT_TRUE(read.m_Carve);
        // Not set above: true is what a new obstacle has. Data of versions 1 and 2 gives false
        // instead, as checked below.
        EXPECT_TRUE(read.m_CarveOnlyStationary);
        EXPECT_FLOAT_EQ(1.0f, read.m_Center.y);
        EXPECT_FLOAT_EQ(2.0f, read.m_TimeToStationary);
    });
    const TypeTree tree = orvex::test::ObjectTypeTree(*obstacle.object);
    EXPECT_EQ(3, tree.Root()->m_Version);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"m_Shape", "int"}, {"m_Extents", "Vector3f"}, {"m_MoveThreshold", "float"}, {"m_Carve", "bool"},
        {"m_CarveOnlyStationary", "bool"}, {"m_Center", "Vector3f"}, {"m_TimeToStationary", "float"}};
    EXPECT_EQ(expected, OwnFields(tree));

    {
        ObstacleV1 old;
        ScopedObject<NavMeshObstacle> read;
        ReadOld(*read.object, old);
        // Version 1 stores no shape; its radius and height are read as a capsule.
        EXPECT_EQ(NavMeshObstacle::kCapsule, read->m_Shape);
        EXPECT_EQ(Vector3f(0.5f, 1.0f, 0.5f), read->m_Extents);
        EXPECT_EQ(Vector3f(3, 1, 4), read->m_Center) << "y from the height, x and z kept";
        EXPECT_TRUE(read->m_Carve);
        EXPECT_FALSE(read->m_CarveOnlyStationary);
    }
    for (int shape : {1, 0, 5})
    {
        SCOPED_TRACE(shape);
        ObstacleV2 old;
        old.m_Shape = shape;
        ScopedObject<NavMeshObstacle> read;
        ReadOld(*read.object, old);
        // For shape 1 the size (2, 4, 6) is halved to (1, 2, 3). For shape 0 only the height is
        // halved, giving (2, 2, 6), and the centre rises by that half height, 2. Shape 5 is
        // neither, so the stored size is not used and the centre stays at 0.
        const Vector3f want = shape == 1 ? Vector3f(1, 2, 3) : shape == 0 ? Vector3f(2, 2, 6) : Vector3f(0.5f, 1, 0.5f);
        EXPECT_EQ(want, read->m_Extents);
        EXPECT_FLOAT_EQ(shape == 0 ? 2.0f : 0.0f, read->m_Center.y);
        EXPECT_FALSE(read->m_CarveOnlyStationary);
    }

    struct Case
    {
        int shape;
        Vector3f extents;
        float threshold;
        int wantShape;
        Vector3f wantExtents;
        float wantThreshold;
    };
    // Shapes outside the known ones, 2 and -1, fall back to 0. Extents are repaired one component
    // at a time: 0, -1, NaN and 1e-6 become 1e-5, while the valid 2 and 3 beside them stay. A
    // negative or NaN threshold becomes 0, and the last case shows that valid values are left
    // alone.
    for (const Case& c : {Case{2, Vector3f(0, -1, kNaN), -1.0f, 0, Vector3f(1e-5f, 1e-5f, 1e-5f), 0.0f},
                          Case{-1, Vector3f(2, 1e-6f, 3), kNaN, 0, Vector3f(2, 1e-5f, 3), 0.0f},
                          Case{1, Vector3f(1, 1, 1), 0.5f, 1, Vector3f(1, 1, 1), 0.5f}})
    {
        SCOPED_TRACE(c.shape);
        obstacle->m_Shape = c.shape;
        obstacle->m_Extents = c.extents;
        obstacle->m_MoveThreshold = c.threshold;
        obstacle->CheckConsistency();
        EXPECT_EQ(c.wantShape, obstacle->m_Shape);
        EXPECT_EQ(c.wantExtents, obstacle->m_Extents);
        EXPECT_FLOAT_EQ(c.wantThreshold, obstacle->m_MoveThreshold);
    }
}

TEST(NavComponentFormat, LinkFieldsReferencesAndOldArea)
{
    // Both transforms live until the end of the test, so their instance IDs stay valid for the
    // comparisons.
    ScopedObject<Transform> start, end;
    ScopedObject<OffMeshLink> link;
    link->m_AreaIndex = 7;
    link->m_Start = start.object;
    link->m_End = end.object;
    link->m_CostOverride = 4.5f;
    link->m_Activated = false;
    link->m_AutoUpdatePositions = true;
    ReadEverywhere<OffMeshLink>(*link.object, [&](OffMeshLink& read) {
        EXPECT_EQ(7u, read.m_AreaIndex);
        // References are compared by instance ID, so the check does not depend on resolving the
        // pointer.
        EXPECT_EQ(start->GetInstanceID(), read.m_Start.GetInstanceID());
        EXPECT_EQ(end->GetInstanceID(), read.m_End.GetInstanceID());
        EXPECT_FLOAT_EQ(4.5f, read.m_CostOverride);
        EXPECT_TRUE(read.m_BiDirectional);
        EXPECT_FALSE(read.m_Activated);
        EXPECT_TRUE(read.m_AutoUpdatePositions);
    });
    const TypeTree tree = orvex::test::ObjectTypeTree(*link.object);
    EXPECT_EQ(3, tree.Root()->m_Version);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"m_AreaIndex", "unsigned int"}, {"m_Start", "PPtr<Transform>"}, {"m_End", "PPtr<Transform>"},
        {"m_CostOverride", "float"}, {"m_BiDirectional", "bool"}, {"m_Activated", "bool"},
        {"m_AutoUpdatePositions", "bool"}};
    EXPECT_EQ(expected, OwnFields(tree));
    const std::vector<InstanceID> visited = orvex::test::VisitedReferences(*link.object);
    // Searched for rather than compared as a whole list, so other references the component visits
    // don't matter.
    EXPECT_NE(visited.end(), std::find(visited.begin(), visited.end(), start->GetInstanceID()));
    EXPECT_NE(visited.end(), std::find(visited.begin(), visited.end(), end->GetInstanceID()));

    LinkV2 old;
    ScopedObject<OffMeshLink> read;
    ReadOld(*read.object, old);
    // The layer number is taken over unchanged as the area index.
    EXPECT_EQ(3u, read->m_AreaIndex);
}
}

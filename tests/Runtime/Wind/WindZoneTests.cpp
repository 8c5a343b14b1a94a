/*
 * Checks what wind zones give for a box in three forms: a zone's tree wind, the force of one zone
 * or of the whole list, and the summed direction of the zones of one mode. Tree wind holds a
 * direction in xyz and the main strength in w, with neither attenuation nor pulse. The force
 * multiplies direction times main, and turbulence in w, by both. The list-wide queries see the
 * zones enabled at that moment, so a test that measures one zone keeps others disabled. Further
 * tests cover list order, stored fields and the transform behind the forward axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Wind/WindZone.h"
#include "tests/Runtime/Wind/WindFixtures.h"

using namespace orvex::test;

namespace
{
// Without an extent the box is a point, so its nearest point and its sample point are both the
// centre.
AABB Box(const Vector3f& centre, const Vector3f& extent = Vector3f(0.0f, 0.0f, 0.0f))
{
    return AABB(centre, extent);
}
}

// A spherical zone at the origin, radius 10, main 2, turbulence 4, steady.
TEST_F(WindTest, SphericalZonesReachTheBoxWithinTheirRadiusAndScaleOnlyTheForce)
{
    WindZone& zone = MakeZone(WindZone::kSpherical, Vector3f(0.0f, 0.0f, 0.0f));
    zone.SetRadius(10.0f);
    zone.SetWindMain(2.0f);
    zone.SetWindTurbulence(4.0f);
    zone.SetWindPulseMagnitude(0.0f);
    struct Case
    {
        const char* what;
        AABB box;
        bool reaches;
        Vector4f treeWind;
        Vector4f force;
    };
    // Attenuation is 1 - (distance / radius) squared, with the distance taken to the nearest point
    // of the box. At 5 of 10 that is 1 - 0.25 = 0.75, so the force is 0.6 * 2 * 0.75 = 0.9 in x
    // and 4 * 0.75 = 3 in w. Reach is strict: the box centred at 13 with extent 3 starts exactly
    // at 10 and gets nothing.
    const Case cases[] = {
        {"3-4-5 away: attenuation 0.75", Box(Vector3f(3, 0, 4)), true, Vector4f(0.6f, 0, 0.8f, 2), Vector4f(0.9f, 0, 1.2f, 3)},
        // Inside the box: attenuation 1; the sample point is raised by half the height.
        {"zone inside the box", Box(Vector3f(0, 1, 0), Vector3f(1, 1, 1)), true, Vector4f(0, 1, 0, 2), Vector4f(0, 2, 0, 4)},
        // Just within reach: the tree wind keeps full strength, the force is attenuated (1 - 0.998001).
        {"at the edge of reach", Box(Vector3f(9.99f, 0, 0)), true, Vector4f(1, 0, 0, 2),
         Vector4f(2 * 0.001999f, 0, 0, 4 * 0.001999f)},
        {"centre exactly at the radius", Box(Vector3f(10, 0, 0)), false, Vector4f(), Vector4f()},
        {"nearest box point at the radius", Box(Vector3f(13, 0, 0), Vector3f(3, 0, 0)), false, Vector4f(), Vector4f()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Filled with a value no case expects, so a zone that answers true without writing the
        // wind is caught. After a false answer the content is not compared.
        Vector4f wind(9, 9, 9, 9);
        EXPECT_EQ(c.reaches, zone.GetTreeWind(c.box, wind));
        if (c.reaches)
            ExpectVector(c.treeWind, wind);
        ExpectVector(c.force, zone.ComputeWindForce(c.box, 0.0f), 2e-5f);
        // This zone is the only one listed, so the sum over the list must equal its own force.
        ExpectVector(c.force, ComputeWindZonesForce(GetWindZoneList(), c.box), 2e-5f);
        const Vector3f local = ComputeWindZonesDirection(c.box, WindZone::kSpherical);
        // The direction query gives direction times main without attenuation: at 9.99 it is still
        // (2, 0, 0), while the force there is only 0.003998. For a box out of reach treeWind is
        // zero, and so is the product.
        ExpectVector(Vector4f(Vector3f(c.treeWind.x, c.treeWind.y, c.treeWind.z) * c.treeWind.w, 0), Vector4f(local, 0));
        ExpectVector(Vector4f(), Vector4f(ComputeWindZonesDirection(c.box, WindZone::kDirectional), 0));
    }
}

TEST_F(WindTest, DirectionalZonesBlowAlongTheirForwardAxisWithAPulse)
{
    // Turned a quarter about y: forward is +x.
    WindZone& zone = MakeZone(WindZone::kDirectional, Vector3f(50.0f, 0.0f, 0.0f), 90.0f);
    zone.SetWindMain(2.0f);
    zone.SetWindTurbulence(3.0f);
    const AABB box = Box(Vector3f(0, 0, 0));
    // Phase 0: the three cosines sum to 3, times the literal 0.333, half of it plus 1.
    const float pulseAt0 = 1.0f + 0.5f * (3.0f * 0.333f);
    // The pulse is 1.4995 here, giving 2.999 in x and 4.4985 in w. The half is the pulse magnitude
    // of a new zone, which this test has not changed yet.
    ExpectVector(Vector4f(2 * pulseAt0, 0, 0, 3 * pulseAt0), ComputeWindZonesForce(GetWindZoneList(), box), 1e-5f);
    // At 100 s the phase is pi: cos(pi) + cos(0.375 pi) + cos(0.05 pi) = -1 + 0.3826834 + 0.9876883.
    clocks->SetTime(100.0);
    // The phase is time * frequency * pi, and a new zone's frequency is 0.01, so 100 s gives pi.
    // The cosines sum to 0.3703717 and the pulse is about 1.0617, for a force of about 2.123 in x
    // and 3.185 in w.
    const float pulseAt100 = 1.0f + 0.5f * ((-1.0f + 0.3826834f + 0.9876883f) * 0.333f);
    ExpectVector(Vector4f(2 * pulseAt100, 0, 0, 3 * pulseAt100), ComputeWindZonesForce(GetWindZoneList(), box), 1e-4f);
    Vector4f wind;
    // A directional zone has no reach to leave, even a million units away. The clock still stands
    // at 100 s, so the plain 2 in w, here and in the direction query, shows that the pulse stays
    // out of both.
    EXPECT_TRUE(zone.GetTreeWind(Box(Vector3f(1e6f, 0, 0)), wind));
    ExpectVector(Vector4f(1, 0, 0, 2), wind);
    ExpectVector(Vector4f(2, 0, 0, 0), Vector4f(ComputeWindZonesDirection(box, WindZone::kDirectional), 0));

    // A steady zone: the pulse is exactly 1 at any time.
    zone.SetWindPulseMagnitude(0.0f);
    // The box is also a different one from before: neither time nor place changes a steady
    // directional force.
    for (double t : {0.0, 37.5, 1000.0})
    {
        clocks->SetTime(t);
        const Vector4f force = ComputeWindZonesForce(GetWindZoneList(), Box(Vector3f(3, 0, 7)));
        EXPECT_FLOAT_EQ(2.0f, force.x);
        EXPECT_FLOAT_EQ(3.0f, force.w);
    }
}

TEST_F(WindTest, OtherModesAreSphericalForTheForceButSelectedByNoDirectionQuery)
{
    // Mode 2 is neither of the two modes queried below. The force treats it as spherical and gives
    // the 3-4-5 result, whereas the direction query wants an exact match of the mode.
    WindZone& zone = MakeZone(2, Vector3f(0.0f, 0.0f, 0.0f));
    zone.SetRadius(10.0f);
    zone.SetWindMain(2.0f);
    zone.SetWindTurbulence(4.0f);
    zone.SetWindPulseMagnitude(0.0f);
    const AABB box = Box(Vector3f(3, 0, 4));
    ExpectVector(Vector4f(0.9f, 0, 1.2f, 3), ComputeWindZonesForce(GetWindZoneList(), box), 2e-5f);
    for (int mode : {0, 1})
        ExpectVector(Vector4f(), Vector4f(ComputeWindZonesDirection(box, mode), 0));
}

TEST_F(WindTest, AnEmptyListGivesNoWind)
{
    const AABB box = Box(Vector3f(1, 2, 3), Vector3f(1, 1, 1));
    ExpectVector(Vector4f(), ComputeWindZonesForce(GetWindZoneList(), box));
    // A null list counts as an empty one.
    ExpectVector(Vector4f(), ComputeWindZonesForce(nullptr, box));
    for (int mode : {0, 1})
        ExpectVector(Vector4f(), Vector4f(ComputeWindZonesDirection(box, mode), 0));
}

TEST_F(WindTest, ZonesAreListedWhileEnabledAndActiveInTheOrderLastEnabled)
{
    WindZone& a = MakeZone(0, Vector3f(0, 0, 0));
    WindZone& b = MakeZone(0, Vector3f(0, 0, 0));
    WindZone& c = MakeZone(0, Vector3f(0, 0, 0));
    EXPECT_EQ((std::vector<const WindZone*>{&a, &b, &c}), ListedZones());
    // Disabling unlinks the zone, and enabling it again appends it at the end instead of restoring
    // its old place, so a moves from first to last.
    a.SetEnabled(false);
    EXPECT_EQ((std::vector<const WindZone*>{&b, &c}), ListedZones());
    a.RemoveFromManager();  // unlinked: nothing
    EXPECT_EQ((std::vector<const WindZone*>{&b, &c}), ListedZones());
    a.SetEnabled(true);
    EXPECT_EQ((std::vector<const WindZone*>{&b, &c, &a}), ListedZones());
    b.GetGameObject().Activate();  // already active: stays where it is
    c.GetGameObject().Deactivate(kNormalDeactivate);
    EXPECT_EQ((std::vector<const WindZone*>{&b, &a}), ListedZones());
    c.GetGameObject().Activate();
    EXPECT_EQ((std::vector<const WindZone*>{&b, &a, &c}), ListedZones());
    // Destroying the object must unlink its zone, or the next walk of the list would follow a node
    // that is gone. The reference b is dead from here on.
    DestroyObjectChecked(&b.GetGameObject());
    // b was made second, so its object is at index 1; left there, TearDown would destroy it again.
    made.erase(made.begin() + 1);
    EXPECT_EQ((std::vector<const WindZone*>{&a, &c}), ListedZones());
}

TEST_F(WindTest, UnguardedDivisionsGiveNoWindRatherThanNaN)
{
    // Radius 0 reaches nothing, not even a box around the zone.
    WindZone& pointZone = MakeZone(WindZone::kSpherical, Vector3f(0, 0, 0));
    pointZone.SetRadius(0.0f);
    Vector4f wind;
    // The box contains the zone, so the distance is 0, which is not below a radius of 0. The
    // answer has to be no reach, not the NaN of 0 / 0.
    EXPECT_FALSE(pointZone.GetTreeWind(Box(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), wind));
    ExpectVector(Vector4f(), pointZone.ComputeWindForce(Box(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 0.0f));
    // Unlinked so that the list's force below is that of the second zone alone.
    pointZone.SetEnabled(false);

    // The zone stands on the box's sample point: direction (0, 0, 0), full turbulence.
    WindZone& zone = MakeZone(WindZone::kSpherical, Vector3f(0, 0, 0));
    zone.SetWindMain(2.0f);
    zone.SetWindTurbulence(4.0f);
    zone.SetWindPulseMagnitude(0.0f);
    // The sample point lies half the extent above the centre: -0.5 + 0.5 * 1 = 0, exactly where
    // the zone is. The zero offset has no direction to normalise, so xyz must come out as zero
    // while w keeps main or turbulence.
    const AABB box = Box(Vector3f(0, -0.5f, 0), Vector3f(0, 1, 0));
    ASSERT_TRUE(zone.GetTreeWind(box, wind));
    ExpectVector(Vector4f(0, 0, 0, 2), wind);
    ExpectVector(Vector4f(0, 0, 0, 4), ComputeWindZonesForce(GetWindZoneList(), box));
}

namespace
{
// Each value differs from the default of its field and from the other values, so a field that is
// skipped or swapped with another shows up in the round trip.
void SetStoredFields(WindZone& zone)
{
    zone.SetMode(1);
    zone.SetRadius(7.0f);
    zone.SetWindMain(3.0f);
    zone.SetWindTurbulence(4.0f);
    zone.SetWindPulseMagnitude(0.25f);
    zone.SetWindPulseFrequency(0.5f);
}
}

TEST_F(WindTest, StoredZonesRoundTripAndHostileValuesReadAsZero)
{
    ScopedObject<WindZone> fresh;
    EXPECT_EQ(0, fresh->GetMode());
    EXPECT_EQ(20.0f, fresh->GetRadius());
    EXPECT_EQ(1.0f, fresh->GetWindMain());
    EXPECT_EQ(1.0f, fresh->GetWindTurbulence());
    EXPECT_EQ(0.5f, fresh->GetWindPulseMagnitude());
    EXPECT_EQ(0.01f, fresh->GetWindPulseFrequency());

    ScopedObject<WindZone> source;
    SetStoredFields(*source);
    const TypeTree tree = ObjectTypeTree(*source);
    const char* kFields[] = {"m_Mode", "m_Radius", "m_WindMain", "m_WindTurbulence", "m_WindPulseMagnitude",
                             "m_WindPulseFrequency"};
    // The zone's own six fields come last in the tree, so they are checked from the end backwards,
    // whatever precedes them.
    TypeTreeIterator field = tree.Root().LastChild();
    for (int i = 5; i >= 0; --i)
    {
        EXPECT_STREQ(kFields[i], field.GetFieldName());
        EXPECT_STREQ(i == 0 ? "int" : "float", field.GetTypeName());
        if (i > 0)
        {
            // Walk back one sibling.
            TypeTreeIterator prev = tree.Root().FirstChild();
            // Siblings are followed forwards only, so the one before field is found by walking
            // from the first child until the next one is field. This relies on field not being the
            // first child itself.
            while (!(prev.NextSibling() == field))
                prev = prev.NextSibling();
            field = prev;
        }
    }
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // A new object for each reader: values left by the previous reader could otherwise hide a
        // field that was not read.
        ScopedObject<WindZone> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(1, read->GetMode());
        EXPECT_EQ(7.0f, read->GetRadius());
        EXPECT_EQ(3.0f, read->GetWindMain());
        EXPECT_EQ(4.0f, read->GetWindTurbulence());
        EXPECT_EQ(0.25f, read->GetWindPulseMagnitude());
        EXPECT_EQ(0.5f, read->GetWindPulseFrequency());
    }

    // The five floats close the stream: NaN and infinities in each.
    dynamic_array<uint8_t> hostile = bytes;
    const float kHostile[5] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity()};
    // Overwrites the last 20 bytes, radius to pulse frequency in stored order, and leaves the mode
    // before them alone. It depends on the field order checked above and on nothing following the
    // floats.
    std::memcpy(hostile.data() + hostile.size() - sizeof(kHostile), kHostile, sizeof(kHostile));
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<WindZone> read;
        ASSERT_TRUE(ReadObjectBytes(*read, hostile, tree, reader));
        // The read still succeeds; a non-finite value becomes 0, not the default, which would be
        // 20 for the radius.
        EXPECT_EQ(0.0f, read->GetRadius());
        EXPECT_EQ(0.0f, read->GetWindMain());
        EXPECT_EQ(0.0f, read->GetWindTurbulence());
        EXPECT_EQ(0.0f, read->GetWindPulseMagnitude());
        EXPECT_EQ(0.0f, read->GetWindPulseFrequency());
    }

    // Finite values whose products overflow still give a finite force.
    WindZone& zone = MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0));
    // Close to the largest float, about 3.4e38. At time 0 the default pulse of 1.4995 takes the
    // product to about 4.5e38, beyond the range.
    zone.SetWindMain(3e38f);
    zone.SetWindTurbulence(3e38f);
    // A second zone along the same axis makes the sum overflow too: 3e38 + 3e38, even in the
    // direction query, which has no pulse.
    MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0)).SetWindMain(3e38f);
    const Vector4f force = ComputeWindZonesForce(GetWindZoneList(), Box(Vector3f(0, 0, 0)));
    for (float v : {force.x, force.y, force.z, force.w})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(ComputeWindZonesDirection(Box(Vector3f(0, 0, 0)), 0).z));
}

TEST_F(WindTest, AListedZoneThatBecomesSphericalIsFoundByTheLocalQuery)
{
    const AABB box = Box(Vector3f(3, 0, 4));
    WindZone& zone = MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0));
    zone.SetWindMain(2.0f);
    // The zone is already listed when its mode changes, so the query has to go by the mode it has
    // now, not the one it was enabled with. The box is 5 away, within the default radius of 20,
    // and gets (0.6, 0, 0.8) * 2.
    zone.SetMode(WindZone::kSpherical);
    ExpectVector(Vector4f(1.2f, 0, 1.6f, 0), Vector4f(ComputeWindZonesDirection(box, WindZone::kSpherical), 0));
    zone.SetMode(2);
    ExpectVector(Vector4f(), Vector4f(ComputeWindZonesDirection(box, WindZone::kSpherical), 0));
    // A read into the listed zone changes its mode the same way.
    ScopedObject<WindZone> stored;
    stored->SetMode(WindZone::kSpherical);
    stored->SetWindMain(2.0f);
    // The read replaces the fields of a zone that stays linked; the disabling afterwards must
    // still find and unlink it.
    ASSERT_TRUE(ReadObjectBytes(zone, WriteObjectBytes(*stored), ObjectTypeTree(*stored), Reader::Stream));
    ExpectVector(Vector4f(1.2f, 0, 1.6f, 0), Vector4f(ComputeWindZonesDirection(box, WindZone::kSpherical), 0));
    zone.SetEnabled(false);
    ExpectVector(Vector4f(), Vector4f(ComputeWindZonesDirection(box, WindZone::kSpherical), 0));
}

// The forward axis of a root is kept between queries: every change of the
// rotation or the parent must show in the next one.
TEST_F(WindTest, TheForwardAxisFollowsEveryChangeOfItsTransform)
{
    WindZone& zone = MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0));
    // With no pulse, no turbulence and the default main of 1, the force is the forward axis itself
    // with 0 in w, so it can be compared directly.
    zone.SetWindPulseMagnitude(0.0f);
    zone.SetWindTurbulence(0.0f);
    Transform& transform = zone.GetGameObject().GetComponentTransform();
    WindZone& other = MakeZone(WindZone::kSpherical, Vector3f(0, 0, 0));
    // This zone only lends its transform as a parent; disabled, it adds nothing to the force.
    other.SetEnabled(false);
    Transform& parent = other.GetGameObject().GetComponentTransform();
    const auto yaw = [](float degrees) {
        return AxisAngleToQuaternion(Vector3f(0.0f, 1.0f, 0.0f), degrees * 3.14159265f / 180.0f);
    };
    const AABB box = Box(Vector3f(5, 0, 5));
    // Asks both through the list and through the zone itself, so a stale axis shows on either
    // path. A failed ASSERT in here leaves only the lambda, and the test goes on.
    const auto expectForward = [&](const Vector3f& forward) {
        ExpectVector(Vector4f(forward, 0), ComputeWindZonesForce(GetWindZoneList(), box), 1e-5f);
        Vector4f wind;
        ASSERT_TRUE(zone.GetTreeWind(box, wind));
        ExpectVector(Vector4f(forward, 1), wind, 1e-5f);
    };
    expectForward(Vector3f(0, 0, 1));
    transform.SetRotation(yaw(90));
    expectForward(Vector3f(1, 0, 0));
    // Local rotation kept under a parent turned a quarter: half a turn in all.
    parent.SetRotation(yaw(90));
    // No options means the local rotation is kept, not the world one: 90 under 90 gives 180
    // degrees, which is -z.
    ASSERT_TRUE(transform.SetParent(&parent, Transform::kNoOptions));
    expectForward(Vector3f(0, 0, -1));
    parent.SetRotation(yaw(0));
    expectForward(Vector3f(1, 0, 0));
    // Two changes with no query between them: the quarter turn moves from the child to the parent,
    // so the world axis stays +x although both local rotations differ.
    parent.SetRotation(yaw(90));
    transform.SetLocalRotation(yaw(0));
    expectForward(Vector3f(1, 0, 0));
    // A root again with its local rotation, which differs from the one last seen as a root.
    ASSERT_TRUE(transform.SetParent(nullptr, Transform::kNoOptions));
    expectForward(Vector3f(0, 0, 1));
    transform.SetLocalRotation(yaw(-90));
    expectForward(Vector3f(-1, 0, 0));
}

// A component list not yet put in order (the transform after the zone), and a
// zone with no game object at all.
TEST_F(WindTest, ZonesFindTheirTransformWhereverItIsListed)
{
    WindZone& directional = MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0), 90.0f);
    WindZone& spherical = MakeZone(WindZone::kSpherical, Vector3f(3, 0, 0));
    for (WindZone* zone : {&directional, &spherical})
    {
        zone->SetWindPulseMagnitude(0.0f);
        zone->SetWindTurbulence(0.0f);
        GameObject::Container& entries = zone->GetGameObject().GetComponentContainerInternal();
        ASSERT_EQ(2u, entries.size());
        // MakeZone lists the transform first; after the swap the zone comes first, and looking
        // only at the first entry would miss the transform.
        std::swap(entries[0], entries[1]);
        ASSERT_NE(nullptr, zone->GetTransformPtr());
    }
    // The box is 3 away, so the attenuation is 1 - 0.09 = 0.91. The two winds oppose each other
    // and leave 0.09 along +x.
    spherical.SetRadius(10.0f);
    // Directional +x, and the sphere at (3, 0, 0) blowing towards -x at 0.91.
    ExpectVector(Vector4f(1.0f - 0.91f, 0, 0, 0), ComputeWindZonesForce(GetWindZoneList(), Box(Vector3f(0, 0, 0))),
                 1e-5f);
    ExpectVector(Vector4f(3, 0, 0, 0), Vector4f(spherical.GetZonePosition(), 0));
    for (WindZone* zone : {&directional, &spherical})
    {
        GameObject::Container& entries = zone->GetGameObject().GetComponentContainerInternal();
        // Puts the transform back in front before TearDown destroys the objects.
        std::swap(entries[0], entries[1]);
    }

    // With no transform to ask, the zone falls back to +z as its forward axis and the origin as
    // its position.
    ScopedObject<WindZone> detached;
    ExpectVector(Vector4f(0, 0, 1, 0), Vector4f(detached->GetForward(), 0));
    ExpectVector(Vector4f(), Vector4f(detached->GetZonePosition(), 0));
}

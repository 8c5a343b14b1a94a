// Markers and targets (kinds, defaults, pose caches, the re-orthonormalised
// pose, multi-marker members) and the target manager's registry, indexes
// and frame lists.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"

namespace
{
using namespace VRIX::FrameMarkers;

// Ids are tried at both ends of the accepted range, 0 and 511, and one step outside it. A refused
// id gives a null pointer, not a clamped marker.
TEST(Markers, KindsIdsAndDefaults)
{
    for (int32_t id : {0, 511})
    {
        std::unique_ptr<MarkerFrameSimpleId> frame(MarkerFrameSimpleId::create(id, 2));
        ASSERT_NE(frame, nullptr) << id;
        EXPECT_EQ(frame->markerId, id);
    }
    for (int32_t id : {512, -1})
    {
        EXPECT_EQ(MarkerFrameSimpleId::create(id, 2), nullptr) << id;
        EXPECT_EQ(MarkerSimpleId::create(id, 2), nullptr) << id;
    }
    std::unique_ptr<MarkerSimpleId> marker(MarkerSimpleId::create(7, 4));
    // isOfType answers for the marker's own type and its bases up the chain, but not for the
    // sibling kind checked after the loop.
    for (const char* name : {"MarkerSimpleId", "MarkerRectangle", "Marker", "BaseType"})
        EXPECT_TRUE(marker->isOfType(name)) << name;
    EXPECT_FALSE(marker->isOfType("MarkerFrameSimpleId"));
    EXPECT_TRUE(marker->followed);
    EXPECT_EQ(marker->flags, 0);
    // Three rows of four, with the translation in the last column: index 11 is z, so a new marker
    // sits 10 units along that axis.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 10};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(marker->data->pose[i], identity[i]) << i;
    // In 16.16 a value is multiplied by 65536: 10 becomes 0xA0000 and 1 becomes 0x10000.
    EXPECT_EQ(marker->data->fixedPose[11], 0xA0000);
    EXPECT_EQ(marker->data->fixedPose[0], 0x10000);
    // The size's model corners, float and 16.16.
    EXPECT_EQ(marker->data->modelCorners[0][0], -2);
    // Size 4 puts the corners 2 from the centre. They run from (-2, 2) through (2, 2) and (2, -2)
    // to (-2, -2), and the fixed-point copies keep that order.
    EXPECT_EQ(marker->data->modelCorners[0][1], 2);
    EXPECT_EQ(marker->data->modelCorners[2][0], 2);
    EXPECT_EQ(marker->data->modelCorners[2][1], -2);
    EXPECT_EQ(marker->data->fixedModelCorners[1][0], 2 << 16);
    EXPECT_EQ(marker->data->fixedModelCorners[3][1], -(2 << 16));
}

TEST(Markers, TargetPosesAndTheirCaches)
{
    std::unique_ptr<MarkerSimpleId> marker(MarkerSimpleId::create(1, 1));
    // The target only points at the marker, which the unique_ptr goes on owning; being declared
    // first, the marker outlives the target.
    TargetSingleMarker target("t", marker.get());
    EXPECT_EQ(marker->target, &target);
    EXPECT_EQ(target.positionSmoothing, 0.3f);
    EXPECT_EQ(target.predictionMilliseconds, 200);
    target.setSmoothing(100, 0.5f, 0.25f);
    EXPECT_EQ(target.predictionMilliseconds, 100);
    EXPECT_EQ(target.rotationSmoothing, 0.25f);
    // Rotation rows scaled by 2: the pose comes back unscaled, the
    // translation unchanged; the caches follow setPose.
    const float scaled[12] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3};
    // setPose takes rows of four with the translation at 3, 7 and 11, whereas getPose writes nine
    // rotation values and then the translation at 9 to 11.
    target.setPose(scaled);
    const float* t = target.getTranslation(false);
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[2], 3);
    // The first read fills the cache and clears the flag; the second returns the same storage.
    EXPECT_FALSE(target.translationDirty);
    EXPECT_EQ(target.getTranslation(false), t);
    float out[12];
    ASSERT_TRUE(target.getPose(out, false));
    const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
    // A quarter turn about z with a new translation. Had setPose left the caches marked as
    // current, the reads below would still give the old values.
    const float moved[12] = {0, -1, 0, 4, 1, 0, 0, 5, 0, 0, 1, 6};
    target.setPose(moved);
    EXPECT_EQ(target.getTranslation(false)[0], 4);
    // Element 2 is the quaternion's z: the sine of half of 90 degrees, about 0.7071.
    EXPECT_NEAR(target.getRotation(false)[2], std::sqrt(0.5f), 1e-6);
    // The filtered values are the filter's.
    target.filteredTranslation[0] = 9;
    // The raw x is still 4, so a 9 here shows that the filtered read bypasses the pose set above.
    EXPECT_EQ(target.getTranslation(true)[0], 9);
    ASSERT_TRUE(target.getPose(out, true));
    EXPECT_EQ(out[9], 9);
    EXPECT_NEAR(out[0], 1, 1e-6);  // the identity quaternion
}

TEST(Markers, MultiMarkerMembersInThePlaneAndByDirections)
{
    TargetMultiMarker target("multi");
    const float offset[3] = {5, 5, 1}, right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    // A marker of size 2 reaches 1 to each side of its offset, so corner 0 is (5 - 1, 5 + 1) = (4,
    // 6), at the offset's height of 1.
    ASSERT_TRUE(target.addMember(MarkerSimpleId::create(1, 2), offset, right, up, 0));
    const MultiMarkerMember& planar = target.members[0];
    const float corners[4][3] = {{4, 6, 1}, {6, 6, 1}, {6, 4, 1}, {4, 4, 1}};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(planar.corners[k][i], corners[k][i], 1e-6) << k << i;
    // With both directions in the plane the stored offset drops its z, though the corners above
    // keep it. The member added by directions below keeps z in its offset too.
    EXPECT_EQ(planar.offset[2], 0);
    EXPECT_EQ(planar.marker->target, &target);
    // A quarter turn in the plane.
    ASSERT_TRUE(target.addMember(MarkerSimpleId::create(2, 2), offset, right, up, 3.14159265f / 2));
    // The turn is counterclockwise: corner 0 starts at (-1, 1) from the offset, turns to (-1, -1)
    // and lands on (4, 4).
    EXPECT_NEAR(target.members[1].corners[0][0], 4, 1e-5);
    EXPECT_NEAR(target.members[1].corners[0][1], 4, 1e-5);
    // By directions: 88.85 degrees apart is taken, 12.6 is not.
    const float nearlyUp[3] = {0, 1, 0}, sideways[3] = {0, 0.02f, 1}, slanted[3] = {0.1f, 1, 0.2f};
    EXPECT_TRUE(target.addMember(MarkerSimpleId::create(3, 2), offset, sideways, nearlyUp, 0));
    EXPECT_EQ(target.members[2].angle, 0);
    EXPECT_EQ(target.members[2].offset[2], 1);
    // Directions this close to parallel are refused, as is a null marker, and neither leaves a
    // partial member behind: the count stays at three.
    EXPECT_FALSE(target.addMember(MarkerSimpleId::create(4, 2), offset, slanted, nearlyUp, 0));
    EXPECT_FALSE(target.addMember(nullptr, offset, right, up, 0));
    EXPECT_EQ(target.members.size(), 3u);
}

class Targets : public ::testing::Test
{
protected:
    // The fixture is built anew for each test, so names, indexes and frame lists start empty.
    TargetManagerDefault manager;
};

TEST_F(Targets, NamesAndIndexes)
{
    EXPECT_TRUE(manager.isOfType("TargetManager"));
    MarkerSimpleId* a = MarkerSimpleId::create(5, 1);
    TargetSingleMarker* first = manager.addMarker("a", a);
    ASSERT_NE(first, nullptr);
    // An empty or used name: nothing changes (the caller keeps the marker).
    MarkerSimpleId* spare = MarkerSimpleId::create(6, 1);
    EXPECT_EQ(manager.addMarker("", spare), nullptr);
    EXPECT_EQ(manager.addMarker("a", spare), nullptr);
    EXPECT_EQ(manager.addMarker(nullptr, spare), nullptr);
    // Only the refused marker is deleted here; the accepted ones are left to the manager.
    delete spare;
    EXPECT_EQ(manager.targets().size(), 1u);
    // The later of two equal ids wins the index.
    MarkerSimpleId* again = MarkerSimpleId::create(5, 1);
    ASSERT_NE(manager.addMarker("b", again), nullptr);
    // Two targets share id 5 but the index holds one entry per id, so the count is 1 although both
    // stay registered.
    EXPECT_EQ(manager.simpleIdCount(), 1u);
    EXPECT_EQ(manager.findSimpleId(5), again);
    EXPECT_EQ(manager.findSimpleId(4), nullptr);
    // The kinds are apart.
    MarkerFrameSimpleId* frame = MarkerFrameSimpleId::create(9, 1);
    ASSERT_NE(manager.addMarker("frame", frame), nullptr);
    EXPECT_EQ(manager.findSimpleId(9), nullptr);
    EXPECT_EQ(manager.findFrameSimpleId(9), frame);
    // Added out of order on purpose: with 9 already filed, a lookup of 77 must work whatever the
    // order of insertion.
    for (uint32_t id : {300u, 2u, 77u})
        manager.addMarker(("f" + std::to_string(id)).c_str(), MarkerFrameSimpleId::create(static_cast<int32_t>(id), 1));
    EXPECT_EQ(manager.frameSimpleIdCount(), 4u);
    EXPECT_EQ(static_cast<MarkerFrameSimpleId*>(manager.findFrameSimpleId(77))->markerId, 77);
    auto* pattern = new MarkerTemplate();
    ASSERT_NE(manager.addMarker("template", pattern), nullptr);
    EXPECT_EQ(manager.templateCount(), 1u);
    // Templates are reached by position, not by an id.
    EXPECT_EQ(manager.templateAt(0), pattern);
    // A multi-marker target files its members.
    auto* multi = new TargetMultiMarker("multi");
    const float o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, u[3] = {0, 1, 0};
    multi->addMember(MarkerSimpleId::create(40, 1), o, r, u, 0);
    EXPECT_TRUE(manager.addTarget(multi));
    EXPECT_FALSE(manager.addTarget(nullptr));
    EXPECT_NE(manager.findSimpleId(40), nullptr);
    // Removing the target also takes its members' ids out of the index, so 40 is no longer found.
    EXPECT_TRUE(manager.removeMultiTarget(multi));
    EXPECT_EQ(manager.findSimpleId(40), nullptr);
}

TEST_F(Targets, FrameListsAndRemovals)
{
    MarkerSimpleId* a = MarkerSimpleId::create(1, 1);
    MarkerSimpleId* b = MarkerSimpleId::create(2, 1);
    TargetSingleMarker* ta = manager.addMarker("a", a);
    manager.addMarker("b", b);
    auto* multi = new TargetMultiMarker("m");
    const float o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, u[3] = {0, 1, 0};
    multi->addMember(MarkerSimpleId::create(3, 1), o, r, u, 0);
    manager.addTarget(multi);
    Marker* member = multi->members[0].marker;

    MarkerSimpleId orphan;
    EXPECT_FALSE(manager.reportMarkerFound(&orphan));  // no target: filed nowhere
    // 0x104 has a bit in the low byte and one above it, so the check after beginFrame can tell a
    // partial clear from a full one.
    a->flags = 4 | 0x100;
    EXPECT_TRUE(manager.reportMarkerFound(a));
    // The marker's target decides the list: a lone marker goes to the single list, a member of a
    // multi-marker target to the multi list.
    EXPECT_TRUE(manager.reportMarkerFound(member));
    EXPECT_TRUE(manager.reportTargetFound(ta));
    EXPECT_TRUE(manager.reportTargetFound(ta));  // duplicates are not filtered
    EXPECT_EQ(manager.foundSingleMarkers().size(), 1u);
    EXPECT_EQ(manager.foundMultiMarkers().size(), 1u);
    EXPECT_EQ(manager.foundTargets().size(), 2u);
    // The found markers become the previous ones and the found lists start empty.
    manager.beginFrame();
    ASSERT_EQ(manager.previousSingleMarkers().size(), 1u);
    EXPECT_EQ(manager.previousSingleMarkers()[0], a);
    EXPECT_EQ(manager.previousMultiMarkers()[0], member);
    EXPECT_TRUE(manager.foundSingleMarkers().empty());
    EXPECT_TRUE(manager.foundTargets().empty());
    EXPECT_EQ(a->flags, 0x100);  // the low byte cleared
    // Nothing was reported in between, so the previous list empties too: the history is one frame
    // deep.
    manager.beginFrame();
    EXPECT_TRUE(manager.previousSingleMarkers().empty());

    // A target that is not registered: false, but its marker is unregistered
    // and it leaves the found targets.
    MarkerSimpleId* loose = MarkerSimpleId::create(2, 1);
    TargetSingleMarker outside("outside", loose);
    manager.reportTargetFound(&outside);
    EXPECT_FALSE(manager.removeTarget(&outside));
    // The index entry is removed by id, not by marker, so b loses its entry while its target stays
    // registered.
    EXPECT_EQ(manager.findSimpleId(2), nullptr);  // b's entry went with the same id
    EXPECT_TRUE(manager.foundTargets().empty());
    delete loose;
    EXPECT_TRUE(manager.removeTarget(ta));
    EXPECT_EQ(manager.findSimpleId(1), nullptr);
    // Of a, b and m only a was removed; the failed removal of the outside target did not touch the
    // registry.
    EXPECT_EQ(manager.targets().size(), 2u);
    // Member id 3 is still indexed at this point, so the zero count shows that clear empties the
    // index along with the targets.
    manager.clear();
    EXPECT_TRUE(manager.targets().empty());
    EXPECT_EQ(manager.simpleIdCount(), 0u);
}
}

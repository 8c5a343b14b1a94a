// A map's snapshot kept up to date in place (SLAMMapSnapshot::syncFrom) on
// the room's true keyframe maps: what a fresh snapshot and a cleared one
// hold, objects kept at their map slots through unchanged and changed
// synchronisations, a keyframe slot refilled by another keyframe, the normal
// a point's status names, and, after seeded random edits, a snapshot equal
// field by field to a plain copy of the map made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace snapshotsync
{
using namespace VRIX;
using orvex::test::SlamPose;

// A true map of the room seen from a few poses of the slow orbit, with a
// few map lines (no sightings) and extra points beside its tables.
struct RoomMap
{
    // Fills the map in a fixed order: calibration and poses first, since the fill uses them, then
    // three lines at x 0, 1 and 2 and two extra points at x 0 and 1. The tests rely on those
    // counts of three and two.
    explicit RoomMap(int32_t keyframes = 5)
    {
        camera = orvex::test::SlamCamera();
        map.calibration.assign(camera);
        const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 40);
        // Every eighth pose of the orbit is taken, so with 40 poses five keyframes stand at 0, 8,
        // 16, 24 and 32. The remainder wraps the index, and a sixth keyframe would be at pose 0
        // again.
        for (int32_t k = 0; k < keyframes; ++k)
            poses.push_back(orbit.poses[uint64_t(k) * 8 % orbit.poses.size()]);
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 64;
        truth = orvex::test::FillTrueKeyframeMap(map, orvex::test::SlamScene::Room(11), camera, poses, options);
        for (int i = 0; i < 3; ++i)
            addLine(float(i));
        for (int i = 0; i < 2; ++i)
            addExtraPoint(float(i));
    }

    void addLine(float offset)
    {
        SmartPtr<MapLine> line = map.lines.createLine(0, 1);
        const float point[3] = {offset, 0.5f, 2.0f}, direction[3] = {1, 0, 0};
        line->geometry.set(point, direction, true);
        line->geometry.setRange(-0.5f, 0.5f);
        line->state = MapLine::kStateConfirmed;
        map.lines.addLine(line);
    }

    // The point goes straight into the array and not through the point table, so no table slot is
    // given to it. Copies of extra points are therefore matched by their index in the array.
    void addExtraPoint(float offset)
    {
        SmartPtr<MapPoint> point(new MapPoint(0, 0, 1));
        point->position[0] = offset;
        point->position[2] = 3.0f;
        map.extraPoints.pushBack(point);
    }

    SLAMMap map{1, 1};
    CameraCalibration camera;
    std::vector<SlamPose> poses;
    orvex::test::TrueKeyframeMap truth;
};

// ---- the plain copy ------------------------------------------------------------------------

struct PlainSighting
{
    // The direction stays zero unless the sighting's keyframe is still in the map; the other
    // values are taken over in either case.
    float image[2], normalised[2], bearing[3], direction[3], value;
    // Kept even when the keyframe has left the map. It stays the default handle only for a
    // sighting without any keyframe.
    KeyframeHandle keyframeHandle;
    const Keyframe* keyframe;  // the live keyframe the copy must link to
    uint8_t valid;
};

struct PlainPoint
{
    // A bare address for comparing identity. It holds no reference, so taking a plain copy does
    // not disturb the reference counts that some tests check, and it is good only while the map
    // keeps the point.
    const MapPoint* source;
    MapPointHandle handle;
    float position[3], geometry[9], value, normal[3], normalEstimate[3], depthPoint[3], depthNormal[3];
    int32_t status, state, firstFlag;
    uint8_t valid, secondFlag, depthSampled;
    // Counts all live observations, also those left out of the sightings below. Two sightings from
    // one keyframe give a count of 2 but a single entry in the list.
    uint64_t observationCount;
    int64_t count;
    std::vector<PlainSighting> sightings;
};

struct PlainLine
{
    const MapLine* source;
    MapLineHandle handle;
    Line3D geometry;
    int32_t state;
    uint8_t valid;
    uint64_t observationCount, sightings;
};

// The expected content of a snapshot, gathered without any of the snapshot's own code. The ordered
// maps walk their slots upwards, and the check of the snapshot's brief point list depends on that
// order.
struct PlainCopy
{
    std::map<uint16_t, const Keyframe*> keyframes;  // by slot
    std::map<uint32_t, PlainPoint> points;         // by slot
    std::map<uint32_t, PlainLine> lines;           // by slot
    std::vector<PlainPoint> extraPoints;
    const KitRefCounted *relocalisationData, *auxiliaryObject, *voxelGrid, *projectedLines;
    float focal[2];
    std::vector<RemovedCameraPose> removedPoses;
    int32_t revision, gbaRevision;
    uint16_t id, generation;
    int64_t modified;
    uint64_t keyframeCount, pointCount;
};

// Works out what a snapshot should hold for one point, for table points and extra points alike.
// The map is needed to decide which sightings still have a keyframe to link to.
PlainPoint CopyPoint(MapPoint& p, SLAMMap& map)
{
    PlainPoint c{};
    c.source = &p;
    c.handle = p.handle;
    std::memcpy(c.position, p.position, sizeof(c.position));
    std::memcpy(c.geometry, p.geometry, sizeof(c.geometry));
    c.value = p.value;
    // Must come before the normal is chosen, because the choice may point into this estimate.
    p.binNormal(c.normalEstimate);
    c.status = p.status;
    // The normal the status names: none below 1 and at 3 and 4.
    const float zero[3] = {0, 0, 0};
    // Status 7 takes the point's stored normal, status 2 the estimate, and 0, 3, 4 or -1 the zero
    // vector.
    const float* normal = c.status >= 5 ? p.normal : (c.status == 1 || c.status == 2) ? c.normalEstimate : zero;
    std::memcpy(c.normal, normal, sizeof(c.normal));
    c.state = p.state;
    c.firstFlag = p.firstFlag;
    c.valid = p.valid;
    c.secondFlag = p.secondFlag;
    c.depthSampled = p.depthSampled;
    std::memcpy(c.depthPoint, p.depthPoint, sizeof(c.depthPoint));
    std::memcpy(c.depthNormal, p.depthNormal, sizeof(c.depthNormal));
    c.observationCount = p.observations.liveCount();
    c.count = int64_t(p.activeObservations);
    // Keyframes met so far in this point's sightings. They are compared by address, and the first
    // sighting in the walk is the one that stays.
    std::vector<const Keyframe*> seen;
    p.observations.forEach([&](const Observation* o) {
        PlainSighting s{};
        std::memcpy(s.image, o->image, sizeof(s.image));
        std::memcpy(s.normalised, o->normalised, sizeof(s.normalised));
        std::memcpy(s.bearing, o->bearing, sizeof(s.bearing));
        s.value = o->value;
        s.valid = o->active;
        const Keyframe* k = o->keyframe.get();
        // A sighting without a keyframe is still listed, with a default handle, a zero direction
        // and no link.
        if (k != nullptr)
        {
            // The handle is stored before the test for duplicates. Leaving the lambda there skips
            // this one sighting and the walk goes on with the next.
            s.keyframeHandle = k->handle;
            // One sighting per keyframe of the map.
            if (k->handle.slotValid() && std::find(seen.begin(), seen.end(), k) != seen.end())
                return;
            seen.push_back(k);
            // Comparing the address as well as looking up the handle makes sure the map still
            // holds this very keyframe. One that was removed, or whose slot now belongs to
            // another, gets neither a link nor a direction.
            if (map.findKeyframe(k->handle) == k)
            {
                s.keyframe = k;
                // The vector runs from the camera centre to the point. The result is later
                // compared exactly, so a change in how it is rounded here, such as summing in
                // another order, can fail the test though the geometry is right.
                const float d[3] = {p.position[0] - k->pose.centre[0], p.position[1] - k->pose.centre[1],
                                    p.position[2] - k->pose.centre[2]};
                const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // A point lying exactly on the camera centre has length 0 and gets a zero
                // direction instead of a division by zero.
                for (int i = 0; i < 3; ++i)
                    s.direction[i] = n > 0 ? d[i] / n : 0.0f;
            }
        }
        c.sightings.push_back(s);
    });
    return c;
}

// Reads the live map, so it must be called after Sync and before the next edit. Sync renews the
// modification time and the summary, and a copy taken earlier would hold the old ones.
PlainCopy CopyPlainly(SLAMMap& map)
{
    PlainCopy c{};
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { c.keyframes[k->handle.slot] = k.get(); });
    map.points.forEach([&](const SmartPtr<MapPoint>& p) { c.points[p->handle.slot] = CopyPoint(*p, map); });
    map.lines.forEach([&](const SmartPtr<MapLine>& l) {
        // The values are given by position, so they must follow the order of the fields in
        // PlainLine. For the sightings only their number is kept.
        c.lines[l->handle.slot] = PlainLine{l.get(), l->handle, l->geometry, l->state, l->valid,
                                            l->observationCount, l->observations.liveCount()};
    });
    for (const SmartPtr<MapPoint>& p : map.extraPoints)
        c.extraPoints.push_back(CopyPoint(*p, map));
    c.relocalisationData = map.relocalisationData.get();
    c.auxiliaryObject = map.auxiliaryObject.get();
    c.voxelGrid = map.voxelGrid.get();
    c.projectedLines = map.projectedLines.get();
    c.focal[0] = map.calibration.focalX;
    c.focal[1] = map.calibration.focalY;
    c.removedPoses.assign(map.keyframes.removedCameraPoses.begin(), map.keyframes.removedCameraPoses.end());
    c.revision = map.revision();
    c.gbaRevision = map.gbaRevision();
    c.id = map.id();
    c.generation = map.generation();
    c.modified = map.modificationTime().toNanoseconds();
    // These counts come from the map's stored summary and not from the tables, so they are as
    // fresh as the last refreshSummary.
    c.keyframeCount = map.info().keyframeCount;
    c.pointCount = map.info().pointCount;
    return c;
}

// Compares element by element and exactly, without a tolerance: the snapshot is expected to carry
// the same values, not close ones. The arguments are evaluated again for each element, so they
// must have no side effects.
#define EXPECT_FLOATS_EQ(a, b, n)                                 \
    for (int i_ = 0; i_ < (n); ++i_)                              \
    {                                                             \
        EXPECT_EQ((a)[i_], (b)[i_]) << #a << "[" << i_ << "]"; \
    }

// Compares one copy with its plain counterpart. A failed ASSERT leaves only this function, so the
// caller goes on with the next point.
void ExpectPoint(const MapPointSnapshot& s, const PlainPoint& c, SLAMMapSnapshot& snapshot)
{
    SCOPED_TRACE(testing::Message() << "point " << c.handle.slot << "/" << c.handle.id);
    EXPECT_EQ(s.source.get(), c.source);
    EXPECT_EQ(s.handle, c.handle);
    EXPECT_FLOATS_EQ(s.position, c.position, 3);
    EXPECT_FLOATS_EQ(s.geometry, c.geometry, 9);
    EXPECT_EQ(s.value, c.value);
    EXPECT_FLOATS_EQ(s.normal, c.normal, 3);
    EXPECT_FLOATS_EQ(s.normalEstimate, c.normalEstimate, 3);
    EXPECT_EQ(s.normalStatus, c.status);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.firstFlag, c.firstFlag);
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.secondFlag, c.secondFlag);
    EXPECT_EQ(s.depthSampled, c.depthSampled);
    EXPECT_FLOATS_EQ(s.depthPoint, c.depthPoint, 3);
    EXPECT_FLOATS_EQ(s.depthNormal, c.depthNormal, 3);
    EXPECT_EQ(s.observationCount, c.observationCount);
    EXPECT_EQ(s.count, c.count);
    // Fatal, because the loop below indexes both lists up to the expected size and would run past
    // the end of a shorter one.
    ASSERT_EQ(s.observations.size(), c.sightings.size());
    // Sightings are paired by index, so the snapshot must list them in the order in which the
    // point's own observations are walked.
    for (uint64_t i = 0; i < c.sightings.size(); ++i)
    {
        SCOPED_TRACE(i);
        const SnapshotObservation& o = s.observations[i];
        const PlainSighting& p = c.sightings[i];
        EXPECT_FLOATS_EQ(o.image, p.image, 2);
        EXPECT_FLOATS_EQ(o.normalised, p.normalised, 2);
        EXPECT_FLOATS_EQ(o.bearing, p.bearing, 3);
        EXPECT_FLOATS_EQ(o.direction, p.direction, 3);
        EXPECT_EQ(o.value, p.value);
        EXPECT_EQ(o.valid, p.valid);
        EXPECT_EQ(o.keyframeHandle, p.keyframeHandle);
        // Linked to the snapshot's copy of that keyframe, or to none.
        EXPECT_EQ(o.keyframe, p.keyframe != nullptr ? snapshot.keyframes.find(p.keyframe->handle).get() : nullptr);
    }
}

// For each table the number of entries is compared first and then each expected slot is looked up.
// Equal numbers with every expected slot found leave no room for a stale entry elsewhere in the
// snapshot.
void ExpectSnapshotEquals(SLAMMapSnapshot& s, const PlainCopy& c)
{
    ASSERT_EQ(s.keyframes.liveCount(), c.keyframes.size());
    for (const auto& [slot, live] : c.keyframes)
    {
        SCOPED_TRACE(testing::Message() << "keyframe slot " << slot);
        const SnapshotKeyframe* k = s.keyframes.at(slot).get();
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->handle, live->handle);
        // Images, pyramid and features are compared by address: the snapshot must share the
        // keyframe's objects, not hold equal duplicates of them.
        EXPECT_EQ(k->pyramid.get(), live->pyramid.get());
        EXPECT_EQ(k->depthImage.get(), live->depthImage.get());
        EXPECT_EQ(k->colourImage.get(), live->colourImage.get());
        EXPECT_EQ(k->features.get(), live->features.get());
        // Compared byte by byte, which is stricter than comparing the floats: 0 and -0 would count
        // as different.
        EXPECT_EQ(std::memcmp(&k->pose, &live->pose, sizeof(KeyframePose)), 0);
        EXPECT_EQ(k->calibration.focalX, live->calibration.focalX);
        EXPECT_EQ(k->baseCalibration.focalY, live->baseCalibration.focalY);
        EXPECT_EQ(k->timestamp.toNanoseconds(), live->timestamp.toNanoseconds());
        EXPECT_EQ(k->flags, live->flags);
        EXPECT_EQ(k->activeObservations, live->activeObservations);
        EXPECT_EQ(k->group, live->group);
    }
    ASSERT_EQ(s.pointTable.liveCount(), c.points.size());
    ASSERT_EQ(s.points.size(), c.points.size());
    // Runs along the brief list while the loop walks the slots upwards. The brief list must
    // therefore be packed without gaps and sorted by slot: with live slots 0, 2 and 5, its entries
    // 0, 1 and 2 belong to them.
    uint64_t summary = 0;
    for (const auto& [slot, plain] : c.points)
    {
        const MapPointSnapshot* p = s.pointTable.at(slot);
        ASSERT_NE(p, nullptr) << slot;
        ExpectPoint(*p, plain, s);
        const SnapshotPoint& brief = s.points[summary++];
        EXPECT_EQ(brief.handle, plain.handle);
        EXPECT_FLOATS_EQ(brief.position, plain.position, 3);
    }
    ASSERT_EQ(s.lines.liveCount(), c.lines.size());
    for (const auto& [slot, plain] : c.lines)
    {
        SCOPED_TRACE(testing::Message() << "line slot " << slot);
        const MapLineSnapshot* l = s.lines.at(slot);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->source.get(), plain.source);
        EXPECT_EQ(l->handle, plain.handle);
        EXPECT_EQ(l->state, plain.state);
        EXPECT_EQ(l->valid, plain.valid);
        EXPECT_EQ(l->observationCount, plain.observationCount);
        EXPECT_EQ(l->observations.liveCount(), plain.sightings);
        EXPECT_FLOATS_EQ(l->geometry.start, plain.geometry.start, 3);
        EXPECT_FLOATS_EQ(l->geometry.end, plain.geometry.end, 3);
    }
    ASSERT_EQ(s.extraPoints.size(), c.extraPoints.size());
    for (uint64_t i = 0; i < c.extraPoints.size(); ++i)
        ExpectPoint(*s.extraPoints[i], c.extraPoints[i], s);
    EXPECT_EQ(s.relocalisationData.get(), c.relocalisationData);
    EXPECT_EQ(s.auxiliaryObject.get(), c.auxiliaryObject);
    EXPECT_EQ(s.voxelGrid.get(), c.voxelGrid);
    EXPECT_EQ(static_cast<const KitRefCounted*>(s.projectedLines.get()), c.projectedLines);
    EXPECT_EQ(s.calibration.focalX, c.focal[0]);
    EXPECT_EQ(s.calibration.focalY, c.focal[1]);
    ASSERT_EQ(s.removedCameraPoses.size(), c.removedPoses.size());
    // The removed poses are a list with an order of its own, so entry i must match entry i in
    // every byte.
    for (uint64_t i = 0; i < c.removedPoses.size(); ++i)
        EXPECT_EQ(std::memcmp(&s.removedCameraPoses[i], &c.removedPoses[i], sizeof(RemovedCameraPose)), 0) << i;
    EXPECT_EQ(s.revision, c.revision);
    EXPECT_EQ(s.gbaRevision, c.gbaRevision);
    EXPECT_EQ(s.mapId, c.id);
    EXPECT_EQ(s.generation, c.generation);
    EXPECT_EQ(s.modificationTime.toNanoseconds(), c.modified);
    EXPECT_EQ(s.info.keyframeCount, c.keyframeCount);
    EXPECT_EQ(s.info.pointCount, c.pointCount);
}

// Publishes the map's changes as the store does, then synchronises.
void Sync(SLAMMapSnapshot& snapshot, SLAMMap& map)
{
    // The tests write many fields of the map directly, so the change is announced and the summary
    // counts are renewed here before the snapshot reads them. Synchronising first would leave the
    // snapshot with the previous time and counts.
    SLAMMap::markModified(&map, 0);
    SLAMMap::refreshSummary(&map);
    ASSERT_TRUE(snapshot.syncFrom(map));
}

// Every copy of the snapshot by the address it has now.
struct HeldObjects
{
    // Notes addresses only and takes no references, so it neither keeps an old copy alive nor
    // changes a count. The addresses are compared and never followed, as the copies may be gone by
    // then.
    explicit HeldObjects(const SLAMMapSnapshot& s)
    {
        s.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& k) { keyframes[k->handle.slot] = {k->handle, k.get()}; });
        s.pointTable.forEach([&](const MapPointSnapshot* p) { points[p->handle.slot] = {p->handle, p}; });
        s.lines.forEach([&](const MapLineSnapshot* l) { lines[l->handle.slot] = {l->handle, l}; });
    }
    // The handle is stored beside the address because a slot alone does not tell whether it still
    // holds the same item.
    std::map<uint32_t, std::pair<KeyframeHandle, const void*>> keyframes;
    std::map<uint32_t, std::pair<MapPointHandle, const void*>> points;
    std::map<uint32_t, std::pair<MapLineHandle, const void*>> lines;
};

// The copies of items the map still holds under the same handle stayed
// where they were.
template<class Held>
void ExpectKeptWhereStillHeld(const Held& before, const Held& after, const char* what)
{
    // Slots filled for the first time and slots whose handle has changed are passed over, since a
    // new copy is right there. Only an item with the same slot and handle must have the same
    // address.
    for (const auto& [slot, entry] : after)
    {
        const auto old = before.find(slot);
        if (old != before.end() && old->second.first == entry.first)
        {
            EXPECT_EQ(old->second.second, entry.second) << what << " slot " << slot;
        }
    }
}

// ---- the tests -----------------------------------------------------------------------------

TEST(MapSnapshotSync, AFreshAndAClearedSnapshotHoldNothingAndAreModifiedNow)
{
    // Taken before the snapshot is built, so the snapshot's own time can be compared with it as a
    // lower bound.
    const int64_t before = KitTimestamp::now().toNanoseconds();
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    const auto expectEmpty = [&](int64_t since) {
        EXPECT_EQ(snapshot->keyframes.liveCount(), 0u);
        EXPECT_EQ(snapshot->pointTable.liveCount(), 0u);
        EXPECT_EQ(snapshot->lines.liveCount(), 0u);
        EXPECT_TRUE(snapshot->points.empty());
        EXPECT_TRUE(snapshot->extraPoints.empty());
        EXPECT_FALSE(snapshot->relocalisationData || snapshot->voxelGrid || snapshot->projectedLines);
        EXPECT_EQ(snapshot->revision, 0);
        EXPECT_EQ(snapshot->gbaRevision, 0);
        EXPECT_EQ(snapshot->mapId, 0);
        EXPECT_EQ(snapshot->generation, 0);
        EXPECT_EQ(snapshot->info.scale, 1.0f);
        EXPECT_GE(snapshot->modificationTime.toNanoseconds(), since);
        // The tables' null entries: every half all ones.
        EXPECT_EQ(snapshot->keyframes.cachedHandle(), KeyframeHandle());
        EXPECT_EQ(snapshot->keyframes.find(KeyframeHandle()).get(), nullptr);
        // In a filled map slot 0 with id 0 names a real point, unlike the default handle. Finding
        // nothing under it shows that the empty table does not answer with a leftover entry.
        EXPECT_EQ(snapshot->pointTable.find(MapPointHandle{0, 0}), nullptr);
    };
    expectEmpty(before);
    const MapPointSnapshot unfilled;
    EXPECT_EQ(unfilled.state, 103);
    EXPECT_EQ(unfilled.valid, 1);
    EXPECT_EQ(unfilled.handle, MapPointHandle());

    RoomMap room(3);
    Sync(*snapshot, room.map);
    ASSERT_GT(snapshot->pointTable.liveCount(), 20u);
    ASSERT_EQ(snapshot->extraPoints.size(), 2u);
    // The address stays good after the snapshot is cleared, because the map still holds the point.
    MapPoint* first = snapshot->pointTable.at(0)->source.get();
    // This count includes the snapshot's reference. It must be one lower after the first clear and
    // stay there after the second, so a reference is given back once and not twice.
    const int32_t held = first->getRefCount();
    // Twice: the same empty state; the calibration stays, the map's points
    // are let go.
    for (int round = 0; round < 2; ++round)
    {
        // Read anew in each round, so that the second clear has to renew the modification time as
        // well.
        const int64_t since = KitTimestamp::now().toNanoseconds();
        snapshot->clear();
        expectEmpty(since);
        EXPECT_EQ(snapshot->calibration.focalX, room.camera.focalX);
        EXPECT_EQ(first->getRefCount(), held - 1);
    }
    // Filled again from empty.
    Sync(*snapshot, room.map);
    ExpectSnapshotEquals(*snapshot, CopyPlainly(room.map));
}

// An unchanged map synchronised again leaves every keyframe, point and line
// copy in place (their contents rewritten) and holds each shared object
// once; a changed shared object is swapped.
TEST(MapSnapshotSync, AnUnchangedMapKeepsEveryObjectInPlace)
{
    RoomMap room;
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    Sync(*snapshot, room.map);
    ExpectSnapshotEquals(*snapshot, CopyPlainly(room.map));
    const HeldObjects first(*snapshot);
    ASSERT_EQ(first.keyframes.size(), 5u);
    ASSERT_EQ(first.lines.size(), 3u);
    // Extra points have no slot to be found by, so their staying in place is checked through the
    // address of the first one.
    const MapPointSnapshot* extra = snapshot->extraPoints[0];
    // The first synchronisation has already added the snapshot's reference, so the second must
    // leave this number as it is. A rise would mean that a reference is leaked at each
    // synchronisation.
    const int32_t references = room.map.relocalisationData->getRefCount();
    Sync(*snapshot, room.map);
    ExpectSnapshotEquals(*snapshot, CopyPlainly(room.map));
    const HeldObjects second(*snapshot);
    EXPECT_EQ(first.keyframes, second.keyframes);
    EXPECT_EQ(first.points, second.points);
    EXPECT_EQ(first.lines, second.lines);
    EXPECT_EQ(snapshot->extraPoints[0], extra);
    EXPECT_EQ(room.map.relocalisationData->getRefCount(), references);

    SmartPtr<KitRefCounted> grid(new KitRefCounted());
    room.map.voxelGrid = grid;
    Sync(*snapshot, room.map);
    EXPECT_EQ(snapshot->voxelGrid.get(), grid.get());
    EXPECT_EQ(grid->getRefCount(), 3);  // the test's, the map's, the snapshot's
    // With the map's reference gone, the next synchronisation must drop the snapshot's as well.
    // The count falls from 3 to 1, the test's own.
    room.map.voxelGrid = nullptr;
    Sync(*snapshot, room.map);
    EXPECT_EQ(grid->getRefCount(), 1);
}

// A keyframe removed from the map and another inserted into its slot (with
// its own id): the old copy leaves the snapshot, a new one takes the slot;
// the points it observed no longer link to it.
TEST(MapSnapshotSync, AKeyframeSlotRefilledByAnotherGetsANewCopy)
{
    RoomMap room;
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    Sync(*snapshot, room.map);
    Keyframe* live = room.map.keyframes.at(2).get();
    ASSERT_NE(live, nullptr);
    // Copied by value, because the live keyframe may no longer exist once it has been removed from
    // the map.
    const KeyframeHandle removed = live->handle;
    // Holding the old copy keeps its memory in use, so the new copy cannot be given the same
    // address. Without this the comparison of the two addresses further down would prove nothing.
    SmartPtr<SnapshotKeyframe> old = snapshot->keyframes.at(2);
    ASSERT_TRUE(old);
    ASSERT_TRUE(room.map.keyframes.remove(removed));
    SmartPtr<Keyframe> replacement = room.map.keyframes.createKeyframe(
        nullptr, nullptr, nullptr, nullptr, room.camera, room.poses[0].m, nullptr, 0);
    ASSERT_TRUE(replacement && room.map.keyframes.add(replacement));
    // Slot and id are both checked, because the case needs the same slot under another id. A
    // snapshot that compared slots alone would wrongly keep the old copy.
    ASSERT_EQ(replacement->handle.slot, 2u);
    ASSERT_NE(replacement->handle.id, removed.id);
    Sync(*snapshot, room.map);
    EXPECT_EQ(old->getRefCount(), 1);  // only the test holds it now
    const SnapshotKeyframe* fresh = snapshot->keyframes.at(2).get();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old.get());
    EXPECT_EQ(fresh->handle, replacement->handle);
    // The slot is occupied again, so this lookup can fail only because the id no longer matches.
    EXPECT_EQ(snapshot->keyframes.find(removed).get(), nullptr);
    snapshot->pointTable.forEach([&](const MapPointSnapshot* p) {
        for (const SnapshotObservation& o : p->observations)
            EXPECT_NE(o.keyframe, old.get());
    });
    ExpectSnapshotEquals(*snapshot, CopyPlainly(room.map));
}

// The normal a copy carries by its point's status: its own from 5, the
// estimate of its view directions at 1 and 2 (though it stores another),
// none at 0, 3, 4 and below 0, which readers take as "no normal".
TEST(MapSnapshotSync, APointsNormalIsTheOneItsStatusNames)
{
    RoomMap room(3);
    MapPoint* point = room.map.points.findMapPoint(MapPointHandle{0, 0}).get();
    ASSERT_NE(point, nullptr);
    // The stored normal and the view direction are both of unit length and point well apart, so
    // that the estimate ends up far from the stored normal.
    const float own[3] = {0.6f, 0.0f, -0.8f}, seen[3] = {0.0f, -1.0f, 0.0f};
    std::memcpy(point->normal, own, sizeof(own));
    point->addViewDirection(seen);
    float estimate[3];
    point->binNormal(estimate);
    // Makes sure that the two candidates really differ. If they were nearly equal, the cases below
    // could not tell which of them was copied.
    ASSERT_GT(std::fabs(estimate[0] - own[0]) + std::fabs(estimate[1] - own[1]) + std::fabs(estimate[2] - own[2]), 0.5f);
    const float none[3] = {0, 0, 0};
    // One snapshot serves all the cases in this order. Going from 10 to 2 must replace the stored
    // normal by the estimate, and going from 1 to 0 must clear it, so a value left over from the
    // case before is noticed.
    const struct
    {
        int32_t status;
        const float* normal;
    } cases[] = {{5, own}, {7, own}, {10, own}, {2, estimate}, {1, estimate},
                 {0, none}, {3, none},  {4, none},  {-1, none}};
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        point->status = c.status;
        Sync(*snapshot, room.map);
        const MapPointSnapshot* copy = snapshot->pointTable.at(point->handle.slot);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->normalStatus, c.status);
        EXPECT_FLOATS_EQ(copy->normal, c.normal, 3);
        // The estimate is carried whatever the status is; only the normal depends on it.
        EXPECT_FLOATS_EQ(copy->normalEstimate, estimate, 3);
    }
    // A reader's view direction reaches the live point's estimate.
    point->status = 0;
    Sync(*snapshot, room.map);
    // A position two units from the point along y, not a direction: the snapshot's
    // addViewDirection is given a place, while the live point's is given a unit vector.
    const float centre[3] = {point->position[0], point->position[1] + 2.0f, point->position[2]};
    snapshot->pointTable.at(point->handle.slot)->addViewDirection(centre);
    // The call was made on the copy, yet the live point's status moves from 0 to 2, so the copy
    // has passed it on to its source.
    EXPECT_EQ(point->status, 2);
}

// Copies sit at their map slots under the map's handles: a point in slot 7
// of the map lands in slot 7 of the snapshot though slots below it are free
// there, and a second sighting from one keyframe is left out.
TEST(MapSnapshotSync, CopiesSitAtTheirMapSlots)
{
    RoomMap room(3);
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    // Gathered from the untouched table, where the test counts on the handle at index n belonging
    // to slot n.
    std::vector<MapPointHandle> handles;
    room.map.points.forEach([&](const SmartPtr<MapPoint>& p) { handles.push_back(p->handle); });
    ASSERT_GT(handles.size(), 8u);
    // The map's slots 0-7 filled, the snapshot's emptied below 7.
    for (uint32_t slot = 0; slot < 7; ++slot)
        ASSERT_TRUE(room.map.points.removePoint(handles[slot]));
    // Empties slots 0 to 6 of the snapshot while slot 7 is still held, which sets up free slots
    // below the one to be refilled.
    Sync(*snapshot, room.map);
    EXPECT_EQ(snapshot->pointTable.at(3), nullptr);
    // Freed last on purpose: the table hands out the most recently freed slot first, so the new
    // point gets slot 7 and not one of the free slots below it.
    ASSERT_TRUE(room.map.points.removePoint(handles[7]));
    SmartPtr<MapPoint> seventh = room.map.points.createPoint(0, 0, 1);
    ASSERT_TRUE(room.map.points.addPoint(seventh));
    ASSERT_EQ(seventh->handle.slot, 7u);
    Keyframe* keyframe = room.map.keyframes.at(1).get();
    const float pixel[2] = {100, 100}, other[2] = {120, 90};
    ASSERT_TRUE(orvex::test::RecordObservation(*seventh, *keyframe, pixel));
    // A second sighting from the same keyframe at another pixel. The pixels differ so that the
    // check below can tell which was kept: the first, with x 100 and not 120.
    ASSERT_TRUE(orvex::test::RecordObservation(*seventh, *keyframe, other));
    Sync(*snapshot, room.map);
    const MapPointSnapshot* copy = snapshot->pointTable.at(7);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->handle, seventh->handle);
    EXPECT_EQ(snapshot->pointTable.find(seventh->handle), copy);
    // The copy must also be found by its id alone, without help from the slot.
    EXPECT_EQ(snapshot->pointTable.find(MapPointHandle::idOnly(seventh->handle.id)), copy);
    ASSERT_EQ(copy->observations.size(), 1u);
    EXPECT_EQ(copy->observations[0].image[0], pixel[0]);
    // The count follows the live point and still includes the sighting that was left out, so it
    // may exceed the length of the list.
    EXPECT_EQ(copy->observationCount, 2u);
    for (uint32_t slot = 0; slot < 7; ++slot)
        EXPECT_EQ(snapshot->pointTable.at(slot), nullptr) << slot;
    ExpectSnapshotEquals(*snapshot, CopyPlainly(room.map));
}

// Seeded random edits (1,000 of them: points inserted, removed, refreshed and
// put into freed slots, keyframes removed and added, lines, extra points and
// shared objects changed), synchronised every few edits: the snapshot always
// equals the plain copy, and every copy of an item the map kept stayed in
// place.
TEST(MapSnapshotSync, AfterRandomEditsTheSnapshotEqualsAPlainCopy)
{
    RoomMap room;
    SLAMMap& map = room.map;
    // A fixed seed repeats the same edits with the same standard library. The distributions may
    // draw differently in another library, and adding or moving a draw changes all the edits after
    // it.
    std::mt19937 random(20240611);
    const auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    // Gives 0 to n - 1. The argument must not be 0, as n - 1 would then wrap round to the largest
    // value and the result would be no index at all.
    const auto below = [&](uint64_t n) { return uint64_t(std::uniform_int_distribution<uint64_t>(0, n - 1)(random)); };
    // Returns counted references, so a point chosen from the list stays alive even if the edit
    // removes it from the map.
    const auto livePoints = [&] {
        std::vector<SmartPtr<MapPoint>> points;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) { points.push_back(p); });
        return points;
    };
    const auto liveKeyframes = [&] {
        std::vector<SmartPtr<Keyframe>> keyframes;
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.push_back(k); });
        return keyframes;
    };
    // Holds values from each range the normal's choice tells apart: below 1, 1 and 2, 3 and 4, and
    // from 5 on.
    const int32_t statuses[] = {-1, 0, 1, 2, 3, 4, 5, 7, 10};
    const auto randomise = [&](MapPoint& p) {
        for (float& v : p.position)
            v += uniform(-0.01f, 0.01f);
        for (float& v : p.geometry)
            v = uniform(-1, 1);
        p.value = uniform(0, 1);
        p.status = statuses[below(9)];
        p.normal[0] = uniform(-1, 1);
        p.firstFlag = int32_t(below(3));
        p.secondFlag = uint8_t(below(2));
        p.valid = uint8_t(below(5) != 0);
        p.state = below(2) == 0 ? MapPoint::kStateBuilt : MapPoint::kStateDensified;
        p.depthSampled = uint8_t(below(2));
        p.depthPoint[1] = uniform(0, 2);
        const float direction[3] = {uniform(-1, 1), uniform(-1, 1), 1.0f};
        // The third component is fixed at 1, so the length is at least 1 and the division below is
        // always defined.
        const float n = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + 1.0f);
        const float unit[3] = {direction[0] / n, direction[1] / n, direction[2] / n};
        // Comes after the status was drawn and may change it, as a view direction does to a point
        // of status 0. The plain copy reads the status from the point later, so the result is what
        // gets compared.
        p.addViewDirection(unit);
    };
    // The keyframe may be one the point has already been seen from, which brings up the case of a
    // repeated sighting that the copies must leave out.
    const auto observe = [&](MapPoint& p, Keyframe& k) {
        const float pixel[2] = {uniform(10, 630), uniform(10, 470)};
        orvex::test::RecordObservation(p, k, pixel);
    };

    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    Sync(*snapshot, map);
    HeldObjects held(*snapshot);
    uint64_t refilled = 0, syncs = 0;
    for (int edit = 1; edit <= 1000; ++edit)
    {
        // A number from 0 to 99 that picks the edit by its share: 25 in 100 insert a point, for
        // instance. A guard that fails passes the draw on, so with 30 points or fewer the draws 25
        // to 44 refresh a point, and with three keyframes or fewer 80 to 84 add one. Neither table
        // can run empty this way.
        const uint64_t kind = below(100);
        std::vector<SmartPtr<MapPoint>> points = livePoints();
        if (kind < 25)
        {
            // A new point, in the last freed slot when there is one.
            SmartPtr<MapPoint> p = map.points.createPoint(0, 0, 1);
            ASSERT_TRUE(p);
            const MapPoint& near = *points[below(points.size())];
            std::memcpy(p->position, near.position, sizeof(p->position));
            randomise(*p);
            const std::vector<SmartPtr<Keyframe>> keyframes = liveKeyframes();
            // One to three sightings. The random count is drawn once, when the loop starts.
            for (uint64_t o = 1 + below(3); o > 0; --o)
                observe(*p, *keyframes[below(keyframes.size())]);
            ASSERT_TRUE(map.points.addPoint(p));
            // Adds 1 when the point landed before the last slot. With 50 slots, slot 12 counts and
            // slot 49 does not, so a refill of the very last slot is missed and the total is a
            // lower bound.
            refilled += p->handle.slot < map.points.slotArraySize() - 1;
        }
        else if (kind < 45 && points.size() > 30)
            ASSERT_TRUE(map.points.removePoint(points[below(points.size())]->handle));
        else if (kind < 80)
        {
            MapPoint& p = *points[below(points.size())];
            randomise(p);
            if (below(3) == 0)
            {
                // The handles are collected before one is switched, so the observations are not
                // changed while they are being walked.
                std::vector<ObservationHandle> sightings;
                p.observations.forEach([&](const Observation* o) { sightings.push_back(o->handle); });
                if (!sightings.empty())
                    p.setObservationActive(sightings[below(sightings.size())], below(2) == 0);
            }
            if (below(4) == 0)
            {
                const std::vector<SmartPtr<Keyframe>> keyframes = liveKeyframes();
                observe(p, *keyframes[below(keyframes.size())]);
            }
        }
        else if (kind < 85 && map.keyframes.liveCount() > 3)
        {
            const std::vector<SmartPtr<Keyframe>> keyframes = liveKeyframes();
            ASSERT_TRUE(map.keyframes.remove(keyframes[below(keyframes.size())]->handle));
        }
        else if (kind < 90)
        {
            SmartPtr<Keyframe> k = map.keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, room.camera,
                                                                room.poses[below(room.poses.size())].m, nullptr, 0);
            ASSERT_TRUE(k && map.keyframes.add(k));
        }
        else if (kind < 94)
        {
            if (below(2) == 0 && map.lines.slotCount() > 1)
            {
                std::vector<MapLineHandle> lines;
                map.lines.forEach([&](const SmartPtr<MapLine>& l) { lines.push_back(l->handle); });
                ASSERT_TRUE(map.lines.removeLine(lines[below(lines.size())]));
            }
            else
                room.addLine(uniform(-1, 1));
        }
        else if (kind < 97)
        {
            // Points are taken from and added to the end only, so the remaining extra points keep
            // their indices.
            if (below(2) == 0 && !map.extraPoints.empty())
                map.extraPoints.truncate(map.extraPoints.size() - 1);
            else
                room.addExtraPoint(uniform(-1, 1));
        }
        else
            map.voxelGrid = below(2) == 0 ? SmartPtr<KitRefCounted>(new KitRefCounted()) : SmartPtr<KitRefCounted>();
        // Ten edits pass between synchronisations, so a slot can be freed and filled again without
        // the snapshot ever seeing it empty. Such a change shows only in the handle.
        if (edit % 10 != 0)
            continue;
        SCOPED_TRACE(edit);
        Sync(*snapshot, map);
        ++syncs;
        ExpectSnapshotEquals(*snapshot, CopyPlainly(map));
        const HeldObjects now(*snapshot);
        ExpectKeptWhereStillHeld(held.keyframes, now.keyframes, "keyframe");
        ExpectKeptWhereStillHeld(held.points, now.points, "point");
        ExpectKeptWhereStillHeld(held.lines, now.lines, "line");
        // Each synchronisation is compared with the one just before it, so an item must stay in
        // place from step to step for as long as the map keeps it.
        held = now;
        // A failed ASSERT inside Sync or the comparison leaves only that helper, so the loop has
        // to look for failures itself. It stops at the first bad synchronisation instead of
        // repeating the same errors.
        if (HasFatalFailure() || testing::Test::HasFailure())
            break;
    }
    // Edits 10, 20 and so on up to 1000 make 100 synchronisations; fewer means that the loop was
    // left early.
    EXPECT_EQ(syncs, 100u);
    EXPECT_GT(refilled, 50u);  // the edits did put points into freed slots
}
}

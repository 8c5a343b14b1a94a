// The outlier remover: sightings off by more than the error bound marked
// outliers and agreeing ones inliers again, through each keyframe's lens;
// points removed when a camera sees them from behind or too few sightings
// agree, protected ones kept; the map's listener told each change once; a
// run ended between points; then the room's true keyframe map with
// injected faults, and the task on a back end.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/OutlierRemover.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

namespace
{
// What the map's listener heard: inlier changes (point id, observation id,
// mark) and removed points.
class Heard final : public MapChangeListener
{
public:
    void onObservationActiveChanged(SLAMMap*, MapPointHandle point, ObservationHandle observation,
                                    int32_t active) override
    {
        marks.push_back({point.id, observation.id, active});
    }
    void onPointRemoved(SLAMMap*, MapPointHandle point) override { removed.insert(point.id); }
    std::vector<std::tuple<uint32_t, uint16_t, int32_t>> marks;
    std::set<uint32_t> removed;
};

// A store's map with keyframes about the origin (4 m away, at 40-degree
// steps of azimuth, a little above), their extra keyframes named by role.
struct Rig
{
    explicit Rig(int32_t ring)
    {
        map = store->createMap();
        store->addMapListener(heard.get());
        for (int32_t k = 0; k < ring; ++k)
        {
            const double a = 40.0 * k * M_PI / 180.0;
            add(SlamPose::lookAt({4 * std::cos(a), 4 * std::sin(a), 0.5}, {0, 0, 0}), camera);
        }
    }
    Keyframe* add(const SlamPose& pose, const CameraCalibration& model)
    {
        poses.push_back(pose);
        SmartPtr<Keyframe> keyframe =
            map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, model, pose.m,
                                        uint16_t(keyframes.size()), nullptr, KitTimestamp::fromSeconds(0), 1);
        keyframes.push_back(keyframe.get());
        return keyframe.get();
    }
    MapPoint* addPoint(SlamVec3 X)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        point->position[0] = float(X.x);
        point->position[1] = float(X.y);
        point->position[2] = float(X.z);
        EXPECT_TRUE(map->points.addPoint(point));
        return point.get();
    }
    // The sighting by keyframe k at the point's pinhole projection moved by
    // (dx, dy); its handle.
    ObservationHandle observe(MapPoint* point, int32_t k, float dx = 0, float dy = 0)
    {
        float pixel[2] = {320, 240};
        const SlamVec3 X{point->position[0], point->position[1], point->position[2]};
        orvex::test::ProjectPinhole(camera, poses[size_t(k)], X, pixel);
        pixel[0] += dx;
        pixel[1] += dy;
        EXPECT_TRUE(orvex::test::RecordObservation(*point, *keyframes[size_t(k)], pixel));
        ObservationHandle last;
        point->observations.forEach([&](Observation* o) { last = o->handle; });
        return last;
    }

    CameraCalibration camera = orvex::test::SlamCamera();
    SmartPtr<SLAMMapStore> store{new SLAMMapStore()};
    SLAMMap* map = nullptr;
    SmartPtr<Heard> heard{new Heard()};
    std::vector<Keyframe*> keyframes;
    std::vector<SlamPose> poses;
    SLAMConfiguration configuration;
};
}

// One map, each point its own case: the bound (3 px, a squared distance
// above 9), the majority rule max(2, n / 2 + 1) over the sightings that have
// a keyframe, removal protection, a camera that has the point at depth 0 or
// behind it, excluded and invalid points, a sighting whose keyframe's lens
// moves it.
TEST(OutlierRemover, EachSightingIsJudgedAndPointsWithoutAMajorityGo)
{
    Rig rig(6);
    // Keyframe 6 looks along +z from (4, 0, 0): every point of z = 0 lies
    // at depth 0 for it; keyframe 7 looks away from the ring's middle;
    // keyframe 8 sees through a barrel lens.
    Keyframe* flat = rig.add(SlamPose::lookAt({4, 0, 0}, {4, 0, 1}), rig.camera);
    rig.add(SlamPose::lookAt({0, 0, 3}, {0, 0, 6}), rig.camera);
    const CameraCalibration barrel = orvex::test::SlamCamera(true);
    rig.add(SlamPose::lookAt({0, -4, 0.5}, {0, 0, 0}), barrel);
    ASSERT_EQ(flat->pose.translation[2], 0.0f);

    struct Sighting
    {
        int32_t keyframe;  // -1: a sighting whose keyframe is gone
        float off = 0;     // pixels along x
        bool inactive = false;
        bool agrees = true;  // the mark the run leaves
    };
    struct Case
    {
        const char* name;
        SlamVec3 at;
        std::vector<Sighting> sightings;
        bool removed;
        bool protect = false;
        bool excluded = false;
        bool invalid = false;
    };
    const Case cases[] = {
        {"all agree", {0, 0, 0}, {{0}, {1}, {2}}, false},
        {"2.9 px agrees, 3.1 px does not", {0.1f, 0, 0}, {{0, 2.9f}, {1, -3.1f, false, false}, {2}, {3}}, false},
        {"one of three 4 px off", {0.2f, 0, 0}, {{0, 4, false, false}, {1}, {2}}, false},
        {"two of four off", {0.3f, 0, 0}, {{0, 6, false, false}, {1}, {2, -5, false, false}, {3}}, true},
        {"two of four off, protected", {0.4f, 0, 0}, {{0, 6, false, false}, {1}, {2, -5, false, false}, {3}}, false, true},
        {"one agrees, protected", {0, 0.1f, 0}, {{0}, {1, 9, false, false}, {2, 9, false, false}}, false, true},
        {"two of five off", {0, 0.2f, 0}, {{0, 7, false, false}, {1}, {2, 7, false, false}, {3}, {4}}, false},
        {"a single sighting", {0, 0.3f, 0}, {{0}}, true},
        {"at depth 0 for keyframe 6, protected", {0, 0.6f, 0}, {{6}, {0}, {1}, {2}}, true, true},
        {"behind keyframe 7", {0, 0, 0.1f}, {{7}, {0}, {1}, {2}}, true},
        {"excluded, two of four off", {0, 0.4f, 0}, {{0, 6}, {1}, {2, 6}, {3}}, false, false, true},
        {"invalid", {0, 0.5f, 0}, {{0, 6}, {1, 6}}, false, false, false, true},
        {"a sighting without its keyframe", {0, 0, 0.2f}, {{-1}, {0, 5, false, false}, {1}}, true},
        {"an outlier agrees again", {0, 0, 0.3f}, {{0, 0, true}, {1}, {2}}, false},
        {"an outlier stays one", {0, 0, 0.4f}, {{0, 8, true, false}, {1}, {2}}, false},
        {"the barrel lens's projection agrees", {2.2f, 0, 0.3f}, {{8, 0}, {1}, {2}}, false},
    };
    struct Made
    {
        MapPointHandle handle;
        SmartPtr<MapPoint> point;
        std::vector<ObservationHandle> sightings;
    };
    std::vector<Made> made;
    for (const Case& c : cases)
    {
        MapPoint* point = rig.addPoint(c.at);
        Made m{point->handle, SmartPtr<MapPoint>(point), {}};
        for (const Sighting& s : c.sightings)
        {
            ObservationHandle handle;
            if (s.keyframe < 0)
            {
                const float pixel[2] = {320, 240}, normalised[2] = {0, 0};
                handle = point->addObservation(nullptr, pixel, normalised, 0);
            }
            else if (s.keyframe == 8)
            {
                // The barrel lens's own projection, by its polynomial.
                const SlamVec3 q = rig.poses[8].toCamera(c.at);
                const double x = q.x / q.z, y = q.y / q.z, r2 = x * x + y * y;
                const double f = 1 - 0.08 * r2 + 0.02 * r2 * r2;
                const float pixel[2] = {float(500 * x * f + 320 + s.off), float(500 * y * f + 240)};
                ASSERT_TRUE(orvex::test::RecordObservation(*point, *rig.keyframes[8], pixel));
                point->observations.forEach([&](Observation* o) { handle = o->handle; });
            }
            else
                handle = rig.observe(point, s.keyframe, s.off);
            if (s.inactive)
                point->setObservationActive(handle, false);
            m.sightings.push_back(handle);
        }
        point->removalProtected = c.protect ? 1 : 0;
        point->excluded = c.excluded ? 1 : 0;
        if (c.invalid)
            rig.map->points.invalidatePoint(point->handle);
        made.push_back(m);
    }
    // The barrel's projection lies far enough out for the pinhole's to miss.
    {
        const SlamVec3 q = rig.poses[8].toCamera(cases[15].at);
        ASSERT_GT(std::hypot(q.x / q.z, q.y / q.z) * 500 * (0.08 * (q.x * q.x + q.y * q.y) / (q.z * q.z)), 3.5);
    }
    rig.heard->marks.clear();

    OutlierRemover task(rig.store.get(), rig.configuration);
    EXPECT_EQ(task.maxReprojectionError(), 3.0f);
    EXPECT_EQ(task.run(rig.map->handle(), nullptr), 1);
    uint64_t removed = 0, outliers = 0;
    for (size_t i = 0; i < made.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const bool held = rig.map->points.findMapPoint(made[i].handle).get() != nullptr;
        EXPECT_EQ(held, !c.removed);
        EXPECT_EQ(rig.heard->removed.count(made[i].handle.id), c.removed ? 1u : 0u);
        removed += c.removed;
        if (c.removed)
        {
            // Gone whole: no keyframe lists it, nothing of it counts.
            EXPECT_EQ(made[i].point->valid, 0);
            EXPECT_EQ(made[i].point->getRefCount(), 1);
            continue;
        }
        for (size_t s = 0; s < c.sightings.size(); ++s)
        {
            const Sighting& sighting = c.sightings[s];
            const bool judged = !c.excluded && !c.invalid;
            // An invalid point's sightings were all switched off with it.
            const bool before = !sighting.inactive && !c.invalid;
            const bool mark = judged ? sighting.agrees : before;
            EXPECT_EQ(made[i].point->isObservationActive(made[i].sightings[s]), mark) << s;
            outliers += judged && !sighting.agrees;
            // Told once, only of a change.
            int32_t told = 0;
            for (const auto& [point, observation, active] : rig.heard->marks)
                if (point == made[i].handle.id && observation == made[i].sightings[s].id)
                {
                    ++told;
                    EXPECT_EQ(active, mark ? 1 : 0);
                }
            EXPECT_EQ(told, mark != before ? 1 : 0) << s;
        }
    }
    EXPECT_EQ(task.removedPoints(), removed);
    // The removed points' outliers: two, two, one, and each camera behind.
    EXPECT_EQ(task.outlierObservations(), outliers + 2 + 1 + 1 + 1);
    EXPECT_TRUE(SLAMMap::checkIntegrity(rig.map));
    rig.map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        uint64_t active = 0;
        for (const KeyframeObservation& entry : keyframe->observations)
        {
            EXPECT_TRUE(rig.map->points.findMapPoint(entry.point->handle));
            active += entry.point->isObservationActive(entry.observation);
        }
        EXPECT_EQ(keyframe->activeObservations, active) << keyframe->handle.id;
    });
    EXPECT_EQ(rig.map->info().structuralChanges, 1);

    // Again: what is left is as the run left it, nothing more to change
    // but the outliers that stay outliers (the answer counts them).
    rig.heard->marks.clear();
    EXPECT_EQ(task.removeOutliers(rig.map->handle()), 1);
    EXPECT_EQ(task.removedPoints(), 0u);
    EXPECT_TRUE(rig.heard->marks.empty());
}

// Nothing is done for a map of 4 keyframes, an error bound of 0, a map
// without points or an unknown map; a run asked to stop ends between points
// with what it changed kept, and the next run goes on.
TEST(OutlierRemover, SmallMapsNoBoundAndAStopChangeNothingMore)
{
    Rig four(4);
    MapPoint* off = four.addPoint({0, 0, 0});
    const ObservationHandle bad = four.observe(off, 0, 9);
    four.observe(off, 1);
    four.observe(off, 2);
    OutlierRemover task(four.store.get(), four.configuration);
    EXPECT_EQ(task.run(four.map->handle(), nullptr), 0);
    EXPECT_TRUE(off->isObservationActive(bad));
    EXPECT_EQ(four.map->info().structuralChanges, 0);
    EXPECT_EQ(task.run(MakeMapHandle(uint16_t(four.map->id() + 9), 1), nullptr), 0);

    Rig six(6);
    EXPECT_EQ(OutlierRemover(six.store.get(), six.configuration).removeOutliers(six.map->handle()), 0);
    std::vector<MapPoint*> points;
    std::vector<ObservationHandle> bads;
    for (int32_t i = 0; i < 5; ++i)
    {
        MapPoint* point = six.addPoint({0.1 * i, 0, 0});
        bads.push_back(six.observe(point, 0, 9));
        six.observe(point, 1);
        six.observe(point, 2);
        points.push_back(point);
    }
    SLAMConfiguration unbounded;
    unbounded.outlierMaxReprojectionError = 0;
    EXPECT_EQ(OutlierRemover(six.store.get(), unbounded).removeOutliers(six.map->handle()), 0);
    EXPECT_TRUE(points[0]->isObservationActive(bads[0]));
    unbounded.outlierRemovalEnabled = 0;
    EXPECT_EQ(OutlierRemover(six.store.get(), unbounded).isRunnable(), 0);

    // Asked to stop as the second point's outlier is marked: the third on
    // are left for the next run.
    OutlierRemover stopping(six.store.get(), six.configuration);
    struct Stopper final : MapChangeListener
    {
        explicit Stopper(OutlierRemover& task) : task(task) {}
        void onObservationActiveChanged(SLAMMap*, MapPointHandle, ObservationHandle, int32_t) override
        {
            if (++heard == 2)
                task.start();
        }
        OutlierRemover& task;
        int32_t heard = 0;
    };
    SmartPtr<Stopper> stopper(new Stopper(stopping));
    six.store->addMapListener(stopper.get());
    EXPECT_EQ(stopping.removeOutliers(six.map->handle()), 1);
    EXPECT_EQ(stopping.outlierObservations(), 2u);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(points[size_t(i)]->isObservationActive(bads[size_t(i)]), i >= 2) << i;
    stopping.clearAbort();
    EXPECT_EQ(stopping.removeOutliers(six.map->handle()), 1);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_FALSE(points[size_t(i)]->isObservationActive(bads[size_t(i)])) << i;
}

// The room's true keyframe map (40 keyframes of the orbit) with faults: a
// tenth of the sightings moved 4 to 10 pixels, a fiftieth of the points
// given a sighting by a keyframe that has them behind it, a twentieth
// protected. One run marks exactly the moved sightings outliers, removes
// the points behind a camera and those the moves left without a majority
// (the protected ones stay, marked); once the sightings are moved back the
// next run marks them inliers again. Then the task as the back end
// registers it, run by its scheduler on the activated map.
TEST(OutlierRemoverRoad, InjectedFaultsAreFoundOnTheTrueMap)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    std::vector<SlamPose> poses;
    for (uint64_t f = 0; f < orbit.poses.size(); f += 5)
        poses.push_back(orbit.poses[f]);
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    OutlierRemover* task = nullptr;
    for (uint64_t i = 0; i < backend->taskCount(); ++i)
        if (std::string(backend->task(i)->name()) == "OutlierRemover")
            task = static_cast<OutlierRemover*>(backend->task(i));
    ASSERT_NE(task, nullptr);
    const MapHandle handle = backend->mapStore().createMap()->handle();

    struct Fault
    {
        MapPointHandle point;
        SmartPtr<MapPoint> held;
        std::vector<std::pair<ObservationHandle, Vec2>> moved;  // and the true pixel
        bool behind = false;
        bool protect = false;
        bool removed = false;
    };
    std::vector<Fault> faults;
    uint64_t sightings = 0, moved = 0;
    std::mt19937 random(23);
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        orvex::test::FillTrueKeyframeMap(map, room, camera, poses);
        std::vector<Keyframe*> keyframes;
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { keyframes.push_back(k.get()); });
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            Fault fault{point->handle, point, {}, random() % 50 == 0, random() % 20 == 0, false};
            int64_t n = 0, agreeing = 0;
            point->observations.forEach([&](Observation* o) {
                ++n;
                ++sightings;
                if (random() % 10 != 0)
                {
                    ++agreeing;
                    return;
                }
                const double length = 4.0 + 6.0 * std::uniform_real_distribution<double>(0, 1)(random);
                const double angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
                fault.moved.push_back({o->handle, {o->image[0], o->image[1]}});
                o->image[0] += float(length * std::cos(angle));
                o->image[1] += float(length * std::sin(angle));
                ++moved;
            });
            if (fault.behind)
            {
                // A keyframe that has the point behind it sees it anyway.
                fault.behind = false;
                for (Keyframe* k : keyframes)
                {
                    const float* r = k->pose.rotation;
                    const float* X = point->position;
                    if (r[6] * X[0] + r[7] * X[1] + r[8] * X[2] + k->pose.translation[2] < -0.5f)
                    {
                        const float pixel[2] = {320, 240};
                        ASSERT_TRUE(orvex::test::RecordObservation(*point, *k, pixel));
                        fault.behind = true;
                        break;
                    }
                }
            }
            point->removalProtected = fault.protect ? 1 : 0;
            fault.removed = fault.behind || (agreeing < std::max<int64_t>(2, n / 2 + 1) && !fault.protect);
            faults.push_back(fault);
        });
    }));
    ASSERT_GT(faults.size(), 500u);
    ASSERT_GT(moved, sightings / 20);

    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        EXPECT_EQ(task->removeOutliers(handle), 1);
        int32_t protectedKept = 0;
        for (const Fault& fault : faults)
        {
            const bool held = map.points.findMapPoint(fault.point).get() != nullptr;
            ASSERT_EQ(held, !fault.removed) << fault.point.id;
            if (!held)
                continue;
            std::set<uint16_t> off;
            for (const auto& [observation, truth] : fault.moved)
                off.insert(observation.id);
            fault.held->observations.forEach([&](Observation* o) {
                EXPECT_EQ(o->active != 0, off.count(o->handle.id) == 0) << fault.point.id << " " << o->handle.id;
            });
            protectedKept += fault.protect && !off.empty();
        }
        EXPECT_GT(protectedKept, 0);
        EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
        // The sightings moved back agree again.
        for (const Fault& fault : faults)
            for (const auto& [observation, truth] : fault.moved)
                if (Observation* o = fault.held->observations.findItem(observation))
                {
                    o->image[0] = truth.x;
                    o->image[1] = truth.y;
                }
        EXPECT_EQ(task->removeOutliers(handle), 0);
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            point->observations.forEach([&](Observation* o) { EXPECT_NE(o->active, 0) << point->handle.id; });
        });
    }));

    // The scheduler's runs on the activated map: a point whose sightings
    // are all moved goes, and the change is published.
    const Fault* target = nullptr;
    for (const Fault& fault : faults)
        if (!fault.removed && !fault.protect && target == nullptr)
            target = &fault;
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap&) {
        target->held->observations.forEach([](Observation* o) { o->image[0] += 20; });
    }));
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->enqueueCommand(activate, true));
    auto held = [&] {
        bool found = false;
        backend->visitMap(handle, [&](SLAMMap& map) { found = map.points.findMapPoint(target->point).get() != nullptr; });
        return found;
    };
    for (int32_t step = 0; step < 20 && held(); ++step)
        backend->runTaskStep(true);
    EXPECT_FALSE(held());
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { EXPECT_EQ(map.info().structuralChanges, 0); }));
    backend = nullptr;
}

// The add-keyframe command on a synchronous back end: its texts and
// description; new points from two sightings (the keyframe's own reference,
// references that are gone, points behind a camera); tracked points with
// the inverse depth of the keyframe's depth image; known points kept away
// from existing projections; a map destroyed before the command runs; the
// second keyframe committing the map; a step that cannot grow the map
// taking out what the command added; observers and statistics; the new-point
// detector's taken places. The orbit
// road: 40 keyframes of a room's orbit, built as the keyframe creator hands
// them over, give a committed map on the true surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/KeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeObserver.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;

CameraCalibration Camera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    return camera;
}

// A camera at x looking along +z.
void PoseAt(float x, float pose[12])
{
    const float p[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -x, 0, 0};
    std::memcpy(pose, p, sizeof(p));
}

class ResultListener final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t code) override { result = code; }
    int32_t result = 0;
};

// A synchronous back end with one map; keyframes are made in its table at
// a camera position and either added at once or handed to a command.
class KeyframeCommands : public ::testing::Test
{
protected:
    KeyframeCommands()
    {
        configuration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        live = backend->mapStore().createMap();
        handle = live->handle();
    }

    SmartPtr<Keyframe> makeKeyframe(float x)
    {
        float pose[12];
        PoseAt(x, pose);
        return live->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, pose, nullptr, 1);
    }
    SmartPtr<Keyframe> addKeyframe(float x)
    {
        SmartPtr<Keyframe> keyframe = makeKeyframe(x);
        EXPECT_TRUE(live->keyframes.add(keyframe));
        return keyframe;
    }
    SmartPtr<MapPoint> addPoint(const float X[3])
    {
        SmartPtr<MapPoint> point = live->points.createPoint(0, 0, 1);
        std::memcpy(point->position, X, sizeof(point->position));
        EXPECT_TRUE(live->points.addPoint(point));
        return point;
    }
    MapCommandAddKeyframe* command(const SmartPtr<Keyframe>& keyframe, SharedTrackingResult* result = nullptr)
    {
        auto* made = new MapCommandAddKeyframe(camera, handle, &configuration, 7);
        made->setKeyframe(keyframe.get(), nullptr);
        if (result != nullptr)
            made->setTrackingResult(result);
        return made;
    }
    int32_t run(MapCommand* made)
    {
        SmartPtr<ResultListener> listener(new ResultListener());
        made->setListener(listener.get());
        published = backend->runCommandNow(made);
        // Published whenever the map is there.
        if (backend->mapStore().holdsMapId(uint16_t(handle & 0xFFFFu)))
        {
            EXPECT_TRUE(published);
        }
        return listener->result;
    }
    // A candidate for the world point seen from cameras at x0 (reference)
    // and x1, exact.
    static NewMapPoint Candidate(const float X[3], float x0, float x1, KeyframeHandle reference)
    {
        NewMapPoint c;
        const float u0 = (X[0] - x0) / X[2], u1 = (X[0] - x1) / X[2], v = X[1] / X[2];
        c.referenceNormalised[0] = u0;
        c.referenceNormalised[1] = v;
        c.referencePixel[0] = 500 * u0 + 320;
        c.referencePixel[1] = 500 * v + 240;
        c.newNormalised[0] = u1;
        c.newNormalised[1] = v;
        c.newPixel[0] = 500 * u1 + 320;
        c.newPixel[1] = 500 * v + 240;
        std::memcpy(c.position, X, sizeof(c.position));
        c.referenceKeyframe = reference;
        return c;
    }
    static TrackedMapPoint Tracked(MapPointHandle point, float x, float y)
    {
        TrackedMapPoint t;
        t.point = point;
        t.image[0] = x;
        t.image[1] = y;
        t.normalised[0] = (x - 320) / 500;
        t.normalised[1] = (y - 240) / 500;
        t.status = TrackedMapPoint::kTracked;
        return t;
    }

    SLAMConfiguration configuration;
    CameraCalibration camera = Camera();
    SmartPtr<SLAMMapperBackend> backend;
    bool published = false;
    SLAMMap* live = nullptr;
    MapHandle handle = 0;
};

TEST_F(KeyframeCommands, TextsDescriptionTypeAndFlags)
{
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    result->newPoints.resize(12);
    result->trackedPoints.resize(80);
    result->untrackedPoints.resize(5);
    std::unique_ptr<MapCommandAddKeyframe> made(command(makeKeyframe(0), result.get()));
    EXPECT_STREQ(made->description().c_str(),
                 "MapCommandAddKeyframe: 12 new MapPoints, 80 tracked MapPoints, 5 untracked MapPoints");
    // The command took the candidates; the result holds its empty list.
    EXPECT_EQ(made->newPoints.size(), 12u);
    EXPECT_TRUE(result->newPoints.empty());
    EXPECT_EQ(made->candidatePixels.size(), 12u);
    const std::pair<int32_t, const char*> texts[] = {{1, "Added keyframes successfully"},
                                                     {-2, "Could not add map points"},
                                                     {-1, "Could not add observations"},
                                                     {-3, "Undefined value"},
                                                     {2, "Undefined value"}};
    for (const auto& [code, text] : texts)
        EXPECT_STREQ(made->resultText(code).c_str(), text) << code;
    EXPECT_EQ(made->flags(), MapCommand::kFlagKeyframesChanged);
    EXPECT_STREQ(made->typeName(), "MapCommandAddKeyframe");
    for (const char* type : {"MapCommandAddKeyframe", "MapCommandAddKeyframeBase", "MapCommand", "BaseType"})
        EXPECT_TRUE(made->matchesType(type)) << type;
    EXPECT_FALSE(made->matchesType("MapCommandAddKeyframeWithDepth"));
    EXPECT_STREQ(made->MapCommandAddKeyframeBase::resultText(1).c_str(), "No Description");
    EXPECT_FALSE(made->setKnownPoints(nullptr));
}

// Candidates from an older keyframe and from the command's own keyframe
// (one sighting, listed once); a reference that is gone, a point behind
// both cameras and a sighting that is not a number leave no trace; the
// second keyframe commits the map.
TEST_F(KeyframeCommands, CandidatesBecomePointsAndTheSecondKeyframeCommits)
{
    ASSERT_EQ(run(command(makeKeyframe(0))), 1);
    EXPECT_FALSE(live->committed());
    ASSERT_EQ(live->keyframes.liveCount(), 1u);
    KeyframeHandle first;
    live->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { first = k->handle; });

    SmartPtr<Keyframe> second = makeKeyframe(0.3f);
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    const float X[3] = {0.2f, -0.1f, 2.0f}, Y[3] = {-0.4f, 0.3f, 3.0f};
    result->newPoints.pushBack(Candidate(X, 0, 0.3f, first));
    NewMapPoint own = Candidate(Y, 0.3f, 0.3f, second->handle);
    own.triangulated = 1;
    own.normal[2] = -1;
    result->newPoints.pushBack(own);
    result->newPoints.pushBack(Candidate(X, 0, 0.3f, KeyframeHandle{40, 40}));  // no such keyframe
    NewMapPoint behind = Candidate(X, 0, 0.3f, first);
    for (float* v : {behind.referenceNormalised, behind.newNormalised})
        v[0] = -v[0], v[1] = -v[1];
    result->newPoints.pushBack(behind);
    NewMapPoint broken = Candidate(X, 0, 0.3f, first);
    broken.newNormalised[0] = broken.newPixel[0] = std::nanf("");
    broken.newPixel[1] = 3e9f;
    result->newPoints.pushBack(broken);
    const uint32_t pointsBefore = live->points.live();
    ASSERT_EQ(run(command(second, result.get())), 1);
    EXPECT_TRUE(live->committed());
    EXPECT_TRUE(SLAMMap::checkIntegrity(live));
    EXPECT_EQ(live->points.live(), pointsBefore + 2);
    ASSERT_EQ(second->observations.size(), 2u);
    EXPECT_EQ(second->activeObservations, 2u);
    EXPECT_EQ(live->findKeyframe(first)->observations.size(), 1u);
    MapPoint* two = second->observations[0].point;
    MapPoint* one = second->observations[1].point;
    EXPECT_EQ(two->observations.liveCount(), 2u);
    EXPECT_EQ(two->firstFlag, 7);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(two->position[i], X[i], 1e-4f) << i;
    EXPECT_EQ(one->observations.liveCount(), 1u);
    EXPECT_EQ(one->status, 2);
    EXPECT_EQ(one->normal[2], -1.0f);
}

// The inverse depth of a tracked point's observation from the keyframe's
// depth image (a 320 x 240 image under the 640 x 480 frame).
TEST_F(KeyframeCommands, TrackedPointsTakeTheDepthImagesInverseDepth)
{
    addKeyframe(0);
    const float X[3] = {0, 0, 2};
    SmartPtr<MapPoint> point = addPoint(X);
    const float nan = std::nanf("");
    struct Case
    {
        uint32_t format;
        float value;
        float x, y;
        float inverse;
    } cases[] = {
        {Keyframe::kDepthMillimeters, 2000, 100, 100, 0.5f},
        {Keyframe::kDepthMillimeters, 0, 100, 100, 0},
        {Keyframe::kDepthMillimeters, 65535, 100, 100, 1000.0f / 65535},
        {Keyframe::kDepthMeters, 2.0f, 100, 100, 0.5f},
        {Keyframe::kDepthMeters, nan, 100, 100, 0},
        {Keyframe::kDepthMeters, -1.0f, 100, 100, 0},
        {Keyframe::kDepthMeters, 0.0f, 100, 100, 0},
        // Positions outside the image sample nothing.
        {Keyframe::kDepthMeters, 2.0f, 700, 100, 0},
        {Keyframe::kDepthMeters, 2.0f, -3, 100, 0},
        {Keyframe::kDepthMeters, 2.0f, 100, nan, 0},
        {0x10003818, 2.0f, 100, 100, 0},
    };
    for (const Case& c : cases)
    {
        SmartPtr<Keyframe> keyframe = makeKeyframe(0.1f);
        SmartPtr<SharedImage> depth(SharedImage::create({320, 240}, c.format, 16));
        ASSERT_TRUE(depth);
        for (int64_t i = 0; i < 320 * 240; ++i)
        {
            if (c.format == Keyframe::kDepthMillimeters)
                reinterpret_cast<uint16_t*>(depth->pixels())[i] = uint16_t(c.value);
            else
                reinterpret_cast<float*>(depth->pixels())[i] = c.value;
        }
        keyframe->depthImage = depth;
        SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
        result->trackedPoints.pushBack(Tracked(point->handle, c.x, c.y));
        ASSERT_EQ(run(command(keyframe, result.get())), 1);
        const Observation* seen = point->findObservation(keyframe->handle);
        ASSERT_NE(seen, nullptr) << c.value;
        EXPECT_FLOAT_EQ(seen->value, c.inverse) << c.format << " " << c.value << " at " << c.x << ", " << c.y;
        EXPECT_EQ(keyframe->activeObservations, 1u);
    }
    EXPECT_TRUE(SLAMMap::checkIntegrity(live));
}

// Known points: one 0.09 x the width from an existing point's projection is
// not added, one 0.1 x the width away is, at its position over the map's
// scale; tracked points not marked tracked and removed points are skipped.
TEST_F(KeyframeCommands, KnownPointsKeepAwayFromExistingProjections)
{
    addKeyframe(0);
    const float X[3] = {0, 0, 2};
    SmartPtr<MapPoint> existing = addPoint(X);
    SLAMMap::setScaleFactor(live, 2.0f);
    const float scale = live->scale();
    KitVector<KnownPoint> known;
    KnownPoint nearer, far;
    nearer.u = 0.09f * 640 / 500;  // 57.6 pixels right of the projection
    far.v = 0.128f;                // 64 pixels below it
    far.position[0] = 0.4f;
    far.position[1] = 0.2f;
    far.position[2] = 3.0f;
    known.pushBack(nearer);
    known.pushBack(far);
    SmartPtr<Keyframe> keyframe = makeKeyframe(0);
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    TrackedMapPoint lost = Tracked(existing->handle, 320, 240);
    lost.status = 4;
    result->trackedPoints.pushBack(lost);
    result->trackedPoints.pushBack(Tracked(MapPointHandle{90, 90}, 320, 240));
    MapCommandAddKeyframe* made = command(keyframe, result.get());
    ASSERT_TRUE(made->setKnownPoints(&known));
    ASSERT_EQ(run(made), 1);
    ASSERT_EQ(keyframe->observations.size(), 1u);
    MapPoint& added = *keyframe->observations[0].point;
    EXPECT_EQ(added.firstFlag, 0);
    EXPECT_EQ(added.secondFlag, 1);
    EXPECT_EQ(added.triangulated, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(added.position[i], far.position[i] / scale) << i;
    const Observation* seen = added.findObservation(keyframe->handle);
    ASSERT_NE(seen, nullptr);
    EXPECT_FLOAT_EQ(seen->image[1], 240 + 64);
    EXPECT_EQ(seen->value, 0.0f);
    EXPECT_EQ(existing->observations.liveCount(), 0u);
    EXPECT_TRUE(SLAMMap::checkIntegrity(live));
}

TEST_F(KeyframeCommands, AMapDestroyedBeforeTheCommandRunsIsLeftAlone)
{
    SmartPtr<Keyframe> keyframe = makeKeyframe(0);
    MapCommandAddKeyframe* made = command(keyframe);
    ASSERT_TRUE(backend->mapStore().destroyMap(handle));
    EXPECT_EQ(run(made), 1);
    EXPECT_FALSE(published);  // no map to publish
    EXPECT_EQ(keyframe->mapId, 0xFFFF);
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    EXPECT_TRUE(handles.empty());
}

// When the map's point ids run out, a command's steps cannot finish: what
// they added (points, their other keyframes' entries, observations of
// existing points) is taken out and the keyframe stays out of the map.
TEST_F(KeyframeCommands, AStepThatCannotGrowTheMapTakesItsAdditionsOut)
{
    struct Case
    {
        int candidates;
        int known;
        int32_t code;
    } cases[] = {{2, 0, -2}, {1, 2, -3}};
    for (const Case& c : cases)
    {
        live = backend->mapStore().createMap();
        handle = live->handle();
        SmartPtr<Keyframe> first = addKeyframe(0);
        const float X[3] = {0.2f, -0.1f, 2.0f};
        SmartPtr<MapPoint> existing = addPoint(X);
        SmartPtr<MapPoint> last = live->points.createPointWithId(0xFFFFFFFDu, 0, 0, 1);
        std::memcpy(last->position, X, sizeof(X));
        ASSERT_TRUE(live->points.addPoint(last));  // one id (0xFFFFFFFE) is left
        const uint32_t points = live->points.live();
        SmartPtr<Keyframe> keyframe = makeKeyframe(0.3f);
        SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
        for (int i = 0; i < c.candidates; ++i)
            result->newPoints.pushBack(Candidate(X, 0, 0.3f, first->handle));
        result->trackedPoints.pushBack(Tracked(existing->handle, 300, 250));
        KitVector<KnownPoint> known;
        for (int i = 0; i < c.known; ++i)
        {
            KnownPoint k;
            k.u = -0.5f + float(i);
            k.position[2] = 1;
            known.pushBack(k);
        }
        MapCommandAddKeyframe* made = command(keyframe, result.get());
        made->setKnownPoints(&known);
        EXPECT_EQ(run(made), c.code);
        EXPECT_EQ(live->points.live(), points);
        EXPECT_EQ(live->keyframes.liveCount(), 1u);
        EXPECT_EQ(keyframe->mapId, 0xFFFF);
        EXPECT_TRUE(keyframe->observations.empty());
        EXPECT_TRUE(first->observations.empty());
        EXPECT_EQ(first->activeObservations, 0u);
        EXPECT_EQ(existing->observations.liveCount(), 0u);
        EXPECT_EQ(existing->activeObservations, 0u);
        EXPECT_TRUE(SLAMMap::checkIntegrity(live));
    }
}

class HeardObserver final : public KeyframeObserver
{
public:
    HeardObserver(std::string& order, char name) : order(order), name(name) {}
    void keyframeAdded(MapHandle map, KeyframeInput* input, const NewPointFrameData* frameData,
                       float sceneScale) override
    {
        order += name;
        heardMap = map;
        heardInput = input;
        corners = frameData != nullptr ? int64_t(frameData->corners.size()) : -1;
        scale = sceneScale;
    }
    std::string& order;
    char name;
    MapHandle heardMap = 0;
    KeyframeInput* heardInput = nullptr;
    int64_t corners = -2;
    float scale = 0;
};

class StatisticsObserver final : public MapCommandObserver
{
public:
    void recordKeyframeStatistics(const void* record) override
    {
        std::memcpy(&heard, record, sizeof(heard));
        ++count;
    }
    KeyframeCommandStatistics heard;
    int count = 0;
};

// Observers hear the keyframe in order with the detector's frame data; the
// back end hands the statistics (detection, queue wait, total) to its
// command observer. Coupled to a tracked target, the detection leaves out
// the places of the map's points projected with the target's pose.
TEST_F(KeyframeCommands, ObserversHearTheKeyframeAndStatisticsAreReported)
{
    SmartPtr<StatisticsObserver> statistics(new StatisticsObserver());
    backend = new SLAMMapperBackend(statistics.get(), nullptr, &configuration);
    live = backend->mapStore().createMap();
    handle = live->handle();
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    const orvex::test::SlamPose pose = orvex::test::SlamPose::lookAt({0, 0, 0}, {0, 0.5, 2.3});
    const ImagePyramid pyramid = orvex::test::RenderPyramid(scene, camera, pose);
    SmartPtr<NewPointDetector> detector(new NewPointDetector());
    int64_t plainCorners = 0;
    for (const bool coupled : {false, true})
    {
        SmartPtr<Keyframe> keyframe =
            live->keyframes.createKeyframe(&pyramid, nullptr, nullptr, nullptr, camera, pose.m, nullptr, 1);
        ASSERT_TRUE(keyframe);
        std::string order;
        HeardObserver a(order, 'a'), b(order, 'b');
        auto* input = reinterpret_cast<KeyframeInput*>(&order);
        auto* made = new MapCommandAddKeyframe(camera, handle, &configuration, 0);
        made->setKeyframe(keyframe.get(), input);
        made->setDetector(detector.get());
        made->setSceneScale(2.5f);
        made->addKeyframeObserver(&a);
        made->addKeyframeObserver(&b);
        made->coupled = coupled;
        made->targetState = 0;
        const KitVector<Vec2> corners = detector->frameData().corners;
        if (coupled)
        {
            // A point in front of each corner of the plain detection, seen
            // through the target's pose (the identity).
            for (const Vec2& c : corners)
            {
                const Vec2 n = camera.undistort({(c.x - 320) / 500, (c.y - 240) / 500});
                const float X[3] = {2 * n.x, 2 * n.y, 2};
                addPoint(X);
            }
        }
        ASSERT_EQ(run(made), 1);
        EXPECT_EQ(order, "ab");
        EXPECT_EQ(a.heardMap, handle);
        EXPECT_EQ(a.heardInput, input);
        EXPECT_EQ(b.corners, a.corners);
        EXPECT_EQ(a.scale, 2.5f);
        EXPECT_EQ(int64_t(detector->frameData().corners.size()), a.corners);
        if (!coupled)
        {
            plainCorners = a.corners;
            EXPECT_GT(plainCorners, 20);
        }
        else
            EXPECT_EQ(a.corners, 0);
        EXPECT_EQ(statistics->count, coupled ? 2 : 1);
        EXPECT_GT(statistics->heard.detector.total, 0.0f);
        EXPECT_GT(statistics->heard.queueSeconds, 0.0f);
        EXPECT_GE(statistics->heard.totalSeconds, statistics->heard.queueSeconds);
    }
}
}

namespace
{
using namespace VRIX;

// The corners a detection keeps, as place indices (8 x 8 cells of 640).
std::vector<int64_t> Places(const NewPointDetector& detector)
{
    std::vector<int64_t> places;
    for (const Vec2& c : detector.frameData().corners)
        places.push_back(int64_t(c.y) / 8 * 80 + int64_t(c.x) / 8);
    return places;
}

bool Holds(const std::vector<int64_t>& places, int64_t place)
{
    return std::find(places.begin(), places.end(), place) != places.end();
}

// The places a tracked point (status 6 only), a candidate, a projected map
// point of a tracked target, or a missing depth take are left out; the rest
// stay.
TEST(NewPointDetectors, CornersInTakenPlacesAreLeftOut)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const orvex::test::SlamPose pose = orvex::test::SlamPose::lookAt({0, 0, 0}, {0, 0.5, 2.3});
    const ImagePyramid pyramid = orvex::test::RenderPyramid(scene, camera, pose);
    const ImageBuffer* levels[4] = {};
    for (int32_t i = 0; i < pyramid.levelCount() && i < 4; ++i)
        levels[i] = &pyramid.level(i);
    SmartPtr<NewPointDetector> detector(new NewPointDetector());
    ExtractionTimings statistics{};
    SharedTrackingResult none;
    const KitVector<CandidatePixel> noCandidates;
    ASSERT_TRUE(detector->detect(levels, 4, none, camera, noCandidates, statistics));
    const KitVector<Vec2> all = detector->frameData().corners;
    ASSERT_GT(all.size(), 40u);
    const std::vector<int64_t> free = Places(*detector);
    auto placeOf = [](const Vec2& c) { return int64_t(c.y) / 8 * 80 + int64_t(c.x) / 8; };

    SharedTrackingResult result;
    TrackedMapPoint tracked, lost;
    tracked.image[0] = all[0].x;
    tracked.image[1] = all[0].y;
    tracked.status = TrackedMapPoint::kTracked;
    lost.image[0] = all[1].x;
    lost.image[1] = all[1].y;
    lost.status = 4;
    result.trackedPoints.pushBack(tracked);
    result.trackedPoints.pushBack(lost);
    KitVector<CandidatePixel> candidates;
    candidates.pushBack(CandidatePixel{int32_t(all[2].x), int32_t(all[2].y)});
    ASSERT_TRUE(detector->detect(levels, 4, result, camera, candidates, statistics));
    std::vector<int64_t> kept = Places(*detector);
    EXPECT_FALSE(Holds(kept, placeOf(all[0])));
    EXPECT_TRUE(Holds(kept, placeOf(all[1])));
    EXPECT_FALSE(Holds(kept, placeOf(all[2])));
    EXPECT_EQ(kept.size() + 2, free.size());

    // Coupled: a map point the tracked target's pose projects onto corner 3.
    SLAMMap map(1, 1);
    SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
    const Vec2 n = camera.undistort({(all[3].x - 320) / 500, (all[3].y - 240) / 500});
    const float X[3] = {2 * n.x, 2 * n.y, 2};
    std::memcpy(point->position, X, sizeof(X));
    ASSERT_TRUE(map.points.addPoint(point));
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (const int32_t state : {0, -1})
    {
        ASSERT_TRUE(detector->detectCoupled(levels, 4, map.points, none, camera, identity, state, noCandidates,
                                            statistics));
        EXPECT_EQ(Holds(Places(*detector), placeOf(all[3])), state < 0) << state;
    }

    // Depth: only the right half holds a depth (16-bit millimetres, half size).
    SmartPtr<SharedImage> depth(SharedImage::create({320, 240}, Keyframe::kDepthMillimeters, 16));
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
            reinterpret_cast<uint16_t*>(depth->pixels() + y * depth->stride())[x] = x >= 160 ? 2000 : 0;
    KitVector<Vec2> withDepth;
    ASSERT_TRUE(detector->detectWithDepth(levels, 4, none, depth.get(), withDepth, statistics));
    uint64_t right = 0;
    for (const Vec2& c : all)
        right += c.x >= 320 ? 1 : 0;
    EXPECT_EQ(withDepth.size(), right);
    for (const Vec2& c : withDepth)
        EXPECT_GE(c.x, 320.0f);
    EXPECT_FALSE(detector->detect(levels, 0, none, camera, noCandidates, statistics));
    EXPECT_TRUE(detector->frameData().corners.empty());
}
}

namespace
{
using orvex::test::KeyframeRoadOptions;
using orvex::test::SlamKeyframeRoad;

// 40 keyframes of the slow orbit: integrity after every command, the map
// committed, its points on the true surfaces, untracked points found again.
TEST(KeyframeCommandsRoad, FortyOrbitKeyframesBuildACommittedMapOnTheSurfaces)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    SlamKeyframeRoad road(scene, orvex::test::SlamCamera(), path.poses);
    ASSERT_EQ(road.keyframeCount(), 40);
    ASSERT_TRUE(road.addKeyframes(40));
    bool committed = false;
    uint64_t keyframes = 0, found = 0, observations = 0;
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        committed = map.committed();
        keyframes = map.keyframes.liveCount();
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { observations += k->observations.size(); });
    });
    EXPECT_TRUE(committed);
    EXPECT_EQ(keyframes, 40u);
    const std::vector<double> errors = road.surfaceErrors();
    ASSERT_GT(errors.size(), 2000u);
    const double median = orvex::test::Quantile(errors, 0.5), high = orvex::test::Quantile(errors, 0.95);
    EXPECT_LT(median, 0.005);
    EXPECT_LT(high, 0.015);
    // The points handed over untracked are mostly found again, near their
    // true projections (the search steps whole pixels about the projection
    // of the point's estimate).
    const SlamKeyframeRoad::Counts& counts = road.counts();
    ASSERT_GT(counts.untracked, 500u);
    found = counts.untrackedFound;
    EXPECT_GT(double(found), 0.7 * double(counts.untracked));
    EXPECT_LT(orvex::test::Quantile(counts.foundErrors, 0.9), 2.0);
    // Every tracked point, every found one and both sightings of each kept
    // candidate are listed by their keyframes.
    EXPECT_EQ(observations, counts.tracked + found + 2 * road.pointTruths().size());
    std::printf("points %zu, median %.4f m, 95th %.4f m; untracked %llu, found %llu, 90th %.2f px\n", errors.size(),
                median, high, static_cast<unsigned long long>(counts.untracked),
                static_cast<unsigned long long>(found), orvex::test::Quantile(counts.foundErrors, 0.9));
}

// The keyframe creator queues its commands; the immediate-run road is for
// its first keyframes. Both build the same map from the same inputs; the
// candidates' surface normals become the points' (status 2).
TEST(KeyframeCommandsRoad, QueuedCommandsBuildTheSameMapAsImmediateRuns)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 56);
    std::vector<std::vector<float>> maps;
    for (const bool queued : {false, true})
    {
        KeyframeRoadOptions options;
        options.queued = queued;
        options.trueNormals = true;
        SlamKeyframeRoad road(scene, orvex::test::SlamCamera(), path.poses, options);
        ASSERT_EQ(road.keyframeCount(), 12);
        ASSERT_TRUE(road.addKeyframes(12)) << queued;
        std::vector<float> values;
        uint64_t normals = 0;
        road.backend().visitMap(road.map(), [&](SLAMMap& map) {
            map.points.forEach([&](const SmartPtr<MapPoint>& p) {
                values.insert(values.end(), {p->position[0], p->position[1], p->position[2],
                                             float(p->observations.liveCount())});
                normals += p->status == 2 && std::fabs(std::hypot(p->normal[0], p->normal[1], p->normal[2]) - 1) < 1e-5;
            });
        });
        EXPECT_EQ(normals, values.size() / 4);
        maps.push_back(values);
    }
    ASSERT_GT(maps[0].size(), 4u * 1000);
    EXPECT_EQ(maps[0], maps[1]);
}
}

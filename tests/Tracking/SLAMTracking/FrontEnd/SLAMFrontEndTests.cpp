// The SLAM front end as its host drives it: a fresh front end's answers,
// the initialisation mode's cycle, frames it refuses, snapshots it applies
// (older, another map, a new scale, the map's adjusted camera), the switches
// that let an empty snapshot count, the forced target pose; and its road
// on a rendered wall: a map started from the frame's depth, then frames
// tracked against it, lost on flat frames, with its logs and commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrameTrackers/ReferenceFrameTracker.h"
#include "Tracking/SLAMTracking/FrontEnd/RemotePoseStream.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "tests/support/InitializerLogLines.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SquaresFrames.h"
#include "tests/support/TempFolderTest.h"

// A named namespace: the unity build joins this file with the others.
namespace front_end_tests
{
using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

CameraCalibration Camera()
{
    return orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
}

// A front end as its host sets it up: a synchronous back end with one map,
// the keyframe creator on it, the loggers on the context.
struct FrontEndRig
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SLAMConfiguration& configuration = context->configuration();
    SmartPtr<SLAMMapperBackend> backend;
    std::unique_ptr<MapCommandInterface> commandInterface;
    SmartPtr<KeyframeCreator> creator;
    SmartPtr<FrontEndKPILogger> kpi{new FrontEndKPILogger(context.get())};
    SmartPtr<FITReport> fit{new FITReport(context.get())};
    std::unique_ptr<SLAMFrontEnd> frontEnd;
    MapHandle handle = 0;

    explicit FrontEndRig(bool attach = true)
    {
        configuration.pointSelectionSeed = 1;  // the map tracker's same choices in every run
        configuration.depthPoints.maximumDepth = orvex::test::kRoomDepthRange;
        SLAMConfiguration backendConfiguration;
        backendConfiguration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration);
        commandInterface = std::make_unique<MapCommandInterface>(backend.get(), nullptr);
        creator = new KeyframeCreator(backend.get(), context.get());
        handle = backend->mapStore().createMap()->handle();
        frontEnd = std::make_unique<SLAMFrontEnd>(kpi.get(), fit.get(), context.get());
        if (!attach)
            return;
        EXPECT_TRUE(frontEnd->init());
        EXPECT_TRUE(frontEnd->setCalibration(Camera()));
        frontEnd->setMapHandle(handle);
        frontEnd->attachMapStore(&backend->mapStore());
        frontEnd->attachKeyframeInserter(creator.get());
        frontEnd->setCommandInterface(commandInterface.get());
    }
};

SLAMFrameInput FrameOf(const VRIX::ImageBuffer& image)
{
    SLAMFrameInput frame;
    frame.image = image;
    return frame;
}

SLAMFrameInput FlatFrame(int32_t width, int32_t height)
{
    VRIX::ImageBuffer image;
    image.resize(KitSize{width, height});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = 128;
    return FrameOf(image);
}

std::shared_ptr<TargetObservation> Target(const float pose[12])
{
    auto target = std::make_shared<TargetObservation>();
    std::memcpy(target->pose, pose, sizeof(target->pose));
    target->keypoints.pushBack(TargetObservationPoint{{0.1f, 0.2f, 0.3f}, {0, 0}, 0});
    return target;
}

TEST(SLAMFrontEnd, AFreshFrontEndAnswersItsDefaultsAndRefusesWhatItLacks)
{
    FrontEndRig rig(false);
    SLAMFrontEnd& fe = *rig.frontEnd;
    EXPECT_EQ(std::string(fe.getMapName().c_str()), "SLAMMap");
    EXPECT_EQ(fe.getMapIndex(), 0);
    EXPECT_EQ(fe.mapHandle(), 0u);
    EXPECT_EQ(std::memcmp(fe.cameraPose(), kIdentity, sizeof(kIdentity)), 0);
    EXPECT_FALSE(fe.hasPose());
    EXPECT_EQ(fe.getClientId(), 0);
    fe.setMapName("Room", 4);
    fe.setMapName("Hall", -1);  // a negative number changes the name only
    EXPECT_EQ(std::string(fe.getMapName().c_str()), "Hall");
    EXPECT_EQ(fe.getMapIndex(), 4);
    EXPECT_FALSE(fe.setCalibration(Camera()));  // before init
    EXPECT_EQ(fe.calibration().width, 0.0f);

    // Without a map store a frame does nothing at all.
    rig.configuration.kpi.enabled = 1;
    SLAMFrameInput frame = FlatFrame(320, 240);
    EXPECT_FALSE(fe.processFrame(frame, nullptr));
    EXPECT_EQ(fe.frameResult().frameCounter, -1);
    EXPECT_EQ(std::string(rig.kpi->lastLine().c_str()), "");

    // The same store registered twice keeps its first reader bit.
    ASSERT_TRUE(fe.init());
    fe.attachMapStore(&rig.backend->mapStore());
    const int32_t bit = fe.getClientId();
    EXPECT_GT(bit, 0);
    fe.attachMapStore(&rig.backend->mapStore());
    EXPECT_EQ(fe.getClientId(), bit);
}

TEST(SLAMFrontEnd, AdvancingTheModeCyclesThroughDepthStartsOnlyWithADepthInserter)
{
    FrontEndRig rig(false);
    SLAMFrontEnd& fe = *rig.frontEnd;
    ASSERT_TRUE(fe.init());
    std::vector<int32_t> seen;
    for (int k = 0; k < 3; ++k)
    {
        fe.advanceInitialisationMode();
        seen.push_back(fe.initialisationMode());
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 2, 3}));
    fe.setInitialisationMode(2);
    rig.creator->setDepthKeyframes(true);
    fe.attachKeyframeInserter(rig.creator.get());
    seen.clear();
    for (int k = 0; k < 5; ++k)
    {
        fe.advanceInitialisationMode();
        seen.push_back(fe.initialisationMode());
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 4, 5, 2, 3}));
}

TEST(SLAMFrontEnd, FramesThatDoNotFitTheCameraAreFinishedWithoutASnapshot)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.kpi.enabled = 1;
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromDepth;
    for (const auto& size : {std::pair<int32_t, int32_t>{640, 480}, {320, 200}, {3, 3}})
    {
        SLAMFrameInput frame = FlatFrame(size.first, size.second);
        EXPECT_FALSE(fe.processFrame(frame, nullptr)) << size.first;
        EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking);
    }
    // Logged all the same, and nothing stays pinned.
    EXPECT_EQ(fe.frameResult().frameCounter, 2);
    EXPECT_NE(std::string(rig.kpi->lastLine().c_str()), "");
    SLAMMapStore& store = rig.backend->mapStore();
    const SLAMMapSnapshot* pinned = store.acquireSnapshot(rig.handle, fe.getClientId(), nullptr);
    EXPECT_NE(pinned, nullptr);
    store.releaseSnapshot(fe.getClientId(), pinned, nullptr);
}

TEST(SLAMFrontEnd, AFirstFrameOnAnEmptyStoreInitialisesAndLogsNoKeyframesOrPoints)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.kpi.enabled = 1;
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    const SlamScene wall = SlamScene::Wall(3, 1.5);
    SLAMFrameInput frame = FrameOf(orvex::test::RenderGrey(wall, Camera(), SlamPose()));
    EXPECT_TRUE(fe.processFrame(frame, nullptr));
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kInitialising);
    EXPECT_EQ(fe.poseSource(), SLAMMapInitializer::kInitTwoView);
    EXPECT_FALSE(fe.isWaitingForMap());  // mode 3 does not wait for a map
    const std::string line(rig.kpi->lastLine().c_str());
    EXPECT_EQ(line.substr(line.size() - 4), ",0,0") << line;
    EXPECT_EQ(fe.mapInfo().id, uint16_t(rig.handle & 0xFFFF));  // the first snapshot was applied
    // While initialising, the map's scale is the inserter's, not the one the
    // last snapshot gave.
    SmartPtr<SLAMMapSnapshot> scaled(new SLAMMapSnapshot());
    scaled->info = fe.mapInfo();
    scaled->info.revision += 1;
    scaled->info.scale = 2.0f;
    fe.applySnapshot(frame, scaled.get());
    EXPECT_EQ(fe.mapInfo().scale, 2.0f);
    EXPECT_EQ(fe.mapScale(), rig.creator->scale());
    EXPECT_NE(fe.mapScale(), 2.0f);
}

// A snapshot without points is a map only with both switches of its pair;
// a store with no reader bit left pins nothing, so the frame takes the
// initialisation path, whose step refuses to start without a snapshot.
TEST(SLAMFrontEnd, AnEmptySnapshotCountsAsAMapOnlyWithBothSwitches)
{
    struct Row
    {
        uint8_t first, second;
        bool storeFull;
        int32_t poseSource, state;
    };
    constexpr int32_t kMap = SLAMFrontEnd::kPoseFromMapTracker;
    constexpr int32_t kInit = SLAMMapInitializer::kInitTwoView;
    const Row rows[] = {{0, 0, false, kInit, SLAMFrontEnd::kInitialising},
                        {1, 0, false, kInit, SLAMFrontEnd::kInitialising},
                        {0, 1, false, kInit, SLAMFrontEnd::kInitialising},
                        // Nothing to track against: lost, not initialised.
                        {1, 1, false, kMap, SLAMFrontEnd::kNotTracking},
                        {1, 1, true, kInit, SLAMFrontEnd::kNotTracking}};
    const SlamScene wall = SlamScene::Wall(3, 1.5);
    for (const Row& row : rows)
    {
        const int32_t rowIndex = int32_t(&row - rows);
        FrontEndRig rig(false);
        SLAMFrontEnd& fe = *rig.frontEnd;
        rig.configuration.mapInit.mode = kInit;
        rig.configuration.frontEnd.emptyMapCounts[0] = row.first;
        rig.configuration.frontEnd.emptyMapCounts[1] = row.second;
        if (row.storeFull)
            while (rig.backend->mapStore().registerClient("other") != -1)
            {
            }
        ASSERT_TRUE(fe.init());
        ASSERT_TRUE(fe.setCalibration(Camera()));
        fe.setMapHandle(rig.handle);
        fe.attachMapStore(&rig.backend->mapStore());
        fe.attachKeyframeInserter(rig.creator.get());
        EXPECT_EQ(fe.getClientId() == -1, row.storeFull) << rowIndex;
        SLAMFrameInput frame = FrameOf(orvex::test::RenderGrey(wall, Camera(), SlamPose()));
        EXPECT_EQ(fe.processFrame(frame, nullptr), row.state == SLAMFrontEnd::kInitialising) << rowIndex;
        EXPECT_EQ(fe.poseSource(), row.poseSource) << rowIndex;
        EXPECT_EQ(fe.state(), row.state) << rowIndex;
    }
}

TEST(SLAMFrontEnd, SnapshotsAreAppliedByMapAndRevision)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    // A rotation a little off orthonormal, a translation and a keypoint.
    const float skewed[12] = {1.02f, 0.01f, 0, 0, 0.98f, 0.02f, 0, 0, 1, 1, 2, 3};
    SLAMFrameInput frame = FlatFrame(320, 240);
    frame.target = Target(skewed);
    auto snapshotOf = [](uint16_t id, uint16_t generation, int32_t revision, float scale) {
        SmartPtr<SLAMMapSnapshot> s(new SLAMMapSnapshot());
        s->info.id = id;
        s->info.generation = generation;
        s->info.revision = revision;
        s->info.scale = scale;
        return s;
    };
    SmartPtr<SLAMMapSnapshot> first = snapshotOf(7, 1, 5, 2.0f);
    fe.applySnapshot(frame, first.get());
    EXPECT_EQ(fe.mapInfo().revision, 5);
    EXPECT_EQ(fe.mapInfo().scale, 2.0f);
    // From scale 1 to 2: everything of the target halves.
    EXPECT_NEAR(frame.target->pose[9], 0.5f, 1e-6f);
    EXPECT_NEAR(frame.target->keypoints[0].point[2], 0.15f, 1e-6f);

    // An older revision changes nothing, and nothing is rescaled.
    const std::shared_ptr<const TargetObservation> before = frame.target;
    SmartPtr<SLAMMapSnapshot> older = snapshotOf(7, 1, 3, 4.0f);
    fe.applySnapshot(frame, older.get());
    EXPECT_EQ(fe.mapInfo().revision, 5);
    EXPECT_EQ(fe.mapInfo().scale, 2.0f);
    EXPECT_EQ(frame.target, before);

    // Another map of the same scale resets the front end; the factor is 1,
    // so only the rotation is made orthonormal again.
    frame.target = Target(skewed);
    SmartPtr<SLAMMapSnapshot> other = snapshotOf(8, 1, 1, 2.0f);
    fe.applySnapshot(frame, other.get());
    EXPECT_EQ(fe.mapInfo().id, 8);
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking);
    const float* R = frame.target->pose;
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_NEAR(R[3 * r] * R[3 * r] + R[3 * r + 1] * R[3 * r + 1] + R[3 * r + 2] * R[3 * r + 2], 1.0f, 1e-5f);
        for (int c = r + 1; c < 3; ++c)
            EXPECT_NEAR(R[3 * r] * R[3 * c] + R[3 * r + 1] * R[3 * c + 1] + R[3 * r + 2] * R[3 * c + 2], 0.0f, 1e-5f);
    }
    EXPECT_EQ(frame.target->pose[10], 2.0f);
    EXPECT_EQ(frame.target->keypoints[0].point[1], 0.2f);

    // A rotation with a row of no length is left as it came, not NaN.
    const float degenerate[12] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    frame.target = Target(degenerate);
    EXPECT_EQ(fe.rescaleExternalPose(frame, 3.0f), 3.0f);
    EXPECT_EQ(frame.target->pose[0], 0.0f);
    EXPECT_EQ(frame.target->pose[11], 9.0f);
}

// The map's own camera (refined by its bundle adjustment) replaces the front
// end's only with the switch, three keyframes and a third adjustment.
TEST(SLAMFrontEnd, TheMapsCalibrationIsAdoptedOnlyOnceTheMapIsAdjusted)
{
    struct Row
    {
        uint8_t adopt;
        int32_t keyframes;
        uint32_t adjustments;
        bool adopted;
    };
    const Row rows[] = {{1, 3, 3, true}, {0, 3, 3, false}, {1, 2, 3, false}, {1, 3, 2, false}};
    for (const Row& row : rows)
    {
        const int32_t rowIndex = int32_t(&row - rows);
        FrontEndRig rig;
        SLAMFrontEnd& fe = *rig.frontEnd;
        rig.configuration.frontEnd.adoptMapCalibration = row.adopt;
        SLAMMap* map = rig.backend->mapStore().findMap(rig.handle);
        ASSERT_NE(map, nullptr);
        map->calibration.assign(Camera());
        map->calibration.intrinsic[0] *= 1.05f;  // a refined focal length
        map->calibration.distortion[0] = 0.01f;
        SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
        snapshot->info.id = uint16_t(rig.handle & 0xFFFFu);
        snapshot->info.generation = uint16_t(rig.handle >> 16);
        snapshot->info.revision = 1;
        snapshot->info.bundleAdjustmentRevision = row.adjustments;
        for (int32_t k = 0; k < row.keyframes; ++k)
        {
            SmartPtr<SnapshotKeyframe> keyframe(new SnapshotKeyframe());
            keyframe->handle = KeyframeHandle::idOnly(uint16_t(k + 1));
            ASSERT_TRUE(snapshot->keyframes.insert(keyframe));
        }
        SLAMFrameInput frame = FlatFrame(320, 240);
        fe.applySnapshot(frame, snapshot.get());
        const CameraCalibration& used = fe.calibration();
        EXPECT_EQ(used.intrinsic[0] == map->calibration.intrinsic[0], row.adopted) << rowIndex;
        EXPECT_EQ(used.distortion[0] == 0.01f, row.adopted) << rowIndex;
    }
}

TEST(SLAMFrontEnd, AForcedTargetPoseTakesThePlaceOfTheTrackedOne)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.frontEnd.forceExternalPose = 1;
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromDepth;  // no depth: the start fails
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0.2f, 0.3f};
    SLAMFrameInput frame = FlatFrame(320, 240);
    frame.target = Target(pose);
    rig.configuration.kpi.enabled = 1;
    rig.configuration.kpi.extended = 1;  // console only: the default output bits
    fe.processFrame(frame, nullptr);
    EXPECT_EQ(fe.state(), 4);
    EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kExternalPose);
    EXPECT_EQ(fe.poseSource(), SLAMFrontEnd::kPoseFromMapTracker);
    EXPECT_TRUE(fe.hasPose());
    EXPECT_EQ(std::memcmp(fe.cameraPose(), pose, sizeof(pose)), 0);
    // The frame's target pose and status reach the extended line; a frame
    // without one leaves its place zero.
    std::string line(rig.kpi->lastExtendedLine().c_str());
    EXPECT_NE(line.find(",0.100000,0.200000,0.300000,0.000000,0.000000,0.000000,1,"), std::string::npos) << line;
    SLAMFrameInput plain = FlatFrame(320, 240);
    fe.processFrame(plain, nullptr);
    line = rig.kpi->lastExtendedLine().c_str();
    EXPECT_NE(line.find(",0,0,0,0,0,0,0,"), std::string::npos) << line;
}

// A textured frame of bright squares (corners everywhere), or of blocks of
// hashed greys, where none of the squares' corners is found again.
SLAMFrameInput SquaresFrame(bool blocks = false)
{
    VRIX::ImageBuffer image;
    image.resize(KitSize{320, 240});
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
        {
            const uint32_t cell = uint32_t(x / 6) * 7919u + uint32_t(y / 6) * 104729u;
            image.row(y)[x] = blocks ? uint8_t((cell * 2654435761u) >> 24) : orvex::test::SquaresPixel(x, y);
        }
    return FrameOf(image);
}

// A start from the target is left to the group's coupler when it starts
// maps itself (with all its 3-D features): the frame waits for that map and
// leaves the store's map empty; without the coupler the target starts it.
TEST(SLAMFrontEnd, AStartFromTheTargetIsLeftToACouplerThatStartsMaps)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    fe.setMapStartLeftToCoupler(true);
    SLAMFrameInput frame = SquaresFrame();
    frame.target = Target(pose);
    EXPECT_FALSE(fe.processFrame(frame, nullptr));
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking);
    EXPECT_TRUE(fe.isWaitingForMap());
    EXPECT_TRUE(rig.creator->isMapEmpty(rig.handle));

    fe.setMapStartLeftToCoupler(false);
    SLAMFrameInput again = SquaresFrame();
    again.target = Target(pose);
    EXPECT_TRUE(fe.processFrame(again, nullptr));
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kInitialising);
    EXPECT_FALSE(rig.creator->isMapEmpty(rig.handle));
}

TEST(SLAMFrontEnd, TheInitialisersOwnMapRestartIsFollowedNotReset)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
    auto target = Target(pose);
    target->keypoints[0] = TargetObservationPoint{{0, 0, 0}, {0, 0}, 0};
    SLAMFrameInput first = SquaresFrame();
    first.target = target;
    EXPECT_TRUE(fe.processFrame(first, nullptr));  // the first keyframe, candidates seeded
    EXPECT_FALSE(fe.candidateTracker()->isEmpty());
    // Too few followed on another picture: the map restarts with a new
    // generation and a fresh first keyframe whose candidates are seeded.
    SLAMFrameInput other = SquaresFrame(true);
    other.target = target;
    EXPECT_TRUE(fe.processFrame(other, nullptr));
    const MapHandle restarted = fe.initialiser()->mapHandle();
    EXPECT_NE(restarted, rig.handle);
    EXPECT_EQ(fe.mapHandle(), restarted);
    EXPECT_EQ(fe.candidateTracker()->mapHandle(), restarted);
    EXPECT_FALSE(fe.candidateTracker()->isEmpty());
    // The new generation's snapshot is this front end's own map, not
    // another: the next frame goes on from it (here restarting once more,
    // still followed).
    SLAMFrameInput next = SquaresFrame(true);
    next.target = target;
    EXPECT_TRUE(fe.processFrame(next, nullptr));
    EXPECT_EQ(fe.mapHandle(), fe.initialiser()->mapHandle());
    EXPECT_EQ(fe.mapInfo().generation, uint16_t(fe.mapHandle() >> 16));
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kInitialising);
}

class SLAMFrontEndTimeline : public orvex::test::TempFolderTest
{
public:
    SLAMFrontEndTimeline() : TempFolderTest("frontend-timeline") {}
};

TEST_F(SLAMFrontEndTimeline, IsSavedWhenTheFrontEndGoesOnlyPastItsFirstSecond)
{
    for (double seconds : {0.5, 1.5})
    {
        const std::string path = folder + "/timeline-" + std::to_string(int(seconds * 10));
        {
            FrontEndRig rig(false);
            ActivityTimeline& timeline = *rig.frontEnd->timeline();
            ASSERT_TRUE(timeline.enable("frontend", 3));
            timeline.markAt(KitTimestamp::fromSeconds(timeline.startTime().toSeconds() + seconds), false, 0);
            rig.frontEnd->setTimelinePath(StoragePath(path.c_str(), kStorageFull));
        }
        EXPECT_EQ(std::filesystem::exists(path), seconds > 1.0) << seconds;
    }
}

// ---- the road

// A rendered frame of the scene at the pose, with its exact depth when
// asked.
SLAMFrameInput RenderedFrame(const SlamScene& scene, const SlamPose& pose, bool withDepth,
                             const orvex::test::RenderOptions& options = {})
{
    SLAMFrameInput frame = FrameOf(orvex::test::RenderGrey(scene, Camera(), pose, options));
    if (withDepth)
    {
        frame.depth = std::make_shared<const std::vector<float>>(orvex::test::RenderDepth(scene, Camera(), pose));
        frame.depthWidth = 320;
        frame.depthHeight = 240;
    }
    return frame;
}

// The map starts from the first frame's depth (gravity not required).
void StartFromDepth(FrontEndRig& rig)
{
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromDepth;
    rig.configuration.mapInit.requireAccelerometer = 0;
}

// A camera sliding sideways before the wall at 1.5 m, 1 cm a frame, with
// the depth the map starts from.
struct WallRoad
{
    SlamScene wall = SlamScene::Wall(11, 1.5);
    std::vector<SlamPose> truth;

    SLAMFrameInput frame(int32_t index, bool withDepth)
    {
        SlamPose pose;
        pose.m[9] = -0.01f * float(index);  // the centre moves along +x
        truth.push_back(pose);
        return RenderedFrame(wall, pose, withDepth);
    }
};

// A depth start on the wall road with its first four frames tracked; the
// relocaliser off, so that a miss stays one.
::testing::AssertionResult StartOnTheWall(FrontEndRig& rig, WallRoad& road)
{
    StartFromDepth(rig);
    rig.frontEnd->relocaliser()->setEnabled(false);
    for (int32_t k = 0; k < 4; ++k)
    {
        SLAMFrameInput frame = road.frame(k, k == 0);
        if (!rig.frontEnd->processFrame(frame, nullptr))
            return ::testing::AssertionFailure() << "frame " << k << " not tracked";
    }
    return ::testing::AssertionSuccess();
}

// Runs in a folder of its own: the FIT report writes "FITFrames.txt" to the
// current folder when it goes.
class SLAMFrontEndRoad : public orvex::test::TempFolderTest
{
public:
    SLAMFrontEndRoad() : TempFolderTest("frontend-road") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_Previous);
        TempFolderTest::TearDown();
    }

private:
    std::filesystem::path m_Previous;
};

TEST_F(SLAMFrontEndRoad, ADepthStartThenFramesTrackedAgainstTheMapThenLost)
{
    auto held = std::make_unique<FrontEndRig>();
    FrontEndRig& rig = *held;
    SLAMFrontEnd& fe = *rig.frontEnd;
    StartFromDepth(rig);
    rig.configuration.kpi.enabled = 1;
    rig.configuration.fit.enabled = 1;
    rig.configuration.frontEnd.removeOnlineKeyframesWhenLost = 1;
    rig.configuration.frontEnd.keepOutputs = 1;
    WallRoad road;
    std::vector<int32_t> states, methods;
    std::vector<SlamPose> estimated;
    constexpr int32_t kFrames = 8;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        SLAMFrameInput frame = road.frame(k, true);
        EXPECT_TRUE(fe.processFrame(frame, nullptr)) << k;
        states.push_back(fe.state());
        methods.push_back(fe.trackingMethod());
        estimated.push_back(SlamPose::of(fe.cameraPose()));
        if (k == 0)
        {
            // The map started from this frame's depth, by its command.
            EXPECT_TRUE(rig.creator->isMapInitialised(rig.handle));
            EXPECT_FALSE(fe.trackedAgainstMap());
            EXPECT_GE(rig.backend->executedCount(), 1u);
        }
    }
    const uint64_t started = rig.backend->executedCount();
    EXPECT_EQ(states[0], SLAMFrontEnd::kInitialising);
    for (int32_t k = 1; k < kFrames; ++k)
    {
        EXPECT_GE(states[k], 1) << k;
        EXPECT_LE(states[k], 4) << k;
        EXPECT_EQ(methods[k], SLAMFrontEnd::kMapTracking) << k;
    }
    EXPECT_TRUE(fe.trackedAgainstMap());
    EXPECT_TRUE(fe.hasPose());
    EXPECT_EQ(fe.mapInfo().keyframeCount, 1u);
    EXPECT_GE(fe.mapInfo().pointCount, 100u);
    EXPECT_FALSE(fe.trackedPoints().empty());
    EXPECT_EQ(fe.snapshotPoints().size(), fe.mapInfo().pointCount);

    // The tracked frames' centres follow the slide (the map's world is the
    // start's, turned and scaled by its own choice: compared after a
    // similarity alignment).
    const std::vector<SlamPose> tracked(estimated.begin() + 1, estimated.end());
    const std::vector<SlamPose> truth(road.truth.begin() + 1, road.truth.end());
    const orvex::test::TrajectoryError error = orvex::test::AbsoluteTrajectoryError(tracked, truth, true);
    EXPECT_LT(error.rmse, 0.002) << "scale " << error.scale;
    const std::string line(rig.kpi->lastLine().c_str());
    EXPECT_NE(line.find(",1," + std::to_string(fe.mapInfo().pointCount)), std::string::npos) << line;

    // Flat frames: nothing tracks them, the relocaliser confirms nothing;
    // with the default lost-time limit no command goes.
    for (int k = 0; k < 2; ++k)
    {
        SLAMFrameInput flat = FlatFrame(320, 240);
        EXPECT_FALSE(fe.processFrame(flat, nullptr));
        states.push_back(fe.state());
    }
    EXPECT_EQ(states.back(), SLAMFrontEnd::kNotTracking);
    // The synchronous back end runs each command as it is queued.
    EXPECT_EQ(rig.backend->executedCount(), started);

    // The FIT report counted every frame by its state.
    uint64_t graded = 0;
    for (int32_t s : states)
        graded += (s >= 1 && s <= 4) ? 1 : 0;
    EXPECT_EQ(rig.fit->frameCount(FITReport::kInitializing), 1u);
    EXPECT_EQ(rig.fit->frameCount(FITReport::kFailed), 2u);
    EXPECT_EQ(rig.fit->frameCount(FITReport::kBad) + rig.fit->frameCount(FITReport::kOk) +
                  rig.fit->frameCount(FITReport::kGood) + rig.fit->frameCount(FITReport::kGreat),
              graded);

    // Tracked again, then lost with a limit of 0 ms: the command goes once.
    rig.configuration.frontEnd.lostTimeLimitMs = 0;
    SLAMFrameInput back = road.frame(kFrames - 1, false);
    EXPECT_TRUE(fe.processFrame(back, nullptr));
    for (int k = 0; k < 3; ++k)
    {
        SLAMFrameInput flat = FlatFrame(320, 240);
        EXPECT_FALSE(fe.processFrame(flat, nullptr));
    }
    EXPECT_EQ(rig.backend->executedCount(), started + 1);
    EXPECT_STREQ(rig.backend->lastCommandReport().name, "MapCommandRemoveOnlineKeyframes");

    // Every frame let its snapshot go.
    SLAMMapStore& store = rig.backend->mapStore();
    const SLAMMapSnapshot* pinned = store.acquireSnapshot(rig.handle, fe.getClientId(), nullptr);
    EXPECT_NE(pinned, nullptr);
    store.releaseSnapshot(fe.getClientId(), pinned, nullptr);

    // The report is written when its last holder, the front end's host, goes.
    held.reset();
    EXPECT_TRUE(std::filesystem::exists(folder + "/FITFrames.txt"));
}

// The depth starts on the wall road as their host feeds them: turned by a
// tilted accelerometer reading (the keyframe where gravity and the centre
// depth put it), and at a tracked target's pose (in the card's own world, so
// the tracked poses meet the truth without an alignment; the wall is the
// card). Each is tracked against its map from the next frame on.
TEST_F(SLAMFrontEndRoad, GravityAndTargetPoseDepthStartsAreTrackedAfterwards)
{
    struct Start
    {
        const char* name;
        int32_t mode;
        bool gravity, target;
    };
    const Start starts[] = {
        {"depth with gravity", SLAMMapInitializer::kInitFromDepth, true, false},
        {"target pose", SLAMMapInitializer::kInitFromTargetPose, false, true},
    };
    const float reading[3] = {1.2f, -9.6f, 1.5f};
    for (const Start& start : starts)
    {
        SCOPED_TRACE(start.name);
        FrontEndRig rig;
        SLAMFrontEnd& fe = *rig.frontEnd;
        rig.configuration.mapInit.mode = start.mode;
        WallRoad road;
        int32_t initialisedAt = -1;
        std::vector<SlamPose> estimated, truth;
        constexpr int32_t kFrames = 10;
        for (int32_t k = 0; k < kFrames; ++k)
        {
            SLAMFrameInput frame = road.frame(k, true);
            if (start.gravity)
            {
                frame.hasAccelerometer = true;
                std::memcpy(frame.accelerometer, reading, sizeof(reading));
            }
            if (start.target)
                frame.target = Target(road.truth.back().m);
            fe.processFrame(frame, nullptr);
            if (initialisedAt < 0)
            {
                if (!rig.creator->isMapInitialised(fe.mapHandle()) || fe.state() == SLAMFrontEnd::kInitialising)
                    continue;
                initialisedAt = k;
                if (start.gravity)
                {
                    // The camera has not turned: the first tracked frame
                    // keeps the keyframe's gravity-turned rotation.
                    float down[3];
                    gravityToCamera(reading, down);
                    const float position[3] = {0, 0, 1.5f};
                    float expected[12];
                    PoseFromPlane(position, down, expected);
                    for (int i = 0; i < 9; ++i)
                        EXPECT_NEAR(fe.cameraPose()[i], expected[i], 0.01) << i;
                }
            }
            EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking) << k;
            EXPECT_GE(fe.state(), 1) << k;
            EXPECT_LE(fe.state(), 4) << k;
            estimated.push_back(SlamPose::of(fe.cameraPose()));
            truth.push_back(road.truth.back());
        }
        ASSERT_GE(initialisedAt, 0);
        EXPECT_EQ(fe.mapInfo().keyframeCount, 1u);
        ASSERT_GE(estimated.size(), 4u);
        if (start.target)
            for (size_t i = 0; i < estimated.size(); ++i)
                EXPECT_LT(orvex::test::CentreDistance(estimated[i], truth[i]), 0.005) << i;
        else
            EXPECT_LT(orvex::test::AbsoluteTrajectoryError(estimated, truth, true).rmse, 0.002);
        EXPECT_EQ(initialisedAt, 1);
    }
}

// The target start on the wall road: a first keyframe at the tracked
// card's pose with the frame's corners as candidates at the card's depth,
// then the candidates followed at the target's pose until enough converge
// for a second keyframe. A candidate's inverse depth converges once its
// parallax since the keyframe (focal length x baseline / depth) reaches
// about 100 pixels: the filter's process noise lets little of the earlier
// evidence carry. At 1 cm a frame (the half camera at 1.5 m: 1.7 pixels)
// 30 frames reach 50 and nothing converges, yet nothing restarts either (the
// candidates are still followed); at 4 cm a frame they converge at the
// fifteenth frame (100 pixels), the second keyframe is made from them, and
// the map tracker follows the frames after it.
TEST_F(SLAMFrontEndRoad, ATargetStartsTheMapAndItsConvergedCandidatesMakeTheSecondKeyframe)
{
    struct Slide
    {
        float step;
        int32_t frames;
        int32_t secondKeyframeAt;  // -1: none
    };
    for (const Slide slide : {Slide{0.01f, 30, -1}, Slide{0.04f, 22, 15}})
    {
        SCOPED_TRACE(std::to_string(slide.step) + " m a frame");
        FrontEndRig rig;
        SLAMFrontEnd& fe = *rig.frontEnd;
        orvex::test::InitializerLogLines log;
        fe.setLogSink(&log);
        rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
        const SlamScene wall = SlamScene::Wall(11, 1.5);
        const MapHandle first = fe.mapHandle();
        int32_t secondAt = -1;
        for (int32_t k = 0; k < slide.frames; ++k)
        {
            SlamPose pose;
            pose.m[9] = -slide.step * float(k);
            SLAMFrameInput frame = RenderedFrame(wall, pose, false);
            // The card's pose, one keypoint at its centre: the seeding depth.
            auto target = std::make_shared<TargetObservation>();
            std::memcpy(target->pose, pose.m, sizeof(target->pose));
            target->keypoints.pushBack(TargetObservationPoint{{0.0f, 0.0f, 1.5f}, {0, 0}, 0});
            frame.target = target;
            fe.processFrame(frame, nullptr);
            if (secondAt >= 0)
            {
                // After the second keyframe: tracked against the map, in the
                // card's world.
                EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking) << k;
                EXPECT_GE(fe.state(), 1) << k;
                EXPECT_LE(fe.state(), 4) << k;
                EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(fe.cameraPose()), pose), 0.005) << k;
                continue;
            }
            EXPECT_EQ(fe.state(), SLAMFrontEnd::kInitialising) << k;
            if (k == 0)
            {
                EXPECT_EQ(fe.mapInfo().keyframeCount, 0u);  // this frame's snapshot came before it
                EXPECT_GT(fe.candidateTracker()->pendingCount(), 100u);
                continue;
            }
            const CandidateTrackingStats& stats = fe.initialiser()->candidateStats();
            const uint64_t followed = stats.active - stats.keptAfterFailure;
            EXPECT_GE(followed, SLAMMapInitializer::kMinTracked) << k;
            if (rig.creator->isMapInitialised(first))
            {
                secondAt = k;
                EXPECT_GE(stats.converged, SLAMMapInitializer::kMinGood);
                EXPECT_GT(float(stats.converged) / float(followed), SLAMMapInitializer::kGoodShare);
            }
            else
            {
                EXPECT_TRUE(stats.converged < SLAMMapInitializer::kMinGood ||
                            float(stats.converged) / float(followed) <= SLAMMapInitializer::kGoodShare)
                    << k;
            }
        }
        // One map throughout: no restart.
        EXPECT_EQ(fe.mapHandle(), first);
        EXPECT_EQ(secondAt, slide.secondKeyframeAt);
        if (slide.secondKeyframeAt < 0)
        {
            EXPECT_EQ(log.lines, std::vector<std::string>{"Initial keyframe created"});
            continue;
        }
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Initial keyframe created", "Second keyframe created"}));
        EXPECT_EQ(fe.mapInfo().keyframeCount, 2u);
        // The converged candidates became points seen from both keyframes,
        // on the wall within 1% of its depth.
        uint64_t seenTwice = 0, onWall = 0;
        rig.backend->visitMap(first, [&](SLAMMap& live) {
            live.points.forEach([&](const SmartPtr<MapPoint>& point) {
                if (point->observations.liveCount() != 2)
                    return;
                ++seenTwice;
                onWall += std::fabs(point->position[2] - 1.5f) <= 0.015f;
            });
        });
        EXPECT_GE(seenTwice, SLAMMapInitializer::kMinGood);
        EXPECT_EQ(onWall, seenTwice);
    }
}

// With the target's keypoints as the first keyframe's points (the keypoint
// flag), the map holds points from the first frame on: the next frames take
// the map path and are tracked against them, so the initialiser is not
// asked again and no second keyframe comes from the candidates (the 41 of
// 50 rows hold at the initialiser itself).
TEST_F(SLAMFrontEndRoad, ATargetStartWithItsKeypointsIsTrackedAgainstThemFromTheNextFrame)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    orvex::test::InitializerLogLines log;
    fe.setLogSink(&log);
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
    rig.configuration.mapInit.targetKeypointFlag = 1;
    const SlamScene wall = SlamScene::Wall(11, 1.5);
    const CameraCalibration camera = Camera();
    std::vector<TargetObservationPoint> keypoints;
    for (int32_t k = 0; k < 6; ++k)
    {
        SlamPose pose;
        pose.m[9] = -0.02f * float(k);
        SLAMFrameInput frame = RenderedFrame(wall, pose, false);
        if (k == 0)
            for (const Vec2 p : orvex::test::CornerSeeds(frame.image, 16, 60.0))
            {
                const Vec2 n{(p.x - camera.principalX) / camera.focalX, (p.y - camera.principalY) / camera.focalY};
                keypoints.push_back(TargetObservationPoint{{n.x * 1.5f, n.y * 1.5f, 1.5f}, {n.x, n.y}, 0});
            }
        auto target = std::make_shared<TargetObservation>();
        std::memcpy(target->pose, pose.m, sizeof(target->pose));
        for (const TargetObservationPoint& keypoint : keypoints)
            target->keypoints.pushBack(keypoint);
        frame.target = target;
        fe.processFrame(frame, nullptr);
        if (k == 0)
        {
            EXPECT_EQ(fe.state(), SLAMFrontEnd::kInitialising);
            continue;
        }
        EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking) << k;
        EXPECT_GE(fe.state(), 1) << k;
        EXPECT_LE(fe.state(), 4) << k;
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(fe.cameraPose()), pose), 0.005) << k;
    }
    ASSERT_GE(keypoints.size(), 50u);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Initial keyframe created"});
    EXPECT_EQ(fe.mapInfo().keyframeCount, 1u);
    EXPECT_EQ(fe.mapInfo().pointCount, keypoints.size());
}

// What a frame's KPI line must carry, as the host saw the frame.
struct KpiRow
{
    int32_t frame;
    int32_t state;
    SlamPose pose;
    uint64_t keyframes, points;
};

// The front-end KPI file against the frames' rows: the header, then a line
// per frame; the pose's translation compared where the map tracker gave it.
void ExpectKpiFileMatches(const std::string& path, const std::vector<KpiRow>& rows)
{
    std::ifstream in(path);
    std::string header;
    ASSERT_TRUE(std::getline(in, header)) << path;
    EXPECT_EQ(header + "\n", FrontEndKPILogger::kHeader);
    std::string line;
    size_t index = 0;
    while (std::getline(in, line))
    {
        ASSERT_LT(index, rows.size()) << line;
        const KpiRow& row = rows[index++];
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 18u) << line;
        EXPECT_EQ(std::stoi(fields[1]), row.frame) << line;
        EXPECT_EQ(std::stoi(fields[8]), row.state) << line;
        EXPECT_EQ(std::stoull(fields[16]), row.keyframes) << line;
        EXPECT_EQ(std::stoull(fields[17]), row.points) << line;
        if (row.state < 1 || row.state > 4)
            continue;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::stod(fields[2 + size_t(i)]), row.pose.m[9 + i], 1e-5) << line;
    }
    EXPECT_EQ(index, rows.size());
}

// The main road: the slow orbit about the room's table in two-view mode.
// The initialiser makes keyframes 0 and 1 once the parallax is enough, then
// the map tracker follows the rest of the orbit against them.
TEST_F(SLAMFrontEndRoad, TheSlowOrbitStartsAMapFromTwoViewsAndIsTrackedAgainstIt)
{
    std::srand(26);
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    // The two-view start alone: the selector (no rule of its own) makes no
    // keyframes after it; those are the mapping road's
    // (tests/Tracking/SLAMTracking).
    rig.configuration.keyframeSelection.rules = 0;
    rig.configuration.fit.enabled = 1;
    rig.configuration.frontEnd.keepOutputs = 1;
    rig.configuration.kpi.enabled = 1;
    rig.configuration.kpi.outputBits = KPISettings::kToFiles;
    const std::string kpiPath = folder + "/frontend-kpi.txt";
    rig.configuration.kpi.frontEndFile = StoragePath(kpiPath.c_str(), kStorageFull);
    const SlamScene room = SlamScene::Room(21);
    constexpr int32_t kFrames = 60;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    int32_t initialisedAt = -1;
    std::vector<SlamPose> estimated, truth;
    std::vector<KpiRow> rows;
    uint64_t tracked = 0, after = 0;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        SLAMFrameInput frame = RenderedFrame(room, orbit.poses[size_t(k)], false);
        fe.processFrame(frame, nullptr);
        rows.push_back(KpiRow{fe.frameResult().frameCounter, fe.state(), SlamPose::of(fe.cameraPose()),
                              uint64_t(fe.mapInfo().keyframeCount), uint64_t(fe.mapInfo().pointCount)});
        if (initialisedAt < 0)
        {
            if (rig.creator->isMapInitialised(fe.mapHandle()))
                initialisedAt = k;
            continue;
        }
        ++after;
        if (fe.trackingMethod() == SLAMFrontEnd::kMapTracking && fe.state() >= 1 && fe.state() <= 4)
        {
            ++tracked;
            estimated.push_back(SlamPose::of(fe.cameraPose()));
            truth.push_back(orbit.poses[size_t(k)]);
        }
    }
    ASSERT_GE(initialisedAt, 0);
    EXPECT_LT(initialisedAt, 40);
    EXPECT_EQ(fe.mapInfo().keyframeCount, 2u);
    EXPECT_GE(fe.mapInfo().pointCount, 100u);
    EXPECT_GE(double(tracked), 0.95 * double(after));

    // Against the truth after a similarity alignment (the map's world is the
    // initialiser's, at its own scale), relative to the scene's mean depth.
    const std::vector<float> depth = orvex::test::RenderDepth(room, Camera(), orbit.poses[0]);
    double sum = 0;
    uint64_t n = 0;
    for (float d : depth)
        if (d > 0)
        {
            sum += d;
            ++n;
        }
    const double meanDepth = sum / double(n);
    const orvex::test::TrajectoryError error = orvex::test::AbsoluteTrajectoryError(estimated, truth, true);
    EXPECT_LT(error.rmse, 0.01 * meanDepth);
    for (SlamPose& pose : estimated)
        for (int i = 9; i < 12; ++i)
            pose.m[i] = float(pose.m[i] * error.scale);
    double translation = 0, degrees = 0;
    orvex::test::RelativePoseError(estimated, truth, 1, translation, degrees);
    EXPECT_LT(translation, 0.005 * meanDepth);
    EXPECT_LT(degrees, 0.2);

    // The map's points, seen from the last tracked frame at the alignment's
    // scale and carried into the true world from that frame's true pose,
    // lie near the room's surfaces. (A short arc's centres leave the turn
    // about its own line loose: the frame's pose fixes it.) Measured: the
    // median point is 2.0% of its depth off its surface, the 90th 2.7%: the
    // tracked arc's scale is not the map's (below).
    const SlamPose trueToWorld = truth.back().inverse();
    std::vector<double> offsets;
    for (const SnapshotPoint& point : fe.snapshotPoints())
    {
        // The estimated poses are at the alignment's scale already.
        const double s = error.scale;
        const SlamVec3 seen = estimated.back().toCamera(
            {point.position[0] * s, point.position[1] * s, point.position[2] * s});
        ASSERT_GT(seen.z, 0.0);
        offsets.push_back(room.distanceToSurfaces(trueToWorld.toCamera(seen)) / seen.z);
    }
    ASSERT_GE(offsets.size(), 100u);
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LT(offsets[offsets.size() / 2], 0.025);
    EXPECT_LT(offsets[offsets.size() * 9 / 10], 0.035);

    // The map in its own frame: seen from keyframe 0 (the first frame) at
    // the scale its two keyframes' baseline gives, carried into the true
    // world from that frame's true pose. Measured: the median point is 0.55%
    // of its depth off its surface, the 90th 1.26% (134 of 171 within 1%).
    // The tracked arc after the start is aligned at a scale 3.1% below the
    // keyframes' (the tracked cameras drift back from the scene against a
    // map of two keyframes), which the measure above carries into the points.
    std::vector<SlamPose> keyframes;
    std::vector<SlamVec3> points;
    rig.backend->visitMap(fe.mapHandle(), [&](SLAMMap& live) {
        live.keyframes.forEach([&](const auto& keyframe) {
            float m[12];
            keyframe->pose.matrix(m);
            keyframes.push_back(SlamPose::of(m));
        });
        live.points.forEach([&](const SmartPtr<MapPoint>& point) {
            points.push_back({point->position[0], point->position[1], point->position[2]});
        });
    });
    ASSERT_EQ(keyframes.size(), 2u);
    const double mapScale = orvex::test::CentreDistance(orbit.poses[0], orbit.poses[size_t(initialisedAt)]) /
                            orvex::test::CentreDistance(keyframes[0], keyframes[1]);
    EXPECT_NEAR(error.scale / mapScale, 1.0, 0.04);
    const SlamPose firstToWorld = orbit.poses[0].inverse();
    std::vector<double> fromFirst;
    for (const SlamVec3& point : points)
    {
        const SlamVec3 seen = keyframes[0].toCamera(point);
        ASSERT_GT(seen.z, 0.0);
        const SlamVec3 scaled{seen.x * mapScale, seen.y * mapScale, seen.z * mapScale};
        fromFirst.push_back(room.distanceToSurfaces(firstToWorld.toCamera(scaled)) / scaled.z);
    }
    ASSERT_GE(fromFirst.size(), 100u);
    std::sort(fromFirst.begin(), fromFirst.end());
    EXPECT_LT(fromFirst[fromFirst.size() / 2], 0.01);
    EXPECT_LT(fromFirst[fromFirst.size() * 9 / 10], 0.015);

    // The KPI file: its header, then one line per frame carrying the frame's
    // counter, state, map tracker pose and map counts.
    rig.kpi->closeFiles();
    ExpectKpiFileMatches(kpiPath, rows);

    // The FIT report counted the frames by their states: the initialisation
    // frames, then the graded ones.
    EXPECT_EQ(rig.fit->frameCount(FITReport::kInitializing) + rig.fit->frameCount(FITReport::kFailed),
              uint64_t(initialisedAt + 1));
    EXPECT_EQ(rig.fit->frameCount(FITReport::kBad) + rig.fit->frameCount(FITReport::kOk) +
                  rig.fit->frameCount(FITReport::kGood) + rig.fit->frameCount(FITReport::kGreat),
              tracked);
}

// The slow orbit from the first frame's exact depth: the map's points are
// true, so the map tracker's poses must hold them at their true depth, with
// no scale of their own (a rigid alignment), along the whole orbit. This
// is the yardstick for the two-view road, whose arc drifts in scale with
// the map it is tracked against.
TEST_F(SLAMFrontEndRoad, TheSlowOrbitFromTrueDepthIsTrackedAtTheMapsScale)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    StartFromDepth(rig);
    rig.configuration.frontEnd.keepOutputs = 1;
    const SlamScene room = SlamScene::Room(21);
    constexpr int32_t kFrames = 60;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    std::vector<SlamPose> estimated, truth;
    std::vector<double> worst;  // per frame, the median depth ratio's distance from 1
    for (int32_t k = 0; k < kFrames; ++k)
    {
        SLAMFrameInput frame = RenderedFrame(room, orbit.poses[size_t(k)], k == 0);
        fe.processFrame(frame, nullptr);
        if (k == 0)
            continue;
        ASSERT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking) << k;
        const SlamPose pose = SlamPose::of(fe.cameraPose());
        estimated.push_back(pose);
        truth.push_back(orbit.poses[size_t(k)]);
        // Each point's distance from the tracked camera against the true
        // distance along the same ray from the true camera.
        const SlamPose trueToWorld = orbit.poses[size_t(k)].inverse();
        const SlamVec3 eye = orbit.poses[size_t(k)].centre();
        std::vector<double> ratios;
        for (const SnapshotPoint& point : fe.snapshotPoints())
        {
            const SlamVec3 c = pose.toCamera({point.position[0], point.position[1], point.position[2]});
            const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
            if (c.z <= 0.0)
                continue;
            const SlamVec3 ray = trueToWorld.toCamera({c.x / length, c.y / length, c.z / length});
            const double along = room.cast(eye, {ray.x - eye.x, ray.y - eye.y, ray.z - eye.z});
            if (along > 0.0)
                ratios.push_back(length / along);
        }
        ASSERT_GE(ratios.size(), 100u) << k;
        std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
        worst.push_back(std::fabs(ratios[ratios.size() / 2] - 1.0));
    }
    // Measured: within 0.06% in every frame; aligned at scale 1.0008 with
    // 0.8 mm left, 0.9 mm rigidly.
    EXPECT_LT(*std::max_element(worst.begin(), worst.end()), 0.002);
    const orvex::test::TrajectoryError similar = orvex::test::AbsoluteTrajectoryError(estimated, truth, true);
    EXPECT_NEAR(similar.scale, 1.0, 0.005);
    EXPECT_LT(orvex::test::AbsoluteTrajectoryError(estimated, truth, false).rmse, 0.003);
}

// The orbit at half its pace with frames 10-19 dark, the map started from
// the first frame's depth.
TEST_F(SLAMFrontEndRoad, ACoveredStretchIsNotTrackedAndTrackingResumesAfterIt)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    StartFromDepth(rig);
    const SlamScene room = SlamScene::Room(21);
    constexpr int32_t kFrames = 30;
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kCovered, kFrames, 7, 0.5);
    std::vector<int32_t> states, methods;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        orvex::test::RenderOptions options;
        options.covered = path.covered[size_t(k)];
        options.noise = 2.0;
        options.noiseSeed = uint32_t(k + 1);
        SLAMFrameInput frame = RenderedFrame(room, path.poses[size_t(k)], k == 0, options);
        fe.processFrame(frame, nullptr);
        states.push_back(fe.state());
        methods.push_back(fe.trackingMethod());
    }
    // Dark frames (10-19) give neither the map tracker nor a reference
    // anything: not tracking. Once the lens is free the map holds again.
    EXPECT_EQ(states[0], SLAMFrontEnd::kInitialising);
    for (int32_t k = 1; k < kFrames; ++k)
    {
        if (path.covered[size_t(k)])
        {
            EXPECT_EQ(states[size_t(k)], SLAMFrontEnd::kNotTracking) << k;
            EXPECT_EQ(methods[size_t(k)], SLAMFrontEnd::kNone) << k;
        }
        else
        {
            EXPECT_EQ(methods[size_t(k)], SLAMFrontEnd::kMapTracking) << k;
            EXPECT_GE(states[size_t(k)], 1) << k;
        }
    }
    EXPECT_TRUE(fe.hasPose());
}

// Quick small shakes with motion blur: frames the map tracker misses are
// held by the reference-frame tracker (its pose, state 5), the others by
// the map; none is lost. The relocaliser, whose learning follows the wall
// clock, is off so that every miss takes the reference's pose.
TEST_F(SLAMFrontEndRoad, ShakeFramesTheMapMissesTakeTheReferenceFramesPose)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    StartFromDepth(rig);
    fe.relocaliser()->setEnabled(false);
    const SlamScene room = SlamScene::Room(21);
    constexpr int32_t kFrames = 16;
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kFastShake, kFrames);
    int32_t fromReference = 0;
    SlamPose first;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        orvex::test::RenderOptions options;
        const SlamPose next = path.poses[size_t(std::min(k + 1, kFrames - 1))];
        // The map's frame sharp, the shakes blurred towards the next pose.
        options.blurSamples = k == 0 ? 1 : 4;
        options.blurTo = &next;
        SLAMFrameInput frame = RenderedFrame(room, path.poses[size_t(k)], k == 0, options);
        fe.processFrame(frame, nullptr);
        if (k == 1)
            first = SlamPose::of(fe.cameraPose());
        if (k == 0)
            continue;
        ASSERT_NE(fe.state(), SLAMFrontEnd::kNotTracking) << k;
        if (fe.state() == SLAMFrontEnd::kApproximated)
        {
            ++fromReference;
            EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kReferenceFrame) << k;
            EXPECT_EQ(std::memcmp(fe.cameraPose(), fe.referenceTracker()->outputPose(), 12 * sizeof(float)), 0);
        }
        else
            EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking) << k;
        // Turned from frame 1 as the camera truly turned (the map's world is
        // the start's own, so only relative rotations compare), within the
        // turn a blurred frame spans (up to about 3 degrees).
        const SlamPose estimate = SlamPose::of(fe.cameraPose());
        EXPECT_LT(std::fabs(orvex::test::RotationDegrees(estimate, first) -
                            orvex::test::RotationDegrees(path.poses[size_t(k)], path.poses[1])),
                  3.0)
            << k;
    }
    EXPECT_GE(fromReference, 1);
}

// After a jump the map tracker cannot follow, the relocaliser's kept pose
// is tried and confirmed: state 6, and tracking goes on from it. Also when
// the lens was covered while the camera went back: not tracking while dark,
// then 6 on the first free frame.
TEST_F(SLAMFrontEndRoad, AJumpIsRelocalisedFromAKeptPose)
{
    for (const int32_t darkFrames : {0, 3})
    {
        FrontEndRig rig;
        SLAMFrontEnd& fe = *rig.frontEnd;
        StartFromDepth(rig);
        WallRoad road;
        SlamPose kept;
        for (int32_t k = 0; k < 4; ++k)
        {
            SLAMFrameInput frame = road.frame(k, k == 0);
            ASSERT_TRUE(fe.processFrame(frame, nullptr)) << k;
            if (k == 1)
            {
                kept = SlamPose::of(fe.cameraPose());
                // The relocaliser keeps only frame 1 (its own learning follows
                // the wall clock, so it is held off while the camera slides on).
                SBIRelocaliser& relocaliser = *fe.relocaliser();
                relocaliser.reset();
                ASSERT_TRUE(relocaliser.learnAt(1000, frame, *fe.mapTracker(), fe.state(), fe.frameResult()));
                relocaliser.setEnabled(false);
            }
        }
        // Slid on by 40 cm, tracked all the way.
        for (int32_t k = 4; k < 44; k += 4)
        {
            SLAMFrameInput frame = road.frame(k, false);
            ASSERT_TRUE(fe.processFrame(frame, nullptr)) << k;
        }
        fe.relocaliser()->setEnabled(true);
        // Covered on the way back: nothing tracks, nothing relocalises.
        for (int32_t d = 0; d < darkFrames; ++d)
        {
            SlamPose pose;
            pose.m[9] = -0.01f * float(43 - 14 * (d + 1));
            orvex::test::RenderOptions options;
            options.covered = true;
            SLAMFrameInput dark = RenderedFrame(road.wall, pose, false, options);
            EXPECT_FALSE(fe.processFrame(dark, nullptr)) << d;
            EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking) << d;
            EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kNone) << d;
        }
        // Back at frame 1's place.
        SLAMFrameInput jump = road.frame(1, false);
        EXPECT_TRUE(fe.processFrame(jump, nullptr)) << darkFrames;
        EXPECT_EQ(fe.state(), SLAMFrontEnd::kRelocalised) << darkFrames;
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(fe.cameraPose()), kept), 0.01) << darkFrames;
        SLAMFrameInput next = road.frame(2, false);
        EXPECT_TRUE(fe.processFrame(next, nullptr)) << darkFrames;
        EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking) << darkFrames;
    }
}

// With the reference-frame tracker switched off, a frame the map tracker
// does not track (here its switch is off for the frame) takes the
// small-image tracker's estimate from its last reference: state 5; with the
// small-image tracker off too, the frame is lost.
TEST_F(SLAMFrontEndRoad, WithoutTheReferenceFrameTrackerTheSmallImageEstimateHoldsAMiss)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.referenceFrame.enabled = 0;
    WallRoad road;
    ASSERT_TRUE(StartOnTheWall(rig, road));
    ASSERT_TRUE(fe.approximator()->hasReference());
    SlamPose expected = SlamPose::of(fe.cameraPose());
    expected.m[9] -= 0.01f;  // one more centimetre along the slide

    rig.configuration.poseTracker.mapTracking = 0;
    SLAMFrameInput missed = road.frame(4, false);
    EXPECT_TRUE(fe.processFrame(missed, nullptr));
    EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kSmallImage);
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kApproximated);
    EXPECT_EQ(std::memcmp(fe.cameraPose(), fe.approximator()->currentPose(), 12 * sizeof(float)), 0);
    EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(fe.cameraPose()), expected), 0.01);

    rig.configuration.poseTracker.mapTracking = 1;
    SLAMFrameInput back = road.frame(5, false);
    EXPECT_TRUE(fe.processFrame(back, nullptr));
    EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking);

    rig.configuration.poseTracker.mapTracking = 0;
    rig.configuration.smallImage.enabled = 0;
    SLAMFrameInput lost = road.frame(6, false);
    EXPECT_FALSE(fe.processFrame(lost, nullptr));
    EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kNone);
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking);
}

// The host's hint is the prior only while the camera is lost (state 0 or 5)
// and only for one frame; the report-lost switch decides isLost.
TEST_F(SLAMFrontEndRoad, APriorHintBringsALostCameraBackAfterAJump)
{
    FrontEndRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    rig.configuration.frontEnd.reportLost = 1;
    WallRoad road;
    ASSERT_TRUE(StartOnTheWall(rig, road));
    const SlamPose tracked = SlamPose::of(fe.cameraPose());
    EXPECT_FALSE(fe.isLost());
    EXPECT_FALSE(fe.isWaitingForMap());
    // The map's world has the depth's metres and the slide along its x: frame
    // k sits where frame 3's pose moved by 1 cm a frame puts it.
    auto poseAt = [&](int32_t k) {
        SlamPose pose = tracked;
        pose.m[9] -= 0.01f * float(k - 3);
        return pose;
    };

    // Tracked: a hint far off is not taken, and is gone after the frame.
    const SlamPose far = poseAt(60);
    fe.setPriorHint(far.m);
    SLAMFrameInput next = road.frame(4, false);
    ASSERT_TRUE(fe.processFrame(next, nullptr));
    EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking);
    EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(fe.cameraPose()), poseAt(4)), 0.005);

    SLAMFrameInput flat = FlatFrame(320, 240);
    EXPECT_FALSE(fe.processFrame(flat, nullptr));
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking);
    EXPECT_TRUE(fe.isLost());
    rig.configuration.frontEnd.reportLost = 0;
    EXPECT_FALSE(fe.isLost());

    // 40 cm on: the tracker's own pose cannot reach it, the hint can.
    SLAMFrameInput jumped = road.frame(44, false);
    EXPECT_FALSE(fe.processFrame(jumped, nullptr));
    EXPECT_EQ(fe.state(), SLAMFrontEnd::kNotTracking);
    const SlamPose hint = poseAt(44);
    fe.setPriorHint(hint.m);
    SLAMFrameInput again = road.frame(44, false);
    EXPECT_TRUE(fe.processFrame(again, nullptr));
    EXPECT_EQ(fe.trackingMethod(), SLAMFrontEnd::kMapTracking);
    EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(fe.cameraPose()), hint), 0.005);
}
// What the host's pose stream is sent each frame: while the two-view start
// follows its reference, the initialiser's camera-to-world pose, its tracked
// features and the anchor's segment; once tracked against the map, the map
// tracker's camera-to-world pose; without a store, or on a depth start's
// own frame, nothing.
TEST_F(SLAMFrontEndRoad, ThePoseStreamGetsEachFramesCameraToWorldPose)
{
    struct Recorder : RemotePoseStream
    {
        std::vector<SlamPose> poses;
        std::vector<size_t> pointValues;
        float start[3] = {}, end[3] = {};
        void sendPose(const float cameraToWorld[12]) override { poses.push_back(SlamPose::of(cameraToWorld)); }
        void sendPoints(const KitVector<float>& points, const float from[3], const float to[3]) override
        {
            pointValues.push_back(points.size());
            std::memcpy(start, from, sizeof(start));
            std::memcpy(end, to, sizeof(end));
        }
    };
    auto expectSame = [](const SlamPose& a, const SlamPose& b) {
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << i;
    };
    WallRoad road;
    {
        FrontEndRig rig(false);
        SmartPtr<Recorder> stream(new Recorder);
        ASSERT_TRUE(rig.frontEnd->init());
        rig.frontEnd->setPoseStream(stream.get());
        SLAMFrameInput frame = road.frame(0, false);
        EXPECT_FALSE(rig.frontEnd->processFrame(frame, nullptr));
        EXPECT_TRUE(stream->poses.empty());
    }

    FrontEndRig twoView;
    SmartPtr<Recorder> first(new Recorder);
    twoView.configuration.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    twoView.frontEnd->setPoseStream(first.get());
    for (int32_t k = 0; k < 2; ++k)
    {
        SLAMFrameInput frame = road.frame(k, false);
        twoView.frontEnd->processFrame(frame, nullptr);
    }
    ASSERT_EQ(first->poses.size(), 2u);
    ASSERT_EQ(first->pointValues.size(), 2u);
    const SLAMInitializer* initialiser = twoView.frontEnd->initialiserContext();
    ASSERT_NE(initialiser, nullptr);
    float pose[12];
    initialiser->poseInto(pose);
    expectSame(first->poses.back(), SlamPose::of(pose).inverse());
    size_t tracked = 0;
    for (const InitializerFeature& feature : initialiser->currentFeatures)
        tracked += feature.lost == 0 ? 1 : 0;
    EXPECT_GT(tracked, 50u);
    EXPECT_EQ(first->pointValues.back(), 3 * tracked);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(first->start[i], initialiser->anchorOrigin[i]);
        EXPECT_EQ(first->end[i], initialiser->anchorOrigin[i] + initialiser->anchorNormal[i]);
    }

    FrontEndRig depth;
    SmartPtr<Recorder> second(new Recorder);
    StartFromDepth(depth);
    depth.frontEnd->setPoseStream(second.get());
    for (int32_t k = 0; k < 3; ++k)
    {
        SLAMFrameInput frame = road.frame(k, k == 0);
        ASSERT_TRUE(depth.frontEnd->processFrame(frame, nullptr)) << k;
        // The start's own frame has the mode as its pose source: nothing.
        ASSERT_EQ(second->poses.size(), size_t(k));
        if (k > 0)
            expectSame(second->poses.back(), SlamPose::of(depth.frontEnd->cameraPose()).inverse());
    }
    EXPECT_TRUE(second->pointValues.empty());
}
}

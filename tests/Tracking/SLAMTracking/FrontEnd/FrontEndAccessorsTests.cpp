// The front end's client id, map name and index, and its log of keyframe
// requests: what is logged, and what a snapshot holding the keyframe
// removes; the reconstruction work's release of its images.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"
#include "Tracking/SLAMReconstruction/MapReconstructionWork.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"

namespace front_end_accessor_tests
{
using namespace VRIX;

// A front end together with the objects it is built from, one set per test. The constructor passes
// one context to the creator, both logs and the front end, and creates the map whose handle
// addKeyframe uses. Members are destroyed in reverse order, so the front end goes first and the
// context last. Keep that order when adding members, since the later ones are built from plain
// pointers to the earlier ones.
struct AccessorRig
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    SmartPtr<FrontEndKPILogger> kpi{new FrontEndKPILogger(context.get())};
    SmartPtr<FITReport> fit{new FITReport(context.get())};
    std::unique_ptr<SLAMFrontEnd> frontEnd;
    MapHandle handle = 0;

    AccessorRig()
    {
        SLAMConfiguration backendConfiguration;
        // The tests read the store right after adding a keyframe and do not wait for it, so the
        // backend is set to work synchronously.
        backendConfiguration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration);
        creator = new KeyframeCreator(backend.get(), context.get());
        handle = backend->mapStore().createMap()->handle();
        frontEnd = std::make_unique<SLAMFrontEnd>(kpi.get(), fit.get(), context.get());
    }

    // The map's first keyframe, added and published by the creator.
    KeyframeHandle addKeyframe()
    {
        SLAMFrameInput frame;
        frame.image.resize(KitSize{160, 120});
        // A repeating ramp gives the image texture: neighbours differ by 7 across and 13 down
        // except where the value wraps at 200. Pixel (10, 5) is 70 + 65 = 135. The pixels must be
        // written before the pyramid is built from them.
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                frame.image.row(y)[x] = uint8_t((x * 7 + y * 13) % 200);
        auto pyramid = std::make_shared<ImagePyramid>(3);
        pyramid->build(frame.image, true, 16);
        frame.pyramid = pyramid;
        CameraCalibration camera;
        const float none[8] = {};
        // The centre (80, 60) is half of the 160 x 120 image, so the calibration has to follow any
        // change of the frame's size.
        camera.setParameters({160, 120}, {150, 150}, {80, 60}, none);
        creator->setCalibration(camera);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        SLAMTrackingResult statistics;
        return creator->addInitialKeyframe(handle, frame, pose, nullptr, statistics);
    }
};

TEST(SLAMFrontEndAccessors, ClientIdMapNameAndIndexAreKeptAsSet)
{
    AccessorRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    EXPECT_EQ(fe.getClientId(), 0);
    EXPECT_EQ(std::string(fe.getMapName().c_str()), "SLAMMap");
    EXPECT_EQ(fe.getMapIndex(), 0);
    fe.setMapName("Room", 3);
    // A negative index changes the name alone: after -2 the index is still the 3 of the call
    // before. Zero is a real index and replaces it.
    fe.setMapName("Hall", -2);
    EXPECT_EQ(std::string(fe.getMapName().c_str()), "Hall");
    EXPECT_EQ(fe.getMapIndex(), 3);
    fe.setMapName("Yard", 0);
    EXPECT_EQ(fe.getMapIndex(), 0);

    // Registering with the store sets the id the snapshots are pinned by.
    fe.attachMapStore(&rig.backend->mapStore());
    const int32_t id = fe.getClientId();
    EXPECT_GT(id, 0);
    EXPECT_EQ(rig.backend->mapStore().clientName(id), "Tracker");
    // Shifting a positive id always gives a different one, for example 1 becomes 8, so the check
    // cannot pass on the id left by the registration.
    fe.setClientId(id << 3);
    EXPECT_EQ(fe.getClientId(), id << 3);
}

TEST(SLAMFrontEndAccessors, RequestsWithAValidHandleAreLoggedUntilTheirKeyframeIsSeen)
{
    AccessorRig rig;
    SLAMFrontEnd& fe = *rig.frontEnd;
    // Invalid answers of the mapper log nothing; a record defaults to them.
    const KeyframeCreationRecord empty;
    EXPECT_EQ(empty.requested.toNanoseconds(), 0);
    EXPECT_EQ(empty.handle.slot, 0xFFFF);
    EXPECT_EQ(empty.handle.id, 0xFFFF);
    EXPECT_FALSE(fe.logKeyframeRequest(empty));
    // A known slot does not help when the id is 0xFFFF: the id alone decides. The reverse case, an
    // unknown slot with id 900, is accepted below. Refused records also leave the log without
    // storage, hence the capacity of 0.
    EXPECT_FALSE(fe.logKeyframeRequest(KeyframeCreationRecord{KitTimestamp::now(), KeyframeHandle{3, 0xFFFF}}));
    EXPECT_EQ(fe.keyframeRequests().size(), 0u);
    EXPECT_EQ(fe.keyframeRequests().capacity(), 0u);

    const KeyframeHandle added = rig.addKeyframe();
    ASSERT_TRUE(added.valid());
    // The request is dated 250,000,000 ns back, so the delay measured later is at least 0.25 s
    // without the test having to sleep.
    const KitTimestamp asked = KitTimestamp::fromNanoseconds(KitTimestamp::now().toNanoseconds() - 250000000);
    // A handle with only its id known counts; the first record takes room
    // for 16.
    ASSERT_TRUE(fe.logKeyframeRequest(KeyframeCreationRecord{KitTimestamp::now(), KeyframeHandle{0xFFFF, 900}}));
    EXPECT_EQ(fe.keyframeRequests().capacity(), 16u);
    // The one record whose keyframe exists sits between two that stay pending, so its removal has
    // to close a gap and keep the order 900, 901.
    ASSERT_TRUE(fe.logKeyframeRequest(KeyframeCreationRecord{asked, added}));
    ASSERT_TRUE(fe.logKeyframeRequest(KeyframeCreationRecord{KitTimestamp::now(), KeyframeHandle{0, 901}}));
    EXPECT_EQ(fe.lastKeyframeDelay(), 0.0);

    // A snapshot holding the keyframe removes its record (the later ones
    // move down) and keeps how long it took.
    SLAMMapStore& store = rig.backend->mapStore();
    const int32_t reader = store.registerClient("Test");
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(rig.handle, reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    // The snapshot is valid for this reader between acquire and release, so the call has to come
    // before the release. The cast is needed because the store hands out a const snapshot and the
    // method takes a mutable one.
    fe.confirmPendingKeyframes(*const_cast<SLAMMapSnapshot*>(snapshot));
    store.releaseSnapshot(reader, snapshot, nullptr);
    ASSERT_EQ(fe.keyframeRequests().size(), 2u);
    EXPECT_EQ(fe.keyframeRequests()[0].handle.id, 900);
    EXPECT_EQ(fe.keyframeRequests()[1].handle.id, 901);
    EXPECT_GE(fe.lastKeyframeDelay(), 0.25);
    EXPECT_LT(fe.lastKeyframeDelay(), 60.0);
}

TEST(MapReconstructionWork, ReleasesItsImagesWhenDestroyed)
{
    SmartPtr<SharedImage> labels(SharedImage::create(KitSize{8, 4}, ImageBufferI32::kDefaultFormat, 16));
    SmartPtr<SharedImage> depths(SharedImage::create(KitSize{8, 4}, ImageBufferI32::kDefaultFormat, 16));
    ASSERT_TRUE(labels);
    ASSERT_TRUE(depths);
    {
        MapReconstructionWork work;
        work.labels = labels;
        work.depths = depths;
        ASSERT_TRUE(work.keyframes.pushBack(KeyframeHandle{0, 1}));
        ASSERT_TRUE(work.triangles.pushBack(3));
        // Two references are the test's own pointer and the one held by the work. The end of the
        // block destroys the work, and the count must fall back to exactly 1: a higher count would
        // mean a leaked image.
        EXPECT_EQ(labels->getRefCount(), 2);
        EXPECT_EQ(depths->getRefCount(), 2);
    }
    EXPECT_EQ(labels->getRefCount(), 1);
    EXPECT_EQ(depths->getRefCount(), 1);
}
}

// The SLAM coupler node: which target pose of a frame it couples (sources,
// flags, accepted lists, the previous target, the process-wide fallback, a
// rotation that cannot be made orthonormal), its depth and colour choices,
// and a coupling step in a graph with its mapper, publishing the aligned
// poses only with target alignment on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CameraImages.h"

using namespace VRIX;

namespace
{
struct CouplerRig
{
    CouplerRig()
    {
        configureDefaultSLAMGroup(graph.get(), nullptr, true);
        RegisterNodeFactories(*graph);
        for (int32_t index : {1, 3})
            graph->registerFactory(SLAMModule::createNodeFactory(index));
        // The graph finds the nodes behind its sources.
        sourceNode = graph->createNode("ImageSequence", nullptr);
        mapperNode = graph->createNode("SLAMMapper", "default");
        couplerNode = graph->createNode("SLAMCoupler", "default");
        ConnectNodes(sourceNode.get(), couplerNode.get());
        ConnectNodes(couplerNode.get(), mapperNode.get());
        graph->addSource(sourceNode->node()->findInterface<ISourceNode>());
        coupler = TypeCast<SLAMCoupler>(couplerNode->node());
    }
    ~CouplerRig()
    {
        couplerNode = nullptr;
        mapperNode = nullptr;
        sourceNode = nullptr;
        graph->tearDown();
    }
    void publishPose(const char* source, uint32_t flags, const char* name, const KitByteArray& key, float x,
                     KitTimestamp t, float firstRow = 1.0f)
    {
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        const float pose[12] = {firstRow, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0};
        attribute->setName(name);
        attribute->setSource(source);
        attribute->setFlags(flags);
        attribute->setDataTime(t);
        attribute->setPose(pose);
        attribute->setPayload(key);
        graph->store().publish(attribute.get());
    }
    SmartPtr<SharedImage> publishImage(uint32_t format, KitTimestamp t, KitSize size, const char* name = "image")
    {
        SmartPtr<SharedImage> image(graph->imagePool().acquire(size, format, 16));
        SmartPtr<AttributeImage> attribute(graph->attributePool().acquire<AttributeImage>());
        attribute->setName(name);
        attribute->setSource("camera");
        attribute->setDataTime(t);
        attribute->setImage(image.get());
        graph->store().publish(attribute.get());
        return image;
    }
    SmartPtr<AttributeList> images() { return graph->store().queryByType(AttributeImage::typeId()); }

    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> sourceNode;
    SmartPtr<INode> mapperNode;
    SmartPtr<INode> couplerNode;
    SLAMCoupler* coupler = nullptr;
};

KitTimestamp Ms(int64_t ms)
{
    return KitTimestamp::fromNanoseconds(ms * 1000000);
}
}

// The pose coupled is the last accepted one of the frame's time: the image
// targets' only with 0x1 and none of 0x4, 0x8, 0x80, 0x100, and, when ids
// are listed, only a listed one that is the previous target; markers by
// name; the fusion's unless derived from the coupler (0x1000); any of them
// only while nothing is listed and the process-wide fallback is on. A pose
// whose rotation cannot be made orthonormal is refused, not orthonormalised
// into NaNs.
TEST(SLAMCouplerTargets, TheLastAcceptedPoseOfTheFrameIsCoupled)
{
    const KitByteArray A("A", 1), B("B", 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Pose
    {
        const char* source;
        uint32_t flags;
        const char* name;
        KitByteArray key;
        float x;
        float firstRow = 1.0f;
    };
    const struct
    {
        const char* what;
        std::vector<Pose> poses;
        std::vector<KitByteArray> ids;
        std::vector<const char*> markers;
        bool previousA;
        bool anyTarget;
        float chosen;  // NaN: none
        uint8_t poseFlag;
    } rows[] = {
        {"later of two targets", {{"DuridazAZO5", 0x1, "a", A, 1}, {"DuridazAZO5", 0x21, "b", B, 2}}, {}, {}, false,
         true, 2, 1},
        {"listed, but not the previous", {{"DuridazAZO5", 0x1, "b", B, 2}}, {A, B}, {}, true, true, nan, 0},
        {"listed and the previous", {{"DuridazAZO5", 0x1, "a", A, 1}}, {A, B}, {}, true, true, 1, 0},
        {"not listed", {{"DuridazAZO5", 0x1, "b", B, 2}}, {A}, {}, false, true, nan, 0},
        {"unusable flags",
         {{"DuridazAZO5", 0x5, "a", A, 1}, {"DuridazAZO5", 0x9, "a", A, 1}, {"DuridazAZO5", 0x81, "a", A, 1},
          {"DuridazAZO5", 0x101, "a", A, 1}, {"DuridazAZO5", 0x20, "a", A, 1}},
         {}, {}, false, true, nan, 0},
        {"fallback off", {{"DuridazAZO5", 0x1, "a", A, 1}}, {}, {}, false, false, nan, 0},
        {"fusion from the coupler", {{"SensorFusionUpdate", 0x1001, "f", A, 3}}, {}, {}, false, true, nan, 0},
        {"fusion", {{"SensorFusionUpdate", 0x0, "f", A, 3}}, {}, {}, false, true, 3, 1},
        {"fusion with a target list", {{"SensorFusionUpdate", 0x1, "f", A, 3}}, {A}, {}, false, true, nan, 0},
        {"listed marker", {{"MarkerTracker", 0x0, "m", A, 4}}, {}, {"m"}, false, true, 4, 1},
        {"unlisted marker", {{"MarkerTracker", 0x0, "n", A, 4}}, {}, {"m"}, false, true, nan, 0},
        {"other source", {{"SLAMTracker", 0x1, "s", A, 5}}, {}, {}, false, true, nan, 0},
        {"rotation row of zeros", {{"DuridazAZO5", 0x1, "a", A, 1}, {"DuridazAZO5", 0x1, "b", B, 2, 0.0f}}, {}, {},
         false, true, 1, 0},
        {"rotation not finite", {{"DuridazAZO5", 0x1, "b", B, 2, nan}}, {}, {}, false, true, nan, 0},
    };
    SlamContext* process = GetProcessSLAMSettings();
    ASSERT_NE(process, nullptr);
    for (const auto& row : rows)
    {
        CouplerRig rig;
        Coupler& core = *rig.coupler->core();
        KitVector<KitByteArray> ids;
        for (const KitByteArray& id : row.ids)
            ids.pushBack(id);
        KitVector<KitString> markers;
        for (const char* m : row.markers)
            markers.pushBack(KitString(m));
        core.setAcceptedTargetIds(ids);
        core.setAcceptedMarkerNames(markers);
        process->configuration().coupleAnyTarget = row.anyTarget ? 1 : 0;
        const KitTimestamp t = Ms(100);
        rig.publishPose("DuridazAZO5", 0x1, "a", A, 9, Ms(99));  // another frame's
        for (const Pose& p : row.poses)
            rig.publishPose(p.source, p.flags, p.name, p.key, p.x, t, p.firstRow);
        const bool found = rig.coupler->collectTargetPose(t, row.previousA ? &A : nullptr);
        EXPECT_EQ(found, !std::isnan(row.chosen)) << row.what;
        if (found && !std::isnan(row.chosen))
        {
            const TargetPoseRecord& record = rig.coupler->targetPose();
            EXPECT_FLOAT_EQ(record.translation[0], row.chosen) << row.what;
            EXPECT_EQ(record.poseFlag, row.poseFlag) << row.what;
            for (float r : record.rotation)
                EXPECT_TRUE(std::isfinite(r)) << row.what;
        }
    }
    process->configuration().coupleAnyTarget = 1;
}

// The frame's gravity is its first vector named "gravity"; none: absent.
TEST(SLAMCouplerTargets, GravityIsTheFramesVectorNamedGravity)
{
    CouplerRig rig;
    const KitTimestamp t = Ms(100);
    EXPECT_FALSE(rig.coupler->collectTargetPose(t, nullptr));
    EXPECT_EQ(rig.coupler->gravity(), nullptr);
    for (const auto& [name, value, time] :
         std::vector<std::tuple<const char*, float, KitTimestamp>>{{"accelerometer-data", 1, t},
                                                                   {"gravity", 5, Ms(50)},
                                                                   {"gravity", 2, t},
                                                                   {"gravity", 3, t}})
    {
        SmartPtr<AttributeVec3F> vector(rig.graph->attributePool().acquire<AttributeVec3F>());
        const float v[3] = {0, value, 0};
        vector->setName(name);
        vector->setDataTime(time);
        vector->set(v);
        rig.graph->store().publish(vector.get());
    }
    rig.coupler->collectTargetPose(t, nullptr);
    ASSERT_NE(rig.coupler->gravity(), nullptr);
    EXPECT_FLOAT_EQ(rig.coupler->gravity()[1], 2.0f);
}

// Depth: the newest at or after the frame's time, else the newest before
// it; colour: the last of the frame's time in list order, none at another
// time.
TEST(SLAMCouplerImages, DepthAndColourOfTheFrameAreChosen)
{
    const KitSize size{8, 6};
    const KitTimestamp t = Ms(100);
    {
        CouplerRig rig;
        SmartPtr<SharedImage> before = rig.publishImage(kPixelFormatDepthFloat, Ms(95), size);
        SmartPtr<AttributeList> list = rig.images();
        ASSERT_TRUE(rig.coupler->selectDepthImage(*list, t));
        EXPECT_EQ(rig.coupler->depthImage(), before.get());
    }
    {
        CouplerRig rig;
        rig.publishImage(kPixelFormatDepthUShort, t, size);
        SmartPtr<SharedImage> later = rig.publishImage(kPixelFormatDepthFloat, Ms(110), size);
        rig.publishImage(kPixelFormatRGB565, Ms(90), size);
        rig.publishImage(kPixelFormatNV21, t, size);
        SmartPtr<SharedImage> colour = rig.publishImage(kPixelFormatRGB8888, t, size);
        SmartPtr<AttributeList> list = rig.images();
        ASSERT_TRUE(rig.coupler->selectDepthImage(*list, t));
        EXPECT_EQ(rig.coupler->depthImage(), later.get());
        ASSERT_TRUE(rig.coupler->selectColourImage(*list, t));
        EXPECT_EQ(rig.coupler->colourImage(), colour.get());
        EXPECT_FALSE(rig.coupler->selectColourImage(*list, Ms(95)));
        EXPECT_EQ(rig.coupler->colourImage(), nullptr);
    }
}

// A step in a graph: nothing until the core has a map handle and attaches
// to the group's mapper; then each new frame is coupled once with its
// inputs (absent ones absent). With alignment off (the default) nothing is
// published; on, the two aligned poses go out named by the map key, flags
// 0x1 and 0x1001, and the relocaliser's newest pose reaches the core.
TEST(SLAMCouplerSteps, EachNewFrameIsCoupledAndAlignedPosesPublishedOnlyWhenAligning)
{
    CouplerRig rig;
    SLAMCoupler& coupler = *rig.coupler;
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {50, 50}, {32, 24}, none);
    IVisionTracker* vision = coupler.findInterface<IVisionTracker>();
    ASSERT_TRUE(vision->setCalibration(&camera));
    vision->setCameraName(KitString("camera"));
    auto frame = [&](KitTimestamp t) {
        SmartPtr<SharedImage> image(rig.graph->imagePool().acquire(KitSize{64, 48}, kPixelFormatGrayscale, 16));
        orvex::test::PublishCameraImage(*rig.graph, image.get(), t);
    };
    auto published = [&] {
        SmartPtr<AttributeList> list = rig.graph->store().querySource(SLAMCoupler::kSource);
        std::vector<uint32_t> flags;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(list->at(i)))
            {
                EXPECT_TRUE(pose->name().equals("map-key"));
                flags.push_back(pose->flags());
            }
        return flags;
    };
    const KitByteArray A("A", 1);
    frame(Ms(100));
    rig.publishPose("DuridazAZO5", 0x1, "a", A, 1, Ms(100));
    coupler.process();
    const Coupler& core = *coupler.core();
    EXPECT_FALSE(core.isAttached());  // no map handle yet
    EXPECT_EQ(core.coupledFrames(), 0u);

    ISLAMTracker* face = coupler.findInterface<ISLAMTracker>();
    face->setMapHandle(1, 1);
    TaggedByteArray key;
    key.assign("map-key", 7);
    face->setIdentity(key, KitString());
    coupler.process();
    ASSERT_TRUE(core.isAttached());
    EXPECT_EQ(core.coupledFrames(), 1u);
    EXPECT_TRUE(core.lastInputs().target);
    EXPECT_FALSE(core.lastInputs().depth);
    EXPECT_FALSE(core.lastInputs().colour);
    EXPECT_FALSE(core.lastInputs().gravity);
    EXPECT_EQ(core.lastInputs().levels, 5);  // four levels and the small image
    EXPECT_TRUE(published().empty());
    coupler.process();  // no new frame
    EXPECT_EQ(core.coupledFrames(), 1u);

    coupler.configurationHolder()->configuration().coupling.alignTargetToMap = 1;
    rig.publishPose("Relocator", 0x80, "map-key", key, 7, Ms(150));
    rig.publishPose("Relocator", 0x80, "map-key", key, 8, Ms(150));  // a tie: the first stays
    frame(Ms(200));
    rig.publishPose("DuridazAZO5", 0x1, "a", A, 2, Ms(200));
    rig.publishImage(kPixelFormatDepthFloat, Ms(200), KitSize{64, 48});
    coupler.process();
    EXPECT_EQ(core.coupledFrames(), 2u);
    EXPECT_TRUE(core.lastInputs().depth);
    EXPECT_EQ(published(), (std::vector<uint32_t>{0x1, 0x1001}));
    EXPECT_FLOAT_EQ(core.relocalisationPose()[9], 7.0f);
    EXPECT_EQ(core.relocalisationTime(), Ms(150));
}

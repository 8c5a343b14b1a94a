#pragma once
// Graphs around the SLAM coupler node for its tests: an image source, the
// coupler and a mapper in the default SLAM group (CouplerRig), and that
// graph with the coupler on a map of the mapper's store, coupling on and 3-D
// features the test places (CouplingRig), whose frames are a textured image
// and a tracked target pose at the frame's time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CameraImages.h"
#include "tests/support/PlacedFeatures.h"

namespace orvex::test
{
using namespace VRIX;

inline KitTimestamp Ms(int64_t ms)
{
    return KitTimestamp::fromNanoseconds(ms * 1000000);
}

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

// A graph with the coupler on a map of the mapper's store, coupling on,
// the features placed; each frame a textured image and a tracked target
// pose at its time.
struct CouplingRig : CouplerRig
{
    CouplingRig()
    {
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters({64, 48}, {50, 50}, {32, 24}, none);
        IVisionTracker* vision = coupler->findInterface<IVisionTracker>();
        EXPECT_TRUE(vision->setCalibration(&camera));
        vision->setCameraName(KitString("camera"));
        settings().couplerEnabled = 1;
        SLAMMapper* mapper = TypeCast<SLAMMapper>(mapperNode->node());
        backend = mapper->core()->backend();
        map = backend->mapStore().createMap()->handle();
        coupler->findInterface<ISLAMTracker>()->setMapHandle(uint16_t(map & 0xFFFF), uint16_t(map >> 16));
        features.place(25, 1.0f);
        coupler->core()->setFeatureSource(&features.face);
    }
    CouplingSettings& settings() { return coupler->configurationHolder()->configuration().coupling; }
    Coupler& core() { return *coupler->core(); }
    // One frame whose target pose is world to camera; false when the
    // coupler's step did not couple it (no new frame counted).
    void frame(const float pose[12], bool withTarget = true)
    {
        t += 33;
        SmartPtr<SharedImage> image(graph->imagePool().acquire(KitSize{64, 48}, kPixelFormatGrayscale, 16));
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                image->pixels()[y * image->stride() + x] = uint8_t(((x / 8 + y / 8) % 2) != 0 ? 200 : 40);
        orvex::test::PublishCameraImage(*graph, image.get(), Ms(t));
        if (withTarget)
        {
            SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
            attribute->setName("target");
            attribute->setSource("DuridazAZO5");
            attribute->setFlags(0x1);
            attribute->setDataTime(Ms(t));
            attribute->setPose(pose);
            graph->store().publish(attribute.get());
        }
        coupler->process();
    }
    // The keyframes the map's newest snapshot holds.
    uint64_t publishedKeyframes()
    {
        SLAMMapStore& store = backend->mapStore();
        if (reader < 0)
            reader = store.registerClient("Test");
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map, reader, nullptr);
        const uint64_t n = snapshot != nullptr ? snapshot->keyframes.liveCount() : 0;
        store.releaseSnapshot(reader, snapshot, nullptr);
        return n;
    }

    SLAMMapperBackend* backend = nullptr;
    MapHandle map = 0;
    PlacedFeatures features;
    int64_t t = 1000;
    int32_t reader = -1;
};
}

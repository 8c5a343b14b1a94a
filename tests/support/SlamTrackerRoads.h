#pragma once
// The SLAM tracker's road as its tests and benchmark build it: a graph of an
// "ImageSequence" source named "camera" replaying a path of the shared SLAM
// scenes written at test time, SLAM tracker nodes, a SLAMMapper whose store
// holds the scene's true map (active, its maintenance off) and a Reporter;
// the tracker calibrated for the half-size test camera and given the map
// ("room", tag 1) through its adapters.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
#include "tests/support/WaitUntil.h"

namespace orvex::test
{
inline VRIX::CameraCalibration RoadCamera()
{
    return SlamHalfCamera(SlamCamera());
}

// ImageSequence's simulated clock: frame k at 1000 s + k / 30.
inline VRIX::KitTimestamp FrameTime(int64_t k)
{
    return VRIX::KitTimestamp::fromNanoseconds(
        static_cast<int64_t>(static_cast<double>(static_cast<float>(k) / 30.0f + 1000.0f) * 1e9));
}

// What a road's graph is given: the true map's keyframe poses (none: an
// empty map), whether the tracker is calibrated and given the map through
// its adapters, whether the graph has a mapper, and further trackers after
// the first.
struct RoadOptions
{
    std::vector<SlamPose> keyPoses;
    bool calibrate = true;
    bool mapper = true;
    bool selectMap = true;
    int32_t moreTrackers = 0;
    // The mapper's maintenance on: keyframes are made and adjusted.
    bool mapping = false;
    // Called with the graph before its nodes are made (their groups' settings
    // then hold when the mapper builds its back end and tasks).
    std::function<void(VRIX::NodeGraph&)> beforeNodes;
    // Node types placed after the mapper (before the Reporter), in order,
    // each of the default group; they join nodes.
    std::vector<std::string> afterMapper;
};

// The graph of the road: ImageSequence "camera" -> SLAMTracker(s) ->
// SLAMMapper -> Reporter, the mapper's store holding the room's true map,
// active.
class TrackerRoad
{
public:
    TrackerRoad(const std::string& folder, const SlamScene& room, const RoadOptions& options)
        : graph(VRIX::NodeGraph::create())
    {
        VRIX::RegisterNodeFactories(*graph);
        if (options.beforeNodes)
            options.beforeNodes(*graph);
        for (int32_t i = 0; i < VRIX::SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(VRIX::SLAMModule::createNodeFactory(i));
        sequence = graph->createNode("ImageSequence", nullptr);
        sequence->setInstanceName("camera");
        TiXmlDocument config;
        config.Parse(("<Node><Config file=\"" + folder + "/frame_%05d.color.pgm\" simulatedFPS=\"30\"/></Node>").c_str());
        EXPECT_TRUE(sequence->configure(config.RootElement()));
        VRIX::INode* last = sequence.get();
        auto add = [&](const char* type) {
            VRIX::SmartPtr<VRIX::INode> node(graph->createNode(type, nullptr));
            EXPECT_TRUE(VRIX::ConnectNodes(last, node.get()));
            last = node.get();
            nodes.push_back(node);
            return node.get();
        };
        for (int32_t i = 0; i <= options.moreTrackers; ++i)
            trackers.push_back(VRIX::TypeCast<VRIX::SLAMTracker>(add("SLAMTracker")->node()));
        tracker = trackers[0];
        VRIX::INode* mapperNode = options.mapper ? add("SLAMMapper") : nullptr;
        for (const std::string& type : options.afterMapper)
            add(type.c_str());
        add("Reporter");
        source = sequence->node()->findInterface<VRIX::ISourceNode>();
        EXPECT_TRUE(graph->addSource(source));

        if (mapperNode != nullptr)
        {
            // The true map, alone in the mapper's store and active; the
            // mapper's maintenance keeps out of it unless the road maps.
            if (!options.mapping)
                mapperNode->node()->findInterface<VRIX::ISLAMMapper>()->setTasksEnabled(0);
            backend = VRIX::TypeCast<VRIX::SLAMMapper>(mapperNode->node())->core()->backend();
            map = backend->mapStore().createMap()->handle();
            backend->visitMap(map, [&](VRIX::SLAMMap& m) {
                m.calibration.assign(RoadCamera());
                if (!options.keyPoses.empty())
                    FillTrueKeyframeMap(m, room, RoadCamera(), options.keyPoses);
            });
            auto* activate = new VRIX::MapCommandActivateMap();
            activate->map = map;
            EXPECT_TRUE(backend->enqueueCommand(activate, true));
            // Active, then published whole by the back end's thread (the
            // store published the map empty when it made it, and a frame
            // that reads that snapshot starts a map of its own).
            VRIX::SLAMMapStore& store = backend->mapStore();
            EXPECT_TRUE(WaitUntil([&] { return store.isMapActive(map); }));
            const int32_t reader = store.registerClient("TrackerRoad");
            EXPECT_TRUE(WaitUntil([&] {
                const VRIX::SLAMMapSnapshot* snapshot = store.acquireSnapshot(map, reader, nullptr);
                const bool whole = snapshot != nullptr && snapshot->points.empty() == options.keyPoses.empty();
                if (snapshot != nullptr)
                    store.releaseSnapshot(reader, snapshot, nullptr);
                return whole;
            }));
        }

        VRIX::IVisionTracker* vision = tracker->findInterface<VRIX::IVisionTracker>();
        vision->setCameraName(VRIX::KitString("camera"));
        const VRIX::CameraCalibration camera = RoadCamera();
        if (options.calibrate)
        {
            EXPECT_TRUE(vision->setCalibration(&camera));
        }
        VRIX::ISLAMTracker* slam = tracker->findInterface<VRIX::ISLAMTracker>();
        if (options.selectMap)
            slam->setMapHandle(static_cast<uint16_t>(map & 0xFFFF), static_cast<uint16_t>(map >> 16));
        slam->setIdentity(VRIX::TaggedByteArray("room", 1), VRIX::KitString("room"));
    }
    ~TrackerRoad()
    {
        source = nullptr;
        nodes.clear();
        sequence = nullptr;
        graph->tearDown();
    }

    void step() { source->process(); }

    // The poses of the name published for frame k, in order.
    std::vector<VRIX::SmartPtr<VRIX::AttributePose>> published(int64_t k, const char* name = "room")
    {
        using VRIX::QueryCriterion;
        VRIX::SmartPtr<VRIX::AttributeList> list = graph->store().query(
            QueryCriterion::ofType(QueryCriterion::kTypeExact, VRIX::AttributePose::typeId()),
            QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, FrameTime(k)));
        std::vector<VRIX::SmartPtr<VRIX::AttributePose>> out;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* pose = VRIX::TypeCast<VRIX::AttributePose>(list->at(i)))
                if (pose->name().equals(name))
                    out.emplace_back(pose);
        return out;
    }

    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::SmartPtr<VRIX::INode> sequence;
    std::vector<VRIX::SmartPtr<VRIX::INode>> nodes;
    VRIX::ISourceNode* source = nullptr;
    std::vector<VRIX::SLAMTracker*> trackers;
    VRIX::SLAMTracker* tracker = nullptr;
    VRIX::SLAMMapperBackend* backend = nullptr;
    VRIX::MapHandle map = 0;
};

inline std::string FrameFile(const std::string& folder, int32_t k)
{
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%05d.color.pgm", k);
    return folder + name;
}

// Writes frames [first, first + count) of the poses (dark where covered) as
// the sequence's files, without the ground-truth and time side files (the
// sequence's simulated clock times them, and no target pose is taken from
// them); three threads render those not made before in the process. With
// depth, each frame's depth image goes beside it.
inline void WriteFrames(const std::string& folder, const SlamScene& room, const std::vector<SlamPose>& poses,
                        const std::vector<bool>& covered, int32_t first, int32_t count, bool withDepth = false)
{
    ASSERT_TRUE(WriteSequenceFrames(folder, room, RoadCamera(), poses, covered, first, count, withDepth));
}

// Frames [first, first + count) as copies of the frames a lap earlier, or
// of the dark frame where covered.
inline void RepeatFrames(const std::string& folder, const SlamScene& room, const std::vector<bool>& covered,
                         int32_t first, int32_t count, int32_t lap)
{
    const std::string dark = folder + "/dark";
    std::filesystem::create_directories(dark);
    SlamPath path;
    path.poses = {SlamPose()};
    path.covered = {true};
    ASSERT_TRUE(WriteImageSequence(dark, room, RoadCamera(), path, 1, false));
    for (int32_t k = first; k < first + count; ++k)
        std::filesystem::copy_file(covered[size_t(k)] ? FrameFile(dark, 0) : FrameFile(folder, k - lap),
                                   FrameFile(folder, k));
}

}

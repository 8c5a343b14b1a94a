#pragma once
// A stand-in for a SLAM tracker of another graph part: each step publishes
// the poses a test scripted, one per map (name: the map's, source
// "SLAMTracker"), at the newest camera image's data time, as a tracking
// SLAM tracker publishes them. The product's SLAMTracker tracks for real;
// tests that need another tracker's poses in the store without tracking
// use this node.
#include <cstring>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "tests/support/KitGraphFixtures.h"

namespace orvex::test
{
class ScriptedSlamTracker : public VRIX::BaseNode
{
public:
    KIT_TEST_TYPE(ScriptedSlamTracker, VRIX::BaseNode, "ScriptedSlamTracker")

    struct Pose
    {
        VRIX::KitString map;
        VRIX::TaggedByteArray key;
        float pose[12];
        uint32_t flags;  // 0x1 tracked, 0x4 smoothed, ...
    };

    ScriptedSlamTracker() : BaseNode(1, 1, "ScriptedSlamTracker") {}
    bool configure(const VRIX::XmlElement*) override { return true; }

    void script(const VRIX::KitVector<Pose>& poses)
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_Lock);
        m_Poses.assign(poses);
    }

    void process() override
    {
        VRIX::NodeGraph* graph = getGraph();
        if (graph == nullptr)
            return;
        const VRIX::KitTimestamp time = VRIX::LatestCameraImageTime(graph);
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_Lock);
        for (const Pose& scripted : m_Poses)
        {
            VRIX::SmartPtr<VRIX::AttributePose> pose(graph->attributePool().acquire<VRIX::AttributePose>());
            if (pose == nullptr)
                continue;
            pose->setName(scripted.map.c_str());
            pose->setSource("SLAMTracker");
            pose->setPayload(scripted.key);
            pose->setFlags(scripted.flags);
            pose->setPose(scripted.pose);
            pose->setDataTime(time);
            pose->setCreationTime(VRIX::KitTimestamp::now());
            graph->store().publish(pose.get());
        }
        markSeen();
    }

private:
    VRIX::KitMutex m_Lock;  // a leaf: the script
    VRIX::KitVector<Pose> m_Poses;
};
}

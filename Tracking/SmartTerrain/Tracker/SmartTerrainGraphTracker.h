#pragma once
// The smart-terrain tracker over its graph: the eleven nodes it asks the
// node provider for (the SLAM chain from the camera, the mapper-triggered
// source, the plane detector and the terrain builder), the switching of
// those nodes between target and environment reconstruction, and the
// per-frame update that turns the terrain builder's meshes into surface and
// prop records and results.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

namespace VRIX
{
class SLAMMapManager;
class ISLAMTracker;
}

namespace VRIX::SmartTerrain
{
class SmartTerrainGraphTracker : public SmartTerrainTrackerImpl
{
    VRIX_TYPE(SmartTerrainGraphTracker, SmartTerrainTrackerImpl)

public:
    // The node slots, in declaration order (the mapper-triggered source is a
    // plain node beside them).
    enum Slot : int32_t
    {
        kMotionModel,
        kSlamTracker,
        kSlamMapper,
        kFusionPredict,
        kFusionUpdate,
        kSlamCoupler,
        kRelocator,
        kSlamController,
        kPlaneDetector,
        kTerrainBuilder,
        kSlotCount
    };
    static constexpr uint32_t kNoRequest = 0xFFFF;

    SmartTerrainGraphTracker() = default;
    ~SmartTerrainGraphTracker() override;

    // Refused with an empty slot and on a single-core device ("Cannot enable
    // smart terrain on a single core device", info); an active tracker is
    // stopped first; then Started.
    bool start() override;
    void stop() override;
    bool initialise() override;
    void deinitialise() override;

    int32_t nodeTypeCount() override { return 10; }
    NodeFactory* nodeType(int32_t index) override;
    int32_t attributeTypeCount() override { return 2; }
    AttributeFactory* attributeType(int32_t index) override;
    bool attach(NodeGraph* graph, INode* camera, NodeHandleManager* provider) override;
    void detach() override;
    void setCameraNode(INode* camera) override;
    void beforeSiblingAttach() override;
    void onCameraChanged(const CameraModeView* mode) override;
    void collectFrameResults(AttributeStore& store, KitVector<SmartPtr<Internal::Result>>& results,
                             KitTimestamp frameTime) override;

    bool requestState(int32_t target) override;
    bool resetReconstruction() override;
    NodeGraph* graph() const override { return m_Graph.get(); }

    INode* slotNode(int32_t slot) const;
    uint32_t slotRequest(int32_t slot) const { return m_Slots[slot].client; }
    INode* triggeredSource() const { return m_TriggeredSource.get(); }
    INode* cameraNode() const { return m_Camera.get(); }

private:
    // An empty slot's client is kNoRequest.
    using NodeSlot = LeasedNode;
    static_assert(kNoRequest == NodeHandleManager::kNoClient);

    // ---- mode control
    bool enterIdle();
    void stopAllNodes();
    bool enterTargetMode(bool reconfigure, bool mapping);
    bool enterEnvironmentMode(bool reconfigure, bool mapping);
    bool startTargetNodes(bool reconfigure);
    bool startEnvironmentNodes(bool reconfigure);
    void configureTargetReconstruction();
    void configureEnvironmentReconstruction();
    void followMap(const char* name);
    bool resumeMapperSource();
    bool pauseMapperSource();
    void quiesceMapperSource();
    bool startSlot(int32_t slot) { return m_Slots[slot].activate(); }
    bool stopSlot(int32_t slot) { return m_Slots[slot].deactivate(); }
    SLAMMapManager* mapManager() const;
    ISLAMTracker* slamTrackerOf(int32_t slot) const;
    void shutDown(int32_t slot);

    NodeSlot m_Slots[kSlotCount];
    SmartPtr<INode> m_TriggeredSource;
    SmartPtr<NodeHandle> m_TriggeredHandle;
    SmartPtr<INode> m_Camera;
    SmartPtr<NodeGraph> m_Graph;

    // ---- the per-frame update's scratch (under m_ModeLock), kept so a
    // warm frame allocates nothing.
    KitVector<int32_t> m_UpdatedSurfaces;
    struct PendingNavMesh
    {
        int32_t id;
        SmartPtr<KitMesh> mesh;
    };
    KitVector<PendingNavMesh> m_PendingNavMeshes;
    // The frame's props in table order, held by the table or by the
    // frame's new records; the next table built from them when a surface
    // changed.
    struct SeenProp
    {
        int32_t surfaceId;
        int32_t propId;
        PropRecord* record;
    };
    KitVector<SeenProp> m_NewProps;
    KitVector<SmartPtr<PropRecord>> m_CreatedProps;
    KitVector<PropEntry> m_NextPropTable;
    // A surface in the camera's coordinates: its rotation (the props' on it
    // too) and translation.
    struct Placement
    {
        float rotation[9];
        float translation[3];
    };
    KitVector<Placement> m_Placements;
    KitVector<Internal::Result*> m_FrameSurfaces;
    KitVector<Internal::Result*> m_FrameProps;
    // The frame's meshes that are new or changed, its camera poses and the
    // relocaliser's poses, taken from the store.
    KitVector<SmartPtr<AttributeMesh>> m_ChangedMeshes;
    struct CameraPose
    {
        float values[12];
    };
    KitVector<CameraPose> m_CameraPoses;
    KitVector<SmartPtr<AttributePose>> m_Relocalised;
};

// "SmartTerrainTracker": a bridge over a new graph tracker (start-up
// installs it in the tracker factory table).
Internal::TrackerFactory* MakeSmartTerrainTrackerFactory();
}

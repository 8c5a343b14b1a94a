#pragma once
// The raw object-target builder in the tracking graph: seven nodes behind
// the camera (the motion model, the natural-feature tracker and detector of
// the scanning target, then its own SLAM instance "ObjectTargetRawBuilder":
// SLAM tracker, mapper, relocator and controller, apart from every other
// tracker's), the scan map "SLAMMap_ObjectTargetRawBuilder" in the
// controller's map manager, and the scan's body (ObjectScanSession) over
// that stack. The kit's start-up makes the "ObjectTargetRawBuilder" factory
// build this class.
//
// Threads: the application's (scan, capture, save; start and stop), the
// frame thread (collectFrameResults, reclaimResult) and the SLAM nodes'
// own. The session's locks come first (ObjectScanSession.h); m_ViewLock, a
// leaf, guards the map view's copies. No lock of this class is held while
// a map command is waited for.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Capture/ObjectScanSession.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

namespace VRIX
{
class ISLAMMapper;
class ISLAMTracker;
class SLAMMapManager;
class SLAMMapperBackend;
class SLAMMapStore;

namespace SmartTerrain
{
// The scan map's name and the SLAM instance's.
extern const char kScanMapName[];
extern const char kScanInstanceName[];

// The object-scanning profile of the instance's SLAM configuration: the
// map in units of the scale (the target's half width, a fixed scale; a
// scale that is no length leaves the target's own units), keyframes spaced
// from the nearest keyframe, and 27 fixed entries (what follows the
// configuration's defaults).
class ObjectScanSettingsModifier final : public SLAMConfigurationEditor
{
public:
    explicit ObjectScanSettingsModifier(float scale) : m_Scale(scale) {}
    void edit(SLAMConfiguration& configuration) override;

private:
    float m_Scale;
};

class ObjectScanBuilder final : public ObjectTargetRawBuilderImpl, private ScanSlamStack
{
    VRIX_TYPE(ObjectScanBuilder, ObjectTargetRawBuilderImpl)

public:
    enum Slot : int32_t
    {
        kDetector,
        kTracker,
        kMotionModel,
        kSlamTracker,
        kMapper,
        kRelocator,
        kController,
        kSlotCount
    };

    ObjectScanBuilder();
    // A running capture run ends, the session's results go, then the nodes.
    ~ObjectScanBuilder() override;

    // ---- the framework's
    bool start() override;
    void stop() override;
    bool initialise() override;
    void deinitialise() override;
    int32_t nodeTypeCount() override;
    NodeFactory* nodeType(int32_t index) override;
    int32_t attributeTypeCount() override { return 1; }
    AttributeFactory* attributeType(int32_t index) override;
    bool attach(NodeGraph* graph, INode* camera, NodeHandleManager* leases) override;
    void detach() override;
    void setCameraNode(INode* camera) override;
    void beforeSiblingAttach() override;
    void collectFrameResults(AttributeStore& frame, KitVector<SmartPtr<Internal::Result>>& results,
                             KitTimestamp frameTime) override;
    bool reclaimResult(Internal::Result* result) override;
    void onCameraChanged(const CameraModeView* mode) override;

    // ---- the builder's
    bool setMappingEnabled(bool on) override;
    bool isMappingEnabled() override;
    bool setInitializationTarget(const KitByteArray& targetData, const Matrix34F& pose, const Vec3F& boxMin,
                                 const Vec3F& boxMax, float halfWidth) override;
    // The scan started, stopped, continued from a package.
    bool startCapture() override;
    bool stopCapture() override;
    bool startCaptureFromPackage(const StoragePath& path) override;
    bool savePackage(const StoragePath& path, const PackageRecord& record, int32_t option) override;
    bool startFrameCapture() override;
    bool stopFrameCapture() override;
    bool removeTargetPoints() override;

    // What a test reads.
    INode* slotNode(int32_t slot) const;
    ObjectScanSession& session() { return m_Session; }
    float scale() const { return m_Scale; }
    bool isRunning() const { return m_Running; }
    SLAMMapManager* mapManager() const;

private:
    // ScanSlamStack.
    bool resetMap() override;
    void startKeyframeGroup() override;
    bool viewMap(ScanMapView& view) override;
    bool removePoints(const TargetRemoval& removal) override;
    void waitUntilSettled() override;
    bool savePackage(const StoragePath& path, const PackageRecord& record, KitVector<KitByteArray>* frames) override;

    using NodeSlot = LeasedNode;
    bool has(int32_t slot) const { return m_Slots[slot].lease.get() != nullptr; }
    bool activateSlot(int32_t slot) { return m_Slots[slot].activate(); }
    bool deactivateSlot(int32_t slot) { return m_Slots[slot].deactivate(); }
    bool enableSlot(int32_t slot) { return m_Slots[slot].startTracking(); }
    bool disableSlot(int32_t slot) { return m_Slots[slot].stopTracking(); }
    ISLAMTracker* slamTracker() const;
    ISLAMMapper* mapper() const;
    SLAMMapperBackend* backend() const;
    void applySettings();
    void releaseSlots();
    bool initialiseNodes();

    ObjectScanSession m_Session;
    NodeSlot m_Slots[kSlotCount];
    SmartPtr<NodeGraph> m_Graph;
    SmartPtr<INode> m_Camera;
    float m_Scale = 1.0f;
    bool m_Running = false;
    // initialise came before a camera's graph: done when attach comes.
    bool m_InitialisePending = false;
    bool m_Initialised = false;
    // The map view's copies (the frame thread's, under the session's state
    // lock): valid until the next view.
    int32_t m_ClientBit = -1;
    SLAMMapStore* m_ClientStore = nullptr;
    KitVector<float> m_ViewPoses;
    KitVector<ScanMapPoint> m_ViewPoints;
};

// The kit's start-up's maker of the "ObjectTargetRawBuilder" factory.
ObjectTargetRawBuilderImpl* MakeObjectScanBuilder();
}
}

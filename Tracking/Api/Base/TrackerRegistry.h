#pragma once
#include "Tracking/Api/Base/CameraTrackingContext.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX
{
class NodeGraph;
class NodeHandleManager;

// The kit-wide owner of the tracker factories, of one camera tracking
// context per camera device (each holding the pairs attached to that
// camera) and of the node graph every tracker shares.
//
// Threads and locks: tracker creation, destruction, moves, merges and the
// notifications run on the main thread (the notifications also from the
// rendering thread) under the registry lock, so tracker hooks run under it;
// it comes before a context's locks. The context list has a lock of its own
// (a leaf: contextFor is also called from the rendering thread and from
// inside the registry lock); init, deinit and the factory lists belong to
// the kit's start-up and shutdown on the main thread.
class TrackerRegistry
{
public:
    // Created on first use, never destroyed.
    static TrackerRegistry& instance();

    // False for null or for a name already registered (the first stays);
    // takes the factory either way.
    virtual bool registerFactory(Internal::TrackerFactory* factory);
    // The bridge of a new pair of the named kind on the camera's context,
    // attached and initialised; null when the context is busy (camera
    // initialised or another change), already holds the kind, no factory
    // has the name, the factory, the attach or the initialisation fails
    // (everything done for the call is undone but the registered types).
    // A null camera puts the pair on the context of no camera, where it
    // waits unattached. The caller owns the bridge until destroyTracker.
    virtual Internal::Tracker* createTracker(const char* name, CameraDeviceImpl* camera);
    // Deinitialises and deletes a pair made here; false for another tracker
    // or while its context is busy. beforeDelete (with its context) runs
    // once the change is certain, before the implementation is touched: the
    // public tracker drops the wrappers that read the implementation's
    // records.
    virtual bool destroyTracker(Internal::Tracker* tracker, void (*beforeDelete)(void*) = nullptr,
                                void* context = nullptr);
    // The pair to the camera's context: true at once for its own camera;
    // false for nulls, while either context is busy or when the target
    // refuses it, and the pair then stays where it was.
    virtual bool moveTracker(Internal::Tracker* tracker, CameraDeviceImpl* camera);
    // Every pair of camera a (and its chain) to camera b when b holds none:
    // true, or true at once for one camera; false for nulls, busy contexts
    // or when b holds pairs (nothing moves then).
    virtual bool mergeCameras(CameraDeviceImpl* a, CameraDeviceImpl* b);
    virtual ~TrackerRegistry();

    // The id pool, the shared node graph and its lease registry; false when
    // the graph cannot be made.
    bool init();
    // Factories deleted; contexts detached and deleted (pairs the
    // application did not destroy are left to their owners); camera-node
    // factories forgotten; the graph torn down; pool and leases deleted.
    void deinit();
    NodeGraph* nodeGraph() const { return m_Graph.get(); }
    NodeHandleManager* nodeLeases() const { return m_Leases; }

    // The camera's context, made on first use: through the camera's
    // camera-node factory a source node in the shared graph (mode 2) and the
    // context attached to the graph; without a factory or a graph a context
    // without a chain. Null for no camera.
    CameraTrackingContext* contextFor(CameraDeviceImpl* camera);
    // The context already made for the camera (null: none); never makes one.
    CameraTrackingContext* existingContext(CameraDeviceImpl* camera);
    void destroyContext(CameraDeviceImpl* camera);
    void destroyContexts();
    // Not owned; a factory added twice is listed once.
    void addCameraNodeFactory(CameraNodeFactory* factory);
    void removeCameraNodeFactory(CameraNodeFactory* factory);
    // Retains the new queue and releases the old one (the same: nothing).
    void setUsageEventQueue(UsageEventSink* queue);
    UsageEventSink* usageEventQueue() const { return m_UsageEvents.get(); }
    // The queue to every node of the graph that sends usage events.
    void publishUsageEventQueue();

    // To every implementation of every context in order (copies of the
    // sizes each time).
    void notifySurfaceCreated();
    void notifyVideoBackgroundRendered(const State& state, const int32_t (&surface)[2], const int32_t (&image)[2],
                                       const BackgroundConfig& config);
    void notifyVideoBackgroundBound(const State& state, const int32_t (&surface)[2], const int32_t (&image)[2]);
    // With the image size of each implementation's camera: its calibration
    // size truncated to integers.
    void notifyRenderSurface(const int32_t (&surface)[2]);

    uint64_t pairCount();
    // The camera a pair made here is attached to (null: none, or not made here).
    CameraDeviceImpl* cameraOf(Internal::Tracker* tracker);
    // The context holding the tracker (null: none).
    CameraTrackingContext* contextOf(Internal::Tracker* tracker);

protected:
    TrackerRegistry();

private:
    Internal::TrackerFactory* findFactory(const char* name) const;
    CameraNodeFactory* nodeFactoryFor(CameraDeviceImpl* camera) const;
    CameraTrackingContext* contextOfLocked(Internal::Tracker* tracker);
    // The contexts in order, copied under the list lock.
    void snapshotContexts(KitVector<CameraTrackingContext*>& out);
    bool anotherContextHolds(const CameraTrackingContext* except, TypeId bridgeType);
    void registerTypes(Internal::TrackerImpl* impl);

    struct Kind
    {
        Internal::Tracker* tracker;
        Internal::TrackerFactory* factory;
    };

    KitVector<Internal::TrackerFactory*> m_Factories;  // owned
    KitVector<CameraTrackingContext*> m_Contexts;      // owned, under m_ContextsLock
    KitVector<CameraNodeFactory*> m_NodeFactories;     // not owned
    KitVector<Kind> m_Kinds;                           // which factory made each live pair
    SmartPtr<NodeGraph> m_Graph;
    KitIdPool* m_Ids = nullptr;
    NodeHandleManager* m_Leases = nullptr;
    SmartPtr<UsageEventSink> m_UsageEvents;
    CameraTrackingContext* m_NoCamera;  // owned: pairs made for no camera
    // The registry lock (before every context's locks) and the context
    // list's leaf lock.
    KitMutex m_Lock;
    KitMutex m_ContextsLock;
};
}

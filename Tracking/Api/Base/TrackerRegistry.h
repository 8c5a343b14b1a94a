#pragma once
#include "Tracking/Api/Base/CameraTrackingContext.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The kit-wide owner of the tracker factories and of the pairs they made.
// This form keeps the pairs in one list, each with the camera it is attached
// to (one pair of a kind per camera); the per-camera contexts, the shared
// node graph and the notifications join it with the camera devices.
class TrackerRegistry
{
public:
    // Created on first use, never destroyed.
    static TrackerRegistry& instance();

    // False for null or for a name already registered (the first stays);
    // takes the factory either way.
    virtual bool registerFactory(Internal::TrackerFactory* factory);
    // The bridge of a new pair of the named kind, initialised; null when no
    // factory has the name, the kind already has a pair, the factory fails or
    // the implementation does not initialise. The caller owns the bridge
    // until destroyTracker.
    virtual Internal::Tracker* createTracker(const char* name, CameraDeviceImpl* camera);
    // Deinitialises and deletes a pair made here; false for any other tracker.
    virtual bool destroyTracker(Internal::Tracker* tracker);
    // Moves every pair of camera a to camera b when b holds none: true, or
    // true at once for one camera; false for null or when b holds pairs
    // (nothing moves then).
    virtual bool mergeCameras(CameraDeviceImpl* a, CameraDeviceImpl* b);
    virtual ~TrackerRegistry();

    // Deletes every factory (pairs not destroyed stay with their owners).
    void deinit();
    uint64_t pairCount();
    // The camera a pair made here is attached to (null: none, or not made here).
    CameraDeviceImpl* cameraOf(Internal::Tracker* tracker);
    // The camera's context, made on first use (null for no camera). Contexts
    // live until destroyContexts (the kit's module shut-down).
    CameraTrackingContext* contextFor(CameraDeviceImpl* camera);
    void destroyContext(CameraDeviceImpl* camera);
    void destroyContexts();

protected:
    TrackerRegistry() = default;

private:
    struct Pair
    {
        Internal::Tracker* tracker;
        Internal::TrackerImpl* impl;
        Internal::TrackerFactory* factory;
        CameraDeviceImpl* camera;
    };
    Internal::TrackerFactory* findFactory(const char* name) const;

    KitVector<Internal::TrackerFactory*> m_Factories;
    KitVector<Pair> m_Pairs;
    KitVector<CameraTrackingContext*> m_Contexts;  // owned
    // Guards the lists; taken before a context's locks.
    KitMutex m_Lock;
};
}

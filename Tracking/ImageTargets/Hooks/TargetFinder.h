#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeRequest.h"

namespace VRIX
{
class INode;
}

// The image tracker's control object for cloud recognition: it holds the
// cloud-recognition node's lease under the tracker's client, the camera it
// serves and the camera record recognition sizes its input by. The
// tracker makes one, attaches it when its chain is built or the camera
// changes, hands it every camera record and deinitialises it with itself.
// Recognition itself (initialisation, requests, results) is driven through
// the public finder over the node's client until it moves here.
namespace VRIX::ImageTargets
{
class TargetFinder
{
public:
    // Init states as getInitState answers them.
    static constexpr int32_t kNotStarted = 0;

    TargetFinder() = default;
    virtual ~TargetFinder();
    TargetFinder(const TargetFinder&) = delete;
    TargetFinder& operator=(const TargetFinder&) = delete;

    // False when the camera node or the lease is missing (nothing kept);
    // else both are kept with the client, and the node is stopped for the
    // client: it runs only while recognition does.
    bool attach(INode* camera, NodeHandle* searchLease, uint32_t client);
    // The lease and the camera forgotten (the tracker left its chain).
    void detach();
    // Kept (a copy; null forgets it). Until an initialisation finished the
    // record waits and is marked pending.
    void setCameraRecord(const CameraConfigRecord* record);
    // Ends recognition: the node disabled for the client when attached;
    // no longer initialised, nothing pending. True.
    virtual bool deinit();
    virtual int32_t getInitState() const { return m_InitState; }

    INode* cameraNode() const { return m_Camera.get(); }
    NodeHandle* searchLease() const { return m_SearchLease.get(); }
    uint32_t client() const { return m_Client; }
    bool isAttached() const { return m_SearchLease.get() != nullptr && m_Camera.get() != nullptr; }
    // Null when no record was given (or the last one was null).
    const CameraConfigRecord* cameraRecord() const { return m_HasRecord ? &m_Record : nullptr; }
    bool cameraRecordPending() const { return m_RecordPending; }
    bool initDone() const { return m_InitDone; }

private:
    SmartPtr<NodeHandle> m_SearchLease;
    uint32_t m_Client = NodeHandleManager::kNoClient;
    SmartPtr<INode> m_Camera;
    CameraConfigRecord m_Record;
    bool m_HasRecord = false;
    bool m_RecordPending = false;
    int32_t m_InitState = kNotStarted;
    bool m_InitDone = false;
};
}

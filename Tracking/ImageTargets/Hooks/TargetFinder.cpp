#include "Tracking/ImageTargets/Hooks/TargetFinder.h"

#include "Tracking/Graph/BaseNode.h"

namespace VRIX::ImageTargets
{
TargetFinder::~TargetFinder() = default;

bool TargetFinder::attach(INode* camera, NodeHandle* searchLease, uint32_t client)
{
    if (camera == nullptr || searchLease == nullptr)
        return false;
    m_Camera = camera;
    m_SearchLease = searchLease;
    m_Client = client;
    m_SearchLease->deactivate(m_Client);
    return true;
}

void TargetFinder::detach()
{
    m_SearchLease = nullptr;
    m_Client = NodeHandleManager::kNoClient;
    m_Camera = nullptr;
}

void TargetFinder::setCameraRecord(const CameraConfigRecord* record)
{
    m_HasRecord = record != nullptr;
    if (record != nullptr)
        m_Record = *record;
    // Recognition sizes its input from the record once it is initialised;
    // until then the record waits.
    m_RecordPending = !m_InitDone;
}

bool TargetFinder::deinit()
{
    if (m_SearchLease.get() != nullptr)
        m_SearchLease->stopTracking(m_Client);
    m_InitDone = false;
    m_RecordPending = false;
    return true;
}
}

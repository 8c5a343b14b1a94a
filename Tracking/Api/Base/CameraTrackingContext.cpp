#include "Tracking/Api/Base/CameraTrackingContext.h"

namespace VRIX
{
CameraTrackingContext::~CameraTrackingContext() = default;

bool CameraTrackingContext::claimCamera()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    if (m_CameraClaimed || m_TrackerChange)
        return false;
    m_CameraClaimed = true;
    return true;
}

void CameraTrackingContext::releaseCamera()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    m_CameraClaimed = false;
}

bool CameraTrackingContext::beginTrackerChange()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    if (m_CameraClaimed || m_TrackerChange)
        return false;
    m_TrackerChange = true;
    return true;
}

void CameraTrackingContext::endTrackerChange()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    m_TrackerChange = false;
}

bool CameraTrackingContext::cameraClaimed()
{
    KitLockGuard<KitMutex> guard(m_FlagsLock);
    return m_CameraClaimed;
}

void CameraTrackingContext::setStateListener(CameraFrameReceiver* listener)
{
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    m_Listener = listener;
}

CameraFrameReceiver* CameraTrackingContext::stateListener()
{
    KitLockGuard<KitMutex> guard(m_ListenerLock);
    return m_Listener;
}

void CameraTrackingContext::publish(TrackingFrame* frame)
{
    if (frame == nullptr)
        return;
    const SmartPtr<TrackingFrame> held(frame);
    {
        KitLockGuard<KitMutex> guard(m_ListenerLock);
        if (m_Listener != nullptr)
            m_Listener->update(frame);
    }
    KitLockGuard<KitMutex> guard(m_NewestLock);
    m_Newest = held;
}

SmartPtr<TrackingFrame> CameraTrackingContext::newestFrame()
{
    KitLockGuard<KitMutex> guard(m_NewestLock);
    return m_Newest;
}
}

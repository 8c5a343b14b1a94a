#include "Tracking/Api/Base/TrackingFrame.h"

#include "Tracking/Base/KitLocks.h"

namespace VRIX
{
// ---- tracking frames --------------------------------------------------------------

double TrackingFrame::timeStamp() const
{
    return m_PlatformFrame != nullptr ? static_cast<double>(m_PlatformFrame->timestamp) / 1e9 : 0.0;
}

int32_t TrackingFrame::frameIndex() const
{
    return m_PlatformFrame != nullptr ? m_PlatformFrame->frameIndex : 0;
}

// ---- the camera-frame registration --------------------------------------------------

namespace
{
struct FrameRegistration
{
    KitMutex lock;  // before the receiver's locks
    CameraFrameReceiver* receiver = nullptr;
};

FrameRegistration& Registration()
{
    static FrameRegistration* registration = new FrameRegistration();
    return *registration;
}
}

void RegisterCameraFrameReceiver(CameraFrameReceiver* receiver)
{
    FrameRegistration& registration = Registration();
    KitLockGuard<KitMutex> guard(registration.lock);
    registration.receiver = receiver;
}

CameraFrameReceiver* RegisteredCameraFrameReceiver()
{
    FrameRegistration& registration = Registration();
    KitLockGuard<KitMutex> guard(registration.lock);
    return registration.receiver;
}

bool DeliverCameraFrame(TrackingFrame* frame)
{
    FrameRegistration& registration = Registration();
    KitLockGuard<KitMutex> guard(registration.lock);
    if (registration.receiver == nullptr)
        return false;
    registration.receiver->update(frame);
    return true;
}

SharedImage* TrackingFrame::image(int32_t index) const
{
    return index >= 0 && index < imageCount() ? m_Images[static_cast<uint64_t>(index)].get() : nullptr;
}

BaseAttribute* TrackingFrame::attribute(int32_t index) const
{
    return index >= 0 && index < attributeCount() ? m_Attributes[static_cast<uint64_t>(index)].get() : nullptr;
}
}

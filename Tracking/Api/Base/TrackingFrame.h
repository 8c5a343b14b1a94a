#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Platform/CameraRecords.h"

// The processed camera frame the trackers' results travel in, below the
// public API: what the camera tracking contexts publish and the state
// updater and the renderer read.
namespace VRIX
{
// What a frame body reads of a processed camera frame: time stamp (seconds),
// index, the camera images and the platform frame.
class FrameView
{
public:
    virtual double timeStamp() const = 0;
    virtual int32_t frameIndex() const = 0;
    virtual int32_t imageCount() const = 0;
    // Null outside 0..count-1.
    virtual SharedImage* image(int32_t index) const = 0;
    virtual const ARCameraFrame_* platformFrame() const = 0;

protected:
    ~FrameView() = default;
};

// One processed camera frame: its platform frame (not owned), the camera
// images the trackers used and the result attributes they published for it,
// in publishing order. Filled before it is handed to the state updater and
// read-only afterwards. The owning context and the recycling join it with
// the camera tracking contexts.
class TrackingFrame : public KitRefCounted, public FrameView
{
public:
    TrackingFrame() = default;
    void setPlatformFrame(const ARCameraFrame_* frame) { m_PlatformFrame = frame; }
    void addImage(SharedImage* image) { m_Images.pushBack(SmartPtr<SharedImage>(image)); }
    void addAttribute(BaseAttribute* attribute) { m_Attributes.pushBack(SmartPtr<BaseAttribute>(attribute)); }
    // The attributes let go (the storage stays for the next frame).
    void clearAttributes() { m_Attributes.reserve(0); }
    int32_t attributeCount() const { return static_cast<int32_t>(m_Attributes.size()); }
    // Null outside 0..count-1.
    BaseAttribute* attribute(int32_t index) const;
    const FrameView& frameView() const { return *this; }

    // The platform frame's nanoseconds / 1e9, 0 without one.
    double timeStamp() const override;
    // The platform frame's index, 0 without one.
    int32_t frameIndex() const override;
    int32_t imageCount() const override { return static_cast<int32_t>(m_Images.size()); }
    SharedImage* image(int32_t index) const override;
    const ARCameraFrame_* platformFrame() const override { return m_PlatformFrame; }

private:
    const ARCameraFrame_* m_PlatformFrame = nullptr;
    KitVector<SmartPtr<SharedImage>> m_Images;
    KitVector<SmartPtr<BaseAttribute>> m_Attributes;
};

// What receives each camera-frame object of the current camera, on the
// camera thread, once the trackers have processed it (the state updater).
class CameraFrameReceiver
{
public:
    virtual void update(TrackingFrame* input) = 0;

protected:
    ~CameraFrameReceiver() = default;
};

// The camera-frame registration: one receiver at a time; null unregisters.
// Delivery and registration exclude each other (the registration lock is
// held through a delivery, before every lock the receiver takes), so once
// a registration call has returned no frame reaches the previous receiver.
void RegisterCameraFrameReceiver(CameraFrameReceiver* receiver);
CameraFrameReceiver* RegisteredCameraFrameReceiver();
// Hands the frame to the receiver (the camera's frame callback); false
// without one.
bool DeliverCameraFrame(TrackingFrame* frame);

}

#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Platform/CameraRecords.h"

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

// One processed camera frame: its platform frame (not owned) and the camera
// images the trackers used. The trackers' result pairs, the owning context
// and the recycling join it with the camera tracking contexts.
class TrackingFrame : public KitRefCounted, public FrameView
{
public:
    TrackingFrame() = default;
    void setPlatformFrame(const ARCameraFrame_* frame) { m_PlatformFrame = frame; }
    void addImage(SharedImage* image) { m_Images.pushBack(SmartPtr<SharedImage>(image)); }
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
};

// A camera image as the application sees it; every getter answers 0 (null)
// without an image.
class Image
{
public:
    explicit Image(SharedImage* image) : m_Image(image) {}
    virtual int32_t getWidth() const;
    virtual int32_t getHeight() const;
    virtual int32_t getStride() const;
    virtual int32_t getBufferWidth() const;
    virtual int32_t getBufferHeight() const;
    // The public pixel format: GRAYSCALE 4, RGB565 1, RGB888 2, RGBA8888 16,
    // YUV 8 (NV12 and NV21), INDEXED 32; 0 for any other.
    virtual int32_t getFormat() const;
    virtual const void* getPixels() const;
    virtual ~Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

private:
    SmartPtr<SharedImage> m_Image;
};

// One public image that several snapshots share (a word's letter mask).
class SharedImageView : public KitRefCounted
{
public:
    explicit SharedImageView(SharedImage* image) : m_Image(image) {}
    const Image& image() const { return m_Image; }

private:
    Image m_Image;
};

class Frame;

// The body all copies of a Frame handle share: the frame view, the tracking
// frame it keeps alive and one Image per camera image. The count changes only
// under the lock, so handles may be copied and dropped on any thread; the
// rest is written while the body is built, before anyone shares it.
class FrameBody
{
public:
    FrameBody() = default;
    ~FrameBody();
    FrameBody(const FrameBody&) = delete;
    FrameBody& operator=(const FrameBody&) = delete;

    void retain();
    // True when that was the last handle (the caller deletes the body).
    bool release();

    // The images anew from the frame view (nothing without one).
    void rebuildImages();
    // A new body for the tracking frame (retained), with its images, made
    // the handle's body (the handle's old body is released).
    static void makeFrame(Frame& handle, TrackingFrame* trackingFrame);

    const FrameView* frameView() const { return m_FrameView; }
    int32_t imageCount() const { return static_cast<int32_t>(m_Images.size()); }
    const Image* imageAt(int32_t index) const;

private:
    const FrameView* m_FrameView = nullptr;
    SmartPtr<TrackingFrame> m_TrackingFrame;
    KitVector<Image*> m_Images;
    int32_t m_ShareCount = 1;
    KitMutex m_Lock;
};

// The camera frame of a State: a handle sharing one FrameBody.
class Frame
{
public:
    // A new empty body.
    Frame();
    Frame(const Frame& other);
    Frame& operator=(const Frame& other);
    ~Frame();

    // 0.0 without a frame view.
    double getTimeStamp() const;
    // -1 without a frame view.
    int32_t getIndex() const;
    // -1 without a frame view (an empty frame reports -1, not 0).
    int32_t getNumImages() const;
    // Null for a negative index or one not below the count.
    const Image* getImage(int32_t index) const;

    FrameBody* body() const { return m_Body; }

private:
    friend class FrameBody;
    FrameBody* m_Body;
};
}

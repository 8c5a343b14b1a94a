#pragma once
#include <cstdint>

#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"

namespace VRIX
{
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
    friend class FrameBody;
    // A pooled frame body's image shows another camera image.
    void rebind(SharedImage* image) { m_Image = image; }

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
// rest is written while the body is built, before anyone shares it. Bodies
// (with their Image objects) are pooled: a steady stream of frames makes no
// new ones.
class FrameBody
{
public:
    FrameBody() = default;
    ~FrameBody();
    FrameBody(const FrameBody&) = delete;
    FrameBody& operator=(const FrameBody&) = delete;

    void retain();
    // True when that was the last handle (the caller recycles the body).
    bool release();

    // The images anew from the frame view (none without one).
    void rebuildImages();
    // A body for the tracking frame (retained), with its images, made the
    // handle's body (the handle's old body is released).
    static void makeFrame(Frame& handle, TrackingFrame* trackingFrame);
    // Lets go of the tracking frame and the images and lists the body for
    // the next makeFrame.
    static void recycle(FrameBody* body);
    // Deletes the listed bodies (the kit's deinit; later frames list anew).
    static void destroyPool();

    const FrameView* frameView() const { return m_FrameView; }
    // Null when the body was made without one.
    const TrackingFrame* trackingFrame() const { return m_TrackingFrame.get(); }
    int32_t imageCount() const { return m_ImageCount; }
    const Image* imageAt(int32_t index) const;

private:
    const FrameView* m_FrameView = nullptr;
    SmartPtr<TrackingFrame> m_TrackingFrame;
    KitVector<Image*> m_Images;  // the first m_ImageCount are in use
    int32_t m_ImageCount = 0;
    int32_t m_ShareCount = 1;
    KitMutex m_Lock;
};

// The camera frame of a State: a handle sharing one FrameBody, or none (an
// empty frame).
class Frame
{
public:
    // An empty frame (no body).
    Frame() = default;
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

    // Null for an empty frame.
    FrameBody* body() const { return m_Body; }

private:
    friend class FrameBody;
    void drop();

    FrameBody* m_Body = nullptr;
};
}

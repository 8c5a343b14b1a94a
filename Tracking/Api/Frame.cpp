/*
 * Gives the application its camera images and frames as cheap, copyable handles over one pooled,
 * share-counted body. Making a frame takes a listed body or a new one, points it at the tracking
 * frame and binds its images. Copies of the handle only raise the count, and the drop that brings
 * it to zero empties the body and lists it again. Image getters read straight through to the bound
 * camera image.
 */
#include "Tracking/Api/Frame.h"

#include "Tracking/Api/ListedObjects.h"

#include "Tracking/Base/PixelFormats.h"

namespace VRIX
{
// ---- images ------------------------------------------------------------------------

int32_t Image::getWidth() const
{
    return m_Image ? m_Image->width() : 0;
}

int32_t Image::getHeight() const
{
    return m_Image ? m_Image->height() : 0;
}

int32_t Image::getStride() const
{
    return m_Image ? m_Image->stride() : 0;
}

int32_t Image::getBufferWidth() const
{
    return m_Image ? m_Image->paddedWidth() : 0;
}

int32_t Image::getBufferHeight() const
{
    return m_Image ? m_Image->paddedHeight() : 0;
}

int32_t Image::getFormat() const
{
    if (!m_Image)
        return 0;
    switch (m_Image->format())
    {
        case kPixelFormatGrayscale:
            return 4;
        case kPixelFormatRGB565:
            return 1;
        case kPixelFormatRGB888:
            return 2;
        case kPixelFormatRGB8888:
            return 16;
        case kPixelFormatNV12:
        case kPixelFormatNV21:
            return 8;
        case kPixelFormatIndexed:
            return 32;
        default:
            return 0;
    }
}

const void* Image::getPixels() const
{
    return m_Image ? m_Image->pixels() : nullptr;
}

// ---- bodies ---------------------------------------------------------------------------

FrameBody::~FrameBody()
{
    for (Image* image : m_Images)
        delete image;
}

void FrameBody::retain()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    ++m_ShareCount;
}

// The result is worked out while the lock is held, so of several handles dropped at once exactly
// one sees zero and recycles the body.
bool FrameBody::release()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return --m_ShareCount == 0;
}

void FrameBody::rebuildImages()
{
    const int32_t count = m_FrameView != nullptr ? m_FrameView->imageCount() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        SharedImage* image = m_FrameView->image(i);
        // Image objects are reused and the list never shrinks: after a frame of three images, one
        // of two rebinds slots 0 and 1, empties slot 2 and sets the count to 2.
        if (static_cast<uint64_t>(i) < m_Images.size())
            m_Images[static_cast<uint64_t>(i)]->rebind(image);
        else
            m_Images.pushBack(new Image(image));
    }
    for (uint64_t i = static_cast<uint64_t>(count); i < m_Images.size(); ++i)
        m_Images[i]->rebind(nullptr);
    m_ImageCount = count;
}

void FrameBody::makeFrame(Frame& handle, TrackingFrame* trackingFrame)
{
    FrameBody* body = ListedObjects<FrameBody>::instance().take();
    if (body == nullptr)
        body = new FrameBody();
    // The body is this caller's alone until the handle shares it.
    body->m_ShareCount = 1;
    body->m_TrackingFrame = trackingFrame;
    body->m_FrameView = trackingFrame != nullptr ? &trackingFrame->frameView() : nullptr;
    body->rebuildImages();
    // Dropped only now because the handle's old body may be what keeps this same tracking frame
    // alive; the new body already retains it.
    handle.drop();
    handle.m_Body = body;
}

void FrameBody::recycle(FrameBody* body)
{
    // With the view null, the rebuild counts zero images and unbinds every slot. The view belongs
    // to the tracking frame, so it is cleared before that is let go.
    body->m_FrameView = nullptr;
    body->rebuildImages();
    body->m_TrackingFrame = nullptr;
    ListedObjects<FrameBody>::instance().give(body);
}

void FrameBody::destroyPool()
{
    ListedObjects<FrameBody>::instance().destroyAll();
}

const Image* FrameBody::imageAt(int32_t index) const
{
    // Checked against the images in use, not the list's size, which may include emptied slots. The
    // body owns the result, which may show another frame once the last handle is gone.
    return index >= 0 && index < imageCount() ? m_Images[static_cast<uint64_t>(index)] : nullptr;
}

// ---- handles ----------------------------------------------------------------------------

Frame::Frame(const Frame& other) : m_Body(other.m_Body)
{
    if (m_Body != nullptr)
        m_Body->retain();
}

Frame& Frame::operator=(const Frame& other)
{
    // Covers self-assignment and two handles already sharing a body; the count stays as it is.
    if (other.m_Body == m_Body)
        return *this;
    if (other.m_Body != nullptr)
        other.m_Body->retain();
    drop();
    m_Body = other.m_Body;
    return *this;
}

Frame::~Frame()
{
    drop();
}

void Frame::drop()
{
    if (m_Body != nullptr && m_Body->release())
        FrameBody::recycle(m_Body);
    m_Body = nullptr;
}

double Frame::getTimeStamp() const
{
    return m_Body != nullptr && m_Body->frameView() != nullptr ? m_Body->frameView()->timeStamp() : 0.0;
}

int32_t Frame::getIndex() const
{
    return m_Body != nullptr && m_Body->frameView() != nullptr ? m_Body->frameView()->frameIndex() : -1;
}

int32_t Frame::getNumImages() const
{
    return m_Body != nullptr && m_Body->frameView() != nullptr ? m_Body->imageCount() : -1;
}

const Image* Frame::getImage(int32_t index) const
{
    return m_Body != nullptr ? m_Body->imageAt(index) : nullptr;
}
}

#include "Tracking/Api/Frame.h"

#include "Tracking/Base/PixelFormats.h"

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

SharedImage* TrackingFrame::image(int32_t index) const
{
    return index >= 0 && index < imageCount() ? m_Images[static_cast<uint64_t>(index)].get() : nullptr;
}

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

bool FrameBody::release()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return --m_ShareCount == 0;
}

void FrameBody::rebuildImages()
{
    if (m_FrameView == nullptr)
        return;
    for (Image* image : m_Images)
        delete image;
    m_Images.reserve(0);
    for (int32_t i = 0; i < m_FrameView->imageCount(); ++i)
        m_Images.pushBack(new Image(m_FrameView->image(i)));
}

void FrameBody::makeFrame(Frame& handle, TrackingFrame* trackingFrame)
{
    Frame made;
    made.m_Body->m_TrackingFrame = trackingFrame;
    made.m_Body->m_FrameView = trackingFrame != nullptr ? &trackingFrame->frameView() : nullptr;
    made.m_Body->rebuildImages();
    handle = made;
}

const Image* FrameBody::imageAt(int32_t index) const
{
    return index >= 0 && index < imageCount() ? m_Images[static_cast<uint64_t>(index)] : nullptr;
}

// ---- handles ----------------------------------------------------------------------------

Frame::Frame() : m_Body(new FrameBody()) {}

Frame::Frame(const Frame& other) : m_Body(other.m_Body)
{
    m_Body->retain();
}

Frame& Frame::operator=(const Frame& other)
{
    if (other.m_Body == m_Body)
        return *this;
    if (m_Body->release())
        delete m_Body;
    m_Body = other.m_Body;
    m_Body->retain();
    return *this;
}

Frame::~Frame()
{
    if (m_Body->release())
        delete m_Body;
}

double Frame::getTimeStamp() const
{
    return m_Body->frameView() != nullptr ? m_Body->frameView()->timeStamp() : 0.0;
}

int32_t Frame::getIndex() const
{
    return m_Body->frameView() != nullptr ? m_Body->frameView()->frameIndex() : -1;
}

int32_t Frame::getNumImages() const
{
    return m_Body->frameView() != nullptr ? m_Body->imageCount() : -1;
}

const Image* Frame::getImage(int32_t index) const
{
    return m_Body->imageAt(index);
}
}

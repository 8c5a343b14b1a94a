#include "Tracking/ImageTargets/Hooks/UserTargetBuilder.h"

#include <cstring>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/ImageTargets/Hooks/PlaneFinderRecords.h"

namespace VRIX::ImageTargets
{
namespace
{
// How well an image's width suits a target: 1 at 320 pixels, less either side.
float WidthScore(int32_t width)
{
    const float score = static_cast<float>(width) / 320.0f;
    return score > 1.0f ? 1.0f / score : score;
}

// n + 8 rounded down to a multiple of 8: the next multiple of 8 above n.
int64_t PaddedSide(int32_t n)
{
    return (static_cast<int64_t>(n) + 8) & ~int64_t(7);
}
}

ImageTargetBuilder::ImageTargetBuilder(ImageTrackerImpl* tracker, NodeHandle* planeFinder, uint32_t client)
    : m_Tracker(tracker), m_PlaneFinder(planeFinder), m_Client(client)
{
    m_Source = new TrackableSourceImpl(m_Image, "", 0);
    m_Source->setIdentifier("");
}

ImageTargetBuilder::~ImageTargetBuilder()
{
    delete m_Source;
    m_Image.release();
}

bool ImageTargetBuilder::startScan()
{
    m_Scanning.store(true, std::memory_order_release);
    return m_PlaneFinder.get() == nullptr || m_PlaneFinder->activate(m_Client);
}

bool ImageTargetBuilder::build(const KitString& name, float sceneSizeWidth)
{
    if (name.empty() || !(sceneSizeWidth > 0) || !isScanning() || getFrameQuality() == kNoQuality)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    m_TargetName = name;
    m_TargetWidth = sceneSizeWidth;
    m_BuildRequested.store(true, std::memory_order_release);
    return true;
}

void ImageTargetBuilder::stopScan()
{
    if (m_PlaneFinder.get() != nullptr)
        m_PlaneFinder->deactivate(m_Client);
    m_Scanning.store(false, std::memory_order_release);
    m_FrameQuality.store(kNoQuality, std::memory_order_release);
}

bool ImageTargetBuilder::takeCameraImage(AttributeStore& store)
{
    // The newest frame's grey camera images; of those the best-scored, the
    // earlier on a tie.
    SmartPtr<AttributeList> images = store.queryByType(AttributeImage::typeId());
    AttributeImage* chosen = nullptr;
    KitTimestamp newest;
    float best = 0;
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        auto* attribute = static_cast<AttributeImage*>(images->at(i));
        const SharedImage* image = attribute->getImage();
        if (!attribute->name().equals("camera-image") || image == nullptr ||
            image->format() != kPixelFormatGrayscale || attribute->dataTime() < newest)
            continue;
        if (newest < attribute->dataTime())
        {
            chosen = nullptr;
            best = 0;
            newest = attribute->dataTime();
        }
        if (image->pixels() == nullptr || image->height() <= 0)
            continue;
        const float score = WidthScore(image->width());
        if (score > best)
        {
            chosen = attribute;
            best = score;
        }
    }
    if (chosen == nullptr)
        return false;

    SharedImage* camera = chosen->getImage();
    const int32_t width = camera->width();
    const int32_t height = camera->height();
    if (width % 8 != 0 || height % 8 != 0)
    {
        // Rows 8-byte aligned: a buffer a multiple of 8 on each side, with
        // room past the image.
        const int64_t bufferWidth = PaddedSide(width);
        const int64_t bufferHeight = PaddedSide(height);
        if (bufferWidth * bufferHeight > INT32_MAX)
            return false;
        m_Image.release();
        if (!m_Image.resize(KitSize{static_cast<int32_t>(bufferWidth), static_cast<int32_t>(bufferHeight)}, 16, true))
            return false;
        // All of it cleared, so nothing past the image is left unset.
        std::memset(m_Image.pixels(), 0, static_cast<size_t>(bufferWidth * bufferHeight));
        m_Image.copyFrom(camera->pixels(), KitSize{width, height}, KitSize{camera->stride(), height}, 16);
    }
    else
    {
        // No copy: a view on the camera's pixels, which it keeps alive.
        m_Image.wrap(camera->pixels(), KitSize{width, height}, camera->stride());
        m_Image.setOwner(camera);
        if (m_Image.requestedFormat() == kPixelFormatNone)
            m_Image.setRequestedFormat(kPixelFormatGrayscale);
    }
    return true;
}

void ImageTargetBuilder::readFrameQuality(AttributeStore& store)
{
    SmartPtr<AttributeList> blobs = store.queryByType(AttributeBLOB::typeId());
    for (uint64_t i = 0; i < blobs->size(); ++i)
    {
        auto* blob = static_cast<AttributeBLOB*>(blobs->at(i));
        if (!blob->name().equals("FrameQuality") || !blob->source().equals("PlaneFinder") ||
            blob->getData() == nullptr)
            continue;
        // The list holds the attribute, and the attribute its cell.
        const int64_t value = static_cast<FrameQualityCell*>(blob->getData())->value.load(std::memory_order_acquire);
        m_FrameQuality.store(value == 1 || value == 2 ? static_cast<int32_t>(value) : 0, std::memory_order_release);
        return;
    }
}

void ImageTargetBuilder::onFrame(AttributeStore& store)
{
    if (!isScanning())
        return;
    if (m_BuildRequested.load(std::memory_order_acquire))
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Without a camera image the build waits for the next frame, and
        // so does this frame's quality.
        if (!takeCameraImage(store))
            return;
        m_Source->set(m_Image, m_TargetName.c_str(), m_TargetWidth);
        m_BuildRequested.store(false, std::memory_order_release);
    }
    readFrameQuality(store);
}

TrackableSourceImpl* ImageTargetBuilder::getTrackableSource(const KitString& identifier)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Image.width() == 0 || m_Image.height() == 0 || m_BuildRequested.load(std::memory_order_acquire))
        return nullptr;
    m_Source->setIdentifier(identifier.c_str());
    return m_Source;
}
}

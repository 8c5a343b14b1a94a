#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"

#include <cmath>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/PlatformInfo.h"

namespace VRIX::SmartTerrain
{
ScanFrameCapture::ScanFrameCapture()
{
    reset();
}

ScanFrameCapture::~ScanFrameCapture()
{
    reset();
}

void ScanFrameCapture::clearQueue()
{
    KitVector<SmartPtr<SharedImage>> dropped;
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        dropped.swap(m_Queue);
        m_QueueHead = 0;
    }
    // The images go outside the lock.
}

void ScanFrameCapture::reset()
{
    KitLockGuard<KitMutex> run(m_RunLock);
    endRunLocked();
    clearQueue();
    m_CapturedCount.store(0, std::memory_order_release);
    m_ReferencePending.store(false, std::memory_order_release);
    m_Store.truncate(0);
}

bool ScanFrameCapture::beginRun()
{
    KitLockGuard<KitMutex> run(m_RunLock);
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        if (m_RunActive)
            return false;
        m_CapturedCount.store(m_Store.size(), std::memory_order_release);
        m_WaitWhenIdle.store(true, std::memory_order_release);
        m_RunActive = true;
    }
    if (!start())
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        m_RunActive = false;
        m_WaitWhenIdle.store(false, std::memory_order_release);
        return false;
    }
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        m_Accepting = true;
    }
    m_Wake.set();
    return true;
}

bool ScanFrameCapture::endRun()
{
    KitLockGuard<KitMutex> run(m_RunLock);
    return endRunLocked();
}

bool ScanFrameCapture::endRunLocked()
{
    {
        // Frames offered from here on are refused: the worker drains what
        // is queued before it looks at the stop.
        KitLockGuard<KitMutex> guard(m_QueueLock);
        if (!m_RunActive)
            return false;
        m_Accepting = false;
    }
    m_WaitWhenIdle.store(false, std::memory_order_release);
    requestStop();
    m_Wake.set();
    join();
    KitLockGuard<KitMutex> guard(m_QueueLock);
    m_RunActive = false;
    return true;
}

bool ScanFrameCapture::isRunActive() const
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_RunActive;
}

KitVector<KitByteArray>* ScanFrameCapture::frameStore()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_RunActive ? nullptr : &m_Store;
}

uint64_t ScanFrameCapture::queuedCount() const
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_Queue.size() - m_QueueHead;
}

bool ScanFrameCapture::ViewDirection(const Matrix34F& pose, float direction[3])
{
    // The centre c solves R c + t = 0: c = -R^-1 t, R^-1 by cofactors.
    const float* p = pose.data;
    const double a = p[0], b = p[1], c = p[2], d = p[4], e = p[5], f = p[6], g = p[8], h = p[9], i = p[10];
    const double t[3] = {p[3], p[7], p[11]};
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (!std::isfinite(det) || det == 0)
        return false;
    // One division each for the inverse and the length: this runs on the
    // frame thread for every posed frame of a run.
    const double r = 1.0 / det;
    const double inverse[9] = {(e * i - f * h) * r, (c * h - b * i) * r, (b * f - c * e) * r,
                               (f * g - d * i) * r, (a * i - c * g) * r, (c * d - a * f) * r,
                               (d * h - e * g) * r, (b * g - a * h) * r, (a * e - b * d) * r};
    double centre[3];
    for (int row = 0; row < 3; ++row)
        centre[row] = -(inverse[row * 3] * t[0] + inverse[row * 3 + 1] * t[1] + inverse[row * 3 + 2] * t[2]);
    const double length = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
    // A centre at the origin or not finite gives no direction: a NaN
    // reference would refuse every later frame.
    if (!std::isfinite(length) || length == 0)
        return false;
    const double unit = 1.0 / length;
    for (int k = 0; k < 3; ++k)
        direction[k] = static_cast<float>(centre[k] * unit);
    return true;
}

SmartPtr<SharedImage> ScanFrameCapture::PickImage(AttributeStore& frame, KitTimestamp frameTime)
{
    const SmartPtr<AttributeList> images =
        frame.query(QueryCriterion::ofType(QueryCriterion::kTypeTest, AttributeImage::typeId()),
                    QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, frameTime));
    SharedImage* best = nullptr;
    for (uint64_t k = 0; k < images->size(); ++k)
    {
        SharedImage* image = static_cast<const AttributeImage*>(images->at(k))->getImage();
        if (image != nullptr && image->format() == kPixelFormatGrayscale &&
            (best == nullptr || image->width() >= best->width()))
            best = image;
    }
    return SmartPtr<SharedImage>(best);
}

bool ScanFrameCapture::considerFrame(bool posed, const Matrix34F& pose, int32_t keyframeCount, AttributeStore& frame,
                                     KitTimestamp frameTime)
{
    if (!posed)
        return false;
    const float limitValue = kFramesPerKeyframe * static_cast<float>(keyframeCount > 0 ? keyframeCount : 0);
    const uint64_t limit = static_cast<uint64_t>(std::lround(limitValue));
    float direction[3];
    if (!ViewDirection(pose, direction))
        return false;
    // Read before it is taken: most frames find nothing pending, and the
    // exchange is a locked instruction.
    if (m_ReferencePending.load(std::memory_order_acquire) &&
        m_ReferencePending.exchange(false, std::memory_order_acq_rel))
    {
        for (int k = 0; k < 3; ++k)
            m_ReferenceDirection[k] = direction[k];
        return false;
    }
    const float cosine = direction[0] * m_ReferenceDirection[0] + direction[1] * m_ReferenceDirection[1] +
                         direction[2] * m_ReferenceDirection[2];
    if (capturedCount() >= limit || !(cosine < kCaptureAngleCosine))
        return false;
    SmartPtr<SharedImage> image = PickImage(frame, frameTime);
    if (!image)
        return false;
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        // Outside a run nothing would encode it.
        if (!m_Accepting || !m_Queue.pushBack(std::move(image)))
            return false;
    }
    for (int k = 0; k < 3; ++k)
        m_ReferenceDirection[k] = direction[k];
    m_Wake.set();
    m_CapturedCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool ScanFrameCapture::EncodeGrey(const SharedImage& image, KitByteArray& out)
{
    ARImageBuffer_ view{};
    view.width = image.width();
    view.height = image.height();
    view.format = kPixelFormatGrayscale;
    view.pixels = image.pixels();
    view.stride = static_cast<uint32_t>(image.stride());
    view.bufferSize = static_cast<uint64_t>(image.height()) * static_cast<uint64_t>(image.stride());
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (PLEncodeImageJpeg(&view, nullptr, &bytes, &length, kJpegQuality) != 0 || bytes == nullptr)
        return false;
    out.assign(bytes, length);
    delete[] bytes;
    return true;
}

void ScanFrameCapture::run()
{
    for (;;)
    {
        SmartPtr<SharedImage> image;
        {
            KitLockGuard<KitMutex> guard(m_QueueLock);
            if (m_QueueHead < m_Queue.size())
            {
                image = std::move(m_Queue[m_QueueHead++]);
                if (m_QueueHead == m_Queue.size())
                {
                    m_Queue.truncate(0);
                    m_QueueHead = 0;
                }
            }
        }
        if (image)
        {
            // A failed encoding keeps its place as an empty frame.
            KitByteArray encoded;
            EncodeGrey(*image, encoded);
            m_Store.pushBack(std::move(encoded));
            continue;
        }
        // The stop is looked at only with the queue found empty, also after a
        // wake: a wake that comes with frames queued and the stop asked
        // drains them first.
        if (isStopRequested())
            return;
        if (m_WaitWhenIdle.load(std::memory_order_acquire))
            m_Wake.wait();
    }
}
}

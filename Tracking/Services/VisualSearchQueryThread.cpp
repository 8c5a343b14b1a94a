/*
 * Sends camera images to a recognition client from a worker thread. submit() fills a single slot
 * under the lock and wakes run(), which encodes the image as JPEG and hands it to the client with
 * its query and blacklist. The slot stays occupied until that attempt ends, so a second image is
 * refused meanwhile. An attempt that fails deletes the query and raises the failed flag. stop()
 * ends the loop and empties the slot.
 */
#include "Tracking/Services/VisualSearchQueryThread.h"

#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/CloudRecoConfig.h"

namespace VRIX
{
VisualSearchQueryThread::VisualSearchQueryThread() : KitThread(1)
{
    // Without this extension m_Encode stays null, and run() counts each image as failed.
    if (PlatformHasExtension("AR_EXT_BX_VRIX"))
        m_Encode = reinterpret_cast<PLEncodeJpegFunction>(PLGetExtensionFunction("arie"));
    if (PlatformHasExtension("AR_EXT_BX_NATIVETHREAD"))
    {
        m_Attach = reinterpret_cast<int (*)()>(PLGetExtensionFunction("aract"));
        m_Detach = reinterpret_cast<int (*)()>(PLGetExtensionFunction("ardct"));
    }
    PLGetLastError();
}

VisualSearchQueryThread::~VisualSearchQueryThread()
{
    // Joins here, while the mutex, the condition and this class's run() still exist.
    stop();
}

int32_t VisualSearchQueryThread::qualityOf(float compressionRatio)
{
    // The product is truncated: 0.5 gives 50, 0.005 gives 0. Ratios of 0 or 1.5, and NaN, give 60.
    return compressionRatio > 0 && compressionRatio <= 1 ? static_cast<int32_t>(compressionRatio * 100) : 60;
}

void VisualSearchQueryThread::setClient(CloudRecoClient* client)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Client = client;
}

void VisualSearchQueryThread::setParameters(const RecoClientParameters* parameters)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_CompressionRatio = parameters != nullptr ? parameters->compressionRatio : 0.7f;
}

bool VisualSearchQueryThread::submit(AttributeImage* image, BlacklistSnapshot* snapshot, CloudRecoQuery* query)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // On false the query still belongs to the caller.
    if (m_Pending || image == nullptr)
        return false;
    m_Pending = image;
    m_Snapshot = snapshot;
    m_Query = query;
    m_Wake.broadcast();
    return true;
}

bool VisualSearchQueryThread::hasPending()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<bool>(m_Pending);
}

// Call with m_Lock held, as both callers do.
void VisualSearchQueryThread::release()
{
    m_Pending = SmartPtr<AttributeImage>();
    m_Snapshot = SmartPtr<BlacklistSnapshot>();
    delete m_Query;
    m_Query = nullptr;
}

void VisualSearchQueryThread::stop()
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Set under the lock, so the request cannot fall between run()'s check and its wait and be
        // missed.
        requestStop();
        m_Wake.broadcast();
    }
    // Joined without the lock, which run() needs to leave its wait.
    join();
    KitLockGuard<KitMutex> guard(m_Lock);
    release();
}

void VisualSearchQueryThread::run()
{
    if (m_Attach != nullptr && m_Attach() == -1)
        return;
    for (;;)
    {
        SmartPtr<AttributeImage> pending;
        SmartPtr<BlacklistSnapshot> snapshot;
        CloudRecoQuery* query = nullptr;
        CloudRecoClient* client = nullptr;
        float ratio = 0;
        {
            KitLockGuard<KitMutex> guard(m_Lock);
            while (!m_Pending && !isStopRequested())
                m_Wake.wait(m_Lock);
            // A stop wins over an image not yet begun, which is dropped unsent.
            if (isStopRequested())
            {
                release();
                break;
            }
            // Copied, not moved: m_Pending stays set while the lock is off and marks the thread as
            // busy.
            pending = m_Pending;
            snapshot = m_Snapshot;
            query = m_Query;
            m_Query = nullptr;  // the thread's now, then the client's
            client = m_Client;
            ratio = m_CompressionRatio;
        }
        SharedImage* image = pending->getImage();
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        bool sent = false;
        if (image != nullptr && image->pixels() != nullptr && m_Encode != nullptr)
        {
            ARImageBuffer_ record{};
            record.width = image->width();
            record.height = image->height();
            record.format = image->format();
            record.pixels = image->pixels();
            // Widened before multiplying, to avoid 32-bit overflow. Row padding is not counted:
            // 640 x 480 at 8 bits gives 307200.
            record.bufferSize = static_cast<uint64_t>(image->width()) * static_cast<uint64_t>(image->height()) *
                                KitPixelFormatBitsPerPixel(image->format()) / 8;
            record.stride = static_cast<uint32_t>(image->stride());
            if (m_Encode(&record, nullptr, &bytes, &length,
                         qualityOf(ratio)) == 0 &&
                bytes != nullptr && client != nullptr && query != nullptr)
            {
                const KitVector<CloudRecoBlacklistEntry>* entries = snapshot ? &snapshot->entries : nullptr;
                sent = client->query(bytes, length, query, entries != nullptr ? entries->data() : nullptr,
                                     entries != nullptr ? entries->size() : 0);
            }
        }
        // Unsent, the query is still this thread's to delete.
        if (!sent)
        {
            delete query;
            m_Failed.store(true, std::memory_order_release);
        }
        delete[] bytes;
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Pending = SmartPtr<AttributeImage>();
        m_Snapshot = SmartPtr<BlacklistSnapshot>();
    }
    if (m_Detach != nullptr)
        m_Detach();
}
}

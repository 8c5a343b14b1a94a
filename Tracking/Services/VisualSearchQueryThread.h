#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Platform/PlatformExtensions.h"

// The recognition node's query thread: one camera image at a time, encoded
// as JPEG ("arie") and sent as a query by the node's client.
namespace VRIX
{
class CloudRecoQuery;
struct RecoClientParameters;

// The blacklist entries a query is sent with: the cached results' targets
// first, then the blacklist's others. Made once, then only read.
class BlacklistSnapshot : public KitRefCounted
{
public:
    KitVector<CloudRecoBlacklistEntry> entries;
};

// Lock: its own (the pending image, snapshot and query, the client and the
// parameters), a leaf. The failed flag is atomic.
class VisualSearchQueryThread : public KitThread
{
public:
    VisualSearchQueryThread();
    ~VisualSearchQueryThread() override;

    // The JPEG quality of a compression ratio: the ratio times 100 when it
    // is above 0 and at most 1, else 60.
    static int32_t qualityOf(float compressionRatio);

    // Neither is owned; both may be null (then queries fail).
    void setClient(CloudRecoClient* client);
    void setParameters(const RecoClientParameters* parameters);
    // The image to send with its blacklist and query (taken: the query is
    // the thread's, then the client's); false, nothing taken, while another
    // image is pending.
    bool submit(AttributeImage* image, BlacklistSnapshot* snapshot, CloudRecoQuery* query);
    bool hasPending();
    // Set when a query could not be sent; cleared by whoever reports it.
    bool failed() const { return m_Failed.load(std::memory_order_acquire); }
    void clearFailed() { m_Failed.store(false, std::memory_order_release); }
    // Requests the stop, wakes the thread, joins it and drops the pending image.
    void stop();

    void run() override;

private:
    void release();

    KitMutex m_Lock;
    KitCondition m_Wake;
    SmartPtr<AttributeImage> m_Pending;
    SmartPtr<BlacklistSnapshot> m_Snapshot;
    CloudRecoQuery* m_Query = nullptr;
    CloudRecoClient* m_Client = nullptr;
    float m_CompressionRatio = 0.7f;
    std::atomic<bool> m_Failed{false};
    PLEncodeJpegFunction m_Encode = nullptr;
    int (*m_Attach)() = nullptr;
    int (*m_Detach)() = nullptr;
};
}

/*
 * Drives a cloud-recognition node through its lease: initialisation on a worker thread, start and
 * stop of recognition, results turned into handles, and camera settings for the query images.
 * startInit collects configuration and credentials and starts the worker; initialise hands them to
 * the node and, on success, raises the init-done flag that recognition, update and colour calls
 * test first. A camera record that arrives before the flag is parked as pending and applied by the
 * worker, a later one is applied at once. Lease calls are made on references copied out under the
 * lock and after its release, while configureInput runs with the lock held. Each successful pass
 * through updateSearchResults replaces the whole list of handles.
 */
#include "Tracking/ImageTargets/Hooks/TargetFinder.h"

#include <cstring>

#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/ImageTargets/Hooks/ScanLineVisualiser.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/VisualSearchNode.h"

namespace VRIX::ImageTargets
{
namespace
{
constexpr uint32_t kFinderGrayscale = 0x10001101;
constexpr uint32_t kFinderUnspecifiedFormat = 0x10001100;

// Accepts a null node and answers null for it, so callers test only the face they get back.
template<class Face>
Face* FinderFaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<Face>() : nullptr;
}

// A node's result as the cloud-result source sees it: a target is made
// from it only when it carries a decoded tracking image; its version is the
// number handed back with a target's activation.
class NodeSearchResult final : public CloudSearchResult
{
public:
    // Holding the node's result here keeps it alive for as long as a cloud-result source uses this
    // wrapper, even after the node has moved on to newer results.
    explicit NodeSearchResult(TargetSearchResult* result) : m_Result(result) {}
    KitString targetName() const override { return m_Result->name(); }
    KitString uniqueTargetId() const override { return m_Result->targetId(); }
    KitString metaData() const override { return m_Result->metadata(); }
    float targetWidth() const override { return m_Result->targetSize(); }
    const ImageBuffer* image() const override { return m_Result->trackingImage(); }
    int32_t number() const override { return m_Result->timestamp(); }

private:
    SmartPtr<TargetSearchResult> m_Result;
};
}

// ---- result handles ---------------------------------------------------------------------

SearchResultHandle::SearchResultHandle(TargetSearchResult* result, TargetFinder* finder) : m_Result(result)
{
    SmartPtr<CloudSearchResult> shown(new NodeSearchResult(result));
    m_Source = new CloudTrackableSource(shown.get(), finder);
}

SearchResultHandle::~SearchResultHandle()
{
    delete m_Source;
}

const char* SearchResultHandle::getTargetName() const
{
    return m_Result->name().c_str();
}

const char* SearchResultHandle::getUniqueTargetId() const
{
    return m_Result->targetId().c_str();
}

float SearchResultHandle::getTargetSize() const
{
    return m_Result->targetSize();
}

int32_t SearchResultHandle::getTrackingRating() const
{
    return m_Result->trackingRating();
}

const char* SearchResultHandle::getMetaData() const
{
    return m_Result->metadata().c_str();
}

// ---- the finder ---------------------------------------------------------------------------

TargetFinder::TargetFinder() : m_Visualiser(new ScanLineVisualiser(this))
{
    // The thread hooks are looked up only when the platform lists the extension. Otherwise both
    // stay null and runWorker goes straight to initialise.
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_NATIVETHREAD") != nullptr)
    {
        m_AttachHook = reinterpret_cast<ThreadHook>(PLGetExtensionFunction("aract"));
        m_DetachHook = reinterpret_cast<ThreadHook>(PLGetExtensionFunction("ardct"));
    }
    // The answer is dropped: a function that could not be found shows as a null hook, which
    // runWorker tests.
    PLGetLastError();
}

TargetFinder::~TargetFinder()
{
    // The worker runs on this object's members and reads m_Config without the lock, so it must
    // have ended before anything is freed. The node itself is not deinitialised here; that is left
    // to deinit.
    m_Worker.join();
    delete m_Visualiser;
    clearResults();
    delete m_Config;
}

INode* TargetFinder::cameraNode()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Camera.get();
}

NodeHandle* TargetFinder::searchLease()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_SearchLease.get();
}

uint32_t TargetFinder::client()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Client;
}

bool TargetFinder::isAttached()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_SearchLease.get() != nullptr && m_Camera.get() != nullptr;
}

const FinderCameraRecord* TargetFinder::cameraRecord()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_HasRecord ? &m_Record : nullptr;
}

bool TargetFinder::cameraRecordPending()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_RecordPending;
}

bool TargetFinder::attach(INode* camera, NodeHandle* searchLease, uint32_t client)
{
    if (camera == nullptr || searchLease == nullptr)
        return false;
    // A reference of its own keeps the lease alive for the call after the lock is released, even
    // if a detach drops the member in between.
    SmartPtr<NodeHandle> lease(searchLease);
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Camera = camera;
        m_SearchLease = searchLease;
        m_Client = client;
    }
    lease->deactivate(client);
    return true;
}

// Only the references go: the node is neither stopped nor deinitialised. From here on searchFace
// answers null, so start, stop while recognising and update give their failure values.
void TargetFinder::detach()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_SearchLease = nullptr;
    m_Client = NodeHandleManager::kNoClient;
    m_Camera = nullptr;
}

void TargetFinder::setCameraRecord(const FinderCameraRecord* record)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // A null record is a setting as well. It is applied or left pending like any other, and
    // configureInput then passes -1, -1 as the image size.
    m_HasRecord = record != nullptr;
    if (record != nullptr)
        m_Record = *record;
    // The flag is tested under the same lock under which initialise raises it. A record therefore
    // either is found there as pending or finds the flag raised here; it cannot fall between the
    // two.
    if (m_InitDone.load(std::memory_order_acquire))
    {
        configureInput();
        m_RecordPending = false;
    }
    else
        m_RecordPending = true;
}

void TargetFinder::setConfigSource(RecoConfigSource* source)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_ConfigSource = source;
}

// Looks the interface up on each call instead of caching it. Null without a lease or a camera,
// which is how the callers learn that the finder is detached.
IVisualSearch* TargetFinder::searchFace()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_SearchLease.get() != nullptr && m_Camera.get() != nullptr ? FinderFaceOf<IVisualSearch>(m_SearchLease->node())
                                                                        : nullptr;
}

int32_t TargetFinder::startInit(const char* userKey, const char* secretKey)
{
    if (m_Worker.isRunning())
        return 1;
    // The configuration is asked for here, on the application's thread,
    // where its source lives; the worker only checks what it was given.
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // No worker runs at this point, so the old configuration can be deleted. Without a source
        // m_Config becomes null and the run ends in kInitFailed.
        RecoClientParameters* config = m_ConfigSource != nullptr ? m_ConfigSource->createRecoConfig("DEFAULT") : nullptr;
        delete m_Config;
        m_Config = config;
    }
    // Written without the lock, which holds only because the worker reads them after start() and
    // startInit returns early while it runs.
    m_UserKey = KitString(userKey != nullptr ? userKey : "");
    m_SecretKey = KitString(secretKey != nullptr ? secretKey : "");
    return m_Worker.start() ? 1 : 0;
}

int32_t TargetFinder::getInitState()
{
    // The thread is asked first because m_InitState still holds the previous run's answer until
    // the new run stores its own.
    return m_Worker.isRunning() ? kInitRunning : m_InitState.load(std::memory_order_acquire);
}

void TargetFinder::waitUntilInitFinished()
{
    m_Worker.join();
}

void TargetFinder::runWorker()
{
    if (m_AttachHook != nullptr && m_AttachHook() == -1)
        return;
    m_InitState.store(initialise(), std::memory_order_release);
    if (m_DetachHook != nullptr)
        m_DetachHook();
}

int32_t TargetFinder::initialise()
{
    // Counted references, so that a detach during the node's long initialisation leaves this run
    // with a live lease and camera.
    SmartPtr<NodeHandle> lease;
    SmartPtr<INode> camera;
    uint32_t client;
    bool configured;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        lease = m_SearchLease;
        camera = m_Camera;
        client = m_Client;
        configured = m_Config != nullptr && m_Config->valid != 0;
    }
    IVisualSearch* search = lease.get() != nullptr ? FinderFaceOf<IVisualSearch>(lease->node()) : nullptr;
    if (camera.get() == nullptr || search == nullptr || !configured)
        return kInitFailed;
    search->setKeys(m_UserKey, m_SecretKey);
    lease->startTracking(client);
    // The record stays the finder's until deinit, which joins this thread
    // first: it is read here without the lock.
    const int32_t result = search->init(m_Config);
    // Only -2 and -1 are failures here; other answers go on to the success path.
    if (result == -2)
        return kInitFailed;
    if (result == -1)
        return kInitNoNetwork;
    // The pending record is applied before the flag goes up, so whoever sees initDone() true finds
    // an earlier record already passed to configureInput.
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_RecordPending)
    {
        configureInput();
        m_RecordPending = false;
    }
    m_InitDone.store(true, std::memory_order_release);
    return kInitSucceeded;
}

void TargetFinder::configureInput()
{
    auto* sequence = FinderFaceOf<IImageSequence>(m_Camera.get());
    INode* searchNode = m_SearchLease.get() != nullptr ? m_SearchLease->node() : nullptr;
    auto* vision = FinderFaceOf<IVisionTracker>(searchNode);
    auto* search = FinderFaceOf<IVisualSearch>(searchNode);
    // After a detach the camera and the lease are null, their faces are null too, and the method
    // ends without touching the node.
    if (sequence == nullptr || vision == nullptr || m_Config == nullptr)
        return;
    if (m_HasRecord)
        vision->setImageSize(m_Record.recognitionSize[0], m_Record.recognitionSize[1]);
    else
        vision->setImageSize(-1, -1);
    // Asked again: setting the size may have replaced the interface.
    vision = FinderFaceOf<IVisionTracker>(searchNode);
    if (vision == nullptr)
        return;
    vision->setCalibration(nullptr);
    AddWantedFormats(*sequence, *vision);
    uint32_t queryFormat = kFinderGrayscale;
    // With colorFormat 0 the queries are grayscale whatever the record says. Otherwise the record
    // must name a format; if it does not, the method ends here with the size and the wanted
    // formats set but no query format chosen.
    if (m_Config->colorFormat != 0)
    {
        if (!m_HasRecord || m_Record.recognitionFormat == kFinderUnspecifiedFormat)
            return;
        queryFormat = m_Record.recognitionFormat;
    }
    // The camera's output and the node's query format are given the same value, so the node is
    // told the format the camera is asked to deliver. Changing one means changing the other.
    sequence->addOutputFormatScaled(1.0f, 1.0f, queryFormat);
    if (search != nullptr)
        search->setQueryPixelFormat(queryFormat);
}

bool TargetFinder::deinit()
{
    m_Worker.join();
    // Has to come while the init-done flag is still set, because stop answers false without it.
    if (isRecognizing())
        stop();
    SmartPtr<NodeHandle> lease;
    uint32_t client;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // The lease is taken only together with a camera. A detached finder skips the node calls
        // below, forgets its configuration and still answers true.
        if (m_Camera.get() != nullptr)
            lease = m_SearchLease;
        client = m_Client;
    }
    if (lease.get() != nullptr)
    {
        // Mirrors initialise in reverse: there tracking is started before the node's init, here
        // the node is deinitialised before tracking stops. A refusal returns before the
        // configuration is deleted, so deinit can be called again.
        IVisualSearch* search = FinderFaceOf<IVisualSearch>(lease->node());
        if (search != nullptr && !search->deinit())
            return false;
        lease->stopTracking(client);
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    delete m_Config;
    m_Config = nullptr;
    m_InitDone.store(false, std::memory_order_release);
    // Cleared here as well, since a refused stop above leaves it set.
    m_Recognizing.store(false, std::memory_order_release);
    m_RecordPending = false;
    return true;
}

bool TargetFinder::startRecognition()
{
    if (!initDone())
        return false;
    IVisualSearch* search = searchFace();
    if (search == nullptr || !search->startRecognition())
        return false;
    SmartPtr<NodeHandle> lease;
    uint32_t client;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        lease = m_SearchLease;
        client = m_Client;
    }
    if (lease.get() == nullptr || !lease->activate(client))
        return false;
    // The restart is requested before the flag is raised, so a thread that sees isRecognizing()
    // true finds the request already made.
    m_Visualiser->restartScan();
    m_Recognizing.store(true, std::memory_order_release);
    return true;
}

bool TargetFinder::stop()
{
    if (!initDone())
        return false;
    if (!isRecognizing())
        return true;
    IVisualSearch* search = searchFace();
    SmartPtr<NodeHandle> lease;
    uint32_t client;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        lease = m_SearchLease;
        client = m_Client;
    }
    if (search == nullptr || lease.get() == nullptr)
        return false;
    lease->deactivate(client);
    if (search->stopRecognition())
    {
        m_Recognizing.store(false, std::memory_order_release);
        return true;
    }
    // m_Recognizing is still true on this path, so the lease must be active again to match it; a
    // later stop then starts from the same state.
    lease->activate(client);
    return false;
}

void TargetFinder::setUIScanlineColor(float r, float g, float b)
{
    if (initDone())
        m_Visualiser->setScanlineColor(r, g, b);
}

void TargetFinder::setUIPointColor(float r, float g, float b)
{
    if (initDone())
        m_Visualiser->setPointColor(r, g, b);
}

bool TargetFinder::isRequesting()
{
    if (!initDone())
        return false;
    IVisualSearch* search = searchFace();
    return search != nullptr && search->isRequesting();
}

// Ends the life of every pointer that getResult has handed out.
void TargetFinder::clearResults()
{
    for (SearchResultHandle* handle : m_Results)
        delete handle;
    m_Results.clear();
}

int32_t TargetFinder::updateSearchResults()
{
    if (!initDone())
        return 0;
    IVisualSearch* search = searchFace();
    if (search == nullptr)
        return 0;
    // Comes after the checks: a call that returns early with 0 leaves the earlier handles in
    // place.
    clearResults();
    const int32_t status = search->updateResults();
    if (status == kVisualSearchResults)
    {
        const int32_t count = search->resultCount();
        // Null results are skipped, so getResultCount can be lower than the node's own count, and
        // an index here need not equal the node's index.
        for (int32_t i = 0; i < count; ++i)
            if (SmartPtr<TargetSearchResult> result = search->result(i))
                m_Results.pushBack(new SearchResultHandle(result.get(), this));
    }
    return status;
}

int32_t TargetFinder::getResultCount()
{
    return static_cast<int32_t>(m_Results.size());
}

SearchResultHandle* TargetFinder::getResult(int32_t index)
{
    return index >= 0 && index < getResultCount() ? m_Results[static_cast<uint64_t>(index)] : nullptr;
}

int32_t TargetFinder::getFeaturePoints(VisualSearchPoint* out, int32_t capacity)
{
    if (out == nullptr || capacity <= 0 || !initDone())
        return 0;
    IVisualSearch* search = searchFace();
    if (search == nullptr)
        return 0;
    KitVector<VisualSearchPoint> points;
    search->framePoints(points);
    // With 120 points and a capacity of 80, 80 are copied; with 30 points, 30. The cast to
    // unsigned is sound because capacity was found positive above.
    const uint64_t count = points.size() < static_cast<uint64_t>(capacity) ? points.size()
                                                                            : static_cast<uint64_t>(capacity);
    for (uint64_t i = 0; i < count; ++i)
        out[i] = points[i];
    return static_cast<int32_t>(count);
}

// Reached through CloudTargetActivation when a CloudTargetRecord reports that its target was
// activated or deactivated.
int32_t TargetFinder::setCloudTargetActive(const KitString& uniqueTargetId, int32_t number, bool active)
{
    if (!initDone())
        return 0;
    IVisualSearch* search = searchFace();
    if (search == nullptr)
        return 0;
    search->setResultFilter(uniqueTargetId, number, active);
    return 1;
}
}

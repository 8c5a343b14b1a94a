#include "Tracking/Services/VisualSearchNode.h"

#include <cstring>

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/CloudSupport/ProtocolHandler.h"
#include "Tracking/Services/CloudRecoConfig.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(IVisualSearch, "IVisualSearch")
VRIX_DEFINE_TYPE(VisualSearch, "VisualSearch")

class VisualSearch::SearchFace final : public IVisualSearch
{
public:
    explicit SearchFace(VisualSearch* node) : IVisualSearch(node, node->interfaces()), m_Node(*node) {}
    int32_t init(const RecoConfigRecord* parameters) override { return m_Node.init(parameters); }
    bool deinit() override
    {
        m_Node.deinit();
        return true;
    }
    void setCredentials(const KitString& accessKey, const KitString& secretKey) override
    {
        m_Node.setCredentials(accessKey, secretKey);
    }
    bool startRecognition() override { return m_Node.startRecognition(); }
    bool stopRecognition() override
    {
        m_Node.stopRecognition();
        return true;
    }
    bool isRequesting() override { return m_Node.isRequesting(); }
    int32_t update() override { return m_Node.update(); }
    int32_t resultCount() override { return m_Node.resultCount(); }
    SmartPtr<ImageTargets::TargetSearchResult> result(int32_t index) override { return m_Node.result(index); }
    void setBlacklisted(const KitString& targetId, int32_t value, bool add) override
    {
        m_Node.setBlacklisted(targetId, value, add);
    }
    void setQueryPixelFormat(uint32_t format) override { m_Node.setQueryFormat(format); }
    void getScenePoints(KitVector<VisualSearchPoint>& out) override { m_Node.scenePoints(out); }
    void setName(const KitString& name) override { m_Node.setCameraName(name); }
    CloudRecoClient* client() override { return &m_Node.m_Client; }

private:
    VisualSearch& m_Node;
};

class VisualSearch::VisionFace final : public IVisionTracker
{
public:
    explicit VisionFace(VisualSearch* node) : IVisionTracker(node, node->interfaces()), m_Node(*node) {}
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    KitString getCameraName() override { return m_Node.cameraName(); }
    // No query images yet: nothing to calibrate, size or ask the camera for.
    bool setCalibration(const CameraCalibration*) override { return true; }
    bool setImageSize(int32_t, int32_t) override { return true; }
    bool getImageFormats(KitVector<ImageFormatRecord>& out) override
    {
        out.clear();
        return true;
    }

private:
    VisualSearch& m_Node;
};

VisualSearch::VisualSearch()
    : BaseNode(1, 1, "VisualSearch"), m_Search(new SearchFace(this)), m_Vision(new VisionFace(this))
{
    registerInterface(IVisualSearch::interfaceName(), IVisualSearch::typeId(), m_Search);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_Vision);
}

VisualSearch::~VisualSearch()
{
    delete m_Handler;
    delete m_Parameters;
    delete m_Search;
    delete m_Vision;
}

KitString VisualSearch::cameraName()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Camera;
}

void VisualSearch::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Camera = name;
}

uint32_t VisualSearch::queryFormat()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_QueryFormat;
}

void VisualSearch::setQueryFormat(uint32_t format)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_QueryFormat = format;
}

void VisualSearch::setCredentials(const KitString& userKey, const KitString& secretKey)
{
    KitLockGuard<KitMutex> status(m_StatusLock);
    if (m_Handler != nullptr)
        m_Handler->setKeys(userKey, secretKey);
    KitLockGuard<KitMutex> guard(m_Lock);
    m_UserKey = userKey;
    m_SecretKey = secretKey;
    m_HasCredentials = true;
}

bool VisualSearch::hasCredentials()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_HasCredentials;
}

KitString VisualSearch::userKey()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_UserKey;
}

KitString VisualSearch::secretKey()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_SecretKey;
}

bool VisualSearch::isInitialised()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    return m_Initialised;
}

bool VisualSearch::isRunning()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    return m_Running;
}

void VisualSearch::setConnected(bool connected)
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    m_Connected = connected;
}

KitString VisualSearch::protocolName()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    return m_Handler != nullptr ? m_Handler->protocolName() : KitString();
}

void VisualSearch::setHttpClient(HttpConnectionProvider* client)
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    m_HttpClient = client;
}

int32_t VisualSearch::init(const RecoConfigRecord* parameters)
{
    HttpConnectionProvider* httpClient = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_StatusLock);
        if (!m_Connected)
            return -1;
        if (parameters == nullptr)
            return -2;
        httpClient = m_HttpClient;
    }
    ImageTargets::ProtocolHandler* handler = ImageTargets::CreateProtocolHandler(parameters->name.c_str(), httpClient);
    if (handler == nullptr)
        return -2;
    handler->setServiceAddress(parameters->base);
    {
        KitLockGuard<KitMutex> text(m_Lock);
        if (m_HasCredentials)
            handler->setKeys(m_UserKey, m_SecretKey);
    }
    // The wait (up to 10 s) holds no lock: polls and stops go on meanwhile.
    if (!ImageTargets::RunInitRequest(*handler))
    {
        delete handler;
        return -2;
    }
    KitLockGuard<KitMutex> guard(m_StatusLock);
    delete m_Handler;
    m_Handler = handler;
    // A copy: the finder frees its record when it deinitialises, and the
    // node's queries may still be reading it.
    delete m_Parameters;
    m_Parameters = new RecoConfigRecord(*parameters);
    m_Initialised = true;
    return 0;
}

void VisualSearch::deinit()
{
    stopRecognition();
    {
        KitLockGuard<KitMutex> results(m_ResultsLock);
        m_Cache.clear();
        m_Blacklist.clear();
        KitLockGuard<KitMutex> status(m_StatusLock);
        delete m_Handler;
        m_Handler = nullptr;
        delete m_Parameters;
        m_Parameters = nullptr;
        m_Initialised = false;
        m_ResponseProcessed = false;
        m_ErrorPending = false;
        m_Status = 0;
    }
}

bool VisualSearch::startRecognition()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    if (!m_Initialised)
        return false;
    m_ResponseProcessed = false;
    m_ErrorPending = false;
    m_Status = 0;
    m_Running = true;
    return true;
}

void VisualSearch::stopRecognition()
{
    KitLockGuard<KitMutex> results(m_ResultsLock);
    m_InFlight = false;
    m_Received.clear();
    m_New.clear();
    KitLockGuard<KitMutex> status(m_StatusLock);
    m_Running = false;
}

bool VisualSearch::isRequesting()
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    return m_InFlight;
}

bool VisualSearch::submitQuery()
{
    KitLockGuard<KitMutex> results(m_ResultsLock);
    KitLockGuard<KitMutex> status(m_StatusLock);
    if (!m_Running || m_InFlight)
        return false;
    if (!m_Connected)
    {
        m_Status = -3;
        m_ErrorPending = true;
        return false;
    }
    // No address configured: no request goes anywhere.
    if (m_Parameters == nullptr || m_Parameters->base.empty())
    {
        m_Status = -4;
        m_ErrorPending = true;
        return false;
    }
    m_InFlight = true;
    return true;
}

void VisualSearch::cache(ImageTargets::TargetSearchResult* result)
{
    for (uint64_t i = 0; i < m_Cache.size(); ++i)
        if (m_Cache[i]->targetId().equals(result->targetId()))
        {
            m_Cache.erase(i);
            break;
        }
    if (m_Cache.size() >= kCachedResults)
        m_Cache.erase(0);
    m_Cache.pushBack(SmartPtr<ImageTargets::TargetSearchResult>(result));
}

void VisualSearch::respond(const ImageTargets::SearchResultList& results)
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    for (const SmartPtr<ImageTargets::TargetSearchResult>& result : results)
        if (result.get() != nullptr)
        {
            m_Received.pushBack(result);
            cache(result.get());
        }
    KitLockGuard<KitMutex> status(m_StatusLock);
    m_ResponseProcessed = true;
    m_InFlight = false;
}

void VisualSearch::respond(const ImageTargets::SearchResponse& response)
{
    ImageTargets::SearchResultList results;
    ImageTargets::AppendSearchResults(response, results);
    respond(results);
}

void VisualSearch::fail(int32_t status)
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    KitLockGuard<KitMutex> held(m_StatusLock);
    m_Status = status;
    m_ErrorPending = true;
    m_InFlight = false;
}

int32_t VisualSearch::update()
{
    KitLockGuard<KitMutex> results(m_ResultsLock);
    m_New.clear();
    KitLockGuard<KitMutex> status(m_StatusLock);
    int32_t code = kVisualSearchNothing;
    if (m_ErrorPending)
        code = m_Status;
    else if (m_ResponseProcessed)
    {
        for (const SmartPtr<ImageTargets::TargetSearchResult>& result : m_Received)
            if (m_Blacklist.keeps(result->targetId(), result->timestamp()))
                m_New.pushBack(result);
        m_Received.clear();
        code = m_New.empty() ? kVisualSearchResponded : kVisualSearchResults;
    }
    m_ErrorPending = false;
    m_ResponseProcessed = false;
    m_Status = 0;
    return code;
}

int32_t VisualSearch::resultCount()
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    return static_cast<int32_t>(m_New.size());
}

SmartPtr<ImageTargets::TargetSearchResult> VisualSearch::result(int32_t index)
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    return index >= 0 && static_cast<uint64_t>(index) < m_New.size() ? m_New[static_cast<uint64_t>(index)]
                                                                     : SmartPtr<ImageTargets::TargetSearchResult>();
}

void VisualSearch::setBlacklisted(const KitString& targetId, int32_t value, bool add)
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    if (add)
        m_Blacklist.set(targetId, value);
    else
        m_Blacklist.remove(targetId);
}

void VisualSearch::setScenePoints(const KitVector<VisualSearchPoint>& points)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_ScenePoints.assign(points);
}

void VisualSearch::scenePoints(KitVector<VisualSearchPoint>& out)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.assign(m_ScenePoints);
}

uint64_t VisualSearch::cachedResultCount()
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    return m_Cache.size();
}

NodeFactory* MakeVisualSearchNodeFactory()
{
    return new TypedNodeFactory<VisualSearch>("VisualSearch");
}
}

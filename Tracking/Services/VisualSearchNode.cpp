#include "Tracking/Services/VisualSearchNode.h"

#include <cstring>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/CloudRecoConfig.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(IVisualSearch, "IVisualSearch")
VRIX_DEFINE_TYPE(VisualSearch, "VisualSearch")

namespace
{
// The 8-bit grey images the node asks of its camera.
constexpr uint32_t kGreyFormat = 0x10001101;
// The largest query body the client sends.
constexpr uint64_t kMaximumQueryBody = 0x40000;

// Hears the ping's answer during init.
class PingListener : public CloudRecoListener
{
public:
    void onCloudRecoResponse(int32_t code, CloudRecoQuery* query) override
    {
        delete query;
        m_Code.store(code, std::memory_order_release);
    }
    bool answered() const { return m_Code.load(std::memory_order_acquire) != -1; }

private:
    std::atomic<int32_t> m_Code{-1};
};
}

class VisualSearch::ResponseListener final : public CloudRecoListener
{
public:
    explicit ResponseListener(VisualSearch& node) : m_Node(node) {}
    void onCloudRecoResponse(int32_t code, CloudRecoQuery* query) override { m_Node.handleResponse(code, query); }

private:
    VisualSearch& m_Node;
};

namespace
{
// The platform's network state ("arcgs", with the kit's extension): a
// connection unless it answers with neither flag (bit 0 cellular, bit 1
// Wi-Fi) set; without the function, or when it fails, one is assumed.
bool NetworkConnected()
{
    if (!PlatformHasExtension("AR_EXT_BX_VRIX"))
        return true;
    auto state = reinterpret_cast<int (*)(uint8_t*)>(PLGetExtensionFunction("arcgs"));
    uint8_t flags = 0;
    if (state == nullptr)
    {
        PLGetLastError();
        return true;
    }
    return state(&flags) != 0 || (flags & 3) != 0;
}

// A downloaded tracking image's sides are capped before it is padded.
constexpr int32_t kMaxTrackingImageSide = 4096;

// The node's status for a client code, with the text it logs (null: none);
// false for the codes that set no status (inactive or unknown target).
bool StatusOfCode(int32_t code, int32_t& status, const char*& message)
{
    message = nullptr;
    switch (code)
    {
        case 1: status = -7; return true;
        case 2:
        case 5: return false;
        case 3:
            status = -2;
            message = "VisualSearch error: Project suspended. Contact Vesprin Reco Admin.";
            return true;
        case 4: status = -6; return true;
        case 6: message = "VisualSearch error: Format not supported."; break;
        case 7: message = "VisualSearch error: Wrong request."; break;
        case 8: status = -1; return true;
        case 9: message = "VisualSearch error: Server does not understand request."; break;
        case 10: message = "VisualSearch error: Request too large."; break;
        case 11: message = "VisualSearch error: Server error."; break;
        case 12: message = "VisualSearch error: Server overload."; break;
        case 15: status = -8; return true;
        default: break;  // 13, 14, 16 and any other
    }
    status = -4;
    return true;
}

// The result of a match with target data; its rating only when its
// tracking image decodes.
SmartPtr<ImageTargets::TargetSearchResult> MakeResult(const CloudRecoMatch& match)
{
    const CloudRecoTargetData& data = *match.targetData;
    SmartPtr<ImageTargets::TargetSearchResult> made(new ImageTargets::TargetSearchResult());
    made->setName(data.name);
    made->setTargetId(match.targetId);
    made->setTargetSize(static_cast<float>(data.width));
    made->setMetadata(data.applicationMetadata);
    made->setTimestamp(static_cast<int32_t>(match.timestamp));
    if (data.trackingImage)
    {
        made->setTrackingData(data.trackingImage.get());
        ImageBuffer decoded;
        if (readImageGrayBytes(static_cast<const uint8_t*>(data.trackingImage->data()), data.trackingImage->size(),
                               decoded, kMaxTrackingImageSide) &&
            made->setTrackingImage(decoded))
            made->setTrackingRating(data.trackingRating);
    }
    return made;
}
}

VisualSearch::VisualSearch()
    : BaseNode(1, 1, "VisualSearch"),
      m_Listener(new ResponseListener(*this)),
      m_Search(makeSearchFace(this)),
      m_Vision(makeVisionFace(this))
{
    registerInterface(IVisualSearch::interfaceName(), IVisualSearch::typeId(), m_Search);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_Vision);
    // New features at most every 0.2 s and seven frames apart; still with an
    // eighth of the tracks followed and half of them in place, a new scene
    // once half the anchored ones have left.
    m_Scene.setCadence(0.2f, 7);
    m_Scene.setFractions(0.125f, 0.5f, 0.5f);
}

VisualSearch::~VisualSearch()
{
    m_Thread.stop();
    delete m_Service;
    delete m_Parameters;
    delete m_Listener;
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
    m_SceneSettingsChanged = true;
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
    if (m_Service != nullptr)
        m_Service->setKeys(userKey, secretKey);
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


KitString VisualSearch::protocolName()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    return m_Service != nullptr ? m_Service->name() : KitString();
}

CloudRecoClient* VisualSearch::service()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    return m_Service;
}

void VisualSearch::setHttpClient(HttpConnectionProvider* client)
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    m_HttpClient = client;
}

int32_t VisualSearch::init(const RecoClientParameters* parameters)
{
    HttpConnectionProvider* httpClient = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_StatusLock);
        if (parameters == nullptr)
            return -2;
        httpClient = m_HttpClient;
    }
    CloudRecoClient* client = CreateCloudRecoClient(parameters->name.c_str(), httpClient);
    if (!NetworkConnected())
    {
        delete client;
        return -1;
    }
    if (client == nullptr || !client->buildRequestToken())
    {
        delete client;
        return -2;
    }
    client->setBaseAddress(parameters->base.c_str());
    client->setMaximumBody(kMaximumQueryBody);
    client->setTimeout(parameters->timeout);
    {
        KitLockGuard<KitMutex> text(m_Lock);
        if (m_HasCredentials)
            client->setKeys(m_UserKey, m_SecretKey);
    }
    // The ping's wait (up to 10 s) holds no lock: polls and stops go on
    // meanwhile. Its outcome does not decide the initialisation.
    PingListener ping;
    client->setListener(&ping);
    if (client->ping())
    {
        const uint64_t start = GetEpochMilliseconds();
        while (!ping.answered() && GetEpochMilliseconds() - start < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Also after an answer: its completion may still be finishing with the
    // listener that goes now.
    client->cancelAll();
    client->setListener(m_Listener);
    CloudRecoClient* previous = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_StatusLock);
        previous = m_Service;
        m_Service = client;
        // A copy: the finder frees its record when it deinitialises, and the
        // node's queries may still be reading it.
        delete m_Parameters;
        m_Parameters = new RecoClientParameters(*parameters);
        m_Initialised = true;
    }
    m_Thread.setClient(client);
    m_Thread.setParameters(parameters);
    {
        KitLockGuard<KitMutex> results(m_ResultsLock);
        m_MaxPeriod = parameters->maxPeriod;
        m_PeriodIncrement = parameters->periodIncrement;
        m_Period = m_MaxPeriod;
    }
    delete previous;
    return 0;
}

void VisualSearch::deinit()
{
    stopRecognition();
    m_Thread.setClient(nullptr);
    m_Thread.setParameters(nullptr);
    CloudRecoClient* service = nullptr;
    {
        m_Targets.clear();
        KitLockGuard<KitMutex> results(m_ResultsLock);
        KitLockGuard<KitMutex> status(m_StatusLock);
        service = m_Service;
        m_Service = nullptr;
        delete m_Parameters;
        m_Parameters = nullptr;
        m_Initialised = false;
        m_ResponseProcessed = false;
        m_ErrorPending = false;
        m_Status = 0;
    }
    // Its requests dropped and its completions waited for holding no lock
    // a completion takes.
    delete service;
}

bool VisualSearch::startRecognition()
{
    {
        KitLockGuard<KitMutex> guard(m_StatusLock);
        if (!m_Initialised)
            return false;
        m_ResponseProcessed = false;
        m_ErrorPending = false;
        m_Status = 0;
        m_Running = true;
    }
    {
        // The judgement starts again (a new scene) at the next frame.
        KitLockGuard<KitMutex> text(m_Lock);
        m_SceneRestart = true;
    }
    if (!m_Thread.isRunning())
        m_Thread.start();
    return true;
}

void VisualSearch::applySceneSettings()
{
    bool changed = false, restart = false;
    KitString camera;
    KitSize requested{0, 0}, initial{0, 0};
    {
        KitLockGuard<KitMutex> text(m_Lock);
        changed = m_SceneSettingsChanged;
        restart = m_SceneRestart;
        m_SceneSettingsChanged = m_SceneRestart = false;
        camera = m_Camera;
        requested = KitSize{m_Requested[0] > 0 ? m_Requested[0] : m_CameraSize[0],
                            m_Requested[1] > 0 ? m_Requested[1] : m_CameraSize[1]};
        initial = m_Initial[0] > 0 && m_Initial[1] > 0 ? KitSize{m_Initial[0], m_Initial[1]} : requested;
    }
    if (m_SceneGraph != getGraph())
    {
        m_SceneGraph = getGraph();
        m_Scene.setGraph(m_SceneGraph);
    }
    if (changed)
    {
        m_Scene.setSourceName(camera);
        m_Scene.setImageSizes(initial, requested);
    }
    if (restart)
        m_Scene.restart();
}

SmartPtr<AttributeImage> VisualSearch::findQueryImage(int64_t earliestNanoseconds, int32_t imageSize)
{
    SmartPtr<AttributeImage> best;
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return best;
    KitString camera;
    uint32_t format = 0;
    {
        KitLockGuard<KitMutex> text(m_Lock);
        camera = m_Camera;
        format = m_QueryFormat;
    }
    const SmartPtr<AttributeList> images = graph->store().queryByType(AttributeImage::typeId());
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        auto* candidate = static_cast<AttributeImage*>(images->at(i));
        const SharedImage* image = candidate->getImage();
        if (image == nullptr || !candidate->name().equals("camera-image") || !candidate->source().equals(camera) ||
            image->format() != format || candidate->dataTime().toNanoseconds() < earliestNanoseconds)
            continue;
        if (best)
        {
            const int64_t gap = std::llabs(int64_t(image->width()) - imageSize);
            const int64_t bestGap = std::llabs(int64_t(best->getImage()->width()) - imageSize);
            if (candidate->dataTime().toNanoseconds() < best->dataTime().toNanoseconds() || gap > bestGap)
                continue;
        }
        best = candidate;
    }
    return best;
}

void VisualSearch::process()
{
    markSeen();
    applySceneSettings();
    int32_t minPeriod = 0, poorQualityTimeout = 0, imageSize = 0;
    {
        KitLockGuard<KitMutex> status(m_StatusLock);
        if (!m_Initialised || m_Parameters == nullptr)
            return;
        minPeriod = m_Parameters->minPeriod;
        poorQualityTimeout = m_Parameters->poorQualityTimeout;
        imageSize = m_Parameters->imageSize;
    }
    int64_t last = 0;
    double periodMilliseconds = 0;
    {
        KitLockGuard<KitMutex> results(m_ResultsLock);
        last = m_LastQueryTime.toNanoseconds();
        periodMilliseconds = m_Period;
    }
    m_Scene.evaluate();
    {
        // What getScenePoints answers: the features the judgement follows.
        KitVector<MotionPoint> followed;
        m_Scene.featurePoints(followed);
        KitVector<VisualSearchPoint> points;
        for (const MotionPoint& point : followed)
            points.pushBack(VisualSearchPoint{static_cast<int32_t>(point.x), static_cast<int32_t>(point.y)});
        setScenePoints(points);
    }
    if (awaitingAnswer())
        return;
    const SmartPtr<AttributeImage> image = findQueryImage(last + int64_t(minPeriod) * 1000000, imageSize);
    if (!image)
        return;
    const int32_t state = m_Scene.state();
    if (state == SceneEvaluator::kNotJudged || state == SceneEvaluator::kBadQuality)
    {
        const int64_t since = m_Scene.now().toNanoseconds() - m_Scene.lastJudgedTime().toNanoseconds();
        if (since > int64_t(poorQualityTimeout) * 1000000)
        {
            KitLockGuard<KitMutex> status(m_StatusLock);
            m_Status = -5;
            m_ErrorPending = true;
        }
        return;
    }
    if (state != SceneEvaluator::kStill)
        return;
    const bool newScene = m_Scene.newScene();
    if (!newScene && static_cast<double>(image->dataTime().toNanoseconds()) <
                         static_cast<double>(last) + periodMilliseconds * 1e6)
        return;
    if (m_Thread.hasPending())
        return;
    {
        KitLockGuard<KitMutex> status(m_StatusLock);
        // Only while recognition runs: a stopped thread would hold the image.
        if (!m_Running)
            return;
        if (!NetworkConnected())
        {
            m_Status = -3;
            m_ErrorPending = true;
            return;
        }
    }
    if (submitImage(image.get(), newScene) && newScene)
        m_Scene.reset();
}

void VisualSearch::stopRecognition()
{
    m_Thread.stop();
    // The client's requests dropped holding no lock their completions take.
    CloudRecoClient* client = nullptr;
    {
        KitLockGuard<KitMutex> status(m_StatusLock);
        client = m_Service;
    }
    if (client != nullptr)
        client->cancelAll();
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
            if (!m_Targets.hides(*result))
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

void VisualSearch::setResultFilter(const KitString& targetId, int32_t value, bool add)
{
    m_Targets.setBlacklisted(targetId, value, add);
}

void VisualSearch::setQueryValue(int32_t value)
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    if (m_Running)
        m_QueryValue = value;
}

int32_t VisualSearch::queryValue()
{
    KitLockGuard<KitMutex> guard(m_StatusLock);
    return m_QueryValue;
}

bool VisualSearch::setRequestedSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Requested[0] = width;
    m_Requested[1] = height;
    // The first size asked for (or, asked for none, the camera's then) stays
    // the initial one, the size the node's camera mode names.
    if (!m_SizeAsked)
    {
        m_SizeAsked = true;
        const int32_t* first = width > 0 && height > 0 ? m_Requested : m_CameraSize;
        if (first[0] > 0 && first[1] > 0)
        {
            m_Initial[0] = first[0];
            m_Initial[1] = first[1];
        }
    }
    m_SceneSettingsChanged = true;
    return true;
}

void VisualSearch::setInitialImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Initial[0] = width;
    m_Initial[1] = height;
    m_SceneSettingsChanged = true;
}

KitSize VisualSearch::initialImageSize()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return KitSize{m_Initial[0], m_Initial[1]};
}

KitSize VisualSearch::requestedSize()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return KitSize{m_Requested[0], m_Requested[1]};
}

bool VisualSearch::setCalibration(const CameraCalibration* calibration)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_CameraSize[0] = calibration != nullptr ? static_cast<int32_t>(calibration->width) : -1;
    m_CameraSize[1] = calibration != nullptr ? static_cast<int32_t>(calibration->height) : -1;
    return true;
}

bool VisualSearch::imageFormats(KitVector<ImageFormatRecord>& out)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The initial size, else the one asked for, else the camera's; a side of
    // -1 (or less) is not set.
    const int32_t* size = nullptr;
    for (const int32_t* candidate : {m_Initial, m_Requested, m_CameraSize})
        if (size == nullptr && candidate[0] > 0 && candidate[1] > 0)
            size = candidate;
    if (size == nullptr)
        return false;
    out.clear();
    return out.pushBack(ImageFormatRecord{size[0], size[1], kGreyFormat, 1});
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
    return m_Targets.size();
}

NodeFactory* MakeVisualSearchNodeFactory()
{
    return new TypedNodeFactory<VisualSearch>("VisualSearch");
}

bool VisualSearch::submitImage(AttributeImage* image, bool newScene)
{
    {
        KitLockGuard<KitMutex> status(m_StatusLock);
        if (!m_Initialised || image == nullptr)
            return false;
    }
    KitLockGuard<KitMutex> results(m_ResultsLock);
    auto* query = new CloudRecoQuery();
    query->queryNumber = static_cast<int16_t>(m_QueryNumber);
    const SmartPtr<BlacklistSnapshot> snapshot = m_Targets.snapshot();
    // In flight before the thread has it: its answer clears the flag under
    // this lock, never before it is set.
    if (!m_Thread.submit(image, snapshot.get(), query))
    {
        delete query;
        return false;
    }
    m_InFlight = true;
    m_LastQueryTime = image->dataTime();
    DiagEvents::onCloudQuerySent(static_cast<uint32_t>(m_QueryNumber));
    ++m_QueryNumber;
    if (newScene)
        m_Period = m_MaxPeriod;
    else
        m_Period *= m_PeriodIncrement;
    return true;
}

bool VisualSearch::awaitingAnswer()
{
    KitLockGuard<KitMutex> results(m_ResultsLock);
    if (!m_InFlight)
        return false;
    if (!m_Thread.failed())
        return true;
    // Reported once: the flag is cleared with its report, so the next
    // query's fate is its own.
    m_Thread.clearFailed();
    m_InFlight = false;
    KitLockGuard<KitMutex> status(m_StatusLock);
    m_Status = -4;
    m_ErrorPending = true;
    return false;
}

int32_t VisualSearch::queryNumber()
{
    KitLockGuard<KitMutex> results(m_ResultsLock);
    return m_QueryNumber;
}

CloudRecoListener* VisualSearch::responseListener()
{
    return m_Listener;
}

double VisualSearch::queryPeriod()
{
    KitLockGuard<KitMutex> guard(m_ResultsLock);
    return m_Period;
}

void VisualSearch::handleResponse(int32_t code, CloudRecoQuery* query)
{
    KitVector<const CloudRecoMatch*> byIdAlone;
    {
        KitLockGuard<KitMutex> results(m_ResultsLock);
        const uint32_t number = query != nullptr ? static_cast<uint16_t>(query->queryNumber) : 0;
        if (query == nullptr || query->matches().empty())
            DiagEvents::onCloudAnswer(number, static_cast<uint32_t>(code), "");
        if (code == 0 && query != nullptr)
        {
            const KitVector<CloudRecoMatch*>& matches = query->matches();
            for (uint64_t i = 0; i < matches.size(); ++i)
            {
                const CloudRecoMatch& match = *matches[i];
                DiagEvents::onCloudAnswer(number, 0, match.targetId.c_str());
                if (match.targetData != nullptr)
                {
                    const SmartPtr<ImageTargets::TargetSearchResult> made = MakeResult(match);
                    if (m_Received.pushBack(made))
                        m_Targets.put(made);
                }
                else if (match.timestamp == 0)
                    byIdAlone.pushBack(&match);  // a target the graph's trackers know by id
                else if (match.confidence != 0 && i == 0)
                {
                    if (const SmartPtr<ImageTargets::TargetSearchResult> cached = m_Targets.find(match.targetId))
                        m_Received.pushBack(cached);
                }
                else if (match.confidence != 0)
                    m_Period = m_MaxPeriod;
            }
        }
        else
        {
            int32_t status = 0;
            const char* message = nullptr;
            if (StatusOfCode(code, status, message))
            {
                KitLockGuard<KitMutex> held(m_StatusLock);
                m_Status = status;
                m_ErrorPending = true;
            }
            if (message != nullptr)
                KitLogger::instance().error(message);
        }
        KitLockGuard<KitMutex> held(m_StatusLock);
        m_ResponseProcessed = true;
        m_InFlight = false;
    }
    // Handed to the graph's trackers holding none of the node's locks.
    if (NodeGraph* graph = byIdAlone.empty() ? nullptr : getGraph())
    {
        KitVector<SmartPtr<INode>> trackers;
        graph->findNodesWithInterface(ITracker::typeId(), trackers);
        for (const CloudRecoMatch* match : byIdAlone)
            for (const SmartPtr<INode>& tracker : trackers)
                if (auto* face = tracker->node()->findInterface<ITracker>())
                    face->addCloudMatch(match->targetId, match->confidence);
    }
    delete query;
}

void CloudRecoTargetCache::setBlacklisted(const KitString& targetId, int32_t timestamp, bool add)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (add)
        m_Blacklist.set(targetId, timestamp);
    else
        m_Blacklist.remove(targetId);
    m_Dirty = true;
}

bool CloudRecoTargetCache::hides(const ImageTargets::TargetSearchResult& result)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return !m_Blacklist.keeps(result.targetId(), result.timestamp());
}

void CloudRecoTargetCache::put(const SmartPtr<ImageTargets::TargetSearchResult>& result)
{
    if (!result)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Results.size(); ++i)
        if (m_Results[i]->targetId().equals(result->targetId()))
        {
            m_Results.erase(i);
            break;
        }
    if (m_Results.size() >= kResults)
        m_Results.erase(0);
    m_Results.pushBack(result);
    m_Dirty = true;
}

SmartPtr<ImageTargets::TargetSearchResult> CloudRecoTargetCache::find(const KitString& targetId)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const SmartPtr<ImageTargets::TargetSearchResult>& result : m_Results)
        if (result->targetId().equals(targetId))
            return result;
    return SmartPtr<ImageTargets::TargetSearchResult>();
}

SmartPtr<BlacklistSnapshot> CloudRecoTargetCache::snapshot()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Dirty || !m_Snapshot)
    {
        SmartPtr<BlacklistSnapshot> made(new BlacklistSnapshot());
        for (const SmartPtr<ImageTargets::TargetSearchResult>& result : m_Results)
            made->entries.pushBack(
                CloudRecoBlacklistEntry{result->targetId(), static_cast<uint32_t>(result->timestamp())});
        const uint64_t cached = made->entries.size();
        for (uint64_t i = 0; i < m_Blacklist.size(); ++i)
        {
            const ImageTargets::ResultFilter::Entry& entry = m_Blacklist[i];
            bool present = false;
            for (uint64_t j = 0; j < cached && !present; ++j)
                present = made->entries[j].targetId.equals(entry.targetId);
            if (!present)
                made->entries.pushBack(CloudRecoBlacklistEntry{entry.targetId, static_cast<uint32_t>(entry.value)});
        }
        m_Snapshot = made;
        m_Dirty = false;
    }
    return m_Snapshot;
}

void CloudRecoTargetCache::clear()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Blacklist.clear();
    m_Snapshot = SmartPtr<BlacklistSnapshot>();
    m_Results.clear();
    m_Dirty = false;
}

uint64_t CloudRecoTargetCache::size()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Results.size();
}
}

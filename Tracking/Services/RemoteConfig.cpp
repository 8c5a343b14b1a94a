#include "Tracking/Services/RemoteConfig.h"

#include <atomic>
#include <cstdio>

#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Services/DeviceInfoExtensions.h"

namespace VRIX
{
namespace
{
RemoteConfigClient* g_Client = nullptr;

// The size a camera opens at until a video mode is chosen.
constexpr int32_t kDefaultCaptureWidth = 640;
constexpr int32_t kDefaultCaptureHeight = 480;
}

SmartPtr<DeviceProfileView> MakeDefaultDeviceProfile()
{
    SmartPtr<DeviceProfile> profile(new DeviceProfile());
    profile->deviceName = "default";
    // Camera textures rounded up as without a profile.
    profile->gpuNpotTextures = 1;
    const uint64_t count = PLGetCameraCount();
    for (uint64_t i = 0; i < count && i < INT32_MAX; ++i)
    {
        PLCameraRecord record = {};
        PLCameraCalibration lens = {};
        if (PLGetCameraInfo(static_cast<int32_t>(i), &record) != 0 ||
            PLGetCameraCalibration(static_cast<int32_t>(i), kDefaultCaptureWidth, kDefaultCaptureHeight, &lens) != 0)
            continue;
        const bool front = record.direction == kARCameraDirectionFront;
        SmartPtr<CameraDescription> camera(new CameraDescription());
        camera->directions.add(front ? kProfileDirectionFront : kProfileDirectionBack);
        CameraCalibrationEntry calibration;
        calibration.width = lens.width;
        calibration.height = lens.height;
        for (int k = 0; k < 2; ++k)
        {
            calibration.focalLength[k] = lens.focalLength[k];
            calibration.principalPoint[k] = lens.principalPoint[k];
        }
        for (int k = 0; k < 4; ++k)
            calibration.distortion[k] = lens.distortion[k];
        camera->calibrations.pushBack(calibration);
        profile->cameras.pushBack(camera);
        // The default mode at the size the camera opens at, drawn from its
        // bi-planar frames; upright as the frames come, a front camera's
        // preview mirrored.
        SmartPtr<PerformanceSet> mode(new PerformanceSet());
        mode->modes.add(kModeDefault);
        mode->cameras = camera->directions;
        mode->captureWidth = mode->previewWidth = mode->detectionWidth = mode->trackingWidth = kDefaultCaptureWidth;
        mode->captureHeight = mode->previewHeight = mode->detectionHeight = mode->trackingHeight =
            kDefaultCaptureHeight;
        mode->frameRate = 30;
        mode->pixelFormat = 0x10001107;
        mode->renderMethod = kRenderMethodNv12Texture;
        if (front)
            mode->previewReflection = 1;
        profile->performanceSets.pushBack(mode);
    }
    return SmartPtr<DeviceProfileView>(new DeviceProfileView(profile.get(), KitString("Default"), 0));
}

RemoteConfigClient& RemoteConfigClient::instance()
{
    if (g_Client == nullptr)
        g_Client = new RemoteConfigClient();
    return *g_Client;
}

void RemoteConfigClient::destroy()
{
    if (g_Client == nullptr)
        return;
    g_Client->shutdown();
    delete g_Client;
    g_Client = nullptr;
}

bool RemoteConfigClient::exists()
{
    return g_Client != nullptr;
}

// Marks the sent request's completion for the application thread, which
// deletes the request at its next look (never on the HTTP worker, whose
// completion is still running), and tells the test's observer.
struct RemoteConfigClient::CloudCompletion : HttpCompletionObserver
{
    void completed(int32_t status, const uint8_t* body, uint64_t length) override
    {
        // Marked first: whoever the observer wakes finds the request done.
        done.store(true, std::memory_order_release);
        if (observer != nullptr)
            observer->completed(status, body, length);
    }
    std::atomic<bool> done{false};
    SmartPtr<HttpCompletionObserver> observer;
};

RemoteConfigClient::RemoteConfigClient() = default;

RemoteConfigClient::~RemoteConfigClient()
{
    // The request's destructor waits for a completion in progress.
    delete m_CloudRequest;
    delete m_Cache;
}

ConfigDocumentCache* RemoteConfigClient::documentCache()
{
    if (m_Cache == nullptr)
    {
        KitString root;
        if (!m_StorageRoot.getAbsolutePath(root))
            return nullptr;
        m_Cache = new ConfigDocumentCache(root);
    }
    return m_Cache;
}

SmartPtr<CloudRecoConfig> RemoteConfigClient::cachedCloudDocument()
{
    if (ConfigDocumentCache* cache = documentCache())
    {
        SmartPtr<KitMemoryBuffer> payload;
        if (cache->load(kCloudRecoDocumentKind, ConfigDocumentCache::kStageReceived, payload) == 0)
            if (SmartPtr<CloudRecoConfig> document = ReadCloudRecoDocument(*payload))
                return document;
    }
    return answers.cloudDocument;
}

void RemoteConfigClient::collectCloudRequest()
{
    if (m_CloudRequest == nullptr || !m_CloudCompletion->done.load(std::memory_order_acquire))
        return;
    delete m_CloudRequest;
    m_CloudRequest = nullptr;
    m_CloudCompletion = nullptr;
    m_CloudRequestOutstanding = false;
}

bool RemoteConfigClient::cloudRequestOutstanding()
{
    collectCloudRequest();
    return m_CloudRequestOutstanding;
}

bool RemoteConfigClient::fetch(SmartPtr<DeviceProfileView>& profile, AnalyticsConfig& analytics, bool refresh)
{
    ++m_Fetches;
    if (refresh)
        ++m_Refreshes;
    profile = answers.profile ? answers.profile : MakeDefaultDeviceProfile();
    analytics = answers.analytics;
    return answers.profile && answers.fromDocument;
}

void RemoteConfigClient::cancelRequests()
{
    ++m_Cancels;
    if (m_CloudRequest != nullptr)
    {
        m_CloudRequest->cancel();
        delete m_CloudRequest;
        m_CloudRequest = nullptr;
        m_CloudCompletion = nullptr;
    }
    m_CloudRequestOutstanding = false;
}

void RemoteConfigClient::setRecognitionHeaders(HttpRequest* request, float version, const KitString& projectId)
{
    if (request == nullptr)
        return;
    GetDeviceInfoExtensions().addRequestHeaders(request);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(version));
    request->setHeader(KitString("X-Vrix-Reco-Config-Version"), KitString(text));
    request->setHeader(KitString("X-Vrix-Reco-Project-Id"), projectId);
    request->setHeader(KitString("X-Vrix-Sdk-Version"), KitString(kKitVersionText));
}

void RemoteConfigClient::setRequestHeaders(HttpRequest* request, float profileVersion, float analyticsVersion,
                                           const RequestEnvironment& environment, bool cacheUnreadable)
{
    const DeviceInfoExtensions& device = GetDeviceInfoExtensions();
    if (request == nullptr || !device.available())
        return;
    request->setHeader(KitString("X-Vrix-Sdk-Version"), KitString(kKitVersionText));
    device.addRequestHeaders(request);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(profileVersion));
    request->setHeader(KitString("X-Vrix-Device-Profile-Version"), KitString(text));
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(analyticsVersion));
    request->setHeader(KitString("X-Vrix-Analytics-Config-Version"), KitString(text));
    request->setHeader(KitString("X-Vrix-Software-Env-Type"), environment.type);
    if (!(environment.type == "native"))
    {
        request->setHeader(KitString("X-Vrix-Software-Env-Version"), environment.version);
        request->setHeader(KitString("X-Vrix-Sdk-Wrapper-Type"), environment.wrapperType);
        request->setHeader(KitString("X-Vrix-Sdk-Wrapper-Version"), environment.wrapperVersion);
    }
    request->setHeader(KitString("X-Vrix-First-Install"), KitString(cacheUnreadable ? "true" : "false"));
}

void RemoteConfigClient::requestCloudDocument(const KitString& accessKey)
{
    collectCloudRequest();
    if (m_CloudRequestOutstanding)
        return;
    CloudRequest request;
    request.accessKey = accessKey;
    const SmartPtr<CloudRecoConfig> cached = cachedCloudDocument();
    if (cached != nullptr && cached != answers.cloudDocument)
    {
        request.version = static_cast<int32_t>(cached->version);
        request.parameter = cached->timeout != 0 ? cached->timeout : 10000;
    }
    else
    {
        request.version = cached != nullptr ? answers.cloudDocumentVersion : 0;
        request.parameter = cached != nullptr ? answers.cloudRequestParameter : 10000;
    }
    if (!m_CloudRequests.pushBack(request))
        return;
    m_CloudRequestOutstanding = true;
    ConfigDocumentCache* cache = documentCache();
    if (m_ServerUrl.empty() || cache == nullptr)
        return;
    m_CloudRequest = new HttpRequest(m_ServerUrl, true, nullptr);
    m_CloudRequest->setMethod(KitString("GET"));
    setRecognitionHeaders(m_CloudRequest, cached != nullptr ? cached->version : 0.0f, accessKey);
    m_CloudRequest->timeout = request.parameter;
    // Configuration answers are small: a longer one fails as the transport would.
    m_CloudRequest->responseLimit = kConfigDocumentMaxBytes;
    m_CloudRequest->listener = cache;
    m_CloudCompletion = new CloudCompletion();
    m_CloudCompletion->observer = m_RequestObserver;
    m_CloudRequest->setCompletionObserver(m_CloudCompletion.get());
    if (m_CloudRequest->execute(kCloudRecoDocumentKind, ConfigDocument::kStageReceived) != kHttpSucceeded)
    {
        // Not sent: the next look may try again.
        delete m_CloudRequest;
        m_CloudRequest = nullptr;
        m_CloudCompletion = nullptr;
        m_CloudRequestOutstanding = false;
    }
}

bool RemoteConfigClient::answerCloudRequest()
{
    if (!m_CloudRequestOutstanding)
        return false;
    m_CloudRequestOutstanding = false;
    if (answers.cloudAnswer)
        answers.cloudDocument = answers.cloudAnswer;
    return true;
}

RecoConfigRecord CloudRecoConfigProvider::getConfiguration(const char* name)
{
    // The request reads the cache first; the answer may be cached already.
    m_Client.requestCloudDocument(m_AccessKey);
    const SmartPtr<CloudRecoConfig> document = m_Client.cachedCloudDocument();
    const RecoConfigRecord* found = document != nullptr ? document->record(name) : nullptr;
    if (found != nullptr)
        return *found;
    RecoConfigRecord defaults;
    makeDefaultRecoConfig(defaults);
    return defaults;
}

RecoConfigRecord* CloudRecoConfigProvider::createRecoConfig(const char* name)
{
    return new RecoConfigRecord(getConfiguration(name));
}

void RemoteConfigClient::shutdown()
{
    cancelRequests();
}
}

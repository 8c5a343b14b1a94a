#include "Tracking/Services/RemoteConfig.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Services/ConfigObjectReader.h"
#include "Tracking/Services/DeviceInfoExtensions.h"
#include "Tracking/Services/ServiceSettings.h"

namespace VRIX
{
namespace
{
RemoteConfigClient* g_Client = nullptr;

// A synchronous request's answer time: the start waits no longer.
constexpr int32_t kAsyncConfigTimeout = 5000;

// The answers a configuration request holds, as a document source (newest
// first): 0 with a document, 1 when none came.
class ResponseSource : public ConfigDocumentSource
{
public:
    explicit ResponseSource(HttpRequest& request) : m_Request(request) {}
    int32_t loadDocuments(uint32_t, uint32_t, KitVector<ConfigDocument>& out) override
    {
        int32_t status = 1;
        while (ConfigDocument* document = m_Request.popResponse())
        {
            if (out.pushBack(std::move(*document)))
                status = 0;
            delete document;
        }
        return status;
    }

private:
    HttpRequest& m_Request;
};

bool IsDefaultDeviceName(const DeviceProfile& profile)
{
    return profile.deviceName.equalsIgnoreCase(KitString("default"));
}
}

ConfigDeviceFacts ReadConfigDeviceFacts()
{
    ConfigDeviceFacts facts;
    if (!PlatformHasExtension("AR_EXT_BX_VRIX"))
        return facts;
    static const char* const kFunctions[] = {"arigosn", "arigosv", "arigmn", "arigm", "ariis", "arignp", "arigmcf"};
    facts.available = true;
    for (const char* name : kFunctions)
        if (PLGetExtensionFunction(name) == nullptr)
        {
            PLGetLastError();
            facts.available = false;
        }
    ReadPlatformText("arigosn", facts.osName);
    ReadPlatformText("arigosv", facts.osVersion);
    ReadPlatformText("arigmn", facts.model);
    ReadPlatformText("arigm", facts.manufacturer);
    facts.platformFlag = ReadPlatformInteger("ariis", 0);
    facts.processorCount = ReadPlatformInteger("arignp", 1);
    facts.maxFrequency = ReadPlatformInteger("arigmcf", 0);
    return facts;
}

bool NeedsSurfaceRenderQuirk(const ConfigDeviceFacts& facts)
{
    return (facts.osName.equalsIgnoreCase(KitString("Android")) && std::atoi(facts.osVersion.c_str()) > 10) ||
           facts.manufacturer == "Motorola" || facts.model.equalsIgnoreCase(KitString("SPH-M910"));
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
    // The requests' destructors wait for a completion in progress (which
    // stores into the cache).
    delete m_ConfigRequest;
    delete m_CloudRequest;
    delete m_Cache;
    delete m_Database;
}

void RemoteConfigClient::setDatabase(DeviceProfileDatabase* database)
{
    delete m_Database;
    m_Database = database;
    m_DatabaseMade = true;
}

ConfigDocumentCache* RemoteConfigClient::documentCache()
{
    if (m_Cache == nullptr)
    {
        KitString root;
        if (!m_StorageRoot.getAbsolutePath(root))
            return nullptr;
        m_Cache = new ConfigDocumentCache(root, &m_Factory);
        if (m_RefreshPeriod != ConfigDocumentCache::kPeriodUnknown)
            m_Cache->setRefreshPeriod(m_RefreshPeriod);
    }
    return m_Cache;
}

SmartPtr<CloudRecoConfig> RemoteConfigClient::cachedCloudDocument()
{
    if (ConfigDocumentCache* cache = documentCache())
    {
        SmartPtr<KitMemoryBuffer> payload;
        if (cache->load(kCloudRecoDocumentKind, ConfigDocumentCache::kStageReceived, payload) == 0)
        {
            // Cached as the service sends it (received: base64 of the
            // encrypted, signed container), read through the kind's handler.
            ConfigRecords read;
            if (ProcessConfigDocument(m_Factory,
                                      ConfigDocument(payload.get(), kCloudRecoDocumentKind,
                                                     ConfigDocument::kStageReceived),
                                      read) &&
                !read.recognition.empty())
                return read.recognition[0];
        }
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

int32_t RemoteConfigClient::readObjects(ConfigDocumentSource* source, uint32_t kinds, SmartPtr<DeviceProfile>& profile,
                                        AnalyticsConfig* analytics)
{
    ConfigObjectReader reader(source, &m_Factory);
    const int32_t status = reader.prepare(kinds, m_ReadStage);
    ConfigObject object;
    while (reader.hasNext())
    {
        if (!reader.next(object))
            continue;
        if (object.profile)
            profile = object.profile;
        else if (object.isAnalytics && analytics != nullptr)
            *analytics = object.analytics;
    }
    return status;
}

KitString RemoteConfigClient::configUrl(const DeviceProfile* cached) const
{
    const ServiceSettings settings = GetServiceSettings();
    KitString url = m_BaseUrl.empty() ? settings.configServerUrl : m_BaseUrl;
    if (url.empty() && cached != nullptr)
        url = cached->requestUrl;
    if (url.empty())
        return url;
    url.append(m_RequestPath.empty() ? settings.configRequestPath : m_RequestPath);
    return url;
}

bool RemoteConfigClient::download(const KitString& url, bool asynchronous, SmartPtr<DeviceProfile>& profile,
                                  AnalyticsConfig& analytics)
{
    ConfigDocumentCache* cache = m_UseCache ? documentCache() : nullptr;
    const float profileVersion = profile && !IsDefaultDeviceName(*profile) ? profile->version : 0.0f;
    for (int round = 0; round < 2; ++round)
    {
        cancelConfigRequest();
        m_ConfigRequest = new HttpRequest(url, asynchronous, m_HttpProvider);
        m_ConfigRequest->setMethod(KitString("GET"));
        m_ConfigRequest->listener = cache;
        m_ConfigRequest->timeout = asynchronous ? kAsyncConfigTimeout : 0;
        // The start waits for one attempt at most; the asynchronous request
        // retries on its own.
        if (!asynchronous)
            m_ConfigRequest->retries = 0;
        m_ConfigRequest->responseLimit = kConfigDocumentMaxBytes;
        if (asynchronous)
            m_ConfigRequest->setCompletionObserver(m_ConfigObserver.get());
        setRequestHeaders(m_ConfigRequest, profileVersion, analytics.version, m_Environment, m_CacheUnreadable);
        const int32_t sent = m_ConfigRequest->execute(m_WantedKinds, ConfigDocument::kStageReceived);
        if (asynchronous)
        {
            // The completion stores the answer; the next fetch reads it.
            if (sent != kHttpSucceeded)
                cancelConfigRequest();
            return false;
        }
        SmartPtr<DeviceProfile> read = profile;
        AnalyticsConfig values = analytics;
        ResponseSource responses(*m_ConfigRequest);
        if (readObjects(&responses, m_WantedKinds, read, &values) == 1)
        {
            asynchronous = true;
            continue;
        }
        cancelConfigRequest();
        profile = read;
        analytics = values;
        return true;
    }
    return false;
}

bool RemoteConfigClient::fetch(SmartPtr<DeviceProfileView>& profile, AnalyticsConfig& analytics,
                               bool asyncWhenDatabaseHit)
{
    ++m_Fetches;
    AnalyticsConfig gathered;
    SmartPtr<DeviceProfile> found;
    bool asynchronous = m_Asynchronous;
    const ConfigDeviceFacts facts = ReadConfigDeviceFacts();

    ConfigDocumentCache* cache = nullptr;
    if (m_UseCache && facts.available && (cache = documentCache()) != nullptr)
    {
        if ((m_WantedKinds & 2u) != 0)
            gathered.present = 0;
        m_CacheUnreadable = readObjects(cache, m_WantedKinds, found, &gathered) != 0;
    }
    else
        m_CacheUnreadable = true;

    bool wanted = false;
    if (m_WantedKinds == 1)
        wanted = !found;
    else if (m_WantedKinds == 3)
        wanted = !found && gathered.present != 0;
    else if (m_WantedKinds == 2)
        wanted = gathered.present == 0;

    if ((!found || IsDefaultDeviceName(*found)) && m_DatabaseFallback)
    {
        if (!m_DatabaseMade)
        {
            m_Database = NewBundledDeviceProfileDatabase();
            m_DatabaseMade = true;
        }
        if (m_Database != nullptr)
        {
            m_Database->setDeviceFacts({facts.manufacturer, facts.model, facts.osName, facts.osVersion});
            SmartPtr<DeviceProfile> stored;
            readObjects(m_Database, 1, stored, nullptr);
            if (stored)
            {
                asynchronous = asyncWhenDatabaseHit;
                found = stored;
            }
            else if (found)
                asynchronous = true;
        }
    }

    if (!wanted)
        wanted = cache == nullptr || cache->isExpired(m_WantedKinds);
    if (wanted && facts.available)
    {
        const KitString url = configUrl(found.get());
        if (!url.empty())
            download(url, asynchronous, found, gathered);
    }

    bool named = false;
    if (found && found->deviceName == facts.model)
    {
        profile = new DeviceProfileView(found.get(), facts.model, facts.platformFlag);
        named = true;
    }
    else if (m_Generated)
    {
        SmartPtr<GeneratedDeviceProfile> generated(m_Generated->clone());
        generated->processorCount = facts.processorCount;
        generated->setPlatformFlag(facts.platformFlag);
        generated->maxFrequency = facts.maxFrequency;
        if (facts.osName.equalsIgnoreCase(KitString("Android")))
            generated->defaultRenderMethod =
                NeedsSurfaceRenderQuirk(facts)
                    ? (facts.platformFlag != 0 ? kRenderMethodNv21TexturePlusSurface
                                               : kRenderMethodRgb565TexturePlusSurface)
                    : generated->defaultRenderMethod;
        profile = generated.get();
    }
    else if (NeedsSurfaceRenderQuirk(facts))
        profile = new GeneratedDeviceProfile(
            facts.processorCount, facts.platformFlag,
            facts.platformFlag != 0 ? kRenderMethodNv21TexturePlusSurface : kRenderMethodRgb565TexturePlusSurface,
            facts.maxFrequency);
    else
        profile = new GeneratedDeviceProfile(facts.processorCount, facts.platformFlag, facts.maxFrequency);
    // The cleared flag only marked that no cached values were read: without
    // any, the defaults are the answer.
    analytics = gathered.present != 0 ? gathered : AnalyticsConfig();
    return named;
}

void RemoteConfigClient::cancelConfigRequest()
{
    if (m_ConfigRequest == nullptr)
        return;
    m_ConfigRequest->cancel();
    delete m_ConfigRequest;
    m_ConfigRequest = nullptr;
}

void RemoteConfigClient::cancelRequests()
{
    ++m_Cancels;
    cancelConfigRequest();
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
    // An address set on the client wins; else the settings' one.
    const KitString url = !m_ServerUrl.empty() ? m_ServerUrl : GetServiceSettings().recoConfigUrl;
    if (url.empty() || cache == nullptr)
        return;
    m_CloudRequest = new HttpRequest(url, true, m_HttpProvider);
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

RecoClientParameters CloudRecoConfigProvider::getConfiguration(const char* name)
{
    // The request reads the cache first; the answer may be cached already.
    m_Client.requestCloudDocument(m_AccessKey);
    const SmartPtr<CloudRecoConfig> document = m_Client.cachedCloudDocument();
    const RecoClientParameters* found = document != nullptr ? document->record(name) : nullptr;
    if (found != nullptr)
        return *found;
    RecoClientParameters defaults;
    makeDefaultRecoConfig(defaults);
    return defaults;
}

RecoClientParameters* CloudRecoConfigProvider::createRecoConfig(const char* name)
{
    return new RecoClientParameters(getConfiguration(name));
}

void RemoteConfigClient::shutdown()
{
    cancelRequests();
}
}

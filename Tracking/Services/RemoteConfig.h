#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Services/AnalyticsConfig.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/DeviceProfileDatabase.h"

// The remote-configuration client as the kit's start-up and resume use it:
// the device profile and the analytics configuration from the document
// cache, the built-in profile database or the configuration server, else a
// profile generated on the device; cancelling its requests; and the
// cloud-recognition document, requested from the request address and kept
// in the document cache.
namespace VRIX
{
class RemoteConfigClient;

// The kit's version text as its service requests name it.
constexpr const char* kKitVersionText = "4.2.3";

// The software environment the configuration requests name (the API's
// `SoftwareEnvironment` as texts: "native", "native_java", "orvexPlayer";
// the wrapper's "noWrapper" or "orvexWrapper").
struct RequestEnvironment
{
    KitString type{"native"};
    KitString version{"0.0.0"};
    KitString wrapperType{"noWrapper"};
    KitString wrapperVersion{"0.0.0"};
};

// The device facts fetch reads from the platform's extension functions.
struct ConfigDeviceFacts
{
    KitString osName;        // "arigosn"
    KitString osVersion;     // "arigosv", the major version
    KitString model;         // "arigmn"
    KitString manufacturer;  // "arigm"
    int32_t platformFlag = 0;    // "ariis"
    int32_t processorCount = 1;  // "arignp"
    int32_t maxFrequency = 0;    // "arigmcf"
    // All seven functions exist.
    bool available = false;
};
ConfigDeviceFacts ReadConfigDeviceFacts();

// Whether a generated profile draws its background through a surface: Android
// above version 10, Motorola's devices and the SPH-M910.
bool NeedsSurfaceRenderQuirk(const ConfigDeviceFacts& facts);

// Where the cloud-recognition client gets its configuration: the target
// finder stores the application's access key here and hands the provider on.
// It lives in the client; no lock (the application's thread).
class CloudRecoConfigProvider : public RecoConfigSource
{
public:
    explicit CloudRecoConfigProvider(RemoteConfigClient& client) : m_Client(client) {}
    ~CloudRecoConfigProvider() override = default;
    CloudRecoConfigProvider(const CloudRecoConfigProvider&) = delete;
    CloudRecoConfigProvider& operator=(const CloudRecoConfigProvider&) = delete;

    // A copy of the cached document's record of the name, else a record at
    // the defaults (makeDefaultRecoConfig). Sends the document request (with
    // the access key) when none is outstanding, then reads the cache (the
    // answer may be in already).
    virtual RecoClientParameters getConfiguration(const char* name);
    // getConfiguration as a new record.
    RecoClientParameters* createRecoConfig(const char* name) override;
    virtual void setAccessKey(const KitString& key) { m_AccessKey = key; }
    const KitString& accessKey() const { return m_AccessKey; }

private:
    RemoteConfigClient& m_Client;
    KitString m_AccessKey;
};

class RemoteConfigClient
{
public:
    // The cloud-recognition document's stand-ins.
    struct Answers
    {
        // The cached cloud-recognition document (null: none cached), its
        // version and the request parameter it carries.
        SmartPtr<CloudRecoConfig> cloudDocument;
        int32_t cloudDocumentVersion = 0;
        int32_t cloudRequestParameter = 0;
        // What an outstanding document request brings when it is answered.
        SmartPtr<CloudRecoConfig> cloudAnswer;
    };

    // A document request as it was sent.
    struct CloudRequest
    {
        KitString accessKey;
        int32_t version = 0;
        int32_t parameter = 0;
    };

    // Made on first use; shut down and destroyed at the kit's deinit. Main
    // thread only.
    static RemoteConfigClient& instance();
    static void destroy();
    static bool exists();

    RemoteConfigClient();
    // Cancels and deletes a sent request, then the cache.
    virtual ~RemoteConfigClient();
    RemoteConfigClient(const RemoteConfigClient&) = delete;
    RemoteConfigClient& operator=(const RemoteConfigClient&) = delete;

    // The profile and the analytics configuration: the cached documents of
    // the wanted kinds, the database's profile when none names a device, a
    // download when the cache lacks or has outlived them (synchronous unless
    // the database answered and asyncWhenDatabaseHit, or a cached profile
    // stands in meanwhile; an asynchronous answer is stored for the next
    // fetch), and a generated profile when no profile names this model.
    // Both outputs are always set; true when the profile came from a
    // document naming this device, false for a generated one.
    virtual bool fetch(SmartPtr<DeviceProfileView>& profile, AnalyticsConfig& analytics, bool asyncWhenDatabaseHit);
    // Cancels and deletes the pending configuration request, and the
    // outstanding document request.
    virtual void cancelRequests();
    virtual void shutdown();

    CloudRecoConfigProvider& configProvider() { return m_Provider; }
    // The cached cloud-recognition document: the one the document cache
    // holds, else the one set in answers (null: none).
    SmartPtr<CloudRecoConfig> cachedCloudDocument();
    // Sends the cloud-recognition document request unless one is
    // outstanding; the version and parameter (the requests' time-out) come
    // from the cached document (0 and 10000 without one). With a request
    // address the request goes to it (asynchronously; its answer is stored
    // in the document cache); without one it is only recorded.
    void requestCloudDocument(const KitString& accessKey);
    // The recognition requests' headers: the common device headers, then
    // "X-Vrix-Reco-Config-Version" (the version, "%.1f"),
    // "X-Vrix-Reco-Project-Id" and "X-Vrix-Sdk-Version". Nothing without a
    // request.
    static void setRecognitionHeaders(HttpRequest* request, float version, const KitString& projectId);
    // The configuration requests' headers, in order: "X-Vrix-Sdk-Version",
    // the common device headers, "X-Vrix-Device-Profile-Version" and
    // "X-Vrix-Analytics-Config-Version" ("%.1f"), "X-Vrix-Software-Env-Type",
    // then unless the type is "native" its version and the wrapper's type and
    // version, last "X-Vrix-First-Install" ("true" when the cache could not
    // be read). Nothing without a request or without the device facts.
    static void setRequestHeaders(HttpRequest* request, float profileVersion, float analyticsVersion,
                                  const RequestEnvironment& environment, bool cacheUnreadable);
    // A sent request stays outstanding until its completion came and the
    // application thread looked again.
    bool cloudRequestOutstanding();
    // The outstanding request's answer arrives: its document becomes the
    // cached one. False when none is outstanding.
    bool answerCloudRequest();
    const KitVector<CloudRequest>& cloudRequests() const { return m_CloudRequests; }

    // The recognition configuration's request address as set here; when
    // empty, the service settings' "reco_config_url" is used.
    const KitString& serverUrl() const { return m_ServerUrl; }
    void setServerUrl(const char* url) { m_ServerUrl = url != nullptr ? url : ""; }
    // Where the document cache keeps its files (the kit's data folder unless
    // set); the cache is made on first use there.
    void setStorageRoot(const StoragePath& root) { m_StorageRoot = root; }
    ConfigDocumentCache* documentCache();
    // Told of every completion of the document requests (tests).
    void setCloudRequestObserver(HttpCompletionObserver* observer) { m_RequestObserver = observer; }
    // Told of every completion of the asynchronous configuration requests,
    // after the answer was stored (tests).
    void setConfigRequestObserver(HttpCompletionObserver* observer) { m_ConfigObserver = observer; }
    // The transport of both requests (not owned; it outlives them); null,
    // the default: the platform's requests.
    void setHttpProvider(HttpConnectionProvider* provider) { m_HttpProvider = provider; }
    int32_t fetchCount() const { return m_Fetches; }
    int32_t cancelCount() const { return m_Cancels; }

    // The configuration requests' settings: the server's base URL and the
    // request path (empty: the service settings' "config_server_url" and
    // "config_request_path"), the wanted kinds (1 profile, 2 analytics),
    // whether the cache and the database are used, the refresh period
    // handed to the cache, the environment the requests name and a profile
    // to clone when one must be generated.
    void setBaseUrl(const char* url) { m_BaseUrl = url != nullptr ? url : ""; }
    void setRequestPath(const char* path) { m_RequestPath = path != nullptr ? path : ""; }
    void setWantedKinds(uint32_t kinds) { m_WantedKinds = kinds & 3u; }
    void setUseCache(bool use) { m_UseCache = use; }
    void setDatabaseFallback(bool use) { m_DatabaseFallback = use; }
    void setRefreshPeriod(int64_t milliseconds) { m_RefreshPeriod = milliseconds; }
    void setRequestEnvironment(const RequestEnvironment& environment) { m_Environment = environment; }
    void setGeneratedProfile(GeneratedDeviceProfile* profile) { m_Generated = profile; }
    // The database fetch consults (the bundle's unless set; null: none).
    void setDatabase(DeviceProfileDatabase* database);
    // Whether the last fetch found the cache unreadable, and whether its
    // configuration request is still pending.
    bool cacheUnreadable() const { return m_CacheUnreadable; }
    bool configRequestPending() const { return m_ConfigRequest != nullptr; }

    Answers answers;

private:
    struct CloudCompletion;
    // Drops a sent request whose completion came.
    void collectCloudRequest();
    void cancelConfigRequest();
    // Reads a source's objects of the wanted kinds into the profile and the
    // analytics values; the source's status.
    int32_t readObjects(ConfigDocumentSource* source, uint32_t kinds, SmartPtr<DeviceProfile>& profile,
                        AnalyticsConfig* analytics);
    // The configuration request's URL ("" when none is known).
    KitString configUrl(const DeviceProfile* cached) const;
    // Sends the configuration request; true when a synchronous one gave
    // the profile or analytics values.
    bool download(const KitString& url, bool asynchronous, SmartPtr<DeviceProfile>& profile,
                  AnalyticsConfig& analytics);

    CloudRecoConfigProvider m_Provider{*this};
    bool m_CloudRequestOutstanding = false;
    StoragePath m_StorageRoot{"", kStorageData};
    ConfigDocumentCache* m_Cache = nullptr;      // owned; made on first use
    HttpRequest* m_CloudRequest = nullptr;      // owned; the sent request
    SmartPtr<CloudCompletion> m_CloudCompletion;  // the sent request's
    SmartPtr<HttpCompletionObserver> m_RequestObserver;
    KitVector<CloudRequest> m_CloudRequests;
    KitString m_ServerUrl;
    int32_t m_Fetches = 0;
    int32_t m_Cancels = 0;

    // The configuration requests'.
    KitString m_BaseUrl;
    KitString m_RequestPath;
    uint32_t m_WantedKinds = 3;
    uint32_t m_ReadStage = ConfigDocument::kStageReceived;
    bool m_Asynchronous = true;
    bool m_UseCache = true;
    int64_t m_RefreshPeriod = ConfigDocumentCache::kPeriodUnknown;
    bool m_DatabaseFallback = true;
    bool m_CacheUnreadable = false;
    ServiceMessageFactory m_Factory;
    HttpRequest* m_ConfigRequest = nullptr;  // owned; the pending request
    SmartPtr<HttpCompletionObserver> m_ConfigObserver;
    HttpConnectionProvider* m_HttpProvider = nullptr;
    SmartPtr<GeneratedDeviceProfile> m_Generated;
    KitString m_Market{"DEFAULT"};
    RequestEnvironment m_Environment;
    DeviceProfileDatabase* m_Database = nullptr;  // owned
    bool m_DatabaseMade = false;
};
}

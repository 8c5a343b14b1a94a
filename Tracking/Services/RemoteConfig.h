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

// The remote-configuration client as the kit's start-up and resume use it:
// fetching the device profile and the analytics configuration, and
// cancelling its requests; and the cloud-recognition document, requested
// from the request address and kept in the document cache. The profile and
// analytics answers are what it is told (tests set answers); the built-in
// profile database, their documents and requests join it in place.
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

// The profile of the platform's defaults, which fetch answers when no
// document names this device: every platform camera described with its
// own calibration at the 640 x 480 it opens at, and a default mode at that
// size (upright, a front camera's preview mirrored, the background texture
// rounded up to powers of two); the modes it lacks are generated when a
// camera is opened.
SmartPtr<DeviceProfileView> MakeDefaultDeviceProfile();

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
    virtual RecoConfigRecord getConfiguration(const char* name);
    // getConfiguration as a new record.
    RecoConfigRecord* createRecoConfig(const char* name) override;
    virtual void setAccessKey(const KitString& key) { m_AccessKey = key; }
    const KitString& accessKey() const { return m_AccessKey; }

private:
    RemoteConfigClient& m_Client;
    KitString m_AccessKey;
};

class RemoteConfigClient
{
public:
    // What fetch gives. Without a profile set, fetch makes a new default
    // profile (MakeDefaultDeviceProfile).
    struct Answers
    {
        SmartPtr<DeviceProfileView> profile;
        AnalyticsConfig analytics;
        bool fromDocument = false;  // the profile named this device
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

    // Both outputs are always set; true when the profile came from a
    // document naming this device, false for a generated one.
    virtual bool fetch(SmartPtr<DeviceProfileView>& profile, AnalyticsConfig& analytics, bool refresh);
    // Cancels the profile and the analytics requests, and the outstanding
    // document request.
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

    // The request address ("" until a setting gives one).
    const KitString& serverUrl() const { return m_ServerUrl; }
    void setServerUrl(const char* url) { m_ServerUrl = url != nullptr ? url : ""; }
    // Where the document cache keeps its files (the kit's data folder unless
    // set); the cache is made on first use there.
    void setStorageRoot(const StoragePath& root) { m_StorageRoot = root; }
    ConfigDocumentCache* documentCache();
    // Told of every completion of the document requests (tests).
    void setCloudRequestObserver(HttpCompletionObserver* observer) { m_RequestObserver = observer; }
    int32_t fetchCount() const { return m_Fetches; }
    int32_t refreshCount() const { return m_Refreshes; }
    int32_t cancelCount() const { return m_Cancels; }

    Answers answers;

private:
    struct CloudCompletion;
    // Drops a sent request whose completion came.
    void collectCloudRequest();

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
    int32_t m_Refreshes = 0;
    int32_t m_Cancels = 0;
};
}

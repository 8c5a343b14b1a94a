#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"

struct ARHttpRequest_t;

// The cloud-recognition service's client: signed multipart queries of a
// camera image and signed GETs (the ping) over the kit's HTTP transport,
// their answers read into queries and reported with one client code each.
namespace VRIX
{
class HttpConnectionProvider;
class CloudRecoQuery;

// Told of every request of the client that completed while it was still
// the client's (a dropped request reports nothing): the client code (0
// success, 1-14 the service's refusals, 15 no answer in time, 16 another
// transport failure) and the query it was sent with, now the listener's
// (null for a GET). Called on the HTTP connection's thread.
class CloudRecoListener
{
public:
    virtual void onCloudRecoResponse(int32_t code, CloudRecoQuery* query) = 0;

protected:
    ~CloudRecoListener() = default;
};

// A target the service is not to answer again unless it changed.
struct CloudRecoBlacklistEntry
{
    KitString targetId;
    uint32_t timestamp;
};

// What the transport of a client made without one is; null puts the
// platform's back. Any thread (tests set their own).
using HttpClientMaker = HttpConnectionProvider* (*)();
void SetDefaultHttpClientMaker(HttpClientMaker maker);

// Configured from one thread (the node's init and deinit); queries come
// from the node's query thread, the ping from the caller's, completions on
// the HTTP connections' threads. Requests in flight are kept in the
// process's CloudRequestRegistry: a completion reports only when it takes
// its own request out of it, so a request dropped by cancelAll never
// reports. Locks: the client's callback lock (the count of its running
// completions) is a leaf; the registry's is another. cancelAll must not be
// called holding a lock a completion's listener takes.
class CloudRecoClient
{
public:
    static constexpr int32_t kDefaultTimeout = 10000;
    // The longest line of the "blacklist" part, counting the CR LF before it.
    static constexpr uint64_t kBlacklistLineLimit = 127;
    // The identifier of a device without a real one: the SHA-1 digest of
    // empty input in upper-case hexadecimal.
    static constexpr const char* kNoDeviceIdentifier = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

    // Null: the default transport, owned (released with the client).
    explicit CloudRecoClient(HttpConnectionProvider* client = nullptr);
    // Drops every request first.
    virtual ~CloudRecoClient();
    CloudRecoClient(const CloudRecoClient&) = delete;
    CloudRecoClient& operator=(const CloudRecoClient&) = delete;

    // The token: the device identifier ("arigdid") followed by the
    // lower-case hexadecimal SHA-1 of the application identifier ("arigai")
    // and the market identifier ("arigmid", empty when unavailable). False
    // without the kit's extension or those functions, when the device or
    // application identifier cannot be read, and for an empty device
    // identifier or the one of a device without a real one.
    virtual bool buildRequestToken();
    // Drops every request; host, path, keys, listener and byte totals
    // emptied (scheme and token stay).
    virtual void reset();
    virtual void setListener(CloudRecoListener* listener);
    // Scheme "http://".
    virtual void setHostAndPath(const KitString& host, const KitString& path);
    // "http://" or "https://" (exact case), the host up to the first "/",
    // the base path from it on; false (nothing changed) for another scheme.
    virtual bool setBaseAddress(const char* address);
    virtual void setKeys(const KitString& accessKey, const KitString& secretKey);
    virtual void setTimeout(int32_t milliseconds);
    // 0: no limit.
    virtual void setMaximumBody(uint64_t bytes);
    // Posts the JPEG to the base path's "query" with the parts "image",
    // "max_result" ("1") and, for a non-empty blacklist, "blacklist". True
    // when it was sent: the query is then the request's until its
    // completion hands it to the listener (the caller keeps it otherwise).
    // False without bytes, query, host, path, keys or listener, for a body
    // above the maximum, and when a step of the transport fails.
    virtual bool query(const uint8_t* jpeg, uint64_t length, CloudRecoQuery* query,
                       const CloudRecoBlacklistEntry* blacklist, uint64_t blacklistCount);
    // A signed GET of the component under the base path.
    virtual bool get(const char* component);
    virtual bool ping() { return get("ping"); }
    virtual int32_t reserved() { return 0; }
    // Every request of this client dropped (its completion reports nothing),
    // then waits until none of its completions runs, its own excepted when
    // called from one.
    virtual void cancelAll();
    virtual KitString name() const { return KitString("DEFAULT"); }
    // Reads the answer into the query (ParseCloudRecoAnswer).
    virtual bool parseResponse(CloudRecoQuery& query, const uint8_t* bytes, uint64_t length);

    // The base path followed by the component, one "/" between them unless
    // the base path ends with one.
    KitString requestPath(const char* component) const;
    // The "blacklist" part's text: "id,timestamp" per entry (the timestamp
    // unsigned), CR LF between lines, each line with its CR LF cut at the
    // limit; empty for no entries.
    static KitString blacklistText(const CloudRecoBlacklistEntry* entries, uint64_t count);

    const KitString& requestToken() const { return m_RequestToken; }
    const KitString& scheme() const { return m_Scheme; }
    const KitString& host() const { return m_Host; }
    const KitString& basePath() const { return m_Path; }
    const KitString& accessKey() const { return m_AccessKey; }
    const KitString& secretKey() const { return m_SecretKey; }
    int32_t timeout() const { return m_Timeout; }
    uint64_t maximumBody() const { return m_MaximumBody; }
    uint64_t bytesSent() const { return m_BytesSent.load(std::memory_order_relaxed); }
    uint64_t bytesReceived() const { return m_BytesReceived.load(std::memory_order_relaxed); }
    HttpConnectionProvider* httpClient() const { return m_Client; }
    bool ownsHttpClient() const { return m_OwnsClient; }

private:
    struct Request;
    static void Completion(int32_t status, const uint8_t* body, uint64_t length, const char*, const char*,
                           int32_t error, void* userData);
    // Registers the made and signed request and sends it; false (it is
    // unregistered again) when the transport refuses.
    bool start(Request* request);
    // The signed request's headers: "Authorization" ("ZWS " access key ":"
    // signature over method, body, content type, date, token and path),
    // "Date", "Accept" and "ZWS-request-token".
    bool addSignatureHeaders(ARHttpRequest_t* request, const char* method, const char* contentType,
                             const char* requestPath, const char* date, const uint8_t* body,
                             uint64_t bodyLength) const;
    void release(Request* request);

    KitString m_Scheme = KitString("http://");
    KitString m_Host;
    KitString m_Path;
    KitString m_AccessKey;
    KitString m_SecretKey;
    std::atomic<CloudRecoListener*> m_Listener{nullptr};
    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint64_t> m_BytesReceived{0};
    int32_t m_Timeout = kDefaultTimeout;
    uint64_t m_MaximumBody = 0;
    HttpConnectionProvider* m_Client;
    bool m_OwnsClient;
    KitString m_RequestToken;

    // The completions of this client's requests running now.
    KitMutex m_CallbackLock;
    KitCondition m_CallbacksDone;
    int32_t m_RunningCallbacks = 0;  // under m_CallbackLock
};

// "DEFAULT" (exact text): a client over the transport (null: its own
// default), its time-out 10,000 ms; null for any other name.
CloudRecoClient* CreateCloudRecoClient(const char* name, HttpConnectionProvider* client = nullptr);
}

#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"

struct ARHttpRequest_t;

// The cloud-recognition client's server protocols: a handler per protocol
// over one HTTP client, chosen by the protocol's name when the client is
// initialised, and the status receiver an initialisation request reports to.
// A handler is used from the client's thread; only a request's completion
// runs on the HTTP connection's thread, and it touches nothing but the
// receiver it was sent with.
namespace VRIX
{
class HttpConnectionProvider;
}

namespace VRIX::ImageTargets
{
// The kit-wide time limit of a recognition request in milliseconds (10,000
// until set; a value of 0 or less puts the default back). Any thread.
void SetCloudRequestTimeout(int32_t milliseconds);
int32_t CloudRequestTimeout();

// What a handler given no client makes and owns: the platform's transport
// unless another maker is set (null puts it back). Any thread.
using HttpClientMaker = HttpConnectionProvider* (*)();
void SetDefaultHttpClientMaker(HttpClientMaker maker);

// Where a request's answer goes: -1 until then, then the answer's status (0
// when the transfer failed without one). Set on the connection's thread,
// read on the waiting one.
class StatusReceiver
{
public:
    explicit StatusReceiver(int32_t initial = -1) : m_Status(initial) {}
    virtual ~StatusReceiver() = default;
    // Stores the value; true.
    virtual bool setStatus(int32_t status);
    int32_t status() const { return m_Status.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> m_Status;
};

// One request of a handler: path under the server's address, the
// platform's method code, and a body (not owned; none when empty).
struct HandlerRequest
{
    const char* path = "";
    uint32_t method = 0;
    const char* contentType = nullptr;
    const void* body = nullptr;
    uint64_t length = 0;
};

// The base of the server protocols. Holds the HTTP client it was given, or
// makes the default one (the platform's transport) and then owns it: an
// owned client is released when the handler goes. At most one request is
// outstanding; its platform record is freed when the next is sent, when it
// is cancelled and with the handler.
class ProtocolHandler
{
public:
    static constexpr int32_t kDefaultTimeout = 10000;

    // Null: the default client, owned.
    explicit ProtocolHandler(HttpConnectionProvider* client);
    virtual ~ProtocolHandler();
    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // When set and the explicit address is given, requests go there instead
    // of to the service address.
    virtual void setServerAddressSwitch(bool on) { m_UseServerAddress = on; }
    virtual void setRequestTimeout(int32_t milliseconds) { m_Timeout = milliseconds; }
    // 0: no limit.
    virtual void setMaxRequestSize(uint64_t bytes) { m_MaxRequestSize = bytes; }
    // Whether the protocol has an initialisation request of its own; the
    // base has none.
    virtual bool hasInitRequest() const { return false; }
    // Sends that request with the receiver: true when it went out (the
    // caller waits for the receiver).
    virtual bool sendInitRequest(StatusReceiver*) { return false; }
    // Cancels the outstanding request (no completion comes after) and frees
    // its record; true when there was one.
    virtual bool cancelInitRequest() { return cancelRequest(); }
    // "ALPHA" or "DEFAULT".
    virtual KitString protocolName() const = 0;

    void setServiceAddress(const KitString& address) { m_ServiceAddress = address; }
    // The explicit address: a host (with its scheme) and a port (may be empty).
    void setServerAddress(const KitString& host, const KitString& port);
    void setKeys(const KitString& accessKey, const KitString& secretKey);

    // The URL of a path: the explicit address when switched on and given,
    // else the service address.
    KitString requestUrl(const char* path) const;
    // Sends the request over the client, its completion reported to the
    // receiver (may be null). False, with nothing sent, when the body is
    // above a non-zero maximum size, without an address, or when the client
    // refuses a step.
    bool sendRequest(const HandlerRequest& request, StatusReceiver* receiver);
    bool cancelRequest();

    HttpConnectionProvider* httpClient() const { return m_Client; }
    bool ownsHttpClient() const { return m_OwnsClient; }
    int32_t requestTimeout() const { return m_Timeout; }
    uint64_t maxRequestSize() const { return m_MaxRequestSize; }
    bool serverAddressSwitch() const { return m_UseServerAddress; }
    const KitString& accessKey() const { return m_AccessKey; }
    const KitString& secretKey() const { return m_SecretKey; }

private:
    KitString m_ServiceAddress;
    KitString m_ServerHost;
    KitString m_ServerPort;
    KitString m_AccessKey;
    KitString m_SecretKey;
    bool m_UseServerAddress = false;
    int32_t m_Timeout = kDefaultTimeout;
    uint64_t m_MaxRequestSize = 0;
    HttpConnectionProvider* m_Client;
    bool m_OwnsClient;
    // The outstanding request; the client's thread only.
    ARHttpRequest_t* m_Pending = nullptr;
};

// Uploads the camera image as "image" ("image/jpeg") with "early-return"
// and "results-limit"; its response carries a "results" list. It has no
// initialisation request of its own.
class AlphaProtocolHandler : public ProtocolHandler
{
public:
    using ProtocolHandler::ProtocolHandler;
    bool sendInitRequest(StatusReceiver*) override { return false; }
    bool cancelInitRequest() override { return false; }
    KitString protocolName() const override { return KitString("ALPHA"); }
};

// Posts "multipart/form-data" to "/query" with "image", "max_result" and
// "blacklist"; its response items carry "target_id", "target_timestamp"
// and "metadata". Its requests name the device and the application by the
// request token, and go to the service's base address split into scheme,
// host and base path.
class DefaultProtocolHandler : public ProtocolHandler
{
public:
    // A target the service is not to answer again unless it changed.
    struct BlacklistEntry
    {
        KitString targetId;
        uint32_t timestamp;
    };
    // The longest line of the "blacklist" part, counting the CR LF before it.
    static constexpr uint64_t kBlacklistLineLimit = 127;

    // The identifier of a device without a real one: the SHA-1 digest of
    // empty input in upper-case hexadecimal.
    static constexpr const char* kNoDeviceIdentifier = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

    using ProtocolHandler::ProtocolHandler;
    KitString protocolName() const override { return KitString("DEFAULT"); }

    // The token: the device identifier ("arigdid") followed by the
    // lower-case hexadecimal SHA-1 of the application identifier ("arigai")
    // and the market identifier ("arigmid", empty when unavailable). False
    // without the kit's extension or those functions, when the device or
    // application identifier cannot be read, and for an empty device
    // identifier or the one of a device without a real one.
    bool buildRequestToken();
    const KitString& requestToken() const { return m_RequestToken; }

    // "http://" or "https://" (exact case), the host up to the first "/",
    // the base path from it on; false (nothing changed) for another scheme.
    bool setBaseAddress(const char* address);
    // Scheme "http://".
    void setHostAndPath(const KitString& host, const KitString& path);
    const KitString& scheme() const { return m_Scheme; }
    const KitString& host() const { return m_Host; }
    const KitString& basePath() const { return m_Path; }
    // The base path followed by the component, one "/" between them unless
    // the base path ends with one ("query" for a query, "ping" for the ping).
    KitString requestPath(const char* component) const;

    // The "blacklist" part's text: "id,timestamp" per entry (the timestamp
    // unsigned), CR LF between lines, each line with its CR LF cut at the
    // limit; empty for no entries (the part is then left out).
    static KitString blacklistText(const BlacklistEntry* entries, uint64_t count);
    // The signed request's headers on the request: "Authorization" ("ZWS "
    // access key ":" signature over method, body, content type, date, token
    // and path), "Date", "Accept" and "ZWS-request-token". False when the
    // signature cannot be made or the client refuses a header.
    bool addSignatureHeaders(ARHttpRequest_t* request, const char* method, const char* contentType,
                             const char* requestPath, const char* date, const uint8_t* body,
                             uint64_t bodyLength) const;

private:
    KitString m_Scheme = KitString("http://");
    KitString m_Host;
    KitString m_Path;
    KitString m_RequestToken;
};

// The handler of the protocol name ("ALPHA", "DEFAULT"; exact text) over the
// client (null: the handler's own default), its request timeout the
// kit-wide one; null for any other name.
ProtocolHandler* CreateProtocolHandler(const char* name, HttpConnectionProvider* client);

// How an initialisation request is waited for: the receiver is checked
// every interval until it leaves -1 or the limit has passed. The clock and
// the sleep are the kit's unless given (tests pass their own).
struct StatusWait
{
    int32_t intervalMilliseconds = 100;
    int32_t limitMilliseconds = 10000;
    int64_t (*nowMilliseconds)(void* context) = nullptr;
    void (*sleepMilliseconds)(int32_t milliseconds, void* context) = nullptr;
    void* context = nullptr;
};

// Sends the handler's initialisation request with a receiver holding -1 and
// waits for its status; after the limit the request is cancelled. True when
// the protocol has no such request (`hasInitRequest`, which a protocol that
// sends one must answer true) or its answer's status is 2xx; false when it
// could not be sent, was cancelled or was answered otherwise.
bool RunInitRequest(ProtocolHandler& handler, const StatusWait& wait = StatusWait());
}

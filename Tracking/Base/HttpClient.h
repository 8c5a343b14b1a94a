#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/Platform/Http/PlatformHttp.h"

// The kit's HTTP client: a reusable request description sent synchronously
// (retries back to back, a blocking wait) or asynchronously (retries driven by
// the completion). Every transport call goes through a connection provider, so
// tests and services can put another transport in place. The client logs
// nothing: results are codes the services judge.
namespace VRIX
{
// The transport. The default forwards every operation to the platform's
// request function of the same name, arguments and results unchanged.
class HttpConnectionProvider
{
public:
    virtual ARHttpRequest_t* create(const char* url, uint32_t method, uint32_t timeoutMilliseconds,
                                    uint32_t delayMilliseconds, PLHttpCallback callback, void* userData);
    virtual int destroy(ARHttpRequest_t* request);
    virtual int addHeader(ARHttpRequest_t* request, const char* name, const char* value);
    virtual int removeHeader(ARHttpRequest_t* request, const char* name);
    virtual int clearHeaders(ARHttpRequest_t* request);
    virtual int setBody(ARHttpRequest_t* request, const void* bytes, uint64_t length, const char* contentType);
    virtual int setBodyFromFile(ARHttpRequest_t* request, const PLLocatedPath* file, const char* contentType);
    virtual int addMultipartPart(ARHttpRequest_t* request, const void* data, uint64_t length, const char* name,
                                 const char* contentType, const char* transferEncoding);
    virtual int getMultipartBody(ARHttpRequest_t* request, void* body, uint64_t* bodySize, char* contentType,
                                 uint32_t* contentTypeSize);
    virtual int send(ARHttpRequest_t* request);
    virtual int cancel(ARHttpRequest_t* request);
    // The most response bytes the request takes; more fail it as a
    // transport failure.
    virtual int setResponseLimit(ARHttpRequest_t* request, uint64_t bytes);
    virtual ~HttpConnectionProvider() = default;
};

// A configuration document as it travels: its stage (2 received: base64 of
// an encrypted, signed payload; 1 verified: the binary XML container; 0 XML
// text), its kind (1 device profile, 2 analytics, 3 both, 8 the
// recognition configuration) and its payload. Every successful answer of a
// request becomes one. Copies share nothing: a copy duplicates the payload
// bytes (a copy whose bytes cannot be had has no payload).
class ConfigDocument
{
public:
    static constexpr uint32_t kStageXml = 0;
    static constexpr uint32_t kStageVerified = 1;
    static constexpr uint32_t kStageReceived = 2;

    ConfigDocument() = default;
    // Takes a reference to the payload.
    ConfigDocument(KitMemoryBuffer* payload, uint32_t kind, uint32_t stage) : stage(stage), kind(kind), payload(payload)
    {
    }
    ConfigDocument(const ConfigDocument& other);
    ConfigDocument& operator=(const ConfigDocument& other);
    ConfigDocument(ConfigDocument&& other) noexcept = default;
    ConfigDocument& operator=(ConfigDocument&& other) noexcept = default;

    uint32_t stage = 0;
    uint32_t kind = 0;
    SmartPtr<KitMemoryBuffer> payload;
};

// The services' document store: told of every successful document, and of a
// check that found nothing new (status 204).
class ConfigDocumentListener
{
public:
    virtual void accept(const ConfigDocument& document) = 0;
    virtual void storeCheckTime(KitTimestamp checked) = 0;

protected:
    ~ConfigDocumentListener() = default;
};

// Turns a body into a payload and a parse result, and a parse result into an
// HTTP-like status. A false parse means the body could not be read (status 500).
class ServiceResponseParser
{
public:
    virtual int32_t statusFor(int32_t parseResult) = 0;
    virtual bool parse(const uint8_t* body, uint64_t length, SmartPtr<KitMemoryBuffer>& payload,
                       int32_t& parseResult) = 0;

protected:
    ~ServiceResponseParser() = default;
};

// Told the status and body of every asynchronous completion.
class HttpCompletionObserver : public KitRefCounted
{
public:
    virtual void completed(int32_t status, const uint8_t* body, uint64_t length) = 0;
};

// The outcome codes of execute.
constexpr int32_t kHttpSucceeded = 0;  // sent (asynchronous) or answered 200 (synchronous)
constexpr int32_t kHttpTryLater = 1;
constexpr int32_t kHttpFailed = 2;

struct HttpAsyncAttempt;
struct HttpSyncAttempt;

// Lock order. Asynchronous requests: a connection's own lock (held while the
// transport calls back), then the request's attempt lock, then an attempt's
// mutex; cancel and the destructor call the transport holding none of them.
// Synchronous requests: the attempt lock, then the connection's lock, then the
// attempt's mutex (their completion never takes the attempt lock); cancel
// holds the attempt lock across the transport's cancel so that execute cannot
// free the attempt meanwhile.
class HttpRequest
{
public:
    HttpRequest(const KitString& url, bool asynchronous, HttpConnectionProvider* provider);
    virtual bool hasResponses();
    // The newest response, the caller's to delete; null when none.
    virtual ConfigDocument* popResponse();
    // Sends the request; a successful answer becomes a document of the
    // kind and stage.
    virtual int32_t execute(uint32_t kind, uint32_t stage);
    // The kinds of the responses held, combined.
    virtual uint32_t responseKinds();
    // Cancels a pending attempt, waits for a completion in progress and stops
    // its retries; frees the responses and an owned provider.
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // True for exactly "GET" or "POST"; anything else leaves the method.
    bool setMethod(const KitString& method);
    void setHeader(const KitString& name, const KitString& value);
    // True when a pending attempt was cancelled at the transport.
    bool cancel();

    const KitString& method() const { return m_Method; }
    const SortedStringMap<KitString>& headers() const { return m_Headers; }
    int32_t startDelay() const { return m_StartDelay; }

    // Set directly by the services.
    ConfigDocumentListener* listener = nullptr;
    int32_t timeout = 0;  // milliseconds; 0: 10,000 asynchronous, 5,000 synchronous
    int32_t retries = 5;
    // The most response bytes each attempt takes (0: the platform's
    // default); a longer answer fails as the transport would.
    uint64_t responseLimit = 0;
    ServiceResponseParser* responseParser = nullptr;
    void setStartDelay(int32_t milliseconds) { m_StartDelay = milliseconds; }
    void setCompletionObserver(HttpCompletionObserver* observer) { m_Observer = observer; }

private:
    friend struct HttpCompletions;

    bool networkUnreachable() const;
    uint32_t methodCode() const { return m_Method == "GET" ? kPLHttpGet : kPLHttpPostEmpty; }
    ARHttpRequest_t* createTransport(uint32_t timeoutMilliseconds, uint32_t delayMilliseconds,
                                     PLHttpCallback callback, void* userData);
    int32_t executeAsync(uint32_t kind, uint32_t stage);
    int32_t executeSync(uint32_t kind, uint32_t stage);
    HttpAsyncAttempt* makeAttempt(uint32_t kind, uint32_t stage, int32_t retriesLeft);
    void retry(HttpAsyncAttempt* finished);
    void destroyAttempt(HttpAsyncAttempt* attempt);
    void collectRetired();

    KitVector<ConfigDocument*> m_Responses;
    KitString m_Url;
    bool m_Asynchronous;
    int32_t m_StartDelay = 5;
    SortedStringMap<KitString> m_Headers;
    KitString m_Method{"POST"};
    int (*m_Connectivity)(uint8_t* status) = nullptr;  // "arcgs" where the platform has it
    HttpConnectionProvider* m_Provider;
    bool m_OwnsProvider;
    SmartPtr<HttpCompletionObserver> m_Observer;

    // The attempts: the pending one and those it replaced (their transports
    // may still be finishing their callbacks). Under m_AttemptLock, with the
    // closing flag that stops retries once the request is going away.
    KitMutex m_AttemptLock;
    HttpAsyncAttempt* m_Pending = nullptr;
    KitVector<HttpAsyncAttempt*> m_Retired;
    bool m_Closing = false;
    HttpSyncAttempt* m_Current = nullptr;  // under m_AttemptLock
};
}

namespace VRIX
{
// The services' handler of a document (the handler classes are the
// services').
class ServiceHandler
{
public:
    virtual ~ServiceHandler() = default;
};

// Turns a document into its handler by kind and stage: kinds 1, 2 and 3 at
// every stage their handlers (the device profile's, the analytics
// configuration's, the combined document's); kind 8 at stage 0 the
// recognition configuration's XML handler, at stages 1 and 2 its binary
// one; anything else (or a handler the services have not installed) none.
class ServiceMessageFactory
{
public:
    enum Handler
    {
        kDeviceProfileDocument,
        kAnalyticsConfigDocument,
        kCombinedDocument,
        kCloudRecoConfigDocument,
        kCloudRecoConfigUpdate,
        kHandlerCount
    };
    using Constructor = ServiceHandler* (*)(const ConfigDocument& document, ServiceMessageFactory& factory);

    virtual ServiceHandler* create(const ConfigDocument& document);
    virtual ~ServiceMessageFactory() = default;

    // The services install their handlers' constructors at start-up.
    static void setConstructor(Handler handler, Constructor constructor);
    // The handler a kind and stage come to, or -1.
    static int32_t handlerFor(uint32_t kind, uint32_t stage);
};
}

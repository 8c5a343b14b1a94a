#include "Tracking/Base/HttpClient.h"

#include <atomic>
#include <cstring>

namespace VRIX
{
// ---- the default provider: the platform's request functions ------------------

ARHttpRequest_t* HttpConnectionProvider::create(const char* url, uint32_t method, uint32_t timeoutMilliseconds,
                                                uint32_t delayMilliseconds, PLHttpCallback callback, void* userData)
{
    return PLHttpRequestCreate(url, method, timeoutMilliseconds, delayMilliseconds, callback, userData);
}
int HttpConnectionProvider::destroy(ARHttpRequest_t* request) { return PLHttpRequestDestroy(request); }
int HttpConnectionProvider::addHeader(ARHttpRequest_t* request, const char* name, const char* value)
{
    return PLHttpRequestAddHeader(request, name, value);
}
int HttpConnectionProvider::removeHeader(ARHttpRequest_t* request, const char* name)
{
    return PLHttpRequestRemoveHeader(request, name);
}
int HttpConnectionProvider::clearHeaders(ARHttpRequest_t* request) { return PLHttpRequestClearHeaders(request); }
int HttpConnectionProvider::setBody(ARHttpRequest_t* request, const void* bytes, uint64_t length,
                                    const char* contentType)
{
    return PLHttpRequestSetBody(request, bytes, length, contentType);
}
int HttpConnectionProvider::setBodyFromFile(ARHttpRequest_t* request, const PLLocatedPath* file,
                                            const char* contentType)
{
    return PLHttpRequestSetBodyFromFile(request, file, contentType);
}
int HttpConnectionProvider::addMultipartPart(ARHttpRequest_t* request, const void* data, uint64_t length,
                                             const char* name, const char* contentType, const char* transferEncoding)
{
    return PLHttpRequestAddMultipartPart(request, data, length, name, contentType, transferEncoding);
}
int HttpConnectionProvider::getMultipartBody(ARHttpRequest_t* request, void* body, uint64_t* bodySize,
                                             char* contentType, uint32_t* contentTypeSize)
{
    return PLHttpRequestGetMultipartBody(request, body, bodySize, contentType, contentTypeSize);
}
int HttpConnectionProvider::send(ARHttpRequest_t* request) { return PLHttpRequestSend(request); }
int HttpConnectionProvider::cancel(ARHttpRequest_t* request) { return PLHttpRequestCancel(request); }
int HttpConnectionProvider::setResponseLimit(ARHttpRequest_t* request, uint64_t bytes)
{
    return PLHttpRequestSetResponseLimit(request, bytes);
}

// ---- attempts ------------------------------------------------------------------

struct HttpAsyncAttempt
{
    uint32_t kind;
    uint32_t stage;
    ARHttpRequest_t* handle = nullptr;
    int32_t retriesLeft;
    KitMutex mutex;
    bool cancelled = false;
    HttpRequest* owner;
};

struct HttpSyncAttempt
{
    int32_t status = -1;
    SmartPtr<KitMemoryBuffer> body;
    KitString contentType;
    KitString contentEncoding;
    int32_t error = -1;
    bool done = false;
    bool noResponse = false;
    bool cancelled = false;
    ARHttpRequest_t* handle = nullptr;
    KitCondition condition;
    KitMutex mutex;
};

namespace
{
constexpr uint32_t kAsyncTimeout = 10000;
constexpr uint32_t kSyncTimeout = 5000;
constexpr int32_t kRetryDelay = 5000;
constexpr int32_t kUnreachableDelay = 30000;

SmartPtr<KitMemoryBuffer> CopyBody(const uint8_t* body, uint64_t length)
{
    SmartPtr<KitMemoryBuffer> buffer;
    if (body == nullptr || length == 0)
        return buffer;
    buffer = new KitMemoryBuffer(length, 16);
    if (buffer->data() == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    std::memcpy(buffer->data(), body, length);
    return buffer;
}

bool Temporary(int32_t status)
{
    return status == 0 || status == 404 || status == 500 || status == 503;
}

// The status a body comes to: the parser's, 500 when it cannot read the body,
// or the transport's own without a parser (the payload is then the body).
int32_t Interpret(ServiceResponseParser* parser, int32_t status, const uint8_t* body, uint64_t length,
                  SmartPtr<KitMemoryBuffer>& payload)
{
    if (parser == nullptr)
    {
        payload = CopyBody(body, length);
        return status;
    }
    int32_t parseResult = 0;
    if (!parser->parse(body, length, payload, parseResult))
        return 500;
    return parser->statusFor(parseResult);
}
}

// The transport's callbacks, on its thread.
struct HttpCompletions
{
    static void sync(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                     const char* contentEncoding, int32_t error, void* userData)
    {
        HttpSyncAttempt* attempt = static_cast<HttpSyncAttempt*>(userData);
        if (error == -1)
            PLGetLastError();
        SmartPtr<KitMemoryBuffer> copy = CopyBody(body, length);
        KitLockGuard<KitMutex> lock(attempt->mutex);
        attempt->status = status;
        attempt->body = copy;
        attempt->contentType = contentType ? contentType : "";
        attempt->contentEncoding = contentEncoding ? contentEncoding : "";
        attempt->error = error;
        attempt->done = true;
        if (status == 0)
            attempt->noResponse = true;
        attempt->condition.signal();
    }

    static void async(int32_t status, const uint8_t* body, uint64_t length, const char*, const char*, int32_t,
                      void* userData)
    {
        HttpAsyncAttempt* attempt = static_cast<HttpAsyncAttempt*>(userData);
        HttpRequest* request = attempt->owner;
        bool cancelled;
        {
            KitLockGuard<KitMutex> lock(attempt->mutex);
            cancelled = attempt->cancelled;
        }
        SmartPtr<KitMemoryBuffer> payload;
        const int32_t effective = Interpret(request->responseParser, status, body, length, payload);
        if (effective == 200 && request->listener)
            request->listener->accept(ConfigDocument(payload.get(), attempt->kind, attempt->stage));
        else if (effective == 204 && request->listener)
            request->listener->storeCheckTime(KitTimestamp::now());
        else if (Temporary(effective) && !cancelled && attempt->retriesLeft > 0)
            request->retry(attempt);
        if (request->m_Observer)
            request->m_Observer->completed(effective, body, length);
    }
};

// ---- the request ---------------------------------------------------------------

HttpRequest::HttpRequest(const KitString& url, bool asynchronous, HttpConnectionProvider* provider)
    : m_Url(url), m_Asynchronous(asynchronous), m_Provider(provider), m_OwnsProvider(provider == nullptr)
{
    if (m_Provider == nullptr)
        m_Provider = new HttpConnectionProvider();
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
        m_Connectivity = reinterpret_cast<int (*)(uint8_t*)>(PLGetExtensionFunction("arcgs"));
}

HttpRequest::~HttpRequest()
{
    KitVector<HttpAsyncAttempt*> attempts;
    {
        KitLockGuard<KitMutex> lock(m_AttemptLock);
        m_Closing = true;
        if (m_Pending)
            attempts.pushBack(m_Pending);
        m_Pending = nullptr;
        for (HttpAsyncAttempt* attempt : m_Retired)
            attempts.pushBack(attempt);
        m_Retired.clear();
    }
    for (HttpAsyncAttempt* attempt : attempts)
        destroyAttempt(attempt);
    for (ConfigDocument* document : m_Responses)
        delete document;
    m_Responses.clear();
    if (m_OwnsProvider)
        delete m_Provider;
}

bool HttpRequest::setMethod(const KitString& method)
{
    if (!(method == "GET") && !(method == "POST"))
        return false;
    m_Method = method;
    return true;
}

void HttpRequest::setHeader(const KitString& name, const KitString& value)
{
    m_Headers.set(name, value);
}

bool HttpRequest::hasResponses()
{
    return !m_Responses.empty();
}

ConfigDocument* HttpRequest::popResponse()
{
    if (m_Responses.empty())
        return nullptr;
    ConfigDocument* document = m_Responses.back();
    m_Responses.erase(m_Responses.size() - 1);
    return document;
}

uint32_t HttpRequest::responseKinds()
{
    uint32_t kinds = 0;
    for (const ConfigDocument* document : m_Responses)
        kinds |= document->kind;
    return kinds;
}

bool HttpRequest::networkUnreachable() const
{
    if (m_Connectivity == nullptr)
        return false;
    uint8_t status = 0;
    return m_Connectivity(&status) == 0 && status == 0;
}

ARHttpRequest_t* HttpRequest::createTransport(uint32_t timeoutMilliseconds, uint32_t delayMilliseconds,
                                              PLHttpCallback callback, void* userData)
{
    ARHttpRequest_t* handle =
        m_Provider->create(m_Url.c_str(), methodCode(), timeoutMilliseconds, delayMilliseconds, callback, userData);
    if (handle == nullptr)
        return nullptr;
    for (const auto& header : m_Headers)
        m_Provider->addHeader(handle, header.key.c_str(), header.value.c_str());
    if (responseLimit > 0)
        m_Provider->setResponseLimit(handle, responseLimit);
    return handle;
}

int32_t HttpRequest::execute(uint32_t kind, uint32_t stage)
{
    return m_Asynchronous ? executeAsync(kind, stage) : executeSync(kind, stage);
}

HttpAsyncAttempt* HttpRequest::makeAttempt(uint32_t kind, uint32_t stage, int32_t retriesLeft)
{
    HttpAsyncAttempt* attempt = new HttpAsyncAttempt{kind, stage, nullptr, retriesLeft, {}, false, this};
    const uint32_t timeoutMilliseconds = timeout > 0 ? static_cast<uint32_t>(timeout) : kAsyncTimeout;
    attempt->handle = createTransport(timeoutMilliseconds, static_cast<uint32_t>(m_StartDelay > 0 ? m_StartDelay : 0),
                                      &HttpCompletions::async, attempt);
    if (attempt->handle == nullptr)
    {
        delete attempt;
        return nullptr;
    }
    return attempt;
}

void HttpRequest::destroyAttempt(HttpAsyncAttempt* attempt)
{
    {
        KitLockGuard<KitMutex> lock(attempt->mutex);
        attempt->cancelled = true;
    }
    // Destroying the transport request cancels it and waits for a completion
    // in progress, so nothing runs on the attempt afterwards.
    m_Provider->cancel(attempt->handle);
    m_Provider->destroy(attempt->handle);
    delete attempt;
}

void HttpRequest::collectRetired()
{
    KitVector<HttpAsyncAttempt*> retired;
    {
        KitLockGuard<KitMutex> lock(m_AttemptLock);
        retired.swap(m_Retired);
    }
    for (HttpAsyncAttempt* attempt : retired)
        destroyAttempt(attempt);
}

int32_t HttpRequest::executeAsync(uint32_t kind, uint32_t stage)
{
    collectRetired();
    if (networkUnreachable())
        m_StartDelay = kUnreachableDelay;
    HttpAsyncAttempt* attempt = makeAttempt(kind, stage, 5);
    if (attempt == nullptr)
        return kHttpFailed;
    HttpAsyncAttempt* previous;
    {
        KitLockGuard<KitMutex> lock(m_AttemptLock);
        previous = m_Pending;
        m_Pending = attempt;
        if (m_Provider->send(attempt->handle) != 0)
        {
            m_Pending = previous;
            previous = nullptr;
        }
        else
        {
            if (previous)
                m_Retired.pushBack(previous);
            return kHttpSucceeded;
        }
    }
    m_Provider->destroy(attempt->handle);
    delete attempt;
    return kHttpFailed;
}

// On the transport's thread, from the completion of the pending attempt.
void HttpRequest::retry(HttpAsyncAttempt* finished)
{
    KitLockGuard<KitMutex> lock(m_AttemptLock);
    if (m_Closing || m_Pending != finished)
        return;
    m_StartDelay = networkUnreachable() ? kUnreachableDelay : kRetryDelay;
    HttpAsyncAttempt* next = makeAttempt(finished->kind, finished->stage, finished->retriesLeft - 1);
    if (next == nullptr)
        return;
    if (m_Provider->send(next->handle) != 0)
    {
        m_Provider->destroy(next->handle);
        delete next;
        return;
    }
    m_Pending = next;
    m_Retired.pushBack(finished);
}

int32_t HttpRequest::executeSync(uint32_t kind, uint32_t stage)
{
    if (networkUnreachable())
        return kHttpTryLater;
    const uint32_t timeoutMilliseconds = timeout > 0 ? static_cast<uint32_t>(timeout) : kSyncTimeout;
    for (int32_t left = retries;; --left)
    {
        HttpSyncAttempt* attempt = new HttpSyncAttempt();
        attempt->handle = createTransport(timeoutMilliseconds, 0, &HttpCompletions::sync, attempt);
        if (attempt->handle == nullptr)
        {
            delete attempt;
            return kHttpFailed;
        }
        {
            KitLockGuard<KitMutex> lock(m_AttemptLock);
            m_Current = attempt;
        }
        int32_t result = kHttpFailed;
        if (m_Provider->send(attempt->handle) == 0)
        {
            attempt->mutex.lock();
            while (!attempt->done && !attempt->cancelled)
                attempt->condition.wait(attempt->mutex);
            attempt->mutex.unlock();
            {
                KitLockGuard<KitMutex> lock(m_AttemptLock);
                m_Current = nullptr;
            }
            m_Provider->destroy(attempt->handle);  // waits for a completion still returning
            attempt->handle = nullptr;
            SmartPtr<KitMemoryBuffer> payload;
            const uint8_t* body = attempt->body ? attempt->body->data() : nullptr;
            const uint64_t length = attempt->body ? attempt->body->size() : 0;
            int32_t status = attempt->status;
            if (responseParser)
                status = Interpret(responseParser, status, body, length, payload);
            else
                payload = attempt->body;
            if (status == 200)
            {
                ConfigDocument* document = new ConfigDocument(payload.get(), kind, stage);
                m_Responses.pushBack(document);
                if (listener)
                    listener->accept(*document);
                result = kHttpSucceeded;
            }
            else if (status == 204 || status == 400 || status == 450)
                result = kHttpFailed;
            else if (attempt->noResponse)
                result = kHttpTryLater;
            else
                result = status == 404 || status == 500 || status == 503 ? kHttpTryLater : kHttpFailed;
        }
        else
        {
            KitLockGuard<KitMutex> lock(m_AttemptLock);
            m_Current = nullptr;
        }
        if (attempt->handle)
            m_Provider->destroy(attempt->handle);
        delete attempt;
        if (left < 1 || result != kHttpTryLater)
            return result;
    }
}

bool HttpRequest::cancel()
{
    if (!m_Asynchronous)
    {
        KitLockGuard<KitMutex> lock(m_AttemptLock);
        HttpSyncAttempt* attempt = m_Current;
        if (attempt == nullptr)
            return false;
        {
            KitLockGuard<KitMutex> attemptLock(attempt->mutex);
            if (attempt->done)
                return false;
            attempt->cancelled = true;
        }
        if (m_Provider->cancel(attempt->handle) != 0)
            return false;
        KitLockGuard<KitMutex> attemptLock(attempt->mutex);
        attempt->condition.signal();
        return true;
    }
    // A completion in progress may replace the pending attempt before its
    // transport is cancelled: cancel again until the pending one stays.
    bool cancelled = false;
    HttpAsyncAttempt* seen = nullptr;
    for (;;)
    {
        HttpAsyncAttempt* attempt;
        ARHttpRequest_t* handle;
        {
            KitLockGuard<KitMutex> lock(m_AttemptLock);
            attempt = m_Pending;
            if (attempt == nullptr || attempt == seen)
                return cancelled;
            KitLockGuard<KitMutex> attemptLock(attempt->mutex);
            attempt->cancelled = true;
            handle = attempt->handle;
        }
        cancelled = m_Provider->cancel(handle) == 0;
        seen = attempt;
    }
}
}

namespace VRIX
{
namespace
{
// Written by the services' start-up before any message arrives, read after.
std::atomic<ServiceMessageFactory::Constructor> g_Constructors[ServiceMessageFactory::kHandlerCount];
}

int32_t ServiceMessageFactory::handlerFor(uint32_t kind, uint32_t stage)
{
    if (stage > ConfigDocument::kStageReceived)
        return -1;
    switch (kind)
    {
        case 1: return kDeviceProfileDocument;
        case 2: return kAnalyticsConfigDocument;
        case 3: return kCombinedDocument;
        case 8: return stage == ConfigDocument::kStageXml ? kCloudRecoConfigDocument : kCloudRecoConfigUpdate;
        default: return -1;
    }
}

void ServiceMessageFactory::setConstructor(Handler handler, Constructor constructor)
{
    if (handler >= 0 && handler < kHandlerCount)
        g_Constructors[handler].store(constructor);
}

ServiceHandler* ServiceMessageFactory::create(const ConfigDocument& document)
{
    const int32_t handler = handlerFor(document.kind, document.stage);
    if (handler < 0)
        return nullptr;
    const Constructor constructor = g_Constructors[handler].load();
    return constructor ? constructor(document, *this) : nullptr;
}

ConfigDocument::ConfigDocument(const ConfigDocument& other) : stage(other.stage), kind(other.kind)
{
    payload = CopyBody(other.payload ? other.payload->data() : nullptr, other.payload ? other.payload->size() : 0);
}

ConfigDocument& ConfigDocument::operator=(const ConfigDocument& other)
{
    if (this != &other)
    {
        SmartPtr<KitMemoryBuffer> copy =
            CopyBody(other.payload ? other.payload->data() : nullptr, other.payload ? other.payload->size() : 0);
        stage = other.stage;
        kind = other.kind;
        payload = copy;
    }
    return *this;
}
}

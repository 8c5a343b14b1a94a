#include "Tracking/Platform/Http/PlatformHttp.h"

#include "Platform/Net/URLConnection.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t kBoundaryLength = 32;
const char kMultipartType[] = "multipart/form-data";
const char kMultipartTypePrefix[] = "multipart/form-data; boundary=";

std::atomic<int32_t> g_RunningConnections{0};

int Fail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}
}

// Named: the request record (a global type) holds them.
namespace pl_http
{
// One request's transfer on a thread of its own. The thread holds a reference
// of its own, so the connection outlives its request when the request is
// destroyed first (inside its callback, say).
//
// Lock: m_Mutex guards the cancelled flag and is held while the callback
// runs, so a cancel from another thread waits for a callback in progress and
// after it returns no callback comes. Callers must not hold a lock the
// callback takes while they cancel (the callback runs under m_Mutex and
// takes the caller's locks after it).
class ARConnection
{
public:
    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Builds the system request and starts the thread; false (last error set)
    // when the request cannot be converted or the thread not made.
    bool Start(orvex::net::URLRequest request, uint32_t timeout, uint32_t delay, uint64_t responseLimit,
               PLHttpCallback callback, void* userData)
    {
        // Not under m_Mutex: a sender may hold locks the callback of an
        // earlier connection takes after that connection's m_Mutex.
        if (m_Started.exchange(true))
        {
            PLSetLastError(kPLErrorNotSupported);
            return false;
        }
        m_Request = std::move(request);
        m_Timeout = timeout;
        m_Delay = delay;
        m_ResponseLimit = responseLimit;
        m_Callback = callback;
        m_UserData = userData;
        Retain();
        g_RunningConnections.fetch_add(1);
        try
        {
            std::thread(&ARConnection::Run, this).detach();
        }
        catch (...)
        {
            g_RunningConnections.fetch_sub(1);
            Release();
            PLSetLastError(kPLErrorFailed);
            return false;
        }
        return true;
    }

    void Cancel()
    {
        if (t_Current == this)
        {
            // From inside this connection's own callback: waiting would wait
            // on ourselves; the flag is enough, nothing more is called back.
            m_Cancelled.store(true);
            return;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Cancelled.store(true);
        m_Wake.notify_all();
    }

private:
    ~ARConnection() = default;

    void Run()
    {
        t_Current = this;
        const bool delivered = RunTransfer();
        (void)delivered;
        t_Current = nullptr;
        g_RunningConnections.fetch_sub(1);
        Release();
    }

    bool RunTransfer()
    {
        // Start delay in whole seconds; below one second none.
        if (m_Delay >= 1000)
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Wake.wait_for(lock, std::chrono::seconds(m_Delay / 1000), [this] { return m_Cancelled.load(); });
        }
        if (m_Cancelled.load())
            return false;
        const orvex::net::BlockingTransferResult result = orvex::net::PerformBlockingTransfer(
            m_Request, m_Timeout, [this] { return m_Cancelled.load(); }, m_ResponseLimit);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Cancelled.load() || result.outcome == orvex::net::BlockingTransferResult::kCancelled)
            return false;
        if (m_Callback == nullptr)
            return true;
        switch (result.outcome)
        {
            case orvex::net::BlockingTransferResult::kCompleted:
                m_Callback(result.statusCode, result.body.empty() ? nullptr : result.body.data(), result.body.size(),
                           result.hasMimeType ? result.mimeType.c_str() : nullptr,
                           result.hasContentEncoding ? result.contentEncoding.c_str() : nullptr, 0, m_UserData);
                break;
            case orvex::net::BlockingTransferResult::kTimedOut:
                PLSetLastError(kPLErrorTimedOut);
                m_Callback(0, nullptr, 0, nullptr, nullptr, -1, m_UserData);
                break;
            default:
                PLSetLastError(kPLErrorFailed);
                m_Callback(0, nullptr, 0, nullptr, nullptr, -1, m_UserData);
                break;
        }
        return true;
    }

    static thread_local ARConnection* t_Current;

    std::atomic<int> m_References{1};
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::atomic<bool> m_Cancelled{false};
    std::atomic<bool> m_Started{false};
    orvex::net::URLRequest m_Request;
    uint32_t m_Timeout = 0;
    uint32_t m_Delay = 0;
    uint64_t m_ResponseLimit = kPLHttpDefaultResponseLimit;
    PLHttpCallback m_Callback = nullptr;
    void* m_UserData = nullptr;
};

thread_local ARConnection* ARConnection::t_Current = nullptr;

struct MultipartContent
{
    std::vector<uint8_t> data;
    std::string name;
    std::string contentType;
    std::string transferEncoding;
};
}

using pl_http::ARConnection;
using pl_http::MultipartContent;

struct ARHttpRequest_t
{
    std::string url;
    uint32_t method = 0;
    uint32_t timeout = 0;
    uint32_t startDelay = 0;
    uint64_t responseLimit = kPLHttpDefaultResponseLimit;
    std::deque<std::pair<std::string, std::string>> headers;  // newest first
    bool hasBody = false;
    std::vector<uint8_t> body;
    uint64_t bodyLength = 0;
    bool hasContentType = false;
    std::string contentType;
    std::deque<MultipartContent> parts;  // newest first
    std::string boundary;                // empty until the multipart body is first built
    PLHttpCallback callback = nullptr;
    void* userData = nullptr;
    ARConnection* connection = nullptr;
};

namespace
{
void DropParts(ARHttpRequest_t* request)
{
    request->parts.clear();
    request->boundary.clear();
}

void DropBody(ARHttpRequest_t* request)
{
    request->hasBody = false;
    request->body.clear();
    request->body.shrink_to_fit();
    request->bodyLength = 0;
}

// Each draw is rand() mod 84 + 39 (apostrophe to 'z'), drawn again for the
// characters that would need quoting in a header or a body line.
void DrawBoundary(std::string& boundary)
{
    static const char kRefused[] = "*;<>@[\\]^`";
    boundary.clear();
    while (boundary.size() < kBoundaryLength)
    {
        const char c = static_cast<char>(PLRandomNext() % 84 + 39);
        if (std::strchr(kRefused, c) == nullptr)
            boundary.push_back(c);
    }
}

uint64_t MultipartSize(const ARHttpRequest_t* request)
{
    uint64_t size = request->boundary.size() + 6;
    for (const MultipartContent& part : request->parts)
        size += request->boundary.size() + part.data.size() + part.name.size() + part.contentType.size() +
                part.transferEncoding.size() + 94;
    return size;
}

void Append(uint8_t*& out, const void* data, size_t length)
{
    std::memcpy(out, data, length);
    out += length;
}

void Append(uint8_t*& out, const std::string& text)
{
    Append(out, text.data(), text.size());
}

template <size_t N>
void Append(uint8_t*& out, const char (&text)[N])
{
    Append(out, text, N - 1);
}

void WriteMultipart(const ARHttpRequest_t* request, uint8_t* out)
{
    for (const MultipartContent& part : request->parts)
    {
        Append(out, "--");
        Append(out, request->boundary);
        Append(out, "\r\nContent-Disposition: form-data; name=\"");
        Append(out, part.name);
        Append(out, "\"\r\nContent-Type: ");
        Append(out, part.contentType);
        Append(out, "\r\nContent-Transfer-Encoding: ");
        Append(out, part.transferEncoding);
        Append(out, "\r\n\r\n");
        if (!part.data.empty())
            Append(out, part.data.data(), part.data.size());
        Append(out, "\r\n");
    }
    Append(out, "--");
    Append(out, request->boundary);
    Append(out, "--\r\n");
}

// The system request: method, content type, the headers newest first (of two
// of one name the older wins), the body and its length.
bool Convert(const ARHttpRequest_t* request, orvex::net::URLRequest& out)
{
    orvex::net::URL parsed;
    if (!orvex::net::URL::Parse(request->url, parsed))
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return false;
    }
    out = orvex::net::URLRequest();
    out.url = request->url;
    out.method = request->method == kPLHttpGet ? "GET" : "POST";
    if (request->hasContentType)
        out.headers.Set("Content-Type", request->contentType);
    for (const auto& header : request->headers)
        out.headers.Set(header.first, header.second);
    if (request->method == kPLHttpPostBody && request->hasBody)
    {
        out.body = request->body;
        out.headers.Set("Content-Length", std::to_string(request->body.size()));
    }
    else if (request->method != kPLHttpGet)
    {
        out.headers.Set("Content-Length", "0");
        out.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    }
    return true;
}

bool NoArgument(const void* pointer)
{
    if (pointer != nullptr)
        return false;
    PLSetLastError(kPLErrorInvalidArgument);
    return true;
}
}

ARHttpRequest_t* PLHttpRequestCreate(const char* url, uint32_t method, uint32_t timeoutMilliseconds,
                                     uint32_t startDelayMilliseconds, PLHttpCallback callback, void* userData)
{
    if (method >= 3)
    {
        PLSetLastError(kPLErrorOutOfRange);
        return nullptr;
    }
    if (NoArgument(url))
        return nullptr;
    ARHttpRequest_t* request = new (std::nothrow) ARHttpRequest_t();
    ARConnection* connection = request ? new (std::nothrow) ARConnection() : nullptr;
    if (connection == nullptr)
    {
        delete request;
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    request->url = url;
    request->method = method;
    request->timeout = timeoutMilliseconds;
    request->startDelay = startDelayMilliseconds;
    request->callback = callback;
    request->userData = userData;
    request->connection = connection;
    return request;
}

int PLHttpRequestDestroy(ARHttpRequest_t* request)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (request->connection)
    {
        request->connection->Cancel();
        request->connection->Release();
    }
    delete request;
    return 0;
}

int PLHttpRequestAddHeader(ARHttpRequest_t* request, const char* name, const char* value)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (NoArgument(name) || NoArgument(value))
        return -1;
    request->headers.emplace_front(name, value);
    return 0;
}

int PLHttpRequestRemoveHeader(ARHttpRequest_t* request, const char* name)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (NoArgument(name))
        return -1;
    for (auto it = request->headers.begin(); it != request->headers.end(); ++it)
        if (it->first == name)
        {
            request->headers.erase(it);
            return 0;
        }
    return Fail(kPLErrorFailed);
}

int PLHttpRequestClearHeaders(ARHttpRequest_t* request)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    request->headers.clear();
    return 0;
}

int PLHttpRequestSetBody(ARHttpRequest_t* request, const void* bytes, uint64_t length, const char* contentType)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (bytes == nullptr || length == 0 || contentType == nullptr)
        return Fail(kPLErrorInvalidArgument);
    std::vector<uint8_t> copy;
    try
    {
        copy.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    }
    catch (...)
    {
        return Fail(kPLErrorFailed);
    }
    request->hasContentType = true;
    request->contentType = contentType;
    DropParts(request);
    request->body = std::move(copy);
    request->hasBody = true;
    return 0;
}

int PLHttpRequestSetBodyFromFile(ARHttpRequest_t* request, const PLLocatedPath* file, const char* contentType)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (NoArgument(file) || NoArgument(contentType))
        return -1;
    DropBody(request);
    PLFile* handle = PLFileOpen(file, kPLFileRead);
    if (handle == nullptr)
        return Fail(kPLErrorInvalidArgument);
    // A file that cannot be sized or read whole is a failure: sending it
    // without its body would report success for a request never made.
    uint64_t size = 0;
    bool ok = PLFileSeek(handle, 0, 2) == 0 && PLFileTell(handle, &size) == 0 && PLFileSeek(handle, 0, 0) == 0;
    std::vector<uint8_t> bytes;
    if (ok && size > 0)
    {
        try
        {
            bytes.resize(size);
        }
        catch (...)
        {
            ok = false;
        }
        ok = ok && PLFileRead(handle, bytes.data(), 1, bytes.size()) == bytes.size();
    }
    PLFileClose(handle);
    if (!ok)
        return Fail(kPLErrorFailed);
    request->body = std::move(bytes);
    request->hasBody = true;
    request->hasContentType = true;
    request->contentType = contentType;
    DropParts(request);
    return 0;
}

int PLHttpRequestAddMultipartPart(ARHttpRequest_t* request, const void* data, uint64_t length, const char* name,
                                  const char* contentType, const char* transferEncoding)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (data == nullptr || length == 0 || name == nullptr || contentType == nullptr || transferEncoding == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (!request->hasContentType || request->contentType.compare(0, sizeof kMultipartType - 1, kMultipartType) != 0)
    {
        request->hasContentType = true;
        request->contentType = kMultipartType;
        DropBody(request);
    }
    try
    {
        MultipartContent part;
        part.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        part.name = name;
        part.contentType = contentType;
        part.transferEncoding = transferEncoding;
        request->parts.push_front(std::move(part));
    }
    catch (...)
    {
        return Fail(kPLErrorFailed);
    }
    return 0;
}

int PLHttpRequestGetMultipartBody(ARHttpRequest_t* request, void* body, uint64_t* bodySize, char* contentType,
                                  uint32_t* contentTypeSize)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (request->parts.empty() || bodySize == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (request->boundary.empty())
    {
        DrawBoundary(request->boundary);
        request->hasContentType = true;
        request->contentType = kMultipartTypePrefix + request->boundary;
    }
    if (contentTypeSize != nullptr)
    {
        const uint32_t needed = static_cast<uint32_t>(request->contentType.size() + 1);
        if (contentType == nullptr)
            *contentTypeSize = needed;
        else if (*contentTypeSize < needed)
            return Fail(kPLErrorInvalidArgument);
        else
            std::memcpy(contentType, request->contentType.c_str(), needed);
    }
    const uint64_t size = MultipartSize(request);
    if (body == nullptr)
    {
        *bodySize = size;
        return 0;
    }
    if (*bodySize < size)
    {
        *bodySize = size;
        return Fail(kPLErrorInvalidArgument);
    }
    WriteMultipart(request, static_cast<uint8_t*>(body));
    return 0;
}

int PLHttpRequestSend(ARHttpRequest_t* request)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (request->connection == nullptr)
        return Fail(kPLErrorFailed);
    if (request->method == kPLHttpPostBody && !request->parts.empty())
    {
        uint64_t size = 0;
        std::vector<uint8_t> bytes;
        if (PLHttpRequestGetMultipartBody(request, nullptr, &size, nullptr, nullptr) != 0)
            return Fail(kPLErrorFailed);
        try
        {
            bytes.resize(size);
        }
        catch (...)
        {
            return Fail(kPLErrorFailed);
        }
        if (PLHttpRequestGetMultipartBody(request, bytes.data(), &size, nullptr, nullptr) != 0)
            return Fail(kPLErrorFailed);
        request->body = std::move(bytes);
        request->hasBody = true;
        request->bodyLength = size;
    }
    orvex::net::URLRequest converted;
    if (!Convert(request, converted) ||
        !request->connection->Start(std::move(converted), request->timeout, request->startDelay,
                                    request->responseLimit, request->callback, request->userData))
        return Fail(kPLErrorFailed);
    return 0;
}

int PLHttpRequestSetResponseLimit(ARHttpRequest_t* request, uint64_t bytes)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    request->responseLimit = bytes;
    return 0;
}

int PLHttpRequestCancel(ARHttpRequest_t* request)
{
    if (request == nullptr)
        return Fail(kPLErrorInvalidHandle);
    if (request->connection == nullptr)
        return Fail(kPLErrorInvalidArgument);
    request->connection->Cancel();
    return 0;
}

const char* PLHttpRequestContentType(const ARHttpRequest_t* request)
{
    return request && request->hasContentType ? request->contentType.c_str() : nullptr;
}

int32_t PLHttpRunningConnections()
{
    return g_RunningConnections.load();
}

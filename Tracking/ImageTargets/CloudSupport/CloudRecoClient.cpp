#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/CloudRequestRegistry.h"
#include "Tracking/Services/ServiceCodecs.h"

namespace VRIX
{
namespace
{
std::atomic<HttpClientMaker> g_ClientMaker{nullptr};

HttpConnectionProvider* MakeDefaultClient()
{
    const HttpClientMaker maker = g_ClientMaker.load(std::memory_order_acquire);
    return maker != nullptr ? maker() : new HttpConnectionProvider();
}

// The client whose completion this thread is running, so that a cancelAll
// called from it does not wait for itself.
thread_local const CloudRecoClient* t_CompletingFor = nullptr;

// Identifiers are short; a platform that answers more is refused.
constexpr uint32_t kIdentifierLimit = 4096;
}

// One request from its making to the end of its completion. The registry
// reads the two leading members.
struct CloudRecoClient::Request
{
    CloudQueryRequest entry;  // owner: the client; key: the transport's handle
    CloudRecoClient* client;
    CloudRecoQuery* query;  // null for a GET; the request's until reported
    ARHttpRequest_t* handle = nullptr;
    uint64_t startMilliseconds = 0;
};

void SetDefaultHttpClientMaker(HttpClientMaker maker)
{
    g_ClientMaker.store(maker, std::memory_order_release);
}

CloudRecoClient::CloudRecoClient(HttpConnectionProvider* client)
    : m_Client(client != nullptr ? client : MakeDefaultClient()), m_OwnsClient(client == nullptr)
{
}

CloudRecoClient::~CloudRecoClient()
{
    cancelAll();
    if (m_OwnsClient)
        delete m_Client;
}

void CloudRecoClient::reset()
{
    cancelAll();
    m_Host = KitString();
    m_Path = KitString();
    m_AccessKey = KitString();
    m_SecretKey = KitString();
    m_Listener.store(nullptr, std::memory_order_release);
    m_BytesSent.store(0, std::memory_order_relaxed);
    m_BytesReceived.store(0, std::memory_order_relaxed);
}

void CloudRecoClient::setListener(CloudRecoListener* listener)
{
    m_Listener.store(listener, std::memory_order_release);
}

void CloudRecoClient::setKeys(const KitString& accessKey, const KitString& secretKey)
{
    m_AccessKey = accessKey;
    m_SecretKey = secretKey;
}

void CloudRecoClient::setTimeout(int32_t milliseconds)
{
    m_Timeout = milliseconds;
}

void CloudRecoClient::setMaximumBody(uint64_t bytes)
{
    m_MaximumBody = bytes;
}

bool CloudRecoClient::parseResponse(CloudRecoQuery& query, const uint8_t* bytes, uint64_t length)
{
    return ParseCloudRecoAnswer(query, bytes, length);
}

bool CloudRecoClient::query(const uint8_t* jpeg, uint64_t length, CloudRecoQuery* query,
                            const CloudRecoBlacklistEntry* blacklist, uint64_t blacklistCount)
{
    if (jpeg == nullptr || query == nullptr || m_Host.empty() || m_Path.empty() || m_AccessKey.empty() ||
        m_SecretKey.empty() || m_Listener.load(std::memory_order_acquire) == nullptr)
        return false;
    const KitString path = requestPath("query");
    const KitString url = KitString::concatChars(KitString::concatChars(m_Scheme, m_Host.c_str()), path.c_str());
    auto* request = new Request{{this, nullptr}, this, query};
    request->handle = m_Client->create(url.c_str(), kPLHttpPostBody, m_Timeout > 0 ? uint32_t(m_Timeout) : 0, 0,
                                       &Completion, request);
    if (request->handle == nullptr)
    {
        delete request;
        return false;
    }
    // Capped on the transfer: a longer answer is cut off as it comes, not
    // held whole and then refused.
    bool ok = m_Client->setResponseLimit(request->handle, kCloudRecoAnswerMaxBytes) == 0;
    // The transport writes the parts in the reverse order of their adding:
    // "blacklist" (when there is one), "max_result", "image" on the wire.
    static const char kText[] = "text/plain; charset=US-ASCII";
    const KitString lines = blacklistText(blacklist, blacklist != nullptr ? blacklistCount : 0);
    ok = ok && m_Client->addMultipartPart(request->handle, jpeg, length, "image", "image/jpeg", "binary") == 0 &&
              m_Client->addMultipartPart(request->handle, "1", 1, "max_result", kText, "8bit") == 0 &&
              (lines.empty() ||
               m_Client->addMultipartPart(request->handle, lines.c_str(), lines.length(), "blacklist", kText,
                                          "8bit") == 0);
    const KitString date = GetUtcDateString();
    uint64_t bodyLength = 0;
    ok = ok && !date.empty() &&
         m_Client->getMultipartBody(request->handle, nullptr, &bodyLength, nullptr, nullptr) == 0 &&
         (m_MaximumBody == 0 || bodyLength <= m_MaximumBody);
    std::vector<uint8_t> body;
    if (ok)
    {
        body.resize(bodyLength);
        uint64_t fetched = bodyLength;
        ok = m_Client->getMultipartBody(request->handle, body.data(), &fetched, nullptr, nullptr) == 0 &&
             fetched == bodyLength;
    }
    ok = ok && addSignatureHeaders(request->handle, "POST", "multipart/form-data", path.c_str(), date.c_str(),
                                   body.data(), bodyLength);
    if (!ok || !start(request))
    {
        request->query = nullptr;  // still the caller's
        release(request);
        return false;
    }
    m_BytesSent.fetch_add(bodyLength, std::memory_order_relaxed);
    return true;
}

bool CloudRecoClient::get(const char* component)
{
    if (component == nullptr || m_Host.empty() || m_AccessKey.empty() || m_SecretKey.empty())
        return false;
    const KitString path = requestPath(component);
    const KitString url = KitString::concatChars(KitString::concatChars(m_Scheme, m_Host.c_str()), path.c_str());
    auto* request = new Request{{this, nullptr}, this, nullptr};
    request->handle =
        m_Client->create(url.c_str(), kPLHttpGet, m_Timeout > 0 ? uint32_t(m_Timeout) : 0, 0, &Completion, request);
    if (request->handle == nullptr)
    {
        delete request;
        return false;
    }
    const KitString date = GetUtcDateString();
    if (m_Client->setResponseLimit(request->handle, kCloudRecoAnswerMaxBytes) != 0 || date.empty() ||
        !addSignatureHeaders(request->handle, "GET", "", path.c_str(), date.c_str(), nullptr, 0) || !start(request))
    {
        release(request);
        return false;
    }
    return true;
}

bool CloudRecoClient::start(Request* request)
{
    request->startMilliseconds = GetEpochMilliseconds();
    request->entry.key = request->handle;
    CloudRequestRegistry::instance().add(&request->entry);
    if (m_Client->send(request->handle) == 0)
        return true;
    // Sent or not, a completion may only free it once: whoever takes it out
    // of the registry owns it.
    if (CloudRequestRegistry::instance().remove(&request->entry) == nullptr)
        return true;
    return false;
}

void CloudRecoClient::release(Request* request)
{
    m_Client->destroy(request->handle);
    delete request->query;
    delete request;
}

void CloudRecoClient::Completion(int32_t status, const uint8_t* body, uint64_t length, const char*, const char*,
                                 int32_t error, void* userData)
{
    auto* request = static_cast<Request*>(userData);
    CloudRecoClient* client = request->client;
    {
        KitLockGuard<KitMutex> guard(client->m_CallbackLock);
        ++client->m_RunningCallbacks;
    }
    // Not ours any more (dropped): whoever dropped it frees it, after this
    // returns (the transport's cancel waits for a completion in progress).
    const bool ours = CloudRequestRegistry::instance().remove(&request->entry) != nullptr;
    if (ours)
    {
        const CloudRecoClient* outer = t_CompletingFor;
        t_CompletingFor = client;
        int32_t code;
        if (error != 0)
            code = PLGetLastError() == kPLErrorTimedOut ? 15 : 16;
        else
        {
            client->m_BytesReceived.fetch_add(length, std::memory_order_relaxed);
            KitString resultCode;
            if (request->query != nullptr && length > 0)
            {
                client->parseResponse(*request->query, body, length);
                resultCode = request->query->resultCode;
            }
            code = CloudRecoClientCode(status, resultCode);
        }
        CloudRecoQuery* query = request->query;
        request->query = nullptr;
        if (CloudRecoListener* listener = client->m_Listener.load(std::memory_order_acquire))
            listener->onCloudRecoResponse(code, query);
        else
            delete query;
        t_CompletingFor = outer;
        client->release(request);
    }
    KitLockGuard<KitMutex> guard(client->m_CallbackLock);
    if (--client->m_RunningCallbacks == 0)
        client->m_CallbacksDone.broadcast();
}

void CloudRecoClient::cancelAll()
{
    CloudRequestRegistry& registry = CloudRequestRegistry::instance();
    while (CloudQueryRequest* taken = registry.takeByOwner(this))
        // The transport's destroy cancels the transfer and waits for a
        // completion in progress (which now finds its request dropped).
        release(reinterpret_cast<Request*>(taken));
    // Completions that took their own request out first may still be
    // running; from inside one, that one is not waited for.
    const int32_t self = t_CompletingFor == this ? 1 : 0;
    KitLockGuard<KitMutex> guard(m_CallbackLock);
    while (m_RunningCallbacks > self)
        m_CallbacksDone.wait(m_CallbackLock);
}

CloudRecoClient* CreateCloudRecoClient(const char* name, HttpConnectionProvider* client)
{
    if (name == nullptr || std::strcmp(name, "DEFAULT") != 0)
        return nullptr;
    auto* made = new CloudRecoClient(client);
    made->setTimeout(CloudRecoClient::kDefaultTimeout);
    return made;
}

bool CloudRecoClient::buildRequestToken()
{
    if (!PlatformHasExtension("AR_EXT_BX_VRIX"))
        return false;
    for (const char* key : {"arigdid", "arigai", "arigmid"})
        if (PLGetExtensionFunction(key) == nullptr)
        {
            PLGetLastError();
            return false;
        }
    KitString device;
    if (!ReadPlatformText("arigdid", device, kIdentifierLimit) || device.empty() ||
        device.equals(kNoDeviceIdentifier))
        return false;
    KitString application;
    if (!ReadPlatformText("arigai", application, kIdentifierLimit))
        return false;
    KitString market;
    if (!ReadPlatformText("arigmid", market, kIdentifierLimit))
        market = KitString();
    application.append(market);
    const KitString digest =
        digestHexSha(reinterpret_cast<const uint8_t*>(application.c_str()), application.length());
    if (digest.empty())
        return false;
    m_RequestToken = device;
    m_RequestToken.append(digest);
    return true;
}

bool CloudRecoClient::setBaseAddress(const char* address)
{
    if (address == nullptr)
        return false;
    const char* const schemes[] = {"http://", "https://"};
    for (const char* scheme : schemes)
    {
        const size_t length = std::strlen(scheme);
        if (std::strncmp(address, scheme, length) != 0)
            continue;
        const char* host = address + length;
        const char* slash = std::strchr(host, '/');
        m_Scheme = KitString(scheme);
        m_Host = slash != nullptr ? KitString(host, static_cast<uint64_t>(slash - host)) : KitString(host);
        m_Path = slash != nullptr ? KitString(slash) : KitString();
        return true;
    }
    return false;
}

void CloudRecoClient::setHostAndPath(const KitString& host, const KitString& path)
{
    m_Scheme = KitString("http://");
    m_Host = host;
    m_Path = path;
}

KitString CloudRecoClient::requestPath(const char* component) const
{
    KitString path = m_Path;
    if (path.empty() || path.c_str()[path.length() - 1] != '/')
        path.append("/", 1);
    path.append(component, std::strlen(component));
    return path;
}

KitString CloudRecoClient::blacklistText(const CloudRecoBlacklistEntry* entries, uint64_t count)
{
    KitString text;
    char stamp[16];
    for (uint64_t i = 0; i < count; ++i)
    {
        KitString line(i == 0 ? "" : "\r\n");
        line.append(entries[i].targetId);
        std::snprintf(stamp, sizeof stamp, ",%u", static_cast<unsigned>(entries[i].timestamp));
        line.append(stamp, std::strlen(stamp));
        text.append(line.c_str(), line.length() < kBlacklistLineLimit ? line.length() : kBlacklistLineLimit);
    }
    return text;
}

bool CloudRecoClient::addSignatureHeaders(ARHttpRequest_t* request, const char* method,
                                                 const char* contentType, const char* requestPath, const char* date,
                                                 const uint8_t* body, uint64_t bodyLength) const
{
    const KitString signature = signRequest(method, contentType, requestPath, date, body, bodyLength,
                                            m_RequestToken.c_str(), secretKey().c_str());
    if (signature.empty())
        return false;
    KitString authorization("ZWS ");
    authorization.append(accessKey());
    authorization.append(":", 1);
    authorization.append(signature);
    HttpConnectionProvider* client = httpClient();
    return client->addHeader(request, "Authorization", authorization.c_str()) == 0 &&
           client->addHeader(request, "Date", date) == 0 &&
           client->addHeader(request, "Accept", "application/json") == 0 &&
           client->addHeader(request, "ZWS-request-token", m_RequestToken.c_str()) == 0;
}
}

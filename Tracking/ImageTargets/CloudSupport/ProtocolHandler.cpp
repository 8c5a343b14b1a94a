#include "Tracking/ImageTargets/CloudSupport/ProtocolHandler.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/ServiceCodecs.h"

namespace VRIX::ImageTargets
{
namespace
{
std::atomic<int32_t> g_RequestTimeout{ProtocolHandler::kDefaultTimeout};
std::atomic<HttpClientMaker> g_ClientMaker{nullptr};

HttpConnectionProvider* MakeDefaultClient()
{
    const HttpClientMaker maker = g_ClientMaker.load(std::memory_order_acquire);
    return maker != nullptr ? maker() : new HttpConnectionProvider();
}

// The connection's completion: the answer's status to the receiver, 0 when
// the transfer failed without one.
void ReportStatus(int32_t status, const uint8_t*, uint64_t, const char*, const char*, int32_t error, void* userData)
{
    if (auto* receiver = static_cast<StatusReceiver*>(userData))
        receiver->setStatus(error != 0 ? 0 : status);
}

int64_t KitNow(void*)
{
    return KitTimestamp::now().toNanoseconds() / 1000000;
}

void KitSleep(int32_t milliseconds, void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
}

void SetDefaultHttpClientMaker(HttpClientMaker maker)
{
    g_ClientMaker.store(maker, std::memory_order_release);
}

void SetCloudRequestTimeout(int32_t milliseconds)
{
    g_RequestTimeout.store(milliseconds > 0 ? milliseconds : ProtocolHandler::kDefaultTimeout,
                           std::memory_order_relaxed);
}

int32_t CloudRequestTimeout()
{
    return g_RequestTimeout.load(std::memory_order_relaxed);
}

bool StatusReceiver::setStatus(int32_t status)
{
    m_Status.store(status, std::memory_order_release);
    return true;
}

ProtocolHandler::ProtocolHandler(HttpConnectionProvider* client)
    : m_Client(client != nullptr ? client : MakeDefaultClient()), m_OwnsClient(client == nullptr)
{
}

ProtocolHandler::~ProtocolHandler()
{
    cancelRequest();
    if (m_OwnsClient)
        delete m_Client;
}

void ProtocolHandler::setServerAddress(const KitString& host, const KitString& port)
{
    m_ServerHost = host;
    m_ServerPort = port;
}

void ProtocolHandler::setKeys(const KitString& accessKey, const KitString& secretKey)
{
    m_AccessKey = accessKey;
    m_SecretKey = secretKey;
}

KitString ProtocolHandler::requestUrl(const char* path) const
{
    KitString url;
    if (m_UseServerAddress && !m_ServerHost.empty())
    {
        url = m_ServerHost;
        if (!m_ServerPort.empty())
        {
            url.append(":", 1);
            url.append(m_ServerPort);
        }
    }
    else
        url = m_ServiceAddress;
    if (!url.empty() && path != nullptr)
        url.append(path, std::strlen(path));
    return url;
}

bool ProtocolHandler::sendRequest(const HandlerRequest& request, StatusReceiver* receiver)
{
    if (m_MaxRequestSize != 0 && request.length > m_MaxRequestSize)
        return false;
    const KitString url = requestUrl(request.path);
    if (url.empty())
        return false;
    cancelRequest();
    const uint32_t timeout = m_Timeout > 0 ? static_cast<uint32_t>(m_Timeout) : 0;
    ARHttpRequest_t* made = m_Client->create(url.c_str(), request.method, timeout, 0, &ReportStatus, receiver);
    if (made == nullptr)
        return false;
    if (request.length != 0 && m_Client->setBody(made, request.body, request.length, request.contentType) != 0)
    {
        m_Client->destroy(made);
        return false;
    }
    if (m_Client->send(made) != 0)
    {
        m_Client->destroy(made);
        return false;
    }
    m_Pending = made;
    return true;
}

bool ProtocolHandler::cancelRequest()
{
    if (m_Pending == nullptr)
        return false;
    // Cancelling first: no completion reaches a receiver that may be gone.
    m_Client->cancel(m_Pending);
    m_Client->destroy(m_Pending);
    m_Pending = nullptr;
    return true;
}

ProtocolHandler* CreateProtocolHandler(const char* name, HttpConnectionProvider* client)
{
    if (name == nullptr)
        return nullptr;
    ProtocolHandler* handler = nullptr;
    if (std::strcmp(name, "ALPHA") == 0)
        handler = new AlphaProtocolHandler(client);
    else if (std::strcmp(name, "DEFAULT") == 0)
        handler = new DefaultProtocolHandler(client);
    if (handler != nullptr)
        handler->setRequestTimeout(CloudRequestTimeout());
    return handler;
}

bool RunInitRequest(ProtocolHandler& handler, const StatusWait& wait)
{
    // A protocol without a request of its own has nothing to wait for; one
    // whose request cannot go out has not initialised.
    if (!handler.hasInitRequest())
        return true;
    StatusReceiver receiver(-1);
    if (!handler.sendInitRequest(&receiver))
        return false;
    int64_t (*now)(void*) = wait.nowMilliseconds != nullptr ? wait.nowMilliseconds : &KitNow;
    void (*sleep)(int32_t, void*) = wait.sleepMilliseconds != nullptr ? wait.sleepMilliseconds : &KitSleep;
    const int64_t start = now(wait.context);
    while (receiver.status() == -1 && now(wait.context) - start < wait.limitMilliseconds)
        sleep(wait.intervalMilliseconds, wait.context);
    // Also after an answer: the request's record is freed, and a completion
    // still finishing is waited for before the receiver goes.
    handler.cancelInitRequest();
    const int32_t status = receiver.status();
    return status >= 200 && status < 300;
}

namespace
{
// Identifiers are short; a platform that answers more is refused.
constexpr uint32_t kIdentifierLimit = 4096;
}

bool DefaultProtocolHandler::buildRequestToken()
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

bool DefaultProtocolHandler::setBaseAddress(const char* address)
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

void DefaultProtocolHandler::setHostAndPath(const KitString& host, const KitString& path)
{
    m_Scheme = KitString("http://");
    m_Host = host;
    m_Path = path;
}

KitString DefaultProtocolHandler::requestPath(const char* component) const
{
    KitString path = m_Path;
    if (path.empty() || path.c_str()[path.length() - 1] != '/')
        path.append("/", 1);
    path.append(component, std::strlen(component));
    return path;
}

KitString DefaultProtocolHandler::blacklistText(const BlacklistEntry* entries, uint64_t count)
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

bool DefaultProtocolHandler::addSignatureHeaders(ARHttpRequest_t* request, const char* method,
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

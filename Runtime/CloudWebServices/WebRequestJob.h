#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Runtime/CloudWebServices/CloudInterfaces.h"

namespace OrvexEngine::CloudWebService
{
typedef std::map<std::string, std::string> WebHeaderMap;

// The request object of the platform the web worker drives: one request at
// a time, started, polled until done, read, closed.
class IPlatformWebRequest
{
public:
    virtual void Close() = 0;
    // False when the request cannot start.
    virtual bool Start(const std::string& url, const WebHeaderMap& headers, const uint8_t* body, size_t bodySize) = 0;
    virtual bool IsDone() = 0;
    virtual std::vector<uint8_t> TakeResponseBody() = 0;
    // True on success (the request reached the service and was answered well).
    virtual bool GetResponseHeadersAndStatus(WebHeaderMap& headers, int32_t& statusCode) = 0;
    virtual ~IPlatformWebRequest() = default;
};

class WebRequestWorker;

// One web request: what is sent, how it is retried, what came back, and
// for a handler's requests what the script is told. The done flag is the
// hand-over: the web worker sets it last, the main thread reads and clears
// it before it touches anything else of the request.
struct WebRequestJob
{
    IWebRequestJobListener* listener = nullptr;
    std::string url;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    WebHeaderMap requestHeaders;
    // Seconds to wait before each retry; null or empty: tried once.
    const std::vector<uint32_t>* retryDelays = nullptr;
    uint32_t retryIndex = 0;
    bool failed = false;
    int32_t statusCode = 0;
    WebHeaderMap responseHeaders;
    std::vector<uint8_t> responseBody;
    // A handler's request: the file name under the cache folder, a second
    // text, the result, the script method to tell.
    std::string firstResult;
    std::string secondResult;
    bool resultFlag = false;
    // The script object to tell: a strong handle of the scripting runtime
    // (the collector does not scan this record), made and freed on the main
    // thread; 0: none.
    uint32_t scriptTarget = 0;
    std::string scriptMethod;
    std::atomic<int32_t> done{0};
    WebRequestWorker* worker = nullptr;

    void ClearResponse();
};

// The web worker of a handler: runs one request at a time on the web queue
// through the platform request object, waiting for the network and
// retrying as the request's delays say. Stopping it (running 0) ends a
// request in progress as failed within a quarter second.
class WebRequestWorker
{
public:
    std::atomic<int32_t> running{0};
    ICloudJobScheduler* scheduler = nullptr;
    // 0 none, 1 carrier data, 2 local network.
    std::atomic<int32_t> lastReachability{0};
    IPlatformWebRequest* platform = nullptr;

    // Schedules the request on the web queue; false when the worker is not
    // running or the queue refused it.
    bool Schedule(WebRequestJob& request);
    // The web queue's job (its data a WebRequestJob whose worker is set).
    static void Run(void* request);
};

// The internet reachability as scripts see it: 0 none, 1 carrier data, 2
// local network.
int32_t GetInternetReachability();
// Looks name up unchanged, then in ASCII upper case; null when absent both ways.
const std::string* FindHeader(const WebHeaderMap& headers, const std::string& name);
std::string ToUpperASCII(const std::string& text);
// The sleeps of the worker's waits (Thread::Sleep by default); tests put
// their own in.
void SetWebRequestSleep(void (*sleep)(double seconds));
}

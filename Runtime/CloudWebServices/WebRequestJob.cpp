/*
 * Carries out web requests as jobs on the web queue, one Run for each scheduled request. Run waits
 * until the network is reachable, starts the request on the worker's platform object, polls it to
 * the end and repeats it after the request's own delays when the response is not accepted. Each
 * wait checks the worker's running value, so a stop takes effect within about one quarter-second
 * step. Whatever the outcome, Run ends by setting failed and calling the listener, if there is
 * one.
 */
#include "Runtime/CloudWebServices/WebRequestJob.h"

#include "Platform/Reachability.h"
#include "Runtime/Threads/Thread.h"

namespace OrvexEngine::CloudWebService
{
namespace
{
constexpr double kStep = 0.25;

void ThreadSleep(double seconds)
{
    Thread::Sleep(seconds);
}

std::atomic<void (*)(double)> g_Sleep{&ThreadSleep};

uint32_t DelayAt(const std::vector<uint32_t>& delays, uint32_t index)
{
    return index < delays.size() ? delays[index] : 0;
}

// Sleeps in quarter seconds until more than seconds have passed (counting
// the step to come when asked); false when the worker stopped meanwhile.
bool SleepFor(const WebRequestWorker& worker, double seconds, bool countNextStep)
{
    // For 1 second this makes five steps (1.25 s) without countNextStep and four (1 s) with it;
    // for 0 seconds, one step and none. Quarters are exact in binary, so the sums compare exactly.
    double slept = 0.0;
    while ((countNextStep ? slept + kStep : slept) <= seconds)
    {
        if (worker.running.load() != 1)
            return false;
        g_Sleep.load()(kStep);
        slept += kStep;
    }
    return worker.running.load() == 1;
}
}

void SetWebRequestSleep(void (*sleep)(double seconds))
{
    g_Sleep.store(sleep != nullptr ? sleep : &ThreadSleep);
}

int32_t GetInternetReachability()
{
    uint32_t flags = 0;
    if (!orvex::platform::GetReachabilityFlags(flags) || (flags & orvex::platform::kReachabilityReachable) == 0)
        return 0;
    return (flags & orvex::platform::kReachabilityIsWWAN) != 0 ? 1 : 2;
}

std::string ToUpperASCII(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

const std::string* FindHeader(const WebHeaderMap& headers, const std::string& name)
{
    auto found = headers.find(name);
    if (found == headers.end())
        found = headers.find(ToUpperASCII(name));
    // The pointer leads into the map, so it must not be used after the entry is gone, for example
    // after ClearResponse.
    return found != headers.end() ? &found->second : nullptr;
}

void WebRequestJob::ClearResponse()
{
    statusCode = 0;
    responseHeaders.clear();
    responseBody.clear();
}

// The job holds only the request's address, so the request must outlive its Run. On false no job
// was queued and the listener is not called.
bool WebRequestWorker::Schedule(WebRequestJob& request)
{
    if (running.load() != 1 || scheduler == nullptr)
        return false;
    request.worker = this;
    return scheduler->ScheduleJob(ICloudJobScheduler::kWebQueue, &WebRequestWorker::Run, &request);
}

void WebRequestWorker::Run(void* data)
{
    WebRequestJob& request = *static_cast<WebRequestJob*>(data);
    WebRequestWorker& worker = *request.worker;
    const bool hasDelays = request.retryDelays != nullptr && !request.retryDelays->empty();
    bool succeeded = false;
    bool stopped = false;

    // Waits for the network; a request without delays goes on at once.
    if (worker.lastReachability.load() == 0)
        for (;;)
        {
            if (worker.running.load() != 1)
            {
                stopped = true;
                break;
            }
            const int32_t reachability = GetInternetReachability();
            worker.lastReachability.store(reachability);
            if (reachability != 0 || !hasDelays)
            {
                // The waits for the network used up delays too; the retries of the post start
                // again from the first one.
                request.retryIndex = 0;
                break;
            }
            if (request.retryIndex < request.retryDelays->size())
                ++request.retryIndex;
            // Past the last delay DelayAt gives 0, which still sleeps one step here, so the loop
            // checks the network every quarter second instead of spinning.
            if (!SleepFor(worker, DelayAt(*request.retryDelays, request.retryIndex), false))
            {
                stopped = true;
                break;
            }
        }

    while (!stopped && worker.running.load() == 1 && worker.platform != nullptr)
    {
        // A request that cannot even be started is not retried, whatever its delays.
        if (!worker.platform->Start(request.url, request.requestHeaders, request.body, request.bodySize))
            break;
        while (!worker.platform->IsDone())
        {
            if (worker.running.load() != 1)
            {
                stopped = true;
                break;
            }
            g_Sleep.load()(kStep);
        }
        if (stopped)
            break;
        const bool ok = worker.platform->GetResponseHeadersAndStatus(request.responseHeaders, request.statusCode);
        if (ok || request.statusCode == 200)
        {
            request.retryIndex = 0;
            request.responseBody = worker.platform->TakeResponseBody();
            succeeded = true;
            break;
        }
        if (!hasDelays)
            break;
        // Past the last delay the request is retried every quarter second
        // for as long as the worker runs.
        if (request.retryIndex >= request.retryDelays->size())
            g_Sleep.load()(kStep);
        // With the single delay 1, the first retry comes after four steps. Later ones find the
        // index past the end: the step above is then the whole wait, and this call only checks for
        // a stop.
        if (!SleepFor(worker, DelayAt(*request.retryDelays, request.retryIndex), true))
            break;
        ++request.retryIndex;
        // Cleared so that the next attempt is not judged by the status or headers of this one.
        request.statusCode = 0;
        request.responseHeaders.clear();
    }
    // Closed before the listener is told, because the listener may schedule the next request on
    // this worker from inside the call.
    if (worker.platform != nullptr)
        worker.platform->Close();
    request.failed = !succeeded;
    // The request is not touched after this call: DataDispatcher refills and schedules the same
    // object from within it.
    if (request.listener != nullptr)
        request.listener->RequestFinished(request);
}
}

/*
 * Creates web requests, counts their references, feeds downloaded bytes to a stream decompressor
 * and calls back when a request is done. Create starts the transfer through the registered shell
 * functions; as bytes arrive, FeedWebStreamBytes decides once whether they form a web stream, and
 * from then on IsDone follows the stream instead of the transfer. CallWhenDone holds a reference
 * and schedules CheckCompletionCall, which polls IsDone, runs the callback and cancels itself.
 * That cancel leads to DestroyCompletionCall, which gives the reference back. The delayed calls go
 * through a pair of hooks, so the same wait works with the engine's manager or with the local
 * list.
 */
#include "Runtime/Network/WWW.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "Platform/Net/URLConnection.h"
#include "Runtime/Audio/AudioWebRequests.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/AssetBundles/WebStreamHeader.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Network/WebRequestShell.h"
#include "Runtime/Network/iPhoneWWW.h"
#include "Runtime/Utilities/OrvexVersion.h"
#include "Runtime/Utilities/PlatformUtilities.h"

const char* const kOrvexVersionHeaderName = "X-Orvex-Version";

namespace
{
const WebRequestShellFunctions* g_ShellFunctions = nullptr;

// Beyond this many bytes without a complete header, a download is plain data:
// the decompressor needs the whole header in its first block anyway.
const int32_t kLongestWebStreamHeader = 0x20000;

// ---- the default delayed-call list ---------------------------------------------------
struct InterimDelayedCall
{
    WWWDelayedCall call;
    Object* object;
    void* userData;
    WWWDelayedCallCleanup cleanup;
    bool removed;
};
std::vector<InterimDelayedCall>& InterimCalls()
{
    // Allocated and never deleted, so the list stays usable while static objects are destroyed at
    // exit.
    static std::vector<InterimDelayedCall>* calls = new std::vector<InterimDelayedCall>();
    return *calls;
}

void InterimSchedule(WWWDelayedCall call, Object* object, void* userData, WWWDelayedCallCleanup cleanup, int, float,
                     float)
{
    // Mode, time and repeat rate are dropped: an entry here runs on each RunWWWDelayedCalls until
    // it is cancelled.
    InterimCalls().push_back({call, object, userData, cleanup, false});
}

void InterimCancel(Object* object, WWWDelayedCall call, WWWDelayedCallCompare compare, void* userData)
{
    for (InterimDelayedCall& entry : InterimCalls())
        if (!entry.removed && entry.object == object && entry.call == call &&
            (compare == nullptr || compare(entry.userData, userData)))
        {
            // Only marked, not erased, because a cancel usually comes from inside
            // RunWWWDelayedCalls, which is walking the list by index. Marking before the clean-up
            // also keeps a nested cancel from cleaning the same entry twice.
            entry.removed = true;
            if (entry.cleanup)
                entry.cleanup(entry.userData);
        }
}

const WWWDelayedCallHooks kInterimHooks = {&InterimSchedule, &InterimCancel};
const WWWDelayedCallHooks* g_DelayedCallHooks = nullptr;

// The engine's delayed-call manager, once the managers exist.
DelayedCallManager* FindDelayedCallManager()
{
    return static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManager));
}

void ManagerSchedule(WWWDelayedCall call, Object* object, void* userData, WWWDelayedCallCleanup cleanup, int mode,
                     float time, float repeatRate)
{
    // No null check: DelayedCallHooks picks these hooks only while the manager exists.
    // ManagerCancel does check, since a wait may end after the manager has gone.
    FindDelayedCallManager()->CallDelayed(call, PPtr<Object>(object), userData, cleanup, mode, time, repeatRate);
}

void ManagerCancel(Object* object, WWWDelayedCall call, WWWDelayedCallCompare compare, void* userData)
{
    if (DelayedCallManager* manager = FindDelayedCallManager())
        manager->CancelCallDelayed(PPtr<Object>(object), call, compare, userData);
}

const WWWDelayedCallHooks kManagerHooks = {&ManagerSchedule, &ManagerCancel};

// Set hooks first; else the delayed-call manager when it exists; else the
// list of our own.
const WWWDelayedCallHooks& DelayedCallHooks()
{
    if (g_DelayedCallHooks)
        return *g_DelayedCallHooks;
    return FindDelayedCallManager() ? kManagerHooks : kInterimHooks;
}

struct WWWCompletionCall
{
    // The hooks the call was scheduled with. A wait that began on the local list must be cancelled
    // there, even if the manager has come into being since.
    const WWWDelayedCallHooks* hooks;
    WWW* request;
    WWW::CompletionCallback callback;
    Object* object;
    void* userData;
    WWW::CleanupFunction cleanup;
};

bool IsSameCompletionCall(void* callUserData, void* cancelUserData)
{
    // Compares the records' addresses, so finishing one wait leaves other waits on the same object
    // alone.
    return callUserData == cancelUserData;
}
}

void SetWWWDelayedCallHooks(const WWWDelayedCallHooks* hooks)
{
    g_DelayedCallHooks = hooks;
}

void RunWWWDelayedCalls()
{
    std::vector<InterimDelayedCall>& calls = InterimCalls();
    // Calls added during the run wait for the next one: with three entries, a fourth scheduled by
    // the first is not run now. The second loop condition covers a call that empties the list.
    const size_t count = calls.size();
    for (size_t i = 0; i < count && i < calls.size(); ++i)
    {
        // A copy, because a call that schedules another may make the vector reallocate and leave a
        // reference dangling.
        const InterimDelayedCall entry = calls[i];
        if (!entry.removed)
            entry.call(entry.object, entry.userData);
    }
    // Marked entries are erased only after the run. The index stays put after an erase, as the
    // next entry has moved into that slot.
    for (size_t i = 0; i < calls.size();)
        if (calls[i].removed)
            calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
}

void ClearWWWDelayedCalls()
{
    std::vector<InterimDelayedCall> calls;
    // Swapped out first, so a clean-up that schedules or cancels works on the new, empty list and
    // not on the one being walked.
    calls.swap(InterimCalls());
    for (InterimDelayedCall& entry : calls)
        if (!entry.removed && entry.cleanup)
            entry.cleanup(entry.userData);
}

size_t GetWWWDelayedCallCount()
{
    size_t count = 0;
    for (const InterimDelayedCall& entry : InterimCalls())
        count += entry.removed ? 0 : 1;
    return count;
}

void SetWebRequestShellFunctions(const WebRequestShellFunctions* functions)
{
    g_ShellFunctions = functions;
}

const WebRequestShellFunctions* GetWebRequestShellFunctions()
{
    return g_ShellFunctions;
}

double EstimateSecondsRemaining(int32_t received, int32_t expected, double startTime)
{
    double elapsed = GetTimeSinceStartup() - startTime;
    // The floor keeps a transfer that has just begun from dividing by zero or giving a wildly high
    // rate.
    if (elapsed < 0.1)
        elapsed = 0.1;
    const double rate = received / elapsed;
    // For 250 of 1000 bytes after 5 seconds the rate is 50 per second and 750 bytes remain, giving
    // 15 seconds. The unsigned subtraction avoids signed overflow; when more arrived than expected
    // the result turns negative and is raised to 0.
    int32_t remaining = static_cast<int32_t>(static_cast<uint32_t>(expected) - static_cast<uint32_t>(received));
    if (remaining < 0)
        remaining = 0;
    return remaining / rate;
}

// ---- WWW ----------------------------------------------------------------------------------

WWW::WWW(bool cached, uint64_t hashLow, uint64_t hashHigh, uint32_t expectedCRC)
    : m_Cached(cached), m_Hash{hashLow, hashHigh}, m_ExpectedCRC(expectedCRC)
{
}

WWW::~WWW()
{
    if (m_WebStream)
    {
        // Matches the Retain made in FeedWebStreamBytes.
        m_WebStream->Release();
        m_WebStream = nullptr;
    }
}

WWW* WWW::Create(const char* url, const void* postData, int postLength, const WWWHeaders& headers, bool cached,
                 uint64_t hashLow, uint64_t hashHigh, uint32_t expectedCRC)
{
    WWWHeaders copy = headers;
    const std::string address = url ? url : "";
    // The prefix test covers https as well and is case-sensitive. The assignment replaces any
    // value the caller gave under the same header name.
    if (address.size() >= 4 && address.compare(0, 4, "http") == 0)
        copy[kOrvexVersionHeaderName] = ORVEX_VERSION_STRING;

    iPhoneWWW* request = new iPhoneWWW(cached, hashLow, hashHigh, expectedCRC);
    orvex::net::HeaderFields dictionary;
    for (const auto& field : copy)
        dictionary.Set(field.first, field.second);

    const WebRequestShellFunctions* shell = g_ShellFunctions;
    if (shell == nullptr)
    {
        // The caller still gets a request it owns, already done and carrying an error text, so it
        // needs no separate path for this case.
        request->OnFailed("No web request service is available.");
        return request;
    }
    if (postData != nullptr && postLength >= 1)
        request->SetDelegate(shell->startPost(request, dictionary, address.c_str(), postData, postLength));
    else
        request->SetDelegate(shell->startGet(request, dictionary, address.c_str()));
    return request;
}

void WWW::Retain(WWW* request)
{
    request->m_ReferenceCount.fetch_add(1, std::memory_order_seq_cst);
}

void WWW::Release(WWW* request)
{
    if (request == nullptr)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (request->m_ReferenceCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
        delete request;
}

// Web-stream clips read requests through these (the audio library sits below
// this one); installed whenever requests are linked in.
namespace
{
const AudioWebRequestCalls kAudioWebRequestCalls = {
    &WWW::Retain,
    &WWW::Release,
    [](WWW* request) { request->BeginPartialDataAccess(); },
    [](WWW* request) { request->EndPartialDataAccess(); },
    [](WWW* request) { return request->GetPartialData(); },
    [](WWW* request) { return request->GetPartialDataSize(); },
    [](WWW* request) { return request->GetProgress(); },
    [](WWW* request) { return request->GetURL(); },
    [](WWW* request, void* clip) { request->SetStreamingAudioClip(clip); },
};
// The flag exists for its initializer: the comma expression installs the table during static
// initialization, and then yields true.
const bool g_AudioWebRequestCallsInstalled = (SetAudioWebRequestCalls(&kAudioWebRequestCalls), true);
}

AssetBundle* WWW::GetAssetBundle(WWW* request)
{
    if (request == nullptr || !IsDone(request) || request->GetWebStream() == nullptr)
        return nullptr;
    // The bundle needs every file of the container. A stream counts as done
    // once enough levels are complete, possibly while the transfer still
    // runs; the main thread, which receives the rest, cannot wait for it, so
    // the bundle is not there yet. Once the transfer has ended, the stream
    // finishes what it was handed before the bundle opens.
    if (!request->IsDownloadFinished())
        return nullptr;
    request->CompleteWebStream();
    return OpenDownloadedBundle(request->GetWebStream(), request->GetURL(), true);
}

namespace
{
// A coroutine that yields a web request waits for it through CallWhenDone.
bool WaitForWebRequest(ScriptingObjectPtr request, Object* owner, void* coroutine, void (*resume)(Object*, void*),
                       void (*release)(void*))
{
    WWW** pointer = ScriptingObjectGetDataAs<WWW*>(request);
    if (pointer == nullptr || *pointer == nullptr)
        return false;
    // The coroutine travels as the user data: resume gets it with the owner when the request is
    // done, and release gets it when the wait is removed, done or not.
    WWW::CallWhenDone(*pointer, resume, owner, coroutine, release);
    return true;
}

const CoroutineWebRequestSupport kCoroutineWebRequests = {&WaitForWebRequest, &WWW::CheckCompletionCall};
}

void RegisterWWWCoroutineSupport()
{
    SetCoroutineWebRequestSupport(&kCoroutineWebRequests);
}

bool WWW::IsDone(WWW* request)
{
    // A finished transfer is not enough here: while the stream is still unready, the request is
    // not done.
    if (WebStreamDecompressor* stream = request->GetWebStream())
        return stream->IsReady();
    return request->IsDownloadFinished();
}

const char* WWW::GetErrorText()
{
    if (!m_ErrorText.empty())
        return m_ErrorText.c_str();
    if (m_WebStream && m_WebStream->HasFailed())
    {
        // Kept in the member because the returned pointer must outlive this call; a local string
        // would leave it dangling. Later calls return the stored text from the first branch.
        m_ErrorText = m_WebStream->GetError() + " URL: " + GetURL();
        return m_ErrorText.c_str();
    }
    return nullptr;
}

void WWW::SetErrorText(const std::string& text)
{
    m_ErrorText = text;
}

std::string WWW::GetResponseHeaderText()
{
    return m_ResponseHeaderText;
}

bool WWW::UsesCache()
{
    if (m_WebStream)
        return m_WebStream->UsesCache();
    return m_Cached;
}

void WWW::SetDecompressionPriority(int priority)
{
    // Remembered for a stream that does not exist yet; FeedWebStreamBytes applies it on creation.
    m_DecompressionPriority = priority;
    if (m_WebStream)
        m_WebStream->SetThreadPriority(priority);
}

void WWW::FeedWebStreamBytes(bool isDone)
{
    if (!m_HeaderExamined)
    {
        BeginPartialDataAccess();
        const uint8_t* data = GetPartialData();
        const int32_t size = GetPartialDataSize();
        WebStreamHeader header;
        const int result = data ? ParseWebStreamHeader(header, data, data + size) : kWebStreamHeaderNeedsMoreData;
        EndPartialDataAccess();
        // Examined without a stream means plain data for good, and later calls then do nothing. An
        // incomplete header below the limit leaves the flag clear, so the next arrival parses
        // again from the first byte.
        if (result == kWebStreamHeaderInvalid ||
            (result == kWebStreamHeaderNeedsMoreData && size >= kLongestWebStreamHeader))
            m_HeaderExamined = true;
        else if (result == kWebStreamHeaderComplete)
        {
            const std::string url = GetURL();
            // Only a cached request gives the stream its address and hash; the expected CRC goes
            // along either way.
            m_WebStream = m_Cached ? new WebStreamDecompressor(url.c_str(), m_Hash[0], m_Hash[1], m_ExpectedCRC)
                                   : new WebStreamDecompressor(nullptr, 0, 0, m_ExpectedCRC);
            m_WebStream->SetThreadPriority(m_DecompressionPriority);
            m_WebStream->Retain();
            m_HeaderExamined = true;
        }
    }
    if (m_WebStream)
    {
        BeginPartialDataAccess();
        const int32_t size = GetPartialDataSize();
        const uint8_t* data = GetPartialData();
        // At the end this runs even without new bytes, since the stream must still receive isDone.
        if (size > m_BytesFed || isDone)
        {
            // If 100 bytes were fed and 250 are there, bytes 100 to 249 go out now. Should the
            // buffer report less than was fed, the clamp makes the length 0; otherwise the
            // negative difference would become a huge size_t.
            const int32_t from = m_BytesFed < size ? m_BytesFed : size;
            m_WebStream->FeedData(data ? data + from : nullptr, static_cast<size_t>(size - from), isDone);
            m_BytesFed = size;
        }
        EndPartialDataAccess();
    }
}

// ---- completion waits ------------------------------------------------------------------------

void WWW::CallWhenDone(WWW* request, CompletionCallback callback, Object* object, void* userData,
                       CleanupFunction cleanup)
{
    const WWWDelayedCallHooks& hooks = DelayedCallHooks();
    WWWCompletionCall* call = new WWWCompletionCall{&hooks, request, callback, object, userData, cleanup};
    // Keeps the request alive while the wait is pending, even if the caller releases its own
    // reference.
    Retain(request);
    hooks.schedule(&WWW::CheckCompletionCall, object, call, &WWW::DestroyCompletionCall, 10, 0.0f,
                                 -1.0f);
}

void WWW::CheckCompletionCall(Object* object, void* userData)
{
    WWWCompletionCall* call = static_cast<WWWCompletionCall*>(userData);
    if (!IsDone(call->request))
        return;
    call->callback(object, call->userData);
    // The cancel runs DestroyCompletionCall, which deletes this record, so nothing may use it
    // afterwards.
    call->hooks->cancel(object, &WWW::CheckCompletionCall, &IsSameCompletionCall, call);
}

void WWW::DestroyCompletionCall(void* userData)
{
    WWWCompletionCall* call = static_cast<WWWCompletionCall*>(userData);
    // This may destroy the request, so the clean-up below must not count on it still existing. The
    // clean-up also runs for a wait that was cancelled before its callback.
    Release(call->request);
    if (call->cleanup)
        call->cleanup(call->userData);
    delete call;
}

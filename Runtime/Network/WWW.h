#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"

class Object;
class WebStreamDecompressor;

// Request header fields by name; names compare byte-wise (case-sensitive).
typedef std::map<std::string, std::string> WWWHeaders;

// The header every http and https request of the engine carries.
extern const char* const kOrvexVersionHeaderName;

// The engine's web request: downloads one address (optionally posting a
// body), keeps the received bytes and reports progress, time remaining,
// upload progress, error text and response headers. Received bytes that begin
// with a web-stream header go, as they arrive, to a WebStreamDecompressor.
// Reference counted (atomically, so references may be dropped from any
// thread); everything else runs on the main thread.
class AssetBundle;

class WWW
{
public:
    typedef void (*CompletionCallback)(Object* object, void* userData);
    typedef void (*CleanupFunction)(void* userData);

    WWW(const WWW&) = delete;
    WWW& operator=(const WWW&) = delete;

    // A new request; its one reference belongs to the caller. postLength -1
    // (or a null body, or length 0) makes a GET.
    static WWW* Create(const char* url, const void* postData, int postLength, const WWWHeaders& headers,
                       bool cached = false, uint64_t hashLow = 0, uint64_t hashHigh = 0, uint32_t expectedCRC = 0);
    static void Retain(WWW* request);
    // Destroys the request with its last reference.
    static void Release(WWW* request);
    // With a decompressor, its readiness; else whether the transfer ended.
    static bool IsDone(WWW* request);
    // The asset bundle of a finished container download, the same one on
    // every call; first the stream finishes what it was handed. Null while
    // the transfer runs (also when the stream is already usable), for plain
    // downloads, for a failed stream (the request's error text says why) and
    // when the bundle cannot be opened (the logged error names the address).
    static AssetBundle* GetAssetBundle(WWW* request);
    // Calls callback(object, userData) once the request is done, from a
    // repeating delayed call on the object (0 without object).
    static void CallWhenDone(WWW* request, CompletionCallback callback, Object* object, void* userData,
                             CleanupFunction cleanup);

    virtual const uint8_t* GetData() = 0;
    virtual const uint8_t* GetPartialData() = 0;
    virtual int GetDataSize() = 0;
    virtual int GetPartialDataSize() = 0;
    virtual double GetSecondsRemaining() = 0;
    virtual void BeginPartialDataAccess() = 0;
    virtual void EndPartialDataAccess() = 0;
    virtual void Abort() = 0;
    virtual float GetProgress() = 0;
    virtual float GetUploadProgress() = 0;
    // Null when there is no error.
    virtual const char* GetErrorText();
    virtual void SetErrorText(const std::string& text);
    virtual std::string GetURL() = 0;
    virtual std::string GetResponseHeaderText();
    virtual bool IsFinished() = 0;
    virtual void CompleteWebStream() = 0;
    virtual int GetAccessPolicy() { return 1; }
    virtual int GetKind() = 0;
    WebStreamDecompressor* GetWebStream() const { return m_WebStream; }
    virtual bool UsesCache();
    virtual void SetDecompressionPriority(int priority);
    virtual ~WWW();
    virtual bool IsDownloadFinished() = 0;

    int GetReferenceCount() const { return m_ReferenceCount.load(); }
    int GetDecompressionPriority() const { return m_DecompressionPriority; }
    bool IsHeaderExamined() const { return m_HeaderExamined; }

    // The audio module's clip that streams from this request (not owned).
    void* GetStreamingAudioClip() const { return m_StreamingAudioClip; }
    void SetStreamingAudioClip(void* clip) { m_StreamingAudioClip = clip; }

    // Completion waits: the check run by the repeating delayed call, and its clean-up.
    static void CheckCompletionCall(Object* object, void* userData);
    static void DestroyCompletionCall(void* userData);

protected:
    WWW(bool cached, uint64_t hashLow, uint64_t hashHigh, uint32_t expectedCRC);
    // Classifies the first bytes and hands new bytes to the decompressor.
    void FeedWebStreamBytes(bool isDone);

    WebStreamDecompressor* m_WebStream = nullptr;
    bool m_HeaderExamined = false;
    int32_t m_BytesFed = 0;
    void* m_StreamingAudioClip = nullptr;
    std::string m_ErrorText;
    bool m_Cached;
    uint64_t m_Hash[2];
    uint32_t m_ExpectedCRC;
    int32_t m_DecompressionPriority = 2;
    std::string m_ResponseHeaderText;
    std::atomic<int32_t> m_ReferenceCount{1};
};

// ---- delayed calls --------------------------------------------------------
// CallWhenDone registers a repeating delayed call with the delayed-call
// manager. Hooks set here take its place; before the managers exist (early
// start-up, tests without them) the calls go to a small list of our own that
// RunWWWDelayedCalls runs.
typedef void (*WWWDelayedCall)(Object* object, void* userData);
typedef void (*WWWDelayedCallCleanup)(void* userData);
typedef bool (*WWWDelayedCallCompare)(void* callUserData, void* cancelUserData);
struct WWWDelayedCallHooks
{
    void (*schedule)(WWWDelayedCall call, Object* object, void* userData, WWWDelayedCallCleanup cleanup, int mode,
                     float time, float repeatRate);
    void (*cancel)(Object* object, WWWDelayedCall call, WWWDelayedCallCompare compare, void* userData);
};
void SetWWWDelayedCallHooks(const WWWDelayedCallHooks* hooks);  // null: the default
// Runs every call of the default list once (the frame's delayed-call step).
void RunWWWDelayedCalls();
// Removes every call of the default list, running their clean-ups.
void ClearWWWDelayedCalls();
size_t GetWWWDelayedCallCount();

// ---- the managed request, OrvexEngine.WWW
// Its field m_Ptr holds the native request (its internal calls are in the
// generated runtime bindings). Coroutines that yield one wait for it once
// this is installed (at start-up).
void RegisterWWWCoroutineSupport();

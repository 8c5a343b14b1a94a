#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Services/AnalyticsConfig.h"

struct PLFile;

// Where the diagnostics log goes: the log files "diag-%010u.bin" in the
// kit's data folder with the list of them in "diag-storagestate.bin", and
// their delivery to the diagnostics endpoint within monthly quotas kept in
// "diag-uploadstate.bin". Both are driven as state machines (KitLogger.h's
// states; their handlers are in TelemetryStates.cpp) by the recorder, under
// its lock (Diagnostics.h gives the lock order).
namespace VRIX
{
class DiagRecorder;

// The diagnostics' clock (wall-clock seconds; DiagnosticsTesting.h may put
// another in place), the local month (1-12), and a start delay as the upload
// waits it.
double DiagNow();
int32_t DiagLocalMonth();
uint32_t DiagUploadDelay(uint32_t milliseconds);
// The tag of a log header and of a block: the last two bytes, big-endian, of
// SHA-256 over the bytes followed by the document key; 0 without the key.
uint16_t DiagTag(const uint8_t* bytes, uint64_t length);
// The same with the key as read before (DiagTagKey); an empty key gives 0.
uint16_t DiagTag(const uint8_t* bytes, uint64_t length, const KitVector<uint8_t>& key);
KitVector<uint8_t> DiagTagKey();
// Only "diag-" + ten digits + ".bin" names a log file.
bool IsDiagLogFileName(const KitString& name);

constexpr const char* kDiagStorageStateFile = "diag-storagestate.bin";
constexpr const char* kDiagUploadStateFile = "diag-uploadstate.bin";

// Header flags of a log file.
constexpr uint8_t kDiagFlagSizeLimit = 1;
constexpr uint8_t kDiagFlagWriteFailed = 2;
constexpr uint8_t kDiagFlagInUse = 4;

// The log files. Every operation runs under the recorder's lock.
class DiagLogStorage
{
public:
    // Reads the limits from the recorder's configuration, which outlives it.
    explicit DiagLogStorage(const AnalyticsConfig& config);
    virtual ~DiagLogStorage();
    DiagLogStorage(const DiagLogStorage&) = delete;
    DiagLogStorage& operator=(const DiagLogStorage&) = delete;

    // The state machine's steps (TelemetryStates.cpp drives them).
    virtual bool open();
    virtual bool checkSize(bool mark);
    virtual void moveCurrentToClosed();
    virtual void close();
    virtual bool append(const uint8_t* bytes, uint64_t count);

    // Events 0-3 to the current state; stop also drops the current header.
    void start();
    void pause();
    void stop();
    void write(const uint8_t* bytes, uint64_t count);
    bool isActive() const { return m_State->isActive(); }
    const char* stateName() const;

    KitVector<KitString> closedFiles() const { return m_Closed; }
    const KitString& currentFile() const { return m_Current; }
    // Removes the delivered files that are listed, then records the upload
    // time in the state file.
    void deleteUploaded(const KitVector<KitString>& files);
    bool uncleanFlag() const { return m_Unclean; }
    uint64_t totalSize() const { return m_TotalSize; }
    uint32_t lastUploadTime() const { return m_LastUpload; }
    // The records of a listed file (the bytes after a header whose tag
    // holds); false otherwise.
    bool readRecords(const KitString& name, KitVector<uint8_t>& records);

    // The storage whose event is being handled on this thread (the state
    // handlers act on it); null outside an event.
    static DiagLogStorage* dispatching();
    LoggerState* inactiveState() { return &m_Inactive; }
    LoggerState* activeState() { return &m_Active; }

private:
    void dispatch(int32_t event, const uint8_t* bytes, uint64_t count);
    bool readStateFile();
    bool writeStateFile();
    bool isDue(const KitString& name);
    // A free "diag-%010u.bin" name after the current second; empty when none.
    KitString nextLogName();
    // The file made with its header; false when it cannot be.
    bool createLogFile(const KitString& name);
    void pruneClosed();
    bool buildHeader(uint8_t flags, KitVector<uint8_t>& header);
    bool readHeader(const KitString& name, KitVector<uint8_t>& header);
    bool changeFlags(uint8_t bits, bool set);
    // The current file stays open for appending while it is current; each
    // block is flushed to the system as it is written.
    void closeAppendFile();

    const AnalyticsConfig& m_Config;
    uint32_t m_LastUpload = 0;
    uint64_t m_TotalSize = 0;
    uint32_t m_LastNamed = 0;  // the second the last file this storage made is named after
    KitVector<KitString> m_Closed;
    KitString m_Current;
    KitVector<uint8_t> m_Header;  // empty until read or made
    KitVector<uint8_t> m_TagKey;  // the document key, read once
    PLFile* m_AppendFile = nullptr;
    bool m_Unclean = false;
    bool m_StateRead = false;
    KitString m_StateSdkVersion;  // the texts the state file was written with
    KitString m_StateAppVersion;
    LoggerInactiveState m_Inactive;
    LoggerActiveState m_Active;
    LoggerState* m_State = &m_Inactive;
};

// The upload's one request at a time. The completion comes on the HTTP
// client's thread. Its lock (the request lock) is the innermost of the
// diagnostics; the transport is never called holding it while a callback
// could be waiting for it.
class DiagUploadRequest
{
public:
    // Request results.
    static constexpr int32_t kDelivered = 0;
    static constexpr int32_t kServerFailed = 1;  // transport error, 500, 503: worth one retry
    static constexpr int32_t kRefused = 2;       // any other status
    // Only the status is read: a longer answer is a failed transfer.
    static constexpr uint64_t kMaxAnswerBytes = 64u << 10;

    using Completion = void (*)(int32_t result, void* context);
    // A null client: a default one over the platform's requests, owned.
    explicit DiagUploadRequest(HttpConnectionProvider* client);
    ~DiagUploadRequest();
    DiagUploadRequest(const DiagUploadRequest&) = delete;
    DiagUploadRequest& operator=(const DiagUploadRequest&) = delete;

    void setCompletion(Completion completion, void* context);
    // POSTs the file after the delay with the headers in order; false (the
    // handle released) when it cannot be made, given its body or started, or
    // after a cancel until reopen.
    bool send(const KitString& url, const KitString& file, uint32_t delayMilliseconds,
              const KitVector<KitString>& headerNames, const KitVector<KitString>& headerValues,
              bool withConnectionHeaders);
    // No completion comes for the running request after this returns; its
    // handle is only set aside (the transport is not called: the caller may
    // hold locks a completion takes while the transport holds its own).
    void cancel();
    // Destroys the handles set aside; called holding none of the
    // diagnostics' locks but the recorder's lifecycle lock.
    void releaseDetached();
    void reopen();
    // Waits until no completion is running.
    void waitIdle();
    HttpConnectionProvider* client() const { return m_Client; }

private:
    struct Ticket;
    static void Callback(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                         const char* contentEncoding, int32_t error, void* userData);

    HttpConnectionProvider* m_Client;
    bool m_OwnsClient;
    Completion m_Completion = nullptr;
    void* m_Context = nullptr;
    KitMutex m_Lock;  // the request lock: a leaf
    KitCondition m_Idle;
    ARHttpRequest_t* m_Handle = nullptr;
    Ticket* m_Ticket = nullptr;
    KitVector<Ticket*> m_Detached;  // their handles to destroy
    int32_t m_InCompletion = 0;
    bool m_Closed = false;
};

// Delivers closed log files newest first. start and pause come from the
// recorder (holding its lock); the completion from the HTTP thread.
class DiagUploader
{
public:
    // Finish codes.
    static constexpr int32_t kFinishedAll = 0;
    static constexpr int32_t kFinishedQuota = 2;
    static constexpr int32_t kFinishedFailed = 3;
    static constexpr int32_t kFinishedRetryFailed = 4;

    // A null request: one is made (with a default client) at the first
    // upload and owned.
    DiagUploader(const AnalyticsConfig& config, DiagRecorder* recorder, DiagUploadRequest* request);
    virtual ~DiagUploader();
    DiagUploader(const DiagUploader&) = delete;
    DiagUploader& operator=(const DiagUploader&) = delete;

    // Called with the uploader's lock held, from its states.
    virtual void setFiles(const KitVector<KitString>& files);
    virtual bool startUpload();
    virtual void cancel();

    // Event 0 with the storage's closed files, event 1.
    void start(const KitVector<KitString>& closedFiles);
    void pause();
    // Destroys the request handles a cancel set aside (see DiagUploadRequest).
    void settle();
    const char* stateName();
    int32_t lastResult();
    // The month's counts as last stored.
    void counts(int32_t& month, uint32_t& cellular, uint32_t& all);

    // For the states: the delivered files go to the recorder for deletion
    // once the uploader's lock is released.
    void takeDeliveredForDeletion();
    static DiagUploader* dispatching();
    UploaderState* readyState() { return &m_Ready; }
    UploaderState* inProgressState() { return &m_InProgress; }

private:
    static void Completed(int32_t result, void* context);
    void complete(int32_t result);
    void dispatchLocked(int32_t event, const KitVector<KitString>* files, int32_t code);
    void readUploadState();
    void writeUploadState();
    bool quotaAllows();
    // The network status: -1 unknown, else bit 0 reachable, bit 1 Wi-Fi.
    int32_t networkStatus();
    // Passes over files that cannot be read; false when none is left.
    bool skipUnreadable();
    // The current file's size counted (and written) before it is sent, and
    // the count given back when it is not delivered.
    void reserve(uint64_t size);
    void giveBack();
    bool sendCurrent(uint32_t delayMilliseconds);

    const AnalyticsConfig& m_Config;
    DiagRecorder* m_Recorder;
    int32_t m_Month = 0;
    uint32_t m_Cellular = 0;
    uint32_t m_All = 0;
    KitMutex m_Lock;  // the uploader lock: after the recorder's, before the request's
    DiagUploadRequest* m_Request;
    bool m_OwnsRequest;
    int32_t m_LastResult = -1;
    KitString m_Current;
    KitVector<KitString> m_Files;
    KitVector<KitString> m_Delivered;
    KitVector<KitString> m_Skipped;  // listed, gone or unreadable when their turn came
    KitVector<KitString> m_ToDelete;
    uint64_t m_ReservedAll = 0;  // the count of the file being sent
    uint64_t m_ReservedCellular = 0;
    KitTimestamp m_SendsAt;  // when the file being sent leaves its start delay
    int32_t m_Retries = 0;
    UploaderReadyState m_Ready;
    UploaderInProgressState m_InProgress;
    UploaderState* m_State = &m_Ready;
    int (*m_NetworkStatus)(uint8_t*) = nullptr;
};
}

#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

struct PLFile;

namespace VRIX
{
class StoragePath;

// The kit's one message sink. A message goes to the log file when a log path
// is set (opened for appending on the first message, created when missing),
// else to the platform log with the tag "AR" when the console flag is set;
// never to both. A file that cannot be opened sends the message to the
// console path. The logger never fails its caller.
//
// Threshold and flags are atomics read once per message; the log path and
// file are under the file lock (a leaf), which is held for the whole write
// of one message, so its opening and closing are serialised.
class KitLogger
{
public:
    // Levels as passed to the platform log.
    static constexpr int32_t kError = 1;
    static constexpr int32_t kWarning = 2;
    static constexpr int32_t kInfo = 4;
    // Flag bits: a local timestamp before each message; output to the
    // platform log when no log file is in use.
    static constexpr uint32_t kFlagTimestamp = 1;
    static constexpr uint32_t kFlagConsole = 2;
    // Characters a formatted message keeps.
    static constexpr int kFormatLimit = 1023;

    // The process-wide logger, made with the defaults on first use
    // (threshold 3, both flags, no path); destroyed at process exit.
    static KitLogger& instance();
    ~KitLogger();

    // Level 1, written when the threshold is at least 1.
    void error(const char* message);
    void errorf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Level 2, written when the threshold is at least 2.
    void warning(const char* message);
    void warningf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Level 4, written when the threshold is at least 3.
    void info(const char* message);
    void infof(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The common output step: "timestamp: message\n" (or "message\n") to the
    // file or the platform log.
    void write(int32_t level, const char* message);

    // Sets the mask's bits when on, clears them otherwise.
    void setFlags(uint32_t mask, bool on);
    uint32_t flags() const { return m_Flags.load(std::memory_order_relaxed); }
    // 0 logs nothing, 1 errors, 2 errors and warnings, 3 and above everything.
    void setThreshold(int32_t threshold) { m_Threshold.store(threshold, std::memory_order_relaxed); }
    int32_t threshold() const { return m_Threshold.load(std::memory_order_relaxed); }
    // An empty path sends messages to the console again; an open file is
    // closed first.
    void setLogPath(const StoragePath& path);
    // When on, the file is closed after every message and reopened for the next.
    void setCloseAfterWrite(bool on);
    // Flushes and closes an open log file; nothing otherwise.
    void closeFile();
    bool isFileOpen();

private:
    KitLogger() = default;
    void writeFormatted(int32_t level, int32_t minimumThreshold, const char* format, va_list arguments)
        __attribute__((format(printf, 4, 0)));
    // With the file lock held: the open file, opened on demand; null when none.
    PLFile* openFileLocked();

    std::atomic<int32_t> m_Threshold{3};
    std::atomic<uint32_t> m_Flags{kFlagTimestamp | kFlagConsole};
    KitMutex m_FileLock;
    KitString m_PathText;
    int32_t m_PathType = 0;
    PLFile* m_File = nullptr;
    bool m_CloseAfterWrite = false;
};

// The local time as "%Y-%m-%d %H:%M:%S"; the string is left unchanged when the
// local time is unavailable.
void GetLocalTimestampString(KitString& out);

// ---- the states of the telemetry logger and uploader ---------------------------
//
// Stateless objects, one class per state, naming the states of the kit's
// telemetry service. Their event handlers belong to that service, which
// installs them at start-up (SetTelemetryStateHandlers); until then a state
// handles an event by answering itself.

class LoggerState
{
public:
    virtual ~LoggerState() = default;
    // Passes 0 and 0 on.
    virtual LoggerState* handleEvent(int32_t event) { return handleEvent(event, nullptr, 0); }
    // Event 0 start, 1 pause, 2 stop, 3 write (with bytes and count): the next state.
    virtual LoggerState* handleEvent(int32_t event, const void* bytes, uint64_t count);
    virtual KitString name() const = 0;
    virtual bool isActive() const = 0;
};

class LoggerInactiveState final : public LoggerState
{
public:
    using LoggerState::handleEvent;
    KitString name() const override { return KitString("LOGGER_INACTIVE"); }
    bool isActive() const override { return false; }
};

class LoggerActiveState final : public LoggerState
{
public:
    using LoggerState::handleEvent;
    KitString name() const override { return KitString("LOGGER_ACTIVE"); }
    bool isActive() const override { return true; }
};

class UploaderState
{
public:
    virtual ~UploaderState() = default;
    // Passes no list and code -1 on.
    virtual UploaderState* handleEvent(int32_t event) { return handleEvent(event, nullptr, -1); }
    // Passes the list and code -1 on.
    virtual UploaderState* handleEvent(int32_t event, const KitVector<KitString>* files)
    {
        return handleEvent(event, files, -1);
    }
    // Event 0 start, 1 pause, 2 finished (with the delivered files and the
    // finish code): the next state.
    virtual UploaderState* handleEvent(int32_t event, const KitVector<KitString>* files, int32_t code);
    virtual KitString name() const = 0;
};

class UploaderReadyState final : public UploaderState
{
public:
    using UploaderState::handleEvent;
    KitString name() const override { return KitString("UPLOADER_READY"); }
};

class UploaderInProgressState final : public UploaderState
{
public:
    using UploaderState::handleEvent;
    KitString name() const override { return KitString("UPLOADER_IN_PROGRESS"); }
};

using LoggerStateHandler = LoggerState* (*)(LoggerState& state, int32_t event, const void* bytes, uint64_t count);
using UploaderStateHandler = UploaderState* (*)(UploaderState& state, int32_t event,
                                                const KitVector<KitString>* files, int32_t code);
// Installed by the telemetry service at start-up (null: the state answers
// itself); read by every event.
void SetTelemetryStateHandlers(LoggerStateHandler logger, UploaderStateHandler uploader);
}

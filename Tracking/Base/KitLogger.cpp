#include "Tracking/Base/KitLogger.h"

#include <cstdio>
#include <ctime>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

namespace VRIX
{
KitLogger& KitLogger::instance()
{
    static KitLogger logger;
    return logger;
}

KitLogger::~KitLogger()
{
    closeFile();
}

void KitLogger::error(const char* message)
{
    if (threshold() >= 1)
        write(kError, message);
}

void KitLogger::warning(const char* message)
{
    if (threshold() >= 2)
        write(kWarning, message);
}

void KitLogger::info(const char* message)
{
    if (threshold() >= 3)
        write(kInfo, message);
}

void KitLogger::writeFormatted(int32_t level, int32_t minimumThreshold, const char* format, va_list arguments)
{
    if (threshold() < minimumThreshold || format == nullptr)
        return;
    char text[kFormatLimit + 1];
    if (std::vsnprintf(text, sizeof(text), format, arguments) < 0)
        return;
    write(level, text);
}

void KitLogger::errorf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeFormatted(kError, 1, format, arguments);
    va_end(arguments);
}

void KitLogger::warningf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeFormatted(kWarning, 2, format, arguments);
    va_end(arguments);
}

void KitLogger::infof(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeFormatted(kInfo, 3, format, arguments);
    va_end(arguments);
}

PLFile* KitLogger::openFileLocked()
{
    if (m_File == nullptr && !m_PathText.empty())
    {
        ResolvedStoragePath resolved;
        // A file of the automatic type that is nowhere yet is made as given.
        bool found = ResolveStoragePath(StoragePath(m_PathText, m_PathType), resolved);
        if (!found && m_PathType == kStorageAuto)
            found = ResolveStoragePath(StoragePath(m_PathText, kStorageFull), resolved);
        if (found)
        {
            PLLocation location;
            const PLLocatedPath located = ToLocatedPath(resolved, location);
            m_File = PLFileOpen(&located, kPLFileAppend | kPLFileCreate);
            if (m_File == nullptr)
                PLGetLastError();
        }
    }
    return m_File;
}

void KitLogger::write(int32_t level, const char* message)
{
    const uint32_t flags = m_Flags.load(std::memory_order_relaxed);
    if (message == nullptr)
        message = "";
    KitString timestamp;
    if ((flags & kFlagTimestamp) != 0)
        GetLocalTimestampString(timestamp);
    {
        KitLockGuard<KitMutex> guard(m_FileLock);
        if (PLFile* file = openFileLocked())
        {
            // One formatted write per message.
            KitString line;
            if ((flags & kFlagTimestamp) != 0)
                line.formatGrowing("%s: %s\n", timestamp.c_str(), message);
            else
                line.formatGrowing("%s\n", message);
            if (!line.empty())
                PLFileWrite(file, line.c_str(), 1, static_cast<size_t>(line.length()));
            PLGetLastError();
            if (m_CloseAfterWrite)
            {
                PLFileClose(m_File);
                m_File = nullptr;
            }
            return;
        }
    }
    if ((flags & kFlagConsole) == 0)
        return;
    if ((flags & kFlagTimestamp) != 0)
        PLLog(level, "AR", "%s: %s\n", timestamp.c_str(), message);
    else
        PLLog(level, "AR", "%s\n", message);
}

void KitLogger::setFlags(uint32_t mask, bool on)
{
    if (on)
        m_Flags.fetch_or(mask, std::memory_order_relaxed);
    else
        m_Flags.fetch_and(~mask, std::memory_order_relaxed);
}

void KitLogger::setLogPath(const StoragePath& path)
{
    KitLockGuard<KitMutex> guard(m_FileLock);
    if (m_File != nullptr)
    {
        PLFileClose(m_File);
        m_File = nullptr;
    }
    m_PathText = path.path();
    m_PathType = path.getStorageType();
}

void KitLogger::setCloseAfterWrite(bool on)
{
    KitLockGuard<KitMutex> guard(m_FileLock);
    m_CloseAfterWrite = on;
}

void KitLogger::closeFile()
{
    KitLockGuard<KitMutex> guard(m_FileLock);
    if (m_File == nullptr)
        return;
    PLFileFlush(m_File);
    PLFileClose(m_File);
    m_File = nullptr;
}

bool KitLogger::isFileOpen()
{
    KitLockGuard<KitMutex> guard(m_FileLock);
    return m_File != nullptr;
}

void GetLocalTimestampString(KitString& out)
{
    const time_t now = std::time(nullptr);
    tm local{};
    char text[64];
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return;
    out = text;
}

// ---- telemetry states ---------------------------------------------------------------

namespace
{
std::atomic<LoggerStateHandler> g_LoggerHandler{nullptr};
std::atomic<UploaderStateHandler> g_UploaderHandler{nullptr};
}

void SetTelemetryStateHandlers(LoggerStateHandler logger, UploaderStateHandler uploader)
{
    g_LoggerHandler.store(logger, std::memory_order_release);
    g_UploaderHandler.store(uploader, std::memory_order_release);
}

LoggerState* LoggerState::handleEvent(int32_t event, const void* bytes, uint64_t count)
{
    const LoggerStateHandler handler = g_LoggerHandler.load(std::memory_order_acquire);
    return handler != nullptr ? handler(*this, event, bytes, count) : this;
}

UploaderState* UploaderState::handleEvent(int32_t event, const KitVector<KitString>* files, int32_t code)
{
    const UploaderStateHandler handler = g_UploaderHandler.load(std::memory_order_acquire);
    return handler != nullptr ? handler(*this, event, files, code) : this;
}
}

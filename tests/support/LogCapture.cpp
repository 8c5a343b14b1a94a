#include "tests/support/LogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Runtime/Logging/LogHooks.h"

namespace orvex::test
{
namespace
{
// One lock guards the active capture and every capture's entries. A print on
// another thread finds the capture and records into it under this lock, so a
// capture that ends on the main thread (its destructor takes the lock) is
// never written after it is gone: a later print finds the previous capture.
std::mutex g_CaptureLock;
LogCapture* g_ActiveCapture = nullptr;
}

struct LogCaptureAccess
{
    static int Hook(int channel, const char* format, va_list args)
    {
        va_list copy;
        va_copy(copy, args);
        char small[1024];
        const int length = vsnprintf(small, sizeof(small), format, copy);
        va_end(copy);
        std::string text;
        if (length >= 0 && static_cast<size_t>(length) < sizeof(small))
            text.assign(small, static_cast<size_t>(length));
        else if (length >= 0)
        {
            text.resize(static_cast<size_t>(length) + 1);
            vsnprintf(&text[0], text.size(), format, args);
            text.resize(static_cast<size_t>(length));
        }
        std::lock_guard<std::mutex> lock(g_CaptureLock);
        LogCapture* capture = g_ActiveCapture;
        if (capture == nullptr)
            return 1;
        capture->m_Entries.push_back({channel, std::move(text)});
        return capture->m_PassThrough ? 1 : 0;
    }

    static void EntryHook(const ::LogEntry& entry)
    {
        std::lock_guard<std::mutex> lock(g_CaptureLock);
        if (LogCapture* capture = g_ActiveCapture)
            capture->m_LogEntries.push_back({entry.message, entry.stackTrace, entry.rawStackTrace, entry.file,
                                             entry.errorNumber, entry.line, entry.mode, entry.instanceID,
                                             entry.identifier});
    }
};

LogCapture::LogCapture(bool passThrough)
    : m_PassThrough(passThrough)
    , m_PreviousHook(reinterpret_cast<void*>(GetConsolePrintHook()))
    , m_PreviousEntryHook(reinterpret_cast<void*>(GetLogEntryHook()))
{
    {
        std::lock_guard<std::mutex> lock(g_CaptureLock);
        m_PreviousCapture = g_ActiveCapture;
        g_ActiveCapture = this;
    }
    SetConsolePrintHook(&LogCaptureAccess::Hook);
    SetLogEntryHook(&LogCaptureAccess::EntryHook);
}

LogCapture::~LogCapture()
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    g_ActiveCapture = m_PreviousCapture;
    // A print that already picked this hook up finds the previous capture
    // (or none, and prints) once the lock is released.
    SetConsolePrintHook(reinterpret_cast<ConsolePrintHook>(m_PreviousHook));
    SetLogEntryHook(reinterpret_cast<LogEntryHook>(m_PreviousEntryHook));
}

std::vector<LogCapture::Entry> LogCapture::Entries() const
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    return m_Entries;
}

size_t LogCapture::Count() const
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    return m_Entries.size();
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    m_Entries.clear();
    m_LogEntries.clear();
}

std::vector<LogCapture::LogEntry> LogCapture::LogEntries() const
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    return m_LogEntries;
}

std::vector<LogCapture::LogEntry> LogCapture::LogEntriesContaining(const std::string& fragment) const
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    std::vector<LogEntry> found;
    for (const LogEntry& e : m_LogEntries)
        if (e.message.find(fragment) != std::string::npos)
            found.push_back(e);
    return found;
}

size_t LogCapture::CountContaining(const std::string& fragment) const
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    size_t count = 0;
    for (const Entry& e : m_Entries)
        if (e.text.find(fragment) != std::string::npos)
            ++count;
    return count;
}

std::string LogCapture::AllText() const
{
    std::lock_guard<std::mutex> lock(g_CaptureLock);
    std::string all;
    for (const Entry& e : m_Entries)
        all += e.text;
    return all;
}
}

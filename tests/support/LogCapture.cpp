#include "tests/support/LogCapture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Runtime/Logging/LogHooks.h"

namespace orvex::test
{
namespace
{
LogCapture* g_ActiveCapture = nullptr;
// Prints come from any thread.
std::mutex g_CaptureLock;
}

struct LogCaptureAccess
{
    static int Hook(int channel, const char* format, va_list args)
    {
        LogCapture* capture = g_ActiveCapture;
        if (capture == nullptr)
            return 1;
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
        capture->m_Entries.push_back({channel, std::move(text)});
        return capture->m_PassThrough ? 1 : 0;
    }
};

LogCapture::LogCapture(bool passThrough)
    : m_PassThrough(passThrough)
    , m_PreviousHook(reinterpret_cast<void*>(GetConsolePrintHook()))
    , m_PreviousCapture(g_ActiveCapture)
{
    g_ActiveCapture = this;
    SetConsolePrintHook(&LogCaptureAccess::Hook);
}

LogCapture::~LogCapture()
{
    g_ActiveCapture = m_PreviousCapture;
    SetConsolePrintHook(reinterpret_cast<ConsolePrintHook>(m_PreviousHook));
}

size_t LogCapture::CountContaining(const std::string& fragment) const
{
    size_t count = 0;
    for (const Entry& e : m_Entries)
        if (e.text.find(fragment) != std::string::npos)
            ++count;
    return count;
}

std::string LogCapture::AllText() const
{
    std::string all;
    for (const Entry& e : m_Entries)
        all += e.text;
    return all;
}
}

#pragma once
#include <string>
#include <vector>

namespace orvex::test
{
// Hooks the console printer for its lifetime and records every print as
// (channel, text), from whichever thread prints; and every log entry as the
// log emitted it (message, both stack traces, mode, context object, ...). By
// default the prints are kept off standard output.
class LogCapture
{
public:
    struct Entry
    {
        int channel;
        std::string text;
    };

    struct LogEntry
    {
        std::string message;
        std::string stackTrace;
        std::string rawStackTrace;
        std::string file;
        int errorNumber;
        int line;
        int mode;
        int instanceID;
        int identifier;
    };

    explicit LogCapture(bool passThrough = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy: other threads may print meanwhile.
    std::vector<Entry> Entries() const;
    size_t Count() const;
    // Number of prints whose text contains the fragment.
    size_t CountContaining(const std::string& fragment) const;
    bool Contains(const std::string& fragment) const { return CountContaining(fragment) != 0; }
    // Every recorded text, joined.
    std::string AllText() const;
    // The log entries, and those whose message contains the fragment.
    std::vector<LogEntry> LogEntries() const;
    std::vector<LogEntry> LogEntriesContaining(const std::string& fragment) const;
    void Clear();

private:
    friend struct LogCaptureAccess;
    // Guarded by the one lock of all captures (LogCapture.cpp), which also
    // keeps a capture alive while another thread's print is recorded.
    std::vector<Entry> m_Entries;
    std::vector<LogEntry> m_LogEntries;
    bool m_PassThrough;
    void* m_PreviousHook;
    void* m_PreviousEntryHook;
    LogCapture* m_PreviousCapture;
};
}

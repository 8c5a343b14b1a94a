#pragma once
#include <string>
#include <vector>

namespace orvex::test
{
// Hooks the console printer for its lifetime and records every print as
// (channel, text). By default the prints are kept off standard output.
class LogCapture
{
public:
    struct Entry
    {
        int channel;
        std::string text;
    };

    explicit LogCapture(bool passThrough = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Entry>& Entries() const { return m_Entries; }
    size_t Count() const { return m_Entries.size(); }
    // Number of prints whose text contains the fragment.
    size_t CountContaining(const std::string& fragment) const;
    bool Contains(const std::string& fragment) const { return CountContaining(fragment) != 0; }
    // Every recorded text, joined.
    std::string AllText() const;
    void Clear() { m_Entries.clear(); }

private:
    friend struct LogCaptureAccess;
    std::vector<Entry> m_Entries;
    bool m_PassThrough;
    void* m_PreviousHook;
    LogCapture* m_PreviousCapture;
};
}

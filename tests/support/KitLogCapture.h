#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"

namespace orvex::test
{
// Takes the tracking kit's console lines (PLLog) for its lifetime and keeps
// them as (level, line), off standard error. Lines may come from any thread.
class KitLogCapture
{
public:
    struct Line
    {
        int level;
        std::string text;
    };

    KitLogCapture()
    {
        Active().store(this);
        m_Previous = PLSetLogSink(&Sink);
    }
    ~KitLogCapture()
    {
        PLSetLogSink(m_Previous);
        Active().store(nullptr);
    }
    KitLogCapture(const KitLogCapture&) = delete;
    KitLogCapture& operator=(const KitLogCapture&) = delete;

    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }

private:
    static std::atomic<KitLogCapture*>& Active()
    {
        static std::atomic<KitLogCapture*> active{nullptr};
        return active;
    }
    static void Sink(int32_t level, const char* line)
    {
        if (KitLogCapture* capture = Active().load())
        {
            std::lock_guard<std::mutex> lock(capture->m_Mutex);
            capture->m_Lines.push_back(Line{level, line});
        }
    }

    mutable std::mutex m_Mutex;
    std::vector<Line> m_Lines;
    PLLogSink m_Previous;
};
}

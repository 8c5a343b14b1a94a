#pragma once
// Counts the completions of asynchronous service requests (they come on the
// HTTP worker) for the test thread to wait on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Tracking/Base/HttpClient.h"

namespace orvex::test
{
class CompletionCounter : public VRIX::HttpCompletionObserver
{
public:
    void completed(int32_t status, const uint8_t*, uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Count;
        m_Status = status;
        m_Changed.notify_all();
    }
    // The status of the count-th completion; -1 when it did not come in time.
    int32_t WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_Count >= count; }))
            return -1;
        return m_Status;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Count = 0;
    int32_t m_Status = 0;
};
}

#pragma once
// A connection provider that passes every call to the platform's requests
// and notes, for each request a client makes through it, the response limit
// the client set on the transfer and how the transfer ended (the status,
// the error flag and the body's length as the callback got them). Header
// only.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Tracking/Base/HttpClient.h"

namespace orvex::test
{
class TransferProbe : public VRIX::HttpConnectionProvider
{
public:
    struct Transfer
    {
        uint64_t limit = 0;  // 0: none set (the platform's default)
        bool ended = false;
        int32_t status = 0;
        int32_t error = 0;
        uint64_t length = 0;
    };

    ~TransferProbe() override
    {
        for (auto& entry : m_Calls)
            delete entry.second;
    }

    ARHttpRequest_t* create(const char* url, uint32_t method, uint32_t timeoutMilliseconds,
                            uint32_t delayMilliseconds, PLHttpCallback callback, void* userData) override
    {
        auto* call = new Call{this, callback, userData, 0};
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            call->index = m_Transfers.size();
            m_Transfers.emplace_back();
        }
        ARHttpRequest_t* request =
            HttpConnectionProvider::create(url, method, timeoutMilliseconds, delayMilliseconds, &Ended, call);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (request == nullptr)
            delete call;
        else
            m_Calls[request] = call;
        return request;
    }
    int destroy(ARHttpRequest_t* request) override
    {
        // Waits for a callback of the request in progress: its call record
        // is freed after.
        const int result = HttpConnectionProvider::destroy(request);
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Calls.find(request);
        if (found != m_Calls.end())
        {
            m_Retired.push_back(found->second);
            m_Calls.erase(found);
        }
        return result;
    }
    int setResponseLimit(ARHttpRequest_t* request, uint64_t bytes) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            const auto found = m_Calls.find(request);
            if (found != m_Calls.end())
                m_Transfers[found->second->index].limit = bytes;
        }
        return HttpConnectionProvider::setResponseLimit(request, bytes);
    }

    // The first transfer that ends, waited for up to 30 s; ended false when
    // none did.
    Transfer firstEnded()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        Transfer found;
        m_Changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const Transfer& transfer : m_Transfers)
                if (transfer.ended)
                {
                    found = transfer;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    struct Call
    {
        TransferProbe* probe;
        PLHttpCallback callback;
        void* userData;
        size_t index;
    };
    // Noted before the client's callback, which may destroy its own request.
    static void Ended(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                      const char* contentEncoding, int32_t error, void* userData)
    {
        const Call call = *static_cast<Call*>(userData);
        {
            std::lock_guard<std::mutex> lock(call.probe->m_Mutex);
            Transfer& transfer = call.probe->m_Transfers[call.index];
            transfer.ended = true;
            transfer.status = status;
            transfer.error = error;
            transfer.length = length;
            call.probe->m_Changed.notify_all();
        }
        if (call.callback != nullptr)
            call.callback(status, body, length, contentType, contentEncoding, error, call.userData);
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Transfer> m_Transfers;
    std::map<ARHttpRequest_t*, Call*> m_Calls;
    std::vector<Call*> m_Retired;  // freed with the probe
};
}

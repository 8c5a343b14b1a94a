#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/CloudWebServices/WebRequestJob.h"

// The platform request object of the cloud services: Platform/Net's
// blocking transfer, run to its end on the web queue's thread when the
// request starts (a body makes it a POST). Answers are capped: a body past
// the cap is refused, and the request fails. A request that was started is
// done at once.
class BlockingWebRequest : public OrvexEngine::CloudWebService::IPlatformWebRequest
{
public:
    // 16 MiB for fetched documents, 64 KiB for the answers to posts.
    static constexpr uint64_t kDocumentBodyCap = uint64_t(16) << 20;
    static constexpr uint64_t kPostAnswerCap = uint64_t(64) << 10;

    // The cap of answers to requests without a body (documents), and the
    // cap of answers to posts.
    BlockingWebRequest(uint64_t documentCap, uint64_t postAnswerCap, int64_t timeoutMilliseconds = 60000)
        : m_DocumentCap(documentCap), m_PostAnswerCap(postAnswerCap), m_TimeoutMilliseconds(timeoutMilliseconds)
    {
    }

    void Close() override;
    bool Start(const std::string& url, const OrvexEngine::CloudWebService::WebHeaderMap& headers,
               const uint8_t* body, size_t bodySize) override;
    bool IsDone() override { return m_Done; }
    std::vector<uint8_t> TakeResponseBody() override;
    // Success: an answer with a 2xx status. The fields by name (a repeated
    // name keeps its first value).
    bool GetResponseHeadersAndStatus(OrvexEngine::CloudWebService::WebHeaderMap& headers,
                                     int32_t& statusCode) override;
    // Ends a transfer in progress soon (from any thread).
    void Cancel() { m_Cancelled.store(true); }

private:
    uint64_t m_DocumentCap;
    uint64_t m_PostAnswerCap;
    int64_t m_TimeoutMilliseconds;
    std::atomic<bool> m_Cancelled{false};
    bool m_Done = false;
    bool m_Answered = false;
    int32_t m_Status = 0;
    OrvexEngine::CloudWebService::WebHeaderMap m_Headers;
    std::vector<uint8_t> m_Body;
};

#include "Runtime/CloudWebServices/BlockingWebRequest.h"

#include "Platform/Net/URLConnection.h"

void BlockingWebRequest::Close()
{
    m_Done = false;
    m_Answered = false;
    m_Status = 0;
    m_Headers.clear();
    m_Body.clear();
}

bool BlockingWebRequest::Start(const std::string& url, const OrvexEngine::CloudWebService::WebHeaderMap& headers,
                               const uint8_t* body, size_t bodySize)
{
    Close();
    orvex::net::URLRequest request;
    request.url = url;
    if (request.url.empty())
        return false;
    request.method = bodySize > 0 ? "POST" : "GET";
    for (const auto& header : headers)
        request.headers.Set(header.first, header.second);
    if (body != nullptr && bodySize > 0)
        request.body.assign(body, body + bodySize);
    const orvex::net::BlockingTransferResult result = orvex::net::PerformBlockingTransfer(
        request, m_TimeoutMilliseconds, [this] { return m_Cancelled.load(); },
        bodySize > 0 ? m_PostAnswerCap : m_DocumentCap);
    m_Done = true;
    m_Answered = result.outcome == orvex::net::BlockingTransferResult::kCompleted;
    // An answer whose body was refused (past the cap) is no answer.
    m_Status = m_Answered ? result.statusCode : 0;
    for (const auto& field : result.headers.Fields())
        m_Headers.emplace(field.first, field.second);
    if (m_Answered)
        m_Body = result.body;
    return true;
}

std::vector<uint8_t> BlockingWebRequest::TakeResponseBody()
{
    return std::move(m_Body);
}

bool BlockingWebRequest::GetResponseHeadersAndStatus(OrvexEngine::CloudWebService::WebHeaderMap& headers,
                                                     int32_t& statusCode)
{
    headers = m_Headers;
    statusCode = m_Status;
    return m_Answered && m_Status >= 200 && m_Status < 300;
}

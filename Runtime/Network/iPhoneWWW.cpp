/*
 * Implements the web request on top of the shell's connection delegate. The received bytes and the
 * address stay with the delegate and are fetched through the shell's function table on demand,
 * while the shell's callbacks update the progress, error and completion state kept here. Each
 * arrival, and the end of the transfer, also passes on to the web-stream feeding, which reads the
 * bytes back through GetPartialData.
 */
#include "Runtime/Network/iPhoneWWW.h"

#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/AssetBundles/WebStreamHeader.h"
#include "Runtime/Network/WebRequestShell.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "Runtime/Utilities/Word.h"

// The start time is the base for the rate in EstimateSecondsRemaining.
iPhoneWWW::iPhoneWWW(bool cached, uint64_t hashLow, uint64_t hashHigh, uint32_t expectedCRC)
    : WWW(cached, hashLow, hashHigh, expectedCRC), m_StartTime(GetTimeSinceStartup())
{
}

iPhoneWWW::~iPhoneWWW()
{
    // The delegate forgets this request before it goes: no late call reaches it.
    if (m_Delegate)
    {
        if (const WebRequestShellFunctions* shell = GetWebRequestShellFunctions())
            shell->destroy(m_Delegate);
        m_Delegate = nullptr;
    }
}

const uint8_t* iPhoneWWW::GetData()
{
    const WebRequestShellFunctions* shell = GetWebRequestShellFunctions();
    // Without a shell or a delegate the data is null and GetDataSize gives 0, so a request that
    // never started reads as empty.
    return shell && m_Delegate ? shell->dataBytes(m_Delegate) : nullptr;
}

const uint8_t* iPhoneWWW::GetPartialData()
{
    return GetData();
}

int iPhoneWWW::GetDataSize()
{
    const WebRequestShellFunctions* shell = GetWebRequestShellFunctions();
    return shell && m_Delegate ? shell->dataLength(m_Delegate) : 0;
}

int iPhoneWWW::GetPartialDataSize()
{
    return GetDataSize();
}

double iPhoneWWW::GetSecondsRemaining()
{
    // The estimate dates from the last OnReceived; it does not count down between arrivals.
    return m_Done ? 0.0 : m_SecondsRemaining;
}

void iPhoneWWW::Abort()
{
    if (m_Done)
        return;
    const WebRequestShellFunctions* shell = GetWebRequestShellFunctions();
    if (shell && m_Delegate)
        shell->abort(m_Delegate);
}

float iPhoneWWW::GetProgress()
{
    // A failed request also reports 1, since every ending sets m_Done.
    if (m_Done)
        return 1.0f;
    // Without an expected length there is nothing to divide by. Otherwise 300 of 1200 bytes gives
    // 0.25.
    if (m_ExpectedLength == 0)
        return 0.0f;
    return static_cast<float>(GetDataSize()) / static_cast<float>(m_ExpectedLength);
}

float iPhoneWWW::GetUploadProgress()
{
    // A response implies that sending is over, so this reaches 1 even if no OnSent ever came.
    return m_ResponseReceived ? 1.0f : static_cast<float>(m_UploadProgress);
}

const char* iPhoneWWW::GetErrorText()
{
    // A transfer error first; else the stream's own (a refused CRC, a damaged
    // container), which the script would otherwise never learn of.
    if (!m_PhoneErrorText.empty())
        return m_PhoneErrorText.c_str();
    return WWW::GetErrorText();
}

std::string iPhoneWWW::GetURL()
{
    const WebRequestShellFunctions* shell = GetWebRequestShellFunctions();
    const char* url = shell && m_Delegate ? shell->url(m_Delegate) : nullptr;
    // A std::string must not be built from a null pointer, hence the fallback.
    return url ? url : "";
}

std::string iPhoneWWW::GetResponseHeaderText()
{
    return m_PhoneResponseHeaderText;
}

void iPhoneWWW::CompleteWebStream()
{
    if (m_WebStream)
        m_WebStream->WaitForCompletion();
}

uint64_t iPhoneWWW::GetExpectedSize()
{
    if (m_ExpectedLength != 0)
        return m_ExpectedLength;
    // When the response gave no length, the container's own header supplies it once the stream has
    // read past it. The result is 0 while neither is known.
    if (m_WebStream && m_WebStream->IsHeaderSkipped())
        return m_WebStream->GetHeader().completeFileSize;
    return 0;
}

void iPhoneWWW::OnHTTPError(int status, const char* statusText)
{
    // Gives text such as "404: Not Found", which GetErrorText then prefers over any stream error.
    m_PhoneErrorText = Format("%d: %s", status, statusText ? statusText : "");
    m_Done = true;
}

void iPhoneWWW::OnResponse(int status, uint32_t expectedLength, const char* headerText)
{
    m_ResponseReceived = true;
    m_ExpectedLength = expectedLength;
    // A null header text keeps what was stored before.
    if (headerText)
        m_PhoneResponseHeaderText = headerText;
}

void iPhoneWWW::OnReceived(int32_t received, int32_t expected)
{
    m_SecondsRemaining = EstimateSecondsRemaining(received, expected, m_StartTime);
    FeedWebStream(false);
}

void iPhoneWWW::OnFinished()
{
    m_Done = true;
    // True where OnReceived passes false: no more bytes will follow, and the stream has to learn
    // that even if none are left to hand over.
    FeedWebStream(true);
}

void iPhoneWWW::OnFailed(const char* errorText)
{
    m_PhoneErrorText = errorText ? errorText : "";
    m_Done = true;
    FeedWebStream(true);
}

void iPhoneWWW::OnSent(uint32_t written, uint32_t expected)
{
    // Both counts become floats first, as integer division would give 0 until the end; 512 of 2048
    // gives 0.25.
    m_UploadProgress = static_cast<float>(written) / static_cast<float>(expected);
}

// ---- the shell's callbacks ---------------------------------------------------------------------

void OrvexWebRequestHTTPError(void* request, int status, const char* statusText)
{
    // The cast is valid because WWW::Create hands the shell an iPhoneWWW pointer. Passing a
    // pointer to the base class as void* instead would break this and the callbacks below.
    static_cast<iPhoneWWW*>(request)->OnHTTPError(status, statusText);
}

void OrvexWebRequestResponse(void* request, int status, uint32_t expectedLength, const char* headerText)
{
    static_cast<iPhoneWWW*>(request)->OnResponse(status, expectedLength, headerText);
}

void OrvexWebRequestReceived(void* request, int32_t receivedLength, int32_t expectedLength)
{
    static_cast<iPhoneWWW*>(request)->OnReceived(receivedLength, expectedLength);
}

void OrvexWebRequestFinished(void* request)
{
    static_cast<iPhoneWWW*>(request)->OnFinished();
}

void OrvexWebRequestFailed(void* request, const char* errorText)
{
    static_cast<iPhoneWWW*>(request)->OnFailed(errorText);
}

void OrvexWebRequestSent(void* request, uint32_t totalBytesWritten, uint32_t totalBytesExpectedToWrite)
{
    static_cast<iPhoneWWW*>(request)->OnSent(totalBytesWritten, totalBytesExpectedToWrite);
}

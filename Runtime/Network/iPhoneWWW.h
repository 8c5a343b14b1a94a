/*
 * Declares the phone's WWW request, which learns of its transfer through calls from outside. The
 * On... methods take in the response, the bytes received, the bytes sent, failure and finish, and
 * the overrides answer the engine's questions about them. One flag, m_Done, stands behind both
 * IsFinished and IsDownloadFinished, so a caller of either sees the same moment of completion.
 */
#pragma once
#include "Runtime/Network/WWW.h"

// The phone's request: the transfer state that the shell's connection
// delegate reports into, through the flat callbacks of WebRequestShell.h.
class iPhoneWWW : public WWW
{
public:
    iPhoneWWW(bool cached, uint64_t hashLow, uint64_t hashHigh, uint32_t expectedCRC);
    ~iPhoneWWW() override;

    const uint8_t* GetData() override;
    const uint8_t* GetPartialData() override;
    int GetDataSize() override;
    int GetPartialDataSize() override;
    double GetSecondsRemaining() override;
    // Both halves of this pair are empty: partial access takes no lock and leaves nothing to
    // release.
    void BeginPartialDataAccess() override {}
    void EndPartialDataAccess() override {}
    void Abort() override;
    float GetProgress() override;
    float GetUploadProgress() override;
    const char* GetErrorText() override;
    std::string GetURL() override;
    std::string GetResponseHeaderText() override;
    bool IsFinished() override { return m_Done; }
    void CompleteWebStream() override;
    int GetKind() override { return 1; }
    bool IsDownloadFinished() override { return m_Done; }
    void FeedWebStream(bool isDone) { FeedWebStreamBytes(isDone); }
    uint64_t GetExpectedSize();

    void* GetDelegate() const { return m_Delegate; }
    void SetDelegate(void* delegate) { m_Delegate = delegate; }
    bool IsResponseReceived() const { return m_ResponseReceived; }

    // The engine callbacks' effects.
    void OnHTTPError(int status, const char* statusText);
    void OnResponse(int status, uint32_t expectedLength, const char* headerText);
    void OnReceived(int32_t received, int32_t expected);
    void OnFinished();
    void OnFailed(const char* errorText);
    void OnSent(uint32_t written, uint32_t expected);

private:
    // Being void*, it lets plain C++ include this header without the delegate's own type.
    void* m_Delegate = nullptr;
    std::string m_PhoneResponseHeaderText;
    std::string m_PhoneErrorText;
    double m_StartTime;
    double m_SecondsRemaining = 0;
    double m_UploadProgress = 0;
    // Wider than the 32-bit lengths that OnResponse and OnReceived take.
    uint64_t m_ExpectedLength = 0;
    bool m_Done = false;
    bool m_ResponseReceived = false;
};

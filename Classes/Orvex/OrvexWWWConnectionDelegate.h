#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Net/URLConnection.h"

// The shell's URL-connection delegate of one engine web request. It builds the
// request, receives the response and the data on the main thread and reports
// them to the engine through the flat callbacks. It refers to its request by a
// plain pointer that `cleanup` clears, so nothing reaches a destroyed request.
class OrvexWWWConnectionDelegate : public orvex::net::URLConnectionDelegate
{
public:
    // A delegate of the class named by the class-name setting for a UTF-8
    // address (refusing one that is not this class or a subclass of it).
    static OrvexWWWConnectionDelegate* NewDelegateWithCStringURL(const char* url, void* udata);
    static OrvexWWWConnectionDelegate* NewDelegateWithURL(const std::string& url, bool hasURL, void* udata);
    // A request of the provider class named by its setting.
    static orvex::net::URLRequest* NewRequestForHTTPMethod(const std::string& method, const std::string& url,
                                                           const orvex::net::HeaderFields& headers);

    OrvexWWWConnectionDelegate();
    virtual void InitWithURL(const std::string& url, bool hasURL, void* udata);
    // Stores the address's user and password, answers the address without them.
    std::string ExtractUserPassFromUrl(const orvex::net::URL& url);
    // Cancels the connection and drops the data; the request is forgotten.
    void Cleanup();

    void DidReceiveResponse(orvex::net::URLConnection& connection, const orvex::net::URLResponse& response) override;
    void DidReceiveData(orvex::net::URLConnection& connection, const uint8_t* data, size_t length) override;
    void DidFailWithError(orvex::net::URLConnection& connection, const orvex::net::URLError& error) override;
    void DidFinishLoading(orvex::net::URLConnection& connection) override;
    void DidSendBodyData(orvex::net::URLConnection& connection, int64_t bytesWritten, int64_t totalBytesWritten,
                         int64_t totalBytesExpectedToWrite) override;
    orvex::net::ChallengeAnswer WillSendRequestForAuthenticationChallenge(
        orvex::net::URLConnection& connection, const orvex::net::AuthenticationChallenge& challenge) override;
    // Subclass hook: answer a challenge yourself (true: answered).
    virtual bool HandleAuthenticationChallenge(orvex::net::URLConnection& connection,
                                               const orvex::net::AuthenticationChallenge& challenge,
                                               orvex::net::ChallengeAnswer& answer);

    // Properties.
    const std::string& GetURL() const { return m_URL; }
    bool HasURL() const { return m_HasURL; }
    const std::string& GetUser() const { return m_User; }
    const std::string& GetPassword() const { return m_Password; }
    bool HasCredentials() const { return m_HasUser; }
    orvex::net::URLConnection* GetConnection() const { return m_Connection; }
    void SetConnection(orvex::net::URLConnection* connection);
    const std::vector<uint8_t>* GetData() const { return m_HasData ? &m_Data : nullptr; }
    void* GetUData() const { return m_UData; }
    bool ShouldAbort() const { return m_ShouldAbort; }
    void SetShouldAbort(bool abort) { m_ShouldAbort = abort; }
    bool IsCleanedUp() const { return m_CleanedUp; }
    int GetStatus() const { return m_Status; }
    int GetRetryCount() const { return m_RetryCount; }
    uint64_t GetEstimatedLength() const { return m_EstimatedLength; }

protected:
    ~OrvexWWWConnectionDelegate() override;

private:
    void* m_UData = nullptr;
    orvex::net::URLConnection* m_Connection = nullptr;
    std::string m_URL;
    bool m_HasURL = false;
    std::string m_User;
    std::string m_Password;
    bool m_HasUser = false;
    std::string m_ResponseHeader;
    int32_t m_Status = 200;
    uint64_t m_EstimatedLength = 0;
    int32_t m_RetryCount = 0;
    std::vector<uint8_t> m_Data;
    bool m_HasData = false;
    bool m_ShouldAbort = false;
    bool m_CleanedUp = false;
};

// ---- classes by name ----------------------------------------------------------
// Both classes are looked up by name for every request.
extern const char* g_OrvexWWWDelegateClassName;         // "OrvexWWWConnectionDelegate"
extern const char* g_OrvexWWWRequestProviderClassName;  // "OrvexWWWRequestDefaultProvider"

struct OrvexWWWDelegateClass
{
    const char* name;
    const char* superclassName;  // null for the root
    OrvexWWWConnectionDelegate* (*allocate)();
};
struct OrvexWWWRequestProviderClass
{
    const char* name;
    bool conformsToProtocol;
    orvex::net::URLRequest* (*allocRequestForHTTPMethod)(const std::string& method, const std::string& url,
                                                         const orvex::net::HeaderFields& headers);
};
void OrvexRegisterWWWDelegateClass(const OrvexWWWDelegateClass& definition);
void OrvexRegisterWWWRequestProviderClass(const OrvexWWWRequestProviderClass& definition);

// The platform's assertion handler: prints the text and stops the program,
// unless a handler is installed (tests install one that throws).
typedef void (*OrvexAssertionHandler)(const char* text);
void OrvexSetAssertionHandler(OrvexAssertionHandler handler);
void OrvexAssertionFailure(const char* text);

// ---- the flat functions the engine calls ------------------------------------------
OrvexWWWConnectionDelegate* OrvexWebRequestStartGet(void* udata, const orvex::net::HeaderFields& headers,
                                                    const char* url);
OrvexWWWConnectionDelegate* OrvexWebRequestStartPost(void* udata, const orvex::net::HeaderFields& headers,
                                                     const char* url, const void* body, int length);
void OrvexWebRequestDestroy(OrvexWWWConnectionDelegate* delegate);
const uint8_t* OrvexWebRequestDataBytes(OrvexWWWConnectionDelegate* delegate);
int OrvexWebRequestDataLength(OrvexWWWConnectionDelegate* delegate);
const char* OrvexWebRequestURL(OrvexWWWConnectionDelegate* delegate);
void OrvexWebRequestAbort(OrvexWWWConnectionDelegate* delegate);

// Hands the functions above to the engine; the program entry calls it once.
void OrvexRegisterWebRequestFunctions();

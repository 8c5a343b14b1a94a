#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The URL-loading stand-in: connections with delegates over libcurl's multi
// interface. Nothing runs on a thread of its own: the main run loop
// (RunMainLoopOnce) drives the transfers and calls every delegate method, so
// they all arrive on the main thread, in order, and never from inside libcurl.
namespace orvex::net
{
// Reference counting of the platform objects (connections, delegates): a new
// object has one reference, its creator's.
class RefCounted
{
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_acq_rel); }
    void Release()
    {
        if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int GetRefCount() const { return m_RefCount.load(); }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<int> m_RefCount{1};
};

// Header fields in their order; names keep their letter case. Set replaces
// the value of a field of exactly that name, else appends one.
class HeaderFields
{
public:
    typedef std::vector<std::pair<std::string, std::string>> List;

    void Set(const std::string& name, const std::string& value);
    // The value of the field of exactly that name; null when absent.
    const std::string* Find(const std::string& name) const;
    // The value of the first field whose name matches ignoring ASCII case.
    const std::string* FindIgnoringCase(const std::string& name) const;
    const List& Fields() const { return m_Fields; }
    // A field after the others, for a caller that knows the name is new (no
    // look for an earlier one); the field at a position of Fields() gets more
    // text after its value.
    void Append(const std::string& name, const std::string& value) { m_Fields.emplace_back(name, value); }
    void AppendToValue(size_t position, const std::string& text) { m_Fields[position].second += text; }
    size_t Size() const { return m_Fields.size(); }
    bool Empty() const { return m_Fields.empty(); }
    void Clear() { m_Fields.clear(); }

private:
    List m_Fields;
};

// An address taken apart. Parse refuses what is not an absolute address.
struct URL
{
    std::string text;     // as given
    std::string scheme;   // lower case
    std::string user;     // decoded; empty when none
    std::string password; // decoded; empty when none
    bool hasUser = false;
    std::string host;
    std::string port;     // digits as written; empty when none
    std::string path;
    std::string query;    // without '?'
    bool hasQuery = false;
    std::string fragment; // without '#'
    bool hasFragment = false;

    static bool Parse(const std::string& text, URL& out);
    // The address itself (the text given).
    const std::string& AbsoluteString() const { return text; }
    // scheme://host[:port]path[?query][#fragment]: the address without user
    // name and password.
    std::string WithoutCredentials() const;
};

struct URLRequest
{
    std::string url;  // empty: no address could be made
    std::string method = "GET";
    HeaderFields headers;
    std::vector<uint8_t> body;
};

struct URLResponse
{
    bool isHTTP = false;           // an http or https response
    int statusCode = 0;            // HTTP only
    HeaderFields headers;          // HTTP only, in the order they came
    int64_t expectedContentLength = -1;  // -1 when unknown
    std::string url;               // the address that answered (after redirects)
};

// The status texts the platform gives for HTTP codes ("not found" style is the
// phone's; here the standard reason phrases).
std::string LocalizedStringForStatusCode(int statusCode);

struct URLError
{
    int code = 0;  // negative, in the platform's style
    std::string localizedDescription;
};

// Error codes of URLError.
enum
{
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorUserCancelledAuthentication = -1012,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorFileDoesNotExist = -1100,
};

enum AuthenticationMethod
{
    kAuthenticationMethodServerTrust,
    kAuthenticationMethodHTTPBasic,
    kAuthenticationMethodHTTPDigest,
    kAuthenticationMethodOther,
};

struct AuthenticationChallenge
{
    AuthenticationMethod method = kAuthenticationMethodOther;
    std::string realm;
    int previousFailureCount = 0;
};

// How a delegate answers a challenge. Credentials are used for this request
// only, never stored.
struct ChallengeAnswer
{
    enum Disposition
    {
        kUseCredential,
        kPerformDefaultHandling,
        kCancel,
    };
    Disposition disposition = kCancel;
    std::string user;
    std::string password;
};

// ---- a response's head, as the server sends it ------------------------------

// One line of a response's head as libcurl hands it (its line end included).
struct ResponseHeadLine
{
    enum Kind
    {
        kStatus,  // "HTTP/" and a version: a new response (interim, redirect, challenge or final)
        kField,   // a name, a colon and a value
        kOther,   // anything else (the blank line that ends the head, a line without a colon)
    };
    Kind kind = kOther;
    int statusCode = 0;  // kStatus: the three digits after the version (100-999), else 0
    std::string name;    // kField: blanks around name and value trimmed
    std::string value;
};
ResponseHeadLine ReadResponseHeadLine(const char* line, size_t length);

// The head of the response being received, line by line: a status line
// starts it again; a field whose name came before (ignoring ASCII case) joins
// the earlier one's value after ", ", found through an index of the names,
// so a head of many fields costs no more than their length.
class ResponseHeadReader
{
public:
    // True when the line started a new response.
    bool Feed(const char* line, size_t length);
    void Clear();
    int StatusCode() const { return m_Status; }
    const HeaderFields& Headers() const { return m_Headers; }

private:
    int m_Status = 0;
    HeaderFields m_Headers;
    std::map<std::string, size_t> m_Index;  // lower-case name: position in m_Headers
};

// The challenge a 401 answer's "WWW-Authenticate" field makes: the scheme
// (Basic or Digest, else other) and the quoted realm.
AuthenticationChallenge ChallengeFromHeaders(const HeaderFields& headers);

class URLConnection;

// Every method runs on the main thread. A connection keeps its delegate
// alive while it runs.
class URLConnectionDelegate : public RefCounted
{
public:
    virtual void DidReceiveResponse(URLConnection& connection, const URLResponse& response) {}
    virtual void DidReceiveData(URLConnection& connection, const uint8_t* data, size_t length) {}
    virtual void DidFinishLoading(URLConnection& connection) {}
    virtual void DidFailWithError(URLConnection& connection, const URLError& error) {}
    virtual void DidSendBodyData(URLConnection& connection, int64_t bytesWritten, int64_t totalBytesWritten,
                                 int64_t totalBytesExpectedToWrite)
    {
    }
    // Server trust never comes here: the certificate check is libcurl's and
    // always on. The default cancels, which fails the connection.
    virtual ChallengeAnswer WillSendRequestForAuthenticationChallenge(URLConnection& connection,
                                                                      const AuthenticationChallenge& challenge)
    {
        return ChallengeAnswer();
    }
};

// One transfer. Redirects are followed for http and https only, at most 16;
// credentials go to the host of the address only.
class URLConnection : public RefCounted
{
public:
    // Starts at once (the transfer advances in the main run loop). Returns the
    // caller's reference.
    static URLConnection* Start(const URLRequest& request, URLConnectionDelegate* delegate);

    // Stops the transfer; the delegate hears nothing more and is released.
    void Cancel();
    bool IsRunning() const;
    const URLRequest& GetRequest() const;

    struct Transfer;

private:
    explicit URLConnection(Transfer* transfer) : m_Transfer(transfer) {}
    ~URLConnection() override;
    Transfer* m_Transfer;
    friend struct Transfer;
    friend class NetworkScheduler;
};

// ---- the main run loop's part ---------------------------------------------

// Queues a block to run on the main thread at the next turn of the run loop
// (after the current work has returned).
void DispatchAsyncMain(std::function<void()> block);

// One turn of the run loop: runs the queued blocks, advances every transfer
// and delivers its delegate calls. Waits up to maxWaitSeconds for network
// activity when there was nothing to do. True when anything happened.
bool RunMainLoopOnce(double maxWaitSeconds = 0);
// Turns the run loop until done() answers true or the time is up; true when
// done() answered true.
bool RunMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds);
// Blocks queued or transfers running.
bool HasMainLoopWork();
// Cancels every transfer and drops the queued blocks (process shutdown).
void ShutdownNetworking();

// Host names the platform's resolver answers itself, as a hosts file would,
// port included: a transfer to host (any port, any scheme) connects to
// address:port instead, keeping its address (its Host field and certificate
// checks name host). For the application's own content host when a server
// on this machine serves it. host is a name of letters, digits, '.' and '-',
// address a dotted IPv4 address; false (nothing changed) otherwise. Any
// thread; transfers started afterwards see the change.
bool SetHostConnectTarget(const std::string& host, const std::string& address, uint16_t port);
void RemoveHostConnectTarget(const std::string& host);

// ---- blocking transfers -------------------------------------------------------

// The outcome of a transfer run on the calling thread.
struct BlockingTransferResult
{
    enum Outcome
    {
        kCompleted,  // an answer, whatever its status
        kFailed,     // no answer: the address, the connection or the transfer failed
        kTimedOut,   // no whole answer within the time allowed
        kCancelled,  // the poll asked to stop
        kRefused,    // an answer whose body was refused: its length did not parse, contradicted
                     // itself or the bytes that came, or it was larger than allowed
    };
    Outcome outcome = kFailed;
    int statusCode = 0;          // HTTP only; 0 without an answer
    bool hasMimeType = false;    // the media type of "Content-Type", lower case, without parameters
    std::string mimeType;
    bool hasContentEncoding = false;
    std::string contentEncoding; // "Content-Encoding" as sent: the body is not decoded
    std::vector<uint8_t> body;   // as received
    // The final answer's header fields in the order they came, at most
    // kMaximumResponseFields of them (later ones are not kept).
    HeaderFields headers;
    static constexpr size_t kMaximumResponseFields = 256;
};

// The largest body a blocking transfer takes unless told otherwise.
constexpr uint64_t kDefaultMaxBodyBytes = uint64_t(64) << 20;

// Runs the request to its end on the calling thread (libcurl easy), with the
// same address rules, header order and certificate checks as URLConnection.
// The transfer gives up after timeoutMilliseconds (0: no time limit) and
// stops soon after cancelled() first answers true (polled several times a
// second). Whatever the time-out, the body is capped at maxBodyBytes: a
// "Content-Length" past it (or that does not parse, or differs from an
// earlier one) is refused before any byte of the body is read, and a body
// growing past it is cut off; both, and a completed body that is not the
// length declared, are kRefused with no body.
BlockingTransferResult PerformBlockingTransfer(const URLRequest& request, int64_t timeoutMilliseconds,
                                               const std::function<bool()>& cancelled,
                                               uint64_t maxBodyBytes = kDefaultMaxBodyBytes);
}

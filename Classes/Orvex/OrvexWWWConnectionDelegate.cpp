/*
 * Runs web requests for the engine on the shell's URL connections. The flat functions create a
 * delegate and a request by class name, post the start to the main queue and hand the delegate
 * back as the engine's handle. Connection callbacks then fill that delegate with status, header
 * text and body bytes and pass progress on through `m_UData`, which is tested before each report.
 * The handle carries one reference, given up by `OrvexWebRequestDestroy`; the queued start holds a
 * second, so either may end first. `OrvexRegisterWebRequestFunctions` must run before the engine
 * can reach any of this through its function table.
 */
#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "Runtime/Network/WebRequestShell.h"

const char* g_OrvexWWWDelegateClassName = "OrvexWWWConnectionDelegate";
const char* g_OrvexWWWRequestProviderClassName = "OrvexWWWRequestDefaultProvider";

namespace
{
const char kDelegateBaseClassName[] = "OrvexWWWConnectionDelegate";
// A first buffer sized by the announced length, but never more than this: a
// header word must not make us reserve gigabytes.
const uint64_t kLargestInitialBuffer = 256ull << 20;

// While this is null a failed assertion prints its text and aborts.
OrvexAssertionHandler g_AssertionHandler = nullptr;

// Builds the request with `new`, since the queued start later frees it with `delete`; a registered
// provider has to allocate the same way. Address, method and header fields are copied, so the
// arguments need not outlive the call.
orvex::net::URLRequest* DefaultProviderAllocRequest(const std::string& method, const std::string& url,
                                                    const orvex::net::HeaderFields& headers)
{
    orvex::net::URLRequest* request = new orvex::net::URLRequest();
    request->url = url;
    request->method = method;
    for (const auto& field : headers.Fields())
        request->headers.Set(field.first, field.second);
    return request;
}

OrvexWWWConnectionDelegate* AllocateDefaultDelegate()
{
    return new OrvexWWWConnectionDelegate();
}

// The registered classes by name, with the two defaults entered by the constructor. One mutex
// guards both maps.
struct ClassTables
{
    std::mutex mutex;
    // The struct values keep the registrant's raw `const char*` names, and lookups read
    // `superclassName` later, so those strings must live as long as the tables.
    std::map<std::string, OrvexWWWDelegateClass> delegates;
    std::map<std::string, OrvexWWWRequestProviderClass> providers;

    ClassTables()
    {
        delegates[kDelegateBaseClassName] = {kDelegateBaseClassName, nullptr, &AllocateDefaultDelegate};
        providers["OrvexWWWRequestDefaultProvider"] = {"OrvexWWWRequestDefaultProvider", true,
                                                       &DefaultProviderAllocRequest};
    }
};

ClassTables& Tables()
{
    // Built on first use, so registration works even from another file's static initialiser, and
    // never deleted, so it stays usable while static objects are destroyed at exit.
    static ClassTables* tables = new ClassTables();
    return *tables;
}

// The delegate class of the setting, or null after the assertion.
const OrvexWWWDelegateClass* FindDelegateClass()
{
    ClassTables& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    const std::string wanted = g_OrvexWWWDelegateClassName ? g_OrvexWWWDelegateClassName : "";
    auto found = tables.delegates.find(wanted);
    bool isKind = false;
    // Climbs from the wanted class through `superclassName` until it meets the base class. A class
    // registered with the base as its superclass passes on the second step; an unregistered name,
    // a null superclass or a superclass nobody registered ends the walk with `isKind` still false.
    for (auto it = found; it != tables.delegates.end();)
    {
        if (it->first == kDelegateBaseClassName)
        {
            isKind = true;
            break;
        }
        if (it->second.superclassName == nullptr)
            break;
        it = tables.delegates.find(it->second.superclassName);
    }
    if (!isKind)
    {
        // The handler runs with the table mutex held, and that mutex is not recursive, so a
        // handler must not register classes. One that throws is fine: the lock guard unlocks on
        // the way out.
        OrvexAssertionFailure("You MUST subclass OrvexWWWConnectionDelegate");
        return nullptr;
    }
    // Returns the wanted class, not the ancestor where the walk stopped. The pointer outlives the
    // lock because map nodes keep their address on insertion and nothing erases them.
    return &found->second;
}

const OrvexWWWRequestProviderClass* FindProviderClass()
{
    ClassTables& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    const std::string wanted = g_OrvexWWWRequestProviderClassName ? g_OrvexWWWRequestProviderClassName : "";
    auto found = tables.providers.find(wanted);
    // Conformance is only the flag given at registration. An unknown name and a class without the
    // flag fail alike.
    if (found == tables.providers.end() || !found->second.conformsToProtocol)
    {
        OrvexAssertionFailure("You MUST implement OrvexWWWRequestProvider protocol");
        return nullptr;
    }
    return &found->second;
}

// Common path of GET and POST. Returns null only if no delegate could be made; an address that
// does not parse still gives a delegate, whose base initialisation leaves the URL empty.
OrvexWWWConnectionDelegate* StartRequest(void* udata, const orvex::net::HeaderFields& headers, const char* url,
                                         const char* method, const void* body, int length)
{
    OrvexWWWConnectionDelegate* delegate = OrvexWWWConnectionDelegate::NewDelegateWithCStringURL(url, udata);
    if (delegate == nullptr)
        return nullptr;
    // The address comes from the delegate rather than from `url`, because the delegate has already
    // taken user and password out of it.
    orvex::net::URLRequest* request =
        OrvexWWWConnectionDelegate::NewRequestForHTTPMethod(method, delegate->GetURL(), headers);
    // The queued start dereferences the request, so a provider that gave none is replaced by an
    // empty request.
    if (request == nullptr)
        request = new orvex::net::URLRequest();
    // The body is copied, so the caller may free its buffer as soon as this returns. A null or
    // empty body adds neither bytes nor a `Content-Length`; 5 bytes add the header value "5".
    if (body != nullptr && length > 0)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(body);
        request->body.assign(bytes, bytes + length);
        request->headers.Set("Content-Length", std::to_string(length));
    }
    // The connection starts on the main queue after the current work (the
    // running frame) has returned; a request destroyed before then has
    // cleaned its delegate up, and nothing starts.
    // The block owns a reference and the request, released also when the
    // block is dropped without running (shutdown).
    struct PendingStart
    {
        OrvexWWWConnectionDelegate* delegate;
        orvex::net::URLRequest* request;
        ~PendingStart()
        {
            delete request;
            delegate->Release();
        }
    };
    // Balances the `Release` in `~PendingStart`, so it has to come before the struct takes the
    // pointer.
    delegate->Retain();
    // Copies of the block share this one object, so the request is deleted and the reference
    // released once, however often the block is copied.
    std::shared_ptr<PendingStart> pending(new PendingStart{delegate, request});
    orvex::net::DispatchAsyncMain([pending] {
        if (!pending->delegate->IsCleanedUp())
            pending->delegate->SetConnection(orvex::net::URLConnection::Start(*pending->request, pending->delegate));
    });
    return delegate;
}

// Adapts the typed functions to the engine's `void*` handles. A handle starts as an
// `OrvexWWWConnectionDelegate*` and must be cast back to exactly that type, not to a base class,
// for the pointer to stay right.
const WebRequestShellFunctions kShellFunctions = {
    [](void* request, const orvex::net::HeaderFields& headers, const char* url) -> void* {
        return OrvexWebRequestStartGet(request, headers, url);
    },
    [](void* request, const orvex::net::HeaderFields& headers, const char* url, const void* body,
       int length) -> void* { return OrvexWebRequestStartPost(request, headers, url, body, length); },
    [](void* delegate) { OrvexWebRequestDestroy(static_cast<OrvexWWWConnectionDelegate*>(delegate)); },
    [](void* delegate) { return OrvexWebRequestDataBytes(static_cast<OrvexWWWConnectionDelegate*>(delegate)); },
    [](void* delegate) { return OrvexWebRequestDataLength(static_cast<OrvexWWWConnectionDelegate*>(delegate)); },
    [](void* delegate) { return OrvexWebRequestURL(static_cast<OrvexWWWConnectionDelegate*>(delegate)); },
    [](void* delegate) { OrvexWebRequestAbort(static_cast<OrvexWWWConnectionDelegate*>(delegate)); },
};
}

// Passing null brings back the print-and-abort behaviour.
void OrvexSetAssertionHandler(OrvexAssertionHandler handler)
{
    g_AssertionHandler = handler;
}

// Returns when an installed handler returns, so callers need a failure path after it; the lookups
// above give null.
void OrvexAssertionFailure(const char* text)
{
    if (g_AssertionHandler)
    {
        g_AssertionHandler(text);
        return;
    }
    std::fprintf(stderr, "Assertion failure: %s\n", text);
    std::abort();
}

// Registering a name again replaces the earlier definition. The name becomes a `std::string` key
// and must not be null.
void OrvexRegisterWWWDelegateClass(const OrvexWWWDelegateClass& definition)
{
    ClassTables& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    tables.delegates[definition.name] = definition;
}

void OrvexRegisterWWWRequestProviderClass(const OrvexWWWRequestProviderClass& definition)
{
    ClassTables& tables = Tables();
    std::lock_guard<std::mutex> lock(tables.mutex);
    tables.providers[definition.name] = definition;
}

// ---- the delegate ------------------------------------------------------------------------

OrvexWWWConnectionDelegate* OrvexWWWConnectionDelegate::NewDelegateWithCStringURL(const char* url, void* udata)
{
    const std::string text = url ? url : "";
    orvex::net::URL parsed;
    // Parsed here only to learn whether the address is valid; the original text is passed on, and
    // `InitWithURL` parses it again for the credentials.
    const bool hasURL = orvex::net::URL::Parse(text, parsed);
    return NewDelegateWithURL(text, hasURL, udata);
}

OrvexWWWConnectionDelegate* OrvexWWWConnectionDelegate::NewDelegateWithURL(const std::string& url, bool hasURL,
                                                                           void* udata)
{
    const OrvexWWWDelegateClass* type = FindDelegateClass();
    // The lookup gives null only after an assertion whose handler returned; a class registered
    // without an allocator ends here too.
    if (type == nullptr || type->allocate == nullptr)
        return nullptr;
    OrvexWWWConnectionDelegate* delegate = type->allocate();
    // Initialisation is a separate virtual call after construction, so a subclass's override runs
    // on the complete object.
    delegate->InitWithURL(url, hasURL, udata);
    return delegate;
}

orvex::net::URLRequest* OrvexWWWConnectionDelegate::NewRequestForHTTPMethod(const std::string& method,
                                                                           const std::string& url,
                                                                           const orvex::net::HeaderFields& headers)
{
    const OrvexWWWRequestProviderClass* provider = FindProviderClass();
    if (provider == nullptr || provider->allocRequestForHTTPMethod == nullptr)
        return nullptr;
    return provider->allocRequestForHTTPMethod(method, url, headers);
}

OrvexWWWConnectionDelegate::OrvexWWWConnectionDelegate() = default;

// Covers a delegate released without `Cleanup`, which would have left `m_Connection` null.
// Cancelling comes before the release, while the pointer is still good.
OrvexWWWConnectionDelegate::~OrvexWWWConnectionDelegate()
{
    if (m_Connection)
    {
        m_Connection->Cancel();
        m_Connection->Release();
        m_Connection = nullptr;
    }
}

// The engine pointer is stored even for an invalid address, so later failures can still be
// reported.
void OrvexWWWConnectionDelegate::InitWithURL(const std::string& url, bool hasURL, void* udata)
{
    m_RetryCount = 0;
    m_UData = udata;
    m_HasURL = hasURL;
    if (!hasURL)
        return;
    orvex::net::URL parsed;
    orvex::net::URL::Parse(url, parsed);
    // Without a user part the text is kept exactly as given, not rebuilt from its parsed pieces.
    m_URL = parsed.hasUser ? ExtractUserPassFromUrl(parsed) : url;
}

// `m_HasUser` is set even when the password is empty, yet a challenge is answered only if both
// strings have content.
std::string OrvexWWWConnectionDelegate::ExtractUserPassFromUrl(const orvex::net::URL& url)
{
    m_User = url.user;
    m_Password = url.password;
    m_HasUser = true;
    return url.WithoutCredentials();
}

// Takes over the caller's reference without a `Retain` and releases the one held before. Passing
// the stored connection again changes nothing, which spares it a release while in use.
void OrvexWWWConnectionDelegate::SetConnection(orvex::net::URLConnection* connection)
{
    if (m_Connection == connection)
        return;
    if (m_Connection)
        m_Connection->Release();
    m_Connection = connection;
}

void OrvexWWWConnectionDelegate::Cleanup()
{
    // The flag and the cleared engine pointer come first, so a callback during `Cancel` finds no
    // request to report to. The flag also stops a start still waiting in the queue.
    m_CleanedUp = true;
    m_UData = nullptr;
    if (m_Connection)
    {
        m_Connection->Cancel();
        m_Connection->Release();
        m_Connection = nullptr;
    }
    // Swapping with an empty vector frees the memory now; `clear` would keep the capacity for as
    // long as another reference holds the delegate.
    std::vector<uint8_t>().swap(m_Data);
    m_HasData = false;
}

void OrvexWWWConnectionDelegate::DidReceiveResponse(orvex::net::URLConnection& connection,
                                                    const orvex::net::URLResponse& response)
{
    // A response that is not HTTP has no status code and is reported as 200 with a null header
    // text.
    m_Status = 200;
    const char* headerText = nullptr;
    if (response.isHTTP)
    {
        // Cleared first, so a further response on the same connection replaces the header text
        // instead of adding to it.
        m_ResponseHeader.clear();
        m_ResponseHeader.reserve(1024);
        const std::string statusText = orvex::net::LocalizedStringForStatusCode(response.statusCode);
        m_ResponseHeader += "Status: HTTP/1.1 " + std::to_string(response.statusCode) + " " + statusText + "\n";
        for (const auto& field : response.headers.Fields())
            m_ResponseHeader += field.first + ": " + field.second + "\n";
        // Taken after the last append, as growth could move the text. The member keeps it alive
        // after this call, until the next response rewrites it.
        headerText = m_ResponseHeader.c_str();
        m_Status = response.statusCode;
        // An absent or negative length becomes 0, which `DidReceiveData` treats as unknown.
        m_EstimatedLength = response.expectedContentLength > 0 ? static_cast<uint64_t>(response.expectedContentLength) : 0;
        // Anything outside 200 to 299 is an error, so 304 and 404 both cancel the connection. The
        // response report below still follows, unless the request was forgotten meanwhile.
        if (m_Status < 200 || m_Status > 299)
        {
            if (m_UData)
                OrvexWebRequestHTTPError(m_UData, m_Status, statusText.c_str());
            connection.Cancel();
        }
    }
    if (m_UData)
        OrvexWebRequestResponse(m_UData, m_Status, static_cast<uint32_t>(m_EstimatedLength), headerText);
}

void OrvexWWWConnectionDelegate::DidReceiveData(orvex::net::URLConnection& connection, const uint8_t* data,
                                                size_t length)
{
    if (!m_HasData)
    {
        // An unknown length reserves 1024 bytes, 5000 reserves 5000, and 1 GiB is held to
        // 268435456. This sets only the starting capacity; a longer body still grows the vector.
        m_Data.reserve(static_cast<size_t>(m_EstimatedLength == 0 ? 1024 : std::min(m_EstimatedLength, kLargestInitialBuffer)));
        m_HasData = true;
    }
    m_Data.insert(m_Data.end(), data, data + length);
    if (m_UData)
        OrvexWebRequestReceived(m_UData, static_cast<int32_t>(m_Data.size()), static_cast<int32_t>(m_EstimatedLength));
    // An abort takes effect here, when the next data arrives, and after that piece has been stored
    // and reported.
    if (m_ShouldAbort)
        connection.Cancel();
}

// Leaves `m_Connection` in place; `Cleanup` or the destructor lets go of it.
void OrvexWWWConnectionDelegate::DidFailWithError(orvex::net::URLConnection& connection,
                                                  const orvex::net::URLError& error)
{
    if (m_UData)
        OrvexWebRequestFailed(m_UData, error.localizedDescription.c_str());
}

void OrvexWWWConnectionDelegate::DidFinishLoading(orvex::net::URLConnection& connection)
{
    // The connection is dropped before the report, so a destroy triggered by the callback has
    // nothing left to cancel. The data stays readable until `Cleanup`.
    SetConnection(nullptr);
    if (m_UData)
        OrvexWebRequestFinished(m_UData);
}

void OrvexWWWConnectionDelegate::DidSendBodyData(orvex::net::URLConnection& connection, int64_t bytesWritten,
                                                 int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite)
{
    if (m_UData)
        OrvexWebRequestSent(m_UData, static_cast<uint32_t>(totalBytesWritten),
                            static_cast<uint32_t>(totalBytesExpectedToWrite));
}

bool OrvexWWWConnectionDelegate::HandleAuthenticationChallenge(orvex::net::URLConnection& connection,
                                                               const orvex::net::AuthenticationChallenge& challenge,
                                                               orvex::net::ChallengeAnswer& answer)
{
    return false;
}

orvex::net::ChallengeAnswer OrvexWWWConnectionDelegate::WillSendRequestForAuthenticationChallenge(
    orvex::net::URLConnection& connection, const orvex::net::AuthenticationChallenge& challenge)
{
    orvex::net::ChallengeAnswer answer;
    // Certificate checks stay with the platform. They return before the counter, so they don't use
    // up the single attempt with the stored password.
    if (challenge.method == orvex::net::kAuthenticationMethodServerTrust)
    {
        answer.disposition = orvex::net::ChallengeAnswer::kPerformDefaultHandling;
        return answer;
    }
    if (HandleAuthenticationChallenge(connection, challenge, answer))
        return answer;
    // The stored credentials are offered once. The first counted challenge sees 0 and may use
    // them; the second sees 1 and cancels, since the server has already refused them. With either
    // string empty, the first one cancels too.
    const int previous = m_RetryCount++;
    if (previous == 0 && !m_User.empty() && !m_Password.empty())
    {
        answer.disposition = orvex::net::ChallengeAnswer::kUseCredential;
        answer.user = m_User;
        answer.password = m_Password;
        return answer;
    }
    answer.disposition = orvex::net::ChallengeAnswer::kCancel;
    return answer;
}

// ---- the flat functions -----------------------------------------------------------------

OrvexWWWConnectionDelegate* OrvexWebRequestStartGet(void* udata, const orvex::net::HeaderFields& headers,
                                                    const char* url)
{
    return StartRequest(udata, headers, url, "GET", nullptr, 0);
}

OrvexWWWConnectionDelegate* OrvexWebRequestStartPost(void* udata, const orvex::net::HeaderFields& headers,
                                                     const char* url, const void* body, int length)
{
    return StartRequest(udata, headers, url, "POST", body, length);
}

void OrvexWebRequestDestroy(OrvexWWWConnectionDelegate* delegate)
{
    if (delegate == nullptr)
        return;
    // Cleaning up cannot be left to the destructor: a queued start may still hold a reference and
    // keep the delegate alive after this release.
    delegate->Cleanup();
    delegate->Release();
}

// Null stands for no data yet as well as for an empty body. The pointer holds only until more data
// arrives, which may move the buffer, or until the request is destroyed.
const uint8_t* OrvexWebRequestDataBytes(OrvexWWWConnectionDelegate* delegate)
{
    const std::vector<uint8_t>* data = delegate ? delegate->GetData() : nullptr;
    return data && !data->empty() ? data->data() : nullptr;
}

int OrvexWebRequestDataLength(OrvexWWWConnectionDelegate* delegate)
{
    const std::vector<uint8_t>* data = delegate ? delegate->GetData() : nullptr;
    return data ? static_cast<int>(data->size()) : 0;
}

// The text belongs to the delegate and lasts as long as it does; it is the address without user
// and password.
const char* OrvexWebRequestURL(OrvexWWWConnectionDelegate* delegate)
{
    return delegate ? delegate->GetURL().c_str() : "";
}

void OrvexWebRequestAbort(OrvexWWWConnectionDelegate* delegate)
{
    if (delegate)
        delegate->SetShouldAbort(true);
}

void OrvexRegisterWebRequestFunctions()
{
    SetWebRequestShellFunctions(&kShellFunctions);
}

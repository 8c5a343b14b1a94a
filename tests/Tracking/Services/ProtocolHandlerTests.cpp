// The cloud-recognition client's server protocols over a fake HTTP client
// that records its requests and its release and answers into the status
// receiver: the choice by name, the kit-wide timeout, the size limit, the
// explicit address, the owned default client, and the initialisation wait
// (checked every 100 ms, cancelled after 10 s) on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/ImageTargets/CloudSupport/ProtocolHandler.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "tests/support/InitialisingProtocolHandler.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;

namespace
{
// Drives the protocol handlers with no network and no real time passing, checking both what they
// return and what they ask of the client beneath them. The fake client hands out heap records as
// opaque request handles, keeps a copy of each, and reports a status through the callback and user
// data given at creation. The fake clock points at that client and delivers the answer from inside
// a chosen sleep, so waiting and answering run on one thread in a fixed order. The request timeout
// and the default client maker are kit-wide settings, so the tests that change them pass 0 or null
// once done.
struct FakeRequest
{
    std::string url;
    uint32_t method;
    uint32_t timeout;
    PLHttpCallback callback;
    void* userData;
    uint64_t bodyLength = 0;
    bool sent = false;
    bool cancelled = false;
};

// Records every request; answers on send when told to, else when the test
// calls answer().
class FakeHttpClient : public HttpConnectionProvider
{
public:
    explicit FakeHttpClient(int* releases = nullptr) : m_Releases(releases) {}
    ~FakeHttpClient() override
    {
        // Frees only what was never destroyed: destroy() takes its record out of live, so no
        // record is deleted twice.
        for (FakeRequest* request : live)
            delete request;
        if (m_Releases != nullptr)
            ++*m_Releases;
    }
    ARHttpRequest_t* create(const char* url, uint32_t method, uint32_t timeout, uint32_t, PLHttpCallback callback,
                            void* userData) override
    {
        auto* request = new FakeRequest{url, method, timeout, callback, userData};
        live.push_back(request);
        // A copy, taken while bodyLength is 0 and both flags are false. It outlives destroy(), but
        // later changes to the live record do not reach it, except for the length that setBody()
        // writes to both.
        made.push_back(*request);
        return reinterpret_cast<ARHttpRequest_t*>(request);
    }
    int destroy(ARHttpRequest_t* request) override
    {
        auto* fake = reinterpret_cast<FakeRequest*>(request);
        std::erase(live, fake);
        delete fake;
        ++destroyed;
        return 0;
    }
    // Keeps the length and drops the bytes. The copy updated is the newest in made, which matches
    // the request only if its body is set before another request is created.
    int setBody(ARHttpRequest_t* request, const void*, uint64_t length, const char*) override
    {
        reinterpret_cast<FakeRequest*>(request)->bodyLength = length;
        made.back().bodyLength = length;
        return 0;
    }
    int addHeader(ARHttpRequest_t*, const char* name, const char* value) override
    {
        // A default-constructed refuseHeader matches no real header name, so headers are accepted
        // until a test sets one. A refused header is not recorded.
        if (refuseHeader == name)
            return -1;
        headers.emplace_back(name, value);
        return 0;
    }
    int send(ARHttpRequest_t* request) override
    {
        reinterpret_cast<FakeRequest*>(request)->sent = true;
        ++sends;
        // Status 0 is a real outcome (no answer came), so "do not answer" has to be negative. The
        // callback runs before send() returns, and goes to the newest live request rather than to
        // the argument.
        if (answerOnSend >= 0)
            answer(answerOnSend);
        return 0;
    }
    // Only notes the call: the callback is not run, and the record stays in live until destroy().
    int cancel(ARHttpRequest_t* request) override
    {
        reinterpret_cast<FakeRequest*>(request)->cancelled = true;
        ++cancels;
        return 0;
    }
    // The newest live request's completion.
    void answer(int32_t status)
    {
        // Needs at least one live request, since back() on an empty vector is undefined.
        FakeRequest* request = live.back();
        // Status 0 goes out with error -1 and other statuses with error 0; body and headers are
        // left out in both cases.
        request->callback(status, nullptr, 0, nullptr, nullptr, status == 0 ? -1 : 0, request->userData);
    }

    // Owned here; the handles given to callers are these same pointers.
    std::vector<FakeRequest*> live;
    // In order of creation, so made[0] can still be read after its request was destroyed.
    std::vector<FakeRequest> made;
    int sends = 0;
    int cancels = 0;
    int destroyed = 0;
    int32_t answerOnSend = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string refuseHeader;

private:
    // Belongs to the test and must outlive the client, whose destructor writes through it.
    int* m_Releases;
};

// A clock that moves only when the wait sleeps; the fake client answers
// after the given number of sleeps.
struct FakeClock
{
    // Starts away from zero so that the limit has to be measured from the start of the wait. Taken
    // as an absolute time, a limit of 10000 would be reached after 50 sleeps of 100 ms instead of
    // 100.
    int64_t now = 5000;
    std::vector<int32_t> sleeps;
    FakeHttpClient* client = nullptr;
    // Compared with the count after a sleep was added, which is at least 1, so neither -1 nor 0
    // ever triggers an answer here.
    int answerAfter = -1;
    int32_t status = 200;

    // The lambdas capture nothing and find the clock through context, so the clock must stay in
    // place for as long as the returned wait is used.
    StatusWait wait()
    {
        StatusWait wait;
        wait.nowMilliseconds = [](void* self) { return static_cast<FakeClock*>(self)->now; };
        wait.sleepMilliseconds = [](int32_t milliseconds, void* self)
        {
            auto* clock = static_cast<FakeClock*>(self);
            // Time moves before the answer is delivered, so the answer arrives at the end of the
            // sleep and the waiting code finds it at its next check.
            clock->now += milliseconds;
            clock->sleeps.push_back(milliseconds);
            if (static_cast<int>(clock->sleeps.size()) == clock->answerAfter)
                clock->client->answer(clock->status);
        };
        wait.context = this;
        return wait;
    }
};
}

TEST(ProtocolHandlers, TheNameChoosesTheProtocolAndTheKitSettingItsTimeout)
{
    // Set before any handler is made, because the loop expects new handlers to start with this
    // value.
    SetCloudRequestTimeout(2500);
    FakeHttpClient client;
    for (const char* name : {"ALPHA", "DEFAULT"})
    {
        std::unique_ptr<ProtocolHandler> handler(CreateProtocolHandler(name, &client));
        ASSERT_NE(handler, nullptr) << name;
        EXPECT_STREQ(handler->protocolName().c_str(), name);
        EXPECT_EQ(handler->requestTimeout(), 2500);
        EXPECT_EQ(handler->maxRequestSize(), 0u);
        EXPECT_FALSE(handler->serverAddressSwitch());
        EXPECT_EQ(handler->httpClient(), &client);
        EXPECT_FALSE(handler->ownsHttpClient());
    }
    // The match is exact: a different case or a trailing space gives null, not a fallback to the
    // default protocol.
    for (const char* name : {"alpha", "Default", "", "DEFAULT ", "BETA"})
        EXPECT_EQ(CreateProtocolHandler(name, &client), nullptr) << "'" << name << "'";
    EXPECT_EQ(CreateProtocolHandler(nullptr, &client), nullptr);
    // Zero does not mean "no timeout": it reads back as 10000 ms, and a handler made afterwards
    // gets the same.
    SetCloudRequestTimeout(0);
    EXPECT_EQ(CloudRequestTimeout(), 10000);
    std::unique_ptr<ProtocolHandler> handler(CreateProtocolHandler("ALPHA", &client));
    EXPECT_EQ(handler->requestTimeout(), 10000);
}

TEST(ProtocolHandlers, AGivenClientIsNotReleasedAndAMadeOneIs)
{
    int releases = 0;
    auto* given = new FakeHttpClient(&releases);
    {
        DefaultProtocolHandler handler(given);
        EXPECT_FALSE(handler.ownsHttpClient());
    }
    EXPECT_EQ(releases, 0);
    // The count rises to 1 only here, which also shows that the zero above was not a counter that
    // never moves.
    delete given;
    EXPECT_EQ(releases, 1);
    {
        std::unique_ptr<ProtocolHandler> handler(CreateProtocolHandler("DEFAULT", nullptr));
        ASSERT_NE(handler->httpClient(), nullptr);
        EXPECT_TRUE(handler->ownsHttpClient());
    }
    // The default the handler makes itself is released with it.
    static int made = 0;
    // Static so that the lambda below can use it without a capture; reset because a static keeps
    // its value if the test is repeated in one process.
    made = 0;
    SetDefaultHttpClientMaker([]() -> HttpConnectionProvider* { return new FakeHttpClient(&made); });
    for (const char* name : {"ALPHA", "DEFAULT"})
    {
        std::unique_ptr<ProtocolHandler> handler(CreateProtocolHandler(name, nullptr));
        EXPECT_TRUE(handler->ownsHttpClient());
        EXPECT_NE(dynamic_cast<FakeHttpClient*>(handler->httpClient()), nullptr);
    }
    // Takes the maker out again, so handlers made by later tests do not get this fake.
    SetDefaultHttpClientMaker(nullptr);
    EXPECT_EQ(made, 2);
}

TEST(ProtocolHandlers, RequestsGoToTheirAddressWithinTheSizeLimit)
{
    FakeHttpClient client;
    // Declared after the client and so destroyed before it: the handler can still free its last
    // request through a living client.
    DefaultProtocolHandler handler(&client);
    // Set on this handler alone; the value must arrive as the timeout argument of create().
    handler.setRequestTimeout(700);
    static const uint8_t body[300] = {};
    HandlerRequest request;
    request.path = "/query";
    request.method = kPLHttpPostBody;
    request.contentType = "multipart/form-data";
    request.body = body;
    request.length = sizeof(body);

    // No address: nothing goes out.
    EXPECT_FALSE(handler.sendRequest(request, nullptr));
    handler.setServiceAddress("https://reco.example.invalid");
    ASSERT_TRUE(handler.sendRequest(request, nullptr));
    // Counts both calls so far, so a size of 1 also proves that the attempt without an address
    // created nothing.
    ASSERT_EQ(client.made.size(), 1u);
    EXPECT_EQ(client.made[0].url, "https://reco.example.invalid/query");
    EXPECT_EQ(client.made[0].method, kPLHttpPostBody);
    EXPECT_EQ(client.made[0].timeout, 700u);
    EXPECT_EQ(client.made[0].bodyLength, 300u);

    struct Limit
    {
        uint64_t maximum;
        bool sent;
    };
    // The body is 300 bytes: a limit of 299 refuses it, 300 lets it through because the limit is
    // inclusive, and 0 means no limit.
    for (const Limit& limit : {Limit{299, false}, Limit{300, true}, Limit{1, false}, Limit{0, true}})
    {
        handler.setMaxRequestSize(limit.maximum);
        // The client has already sent one request, so each row compares the difference and not the
        // total.
        const int before = client.sends;
        EXPECT_EQ(handler.sendRequest(request, nullptr), limit.sent) << limit.maximum;
        EXPECT_EQ(client.sends - before, limit.sent ? 1 : 0) << limit.maximum;
    }

    // The explicit address only when switched on and given.
    handler.setServerAddressSwitch(true);
    EXPECT_STREQ(handler.requestUrl("/query").c_str(), "https://reco.example.invalid/query");
    // Address and port are joined with a colon, and the request path follows them directly.
    handler.setServerAddress("http://10.0.0.2", "8080");
    EXPECT_STREQ(handler.requestUrl("/query").c_str(), "http://10.0.0.2:8080/query");
    // The explicit address is still stored; the switch alone decides, and the service address is
    // used again.
    handler.setServerAddressSwitch(false);
    EXPECT_STREQ(handler.requestUrl("/query").c_str(), "https://reco.example.invalid/query");
    // Each new request freed the one before; the last goes with the handler.
    EXPECT_EQ(client.live.size(), 1u);
}

TEST(ProtocolHandlers, TheInitialisationWaitChecksEveryTenthOfASecondAndCancelsAfterTenSeconds)
{
    struct Case
    {
        const char* name;
        int answerAfter;  // sleeps before the answer; 0 at once, -1 never
        int32_t status;
        // One sleep per unsuccessful check: 10000 ms in steps of 100 ms makes 100 sleeps for the
        // request that is never answered.
        size_t sleeps;
        bool succeeded;
    };
    const Case cases[] = {
        {"answered at once", 0, 200, 0, true},
        {"answered after three checks", 3, 204, 3, true},
        {"refused", 2, 401, 2, false},
        {"failed without an answer", 1, 0, 1, false},
        {"never answered", -1, 200, 100, false},
    };
    for (const Case& c : cases)
    {
        FakeHttpClient client;
        orvex::test::InitialisingHandler handler(&client);
        handler.setServiceAddress("https://reco.example.invalid");
        FakeClock clock;
        clock.client = &client;
        clock.answerAfter = c.answerAfter;
        clock.status = c.status;
        // The clock can answer only after a sleep, so an immediate answer has to come from send()
        // itself.
        if (c.answerAfter == 0)
            client.answerOnSend = c.status;
        // For the row with three checks, the clock goes from 5000 to 5300, the third sleep
        // delivers 204, and the next check ends the wait with success. Success follows the status,
        // not the mere arrival of an answer: 401 and 0 also end the wait early, but as failures.
        EXPECT_EQ(RunInitRequest(handler, clock.wait()), c.succeeded) << c.name;
        ASSERT_EQ(client.made.size(), 1u) << c.name;
        EXPECT_EQ(client.made[0].url, "https://reco.example.invalid/init") << c.name;
        EXPECT_EQ(clock.sleeps.size(), c.sleeps) << c.name;
        for (int32_t slept : clock.sleeps)
            EXPECT_EQ(slept, 100) << c.name;
        // The request is cancelled and freed whichever way the wait ended.
        EXPECT_EQ(client.cancels, 1) << c.name;
        EXPECT_EQ(client.destroyed, 1) << c.name;
        EXPECT_TRUE(client.live.empty()) << c.name;
    }

    // A protocol without an initialisation request waits for nothing.
    FakeHttpClient client;
    AlphaProtocolHandler alpha(&client);
    alpha.setServiceAddress("https://reco.example.invalid");
    // Has no client, which is fine as long as answerAfter is -1: the pointer is used only when the
    // sleep count matches. The same clock serves the last case too, since no sleep was recorded on
    // it.
    FakeClock clock;
    EXPECT_TRUE(RunInitRequest(alpha, clock.wait()));
    EXPECT_TRUE(client.made.empty());
    EXPECT_TRUE(clock.sleeps.empty());

    // One whose request cannot go out (no address) has not initialised.
    FakeHttpClient unsent;
    orvex::test::InitialisingHandler nowhere(&unsent);
    EXPECT_FALSE(RunInitRequest(nowhere, clock.wait()));
    EXPECT_TRUE(unsent.made.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(ProtocolHandlers, TheBaseAddressSplitsIntoSchemeHostAndPathAndNamesTheRequestPaths)
{
    struct Case
    {
        const char* address;
        bool taken;
        const char* scheme;
        const char* host;
        const char* path;
        const char* query;
        const char* ping;
    };
    // The path is stored as given, with or without its final slash, while the request paths get
    // exactly one slash: "/api/" and "/api" both lead to "/api/query", and an empty path to
    // "/query". A port stays part of the host.
    const Case cases[] = {
        {"https://reco.example.com/api/", true, "https://", "reco.example.com", "/api/", "/api/query", "/api/ping"},
        {"https://reco.example.com/api", true, "https://", "reco.example.com", "/api", "/api/query", "/api/ping"},
        {"http://127.0.0.1:8080/v1/x/", true, "http://", "127.0.0.1:8080", "/v1/x/", "/v1/x/query", "/v1/x/ping"},
        {"http://host", true, "http://", "host", "", "/query", "/ping"},
        {"http://host/", true, "http://", "host", "/", "/query", "/ping"},
        // Other schemes, and the scheme's case, are refused: the last address stays.
        {"HTTPS://other/api", false, "http://", "kept", "/kept", "/kept/query", "/kept/ping"},
        {"ftp://other/api", false, "http://", "kept", "/kept", "/kept/query", "/kept/ping"},
        {"other/api", false, "http://", "kept", "/kept", "/kept/query", "/kept/ping"},
    };
    FakeHttpClient client;
    for (const Case& c : cases)
    {
        // A new handler for each row, so the scheme of an accepted address cannot carry over into
        // a refused one.
        DefaultProtocolHandler handler(&client);
        // Known values to start from: an accepted address must replace both, a refused one must
        // leave both alone.
        handler.setHostAndPath(KitString("kept"), KitString("/kept"));
        EXPECT_EQ(handler.setBaseAddress(c.address), c.taken) << c.address;
        EXPECT_STREQ(handler.scheme().c_str(), c.scheme) << c.address;
        EXPECT_STREQ(handler.host().c_str(), c.host) << c.address;
        EXPECT_STREQ(handler.basePath().c_str(), c.path) << c.address;
        EXPECT_STREQ(handler.requestPath("query").c_str(), c.query) << c.address;
        EXPECT_STREQ(handler.requestPath("ping").c_str(), c.ping) << c.address;
    }
}

TEST(ProtocolHandlers, TheBlacklistPartHasALineOfAtMost127CharactersPerEntry)
{
    using Entry = DefaultProtocolHandler::BlacklistEntry;
    // Longer than a whole line, so the cut falls inside the id and the comma and timestamp are
    // lost.
    const std::string longId(200, 'x');
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        std::string text;
    };
    // The CR LF counts towards the entry it precedes. The first entry has none and keeps 127
    // characters of its id; the second spends two on the line break and keeps 125. The largest
    // 32-bit timestamp would print as -1 if it were treated as signed.
    const Case cases[] = {
        {"none", {}, ""},
        {"one", {{KitString("a"), 7}}, "a,7"},
        {"two, the timestamp unsigned", {{KitString("a"), 7}, {KitString("b"), 4294967295u}}, "a,7\r\nb,4294967295"},
        {"long ids cut with their CR LF", {{KitString(longId.c_str()), 1}, {KitString(longId.c_str()), 2}},
         std::string(127, 'x') + "\r\n" + std::string(125, 'x')},
    };
    for (const Case& c : cases)
    {
        const KitString text = DefaultProtocolHandler::blacklistText(c.entries.data(), c.entries.size());
        // Built with the explicit length, so a stray zero byte or a wrong length would show up in
        // the comparison.
        EXPECT_EQ(std::string(text.c_str(), text.length()), c.text) << c.what;
    }
}

TEST(ProtocolHandlers, ASignedRequestCarriesTheTokenAndItsSignature)
{
    FakeHttpClient client;
    DefaultProtocolHandler handler(&client);
    handler.setKeys(KitString("access"), KitString("secret"));
    // Made directly on the client, so the handler does not own it; the client's destructor frees
    // it.
    ARHttpRequest_t* request = client.create("http://h/api/query", 1, 0, 0, nullptr, nullptr);
    const uint8_t body[] = {1, 2, 3};
    // Passed in instead of read from a clock, so the test can compute the same signature for
    // itself.
    const char* date = "Fri, 01 Jan 2027 02:50:00 GMT";
    ASSERT_TRUE(handler.addSignatureHeaders(request, "POST", "multipart/form-data", "/api/query", date, body, 3));
    // No token was built: it is empty in the signature and the header.
    const KitString signature = signRequest("POST", "multipart/form-data", "/api/query", date, body, 3, "", "secret");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Authorization", std::string("ZWS access:") + signature.c_str()},
        {"Date", date},
        {"Accept", "application/json"},
        {"ZWS-request-token", ""},
    };
    // Compares the order as well as the values, and must come before the calls below, which may
    // add to the same list.
    EXPECT_EQ(client.headers, expected);
    // A refused header and a missing secret fail the request.
    client.refuseHeader = "Accept";
    EXPECT_FALSE(handler.addSignatureHeaders(request, "GET", "", "/api/ping", date, nullptr, 0));
    // Lifted first, so that the last failure can only come from the keys and not from the refused
    // header.
    client.refuseHeader.clear();
    handler.setKeys(KitString("access"), KitString());
    EXPECT_FALSE(handler.addSignatureHeaders(request, "GET", "", "/api/ping", date, nullptr, 0));
}

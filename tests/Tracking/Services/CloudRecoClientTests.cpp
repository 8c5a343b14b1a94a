// The cloud-recognition client against the loopback server as the
// recognition service: signed multipart queries and pings (the signature
// recomputed from what arrived), the parts in wire order, the answer read
// into the query, the client codes of statuses and transport failures, the
// body limit, and requests dropped by cancelAll, also from a completion.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/WaitUntil.h"
#include "Tracking/Base/HttpClient.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Platform/Http/PlatformHttp.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/ServiceCodecs.h"

using namespace VRIX;
using orvex::test::HttpRoute;

namespace cloud_reco_client_test
{
// Every report, in order; a test waits for the count it expects.
class RecordingListener : public CloudRecoListener
{
public:
    // Owns the query it was handed, so answers stay readable until the listener goes and are then
    // freed.
    struct Report
    {
        int32_t code;
        std::unique_ptr<CloudRecoQuery> query;
    };
    void onCloudRecoResponse(int32_t code, CloudRecoQuery* query) override
    {
        // Runs before the lock is taken and before the report is counted. The hook can therefore
        // call back into the client without holding the mutex, and a wait for this report ends
        // only once the hook has returned.
        if (onReport)
            onReport();
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Takes over the query that the test's Query helper allocated; from here on the report
        // frees it.
        reports.push_back(Report{code, std::unique_ptr<CloudRecoQuery>(query)});
        m_Changed.notify_all();
    }
    // The count is the total since the listener was made, not the number of new reports, so tests
    // with several requests keep a running sum. Reports that came in before the call count too.
    // The result is false after 20 seconds.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= count; });
    }
    // For checking that nothing was reported, where there is no arrival to wait for and a late one
    // could still be adding to the list.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return reports.size();
    }
    // Set before the request is started, since the completion reads it without the lock.
    std::function<void()> onReport;
    // Tests read this without the lock, but only after WaitFor has seen every report they have
    // asked for.
    std::vector<Report> reports;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
};

class CountingHttpClient : public HttpConnectionProvider
{
public:
    explicit CountingHttpClient(int* releases) : m_Releases(releases) {}
    // Counts destructions, not constructions, so a leaked transport shows as a count that is too
    // low. The counter has to outlive the object.
    ~CountingHttpClient() override { ++*m_Releases; }

private:
    int* m_Releases;
};

int TestDeviceId(char* buffer, uint32_t* size)
{
    // A fixed text of 40 characters, so the request token does not depend on the machine the test
    // runs on.
    return PLAnswerText("0123456789ABCDEF0123456789ABCDEF01234567", buffer, size);
}

int TestAppId(char* buffer, uint32_t* size)
{
    return PLAnswerText("com.example.reco", buffer, size);
}

// An array and not a pointer, so sizeof gives the text's length plus its terminator; the received
// byte count is checked against that.
const char kAnswer[] =
    R"({"transaction_id":"tx-9","result_code":"Success","results":[)"
    R"({"reco_confidence":90,"target_record":{"target_id":"t-1","target_timestamp":5}}]})";

}
using namespace cloud_reco_client_test;

class CloudRecoClientTest : public ::testing::Test
{
protected:
    // The steps build on each other: the hooks come first because they would put the platform's
    // functions back over the test's, the identifiers have to be in place when the token is built,
    // and the server is started before its address is asked for.
    void SetUp() override
    {
        // The device and application identifiers of the request token (the
        // platform's are put back after).
        PLInstallPlatformHooks();
        PLSetExtensionFunction("arigdid", reinterpret_cast<PLExtensionFunction>(&TestDeviceId));
        PLSetExtensionFunction("arigai", reinterpret_cast<PLExtensionFunction>(&TestAppId));
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(client.buildRequestToken());
        ASSERT_TRUE(client.setBaseAddress(server.URL("/api/").c_str()));
        // Expected signs with the same secret, and the access key appears in its Authorization
        // value.
        client.setKeys(KitString("access"), KitString("secret"));
        client.setListener(&listener);
    }
    // Requests are dropped before the held bodies are let go, so nothing released here can still
    // report. Letting them go allows the waiting connections to end, and only then are the
    // platform's functions put back.
    void TearDown() override
    {
        client.cancelAll();
        server.ReleaseHeldBodies();
        // Waits at most 1000 times 10 ms, about ten seconds, for connections to wind down; the
        // check below then fails if one is still running.
        for (int i = 0; i < 1000 && PLHttpRunningConnections() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(PLHttpRunningConnections(), 0);
        PLInstallPlatformHooks();
    }
    // Ownership follows the result: once accepted, the query belongs to the client and comes back
    // through the listener; when refused, it is still the caller's and is deleted here.
    bool Query(const std::string& jpeg, const std::vector<CloudRecoBlacklistEntry>& blacklist = {})
    {
        auto* query = new CloudRecoQuery();
        if (client.query(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), query, blacklist.data(),
                         blacklist.size()))
            return true;
        delete query;
        return false;
    }
    // The signature the service computes from what arrived.
    std::string Expected(const orvex::test::HttpRecordedRequest& request, const char* method, const char* type,
                         const char* path)
    {
        // Signs the date and body bytes as they arrived, so a signature made over anything but
        // what was sent does not match. The type is given bare, without the boundary that a
        // multipart Content-Type header carries.
        const KitString signature =
            signRequest(method, type, path, request.Header("Date").c_str(),
                        reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size(),
                        client.requestToken().c_str(), "secret");
        return std::string("ZWS access:") + signature.c_str();
    }

    // Members are destroyed in reverse order, so the client goes before the listener it points to,
    // and both go before the server.
    orvex::test::LoopbackHttpServer server;
    RecordingListener listener;
    CloudRecoClient client;
};

TEST(CloudRecoClients, OnlyDefaultMakesAClientWhichReleasesTheTransportItMade)
{
    int releases = 0;
    auto* given = new CountingHttpClient(&releases);
    {
        // Leaving the block destroys the client. The count of 0 after it shows that a transport
        // passed in is only borrowed, which is why the test deletes it by hand.
        std::unique_ptr<CloudRecoClient> client(CreateCloudRecoClient("DEFAULT", given));
        ASSERT_NE(client, nullptr);
        EXPECT_STREQ(client->name().c_str(), "DEFAULT");
        EXPECT_EQ(client->timeout(), 10000);
        EXPECT_EQ(client->maximumBody(), 0u);
        EXPECT_EQ(client->httpClient(), given);
        EXPECT_FALSE(client->ownsHttpClient());
    }
    EXPECT_EQ(releases, 0);
    delete given;
    // The name has to match exactly: neither another case nor a trailing space is accepted.
    for (const char* name : {"ALPHA", "default", "", "DEFAULT "})
        EXPECT_EQ(CreateCloudRecoClient(name), nullptr) << "'" << name << "'";
    EXPECT_EQ(CreateCloudRecoClient(nullptr), nullptr);

    // The maker is a plain function: what it counts outlives the test, so
    // each run starts it afresh.
    static int made;
    made = 0;
    // A lambda without captures converts to a plain function pointer, and a static variable can be
    // used in it without being captured.
    SetDefaultHttpClientMaker([]() -> HttpConnectionProvider* { return new CountingHttpClient(&made); });
    {
        // With no transport passed in, the client gets one from the maker and owns it, so the
        // count goes to 1 when the block ends.
        std::unique_ptr<CloudRecoClient> client(CreateCloudRecoClient("DEFAULT"));
        EXPECT_TRUE(client->ownsHttpClient());
    }
    // Takes the counting maker away again, so clients made by later tests do not get it.
    SetDefaultHttpClientMaker(nullptr);
    EXPECT_EQ(made, 1);
}

TEST(CloudRecoClients, TheBaseAddressSplitsIntoSchemeHostAndPathAndNamesTheRequestPaths)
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
    // Declared outside the loop because each client only borrows it.
    HttpConnectionProvider transport;
    for (const Case& c : cases)
    {
        CloudRecoClient client(&transport);
        client.setHostAndPath(KitString("kept"), KitString("/kept"));
        EXPECT_EQ(client.setBaseAddress(c.address), c.taken) << c.address;
        EXPECT_STREQ(client.scheme().c_str(), c.scheme) << c.address;
        EXPECT_STREQ(client.host().c_str(), c.host) << c.address;
        EXPECT_STREQ(client.basePath().c_str(), c.path) << c.address;
        // The base path is kept as given and the slash is settled when the paths are joined:
        // "/api/" and "/api" both give "/api/query", and an empty path gives "/query".
        EXPECT_STREQ(client.requestPath("query").c_str(), c.query) << c.address;
        EXPECT_STREQ(client.requestPath("ping").c_str(), c.ping) << c.address;
    }
}

TEST(CloudRecoClients, TheBlacklistPartHasALineOfAtMost127CharactersPerEntry)
{
    const std::string longId(200, 'x');
    struct Case
    {
        const char* what;
        std::vector<CloudRecoBlacklistEntry> entries;
        std::string text;
    };
    // The limit applies to an entry together with the CR LF in front of it. The first long id
    // fills all 127 characters and loses its timestamp; the second has 2 taken by CR LF, which
    // leaves 125 for the id.
    const Case cases[] = {
        {"none", {}, ""},
        {"one", {{KitString("a"), 7}}, "a,7"},
        {"two, the timestamp unsigned", {{KitString("a"), 7}, {KitString("b"), 4294967295u}}, "a,7\r\nb,4294967295"},
        {"long ids cut with their CR LF", {{KitString(longId.c_str()), 1}, {KitString(longId.c_str()), 2}},
         std::string(127, 'x') + "\r\n" + std::string(125, 'x')},
    };
    for (const Case& c : cases)
    {
        const KitString text = CloudRecoClient::blacklistText(c.entries.data(), c.entries.size());
        // Built with the text's own length, so stray bytes after a terminator would show as well.
        EXPECT_EQ(std::string(text.c_str(), text.length()), c.text) << c.what;
    }
}

TEST_F(CloudRecoClientTest, AQueryIsASignedMultipartPostWhoseAnswerReachesTheListener)
{
    server.SetRoute("/api/query", HttpRoute::Text(kAnswer));
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, 'j');
    // The second timestamp is the largest unsigned 32-bit value, which would be sent as -1 if it
    // were treated as signed.
    ASSERT_TRUE(Query(jpeg, {{KitString("old-1"), 7}, {KitString("old-2"), 4294967295u}}));
    ASSERT_TRUE(listener.WaitFor(1));
    ASSERT_EQ(listener.reports[0].code, 0);
    ASSERT_NE(listener.reports[0].query, nullptr);
    const CloudRecoQuery& answered = *listener.reports[0].query;
    EXPECT_STREQ(answered.transactionId.c_str(), "tx-9");
    ASSERT_EQ(answered.matches().size(), 1u);
    EXPECT_STREQ(answered.matches()[0]->targetId.c_str(), "t-1");
    EXPECT_EQ(answered.matches()[0]->confidence, 90);
    EXPECT_EQ(answered.matches()[0]->timestamp, 5u);

    ASSERT_EQ(server.RequestCount(), 1u);
    // A copy, so it stays valid while the server records the later requests.
    const orvex::test::HttpRecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/query");
    EXPECT_EQ(request.Header("Authorization"), Expected(request, "POST", "multipart/form-data", "/api/query"));
    EXPECT_EQ(request.Header("Accept"), "application/json");
    EXPECT_EQ(request.Header("ZWS-request-token"), client.requestToken().c_str());
    EXPECT_FALSE(client.requestToken().empty());
    EXPECT_NE(request.Header("Content-Type").find("multipart/form-data"), std::string::npos);
    // Wire order: "blacklist", "max_result", "image".
    const size_t blacklist = request.body.find("name=\"blacklist\"");
    const size_t maxResult = request.body.find("name=\"max_result\"");
    const size_t image = request.body.find("name=\"image\"");
    ASSERT_NE(blacklist, std::string::npos);
    EXPECT_LT(blacklist, maxResult);
    EXPECT_LT(maxResult, image);
    EXPECT_NE(request.body.find("old-1,7\r\nold-2,4294967295"), std::string::npos);
    EXPECT_NE(request.body.find("image/jpeg"), std::string::npos);
    EXPECT_NE(request.body.find(jpeg), std::string::npos);
    // Counts the body only, without the request line and headers.
    EXPECT_EQ(client.bytesSent(), request.body.size());
    EXPECT_EQ(client.bytesReceived(), sizeof(kAnswer) - 1);

    // No blacklist: no part of that name. The ping is a signed GET.
    server.SetRoute("/api/ping", HttpRoute::Text("", 200));
    ASSERT_TRUE(Query(jpeg));
    ASSERT_TRUE(client.ping());
    // Three in total, with the first query included. The second query and the ping can overlap, so
    // nothing below relies on which of them arrived first.
    ASSERT_TRUE(listener.WaitFor(3));
    ASSERT_EQ(server.RequestCount(), 3u);
    const std::vector<orvex::test::HttpRecordedRequest> requests = server.Requests();
    // Starts at 1 because request 0 is the query that did carry a blacklist.
    for (size_t i = 1; i < requests.size(); ++i)
    {
        if (requests[i].target == "/api/query")
        {
            EXPECT_EQ(requests[i].body.find("name=\"blacklist\""), std::string::npos);
        }
    }
    const orvex::test::HttpRecordedRequest& ping = requests[2].target == "/api/ping" ? requests[2] : requests[1];
    EXPECT_EQ(ping.target, "/api/ping");
    EXPECT_EQ(ping.method, "GET");
    // A ping has no body, so its signature is made with an empty type.
    EXPECT_EQ(ping.Header("Authorization"), Expected(ping, "GET", "", "/api/ping"));
    for (const RecordingListener::Report& report : listener.reports)
        EXPECT_EQ(report.code, 0);
}

TEST_F(CloudRecoClientTest, StatusesResultCodesAndTransportFailuresGiveTheClientCode)
{
    struct Case
    {
        int status;
        const char* resultCode;
        int32_t code;
    };
    const Case cases[] = {
        {200, "Success", 0},       {204, "", 0},
        {400, "Any", 7},           {401, "AuthenticationFailure", 8},
        {403, "InactiveProject", 3}, {403, "RequestTimeTooSkewed", 1},
        {403, "Other", 13},        {404, "UnknownTarget", 5},
        {422, "BadImage", 6},      {500, "", 11},
        {502, "", 14},             {503, "", 12},
        {302, "", 13},
    };
    // WaitFor counts from the listener's start, so the expected total is carried through the whole
    // test.
    size_t reported = 0;
    for (const Case& c : cases)
    {
        const std::string body =
            std::string(R"({"transaction_id":"t","result_code":")") + c.resultCode + R"(","results":[]})";
        // A 204 answer has no body in HTTP. It still gives 0, so success there does not depend on
        // an answer that can be read.
        server.SetRoute("/api/query", HttpRoute::Text(c.status == 204 ? "" : body, c.status));
        ASSERT_TRUE(Query("jpeg"));
        ASSERT_TRUE(listener.WaitFor(++reported)) << c.status;
        // Requests run one at a time, so the last report belongs to the case just sent.
        EXPECT_EQ(listener.reports.back().code, c.code) << c.status << " " << c.resultCode;
    }

    // No answer within the time-out: 15; no server at all: 16.
    HttpRoute silent = HttpRoute::Text("never");
    // Holds the answer back before its first body byte until ReleaseHeldBodies is called.
    silent.holdAfter = 0;
    server.SetRoute("/api/query", silent);
    // Set after the loop, so the status cases run with the client's own time-out.
    client.setTimeout(300);
    ASSERT_TRUE(Query("jpeg"));
    ASSERT_TRUE(listener.WaitFor(++reported));
    EXPECT_EQ(listener.reports.back().code, 15);
    // Let go only after the time-out has been reported, so the late answer cannot turn this case
    // into a success.
    server.ReleaseHeldBodies();
    server.Stop();
    // The client still has the stopped server's address, so the connection itself fails, which has
    // a code apart from an answer that is too slow.
    ASSERT_TRUE(Query("jpeg"));
    ASSERT_TRUE(listener.WaitFor(++reported));
    EXPECT_EQ(listener.reports.back().code, 16);
}

TEST_F(CloudRecoClientTest, WhatIsNotSentFailsAtOnce)
{
    server.SetRoute("/api/query", HttpRoute::Text(kAnswer));
    // A body above the limit: the largest JPEG the limit lets through, and
    // one byte more.
    client.setMaximumBody(262144);
    std::string jpeg(262144, 'j');
    // The limit covers the whole multipart body, so a JPEG that fills it leaves no room for the
    // part headers. With 1024 bytes less, 261120, the query goes out and what arrives stays within
    // the limit.
    EXPECT_FALSE(Query(jpeg));
    jpeg.resize(262144 - 1024);
    EXPECT_TRUE(Query(jpeg));
    ASSERT_TRUE(listener.WaitFor(1));
    // Only the accepted query arrived; the refused one failed before anything was sent.
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_LE(server.Requests()[0].body.size(), 262144u);

    // Nothing to send, or nobody to tell.
    CloudRecoQuery query;
    // A query on the stack will do because each of these calls has to fail: the client takes
    // ownership only of a query it accepts.
    EXPECT_FALSE(client.query(nullptr, 0, &query, nullptr, 0));
    EXPECT_FALSE(client.query(reinterpret_cast<const uint8_t*>("j"), 1, nullptr, nullptr, 0));
    client.setListener(nullptr);
    EXPECT_FALSE(client.query(reinterpret_cast<const uint8_t*>("j"), 1, &query, nullptr, 0));
    // Put back so that the next refusals come from the empty secret key alone, without which
    // neither a query nor a ping can be signed.
    client.setListener(&listener);
    client.setKeys(KitString("access"), KitString());
    EXPECT_FALSE(client.query(reinterpret_cast<const uint8_t*>("j"), 1, &query, nullptr, 0));
    EXPECT_FALSE(client.ping());
    // A reset keeps the scheme and token only.
    client.setKeys(KitString("access"), KitString("secret"));
    // The keys were made complete again first, so the empty access key below is the reset's doing.
    client.reset();
    EXPECT_TRUE(client.host().empty());
    EXPECT_TRUE(client.accessKey().empty());
    EXPECT_EQ(client.bytesSent(), 0u);
    EXPECT_FALSE(client.requestToken().empty());
    EXPECT_FALSE(client.ping());
    // Still the one accepted query: none of the refused calls reached the server.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(CloudRecoClientTest, DroppedRequestsNeverReport)
{
    // A request still running is dropped: nothing reports, even once its
    // answer is let through.
    HttpRoute held = HttpRoute::Text(kAnswer);
    held.holdAfter = 0;
    server.SetRoute("/api/query", held);
    ASSERT_TRUE(Query("jpeg"));
    // Waits until the server has the request, so the cancel meets one that is really under way and
    // not one still waiting to start.
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return server.RequestCount() != 0; }));
    client.cancelAll();
    server.ReleaseHeldBodies();
    // That nothing arrives can only be shown by waiting: 200 ms gives a late completion the chance
    // to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listener.Count(), 0u);

    // A listener that drops the client's requests from its completion (a
    // recognition stopped on an answer) does not wait for itself.
    server.SetRoute("/api/query", HttpRoute::Text(kAnswer));
    // The hook runs inside the completion, before the report is counted. If cancelAll waited for
    // the running completion, the report would never be added and WaitFor would give up after 20
    // seconds.
    listener.onReport = [this] { client.cancelAll(); };
    ASSERT_TRUE(Query("jpeg"));
    ASSERT_TRUE(listener.WaitFor(1));
    // Dropping requests from inside the completion leaves the report being delivered as it is.
    EXPECT_EQ(listener.reports[0].code, 0);
}

/*
 * Drives the PLHttpRequest calls against a local HTTP server and checks both ends: what the server
 * recorded and what the callback delivered. A typical test registers a route, creates a request
 * with an Answer as its user pointer, sends it and blocks in Answer::Wait until the callback has
 * filled that Answer. The callback writes under the Answer's mutex, and tests read the fields once
 * Wait has returned. An Answer has to outlive its request's callback, so TearDown waits until no
 * connection is running. Tests that send more than one request give each its own Answer, because
 * Wait returns at once on one already answered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/Http/PlatformHttp.h"
#include "tests/support/LoopbackHttpServer.h"
#include <stdlib.h>
#include <unistd.h>

using orvex::test::HttpRoute;
using orvex::test::LoopbackHttpServer;

namespace
{
// What one callback brought, and a wait for it.
struct Answer
{
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;
    // The starting values of status, error and lastError are ones no test here expects, so a field
    // the callback failed to set cannot pass for a result.
    int32_t status = -1;
    std::string body;
    bool bodyWasNull = false;
    std::string contentType;
    bool contentTypeWasNull = false;
    std::string encoding;
    int32_t error = 99;
    int32_t lastError = -1;
    // Set these two before the request is sent: the callback reads them without taking the mutex.
    ARHttpRequest_t* cancelFromCallback = nullptr;
    ARHttpRequest_t* destroyFromCallback = nullptr;

    // Copies what it is given instead of keeping the pointers, so the test can look at the answer
    // after the callback has returned. A null body or content type is noted in its own flag,
    // because the copied string would be empty either way.
    static void Callback(int32_t status, const uint8_t* body, uint64_t length, const char* contentType,
                         const char* encoding, int32_t error, void* user)
    {
        Answer* self = static_cast<Answer*>(user);
        // Read before anything else, since the cancel and destroy calls below are library calls
        // too and could change the last error.
        const int32_t lastError = PLGetLastError();
        if (self->cancelFromCallback)
            PLHttpRequestCancel(self->cancelFromCallback);
        // The body and header strings are copied only after this, so the test also requires them
        // to stay readable when the request is destroyed inside its own callback.
        if (self->destroyFromCallback)
            PLHttpRequestDestroy(self->destroyFromCallback);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->calls;
        self->status = status;
        self->bodyWasNull = body == nullptr;
        self->body = body ? std::string(reinterpret_cast<const char*>(body), length) : std::string();
        self->contentTypeWasNull = contentType == nullptr;
        self->contentType = contentType ? contentType : "";
        self->encoding = encoding ? encoding : "";
        self->error = error;
        self->lastError = lastError;
        // Notified with the lock still held: the waiting test cannot return from Wait, and so
        // cannot end the life of this Answer, before notify_all is done.
        self->done.notify_all();
    }

    // Returns false when the time runs out. The predicate looks at calls, so a callback that ran
    // before the wait began is not missed and a spurious wake-up does not end it.
    bool Wait(double seconds = 20)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return calls > 0; });
    }
};

// Polls the library's count of running connections every 10 ms. The count is read before the
// clock, so a connection that ends during the last sleep still gives true.
bool WaitForNoConnections(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (PLHttpRunningConnections() != 0)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class HttpRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        PLGetLastError();
    }
    void TearDown() override
    {
        // Held bodies are let go before the wait, so that a response the server is still holding
        // back cannot keep a connection open. The wait then runs before the fixture's answer is
        // destroyed, which a late callback would otherwise write into.
        server.ReleaseHeldBodies();
        EXPECT_TRUE(WaitForNoConnections(10));
    }

    // Builds a request whose callback fills the fixture's one answer. Times are in milliseconds;
    // by default the request has 10 seconds to finish and starts without delay.
    ARHttpRequest_t* Make(const std::string& path, uint32_t method, uint32_t timeout = 10000, uint32_t delay = 0)
    {
        return PLHttpRequestCreate(server.URL(path).c_str(), method, timeout, delay, &Answer::Callback, &answer);
    }

    LoopbackHttpServer server;
    Answer answer;
};

// Follows a header list with repeated names from the calls that build it to what the server
// receives. After the removal the list reads, newest first: X-Gone a, X-Twice newer, X-One 1,
// X-Twice older.
TEST_F(HttpRequestTest, HeadersGoNewestFirstAndTheOlderOfOneNameWins)
{
    server.SetRoute("/h", HttpRoute::Text("ok"));
    ARHttpRequest_t* request = Make("/h", kPLHttpGet);
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(PLHttpRequestAddHeader(request, "X-Twice", "older"), 0);
    ASSERT_EQ(PLHttpRequestAddHeader(request, "X-One", "1"), 0);
    ASSERT_EQ(PLHttpRequestAddHeader(request, "X-Twice", "newer"), 0);
    ASSERT_EQ(PLHttpRequestAddHeader(request, "X-Gone", "a"), 0);
    ASSERT_EQ(PLHttpRequestAddHeader(request, "X-Gone", "b"), 0);
    // Removing a name present twice takes the newer one only.
    ASSERT_EQ(PLHttpRequestRemoveHeader(request, "X-Gone"), 0);
    EXPECT_EQ(PLHttpRequestRemoveHeader(request, "X-None"), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok");
    EXPECT_EQ(answer.error, 0);
    // Asserted, not just expected, because the next line indexes the first recorded request.
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto recorded = server.Requests()[0];
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.Header("X-Twice"), "older");
    EXPECT_EQ(recorded.Header("X-Gone"), "a");
    // A GET without a body does not announce a length, not even 0.
    EXPECT_FALSE(recorded.HasHeader("Content-Length"));
    // In list order: the newest first.
    std::vector<std::string> names;
    // Only the names starting with X- are compared, which leaves out headers the test did not add
    // itself.
    for (const auto& field : recorded.headers)
        if (field.first.compare(0, 2, "X-") == 0)
            names.push_back(field.first);
    // X-Twice goes out once. It stands where its newer entry was, ahead of X-One, but carries the
    // value of the older one, as checked above.
    EXPECT_EQ(names, (std::vector<std::string>{"X-Gone", "X-Twice", "X-One"}));
    EXPECT_EQ(PLHttpRequestDestroy(request), 0);
}

TEST_F(HttpRequestTest, AnEmptyFormIsSentAsOneWhateverItsContentType)
{
    server.SetRoute("/form", HttpRoute::Text("ok"));
    // This method wins over the body set below: the four bytes of XML and their content type are
    // accepted, yet the server sees a form of length 0.
    ARHttpRequest_t* request = Make("/form", kPLHttpPostEmpty);
    const char xml[] = "<a/>";
    ASSERT_EQ(PLHttpRequestSetBody(request, xml, 4, "text/xml"), 0);
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    ASSERT_TRUE(answer.Wait());
    const auto recorded = server.Requests().at(0);
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(recorded.Header("Content-Length"), "0");
    EXPECT_EQ(recorded.body, "");
    PLHttpRequestDestroy(request);
}

TEST_F(HttpRequestTest, BodiesFromBytesAndFromFiles)
{
    server.SetRoute("/body", HttpRoute::Text("ok"));
    char folderName[] = "/tmp/vrix_http_XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    const std::string path = folder + "/body.bin";
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("file contents", file);
        std::fclose(file);
    }
    ARHttpRequest_t* request = Make("/body", kPLHttpPostBody);
    const PLLocatedPath located = {path.c_str(), nullptr};
    ASSERT_EQ(PLHttpRequestSetBodyFromFile(request, &located, "application/octet-stream"), 0);
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    ASSERT_TRUE(answer.Wait());
    auto recorded = server.Requests().at(0);
    EXPECT_EQ(recorded.body, "file contents");
    EXPECT_EQ(recorded.Header("Content-Type"), "application/octet-stream");
    // "file contents" is 13 bytes long, so the length comes from the file itself.
    EXPECT_EQ(recorded.Header("Content-Length"), "13");
    PLHttpRequestDestroy(request);

    // Files that cannot be opened (missing, or a folder: regular files only)
    // fail and leave no body behind.
    request = Make("/body", kPLHttpPostBody);
    ASSERT_EQ(PLHttpRequestSetBody(request, "xyz", 3, "text/plain"), 0);
    const std::string missing = folder + "/missing";
    const PLLocatedPath absent = {missing.c_str(), nullptr};
    EXPECT_EQ(PLHttpRequestSetBodyFromFile(request, &absent, "text/plain"), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    const PLLocatedPath directory = {folder.c_str(), nullptr};
    EXPECT_EQ(PLHttpRequestSetBodyFromFile(request, &directory, "text/plain"), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    // A length of 0 is refused even though the pointer is good; a POST without content is what
    // kPLHttpPostEmpty is for.
    EXPECT_EQ(PLHttpRequestSetBody(request, "xyz", 0, "text/plain"), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    PLHttpRequestDestroy(request);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

// Checks the two-call protocol (ask for sizes with null buffers, then fill buffers of that size)
// together with the exact bytes of the body.
TEST_F(HttpRequestTest, MultipartBodiesAreLaidOutPartByPart)
{
    ARHttpRequest_t* request = Make("/parts", kPLHttpPostBody);
    uint64_t size = 0;
    // Before a part has been added there is no multipart body, so even asking for its size fails.
    EXPECT_EQ(PLHttpRequestGetMultipartBody(request, nullptr, &size, nullptr, nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    ASSERT_EQ(PLHttpRequestAddMultipartPart(request, "0123456789", 10, "file", "image/jpeg", "binary"), 0);
    // The boundary is not yet part of the type here. After the calls below have built the body,
    // the same function returns the type with its boundary.
    EXPECT_STREQ(PLHttpRequestContentType(request), "multipart/form-data");
    uint32_t typeSize = 0;
    ASSERT_EQ(PLHttpRequestGetMultipartBody(request, nullptr, &size, nullptr, &typeSize), 0);
    // The opening delimiter line takes 36 bytes (two dashes, 32 of boundary, CR LF). The part
    // takes 120: 106 for its three header lines, 2 for the blank line, 10 of data and 2 for the
    // line end. The closing delimiter takes 38.
    EXPECT_EQ(size, 120u + 36u + 38u);
    // The fixed text up to "boundary=" is 30 characters, the boundary 32, and the last one is the
    // terminating zero, which the reported size includes.
    EXPECT_EQ(typeSize, 30u + 32u + 1u);
    std::string type(typeSize, '\0');
    uint32_t small = typeSize - 1;
    EXPECT_EQ(PLHttpRequestGetMultipartBody(request, nullptr, &size, type.data(), &small), -1);
    ASSERT_EQ(PLHttpRequestGetMultipartBody(request, nullptr, &size, type.data(), &typeSize), 0);
    // Drops the terminating zero, so that the comparisons with std::string values below match.
    type.resize(typeSize - 1);
    ASSERT_EQ(type.compare(0, 30, "multipart/form-data; boundary="), 0);
    const std::string boundary = type.substr(30);
    ASSERT_EQ(boundary.size(), 32u);
    for (char c : boundary)
    {
        // The boundary keeps to the characters from the apostrophe to z, less the punctuation
        // listed on the next line.
        EXPECT_TRUE(c >= '\'' && c <= 'z') << c;
        EXPECT_EQ(std::string("*;<>@[\\]^`").find(c), std::string::npos) << c;
    }

    // A second part keeps the multipart content type and comes first.
    ASSERT_EQ(PLHttpRequestAddMultipartPart(request, "BB", 2, "b", "text/plain", "8bit"), 0);
    // The boundary chosen for the first build is kept, so a type handed out earlier still fits the
    // longer body.
    EXPECT_EQ(std::string(PLHttpRequestContentType(request)), type);
    ASSERT_EQ(PLHttpRequestGetMultipartBody(request, nullptr, &size, nullptr, nullptr), 0);
    std::string body(size, '\0');
    uint64_t tooSmall = size - 1;
    EXPECT_EQ(PLHttpRequestGetMultipartBody(request, body.data(), &tooSmall, nullptr, nullptr), -1);
    // A refused call writes the needed size back, so the caller can allocate again without a
    // separate query. Here that is 194 bytes from before plus 143 for the new part, 337 in all.
    EXPECT_EQ(tooSmall, size);
    ASSERT_EQ(PLHttpRequestGetMultipartBody(request, body.data(), &size, nullptr, nullptr), 0);
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"b\"\r\nContent-Type: text/plain\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n\r\nBB\r\n--" +
                                 boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: image/jpeg\r\n"
                                 "Content-Transfer-Encoding: binary\r\n\r\n0123456789\r\n--" +
                                 boundary + "--\r\n";
    EXPECT_EQ(body, expected);

    // Sent: the body built as above, with its content type.
    server.SetRoute("/parts", HttpRoute::Text("ok"));
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    ASSERT_TRUE(answer.Wait());
    const auto recorded = server.Requests().at(0);
    EXPECT_EQ(recorded.body, expected);
    EXPECT_EQ(recorded.Header("Content-Type"), type);
    EXPECT_EQ(PLHttpRequestAddMultipartPart(request, "x", 0, "n", "t", "e"), -1);
    PLHttpRequestDestroy(request);
}

TEST_F(HttpRequestTest, AnswersOfEveryStatusAreCalledBackWithTheirBodies)
{
    HttpRoute route = HttpRoute::Text("gone away", 404);
    // The type is given in mixed case with a parameter, and the callback is expected to get it in
    // lower case without the parameter. The body is plain text despite the gzip header, so
    // receiving it unchanged shows that the bytes are handed on undecoded.
    route.headers = {{"Content-Type", "Text/Plain; charset=utf-8"}, {"Content-Encoding", "gzip"}};
    server.SetRoute("/missing", route);
    ARHttpRequest_t* request = Make("/missing", kPLHttpGet);
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "gone away");
    // A 404 is still an answer: error reports whether the exchange worked, not what the status
    // says.
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.contentType, "text/plain");
    EXPECT_EQ(answer.encoding, "gzip");
    // Sent once only.
    EXPECT_EQ(PLHttpRequestSend(request), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    PLHttpRequestDestroy(request);
}

// Each request's response limit holds before and while its body is read: a
// declared length past the limit, one that does not parse (a number past 64
// bits used to read on to the connection's end and report success), one
// contradicted by a second length or by the bytes that came, and a body
// growing past the limit without one, all fail; an answer right at the
// limit is whole.
TEST_F(HttpRequestTest, ResponseBodiesAreCappedAndTheirLengthsChecked)
{
    using orvex::test::HttpRoute;
    // Builds a route with a body of size bytes, the way it is transferred, and extra headers. With
    // kUntilClose the cases supply their own Content-Length lines.
    auto route = [](size_t size, HttpRoute::Transfer transfer,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRoute r = HttpRoute::Bytes(std::vector<uint8_t>(size, 'b'));
        r.transfer = transfer;
        r.headers = std::move(headers);
        return r;
    };
    struct Case
    {
        const char* name;
        HttpRoute route;
        bool ok;
    } cases[] = {
        {"huge length", route(5, HttpRoute::kUntilClose, {{"Content-Length", "99999999999999999999"}}), false},
        {"signed length", route(5, HttpRoute::kUntilClose, {{"Content-Length", "+5"}}), false},
        {"length and text", route(5, HttpRoute::kUntilClose, {{"Content-Length", "5 bytes"}}), false},
        {"two lengths", route(5, HttpRoute::kUntilClose, {{"Content-Length", "5"}, {"Content-Length", "6"}}), false},
        {"length and chunks", route(5, HttpRoute::kChunked, {{"Content-Length", "5"}}), false},
        {"longer than the limit", route(1025, HttpRoute::kContentLength), false},
        {"endless", route(4096, HttpRoute::kUntilClose), false},
        {"endless chunks", route(4096, HttpRoute::kChunked), false},
        {"at the limit", route(1024, HttpRoute::kChunked), true},
        {"one length twice", route(5, HttpRoute::kUntilClose, {{"Content-Length", "5"}, {"content-length", " 5 "}}),
         true},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.route.pieceSize = 512;
        server.SetRoute("/capped", c.route);
        // A fresh Answer for each case; with the fixture's, Wait would return at once from the
        // second case on.
        Answer result;
        ARHttpRequest_t* request =
            PLHttpRequestCreate(server.URL("/capped").c_str(), kPLHttpGet, 10000, 0, &Answer::Callback, &result);
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(PLHttpRequestSetResponseLimit(request, 1024), 0);
        ASSERT_EQ(PLHttpRequestSend(request), 0);
        ASSERT_TRUE(result.Wait());
        if (c.ok)
        {
            EXPECT_EQ(result.error, 0);
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(result.body, std::string(c.route.body->size(), 'b'));
        }
        else
        {
            EXPECT_EQ(result.error, -1);
            // The server sent a status, but a rejected body makes the whole exchange fail: the
            // status is 0 and no part of the body is delivered.
            EXPECT_EQ(result.status, 0);
            EXPECT_TRUE(result.bodyWasNull);
            EXPECT_EQ(result.lastError, kPLErrorFailed);
        }
        PLHttpRequestDestroy(request);
    }
    EXPECT_EQ(PLHttpRequestSetResponseLimit(nullptr, 1), -1);
}

TEST_F(HttpRequestTest, StartDelaysCountInWholeSeconds)
{
    server.SetRoute("/d", HttpRoute::Text("ok"));
    const auto start = std::chrono::steady_clock::now();
    // Half a second holds no whole second. The bound of 2 seconds leaves room for a slow machine.
    ARHttpRequest_t* quick = Make("/d", kPLHttpGet, 10000, 500);
    ASSERT_EQ(PLHttpRequestSend(quick), 0);
    ASSERT_TRUE(answer.Wait());
    const double quickSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(quickSeconds, 2.0);
    PLHttpRequestDestroy(quick);

    Answer later;
    const auto laterStart = std::chrono::steady_clock::now();
    ARHttpRequest_t* delayed =
        PLHttpRequestCreate(server.URL("/d").c_str(), kPLHttpGet, 10000, 2500, &Answer::Callback, &later);
    ASSERT_EQ(PLHttpRequestSend(delayed), 0);
    ASSERT_TRUE(later.Wait());
    const double laterSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - laterStart).count();
    // The bound is 2.0 and not 2.5, because of the 2500 ms only the two whole seconds count.
    EXPECT_GE(laterSeconds, 2.0);
    PLHttpRequestDestroy(delayed);
}

// A time-out ends an answer that takes longer; a time-out of 0 sets none:
// an answer that trickles in over a third of a second arrives whole.
TEST_F(HttpRequestTest, TheTimeOutEndsAnAnswerThatTakesTooLongAndZeroSetsNone)
{
    HttpRoute held = HttpRoute::Text(std::string(64, 'x'));
    held.pieceSize = 8;
    // The server sends 8 of the 64 bytes and then holds the rest until TearDown releases it, so
    // only the time-out can end this request.
    held.holdAfter = 8;
    server.SetRoute("/held", held);
    HttpRoute slow = HttpRoute::Text(std::string(64, 'x'));
    slow.pieceSize = 8;
    // The 64 bytes go out as 8 pieces with 40 ms between them, roughly 300 ms in all: too long for
    // a time-out of 100, well within 5000.
    slow.pieceDelayMilliseconds = 40;
    server.SetRoute("/slow", slow);
    const struct
    {
        const char* path;
        uint32_t timeout;
        bool timesOut;
    } cases[] = {{"/slow", 100, true}, {"/slow", 0, false}, {"/slow", 5000, false}, {"/held", 500, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.timeout));
        Answer each;
        ARHttpRequest_t* request =
            PLHttpRequestCreate(server.URL(c.path).c_str(), kPLHttpGet, c.timeout, 0, &Answer::Callback, &each);
        ASSERT_EQ(PLHttpRequestSend(request), 0);
        // Destroyed on every path: a callback never outlives its answer.
        const bool answered = each.Wait();
        EXPECT_TRUE(answered);
        if (answered && c.timesOut)
        {
            EXPECT_EQ(each.status, 0);
            EXPECT_EQ(each.error, -1);
            // The pieces that had arrived before the time-out are dropped, not handed over as a
            // short body.
            EXPECT_TRUE(each.bodyWasNull);
            EXPECT_TRUE(each.contentTypeWasNull);
            EXPECT_EQ(each.lastError, kPLErrorTimedOut);
        }
        else if (answered)
        {
            EXPECT_EQ(each.status, 200);
            EXPECT_EQ(each.error, 0);
            EXPECT_EQ(each.body, std::string(64, 'x'));
        }
        PLHttpRequestDestroy(request);
    }
}

TEST_F(HttpRequestTest, AFailedConnectionIsCalledBackWithFailure)
{
    // A port nobody listens on: the server's, once it has stopped.
    LoopbackHttpServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string url = closed.URL("/x");
    closed.Stop();
    ARHttpRequest_t* request = PLHttpRequestCreate(url.c_str(), kPLHttpGet, 5000, 0, &Answer::Callback, &answer);
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, -1);
    // A refused connection has the same status and error as a time-out; only the last error tells
    // them apart.
    EXPECT_EQ(answer.lastError, kPLErrorFailed);
    PLHttpRequestDestroy(request);
}

TEST_F(HttpRequestTest, ACancelledRequestIsNeverCalledBack)
{
    server.SetRoute("/c", HttpRoute::Text("ok"));
    // The 3-second start delay keeps the request waiting, so that the cancel below reaches it
    // before it has connected.
    ARHttpRequest_t* request = Make("/c", kPLHttpGet, 10000, 3000);
    ASSERT_EQ(PLHttpRequestSend(request), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(PLHttpRequestCancel(request), 0);
    // Shorter than the 2.9 seconds left of the delay, so this passes only if cancelling cuts the
    // delay short.
    EXPECT_TRUE(WaitForNoConnections(1.5));
    EXPECT_EQ(answer.calls, 0);
    EXPECT_EQ(server.RequestCount(), 0u);
    PLHttpRequestDestroy(request);

    // Cancelling or destroying a request from its own callback does not wait
    // on itself, and nothing touches the request afterwards.
    Answer inside;
    ARHttpRequest_t* own =
        PLHttpRequestCreate(server.URL("/c").c_str(), kPLHttpGet, 10000, 0, &Answer::Callback, &inside);
    inside.cancelFromCallback = own;
    inside.destroyFromCallback = own;
    ASSERT_EQ(PLHttpRequestSend(own), 0);
    ASSERT_TRUE(inside.Wait());
    // The callback has already destroyed the request, so it is not destroyed again here. The wait
    // keeps inside alive until the connection has ended.
    EXPECT_TRUE(WaitForNoConnections(5));
}

// Each failing call is followed by a look at the last error, before another library call can
// replace it.
TEST_F(HttpRequestTest, BadArgumentsGiveTheirCodes)
{
    // The URL is good and the method is not, which gives the out-of-range code; a null URL below
    // gives invalid argument.
    EXPECT_EQ(PLHttpRequestCreate("http://127.0.0.1/", 3, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    EXPECT_EQ(PLHttpRequestCreate(nullptr, 0, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLHttpRequestSend(nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
    EXPECT_EQ(PLHttpRequestDestroy(nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);

    // Creation accepts text that is no URL, and a null callback too. The bad URL only shows when
    // the request is sent.
    ARHttpRequest_t* request = PLHttpRequestCreate("not a url", kPLHttpGet, 0, 0, nullptr, nullptr);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(PLHttpRequestAddHeader(request, "A", nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLHttpRequestSend(request), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(PLHttpRequestDestroy(request), 0);
}
}

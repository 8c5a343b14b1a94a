#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvex::tools
{
// One scripted answer of the loopback server.
struct HttpRoute
{
    enum Transfer
    {
        kContentLength,  // "Content-Length" with the body's size
        kChunked,        // "Transfer-Encoding: chunked", one chunk per piece
        kUntilClose,     // no length: the body ends when the connection closes
    };

    int status = 200;
    std::string reason;  // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::vector<uint8_t>> body;  // may be shared by many routes
    Transfer transfer = kContentLength;
    size_t pieceSize = 0;  // 0: the whole body at once
    int pieceDelayMilliseconds = 0;
    // Stop sending after this many body bytes (a broken download).
    size_t cutAfter = SIZE_MAX;
    // Once at least this many body bytes are out (whole pieces), wait for
    // ReleaseHeldBodies before the rest: a transfer that is surely still
    // running, however slowly the receiving side works.
    size_t holdAfter = SIZE_MAX;
    // Which release lets a held body go on (0 to 31): two transfers can be
    // held and let go one after the other.
    int holdGroup = 0;
    // With a user, requests without these Basic credentials get 401.
    std::string basicUser;
    std::string basicPassword;
    // A redirect (status 302 unless another 3xx is given) to this address.
    std::string redirectTo;

    static HttpRoute Text(const std::string& text, int status = 200);
    static HttpRoute Bytes(std::vector<uint8_t> bytes, int status = 200);
};

struct HttpRecordedRequest
{
    std::string method;
    std::string target;  // path and query as requested
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any letter case); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// An HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing, for
// the demo and the tests: its own thread answers one connection at a time with the scripted
// routes, records every request, and stops by itself after its lifetime.
class LoopbackHttpServer
{
public:
    explicit LoopbackHttpServer(double lifetimeSeconds = 120);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return m_Port; }
    // "http://127.0.0.1:<port>" + path.
    std::string URL(const std::string& path) const;

    // Routes match the whole target first, then the path without its query.
    void SetRoute(const std::string& path, const HttpRoute& route);
    // Answers for the next requests of the path, one each in order, before
    // its route (503 five times, then the route's 200, say).
    void QueueAnswers(const std::string& path, const std::vector<HttpRoute>& answers);
    std::vector<HttpRecordedRequest> Requests() const;
    size_t RequestCount() const;
    // Bytes of bodies sent so far.
    uint64_t BytesSent() const { return m_BytesSent.load(); }
    // Lets every body held at its route's holdAfter go on, now and later.
    void ReleaseHeldBodies() { m_HeldReleased = ~0u; }
    // The same for the bodies of one hold group only.
    void ReleaseHeldBodies(int group) { m_HeldReleased |= 1u << (group & 31); }

private:
    void Serve();
    void Answer(int connection);
    bool SendAll(int connection, const void* data, size_t length);

    double m_Lifetime;
    int m_Listener = -1;
    int m_Port = 0;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint32_t> m_HeldReleased{0};
    mutable std::mutex m_Mutex;
    std::map<std::string, HttpRoute> m_Routes;
    std::map<std::string, std::deque<HttpRoute>> m_Queued;
    std::vector<HttpRecordedRequest> m_Requests;
};
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Http/PlatformHttp.h"

// An HTTP response from bytes: a loopback server answers the platform
// layer's request with the input as it is (status line, headers, lengths,
// chunks, body) and closes, and the request (a GET with a 2 s time-out and
// a response limit of 4 KiB) must call back once, with a body within the
// limit on success and none on failure.
namespace
{
constexpr uint64_t kLimit = 4096;

int Listener(int& port)
{
    static int listener = -1;
    static int bound = 0;
    if (listener < 0)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            __builtin_trap();
        bound = ntohs(address.sin_port);
    }
    port = bound;
    return listener;
}

// One connection: the request head read (as far as it comes in time), the
// answer written, the connection closed.
void Answer(int listener, const uint8_t* data, size_t size)
{
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 3000) <= 0)
        return;
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 2000) <= 0)
            break;
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<size_t>(got));
    }
    for (size_t sent = 0; sent < size;)
    {
        const ssize_t put = send(connection, data + sent, size - sent, MSG_NOSIGNAL);
        if (put <= 0)
            break;
        sent += static_cast<size_t>(put);
    }
    shutdown(connection, SHUT_WR);
    close(connection);
}

struct Outcome
{
    std::mutex lock;
    std::condition_variable done;
    int calls = 0;
    int32_t status = -1;
    uint64_t length = 0;
    bool bodyNull = true;
    int32_t error = 1;

    static void Callback(int32_t status, const uint8_t* body, uint64_t length, const char*, const char*,
                         int32_t error, void* user)
    {
        Outcome* self = static_cast<Outcome*>(user);
        // Every byte handed over is there to read.
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; body != nullptr && i < length; ++i)
            sink = sink ^ body[i];
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->calls;
        self->status = status;
        self->length = length;
        self->bodyNull = body == nullptr;
        self->error = error;
        self->done.notify_all();
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int port = 0;
    const int listener = Listener(port);
    std::thread server(Answer, listener, data, size);
    Outcome outcome;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/answer";
    ARHttpRequest_t* request = PLHttpRequestCreate(url.c_str(), kPLHttpGet, 2000, 0, &Outcome::Callback, &outcome);
    if (request == nullptr || PLHttpRequestSetResponseLimit(request, kLimit) != 0 || PLHttpRequestSend(request) != 0)
        __builtin_trap();
    {
        std::unique_lock<std::mutex> guard(outcome.lock);
        if (!outcome.done.wait_for(guard, std::chrono::seconds(10), [&] { return outcome.calls > 0; }))
            __builtin_trap();
    }
    PLHttpRequestDestroy(request);
    server.join();
    PLGetLastError();
    if (outcome.calls != 1)
        __builtin_trap();
    if (outcome.error == 0 && (outcome.length > kLimit || outcome.bodyNull != (outcome.length == 0)))
        __builtin_trap();
    if (outcome.error != 0 && (outcome.error != -1 || !outcome.bodyNull || outcome.length != 0 || outcome.status != 0))
        __builtin_trap();
    return 0;
}

#include "tools/LoopbackServer/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace orvex::tools
{
namespace
{
const size_t kLargestRequestHead = 64 * 1024;
const size_t kLargestRequestBody = 64u << 20;

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string ReasonPhrase(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string Base64(const std::string& text)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3)
    {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == text.size())
    {
        const uint32_t v = uint8_t(text[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    }
    else if (i + 2 == text.size())
    {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}
}

HttpRoute HttpRoute::Text(const std::string& text, int status)
{
    HttpRoute route;
    route.status = status;
    route.body = std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
    return route;
}

HttpRoute HttpRoute::Bytes(std::vector<uint8_t> bytes, int status)
{
    HttpRoute route;
    route.status = status;
    route.body = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    return route;
}

std::string HttpRecordedRequest::Header(const std::string& name) const
{
    const std::string wanted = Lower(name);
    for (const auto& field : headers)
        if (Lower(field.first) == wanted)
            return field.second;
    return std::string();
}

bool HttpRecordedRequest::HasHeader(const std::string& name) const
{
    const std::string wanted = Lower(name);
    for (const auto& field : headers)
        if (Lower(field.first) == wanted)
            return true;
    return false;
}

LoopbackHttpServer::LoopbackHttpServer(double lifetimeSeconds) : m_Lifetime(lifetimeSeconds) {}

LoopbackHttpServer::~LoopbackHttpServer()
{
    Stop();
}

bool LoopbackHttpServer::Start()
{
    m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Listener < 0)
        return false;
    const int one = 1;
    setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_Listener, 16) != 0)
    {
        ::close(m_Listener);
        m_Listener = -1;
        return false;
    }
    socklen_t length = sizeof(address);
    getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

void LoopbackHttpServer::Stop()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Listener >= 0)
    {
        ::close(m_Listener);
        m_Listener = -1;
    }
}

std::string LoopbackHttpServer::URL(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_Port) + path;
}

void LoopbackHttpServer::SetRoute(const std::string& path, const HttpRoute& route)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Routes[path] = route;
}

void LoopbackHttpServer::QueueAnswers(const std::string& path, const std::vector<HttpRoute>& answers)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto& queue = m_Queued[path];
    queue.insert(queue.end(), answers.begin(), answers.end());
}

std::vector<HttpRecordedRequest> LoopbackHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

size_t LoopbackHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests.size();
}

void LoopbackHttpServer::Serve()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_Lifetime);
    while (!m_Stop && std::chrono::steady_clock::now() < end)
    {
        pollfd waiting = {m_Listener, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        timeval timeout = {5, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        const int one = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        Answer(connection);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

bool LoopbackHttpServer::SendAll(int connection, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0)
    {
        if (m_Stop)
            return false;
        const ssize_t sent = ::send(connection, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

void LoopbackHttpServer::Answer(int connection)
{
    std::string head;
    char buffer[16384];
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos && head.size() < kLargestRequestHead)
    {
        const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
        if (received <= 0)
            return;
        head.append(buffer, static_cast<size_t>(received));
        headEnd = head.find("\r\n\r\n");
    }
    if (headEnd == std::string::npos)
        return;
    std::string body = head.substr(headEnd + 4);
    head.resize(headEnd);

    HttpRecordedRequest request;
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t firstSpace = requestLine.find(' ');
    const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    while (lineEnd != std::string::npos)
    {
        const size_t begin = lineEnd + 2;
        lineEnd = head.find("\r\n", begin);
        const std::string line = head.substr(begin, lineEnd == std::string::npos ? std::string::npos : lineEnd - begin);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t valueBegin = colon + 1;
        while (valueBegin < line.size() && line[valueBegin] == ' ')
            ++valueBegin;
        request.headers.emplace_back(line.substr(0, colon), line.substr(valueBegin));
    }
    const std::string lengthText = request.Header("Content-Length");
    const size_t bodyLength = lengthText.empty() ? 0 : std::min<size_t>(std::stoull(lengthText), kLargestRequestBody);
    while (body.size() < bodyLength)
    {
        const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
        if (received <= 0)
            break;
        body.append(buffer, static_cast<size_t>(received));
    }
    request.body = body.substr(0, bodyLength);

    HttpRoute route;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
        for (const std::string& key : {request.target, request.target.substr(0, request.target.find('?'))})
        {
            auto queued = m_Queued.find(key);
            if (!found && queued != m_Queued.end() && !queued->second.empty())
            {
                route = queued->second.front();
                queued->second.pop_front();
                found = true;
            }
        }
        auto it = found ? m_Routes.end() : m_Routes.find(request.target);
        if (!found && it == m_Routes.end())
            it = m_Routes.find(request.target.substr(0, request.target.find('?')));
        if (it != m_Routes.end())
        {
            route = it->second;
            found = true;
        }
    }
    if (!found)
        route = HttpRoute::Text("missing", 404);

    std::vector<std::pair<std::string, std::string>> headers = route.headers;
    if (!route.basicUser.empty() &&
        request.Header("Authorization") != "Basic " + Base64(route.basicUser + ":" + route.basicPassword))
    {
        route = HttpRoute::Text("who are you", 401);
        headers = {{"WWW-Authenticate", "Basic realm=\"loopback\""}};
    }
    else if (!route.redirectTo.empty())
    {
        if (route.status < 300 || route.status > 399)
            route.status = 302;
        headers.emplace_back("Location", route.redirectTo);
    }

    static const std::vector<uint8_t> kEmpty;
    const std::vector<uint8_t>& payload = route.body ? *route.body : kEmpty;
    std::string response = "HTTP/1.1 " + std::to_string(route.status) + " " +
                           (route.reason.empty() ? ReasonPhrase(route.status) : route.reason) + "\r\n";
    for (const auto& field : headers)
        response += field.first + ": " + field.second + "\r\n";
    if (route.transfer == HttpRoute::kContentLength)
        response += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
    else if (route.transfer == HttpRoute::kChunked)
        response += "Transfer-Encoding: chunked\r\n";
    response += "Connection: close\r\n\r\n";
    if (!SendAll(connection, response.data(), response.size()))
        return;

    const size_t total = std::min(payload.size(), route.cutAfter);
    const size_t piece = route.pieceSize == 0 ? (total == 0 ? 1 : total) : route.pieceSize;
    for (size_t offset = 0; offset < total; offset += piece)
    {
        const size_t count = std::min(piece, total - offset);
        // (A stop ends the wait; the send below then gives up.)
        while (offset >= route.holdAfter && (m_HeldReleased.load() & (1u << (route.holdGroup & 31))) == 0 && !m_Stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (route.transfer == HttpRoute::kChunked)
        {
            char size[32];
            std::snprintf(size, sizeof(size), "%zx\r\n", count);
            if (!SendAll(connection, size, std::strlen(size)))
                return;
        }
        if (!SendAll(connection, payload.data() + offset, count))
            return;
        m_BytesSent += count;
        if (route.transfer == HttpRoute::kChunked && !SendAll(connection, "\r\n", 2))
            return;
        if (route.pieceDelayMilliseconds > 0 && offset + count < total)
            std::this_thread::sleep_for(std::chrono::milliseconds(route.pieceDelayMilliseconds));
    }
    if (route.transfer == HttpRoute::kChunked && total == payload.size())
        SendAll(connection, "0\r\n\r\n", 5);
}
}

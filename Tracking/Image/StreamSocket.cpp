/*
 * Opens a TCP connection to a host and writes blocks of bytes to it within a time limit. A
 * successful connect must come before send; it replaces an earlier descriptor and leaves the new
 * one non-blocking, which lets send bound its waiting with poll. Closing resets the descriptor to
 * -1, so a second close or the destructor finds nothing to release.
 */
#include "Tracking/Image/StreamSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace VRIX
{
StreamSocket::~StreamSocket()
{
    close();
}

bool StreamSocket::connect(const char* host)
{
    close();
    m_Descriptor = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_Descriptor < 0)
    {
        m_Descriptor = -1;
        return false;
    }
    if (host == nullptr)
        return false;
    // The port text as a number (atoi, as the setting has always been read),
    // handed to the resolver as decimal text.
    char service[16];
    // Only the low 16 bits are kept, so 70000 becomes 4464; text without a leading number gives 0.
    std::snprintf(service, sizeof(service), "%d", std::atoi(m_Port.c_str()) & 0xffff);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, service, &hints, &found) != 0 || found == nullptr)
        return false;
    // The socket is still blocking here, so this call waits for the outcome; FIONBIO comes after
    // it.
    const int connected = ::connect(m_Descriptor, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (connected != 0)
        return false;
    int on = 1;
    return ::ioctl(m_Descriptor, FIONBIO, &on) == 0;
}

bool StreamSocket::send(const void* data, uint64_t length)
{
    if (m_Descriptor < 0 || (data == nullptr && length != 0))
        return false;
    // One deadline covers the whole block, however many partial writes it takes. After a false
    // return, part of the block may already have been sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_SendWaitMs);
    const char* bytes = static_cast<const char*>(data);
    uint64_t sent = 0;
    while (sent < length)
    {
        const ssize_t written = ::send(m_Descriptor, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (written > 0)
        {
            sent += static_cast<uint64_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd waiting = {m_Descriptor, POLLOUT, 0};
            // A timeout or a signal leads back to the loop, which tries to send once more before
            // testing the time left.
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool StreamSocket::close()
{
    if (m_Descriptor < 0)
        return false;
    ::close(m_Descriptor);
    m_Descriptor = -1;
    return true;
}
}

#pragma once
// A viewer of a debug stream on loopback: it listens on a free port, takes
// one connection and reads its bytes as 32-byte records on demand. Header
// only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orvex::test
{
class LoopbackViewer
{
public:
    LoopbackViewer()
    {
        m_Listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(m_Listen, 1);
        port = std::to_string(ntohs(address.sin_port));
    }
    ~LoopbackViewer()
    {
        hangUp();
        ::close(m_Listen);
    }
    void accept() { m_Peer = ::accept(m_Listen, nullptr, nullptr); }
    // The next n records.
    std::vector<std::string> records(size_t n)
    {
        std::string bytes(n * 32, '\0');
        size_t got = 0;
        while (got < bytes.size())
        {
            const ssize_t r = ::recv(m_Peer, bytes.data() + got, bytes.size() - got, 0);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        std::vector<std::string> out;
        for (size_t i = 0; i + 32 <= got; i += 32)
            out.push_back(bytes.substr(i, 32));
        return out;
    }
    void hangUp()
    {
        if (m_Peer >= 0)
            ::close(m_Peer);
        m_Peer = -1;
    }

    std::string port;

private:
    int m_Listen = -1;
    int m_Peer = -1;
};

}

// The debug stream socket against a listener on a free loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "Tracking/Image/StreamSocket.h"

namespace VRIX
{
namespace
{
// A listener on 127.0.0.1 with a port the system chose.
class Listener
{
public:
    Listener()
    {
        m_Descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_Descriptor, 4);
        socklen_t size = sizeof(address);
        ::getsockname(m_Descriptor, reinterpret_cast<sockaddr*>(&address), &size);
        std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(ntohs(address.sin_port)));
    }
    ~Listener() { ::close(m_Descriptor); }
    int accept() { return ::accept(m_Descriptor, nullptr, nullptr); }
    char port[16] = {};

private:
    int m_Descriptor;
};

SmartPtr<StreamSocket> Connected(Listener& listener)
{
    SmartPtr<StreamSocket> socket(new StreamSocket());
    socket->setPort(listener.port);
    EXPECT_TRUE(socket->connect("localhost"));
    return socket;
}

TEST(StreamSocket, ConnectSendsWholeBlocksAndClosesOnce)
{
    StreamSocket idle;
    EXPECT_STREQ(idle.port().c_str(), "4096");
    EXPECT_FALSE(idle.send("x", 1));
    EXPECT_FALSE(idle.close());

    Listener listener;
    SmartPtr<StreamSocket> socket = Connected(listener);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    // A block larger than the socket buffers: it arrives whole, in order,
    // while the peer reads behind the non-blocking writer.
    std::vector<uint8_t> block(8 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
    std::vector<uint8_t> received;
    received.reserve(block.size());
    std::thread reader([&] {
        uint8_t buffer[65536];
        while (received.size() < block.size())
        {
            const ssize_t n = ::recv(peer, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            received.insert(received.end(), buffer, buffer + n);
        }
    });
    EXPECT_TRUE(socket->send(block.data(), block.size()));
    reader.join();
    EXPECT_TRUE(received == block);
    EXPECT_TRUE(socket->send(nullptr, 0));

    EXPECT_TRUE(socket->close());
    EXPECT_FALSE(socket->close());
    EXPECT_EQ(socket->descriptor(), -1);
    ::close(peer);
}

TEST(StreamSocket, LookupAndConnectionFailuresKeepTheDescriptor)
{
    StreamSocket unknown;
    EXPECT_FALSE(unknown.connect("no-such-host.invalid"));
    EXPECT_GE(unknown.descriptor(), 0);  // until close or destruction
    EXPECT_FALSE(unknown.connect(nullptr));

    // A port nobody listens on: the listener's, once it is gone.
    char port[16];
    {
        Listener gone;
        std::snprintf(port, sizeof(port), "%s", gone.port);
    }
    StreamSocket refused;
    refused.setPort(port);
    EXPECT_FALSE(refused.connect("127.0.0.1"));
    EXPECT_TRUE(refused.close());
}

TEST(StreamSocket, APeerThatClosesOrStopsReadingFailsTheSend)
{
    Listener listener;
    {
        // The peer closes: once its reset has arrived a send fails, with no
        // signal to end the process.
        SmartPtr<StreamSocket> socket = Connected(listener);
        const int peer = listener.accept();
        ASSERT_GE(peer, 0);
        ::close(peer);
        bool failed = false;
        for (int i = 0; i < 100 && !failed; ++i)
        {
            failed = !socket->send("data", 4);
            pollfd waiting = {socket->descriptor(), POLLERR | POLLHUP | POLLRDHUP, 0};
            ::poll(&waiting, 1, 20);
        }
        EXPECT_TRUE(failed);
    }
    {
        // The peer never reads: the wait for room runs out.
        SmartPtr<StreamSocket> socket = Connected(listener);
        const int peer = listener.accept();
        ASSERT_GE(peer, 0);
        socket->setSendWait(50);
        std::vector<uint8_t> block(64 << 20, 7);
        EXPECT_FALSE(socket->send(block.data(), block.size()));
        ::close(peer);
    }
}
}
}

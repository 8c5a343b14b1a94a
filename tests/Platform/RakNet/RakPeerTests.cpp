/*
 * Runs real peers against each other over UDP on the loopback interface and checks what reaches
 * their callers: connection results, messages, remote calls, pings and plugin traffic. The tests
 * mostly start a server and a client on ports picked by the system, connect them, and poll Receive
 * until a given message id turns up or time runs out. Connecting only starts an attempt, so a test
 * waits for the acceptance before it sends. Plain ENet hosts and a raw socket stand in where a
 * test needs a reference or a sender that does not follow the protocol. Remote calls are recorded
 * in one global, which the tests that use it reset first.
 */
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakPeerInterface.h"

using namespace orvex::raknet;

namespace
{
using Clock = std::chrono::steady_clock;

// Holds a copy of the bytes, since the packet itself goes back to the peer before the caller looks
// at the message.
struct ReceivedMessage
{
    std::vector<uint8_t> bytes;
    SystemAddress sender;
    RakNetGUID guid;
};

// Receives until a packet whose first byte is id arrives (or the time runs
// out); every packet taken is kept in seen.
bool WaitFor(RakPeerInterface& peer, uint8_t id, std::vector<ReceivedMessage>* seen = nullptr,
             std::chrono::milliseconds limit = std::chrono::milliseconds(8000), bool runCalls = true)
{
    // A steady clock keeps the deadline right even if the system time is changed during the wait.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end)
    {
        // Receive runs an arriving remote call itself, while ReceiveIgnoreRPC returns it as an
        // ordinary packet. A test that waits for ID_RPC therefore has to pass false for runCalls.
        Packet* packet = runCalls ? peer.Receive() : peer.ReceiveIgnoreRPC();
        if (packet == nullptr)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The id is read before DeallocatePacket, because the packet must not be touched after
        // that call.
        const uint8_t first = packet->data[0];
        if (seen != nullptr)
            seen->push_back({std::vector<uint8_t>(packet->data, packet->data + packet->length),
                             packet->systemAddress, packet->guid});
        peer.DeallocatePacket(packet);
        // The matching packet is the last one stored, which is why callers look at seen->back().
        // Packets taken on the way are used up: without a seen list they are gone, so messages
        // have to be waited for in the order they arrive.
        if (first == id)
            return true;
    }
    return false;
}

// Nothing but what arrives within the span.
std::vector<ReceivedMessage> Drain(RakPeerInterface& peer, std::chrono::milliseconds span)
{
    std::vector<ReceivedMessage> seen;
    // 0xFF serves as an id that these tests do not send as a message, so the wait normally lasts
    // the whole span and its false result is of no interest. A message that did start with 0xFF
    // would end it early.
    WaitFor(peer, 0xFF, &seen, span);
    return seen;
}

// A started, listening peer on a port of its own, so tests do not collide over a fixed port
// number.
struct Server
{
    RakPeerInterface peer;
    uint16_t port = 0;

    explicit Server(unsigned short incoming = 4, const char* password = nullptr)
    {
        // Port 0 lets the system pick a free port. The real number exists only after Startup, so
        // it is read back at the end of the constructor.
        SocketDescriptor socket(0, "127.0.0.1");
        // The peer gets room for one connection more than it accepts from outside: with the
        // default of 4 it starts with 5 and then limits incoming ones to 4.
        EXPECT_TRUE(peer.Startup(incoming + 1, 0, &socket, 1));
        peer.SetMaximumIncomingConnections(incoming);
        if (password != nullptr)
            peer.SetIncomingPassword(password, static_cast<int>(std::strlen(password)));
        port = peer.GetInternalID().port;
    }
};

struct Client
{
    RakPeerInterface peer;
    Client()
    {
        SocketDescriptor socket(0, "127.0.0.1");
        EXPECT_TRUE(peer.Startup(2, 0, &socket, 1));
    }
    // A true result says only that the attempt has begun; acceptance, refusal or failure arrives
    // later as a message. The defaults give up after about 12 * 500 ms = 6 s, inside the 8 s that
    // WaitFor allows, so a failed attempt is still seen as a message.
    bool Connect(uint16_t port, const char* password = "", unsigned attempts = 12, unsigned interval = 500)
    {
        return peer.Connect("127.0.0.1", port, password, static_cast<int>(std::strlen(password)), 0, attempts,
                            interval);
    }
};

// The address under which a client knows a server on this machine; it has to match in both host
// and port for sends and lookups.
SystemAddress Loopback(uint16_t port)
{
    SystemAddress address;
    address.SetBinaryAddress("127.0.0.1");
    address.port = port;
    return address;
}
}

// Dotted text back as it was read, octets in wire order, with and without
// the port; the widest address and port fit.
TEST(RakPeer, AddressesReadBackAsTheirText)
{
    struct Case
    {
        const char* text;
        uint16_t port;
        const char* withPort;
    };
    const Case cases[] = {
        {"127.0.0.1", 50042, "127.0.0.1:50042"},
        {"0.0.0.0", 0, "0.0.0.0:0"},
        {"255.255.255.255", 65535, "255.255.255.255:65535"},
        {"10.200.3.45", 7, "10.200.3.45:7"},
        {"localhost", 80, "127.0.0.1:80"},
    };
    for (const Case& c : cases)
    {
        SystemAddress address;
        ASSERT_TRUE(address.SetBinaryAddress(c.text)) << c.text;
        address.port = c.port;
        EXPECT_EQ(c.withPort, address.ToString()) << c.text;
        const std::string withoutPort = c.withPort;
        EXPECT_EQ(withoutPort.substr(0, withoutPort.find(':')), address.ToString(false)) << c.text;
        in_addr raw;
        ASSERT_EQ(1, inet_pton(AF_INET, withoutPort.substr(0, withoutPort.find(':')).c_str(), &raw));
        EXPECT_EQ(raw.s_addr, address.binaryAddress) << "network order, as the sockets take it";
    }
    // The unassigned address prints the same text as the widest address and port above, so the
    // text alone cannot tell the two apart.
    EXPECT_EQ("255.255.255.255:65535", UNASSIGNED_SYSTEM_ADDRESS.ToString());
}

// Both sides learn of the connection with each other's GUID and address.
TEST(RakPeer, ConnectGivesAcceptanceAndNewConnectionWithGuids)
{
    Server server;
    Client client;
    ASSERT_TRUE(client.Connect(server.port));
    std::vector<ReceivedMessage> atClient, atServer;
    ASSERT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED, &atClient));
    ASSERT_TRUE(WaitFor(server.peer, ID_NEW_INCOMING_CONNECTION, &atServer));
    // The guid in a connection message belongs to the other side, not to the peer that receives
    // it.
    EXPECT_EQ(server.peer.GetMyGUID(), atClient.back().guid);
    EXPECT_EQ(client.peer.GetMyGUID(), atServer.back().guid);
    EXPECT_EQ(Loopback(server.port), atClient.back().sender);
    // On loopback nothing rewrites addresses, so the server sees the client under the address the
    // client reports for itself.
    EXPECT_EQ(client.peer.GetInternalID(), atServer.back().sender);
    EXPECT_TRUE(client.peer.IsConnected(Loopback(server.port)));
    EXPECT_EQ(1, server.peer.NumberOfConnections());
    EXPECT_EQ(client.peer.GetMyGUID(), server.peer.GetGuidFromSystemAddress(atServer.back().sender));
}

// Every refusal reaches the caller as its message, and the listener keeps
// no connection for it.
TEST(RakPeer, RefusedConnectionsArriveAsTheirMessages)
{
    // The prepare step runs on a started server before the client exists, so the refusing
    // condition is in place when the request arrives.
    struct Case
    {
        const char* name;
        std::function<void(Server&)> prepare;
        const char* password;
        uint8_t expected;
    };
    // Only the first case sends a wrong password. The other two send the right one, which leaves
    // the ban or the missing slot as the sole reason for the refusal.
    const Case cases[] = {
        {"wrong password", [](Server&) {}, "nope", ID_INVALID_PASSWORD},
        {"banned", [](Server& s) { s.peer.AddToBanList("127.0.0.1"); }, "secret", ID_CONNECTION_BANNED},
        {"no free slot", [](Server& s) { s.peer.SetMaximumIncomingConnections(0); }, "secret",
         ID_NO_FREE_INCOMING_CONNECTIONS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Server server(4, "secret");
        c.prepare(server);
        Client client;
        ASSERT_TRUE(client.Connect(server.port, c.password));
        std::vector<ReceivedMessage> seen;
        EXPECT_TRUE(WaitFor(client.peer, c.expected, &seen));
        // Exactly one message means that no acceptance came ahead of the refusal.
        EXPECT_EQ(1u, seen.size());
        EXPECT_EQ(0, server.peer.NumberOfConnections());
        EXPECT_TRUE(Drain(server.peer, std::chrono::milliseconds(50)).empty());
    }
}

TEST(RakPeer, SecondConnectAndUnansweredConnect)
{
    Server server;
    Client client;
    ASSERT_TRUE(client.Connect(server.port));
    ASSERT_TRUE(client.Connect(server.port));
    // The second request is answered 16 at once; the first one's acceptance
    // may come before or after it (the handshake runs on the peer's thread).
    std::vector<ReceivedMessage> seen;
    EXPECT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED, &seen));
    // One entry means that the acceptance came first and the answer to the second request is still
    // due. With two entries WaitFor has already passed over that answer, and waiting for it again
    // would time out.
    if (seen.size() == 1)
    {
        EXPECT_TRUE(WaitFor(client.peer, ID_ALREADY_CONNECTED, &seen));
    }
    ASSERT_EQ(2u, seen.size());
    // Adds two comparisons, so the sum is 1 only if exactly one of the two messages is
    // ID_ALREADY_CONNECTED.
    EXPECT_EQ(1, (seen[0].bytes[0] == ID_ALREADY_CONNECTED) + (seen[1].bytes[0] == ID_ALREADY_CONNECTED));

    // Nobody listens there: the attempts run out.
    Server closed;
    // Taking the port of a peer that is then shut down gives a number that was just free to bind
    // and no longer has a listener.
    const uint16_t deadPort = closed.port;
    closed.peer.Shutdown(0);
    const auto start = Clock::now();
    ASSERT_TRUE(client.Connect(deadPort, "", 3, 100));
    EXPECT_TRUE(WaitFor(client.peer, ID_CONNECTION_ATTEMPT_FAILED));
    // Three attempts 100 ms apart take about 300 ms. The bound of 290 leaves a little room for
    // timer rounding, yet still fails if the peer gives up after the second attempt.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));

    // Both calls fail at once, without starting an attempt: a password of 256 bytes is too long,
    // and the host name does not resolve.
    EXPECT_FALSE(client.peer.Connect("127.0.0.1", server.port, std::string(256, 'x').c_str(), 256));
    EXPECT_FALSE(client.peer.Connect("no such host.invalid", server.port, "", 0));
}

// A close with notification is 19 on the other side; a close without one is
// found out as a lost connection, 20.
TEST(RakPeer, ClosingWithAndWithoutNotification)
{
    for (const bool notify : {true, false})
    {
        SCOPED_TRACE(notify ? "notified" : "lost");
        Server server;
        server.peer.SetOccasionalPing(true);
        Client client;
        ASSERT_TRUE(client.Connect(server.port));
        ASSERT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED));
        std::vector<ReceivedMessage> seen;
        ASSERT_TRUE(WaitFor(server.peer, ID_NEW_INCOMING_CONNECTION, &seen));
        // The server closes by the address it saw the client connect from. Without a notification
        // the client has to notice the silence itself, so that case is given 15 s in place of the
        // usual 8.
        server.peer.CloseConnection(seen.back().sender, notify);
        if (notify)
            EXPECT_TRUE(WaitFor(client.peer, ID_DISCONNECTION_NOTIFICATION));
        else
            EXPECT_TRUE(WaitFor(client.peer, ID_CONNECTION_LOST, nullptr, std::chrono::milliseconds(15000)));
        EXPECT_FALSE(client.peer.IsConnected(Loopback(server.port)));
    }
}

// The stand-in carries reliable ordered messages exactly as a bare ENet
// pair does: same order, same bytes.
TEST(RakPeer, ReliableOrderedMessagesArriveAsThroughBareENet)
{
    constexpr int kCount = 1000;
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < kCount; ++i)
    {
        // Lengths run from 1 to 97 bytes and repeat: message 96 has 97 bytes, message 97 has one
        // again and consists of the id alone.
        std::vector<uint8_t> message(1 + i % 97);
        message[0] = 200;
        // The filling depends on both message and position, so swapped or shifted data shows up.
        // Byte 1 is 32 in message 1 and 63 in message 2.
        for (size_t b = 1; b < message.size(); ++b)
            message[b] = static_cast<uint8_t>(i * 31 + b);
        sent.push_back(message);
    }

    Server server;
    Client client;
    ASSERT_TRUE(client.Connect(server.port));
    ASSERT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED));
    // The server's connection message must be taken out here, or it would become the first entry
    // of throughPeer and the lists would differ.
    ASSERT_TRUE(WaitFor(server.peer, ID_NEW_INCOMING_CONNECTION));
    for (const auto& message : sent)
        ASSERT_TRUE(client.peer.Send(reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()),
                                     HIGH_PRIORITY, RELIABLE_ORDERED, 0, Loopback(server.port), false));
    std::vector<std::vector<uint8_t>> throughPeer;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The deadline only ends the loop; messages that did not arrive show up as a difference in the
    // comparison at the end of the test.
    while (throughPeer.size() < sent.size() && Clock::now() < end)
    {
        Packet* packet = server.peer.Receive();
        if (packet == nullptr)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        throughPeer.emplace_back(packet->data, packet->data + packet->length);
        server.peer.DeallocatePacket(packet);
    }

    ASSERT_EQ(0, enet_initialize());
    ENetAddress any;
    // ENet keeps the host in network byte order but the port in host order, so only the host is
    // converted.
    any.host = htonl(INADDR_LOOPBACK);
    any.port = 0;
    ENetHost* listener = enet_host_create(&any, 1, 1, 0, 0);
    ENetHost* caller = enet_host_create(nullptr, 1, 1, 0, 0);
    ASSERT_TRUE(listener != nullptr && caller != nullptr);
    ENetAddress target;
    // The listener was bound to port 0, so the port to call has to be asked from its socket.
    enet_socket_get_address(listener->socket, &target);
    ENetPeer* link = enet_host_connect(caller, &target, 1, 0);
    std::vector<std::vector<uint8_t>> throughENet;
    bool connected = false;
    size_t next = 0;
    const auto bareEnd = Clock::now() + std::chrono::seconds(20);
    while (throughENet.size() < sent.size() && Clock::now() < bareEnd)
    {
        ENetEvent event;
        // ENet hosts have no thread of their own: handshake, acknowledgements and resends advance
        // only while they are serviced, so the loop has to keep turning both ends.
        while (enet_host_service(caller, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                connected = true;
        // enet_peer_send refuses packets until the link is connected. Sending earlier would move
        // next past messages that never left. Once connected, the whole list is queued in one go
        // and later rounds only service it.
        for (; connected && next < sent.size(); ++next)
            enet_peer_send(link, 0, enet_packet_create(sent[next].data(), sent[next].size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(caller);
        while (enet_host_service(listener, &event, 1) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
            {
                // A receive event hands the packet over to the caller, who has to destroy it after
                // copying the bytes.
                throughENet.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
    }
    enet_host_destroy(caller);
    enet_host_destroy(listener);

    // First bare ENet has to reproduce the sent list, which makes it a valid reference; then the
    // peer's list has to equal it.
    EXPECT_EQ(sent, throughENet);
    EXPECT_EQ(throughENet, throughPeer);
}

namespace
{
struct RecordedCall
{
    std::string name;
    std::vector<uint8_t> input;
    uint64_t bits = 0;
    SystemAddress sender;
    Time timestamp = 0;
    int calls = 0;
};
// The registered function is a plain function pointer and gets no context of the test's own, so
// its results go through a global.
RecordedCall g_Call;

void RecordCall(RPCParameters* parameters)
{
    g_Call.name = parameters->functionName;
    g_Call.bits = parameters->numberOfBitsOfData;
    // The length is given in bits and rounded up to whole bytes: 33 bits give (33 + 7) / 8 = 5
    // bytes, and 0 bits give an empty vector. The bytes are copied so the test can look at them
    // after the call has returned.
    g_Call.input.assign(parameters->input, parameters->input + (parameters->numberOfBitsOfData + 7) / 8);
    g_Call.sender = parameters->sender;
    g_Call.timestamp = parameters->remoteTimestamp;
    ++g_Call.calls;
}
}

// A call by name arrives with its bits, its sender and the sender's time
// stamp, which reads the same here (one clock for the machine).
TEST(RakPeer, RemoteProcedureCallsByNameWithTimeStamps)
{
    g_Call = RecordedCall();
    Server server;
    Client client;
    server.peer.RegisterAsRemoteProcedureCall("Record", &RecordCall);
    ASSERT_TRUE(client.Connect(server.port));
    ASSERT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED));
    std::vector<ReceivedMessage> seen;
    ASSERT_TRUE(WaitFor(server.peer, ID_NEW_INCOMING_CONNECTION, &seen));
    // 32 bits and one more make 33. The single bit lands at the top of the fifth byte, hence the
    // 0x80 at the end of the expected input.
    BitStream arguments;
    arguments.WriteNetworkOrder<uint32_t>(0xDEADBEEF);
    arguments.Write1();
    const Time stamp = GetTime();
    ASSERT_TRUE(client.peer.RPC("Record", &arguments, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Loopback(server.port), false,
                                &stamp));
    // Receive runs the call itself; the version that ignores calls hands it out.
    const auto end = Clock::now() + std::chrono::seconds(5);
    // The call runs inside Receive on this thread, so the loop must keep polling; waiting without
    // it would never see the count change.
    while (g_Call.calls == 0 && Clock::now() < end)
        if (server.peer.Receive() == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1, g_Call.calls);
    EXPECT_EQ("Record", g_Call.name);
    EXPECT_EQ(33u, g_Call.bits);
    EXPECT_EQ((std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x80}), g_Call.input);
    EXPECT_EQ(seen.back().sender, g_Call.sender);
    EXPECT_EQ(stamp, g_Call.timestamp);
    EXPECT_LE(stamp, GetTime());

    // A call without arguments or time stamp. It starts with ID_RPC as its first byte, which is
    // what the wait below looks for.
    ASSERT_TRUE(client.peer.RPC("Record", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Loopback(server.port), false,
                                nullptr));
    seen.clear();
    ASSERT_TRUE(WaitFor(server.peer, ID_RPC, &seen, std::chrono::milliseconds(5000), false));
    Packet* none = server.peer.ReceiveIgnoreRPC();
    EXPECT_EQ(nullptr, none);
    // Still one: the second call was handed out as a packet and did not run.
    EXPECT_EQ(1, g_Call.calls);
}

// Calls that arrive broken are refused with a reason and run nothing.
TEST(RakPeer, MalformedCallsAreRefused)
{
    g_Call = RecordedCall();
    // This peer is never started. HandleRPCPacket is fed directly, so no network is involved.
    RakPeerInterface peer;
    peer.RegisterAsRemoteProcedureCall("Record", &RecordCall);
    // A call is the id, one byte of name length, the name, four bytes of bit count and then the
    // data. The entries break one of these parts at a time, or are no call at all.
    const std::vector<std::vector<uint8_t>> broken = {
        {},
        {ID_TIMESTAMP, 0, 0},                                   // short time stamp
        {ID_RPC, 6, 'R', 'e', 'c'},                             // name cut off
        {ID_RPC, 6, 'R', 'e', 'c', 'o', 'r', 'd', 0, 0, 0, 9},  // 9 bits claimed, none there
        {ID_RPC, 6, 'R', 'e', 'c', 'o', 'r', 'd', 0, 0, 0, 0, 1},  // a byte beyond the bits
        {ID_RPC, 5, 'O', 't', 'h', 'e', 'r', 0, 0, 0, 0},      // not registered
        {ID_RPC, 0, 0, 0, 0, 0},                                // empty name
        {42},
    };
    // The result is the reason for the refusal, so anything but null counts as refused.
    for (const auto& bytes : broken)
        EXPECT_NE(nullptr, peer.HandleRPCPacket(bytes.data(), static_cast<int>(bytes.size()), SystemAddress()));
    EXPECT_EQ(0, g_Call.calls);
    // The same call in its correct form, with zero bits of data, returns null and runs. This shows
    // that the refusals above came from the bytes and not from a missing registration.
    const std::vector<uint8_t> good = {ID_RPC, 6, 'R', 'e', 'c', 'o', 'r', 'd', 0, 0, 0, 0};
    EXPECT_EQ(nullptr, peer.HandleRPCPacket(good.data(), static_cast<int>(good.size()), SystemAddress()));
    EXPECT_EQ(1, g_Call.calls);
}

// Unconnected ping and pong; raw datagrams that are neither, and a
// connection that does not introduce itself, reach nobody.
TEST(RakPeer, PingsAndHostileDatagrams)
{
    Server server;
    Client client;
    const Time before = GetTime();
    // No connection exists at this point. The server answers although the test has not called its
    // Receive, so the reply does not depend on the server's caller polling.
    client.peer.Ping("127.0.0.1", server.port, false);
    std::vector<ReceivedMessage> seen;
    ASSERT_TRUE(WaitFor(client.peer, ID_PONG, &seen));
    // One byte of id and eight of time, most significant byte first. The time is the one the ping
    // carried, so it cannot lie before the moment noted above.
    ASSERT_EQ(9u, seen.back().bytes.size());
    uint64_t sentAt = 0;
    for (int i = 1; i < 9; ++i)
        sentAt = sentAt << 8 | seen.back().bytes[i];
    EXPECT_GE(sentAt, before);
    EXPECT_EQ(Loopback(server.port), seen.back().sender);

    // A plain UDP socket puts arbitrary bytes on the server's port, outside both the peer's own
    // protocol and ENet.
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<std::vector<uint8_t>> datagrams = {
        {'O', 'V', 'R', 'P', 'o', 0, 0, 0, 0, 0, 0, 0, 1},  // a pong nobody asked for is still only a pong
        {'O', 'V', 'R', 'P', 'x'},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        std::vector<uint8_t>(1400, 0xAB),
    };
    for (const auto& datagram : datagrams)
        sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    close(raw);

    // A bare ENet peer that connects and sends data in place of the handshake.
    ENetHost* stranger = enet_host_create(nullptr, 1, 2, 0, 0);
    ASSERT_NE(nullptr, stranger);
    ENetAddress target;
    target.host = htonl(INADDR_LOOPBACK);
    target.port = server.port;
    ENetPeer* link = enet_host_connect(stranger, &target, 2, 0);
    // The link is serviced for a fixed 600 ms, since no particular answer is expected: long enough
    // to connect, send the wrong introduction and let the server react.
    const auto end = Clock::now() + std::chrono::milliseconds(600);
    while (Clock::now() < end)
    {
        ENetEvent event;
        while (enet_host_service(stranger, &event, 5) > 0)
        {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
            {
                // Sent as soon as the ENet link is up, where the server expects an introduction.
                const uint8_t fake[] = {'X', 'X', 'X', 'X', 0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
                enet_peer_send(link, 0, enet_packet_create(fake, sizeof(fake), ENET_PACKET_FLAG_RELIABLE));
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    }
    enet_host_destroy(stranger);

    const std::vector<ReceivedMessage> atServer = Drain(server.peer, std::chrono::milliseconds(100));
    // The single message is the pong from the first datagram. The client's ping, the other
    // datagrams and the stranger's link must not appear here, and the stranger must not count as a
    // connection.
    ASSERT_EQ(1u, atServer.size());
    EXPECT_EQ(ID_PONG, atServer[0].bytes[0]);
    EXPECT_EQ(0, server.peer.NumberOfConnections());

    // The server still serves.
    ASSERT_TRUE(client.Connect(server.port));
    EXPECT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED));
}

TEST(RakPeer, SendChecksTargetAndSize)
{
    Server server;
    Client client;
    // One byte over the limit. The same buffer serves the sends below, which differ only in the
    // length they pass.
    const std::vector<char> big(RakPeerInterface::kMaximumMessageBytes + 1, 'x');
    // Four bytes would be an acceptable size, so this send fails because there is no connection
    // yet.
    EXPECT_FALSE(client.peer.Send(big.data(), 4, HIGH_PRIORITY, RELIABLE, 0, Loopback(server.port), false));
    ASSERT_TRUE(client.Connect(server.port));
    ASSERT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED));
    EXPECT_FALSE(client.peer.Send(big.data(), static_cast<int>(big.size()), HIGH_PRIORITY, RELIABLE, 0,
                                  Loopback(server.port), false));
    // An empty message has no id byte and is refused as well; the exact maximum, tried next, still
    // goes through.
    EXPECT_FALSE(client.peer.Send(big.data(), 0, HIGH_PRIORITY, RELIABLE, 0, Loopback(server.port), false));
    EXPECT_TRUE(client.peer.Send(big.data(), static_cast<int>(RakPeerInterface::kMaximumMessageBytes), HIGH_PRIORITY,
                                 RELIABLE, 0, Loopback(server.port), false));
    std::vector<ReceivedMessage> seen;
    // The buffer holds nothing but 'x', so that character is also the message id to wait for.
    ASSERT_TRUE(WaitFor(server.peer, 'x', &seen));
    EXPECT_EQ(RakPeerInterface::kMaximumMessageBytes, seen.back().bytes.size());
}

namespace
{
// Counts its callbacks and takes messages with id 201 out of the stream. Other messages pass on to
// the caller of Receive.
struct CountingPlugin : PluginInterface
{
    int attached = 0, updates = 0, taken = 0;
    void OnAttach(RakPeerInterface*) override { ++attached; }
    void Update(RakPeerInterface*) override { ++updates; }
    PluginReceiveResult OnReceive(RakPeerInterface*, Packet* packet) override
    {
        if (packet->data[0] != 201)
            return RR_CONTINUE_PROCESSING;
        // Stopping with deallocation leaves the packet to the peer to free, so the caller never
        // sees it and the plugin must not keep the pointer.
        ++taken;
        return RR_STOP_PROCESSING_AND_DEALLOCATE;
    }
};
}

// Two peers exchange on loopback while one of them shuts down: the other
// hears 19, and the threads share nothing else (ThreadSanitizer runs this).
TEST(RakPeer, ExchangeWhileOnePeerShutsDown)
{
    Server server;
    CountingPlugin plugin;
    server.peer.AttachPlugin(&plugin);
    EXPECT_EQ(1, plugin.attached);
    auto client = std::make_unique<Client>();
    ASSERT_TRUE(client->Connect(server.port));
    ASSERT_TRUE(WaitFor(client->peer, ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(WaitFor(server.peer, ID_NEW_INCOMING_CONNECTION));
    // Until the join, this thread alone uses the client's peer and the main thread alone uses the
    // server's.
    std::thread sender([&] {
        for (int i = 0; i < 200; ++i)
        {
            // Even numbers are sent as 200 and odd ones as 201, 100 of each, so half of the
            // messages go to the plugin.
            const char message[2] = {static_cast<char>(i % 2 == 0 ? 200 : 201), static_cast<char>(i)};
            client->peer.Send(message, 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Loopback(server.port), false);
        }
        // Shutdown follows directly on the last send. The counts below hold only if the queued
        // messages are delivered ahead of the disconnection notification.
        client->peer.Shutdown(300);
    });
    std::vector<ReceivedMessage> seen;
    EXPECT_TRUE(WaitFor(server.peer, ID_DISCONNECTION_NOTIFICATION, &seen));
    sender.join();
    EXPECT_EQ(100, plugin.taken);
    EXPECT_GT(plugin.updates, 0);
    // The 100 messages with id 200 and the notification itself. The 100 with id 201 were taken by
    // the plugin and do not appear.
    EXPECT_EQ(101u, seen.size());
    // The plugin is declared after the server and so destroyed before it; detaching keeps the peer
    // from holding a pointer to a dead plugin.
    server.peer.DetachPlugin(&plugin);
    EXPECT_FALSE(client->peer.IsActive());
    EXPECT_EQ(0, server.peer.NumberOfConnections());
}

// The database client's three requests leave from the peer it is attached
// to, reliable ordered, and the table server reads back what was put in;
// detached, or with a table name over 32 bytes, nothing leaves.
TEST(RakPeer, DatabaseClientRequestsReachTheTableServer)
{
    Server server;
    Client client;
    ASSERT_TRUE(client.Connect(server.port));
    ASSERT_TRUE(WaitFor(client.peer, ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(WaitFor(server.peer, ID_NEW_INCOMING_CONNECTION));

    LightweightDatabaseClient database;
    const uint8_t version[3] = {2, 0, 0};
    // Fails because the client is not attached to a peer yet and has nothing to send through.
    EXPECT_FALSE(database.QueryTable(version, "Toys", Loopback(server.port)));
    client.peer.AttachPlugin(&database);
    EXPECT_FALSE(database.QueryTable(version, std::string(33, 't'), Loopback(server.port)));
    DatabaseCellUpdate cells[2];
    cells[0].columnName = "Game name";
    cells[0].cell.SetText("Toy room");
    cells[1].columnName = "Port";
    cells[1].cell.SetNumber(25000);
    ASSERT_TRUE(database.QueryTable(version, "Toys", Loopback(server.port)));
    // The flag says whether the row id counts. Here row 41 is named; in the next call the flag is
    // false and the 0 is only a filler, which the server reads back as no row id.
    ASSERT_TRUE(database.UpdateRow(version, "Toys", kDatabaseUpdateOrAdd, true, 41, cells, 2, Loopback(server.port)));
    ASSERT_TRUE(database.UpdateRow(version, "Toys", kDatabaseUpdateOrAdd, false, 0, cells, 1, Loopback(server.port)));
    ASSERT_TRUE(database.RemoveRow("Toys", 41, Loopback(server.port)));

    std::vector<ReceivedMessage> seen;
    // The removal was sent last and the requests are ordered, so once it arrives the three earlier
    // ones are already in seen.
    ASSERT_TRUE(WaitFor(server.peer, ID_DATABASE_REMOVE_ROW, &seen));
    std::vector<DatabaseRequest> requests;
    std::vector<uint8_t> ids;
    for (const ReceivedMessage& message : seen)
    {
        // The readers expect the stream to start after the message id, so the first byte is left
        // out.
        BitStream in(message.bytes.data() + 1, message.bytes.size() - 1);
        DatabaseRequest request;
        const uint8_t id = message.bytes[0];
        // Whatever is neither a query nor an update goes to the removal reader. A foreign message
        // would thus fail to read or show up in the list of ids below.
        const bool read = id == ID_DATABASE_QUERY_REQUEST ? ReadDatabaseQuery(in, request)
                          : id == ID_DATABASE_UPDATE_ROW  ? ReadDatabaseUpdateRow(in, request)
                                                          : ReadDatabaseRemoveRow(in, request);
        ASSERT_TRUE(read) << int(id);
        ids.push_back(id);
        requests.push_back(request);
    }
    // The ids are written as numbers to pin the values on the wire. The single 75 also shows that
    // the two refused queries sent nothing.
    ASSERT_EQ((std::vector<uint8_t>{75, 76, 76, 77}), ids);
    EXPECT_EQ("Toys", requests[0].tableName);
    EXPECT_EQ(2, requests[0].version[0]);
    EXPECT_TRUE(requests[0].columnNames.empty() && requests[0].rowIds.empty() && requests[0].password.empty());
    EXPECT_TRUE(requests[1].hasRowId);
    EXPECT_EQ(41u, requests[1].rowId);
    ASSERT_EQ(2u, requests[1].cells.size());
    EXPECT_EQ("Game name", requests[1].cells[0].columnName);
    EXPECT_EQ("Toy room", requests[1].cells[0].cell.text);
    EXPECT_DOUBLE_EQ(25000, requests[1].cells[1].cell.number);
    EXPECT_FALSE(requests[2].hasRowId);
    EXPECT_EQ(1u, requests[2].cells.size());
    EXPECT_EQ(41u, requests[3].rowId);

    // Has to happen before the end of the test, because database is destroyed before the client
    // whose peer it is attached to.
    client.peer.DetachPlugin(&database);
    EXPECT_EQ(nullptr, database.GetPeer());
}

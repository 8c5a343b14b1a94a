#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkViewID.h"
#include "Runtime/Networking/ConnectionTester.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/Networking/PingTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackNetServices.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::raknet;
using orvex::test::SceneEvents;
using orvex::test::SceneEventsContaining;

namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

NetworkManager& MakeManager()
{
    Object* made = Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault);
    EXPECT_NE(nullptr, made);
    return *static_cast<NetworkManager*>(made);
}
}

// Two or more managers in one process, each with its own peer on loopback;
// one listener records what is broadcast to scripts.
class NetworkManagerTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        orvex::test::AddTestComponent<orvex::test::TestListener>(orvex::test::MakeGameObject("listener"), "a");
    }

    // Runs every manager's frame until done answers true (or the time runs out).
    bool Pump(const std::vector<NetworkManager*>& managers, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            for (NetworkManager* manager : managers)
                manager->NetworkUpdate();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool Join(NetworkManager& server, NetworkManager& client, std::vector<NetworkManager*> others = {})
    {
        if (client.ConnectToServer("127.0.0.1", server.GetPort(), "") != 0)
            return false;
        others.push_back(&server);
        others.push_back(&client);
        return Pump(others, [&] { return client.IsClient(); });
    }

    static bool Saw(const std::string& event)
    {
        for (const std::string& seen : SceneEvents())
            if (seen == event)
                return true;
        return false;
    }
};

namespace
{
// A fake packet from a sender that is not connected.
struct FakePacket
{
    std::vector<uint8_t> bytes;
    Packet packet;
    explicit FakePacket(std::vector<uint8_t> data, uint16_t port = 40000) : bytes(std::move(data))
    {
        packet.systemAddress.SetBinaryAddress("127.0.0.1");
        packet.systemAddress.port = port;
        packet.guid.g = 77;
        packet.data = bytes.data();
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.bitSize = packet.length * 8ull;
    }
};

std::vector<uint8_t> Ints(uint8_t identifier, std::initializer_list<uint32_t> values)
{
    BitStream stream;
    stream.WriteNetworkOrder(identifier);
    for (uint32_t value : values)
        stream.WriteNetworkOrder(value);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}
}

// Clients connect, are numbered from 1 with two batches of 50 identifiers,
// and both sides hear of it; a client that leaves frees its scope slot for
// the next; after the server disconnects, numbering starts at 1 again.
TEST_F(NetworkManagerTest, ClientsConnectAreNumberedAndLeave)
{
    NetworkManager& server = MakeManager();
    NetworkManager& first = MakeManager();
    NetworkManager& second = MakeManager();
    ASSERT_EQ(0, server.InitializeServer(4, 0, "127.0.0.1"));
    EXPECT_TRUE(server.IsServer());
    EXPECT_EQ(0, server.GetPlayerID());
    EXPECT_NE(0, server.GetPort());
    EXPECT_TRUE(Saw("a.OnServerInitialized(0)"));

    ASSERT_TRUE(Join(server, first));
    EXPECT_EQ(1, first.GetPlayerID());
    EXPECT_EQ((std::vector<int32_t>{0, 1}), first.GetViewIDAllocator().m_OwnBatches);
    EXPECT_EQ(50, first.GetViewIDAllocator().m_BatchSize);
    EXPECT_EQ((std::vector<int32_t>{1, 1}), server.GetViewIDAllocator().m_OwnerTable);
    EXPECT_TRUE(Saw("a.OnPlayerConnected(1)"));
    EXPECT_TRUE(Saw("a.OnConnectedToServer"));
    // Identifiers of its batches are the client's; others the server's.
    EXPECT_TRUE(first.WasViewIdAllocatedByMe(NetworkViewID{0, 99, 0}));
    EXPECT_EQ(0, first.GetNetworkViewIDOwner(NetworkViewID{0, 100, 0}));
    EXPECT_EQ(1, server.GetNetworkViewIDOwner(NetworkViewID{0, 99, 0}));
    ASSERT_EQ(1, first.GetConnectionCount());
    EXPECT_EQ(0, first.GetPlayerList()[0].playerIndex);

    ASSERT_TRUE(Join(server, second, {&first}));
    EXPECT_EQ(2, second.GetPlayerID());
    ASSERT_EQ(2, server.GetConnectionCount());
    EXPECT_EQ(1, server.GetPlayerList()[1].scopeSlot);

    // The first leaves with notification: its slot 0 is free again.
    SceneEvents().clear();
    first.Disconnect(200, true);
    EXPECT_TRUE(Saw("a.OnDisconnectedFromServer(19)"));
    ASSERT_TRUE(Pump({&server, &second}, [&] { return server.GetConnectionCount() == 1; }));
    EXPECT_TRUE(Saw("a.OnPlayerDisconnected(1)"));
    EXPECT_EQ(2, server.GetPlayerList()[0].playerIndex);
    ASSERT_TRUE(Join(server, first, {&second}));
    EXPECT_EQ(3, first.GetPlayerID());
    EXPECT_EQ(0, server.GetPlayerEntry(3)->scopeSlot);
    EXPECT_EQ((std::vector<bool>{true, true}), server.GetPlayerSlots());

    // The server goes: its clients hear 19, and a new server numbers from 1.
    SceneEvents().clear();
    server.Disconnect(200, true);
    ASSERT_TRUE(Pump({&first, &second}, [&] { return !first.IsClient() && !second.IsClient(); }));
    EXPECT_EQ(3u, SceneEventsContaining("OnDisconnectedFromServer(19)").size());
    EXPECT_EQ(-1, server.GetPlayerID());
    first.Disconnect(0, true);
    second.Disconnect(0, true);
    ASSERT_EQ(0, server.InitializeServer(4, 0, "127.0.0.1"));
    ASSERT_TRUE(Join(server, second));
    EXPECT_EQ(1, second.GetPlayerID());
}

// A password the server does not have, and a server with no free slot:
// each failure is logged and broadcast with its number.
TEST_F(NetworkManagerTest, RefusedConnectionsAreBroadcast)
{
    NetworkManager& server = MakeManager();
    NetworkManager& client = MakeManager();
    ASSERT_EQ(0, server.InitializeServer(1, 0, "127.0.0.1"));
    server.SetIncomingPassword("right");
    EXPECT_TRUE(server.IsPasswordProtected());
    orvex::test::LogCapture log;
    ASSERT_EQ(0, client.ConnectToServer("127.0.0.1", server.GetPort(), "wrong"));
    ASSERT_TRUE(Pump({&server, &client}, [] { return Saw("a.OnFailedToConnect(23)"); }));
    EXPECT_TRUE(log.Contains("The remote system is using a password and has refused our connection because we did "
                             "not set the correct password."));
    EXPECT_EQ(0, server.GetConnectionCount());
    EXPECT_EQ(-3, client.ConnectToServer("127.0.0.1", server.GetPort(), std::string(256, 'p')));
}

// What a peer may send that the manager must refuse or report, message by
// message, each from a sender that is not connected.
TEST_F(NetworkManagerTest, HostilePacketsGiveTheirMessages)
{
    NetworkManager& manager = MakeManager();
    struct Case
    {
        std::vector<uint8_t> bytes;
        const char* logged;
        const char* broadcast;
    };
    const Case cases[] = {
        {{ID_CONNECTION_ATTEMPT_FAILED},
         "The connection request to 127.0.0.1:40000 failed. Are you sure the server can be connected to?",
         "a.OnFailedToConnect(15)"},
        {{ID_ALREADY_CONNECTED}, "Failed to connect to 127.0.0.1:40000 because this system is already connected.",
         "a.OnFailedToConnect(16)"},
        {{ID_NO_FREE_INCOMING_CONNECTIONS}, "The system we attempted to connect to is not accepting new connections.",
         "a.OnFailedToConnect(18)"},
        {{ID_RSA_PUBLIC_KEY_MISMATCH}, "We preset an RSA public key which does not match", "a.OnFailedToConnect(21)"},
        {{ID_CONNECTION_BANNED}, "We are banned from the system we attempted to connect to.", "a.OnFailedToConnect(22)"},
        {{ID_MODIFIED_PACKET}, "A packet has been tampered with in transit.", nullptr},
        // A time-stamp byte with too few bytes behind it is its own identifier.
        {{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 0}, "Unhandled message 27 from 127.0.0.1:40000", nullptr},
        {{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 0, 99}, "Unhandled message 99 from 127.0.0.1:40000", nullptr},
        {{ID_NEW_INCOMING_CONNECTION}, "New incoming connection but not a server.", nullptr},
        {{ID_RPC, 3, 'F', 'o', 'o', 0, 0, 0, 0}, "Remote procedure call Foo is not registered", nullptr},
        {{NetworkManager::kStateUpdate, 0x41, 0x40},
         "Received state update for view id' AllocatedID: 5' but the NetworkView doesn't exist", nullptr},
        {{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, NetworkManager::kStateInitial, 0x41, 0xC0},
         "Received state update for view id' AllocatedID: 7' but the NetworkView doesn't exist", nullptr},
        // A client is not numbered by another client.
        {Ints(NetworkManager::kClientInit, {1}), "Ignored a client initialization from 127.0.0.1:40000", nullptr},
        // An initialization reply from someone who is not our server.
        {Ints(NetworkManager::kServerInitReply, {1, 0, 1, 50, 1, 0}), "Ignored an initialization reply", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        SceneEvents().clear();
        orvex::test::LogCapture log;
        FakePacket packet(c.bytes);
        manager.ProcessPacket(&packet.packet);
        EXPECT_TRUE(log.Contains(c.logged)) << log.AllText();
        if (c.broadcast != nullptr)
        {
            EXPECT_TRUE(Saw(c.broadcast));
        }
        EXPECT_EQ(0, manager.GetPeerType());
        EXPECT_EQ(0, manager.GetConnectionCount());
    }
    // Below level 0 nothing is logged.
    manager.SetDebugLevel(-1);
    orvex::test::LogCapture log;
    FakePacket packet({ID_MODIFIED_PACKET});
    manager.ProcessPacket(&packet.packet);
    EXPECT_EQ(0u, log.Count());
}

// The reply's batch count comes from the wire: a count beyond the bits it
// holds is refused whole, and a reply that fits is taken.
TEST_F(NetworkManagerTest, InitializationReplyWithMoreBatchesThanItHoldsIsRefused)
{
    NetworkManager& client = MakeManager();
    client.SetDebugLevel(1);
    // The connection acceptance makes the sender this client's server.
    FakePacket accepted({ID_CONNECTION_REQUEST_ACCEPTED});
    client.ProcessPacket(&accepted.packet);

    for (const uint32_t count : {0x7FFFFFFFu, 3u, 0x80000000u})
    {
        SCOPED_TRACE(count);
        orvex::test::LogCapture log;
        FakePacket reply(Ints(NetworkManager::kServerInitReply, {1, 0, 1, 50, count, 0, 1}));
        client.ProcessPacket(&reply.packet);
        EXPECT_TRUE(log.Contains("Received malformed initialization reply from 127.0.0.1:40000"));
        EXPECT_TRUE(client.GetViewIDAllocator().m_OwnBatches.empty());
        EXPECT_EQ(0, client.GetConnectionCount());
        EXPECT_FALSE(client.IsClient());
    }
    // Cut short before the count.
    FakePacket cut(Ints(NetworkManager::kServerInitReply, {1, 0, 1}));
    client.ProcessPacket(&cut.packet);
    EXPECT_FALSE(client.IsClient());

    // Batch size 0 with its one batch, behind a time-stamp prefix (the
    // fields begin after the identifier that follows the prefix).
    std::vector<uint8_t> stamped = {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 1, 2};
    const std::vector<uint8_t> reply = Ints(NetworkManager::kServerInitReply, {1, 0, 4, 0, 1, 9});
    stamped.insert(stamped.end(), reply.begin(), reply.end());
    FakePacket good(stamped);
    client.ProcessPacket(&good.packet);
    EXPECT_TRUE(client.IsClient());
    EXPECT_EQ(4, client.GetPlayerID());
    EXPECT_EQ((std::vector<int32_t>{9}), client.GetViewIDAllocator().m_OwnBatches);
    EXPECT_TRUE(Saw("a.OnConnectedToServer"));
    client.Disconnect(0, true);
}

// A stopped queue leaves the packets in the peer until it runs again.
TEST_F(NetworkManagerTest, StoppedQueueLeavesPacketsInThePeer)
{
    NetworkManager& server = MakeManager();
    NetworkManager& client = MakeManager();
    ASSERT_EQ(0, server.InitializeServer(4, 0, "127.0.0.1"));
    server.SetMessageQueueRunning(false);
    ASSERT_EQ(0, client.ConnectToServer("127.0.0.1", server.GetPort(), ""));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return server.GetPeer().GetReceiveQueueSize() >= 2; }));
    EXPECT_EQ(0, server.GetConnectionCount());
    server.SetMessageQueueRunning(true);
    ASSERT_TRUE(Pump({&server, &client}, [&] { return client.IsClient(); }));
    EXPECT_EQ(1, server.GetConnectionCount());
    // Disconnecting runs the queue again.
    server.SetMessageQueueRunning(false);
    server.Disconnect(0, true);
    EXPECT_TRUE(server.GetMessageQueueRunning());
}

// Groups and lookups of players.
TEST_F(NetworkManagerTest, PlayerGroupsAndLookups)
{
    NetworkManager& server = MakeManager();
    NetworkManager& client = MakeManager();
    ASSERT_EQ(0, server.InitializeServer(4, 0, "127.0.0.1"));
    ASSERT_TRUE(Join(server, client));
    const SystemAddress address = server.GetSystemAddressFromIndex(1);
    EXPECT_EQ(1, server.GetIndexFromSystemAddress(address));
    server.SetReceivingEnabled(1, 3, false);
    server.SetSendingEnabled(1, 35, false);  // group 35 is group 3
    EXPECT_FALSE(server.GetReceivingEnabled(address, 3));
    EXPECT_TRUE(server.GetReceivingEnabled(address, 4));
    EXPECT_FALSE(server.GetSendingEnabled(address, 3));
    server.SetDebugLevel(1);
    orvex::test::LogCapture log;
    EXPECT_FALSE(server.GetSendingEnabled(SystemAddress(), 0));
    EXPECT_TRUE(log.Contains("NetworkPlayer instance not found for address 255.255.255.255:65535, probably not connected"));
    EXPECT_EQ(SystemAddress(), server.GetSystemAddressFromIndex(7));
}

// The stored settings and the prefab table, through every reader.
TEST_F(NetworkManagerTest, SettingsAndPrefabTableRoundTrip)
{
    NetworkManager& written = MakeManager();
    GameObject& prefab = orvex::test::MakeGameObject("prefab");
    written.SetDebugLevel(2);
    written.SetSendRate(30.0f);
    NetworkAssetGUID guid;
    guid.data[0] = 1;
    guid.data[3] = 0xFFFFFFFF;
    written.m_AssetToPrefab[guid] = PPtr<GameObject>(&prefab);
    // The unused-asset sweep does not follow the table to the prefab.
    EXPECT_TRUE(written.ShouldIgnoreInGarbageDependencyTracking());
    const TypeTree tree = orvex::test::ObjectTypeTree(written);
    for (const orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        NetworkManager& read = MakeManager();
        dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(written, 0);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, bytes, tree, reader, SIZE_MAX));
        EXPECT_EQ(2, read.GetDebugLevel());
        EXPECT_EQ(30.0f, read.GetSendRate());
        ASSERT_EQ(1u, read.m_AssetToPrefab.size());
        EXPECT_EQ(guid, read.m_AssetToPrefab.begin()->first);
        EXPECT_EQ(&prefab, read.m_AssetToPrefab.begin()->second.Dereference());
    }
}

// Identifiers handed out for instantiation are ones the compact form can
// carry and that do not read as unassigned, whatever batch indexes came
// from the wire.
TEST(ViewIDAllocatorTest, HandsOutOnlyIdentifiersTheWireCarries)
{
    ViewIDAllocator allocator;
    allocator.Initialize(50, 100, 0, 1);
    allocator.AddBatch(0);
    allocator.AddBatch(-3);
    allocator.AddBatch(20000000);
    allocator.AddBatch(10737418);  // 536870900 to 536870949: twelve below 2^29
    EXPECT_EQ(49 + 12, allocator.GetFreeCount());
    std::vector<uint32_t> taken;
    for (NetworkViewID id = allocator.TakeViewID(); id != NetworkViewID(); id = allocator.TakeViewID())
    {
        BitStream written;
        id.Write(written);
        EXPECT_GT(written.GetNumberOfBitsUsed(), 0u) << id.m_ID;
        taken.push_back(id.m_ID);
    }
    ASSERT_EQ(61u, taken.size());
    EXPECT_EQ(1u, taken.front());
    EXPECT_EQ(536870911u, taken.back());
    EXPECT_EQ(0, allocator.GetFreeCount());
}

namespace
{
// Pings whose receive fails (the loopback refuses their port): each ends
// with a stored result, so the queue's order shows. The second ping's
// thread waits here until the test lets it go, so that it is surely still
// running when the test looks.
std::atomic<int> g_PingsOpened{0};
std::atomic<bool> g_ReleaseSecondPing{false};
int UnansweredPingSocket(bool* raw)
{
    *raw = false;
    if (g_PingsOpened.fetch_add(1) == 1)
        while (!g_ReleaseSecondPing.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return socket(AF_INET, SOCK_DGRAM, 0);
}
}

// Two queued pings run one at a time: the second leaves the queue only in a
// frame after the first thread ended; quitting joins the thread.
TEST_F(NetworkManagerTest, QueuedPingsRunOneAtATime)
{
    g_PingsOpened = 0;
    g_ReleaseSecondPing = false;
    const PingSocketOpener previous = SetPingSocketOpener(&UnansweredPingSocket);
    NetworkManager& manager = MakeManager();
    PingTime* first = PingTime::Create("127.0.0.1");
    PingTime* second = PingTime::Create("127.0.0.1");
    manager.QueuePing(first);
    manager.QueuePing(second);
    manager.NetworkUpdate();
    EXPECT_EQ(1u, manager.GetQueuedPingCount());
    EXPECT_TRUE(manager.IsPingThreadRunning() || first->IsDone());
    ASSERT_TRUE(Pump({&manager}, [&] { return manager.GetQueuedPingCount() == 0; }));
    EXPECT_TRUE(first->IsDone());
    EXPECT_FALSE(second->IsDone());
    g_ReleaseSecondPing = true;
    manager.CleanupBeforeDelete();  // joins the running ping
    EXPECT_TRUE(second->IsDone());
    EXPECT_EQ(-1, second->GetTime());
    first->Release();
    second->Release();
    SetPingSocketOpener(previous);
}

namespace
{
double g_ServicesNow = 0.0;
double ServicesTestClock()
{
    return g_ServicesNow;
}

struct ServicesClock
{
    ServicesClock()
    {
        g_ServicesNow = 500.0;
        SetNetworkServicesClock(&ServicesTestClock);
    }
    ~ServicesClock() { SetNetworkServicesClock(nullptr); }
};

std::vector<uint8_t> Relayed(std::initializer_list<uint8_t> inner)
{
    // 135, a client at 127.0.0.1:40001 (its IPv4 complemented), then the message.
    std::vector<uint8_t> bytes = {135, 0x80, 0xFF, 0xFF, 0xFE, 0x9C, 0x41};
    bytes.insert(bytes.end(), inner);
    return bytes;
}
}

// The connection tester's answers, each with its status: the game port
// reached (2), the NAT classes (1: 7), a class it cannot have (-2, the
// tester's peer shut down), no call-back (3); an unanswered test ends after
// 60 seconds with -2.
TEST_F(NetworkManagerTest, ConnectionTesterReportsReachability)
{
    struct Case
    {
        int mode;
        uint8_t natClass;
        bool connectBack;
        int status;
        const char* logged;
    };
    const Case cases[] = {
        {2, 0, true, 2, "Connection Tester requesting test on external IP and port"},
        {1, 1, false, 7, "Starting NAT connection test."},
        {1, 4, false, 6, "Starting NAT connection test."},
        {1, 9, false, -2, "Connection Tester returned invalid NAT type."},
        {2, 0, false, 3, "Connection Tester requesting test on external IP and port"},
    };
    for (const Case& c : cases)
    {
        orvex::test::LoopbackConnectionTester tester(c.natClass, c.connectBack);
        NetworkManager& manager = MakeManager();
        manager.SetDebugLevel(1);
        ASSERT_EQ(0, manager.InitializeServer(2, 0, "127.0.0.1"));
        manager.SetConnectionTesterAddress(tester.GetAddress());
        orvex::test::LogCapture log;
        EXPECT_EQ(-1, manager.TestConnection(c.mode));
        ASSERT_TRUE(Pump({&manager}, [&] { return manager.GetConnectionTesterStatus() != -1; })) << c.status;
        EXPECT_EQ(c.status, manager.GetConnectionTesterStatus());
        EXPECT_TRUE(log.Contains(c.logged)) << log.AllText();
        ASSERT_NE(nullptr, manager.GetConnectionTester());
        EXPECT_FALSE(manager.GetConnectionTester()->GetPeer().IsActive()) << "the test ended";
        EXPECT_EQ(0, manager.GetConnectionCount()) << "the tester's call-back is no player";
        manager.Disconnect(0, true);
    }

    ServicesClock clock;
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&bound), sizeof bound));
    ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &length));
    NetworkManager& manager = MakeManager();
    SystemAddress nobody;
    nobody.SetBinaryAddress("127.0.0.1");
    nobody.port = ntohs(bound.sin_port);
    manager.SetConnectionTesterAddress(nobody);
    orvex::test::LogCapture log;
    manager.TestConnection(1);
    manager.NetworkUpdate();
    EXPECT_EQ(-1, manager.GetConnectionTesterStatus());
    g_ServicesNow += 61.0;
    manager.NetworkUpdate();
    EXPECT_EQ(-2, manager.GetConnectionTesterStatus());
    EXPECT_TRUE(log.Contains("Timeout during connection test"));
    close(silent);
}

// What the proxy, the facilitator and pings say is the peers' word: each
// message of a server behind the proxy and of punch-through results with
// its text and broadcast, nothing read past a message's end.
TEST_F(NetworkManagerTest, ProxyAndPunchThroughMessages)
{
    ServicesClock clock;
    NetworkManager& server = MakeManager();
    server.SetDebugLevel(2);
    FakePacket proxy({0});
    server.SetUseProxy(true);
    server.SetProxyAddress(proxy.packet.systemAddress);
    ASSERT_EQ(0, server.InitializeServer(2, 0, "127.0.0.1"));
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint16_t port;  // the sender's; 40000 is the proxy
        const char* logged;
        const char* broadcast;  // null: none
    };
    const Case cases[] = {
        {{136, 0, 0, 0, 1, 0x75, 0x30}, 40000, "Using port 30000.", "a.OnServerInitialized(-2)"},
        {{136, 0, 0, 0, 1, 0, 0}, 40000, "No available ports reported.", "a.OnServerInitialized(-1)"},
        {{136, 0, 0, 0, 1, 0x75, 0x31}, 40009, "which is not the proxy server", nullptr},
        {Relayed({}), 40000, "Unhandled relayed message 0 from 127.0.0.1:40000", nullptr},
        {{135, 0x80, 0xFF}, 40000, "Unhandled relayed message 0 from", nullptr},
        {Relayed({99}), 40000, "Unhandled relayed message 99 from", nullptr},
        {Relayed({27, 0, 0, 0, 0, 0, 0, 0, 1}), 40000, "Unhandled relayed message 0 from", nullptr},
        {Relayed({27, 0, 0, 0, 0, 0, 0, 0, 1, 127, 0x40}), 40000, "State update from client 127.0.0.1:40001, through proxy",
         nullptr},
        {Relayed({19}), 40000, "A proxied client has disconnected from this server. Player ID -1, IP 127.0.0.1:40001",
         nullptr},
        {Relayed({131, 0, 0, 0, 1}), 40009, "which is not the proxy server", nullptr},
        {{73}, 40005, "Receiving NAT punchthrough attempt from target 77 failed", nullptr},
        {{73, 0x80}, 40005, "Initiating NAT punchthrough attempt to target 77 failed", "a.OnFailedToConnect(73)"},
        {{71, 0, 0, 0, 0, 0, 0, 0, 5}, 40005, "Connection to target 5 lost", "a.OnFailedToConnect(71)"},
        {{69}, 40005, "NAT target 18446744073709551615 not connected to NAT facilitator 127.0.0.1:40005",
         "a.OnFailedToConnect(69)"},
        {{28, 0, 0, 0, 0, 0, 0, 0, 0}, 40005, "Received pong from 127.0.0.1:40005", nullptr},
    };
    for (const Case& c : cases)
    {
        SceneEvents().clear();
        orvex::test::LogCapture log;
        FakePacket packet(c.bytes, c.port);
        server.ProcessPacket(&packet.packet);
        EXPECT_TRUE(log.Contains(c.logged)) << int(c.bytes[0]) << ": " << log.AllText();
        if (c.broadcast != nullptr)
            EXPECT_TRUE(Saw(c.broadcast)) << c.logged;
        else
            EXPECT_TRUE(SceneEventsContaining("OnFailedToConnect").empty() &&
                        SceneEventsContaining("OnServerInitialized").empty())
                << c.logged;
    }
    EXPECT_EQ(30000, server.GetRelayPort()) << "a reply without a port keeps the one there is";
    EXPECT_EQ(0, server.GetConnectionCount()) << "a relayed 131 from a stranger adds nobody";

    // Internal targets that never answer: after 5 seconds -5; a pong then only logs.
    NetworkManager& client = MakeManager();
    client.PingInternalTargets({"127.0.0.1"}, 9, "");
    EXPECT_TRUE(client.IsWaitingForInternalTargets());
    client.NetworkUpdate();
    g_ServicesNow += 6.0;
    SceneEvents().clear();
    orvex::test::LogCapture log;
    client.NetworkUpdate();
    EXPECT_TRUE(log.Contains("Unable to connect internally to NAT target(s), no response."));
    EXPECT_TRUE(Saw("a.OnFailedToConnect(-5)"));
    EXPECT_FALSE(client.IsWaitingForInternalTargets());

    // Through the proxy an empty password keeps the one there is; a proxy
    // that does not resolve (the default host is empty) is -2.
    client.PingInternalTargets({}, 9, "kept");
    client.SetUseProxy(true);
    SystemAddress proxyAddress;
    proxyAddress.SetBinaryAddress("127.0.0.1");
    proxyAddress.port = 9;
    client.SetProxyAddress(proxyAddress);
    EXPECT_EQ(0, client.ConnectToServer("127.0.0.1:7777", 25000, ""));
    EXPECT_EQ("kept", client.GetServerPassword());
    EXPECT_EQ(25000, client.GetServerAddress().port);
    NetworkManager& unresolved = MakeManager();
    unresolved.SetUseProxy(true);
    EXPECT_EQ(-2, unresolved.ConnectToServer("127.0.0.1", 25000, ""));
    EXPECT_TRUE(log.Contains("Cannot resolve proxy address"));
}

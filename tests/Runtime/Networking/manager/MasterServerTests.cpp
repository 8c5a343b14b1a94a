/*
 * Runs a real host, its master-server client and loopback master servers in one process, and
 * checks registration, host queries, replies and redirection. The fixture installs a movable clock
 * and a fixed pair of interfaces, then puts both managers in the context. Pump drives their frames
 * until a condition holds, while tests move g_MasterNow to cross the time limits without waiting.
 * Results are read from the managers' getters, the master server's counters and the events a scene
 * listener records. Reply tests skip the network and pass hand-built packets to HandlePacket.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Networking/LocalAddresses.h"
#include "Runtime/Networking/MasterServerInterface.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackNetServices.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::raknet;
using orvex::test::LoopbackMasterServer;
using orvex::test::SceneEvents;

namespace
{
// The comma expression runs the registration during static initialization, so the classes are
// known before a test produces a manager by class ID.
const bool g_MasterClassesRegistered = (RegisterNetworkingClasses(nullptr), true);

// The registration's clock: the test moves it.
double g_MasterNow = 1000.0;
double MasterTestClock()
{
    return g_MasterNow;
}

// Two up interfaces, so the address column is known.
ifaddrs g_TwoEntries[2];
sockaddr_in g_TwoAddresses[2];
char g_TwoNames[2][8] = {"en0", "en1"};
// Rebuilds the same two-entry list on each call. The entries, addresses and names are globals, so
// the pointers in the list stay valid after the return.
int TwoInterfaces(ifaddrs** list)
{
    const char* texts[2] = {"10.1.2.3", "192.168.0.7"};
    for (int i = 0; i < 2; ++i)
    {
        g_TwoEntries[i] = ifaddrs{};
        g_TwoAddresses[i] = sockaddr_in{};
        g_TwoAddresses[i].sin_family = AF_INET;
        inet_pton(AF_INET, texts[i], &g_TwoAddresses[i].sin_addr);
        g_TwoEntries[i].ifa_name = g_TwoNames[i];
        g_TwoEntries[i].ifa_flags = IFF_UP;
        g_TwoEntries[i].ifa_addr = reinterpret_cast<sockaddr*>(&g_TwoAddresses[i]);
        g_TwoEntries[i].ifa_next = i == 0 ? &g_TwoEntries[1] : nullptr;
    }
    *list = g_TwoEntries;
    return 0;
}
void NoRelease(ifaddrs*) {}

// Goes through Object::Produce with the class ID, so T must be a registered class; the static_cast
// relies on that ID producing a T.
template<class T>
T& MakeManagerOf()
{
    Object* made = Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault);
    EXPECT_NE(nullptr, made);
    return *static_cast<T*>(made);
}

// Compares whole event strings, so the number in brackets must match as well. Recorded events stay
// until cleared, so a hit may come from an earlier step of the test.
bool SawEvent(const std::string& event)
{
    for (const std::string& seen : SceneEvents())
        if (seen == event)
            return true;
    return false;
}

struct ReplyPacket
{
    std::vector<uint8_t> bytes;
    Packet packet;
    explicit ReplyPacket(std::vector<uint8_t> data) : bytes(std::move(data))
    {
        packet.systemAddress.SetBinaryAddress("127.0.0.1");
        packet.systemAddress.port = 40000;
        packet.data = bytes.data();
        packet.length = static_cast<uint32_t>(bytes.size());
        // The ull suffix makes the multiplication 64-bit, so the bit count cannot wrap at 32 bits.
        packet.bitSize = packet.length * 8ull;
    }
};

std::vector<uint8_t> StreamBytes(const BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}
}

// A host's network manager and master-server client in the context, a
// loopback master server, and a second client that only queries.
class MasterServerTest : public orvex::test::SceneTest
{
protected:
    // The clock and the interface list go in before the managers are made, so neither manager
    // meets the real ones. The listener's name "a" is the prefix of the event strings the tests
    // look for.
    void SetUp() override
    {
        SceneTest::SetUp();
        orvex::test::AddTestComponent<orvex::test::TestListener>(orvex::test::MakeGameObject("listener"), "a");
        g_MasterNow = 1000.0;
        SetNetworkServicesClock(&MasterTestClock);
        const InterfaceEnumeration fake = {&TwoInterfaces, &NoRelease};
        m_PreviousEnumeration = SetInterfaceEnumeration(&fake);
        host = &MakeManagerOf<NetworkManager>();
        hostMaster = &MakeManagerOf<MasterServerInterface>();
        SetManagerInContext(kNetworkManager, host);
        SetManagerInContext(kMasterServerInterface, hostMaster);
        host->SetDebugLevel(2);
    }

    // Takes the managers out of the context first, then restores the enumeration and the clock,
    // and leaves the scene to the base class last.
    void TearDown() override
    {
        SetManagerInContext(kMasterServerInterface, nullptr);
        SetManagerInContext(kNetworkManager, nullptr);
        SetInterfaceEnumeration(&m_PreviousEnumeration);
        SetNetworkServicesClock(nullptr);
        SceneTest::TearDown();
    }

    // Runs the host's frame and the other clients' until done (or 8 s).
    bool Pump(const std::function<bool()>& done, std::vector<MasterServerInterface*> clients = {})
    {
        // The deadline uses the real steady clock, because g_MasterNow stands still while this
        // loop runs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < end)
        {
            host->NetworkUpdate();
            hostMaster->NetworkUpdate();
            for (MasterServerInterface* client : clients)
                client->NetworkUpdate();
            // Tested after the updates, so a condition that is true from the start still runs
            // exactly one frame. Tests use that to show that a frame sends nothing.
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    NetworkManager* host = nullptr;
    MasterServerInterface* hostMaster = nullptr;
    InterfaceEnumeration m_PreviousEnumeration{};
};

// A host registers (its cells as the table gets them), gets its row
// identifier, and a client's query lists it; a second registration within
// two seconds, a query while one waits and an unchanged periodic update send
// nothing; a changed column is sent with the row identifier; the idle query
// peer shuts down after 20 seconds; unregistering removes the row.
TEST_F(MasterServerTest, HostRegistersAndAClientListsIt)
{
    LoopbackMasterServer master;
    ASSERT_EQ(0, host->InitializeServer(4, 0, "127.0.0.1"));
    hostMaster->SetMasterServerAddress(master.GetAddress());
    hostMaster->RegisterHost("Toys", "Toy room", "first");
    EXPECT_TRUE(hostMaster->IsRegistrationWaiting());
    // The identifier is -1 without a row; it becomes 1 when the master server's answer has been
    // handled in a pumped frame.
    ASSERT_TRUE(Pump([&] { return hostMaster->GetRowIdentifier() == 1; }));
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(3)"));
    EXPECT_TRUE(hostMaster->IsRegistered());
    const auto cells = master.GetLastUpdate();
    ASSERT_EQ(8u, cells.size());
    // The first update cannot name a row, since the master server has not assigned one yet.
    EXPECT_FALSE(master.GetLastUpdateHadRowId());
    EXPECT_EQ(0.0, cells.at("NAT").number);
    EXPECT_EQ("Toy room", cells.at("Game name").text);
    // No client has joined, so the host counts itself as one player; the limit is likewise the 4
    // given to InitializeServer plus 1.
    EXPECT_EQ(1.0, cells.at("Connected players").number);
    EXPECT_EQ(5.0, cells.at("Player limit").number);
    EXPECT_EQ(0.0, cells.at("Password protected").number);
    ASSERT_EQ(32u, cells.at("IP address").binary.size());
    EXPECT_STREQ("10.1.2.3", reinterpret_cast<const char*>(cells.at("IP address").binary.data()));
    // Address slots are 16 bytes wide, so the second text starts at offset 16 of the 32-byte
    // column.
    EXPECT_STREQ("192.168.0.7", reinterpret_cast<const char*>(cells.at("IP address").binary.data() + 16));
    EXPECT_EQ(double(host->GetPort()), cells.at("Port").number);
    EXPECT_EQ("first", cells.at("Comment").text);

    g_MasterNow += 1.0;
    hostMaster->RegisterHost("Toys", "Toy room", "second");
    ASSERT_TRUE(Pump([] { return true; }));
    EXPECT_EQ(1, master.GetUpdateCount());

    // This client is not in the context and Pump does not know it, so it must be passed in to get
    // its frames.
    MasterServerInterface& client = MakeManagerOf<MasterServerInterface>();
    client.SetMasterServerAddress(master.GetAddress());
    client.QueryHostList("Toys");
    EXPECT_TRUE(client.IsQueryWaiting());
    // Five seconds pass between the two queries, so it is the waiting query, not a short interval,
    // that holds the second one back.
    g_MasterNow += 5.0;
    client.QueryHostList("Toys");
    ASSERT_TRUE(Pump([&] { return !client.GetHostList().empty(); }, {&client}));
    EXPECT_EQ(1, master.GetQueryCount());
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(4)"));
    const HostData& listed = client.GetHostList()[0];
    EXPECT_EQ("Toys", listed.gameType);
    EXPECT_EQ("Toy room", listed.gameName);
    EXPECT_EQ((std::vector<std::string>{"10.1.2.3", "192.168.0.7"}), listed.IP);
    EXPECT_EQ(host->GetPort(), listed.port);
    EXPECT_EQ(1, listed.connectedPlayers);
    EXPECT_EQ(5, listed.playerLimit);
    // The GUID is not among the eight cells checked above, yet the listed row must carry the one
    // of the host's own peer.
    EXPECT_EQ(host->GetPeer().GetMyGUID().ToString(), listed.guid);

    // Eleven seconds on, nothing changed: no update. A password changes a column.
    g_MasterNow += 11.0;
    ASSERT_TRUE(Pump([] { return true; }));
    EXPECT_EQ(1, master.GetUpdateCount());
    host->SetIncomingPassword("secret");
    g_MasterNow += 11.0;
    // Just one column differs from the last update, which is enough to send again, now with the
    // row identifier.
    ASSERT_TRUE(Pump([&] { return master.GetUpdateCount() == 2; }));
    EXPECT_TRUE(master.GetLastUpdateHadRowId());
    EXPECT_EQ(1.0, master.GetLastUpdate().at("Password protected").number);

    // The querying client is idle for more than 20 seconds: its peer stops.
    EXPECT_TRUE(client.GetQueryPeer().IsActive());
    // The client has had no frame since its list arrived, so its peer is still active although 22
    // seconds have passed on the test clock. The next update is the first to see the idle time.
    g_MasterNow += 21.0;
    client.NetworkUpdate();
    EXPECT_FALSE(client.GetQueryPeer().IsActive());

    // Disconnecting the network manager is enough to unregister: the master-server client is not
    // called directly, and it loses its row identifier at once.
    host->Disconnect(100, true);
    EXPECT_FALSE(hostMaster->IsRegistered());
    EXPECT_EQ(-1, hostMaster->GetRowIdentifier());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // No frames are pumped here, so the removal must already be on its way when Disconnect
    // returns.
    while (master.GetRemoveCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(1, master.GetRemoveCount());
}

// Registration and queries refused before anything leaves, each with its
// message and event.
TEST_F(MasterServerTest, RefusedRegistrationsAndQueries)
{
    orvex::test::LogCapture log;
    hostMaster->RegisterHost("", "Toy room", "");
    hostMaster->RegisterHost("Toys", "", "");
    hostMaster->RegisterHost("Toys", "Toy room", "");
    // These checks ask that all three events were recorded; they do not tie one to a particular
    // call or order.
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(0)"));
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(1)"));
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(2)"));
    EXPECT_TRUE(log.Contains("It's not possible to register a host until it is running."));
    hostMaster->QueryHostList("");
    EXPECT_TRUE(log.Contains("Empty game type given in QueryHostList(), aborting query."));
    // The default host name is empty until the application sets one.
    MasterServerInterface::SetDefaultMasterServerHost("");
    hostMaster->QueryHostList("Toys");
    EXPECT_TRUE(log.Contains("Cannot resolve master server address"));
    EXPECT_TRUE(SawEvent("a.OnFailedToConnectToMasterServer(-3)"));
    EXPECT_FALSE(hostMaster->IsQueryWaiting());
    // With a server running, the arguments refused above get past that check and fail at the
    // address instead. A registration reports -5 there, where a query reports -3.
    ASSERT_EQ(0, host->InitializeServer(4, 0, "127.0.0.1"));
    hostMaster->RegisterHost("Toys", "Toy room", "");
    EXPECT_TRUE(SawEvent("a.OnFailedToConnectToMasterServer(-5)"));
    EXPECT_FALSE(hostMaster->IsRegistrationWaiting());
}

// The master server's replies are its word: each is read within its bytes
// and answered with its message; lengths and counts beyond them log nothing.
TEST_F(MasterServerTest, RepliesAreCheckedAndLogged)
{
    // A text reply is the identifier 202, a four-byte length in network order and the characters.
    // The second stream claims 6 characters but holds 5, one past its end.
    BitStream text;
    text.WriteNetworkOrder<uint8_t>(202);
    text.WriteNetworkOrder<uint32_t>(5);
    text.WriteBytes("hello", 5);
    BitStream beyond;
    beyond.WriteNetworkOrder<uint8_t>(202);
    beyond.WriteNetworkOrder<uint32_t>(6);
    beyond.WriteBytes("hello", 5);
    struct Case
    {
        std::vector<uint8_t> bytes;
        const char* logged;  // null: nothing logged
    };
    const Case cases[] = {
        {{79}, "Unkown game type"},
        {{80}, "Incorrect master server password"},
        {{202, 0, 0, 0, 0}, nullptr},
        {{202, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
        {StreamBytes(beyond), nullptr},
        {StreamBytes(text), "Message from master server: hello"},
        {{200, 0, 1}, nullptr},
        {{99}, "Unknown message from master server (127.0.0.1:40000) 99"},
        {{22}, "Temporarily banned from the master server"},
        {{201, 1, 2}, "Received malformed redirection from the master server"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture per case keeps messages of earlier replies out of the count.
        orvex::test::LogCapture log;
        ReplyPacket packet(c.bytes);
        hostMaster->HandlePacket(&packet.packet);
        if (c.logged != nullptr)
            EXPECT_TRUE(log.Contains(c.logged)) << log.AllText();
        else
            EXPECT_EQ(0u, log.Count()) << int(c.bytes[0]) << ": " << log.AllText();
    }
    // The cut-short reply {200, 0, 1} above has two of the four identifier bytes and must not have
    // set a row. The complete one gives 42.
    EXPECT_EQ(-1, hostMaster->GetRowIdentifier());
    ReplyPacket row({200, 0, 0, 0, 42});
    hostMaster->HandlePacket(&row.packet);
    EXPECT_EQ(42, hostMaster->GetRowIdentifier());
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(3)"));

    // A reply that is no table empties the list and still tells scripts.
    SceneEvents().clear();
    ReplyPacket broken({78, 0xFF, 0xFF, 1});
    hostMaster->HandlePacket(&broken.packet);
    EXPECT_TRUE(hostMaster->GetHostList().empty());
    EXPECT_TRUE(SawEvent("a.OnMasterServerEvent(4)"));
}

// A redirection moves a client's queries and a host's registration to
// another master server, and the host's facilitator with it.
TEST_F(MasterServerTest, RedirectionMovesQueriesAndRegistrations)
{
    LoopbackMasterServer first;
    LoopbackMasterServer second;
    SystemAddress facilitator;
    facilitator.SetBinaryAddress("127.0.0.1");
    facilitator.port = 50123;
    // The cells follow the master server's column order: 1 is the game name, 5 the addresses, 6
    // the port and 8 the GUID. A row without a name, port or GUID would be dropped as malformed
    // when the list is read.
    DatabaseRow scripted;
    scripted.cells.resize(9);
    scripted.cells[1].SetText("Elsewhere");
    // The array's remaining bytes are zero, so the text is terminated within its 16-byte slot.
    const uint8_t slot[16] = "10.9.9.9";
    scripted.cells[5].SetBinary(slot, 16);
    scripted.cells[6].SetNumber(26000);
    scripted.cells[8].SetText("77");
    second.AddScriptedRow("Toys", scripted);

    MasterServerInterface& client = MakeManagerOf<MasterServerInterface>();
    client.SetMasterServerAddress(first.GetAddress());
    first.RedirectNext(second.GetAddress(), facilitator);
    client.QueryHostList("Toys");
    ASSERT_TRUE(Pump([&] { return !client.GetHostList().empty(); }, {&client}));
    EXPECT_EQ(second.GetAddress(), client.GetMasterServerAddress());
    EXPECT_EQ("Elsewhere", client.GetHostList()[0].gameName);
    // The test queries once, so the query that reached the second server was sent again by the
    // client after the redirection.
    EXPECT_EQ(1, second.GetQueryCount());

    ASSERT_EQ(0, host->InitializeServer(4, 0, "127.0.0.1"));
    // The earlier redirection changed the querying client alone; the host's client still needs the
    // first server's address and a redirection of its own.
    hostMaster->SetMasterServerAddress(first.GetAddress());
    first.RedirectNext(second.GetAddress(), facilitator);
    hostMaster->RegisterHost("Toys", "Toy room", "");
    // The second server counts the update before its answer is back, so the wait also covers the
    // row identifier.
    ASSERT_TRUE(Pump([&] { return second.GetUpdateCount() == 1 && hostMaster->GetRowIdentifier() != -1; }));
    EXPECT_EQ(1, first.GetUpdateCount());
    EXPECT_EQ(second.GetAddress(), hostMaster->GetMasterServerAddress());
    // The redirection is handled by the master-server client, but the facilitator address it
    // carries must end up in the host's network manager.
    EXPECT_EQ(facilitator, host->GetFacilitatorAddress());
    EXPECT_TRUE(hostMaster->IsRegistered());
}

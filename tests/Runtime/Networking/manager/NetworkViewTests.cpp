#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Animation/Animation.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Mono/ScriptRPCRegistration.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackNetServices.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::raknet;

namespace
{
// The legacy Animation class for real: views observe one by its class.
const bool g_ViewClassesRegistered = (RegisterNetworkingClasses(nullptr), RegisterLegacyAnimationClass(), true);

NetworkManager& MakeViewManager()
{
    Object* made = Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault);
    EXPECT_NE(nullptr, made);
    return *static_cast<NetworkManager*>(made);
}

// Views reach the manager of the context: each manager is put there while
// its views are made and while it runs its frame.
void Use(NetworkManager& manager)
{
    SetManagerInContext(kNetworkManager, &manager);
}

bool Near(const Vector3f& a, const Vector3f& b)
{
    return std::fabs(a.x - b.x) <= 1e-5f && std::fabs(a.y - b.y) <= 1e-5f && std::fabs(a.z - b.z) <= 1e-5f;
}
}

class NetworkViewTest : public orvex::test::SceneTest
{
protected:
    void TearDown() override
    {
        SetManagerInContext(kNetworkManager, nullptr);
        SceneTest::TearDown();
    }

    bool Pump(const std::vector<NetworkManager*>& managers, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::milliseconds(8000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            for (NetworkManager* manager : managers)
            {
                Use(*manager);
                manager->NetworkUpdate();
            }
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // A view on a new game object, observing its transform, in manager's lists.
    NetworkView& MakeView(NetworkManager& manager, const char* name, const NetworkViewID& id, int synchronization = 1)
    {
        Use(manager);
        GameObject& object = orvex::test::MakeGameObject(name);
        NetworkView& view = *static_cast<NetworkView*>(AddComponent(object, NetworkView::kClassID));
        view.SetStateSynchronization(synchronization);
        view.SetObserved(object.GetTransformComponent());
        view.SetViewID(id);
        return view;
    }

    bool Connect(NetworkManager& server, NetworkManager& client, int connections = 2)
    {
        return server.InitializeServer(connections, 0, "127.0.0.1") == 0 &&
               client.ConnectToServer("127.0.0.1", server.GetPort(), "") == 0 &&
               Pump({&server, &client}, [&] { return client.IsClient() && server.GetConnectionCount() == 1; });
    }

    // Several send intervals of both managers.
    void Idle(NetworkManager& server, NetworkManager& client)
    {
        Pump({&server, &client}, [] { return false; }, std::chrono::milliseconds(300));
    }
};

// The main road in one process: the client's transform follows the server's
// view: the initial state first, then only changes beyond the delta; a still
// transform and a move of 0.00001 send nothing; 0.00002 does.
TEST_F(NetworkViewTest, ClientTransformFollowsTheServersView)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    const NetworkViewID id = NetworkViewID::MakeSceneID(1);
    NetworkView& source = MakeView(server, "source", id);
    NetworkView& mirror = MakeView(client, "mirror", id);
    EXPECT_EQ(server.GetPlayerAddress(), source.GetOwnerAddress());
    EXPECT_EQ(0u, mirror.GetOwnerAddress().binaryAddress);
    client.SetDebugLevel(2);
    orvex::test::LogCapture log;
    auto received = [&] { return log.CountContaining("Received state update for view ID SceneID: 1"); };

    Transform& moving = source.GetGameObject().GetComponentTransform();
    Transform& following = mirror.GetGameObject().GetComponentTransform();
    following.SetLocalPosition(Vector3f(7.0f, 7.0f, 7.0f));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return Near(following.GetLocalPosition(), Vector3f(0.0f, 0.0f, 0.0f)); }))
        << "the initial state comes even for a still transform";
    EXPECT_TRUE(source.GetInitialStateSent(0));
    Idle(server, client);
    EXPECT_EQ(1u, received()) << "a still transform sends nothing after its initial state";
    moving.SetLocalPosition(Vector3f(0.00001f, 0.00001f, 0.00001f));
    Idle(server, client);
    EXPECT_EQ(1u, received()) << "a move within the delta sends nothing";
    EXPECT_EQ(0.0f, following.GetLocalPosition().x);
    moving.SetLocalPosition(Vector3f(0.00002f, 0.00002f, 0.00002f));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return received() == 2; }));
    EXPECT_TRUE(Near(following.GetLocalPosition(), Vector3f(0.00002f, 0.00002f, 0.00002f)));
    moving.SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return Near(following.GetLocalPosition(), Vector3f(1.0f, 2.0f, 3.0f)); }));
    Idle(server, client);
    EXPECT_EQ(3u, received());

    // Unreliable: every value each time, so each interval sends.
    Use(server);
    source.SetStateSynchronization(2);
    Use(client);
    mirror.SetStateSynchronization(2);
    Idle(server, client);
    EXPECT_GE(received(), 5u);

    // A disconnect forgets which players have had their initial state.
    server.Disconnect(0, true);
    EXPECT_FALSE(source.GetInitialStateSent(0));
    EXPECT_EQ(0u, source.GetOwnerAddress().binaryAddress);
}

// State arriving at a client from its server, as the server would write it:
// an update before any initial state is ignored in reliable delta mode and
// applied in unreliable mode; an unknown view is reported.
TEST_F(NetworkViewTest, UpdatesBeforeTheInitialState)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    const SystemAddress serverAddress = client.GetPlayerList()[0].address;
    auto message = [](uint8_t identifier, const NetworkViewID& id, float x) {
        BitStream stream;
        stream.WriteNetworkOrder(static_cast<uint8_t>(ID_TIMESTAMP));
        stream.WriteNetworkOrder(static_cast<uint64_t>(GetTime()));
        stream.WriteNetworkOrder(identifier);
        id.Write(stream);
        NetworkStatePacker packer(&stream, false);
        Vector3f position(x, 0.0f, 0.0f);
        Quaternionf rotation(0.0f, 0.0f, 0.0f, 1.0f);
        Vector3f scale(1.0f, 1.0f, 1.0f);
        packer.Serialize(position, 0.0f);
        packer.Serialize(rotation, 0.0f);
        packer.Serialize(scale, 0.0f);
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    };
    auto deliver = [&](std::vector<uint8_t> bytes) {
        Packet packet;
        packet.systemAddress = serverAddress;
        packet.data = bytes.data();
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.bitSize = packet.length * 8ull;
        Use(client);
        client.ProcessPacket(&packet);
    };
    NetworkView& reliable = MakeView(client, "reliable", NetworkViewID::MakeSceneID(1), 1);
    NetworkView& unreliable = MakeView(client, "unreliable", NetworkViewID::MakeSceneID(2), 2);
    Transform& reliableTransform = reliable.GetGameObject().GetComponentTransform();
    Transform& unreliableTransform = unreliable.GetGameObject().GetComponentTransform();

    orvex::test::LogCapture log;
    deliver(message(NetworkManager::kStateUpdate, reliable.GetViewID(), 4.0f));
    EXPECT_TRUE(log.Contains("Received state update for view ID SceneID: 1 Level Prefix: 0 but no initial state has "
                             "ever been sent. Ignoring message."));
    EXPECT_EQ(0.0f, reliableTransform.GetLocalPosition().x);
    deliver(message(NetworkManager::kStateUpdate, unreliable.GetViewID(), 5.0f));
    EXPECT_EQ(5.0f, unreliableTransform.GetLocalPosition().x);
    deliver(message(NetworkManager::kStateInitial, reliable.GetViewID(), 6.0f));
    EXPECT_EQ(6.0f, reliableTransform.GetLocalPosition().x);

    log.Clear();
    deliver(message(NetworkManager::kStateUpdate, NetworkViewID::MakeSceneID(9), 1.0f));
    EXPECT_TRUE(log.Contains("View ID SceneID: 9 Level Prefix: 0 not found during lookup. Strange behaviour may occur"));
    EXPECT_TRUE(log.Contains("Received state update for view id' SceneID: 9 Level Prefix: 0' but the NetworkView "
                             "doesn't exist"));
}

// Scope bits grow on demand; an observed component of another class sends
// nothing and says so; a view that does not synchronise sits in the other
// list; the stored fields round-trip through every reader.
TEST_F(NetworkViewTest, ScopeListsUnsupportedKindsAndStoredFields)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    NetworkView& view = MakeView(server, "view", NetworkViewID::MakeSceneID(3));
    server.SetDebugLevel(1);
    {
        orvex::test::LogCapture log;
        view.SetScope(10, true);
        EXPECT_TRUE(log.Contains("New scope index 10 is now in scope for SceneID: 3"));
        view.SetScope(10, false);
        EXPECT_TRUE(log.Contains("Scope index 10 is now out of scope for SceneID: 3"));
    }
    EXPECT_TRUE(view.CheckScope(0)) << "sized to the player slots, in scope";
    EXPECT_FALSE(view.CheckScope(5));
    EXPECT_TRUE(view.CheckScope(11));
    EXPECT_TRUE(view.CheckScope(11));

    // Observing a component that is not synchronised.
    orvex::test::TestListener& other =
        orvex::test::AddTestComponent<orvex::test::TestListener>(view.GetGameObject(), "o");
    view.SetObserved(&other);
    {
        orvex::test::LogCapture log;
        Pump({&server, &client}, [&] { return log.CountContaining("is not supported") >= 2; });
        EXPECT_TRUE(log.Contains("Network View synchronization of  TestListener is not supported. Pack the state "
                                 "manually from a script."));
    }

    NetworkView& still = MakeView(server, "still", NetworkViewID::MakeSceneID(4), 0);
    EXPECT_FALSE(server.GetUnsynchronizedViews().empty());
    EXPECT_EQ(&still, server.GetUnsynchronizedViews().front().GetData());
    EXPECT_EQ(&still, server.FindView(still.GetViewID()));
    still.SetStateSynchronization(1);
    EXPECT_TRUE(server.GetUnsynchronizedViews().empty());

    const TypeTree tree = orvex::test::ObjectTypeTree(view);
    view.SetObserved(view.GetGameObject().GetTransformComponent());
    for (const orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        GameObject& object = orvex::test::MakeGameObject("read");
        NetworkView& read = *static_cast<NetworkView*>(AddComponent(object, NetworkView::kClassID));
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, orvex::test::WriteObjectBytes(view, 0), tree, reader, SIZE_MAX));
        EXPECT_EQ(1, read.GetStateSynchronization());
        EXPECT_EQ(NetworkViewID::MakeSceneID(3), read.GetViewID());
        EXPECT_EQ(view.GetObserved(), read.GetObserved());
    }
}

namespace
{
struct RecordedCall
{
    std::string name;
    NetworkView* view;
    SystemAddress sender;
    Time timestamp;
    uint32_t argument;
};
std::vector<RecordedCall> g_Calls;

int RecordCall(const RPCInvocation& call)
{
    uint32_t argument = 0;
    call.parameters->ReadNetworkOrder(argument);
    g_Calls.push_back({call.name, call.view, call.sender, call.timestamp, argument});
    return 0;
}

size_t CallsOn(const NetworkView& view)
{
    size_t count = 0;
    for (const RecordedCall& call : g_Calls)
        count += call.view == &view ? 1 : 0;
    return count;
}
}

// A client's "all buffered" call reaches the server with its sender, view
// and time stamp, the other client, and a client that joins later; it runs
// on the caller too. Removing the buffer (by the client's message 130 or the
// server itself) leaves nothing for the next player.
TEST_F(NetworkViewTest, BufferedCallsReachEveryPlayerAndCanBeRemoved)
{
    g_Calls.clear();
    SetRPCInvocationHook(&RecordCall);
    NetworkManager& server = MakeViewManager();
    NetworkManager& first = MakeViewManager();
    NetworkManager& second = MakeViewManager();
    NetworkManager& late = MakeViewManager();
    ASSERT_TRUE(Connect(server, first, 3));
    ASSERT_EQ(0, second.ConnectToServer("127.0.0.1", server.GetPort(), ""));
    ASSERT_TRUE(Pump({&server, &first, &second}, [&] { return second.IsClient(); }));
    const NetworkViewID id = NetworkViewID::MakeSceneID(1);
    NetworkView* views[4];
    NetworkManager* managers[4] = {&server, &first, &second, &late};
    for (int i = 0; i < 4; ++i)
    {
        views[i] = &MakeView(*managers[i], "caller", id);
        NetworkView::RegisterScriptRPC("Hello");
    }

    BitStream arguments;
    arguments.WriteNetworkOrder(uint32_t{42});
    Use(first);
    const Time before = GetTime();
    views[1]->SendRPC("Hello", 6, &arguments);
    EXPECT_EQ(1u, CallsOn(*views[1])) << "mode 6 runs on the caller";
    ASSERT_TRUE(Pump({&server, &first, &second}, [&] { return CallsOn(*views[0]) == 1 && CallsOn(*views[2]) == 1; }));
    for (const RecordedCall& call : g_Calls)
    {
        EXPECT_EQ("Hello", call.name);
        EXPECT_EQ(42u, call.argument);
        EXPECT_GE(call.timestamp, before);
    }
    const RecordedCall& atServer = *std::find_if(g_Calls.begin(), g_Calls.end(),
                                                 [&](const RecordedCall& call) { return call.view == views[0]; });
    EXPECT_EQ(1, server.GetIndexFromSystemAddress(atServer.sender));
    ASSERT_EQ(1u, server.GetRPCBuffer().size());
    EXPECT_EQ(1, server.GetRPCBuffer()[0].sender);

    ASSERT_EQ(0, late.ConnectToServer("127.0.0.1", server.GetPort(), ""));
    ASSERT_TRUE(Pump({&server, &first, &second, &late}, [&] { return CallsOn(*views[3]) == 1; }))
        << "a later player gets the buffered call";

    // A client asks the server to drop its calls of group 0.
    Use(first);
    first.RemoveRPCs(1, id, 1u);
    ASSERT_TRUE(Pump({&server, &first}, [&] { return server.GetRPCBuffer().empty(); }));

    // Mode 1 is relayed but not kept; the server's own removal empties what is kept.
    Use(second);
    views[2]->SendRPC("Hello", 5, &arguments);
    ASSERT_TRUE(Pump({&server, &second}, [&] { return server.GetRPCBuffer().size() == 1; }));
    Use(server);
    server.RemoveRPCs(-1, NetworkViewID(), ~0u);
    EXPECT_TRUE(server.GetRPCBuffer().empty());
    SetRPCInvocationHook(nullptr);
}

// Calls the server must refuse or report: an unknown view, a target player
// that is not there, a header cut short; none is kept or run.
TEST_F(NetworkViewTest, HostileCallsAreRefused)
{
    g_Calls.clear();
    SetRPCInvocationHook(&RecordCall);
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    NetworkView& view = MakeView(server, "view", NetworkViewID::MakeSceneID(1));
    const SystemAddress clientAddress = server.GetPlayerList()[0].address;
    auto call = [&](const std::function<void(BitStream&)>& write) {
        BitStream stream;
        write(stream);
        RPCParameters parameters;
        parameters.input = stream.GetData();
        parameters.numberOfBitsOfData = stream.GetNumberOfBitsUsed();
        parameters.sender = clientAddress;
        parameters.functionName = "Hello";
        Use(server);
        NetworkView::ScriptRPCHandler(&parameters);
    };
    auto header = [](BitStream& stream, const NetworkViewID& id, uint8_t mode) {
        id.Write(stream);
        stream.WriteBits(&mode, 3, true);
    };
    orvex::test::LogCapture log;
    call([&](BitStream& s) { header(s, NetworkViewID::MakeSceneID(7), 6); });
    EXPECT_TRUE(log.Contains("Could't invoke RPC function 'Hello' because the networkView 'SceneID: 7 Level Prefix: 0' "
                             "doesn't exist"));
    call([&](BitStream& s) {
        header(s, view.GetViewID(), 3);
        s.Write1();
        s.WriteNetworkOrder(uint32_t{9});
    });
    EXPECT_TRUE(log.Contains("Couldn't relay RPC call 'Hello' because the player 9 is not connected"));
    call([&](BitStream& s) {
        header(s, view.GetViewID(), 3);
        s.Write1();
    });
    call([](BitStream& s) { s.Write1(); });
    EXPECT_EQ(2u, log.CountContaining("Received malformed RPC 'Hello'"));
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_TRUE(server.GetRPCBuffer().empty());

    // Group 0 off for the client: its call is ignored.
    server.SetReceivingEnabled(1, 0, false);
    server.SetDebugLevel(1);
    call([&](BitStream& s) { header(s, view.GetViewID(), 6); });
    EXPECT_TRUE(log.Contains("RPC Hello is ignored since the group of the network view is disabled."));
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_TRUE(server.GetRPCBuffer().empty());
    SetRPCInvocationHook(nullptr);
}

// A client's request for one more batch of identifiers is answered with the
// next batch; a view destroyed by the server goes on the client too, and a
// destroy for a view nobody has is reported.
TEST_F(NetworkViewTest, BatchRequestsAndRemoteDestruction)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    Use(client);
    client.RequestViewIDBatch();
    EXPECT_EQ(1, client.GetViewIDAllocator().m_OutstandingRequests);
    ASSERT_TRUE(Pump({&server, &client}, [&] { return client.GetViewIDAllocator().m_OwnBatches.size() == 3; }));
    EXPECT_EQ(2, client.GetViewIDAllocator().m_OwnBatches[2]);
    EXPECT_EQ(0, client.GetViewIDAllocator().m_OutstandingRequests);
    EXPECT_EQ(1, server.GetNetworkViewIDOwner(NetworkViewID{0, 149, 0}));

    const NetworkViewID id = NetworkViewID::MakeSceneID(1);
    MakeView(server, "doomed", id);
    MakeView(client, "doomed", id);
    Use(server);
    server.NetworkDestroy(id);
    ASSERT_TRUE(Pump({&server, &client}, [&] {
        GetDelayedCallManager().Update(DelayedCallManager::kRunDynamicFrameRate);
        return client.GetSynchronizedViews().empty() && server.GetSynchronizedViews().empty();
    }));

    orvex::test::LogCapture log;
    Use(server);
    server.NetworkDestroy(NetworkViewID::MakeSceneID(5));
    EXPECT_TRUE(log.Contains("Couldn't perform remote Network.Destroy because the network view 'SceneID: 5 Level "
                             "Prefix: 0' could not be located."));
}

namespace
{
// A prefab as an asset would be: made with no manager in the context, so
// that its own views sit in no manager's lists. A root view and one view on
// each of childViews children.
GameObject& MakePrefab(int childViews)
{
    SetManagerInContext(kNetworkManager, nullptr);
    GameObject& root = orvex::test::MakeGameObject("ship");
    AddComponent(root, NetworkView::kClassID);
    for (int i = 0; i < childViews; ++i)
    {
        GameObject& child = orvex::test::MakeGameObject("turret", &root.GetComponentTransform());
        AddComponent(child, NetworkView::kClassID);
    }
    return root;
}

NetworkAssetGUID ShipGUID()
{
    NetworkAssetGUID guid;
    guid.data[0] = 0x5111;
    guid.data[3] = 7;
    return guid;
}

void KnowPrefab(NetworkManager& manager, GameObject& prefab)
{
    manager.m_AssetToPrefab[ShipGUID()] = PPtr<GameObject>(&prefab);
    manager.OnAfterLoad(0);
}

std::vector<NetworkViewID> ViewIDs(NetworkManager& manager)
{
    std::vector<NetworkViewID> ids;
    for (ListNode<NetworkView>& node : manager.GetSynchronizedViews())
        ids.push_back(node.GetData()->GetViewID());
    std::sort(ids.begin(), ids.end(), [](const NetworkViewID& a, const NetworkViewID& b) { return a.m_ID < b.m_ID; });
    return ids;
}

// The payload of an instantiation, as a sender writes it.
std::vector<uint8_t> InstantiationPayload(int32_t group, const NetworkAssetGUID& guid, uint8_t component, int32_t count,
                               const std::vector<NetworkViewID>& ids)
{
    BitStream payload;
    NetworkStatePacker packer(&payload, false);
    packer.Serialize(group);
    for (uint32_t word : guid.data)
    {
        int32_t value = static_cast<int32_t>(word);
        packer.Serialize(value);
    }
    packer.Serialize(component);
    Vector3f position(1.0f, 2.0f, 3.0f);
    Quaternionf rotation(0.0f, 0.0f, 0.0f, 1.0f);
    packer.Serialize(position, 0.0f);
    packer.Serialize(rotation, 0.0f);
    packer.Serialize(count);
    for (NetworkViewID id : ids)
        packer.Serialize(id);
    return std::vector<uint8_t>(payload.GetData(), payload.GetData() + payload.GetNumberOfBytesUsed());
}
}

// The server instantiates a prefab with two views: both clients make the
// clone with the same identifiers at the same place, a client joining later
// gets it from the buffer, and a client's own instantiation numbers its
// views from its batches and reaches the others through the server.
TEST_F(NetworkViewTest, InstantiationClonesOnEveryPeer)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& first = MakeViewManager();
    NetworkManager& second = MakeViewManager();
    NetworkManager& late = MakeViewManager();
    GameObject& prefab = MakePrefab(1);
    for (NetworkManager* manager : {&server, &first, &second, &late})
        KnowPrefab(*manager, prefab);
    ASSERT_TRUE(Connect(server, first, 3));
    ASSERT_EQ(0, second.ConnectToServer("127.0.0.1", server.GetPort(), ""));
    ASSERT_TRUE(Pump({&server, &first, &second}, [&] { return second.IsClient(); }));

    Use(server);
    Object* clone = server.NetworkInstantiate(&prefab, Vector3f(4.0f, 5.0f, 6.0f), Quaternionf(0, 0, 0, 1), 0);
    ASSERT_NE(nullptr, clone);
    const std::vector<NetworkViewID> ids = ViewIDs(server);
    ASSERT_EQ(2u, ids.size());
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(0, server.GetNetworkViewIDOwner(ids[0]));
    ASSERT_TRUE(Pump({&server, &first, &second}, [&] { return ViewIDs(first) == ids && ViewIDs(second) == ids; }));
    NetworkView& copy = *first.GetSynchronizedViews().front().GetData();
    EXPECT_TRUE(Near(copy.GetGameObject().GetComponentTransform().GetPosition(), Vector3f(4.0f, 5.0f, 6.0f)));
    ASSERT_EQ(1u, server.GetRPCBuffer().size());
    EXPECT_EQ("__RPCNetworkInstantiate", server.GetRPCBuffer()[0].name);

    ASSERT_EQ(0, late.ConnectToServer("127.0.0.1", server.GetPort(), ""));
    ASSERT_TRUE(Pump({&server, &first, &second, &late}, [&] { return ViewIDs(late) == ids; }))
        << "a later player gets the buffered instantiation";

    // A client's instantiation: identifiers of its own batches, relayed and kept.
    Use(first);
    ASSERT_NE(nullptr, first.NetworkInstantiate(&prefab.GetComponentTransform(), Vector3f(0, 0, 0),
                                                Quaternionf(0, 0, 0, 1), 0))
        << "a component of the prefab stands for its game object";
    const std::vector<NetworkViewID> own = ViewIDs(first);
    ASSERT_EQ(4u, own.size());
    std::vector<NetworkViewID> mine;
    for (const NetworkViewID& id : own)
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            mine.push_back(id);
    ASSERT_EQ(2u, mine.size());
    ASSERT_TRUE(Pump({&server, &first, &second}, [&] { return ViewIDs(second).size() == 4 && server.GetRPCBuffer().size() == 2; }));
    EXPECT_EQ(1, server.GetNetworkViewIDOwner(mine[0]));
    EXPECT_EQ(1, server.GetRPCBuffer()[1].sender);
    EXPECT_EQ(own, ViewIDs(server));
    EXPECT_EQ(own, ViewIDs(second));

    Use(server);
    server.RemoveRPCs(-1, NetworkViewID(), ~0u);
    EXPECT_TRUE(server.GetRPCBuffer().empty());
}

// Instantiations arriving at the server from its client that it must refuse
// or report, sent over the peer as a client would: a count of identifiers
// the payload cannot hold (negative, or far beyond its bits) makes nothing;
// a prefab with three views given two or four identifiers is made with the
// mismatch reported; an unknown asset, a reference that resolves to nothing,
// a component index past the prefab's and a disabled group make nothing;
// only what was made is kept for later players.
TEST_F(NetworkViewTest, InstantiationPayloadsAreChecked)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    GameObject& prefab = MakePrefab(2);
    KnowPrefab(server, prefab);
    NetworkAssetGUID missing = ShipGUID();
    missing.data[1] = 1;
    NetworkAssetGUID dangling = ShipGUID();
    dangling.data[2] = 2;
    server.m_AssetToPrefab[dangling] = PPtr<GameObject>();
    ASSERT_TRUE(Connect(server, client));
    server.SetDebugLevel(1);
    auto ids = [](uint32_t first, int count) {
        std::vector<NetworkViewID> made;
        for (int i = 0; i < count; ++i)
            made.push_back(NetworkViewID{0, first + static_cast<uint32_t>(i), 0});
        return made;
    };
    const char* mismatch = "Network.Instantiate received non-matching number of view id's as contained in prefab";
    struct Case
    {
        const char* what;
        std::vector<uint8_t> payload;
        const char* message;
        size_t viewsMade;
    };
    Case cases[] = {
        {"negative count", InstantiationPayload(0, ShipGUID(), 255, -1, ids(1, 3)), mismatch, 0},
        {"count beyond the bits", InstantiationPayload(0, ShipGUID(), 255, 0x7FFFFFFF, ids(1, 3)), mismatch, 0},
        {"count one beyond", InstantiationPayload(0, ShipGUID(), 255, 4, ids(1, 3)), mismatch, 0},
        {"two for three views", InstantiationPayload(0, ShipGUID(), 255, 2, ids(1, 2)), mismatch, 3},
        {"four for three views", InstantiationPayload(0, ShipGUID(), 255, 4, ids(11, 4)), mismatch, 3},
        {"more than the stack holds", InstantiationPayload(0, ShipGUID(), 255, 200, ids(100, 200)), mismatch, 3},
        {"unknown asset", InstantiationPayload(0, missing, 255, 3, ids(21, 3)),
         "Network.Instantiate on the receiving client failed because the asset couldn't be found in the project", 0},
        {"no prefab", InstantiationPayload(0, dangling, 255, 3, ids(21, 3)),
         "Network.Instantiate sent component but found asset is not a prefab.", 0},
        {"component index", InstantiationPayload(0, ShipGUID(), 2, 3, ids(21, 3)),
         "Network.Instantiate component index is out of bounds.", 0},
        {"disabled group", InstantiationPayload(5, ShipGUID(), 255, 3, ids(21, 3)),
         "Network.Instantiate was ignored since the group of the network view is disabled.", 0},
    };
    server.SetReceivingEnabled(1, 5, false);
    const SystemAddress serverAddress = client.GetServerAddress();
    size_t buffered = 0;
    for (Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const size_t before = ViewIDs(server).size();
        BitStream payload(test.payload.data(), test.payload.size());
        orvex::test::LogCapture log;
        Use(client);
        ASSERT_TRUE(client.GetPeer().RPC("__RPCNetworkInstantiate", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                         serverAddress, false, nullptr));
        ASSERT_TRUE(Pump({&server, &client}, [&] { return log.Contains(test.message); }));
        EXPECT_EQ(1u, log.CountContaining(test.message));
        EXPECT_EQ(before + test.viewsMade, ViewIDs(server).size());
        buffered += test.viewsMade > 0 ? 1 : 0;
        EXPECT_EQ(buffered, server.GetRPCBuffer().size());
    }
    // Two for three: the first two views in hierarchy order took them.
    std::vector<NetworkViewID> made = ViewIDs(server);
    EXPECT_EQ(NetworkViewID(), made[0]) << "the third view of the short instantiation has none";
}

namespace
{
// Two states per animation: what the test sets for the server's, and what
// the client's copy was given.
class FakeAnimationProvider : public IAnimationStateNetworkProvider
{
public:
    int GetNetworkedStateCount(Animation&) override { return 2; }
    void GetNetworkedStates(Animation& animation, NetworkedAnimationState* records, int count) override
    {
        const std::vector<NetworkedAnimationState>& states = this->states[&animation];
        for (int i = 0; i < count && i < static_cast<int>(states.size()); ++i)
            records[i] = states[static_cast<size_t>(i)];
    }
    void SetNetworkedStates(Animation& animation, const NetworkedAnimationState* records, int count) override
    {
        states[&animation].assign(records, records + count);
        ++applied;
    }
    std::map<Animation*, std::vector<NetworkedAnimationState>> states;
    int applied = 0;
};
}

// A rigid body's whole state goes through the physics module and an
// animation's states through the animation provider, each with its own
// delta: an animation time moved by 0.005 sends nothing, by 0.02 it does.
// Without the module or provider nothing is sent or applied.
TEST_F(NetworkViewTest, RigidbodyAndAnimationStatesTravel)
{
    orvex::test::FakePhysics physics;
    FakeAnimationProvider animations;
    IAnimationStateNetworkProvider* const installed = GetIAnimationStateNetworkProvider();
    SetIPhysics(&physics);
    SetIAnimationStateNetworkProvider(&animations);
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    auto observe = [&](NetworkManager& manager, const char* className, uint32_t id) -> Component& {
        NetworkView& view = MakeView(manager, className, NetworkViewID::MakeSceneID(id));
        Component* observed = AddComponent(view.GetGameObject(), ClassNameToID(className));
        EXPECT_NE(nullptr, observed);
        view.SetObserved(observed);
        return *observed;
    };
    Component& body = observe(server, "Rigidbody", 1);
    Component& bodyCopy = observe(client, "Rigidbody", 1);
    Component& animation = observe(server, "Animation", 2);
    Component& animationCopy = observe(client, "Animation", 2);
    RigidbodyState state;
    state.position = Vector3f(1, 2, 3);
    state.rotation = Quaternionf(0, 0.6f, 0, 0.8f);
    state.velocity = Vector3f(4, 5, 6);
    state.angularVelocity = Vector3f(7, 8, 9);
    physics.SetRigidbodyState(body, state);
    Animation& source = dynamic_cast<Animation&>(animation);
    Animation& copy = dynamic_cast<Animation&>(animationCopy);
    animations.states[&source] = {{1, 0.5f, 2.0f}, {0, 0.25f, 3.0f}};

    auto bodyArrived = [&] {
        RigidbodyState got;
        physics.GetRigidbodyState(bodyCopy, got);
        return Near(got.position, state.position) && Near(got.velocity, state.velocity) &&
               Near(got.angularVelocity, state.angularVelocity) && std::fabs(got.rotation.y - 0.6f) < 1e-5f;
    };
    auto timeOf = [&](int index) { return animations.states[&copy].size() == 2 ? animations.states[&copy][index].time : -1.0f; };
    ASSERT_TRUE(Pump({&server, &client}, [&] { return bodyArrived() && timeOf(1) == 3.0f; }));
    EXPECT_EQ(1, animations.states[&copy][0].enabled);
    EXPECT_EQ(0.25f, animations.states[&copy][1].weight);

    const int applied = animations.applied;
    animations.states[&source][0].time = 2.005f;
    Idle(server, client);
    EXPECT_EQ(applied, animations.applied) << "within the animation delta";
    animations.states[&source][0].time = 2.02f;
    ASSERT_TRUE(Pump({&server, &client}, [&] { return timeOf(0) == 2.02f; }));

    // Without them: nothing read, nothing applied, no error.
    SetIPhysics(nullptr);
    SetIAnimationStateNetworkProvider(nullptr);
    orvex::test::LogCapture log;
    Idle(server, client);
    EXPECT_FALSE(log.Contains("not supported"));
    SetIAnimationStateNetworkProvider(installed);
}

// A lookup's answer is remembered, but a view that took another identifier,
// was disabled or destroyed is not answered for its old one.
TEST_F(NetworkViewTest, FindViewFollowsChangedAndDestroyedViews)
{
    NetworkManager& manager = MakeViewManager();
    const NetworkViewID first = NetworkViewID::MakeSceneID(1);
    const NetworkViewID second = NetworkViewID::MakeSceneID(2);
    NetworkView& a = MakeView(manager, "a", first);
    EXPECT_EQ(&a, manager.FindView(first));
    a.SetViewIDOnly(second);
    NetworkView& b = MakeView(manager, "b", first);
    EXPECT_EQ(&b, manager.FindView(first));
    EXPECT_EQ(&a, manager.FindView(second));
    b.SetEnabled(false);
    orvex::test::LogCapture log;
    EXPECT_EQ(nullptr, manager.FindView(first));
    DestroyObjectChecked(&a.GetGameObject());
    EXPECT_EQ(nullptr, manager.FindView(second));
    EXPECT_EQ(2u, log.CountContaining("not found during lookup"));
}

// A player the proxy relays gets state and calls through the proxy, each
// message behind the relay envelope (134, the player's address complemented,
// its port); a client behind the proxy marks its state messages with 133.
TEST_F(NetworkViewTest, RelayedPlayersAreReachedThroughTheProxy)
{
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    ASSERT_TRUE(Connect(server, client));
    // The proxy: a bare peer connected to the server, not a player.
    RakPeerInterface proxy;
    SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_TRUE(proxy.Startup(2, 0, &socket, 1));
    ASSERT_TRUE(proxy.Connect("127.0.0.1", static_cast<uint16_t>(server.GetPort()), "", 0));
    std::vector<std::vector<uint8_t>> atProxy;
    auto drainProxy = [&] {
        while (Packet* packet = proxy.Receive())
        {
            atProxy.emplace_back(packet->data, packet->data + packet->length);
            proxy.DeallocatePacket(packet);
        }
    };
    ASSERT_TRUE(Pump({&server, &client}, [&] {
        drainProxy();
        return !atProxy.empty() && atProxy.back()[0] == ID_CONNECTION_REQUEST_ACCEPTED;
    }));
    atProxy.clear();
    server.SetProxy(proxy.GetInternalID(), false);
    PlayerRecord& relayed = *server.GetPlayerEntry(1);
    relayed.relayed = true;
    const SystemAddress player = relayed.address;

    NetworkView& view = MakeView(server, "relayed", NetworkViewID::MakeSceneID(1));
    NetworkView::RegisterScriptRPC("Hello");
    BitStream arguments;
    arguments.WriteNetworkOrder(uint32_t{42});
    Use(server);
    view.SendRPC("Hello", 1, &arguments);
    auto found = [&](uint8_t inner) {
        for (const std::vector<uint8_t>& bytes : atProxy)
            if (bytes.size() > 16 && bytes[0] == NetworkManager::kRelayEnvelope && bytes[7] == ID_TIMESTAMP &&
                bytes[16] == inner)
                return &bytes;
        return static_cast<const std::vector<uint8_t>*>(nullptr);
    };
    ASSERT_TRUE(Pump({&server, &client}, [&] {
        drainProxy();
        return found(NetworkManager::kStateInitial) != nullptr && found(ID_RPC) != nullptr;
    }));
    const std::vector<uint8_t>& initial = *found(NetworkManager::kStateInitial);
    uint32_t complement = 0;
    std::memcpy(&complement, &initial[1], 4);
    EXPECT_EQ(~player.binaryAddress, complement);
    EXPECT_EQ(player.port, (initial[5] << 8) | initial[6]);

    // The client reaches its server through the proxy: its own view's
    // messages begin with 133 (which a server without the proxy's relay
    // service does not take).
    Use(client);
    client.SetProxy(client.GetServerAddress(), true);
    const int32_t batch = client.GetViewIDAllocator().m_OwnBatches[0];
    MakeView(client, "own", NetworkViewID{0, static_cast<uint32_t>(batch * 50 + 1), 0});
    orvex::test::LogCapture log;
    ASSERT_TRUE(Pump({&server, &client}, [&] { return log.Contains("Unhandled message 133"); }));
    proxy.Shutdown(0);
}

// What the lists of edge cases ask beyond the roads above: a name the
// scripting layer registers reaches the peer; a buffered call of group 5
// reaches a joining player while the server's sending of group 5 is off; a
// batch delivered by a client rather than the server is refused; of two
// views with one scene identifier, the one checked second is renumbered.
TEST_F(NetworkViewTest, EdgeCasesOfCallsBatchesAndSceneIdentifiers)
{
    g_Calls.clear();
    SetRPCInvocationHook(&RecordCall);
    NetworkManager& server = MakeViewManager();
    NetworkManager& first = MakeViewManager();
    NetworkManager& late = MakeViewManager();
    ASSERT_TRUE(Connect(server, first, 3));
    const NetworkViewID id = NetworkViewID::MakeSceneID(1);
    NetworkView* views[3];
    NetworkManager* managers[3] = {&server, &first, &late};
    for (int i = 0; i < 3; ++i)
    {
        views[i] = &MakeView(*managers[i], "grouped", id);
        views[i]->SetGroup(5);
        RegisterScriptRPCName("Grouped");
    }
    Use(server);
    server.SetSendingEnabled(5, false);
    BitStream arguments;
    arguments.WriteNetworkOrder(uint32_t{5});
    views[0]->SendRPC("Grouped", 5, &arguments);
    ASSERT_EQ(1u, server.GetRPCBuffer().size());
    EXPECT_EQ(5, server.GetRPCBuffer()[0].group);
    ASSERT_EQ(0, late.ConnectToServer("127.0.0.1", server.GetPort(), ""));
    ASSERT_TRUE(Pump({&server, &first, &late}, [&] { return CallsOn(*views[2]) == 1; }))
        << "buffered calls pass no group test";

    // "__RPCReceiveViewIDBatch" from the client's side of the server: refused.
    orvex::test::LogCapture log;
    BitStream batch;
    batch.WriteNetworkOrder(uint32_t{7});
    RPCParameters parameters;
    parameters.input = batch.GetData();
    parameters.numberOfBitsOfData = batch.GetNumberOfBitsUsed();
    parameters.sender = server.GetPlayerList()[0].address;
    parameters.functionName = "__RPCReceiveViewIDBatch";
    Use(first);
    const size_t batches = first.GetViewIDAllocator().m_OwnBatches.size();
    NetworkManager::RPCReceiveViewIDBatch(&parameters);
    EXPECT_TRUE(log.Contains("Failed receiving RPC batch index"));
    EXPECT_EQ(batches, first.GetViewIDAllocator().m_OwnBatches.size());

    // Equal scene identifiers: the second checked gets the next free number.
    NetworkView& again = MakeView(server, "again", NetworkViewID::MakeSceneID(7));
    NetworkView& twin = MakeView(server, "twin", NetworkViewID::MakeSceneID(7));
    server.ValidateSceneViewID(again);
    EXPECT_EQ(NetworkViewID::MakeSceneID(8), again.GetViewID());
    EXPECT_TRUE(log.Contains("Fixing invalid scene view ID SceneID: 7 Level Prefix: 0"));
    server.ValidateSceneViewID(twin);
    EXPECT_EQ(NetworkViewID::MakeSceneID(7), twin.GetViewID()) << "no other view has it now";
    SetRPCInvocationHook(nullptr);
}

// The bits of each state message, as a player's bare peer receives them:
// the initial state carries ten floats in full; after a move of 0.00002 on
// each axis of the position an update carries one changed bit and float per
// axis and one unchanged bit for each other value; still, or within the
// delta, nothing comes.
TEST_F(NetworkViewTest, StateMessagesCarryThePackersBits)
{
    NetworkManager& server = MakeViewManager();
    ASSERT_EQ(0, server.InitializeServer(2, 0, "127.0.0.1"));
    RakPeerInterface player;
    SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_TRUE(player.Startup(2, 0, &socket, 1));
    ASSERT_TRUE(player.Connect("127.0.0.1", static_cast<uint16_t>(server.GetPort()), "", 0));
    std::vector<std::vector<uint8_t>> states;
    bool accepted = false;
    auto drain = [&] {
        while (Packet* packet = player.Receive())
        {
            if (packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
                accepted = true;
            if (packet->length > 9 && packet->data[0] == ID_TIMESTAMP &&
                (packet->data[9] == NetworkManager::kStateUpdate || packet->data[9] == NetworkManager::kStateInitial))
                states.emplace_back(packet->data, packet->data + packet->length);
            player.DeallocatePacket(packet);
        }
    };
    ASSERT_TRUE(Pump({&server}, [&] { drain(); return accepted; }));
    BitStream hello;
    hello.WriteNetworkOrder(static_cast<uint8_t>(NetworkManager::kClientInit));
    hello.WriteNetworkOrder(static_cast<uint32_t>(NetworkManager::kProtocolVersion));
    SystemAddress serverAddress;
    serverAddress.SetBinaryAddress("127.0.0.1");
    serverAddress.port = static_cast<uint16_t>(server.GetPort());
    ASSERT_TRUE(player.Send(&hello, HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverAddress, false));
    ASSERT_TRUE(Pump({&server}, [&] { return server.GetConnectionCount() == 1; }));

    NetworkView& view = MakeView(server, "counted", NetworkViewID::MakeSceneID(1));
    Transform& transform = view.GetGameObject().GetComponentTransform();
    // Header: 27, 64-bit time, identifier, the 16-bit identifier form.
    const size_t header = 1 + 8 + 1 + 2;
    ASSERT_TRUE(Pump({&server}, [&] { drain(); return states.size() == 1; }));
    EXPECT_EQ(NetworkManager::kStateInitial, states[0][9]);
    EXPECT_EQ(header + 10 * 4, states[0].size());
    Pump({&server}, [&] { drain(); return false; }, std::chrono::milliseconds(300));
    transform.SetLocalPosition(Vector3f(0.00001f, 0.00001f, 0.00001f));
    Pump({&server}, [&] { drain(); return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(1u, states.size()) << "still, or within the delta";
    transform.SetLocalPosition(Vector3f(0.00002f, 0.00002f, 0.00002f));
    ASSERT_TRUE(Pump({&server}, [&] { drain(); return states.size() == 2; }));
    EXPECT_EQ(NetworkManager::kStateUpdate, states[1][9]);
    EXPECT_EQ(header + (3 * 33 + 4 + 3 + 7) / 8, states[1].size()) << "106 bits of values";
    player.Shutdown(0);
}

// Through the relay proxy: a server behind it gets its relay port, a client
// names the server and its password to it, is numbered through it (129
// behind the envelope), then follows the server's view with every message
// passing the proxy.
TEST_F(NetworkViewTest, ClientThroughTheRelayProxyFollowsTheServersView)
{
    orvex::test::LoopbackRelayProxy proxy;
    NetworkManager& server = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    server.SetUseProxy(true);
    server.SetProxyAddress(proxy.GetAddress());
    ASSERT_EQ(0, server.InitializeServer(2, 0, "127.0.0.1"));
    ASSERT_TRUE(Pump({&server}, [&] { return server.GetRelayPort() == 30000; }));
    client.SetUseProxy(true);
    client.SetProxyAddress(proxy.GetAddress());
    ASSERT_EQ(0, client.ConnectToServer("127.0.0.1", server.GetPort(), "secret"));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return client.IsClient() && server.GetConnectionCount() == 1; }));
    EXPECT_EQ("secret", proxy.GetLastServerPassword());
    EXPECT_EQ(proxy.GetAddress(), client.GetServerAddress());
    EXPECT_EQ(1, client.GetPlayerID());
    const PlayerRecord& relayed = server.GetPlayers()[0];
    EXPECT_TRUE(relayed.relayed);
    EXPECT_EQ(client.GetPlayerAddress().port, relayed.address.port);

    const NetworkViewID id = NetworkViewID::MakeSceneID(1);
    NetworkView& source = MakeView(server, "source", id);
    NetworkView& mirror = MakeView(client, "mirror", id);
    Transform& moving = source.GetGameObject().GetComponentTransform();
    Transform& following = mirror.GetGameObject().GetComponentTransform();
    moving.SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return Near(following.GetLocalPosition(), Vector3f(1.0f, 2.0f, 3.0f)); }));
    const int relayedBefore = proxy.GetRelayedCount();
    moving.SetLocalPosition(Vector3f(-4.0f, 5.0f, 0.5f));
    ASSERT_TRUE(Pump({&server, &client}, [&] { return Near(following.GetLocalPosition(), Vector3f(-4.0f, 5.0f, 0.5f)); }));
    EXPECT_GT(proxy.GetRelayedCount(), relayedBefore);

    // The client leaves: the proxy tells the server, which drops the player.
    client.Disconnect(100, true);
    ASSERT_TRUE(Pump({&server}, [&] { return server.GetConnectionCount() == 0; }));
}

// With punch-through on, a host waits at the facilitator and a client that
// names the host's GUID reaches it directly; an unknown GUID is 69.
TEST_F(NetworkViewTest, PunchThroughReachesTheHostDirectly)
{
    orvex::test::LoopbackFacilitator facilitator;
    NetworkManager& host = MakeViewManager();
    NetworkManager& client = MakeViewManager();
    NetworkManager& stray = MakeViewManager();
    for (NetworkManager* manager : {&host, &client, &stray})
    {
        manager->SetFacilitatorAddress(facilitator.GetAddress());
        manager->SetDebugLevel(1);
    }
    host.SetUseNat(true);
    ASSERT_EQ(0, host.InitializeServer(2, 0, "127.0.0.1"));
    ASSERT_TRUE(Pump({&host}, [&] { return host.GetPeer().IsConnected(facilitator.GetAddress()); }));
    orvex::test::LogCapture log;
    ASSERT_EQ(0, client.ConnectThroughNat(host.GetPeer().GetMyGUID(), ""));
    ASSERT_TRUE(Pump({&host, &client}, [&] { return client.IsClient() && host.GetConnectionCount() == 1; }));
    EXPECT_EQ(host.GetPort(), client.GetServerAddress().port);
    EXPECT_TRUE(log.Contains("Successfully performed NAT punchthrough to 127.0.0.1:"));
    EXPECT_TRUE(log.Contains("Successfully accepted NAT punchthrough connection from 127.0.0.1:"));

    RakNetGUID unknown;
    unknown.g = 12345;
    ASSERT_EQ(0, stray.ConnectThroughNat(unknown, ""));
    ASSERT_TRUE(Pump({&host, &client, &stray}, [&] { return log.Contains("NAT target 12345 not connected to NAT facilitator"); }));
}

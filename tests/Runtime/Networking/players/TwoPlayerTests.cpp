#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace two_player_tests
{
using Clock = std::chrono::steady_clock;

std::string AppFolder()
{
    return GetTestFolders().root;
}

std::string DataFolder()
{
    return GetTestFolders().data;
}

// A child's word to the parent: one 32-bit value through a pipe.
struct Channel
{
    int fds[2] = {-1, -1};
    Channel() { EXPECT_EQ(0, pipe(fds)); }
    ~Channel()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void Tell(int32_t value) { EXPECT_EQ(static_cast<ssize_t>(sizeof(value)), write(fds[1], &value, sizeof(value))); }
    // -1 when nothing came within the time.
    int32_t Hear(std::chrono::seconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end)
        {
            timeval wait{0, 100000};
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fds[0], &set);
            if (select(fds[0] + 1, &set, nullptr, nullptr, &wait) > 0)
            {
                int32_t value = -1;
                return read(fds[0], &value, sizeof(value)) == sizeof(value) ? value : -1;
            }
        }
        return -1;
    }
};

// A player process: the engine started as the player starts it, the
// network manager of its global managers, and a listener that records the
// broadcasts. work runs frame after frame until it answers a code (>= 0);
// that code is the process's exit status (1 when the time passes first).
pid_t StartPlayer(const std::function<int(NetworkManager&)>& work, std::chrono::seconds limit = std::chrono::seconds(30))
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    int code = 1;
    // The scripting API's internal calls, as the player's entry registers them.
    AddInternalCallRegistration(&RegisterPlayerInternalCalls);
    AddInternalCallRegistration(&RegisterRuntimeBindings);
    InitializeScriptingRuntime();
    RuntimeInitialize(0, nullptr);
    GfxDeviceNull device;
    if (PlayerInitEngineNoGraphics(DataFolder(), AppFolder()) && (SetGfxDevice(&device), PlayerInitEngineGraphics()))
    {
        PlayerLoadFirstScene();
        AddTestComponent<TestListener>(MakeGameObject("listener"), "l");
        NetworkManager* manager = GetNetworkManagerPtr();
        const auto end = Clock::now() + limit;
        while (manager != nullptr && Clock::now() < end)
        {
            PlayerLoop(false, true, nullptr);
            const int answer = work(*manager);
            if (answer >= 0)
            {
                code = answer;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (code == 1)
        {
            // Timed out: what the process heard, for the failure's report.
            fprintf(stderr, "player %d timed out as peer type %d, having heard:", static_cast<int>(getpid()),
                    manager != nullptr ? manager->GetPeerType() : -1);
            for (const std::string& event : SceneEvents())
                fprintf(stderr, " %s", event.c_str());
            fprintf(stderr, "\n");
        }
        PlayerCleanup(true);
    }
    fflush(nullptr);
    _exit(code);
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t Count(const std::string& event)
{
    size_t count = 0;
    for (const std::string& seen : SceneEvents())
        count += seen == event;
    return count;
}

// A client that connects to the server's port, checks what it was given and
// tells the parent its player index; then leaves with notification, or
// stays until it is killed.
int RunClient(NetworkManager& manager, int port, Channel& channel, bool leave, int& phase)
{
    if (phase == 0)
    {
        if (manager.ConnectToServer("127.0.0.1", port, "") != 0)
            return 2;
        phase = 1;
    }
    if (phase == 1 && manager.IsClient())
    {
        const ViewIDAllocator& ids = manager.GetViewIDAllocator();
        if (ids.m_BatchSize != 50 || ids.m_OwnBatches.size() != 2 || Count("l.OnConnectedToServer") != 1)
            return 3;
        channel.Tell(manager.GetPlayerID());
        phase = 2;
        if (leave)
        {
            manager.Disconnect(200, true);
            return Count("l.OnDisconnectedFromServer(19)") == 1 ? 0 : 4;
        }
    }
    return -1;
}
}

using namespace two_player_tests;

// Server and clients are player processes of their own on 127.0.0.1: the
// first client gets index 1 with two batches of 50, both sides hear of it; a
// second gets 2; one that leaves (19) and one that is killed (20) both reach
// the server's broadcasts; after the server disconnects, numbering starts at
// 1 again.
TEST(TwoPlayers, ClientsConnectLeaveAndAreLost)
{
    ASSERT_TRUE(WriteTestApp(AppFolder(), {}));
    Channel server, first, second, third;

    const pid_t serverPid = StartPlayer([&, phase = 0](NetworkManager& manager) mutable {
        switch (phase)
        {
            case 0:
                if (manager.InitializeServer(4, 0, "127.0.0.1") != 0 || Count("l.OnServerInitialized(0)") != 1)
                    return 2;
                server.Tell(manager.GetPort());
                phase = 1;
                return -1;
            case 1:
                // Both clients came and went: one told us, one was lost.
                if (Count("l.OnPlayerConnected(1)") == 1 && Count("l.OnPlayerConnected(2)") == 1 &&
                    Count("l.OnPlayerDisconnected(1)") == 1 && Count("l.OnPlayerDisconnected(2)") == 1)
                {
                    if (manager.GetConnectionCount() != 0)
                        return 3;
                    const int port = manager.GetPort();
                    manager.Disconnect(100, true);
                    if (manager.InitializeServer(4, port, "127.0.0.1") != 0)
                        return 4;
                    server.Tell(port);
                    phase = 2;
                }
                return -1;
            // The new first client came and left again.
            default: return Count("l.OnPlayerConnected(1)") == 2 && Count("l.OnPlayerDisconnected(1)") == 2 ? 0 : -1;
        }
    }, std::chrono::seconds(90));
    const int32_t port = server.Hear(std::chrono::seconds(30));
    ASSERT_GT(port, 0);

    const pid_t firstPid = StartPlayer([&, phase = 0](NetworkManager& manager) mutable {
        return RunClient(manager, port, first, true, phase);
    });
    EXPECT_EQ(1, first.Hear(std::chrono::seconds(30)));
    EXPECT_EQ(0, WaitForExit(firstPid));

    const pid_t secondPid = StartPlayer([&, phase = 0](NetworkManager& manager) mutable {
        return RunClient(manager, port, second, false, phase);
    });
    EXPECT_EQ(2, second.Hear(std::chrono::seconds(30)));
    kill(secondPid, SIGKILL);
    WaitForExit(secondPid);

    ASSERT_EQ(port, server.Hear(std::chrono::seconds(30)));
    const pid_t thirdPid = StartPlayer([&, phase = 0](NetworkManager& manager) mutable {
        return RunClient(manager, port, third, true, phase);
    });
    EXPECT_EQ(1, third.Hear(std::chrono::seconds(30)));
    EXPECT_EQ(0, WaitForExit(thirdPid));
    EXPECT_EQ(0, WaitForExit(serverPid));
}

namespace two_player_tests
{
// The parent's word to a child: as Channel, read without waiting.
int32_t TryHear(Channel& channel)
{
    timeval wait{0, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(channel.fds[0], &set);
    int32_t value = -1;
    if (select(channel.fds[0] + 1, &set, nullptr, nullptr, &wait) > 0 &&
        read(channel.fds[0], &value, sizeof(value)) != sizeof(value))
        value = -1;
    return value;
}

// The calls "Hello" this process ran: the argument, the sender's address
// and its time stamp.
struct HeardCall
{
    uint32_t argument;
    orvex::raknet::SystemAddress sender;
    orvex::raknet::Time timestamp;
};
std::vector<HeardCall> g_Heard;

int RecordHello(const RPCInvocation& call)
{
    if (call.parameters != nullptr && std::string(call.name) == "Hello")
    {
        uint32_t argument = 0;
        call.parameters->ReadNetworkOrder(argument);
        g_Heard.push_back({argument, call.sender, call.timestamp});
    }
    return 0;
}

NetworkAssetGUID ShipGUID()
{
    NetworkAssetGUID guid;
    guid.data[0] = 0x5111;
    return guid;
}

// What every process of the game has: the call "Hello", the view of scene
// identifier 1 on an object at (1, 2, 3), and the prefab "ship" (two views
// that synchronise nothing) in the asset table.
NetworkView& SetUpGame(NetworkManager& manager)
{
    SetRPCInvocationHook(&RecordHello);
    NetworkView::RegisterScriptRPC("Hello");
    GameObject& mover = MakeGameObject("mover");
    mover.GetComponentTransform().SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    NetworkView& view = *static_cast<NetworkView*>(AddComponent(mover, NetworkView::kClassID));
    view.SetObserved(mover.GetTransformComponent());
    view.SetViewID(NetworkViewID::MakeSceneID(1));
    GameObject& ship = MakeGameObject("ship");
    MakeGameObject("turret", &ship.GetComponentTransform());
    for (GameObject* part : {&ship, &ship.GetComponentTransform().GetChild(0).GetGameObject()})
        static_cast<NetworkView*>(AddComponent(*part, NetworkView::kClassID))->SetStateSynchronization(0);
    manager.m_AssetToPrefab[ShipGUID()] = PPtr<GameObject>(&ship);
    manager.OnAfterLoad(0);
    return view;
}

// The allocated identifiers of the views this process has, in order.
std::vector<uint32_t> AllocatedViewIDs(NetworkManager& manager)
{
    std::vector<uint32_t> ids;
    for (NetworkViewList* list : {&manager.GetSynchronizedViews(), &manager.GetUnsynchronizedViews()})
        for (ListNode<NetworkView>& node : *list)
            if (node.GetData()->GetViewID().m_Type == 0 && node.GetData()->GetViewID().m_ID != 0)
                ids.push_back(node.GetData()->GetViewID().m_ID);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Near(const Vector3f& a, const Vector3f& b)
{
    return std::fabs(a.x - b.x) <= 1e-5f && std::fabs(a.y - b.y) <= 1e-5f && std::fabs(a.z - b.z) <= 1e-5f;
}

// A client of the game: connects and tells the parent its index; the caller
// then sends "Hello" to all, kept for later players, when the parent says
// go; each tells the parent 1 once it ran the call and its view followed
// the server's to (4, 5, 6), then the identifiers of the clone the server
// instantiates, and leaves.
int RunGameClient(NetworkManager& manager, int port, Channel& channel, Channel* go, int& phase, NetworkView*& view)
{
    const bool caller = go != nullptr;
    switch (phase)
    {
        case 0:
            view = &SetUpGame(manager);
            view->GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(0.0f, 0.0f, 0.0f));
            if (manager.ConnectToServer("127.0.0.1", port, "") != 0)
                return 2;
            phase = 1;
            return -1;
        case 1:
            if (!manager.IsClient())
                return -1;
            channel.Tell(manager.GetPlayerID());
            phase = caller ? 5 : 2;
            return -1;
        case 5:
            // The caller calls once the parent says the other client is there.
            if (TryHear(*go) != 1)
                return -1;
            {
                orvex::raknet::BitStream arguments;
                arguments.WriteNetworkOrder(uint32_t{42});
                view->SendRPC("Hello", 6, &arguments);
            }
            phase = 2;
            return -1;
        case 2:
            if (g_Heard.size() != 1 || !Near(view->GetGameObject().GetComponentTransform().GetLocalPosition(),
                                              Vector3f(4.0f, 5.0f, 6.0f)))
                return -1;
            if (g_Heard[0].argument != 42)
                return 3;
            channel.Tell(1);
            phase = 3;
            return -1;
        default:
        {
            const std::vector<uint32_t> ids = AllocatedViewIDs(manager);
            if (ids.size() < 2)
                return -1;
            for (uint32_t id : ids)
                channel.Tell(static_cast<int32_t>(id));
            manager.Disconnect(200, true);
            return ids.size() == 2 ? 0 : 4;
        }
    }
}
}

// The main road of views, calls and instantiation between processes: the
// server's view of a Transform reaches the clients in full and then as
// updates, and they follow within 1e-5; a client's "all buffered" call runs
// on the server (sender 1, with its time stamp), on the other client and on
// a client that joins later; the server's instantiation of a prefab with
// two views makes clones with the same identifiers on every client; the
// server's removal empties its buffer.
TEST(TwoPlayers, ViewsCallsAndInstantiationsReachOtherProcesses)
{
    ASSERT_TRUE(WriteTestApp(AppFolder(), {}));
    Channel server, toServer, first, second, late;
    const pid_t serverPid = StartPlayer([&, phase = 0, view = static_cast<NetworkView*>(nullptr)](
                                            NetworkManager& manager) mutable {
        switch (phase)
        {
            case 0:
                view = &SetUpGame(manager);
                if (manager.InitializeServer(4, 0, "127.0.0.1") != 0)
                    return 2;
                server.Tell(manager.GetPort());
                phase = 1;
                return -1;
            case 1:
                if (g_Heard.empty())
                    return -1;
                if (g_Heard[0].argument != 42 || manager.GetIndexFromSystemAddress(g_Heard[0].sender) != 1 ||
                    g_Heard[0].timestamp == 0 || manager.GetRPCBuffer().size() != 1)
                    return 3;
                view->GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(4.0f, 5.0f, 6.0f));
                server.Tell(1);
                phase = 2;
                return -1;
            case 2:
            {
                if (TryHear(toServer) != 2)
                    return -1;
                GameObject* ship = manager.m_AssetToPrefab[ShipGUID()];
                if (ship == nullptr ||
                    manager.NetworkInstantiate(ship, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), 0) == nullptr)
                    return 4;
                for (uint32_t id : AllocatedViewIDs(manager))
                    server.Tell(static_cast<int32_t>(id));
                phase = 3;
                return -1;
            }
            default:
                if (TryHear(toServer) != 3)
                    return -1;
                if (manager.GetRPCBuffer().size() != 2)
                    return 5;
                manager.RemoveRPCs(-1, NetworkViewID(), ~0u);
                return manager.GetRPCBuffer().empty() ? 0 : 6;
        }
    }, std::chrono::seconds(90));
    const int32_t port = server.Hear(std::chrono::seconds(30));
    ASSERT_GT(port, 0);

    auto client = [&](Channel& channel, Channel* go) {
        return StartPlayer([&, go, phase = 0, view = static_cast<NetworkView*>(nullptr)](
                               NetworkManager& manager) mutable {
            return RunGameClient(manager, port, channel, go, phase, view);
        }, std::chrono::seconds(60));
    };
    Channel go;
    const pid_t firstPid = client(first, &go);
    EXPECT_EQ(1, first.Hear(std::chrono::seconds(30)));
    const pid_t secondPid = client(second, nullptr);
    EXPECT_EQ(2, second.Hear(std::chrono::seconds(30)));
    go.Tell(1);
    EXPECT_EQ(1, server.Hear(std::chrono::seconds(30))) << "the server ran the call";
    EXPECT_EQ(1, first.Hear(std::chrono::seconds(30)));
    EXPECT_EQ(1, second.Hear(std::chrono::seconds(30)));
    const pid_t latePid = client(late, nullptr);
    EXPECT_EQ(3, late.Hear(std::chrono::seconds(30)));
    EXPECT_EQ(1, late.Hear(std::chrono::seconds(30))) << "the buffered call reached the later player";

    toServer.Tell(2);
    std::vector<int32_t> ids;
    for (int i = 0; i < 2; ++i)
        ids.push_back(server.Hear(std::chrono::seconds(30)));
    EXPECT_GT(ids[0], 0);
    EXPECT_NE(ids[0], ids[1]);
    for (Channel* channel : {&first, &second, &late})
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(ids[static_cast<size_t>(i)], channel->Hear(std::chrono::seconds(30)));
    EXPECT_EQ(0, WaitForExit(firstPid));
    EXPECT_EQ(0, WaitForExit(secondPid));
    EXPECT_EQ(0, WaitForExit(latePid));
    toServer.Tell(3);
    EXPECT_EQ(0, WaitForExit(serverPid));
}

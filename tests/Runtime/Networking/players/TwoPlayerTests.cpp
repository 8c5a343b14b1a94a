#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "Runtime/Networking/NetworkManager.h"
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

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

using namespace orvex::raknet;

namespace
{
const bool g_NetworkingRegistered = (RegisterNetworkingClasses(nullptr), true);

constexpr int kRoundTrips = 1000;
// A remote call's size: a name of a dozen letters, a view identifier and a few arguments.
constexpr size_t kCallBytes = 48;
constexpr int kQueuedPackets = 10000;

SystemAddress Loopback(uint16_t port)
{
    SystemAddress address;
    address.SetBinaryAddress("127.0.0.1");
    address.port = port;
    return address;
}

bool WaitFor(RakPeerInterface& peer, uint8_t id)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        Packet* packet = peer.Receive();
        if (packet == nullptr)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const bool found = packet->data[0] == id;
        peer.DeallocatePacket(packet);
        if (found)
            return true;
    }
    return false;
}

// A listener and a caller connected on loopback.
struct PeerPair
{
    RakPeerInterface listener;
    RakPeerInterface caller;
    SystemAddress listenerAddress;
    SystemAddress callerAddress;
    bool ok = false;

    PeerPair()
    {
        SocketDescriptor socket(0, "127.0.0.1");
        if (!listener.Startup(4, 0, &socket, 1) || !caller.Startup(2, 0, &socket, 1))
            return;
        listener.SetMaximumIncomingConnections(4);
        listenerAddress = Loopback(listener.GetInternalID().port);
        callerAddress = caller.GetInternalID();
        ok = caller.Connect("127.0.0.1", listenerAddress.port, "", 0) &&
             WaitFor(caller, ID_CONNECTION_REQUEST_ACCEPTED) && WaitFor(listener, ID_NEW_INCOMING_CONNECTION);
    }
};

// 1,000 call-sized reliable messages to a peer that sends each back.
void BM_StandInRoundTrips(benchmark::State& state)
{
    PeerPair pair;
    if (!pair.ok)
    {
        state.SkipWithError("the peers did not connect");
        return;
    }
    std::vector<char> message(kCallBytes, 'm');
    message[0] = static_cast<char>(200);
    for (auto _ : state)
    {
        for (int i = 0; i < kRoundTrips; ++i)
            pair.caller.Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                             pair.listenerAddress, false);
        int back = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (back < kRoundTrips && std::chrono::steady_clock::now() < end)
        {
            while (Packet* echo = pair.listener.Receive())
            {
                pair.listener.Send(reinterpret_cast<const char*>(echo->data), static_cast<int>(echo->length),
                                   HIGH_PRIORITY, RELIABLE_ORDERED, 0, echo->systemAddress, false);
                pair.listener.DeallocatePacket(echo);
            }
            while (Packet* packet = pair.caller.Receive())
            {
                ++back;
                pair.caller.DeallocatePacket(packet);
            }
        }
        if (back != kRoundTrips)
        {
            state.SkipWithError("messages were lost");
            return;
        }
    }
}
BENCHMARK(BM_StandInRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<2000, 3>);

// The same through a bare ENet pair serviced by one thread.
void BM_ENetRoundTrips(benchmark::State& state)
{
    enet_initialize();
    ENetAddress any;
    any.host = htonl(INADDR_LOOPBACK);
    any.port = 0;
    ENetHost* listener = enet_host_create(&any, 4, 1, 0, 0);
    ENetHost* caller = enet_host_create(&any, 2, 1, 0, 0);
    if (listener == nullptr || caller == nullptr)
    {
        state.SkipWithError("no ENet hosts");
        return;
    }
    ENetAddress target;
    enet_socket_get_address(listener->socket, &target);
    ENetPeer* link = enet_host_connect(caller, &target, 1, 0);
    bool connected = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!connected && std::chrono::steady_clock::now() < until)
    {
        ENetEvent event;
        enet_host_service(listener, &event, 1);
        if (enet_host_service(caller, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            connected = true;
    }
    std::vector<uint8_t> message(kCallBytes, 'm');
    for (auto _ : state)
    {
        for (int i = 0; i < kRoundTrips; ++i)
            enet_peer_send(link, 0, enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(caller);
        int back = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (back < kRoundTrips && std::chrono::steady_clock::now() < end)
        {
            ENetEvent event;
            while (enet_host_service(listener, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    ENetPacket* echo = enet_packet_create(event.packet->data, event.packet->dataLength,
                                                          ENET_PACKET_FLAG_RELIABLE);
                    enet_peer_send(event.peer, 0, echo);
                    enet_packet_destroy(event.packet);
                }
            enet_host_flush(listener);
            while (enet_host_service(caller, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    ++back;
                    enet_packet_destroy(event.packet);
                }
        }
        if (back != kRoundTrips)
        {
            state.SkipWithError("messages were lost");
            break;
        }
    }
    enet_host_destroy(caller);
    enet_host_destroy(listener);
}
BENCHMARK(BM_ENetRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<2000, 3>);

// 10,000 packets in the server's peer queue, refilled outside the timing.
struct QueuedPackets
{
    NetworkManager* manager = nullptr;
    RakPeerInterface sender;
    SystemAddress serverAddress;
    bool ok = false;

    QueuedPackets()
    {
        orvex::bench::StartObjectModelEngine();
        manager =
            static_cast<NetworkManager*>(Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SocketDescriptor socket(0, "127.0.0.1");
        if (manager == nullptr || manager->InitializeServer(4, 0, "127.0.0.1") != 0 ||
            !sender.Startup(2, 0, &socket, 1))
            return;
        serverAddress = Loopback(static_cast<uint16_t>(manager->GetPort()));
        if (!sender.Connect("127.0.0.1", serverAddress.port, "", 0) || !WaitFor(sender, ID_CONNECTION_REQUEST_ACCEPTED))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (manager->GetPeer().GetReceiveQueueSize() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager->NetworkUpdate();
        ok = true;
    }
    ~QueuedPackets()
    {
        sender.Shutdown(0);
        if (manager != nullptr)
            DestroySingleObject(manager);
    }

    // Refills before each timed round; false (the benchmark skipped) when
    // the server is missing or the packets did not arrive.
    bool Ready(benchmark::State& state)
    {
        state.PauseTiming();
        const bool filled = ok && Refill();
        state.ResumeTiming();
        if (!filled)
            state.SkipWithError("the server did not receive the packets");
        return filled;
    }

    // Pings the layer ignores and pongs the NAT services would take, as a
    // connected peer sends them.
    bool Refill()
    {
        for (int i = 0; i < kQueuedPackets; ++i)
        {
            const char message[2] = {static_cast<char>(i % 2 == 0 ? ID_INTERNAL_PING : ID_PONG), static_cast<char>(i)};
            sender.Send(message, 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverAddress, false);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (manager->GetPeer().GetReceiveQueueSize() < static_cast<size_t>(kQueuedPackets) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return manager->GetPeer().GetReceiveQueueSize() == static_cast<size_t>(kQueuedPackets);
    }
};

void BM_DispatchQueuedPackets(benchmark::State& state)
{
    QueuedPackets queued;
    for (auto _ : state)
    {
        if (!queued.Ready(state))
            return;
        queued.manager->NetworkUpdate();
    }
}
BENCHMARK(BM_DispatchQueuedPackets)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

// Only each packet's identifier (past a time stamp) and sender.
void BM_ReadQueuedPacketIdentifiers(benchmark::State& state)
{
    QueuedPackets queued;
    for (auto _ : state)
    {
        if (!queued.Ready(state))
            return;
        RakPeerInterface& peer = queued.manager->GetPeer();
        uint64_t sum = 0;
        while (Packet* packet = peer.ReceiveIgnoreRPC())
        {
            uint8_t identifier = packet->data[0];
            if (identifier == ID_TIMESTAMP && packet->length >= 10)
                identifier = packet->data[9];
            sum += identifier + packet->systemAddress.port;
            peer.DeallocatePacket(packet);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadQueuedPacketIdentifiers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_StandInRoundTrips/real_time", "BM_ENetRoundTrips/real_time", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_DispatchQueuedPackets/real_time", "BM_ReadQueuedPacketIdentifiers/real_time", 1.5);

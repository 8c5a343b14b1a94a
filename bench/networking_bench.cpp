/*
 * Times the engine's networking paths beside barer versions of the same work: round trips between
 * peers, dispatch of queued packets, sending and receiving view states, and reading a host list.
 * Fixture structs do the set-up in their constructors (a server or listener, a peer on loopback,
 * the views) and record success in an ok flag, which has to be checked before a round is timed.
 * Refilling queues and moving views happens with the timer paused. The state benchmarks share one
 * message layout and one field order, so packing and unpacking code must change together. The
 * target lines at the end pair the benchmarks by name.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Networking/MasterServerInterface.h"
#include "Runtime/Networking/NetworkManager.h"
#include "Runtime/Networking/NetworkView.h"
#include "Runtime/Networking/NetworkingClasses.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

using namespace orvex::raknet;

namespace
{
// The comma operator yields true whatever the call returns, which lets the registration run as a
// static initializer, ahead of the benchmarks that produce objects by class ID.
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

// Takes packets off the peer's queue until one starts with the given identifier, or gives up after
// ten seconds. Packets met on the way are discarded, so waits must be made in the order the
// messages are expected; a message skipped by one wait cannot be found by a later one.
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
        // The identifier has to be read before the packet is given back, since its data goes with
        // it.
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
        // Port 0 lets the system pick a free port, so both peers can start from the same
        // descriptor. The listener's real port is read back below once it has started.
        SocketDescriptor socket(0, "127.0.0.1");
        if (!listener.Startup(4, 0, &socket, 1) || !caller.Startup(2, 0, &socket, 1))
            return;
        listener.SetMaximumIncomingConnections(4);
        listenerAddress = Loopback(listener.GetInternalID().port);
        callerAddress = caller.GetInternalID();
        // The short circuit skips the waits when the connection attempt cannot even start. Both
        // notifications are consumed here on purpose: the round-trip loop echoes whatever the
        // listener receives and counts whatever the caller receives, so a leftover notification
        // would be taken for a message.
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
    // 200 does not fit a signed char, so the cast keeps the bit pattern; the receiver reads the
    // byte through unsigned data as 200 again.
    message[0] = static_cast<char>(200);
    for (auto _ : state)
    {
        // The whole batch is sent before the first echo is read, so a round measures the
        // throughput of 1,000 messages in flight and not 1,000 separate waits for a reply.
        for (int i = 0; i < kRoundTrips; ++i)
            pair.caller.Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                             pair.listenerAddress, false);
        int back = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // This thread plays both ends in turn, first echoing what reached the listener, then
        // counting what came back. The deadline turns a lost message into a skipped benchmark
        // where the loop would otherwise spin forever.
        while (back < kRoundTrips && std::chrono::steady_clock::now() < end)
        {
            while (Packet* echo = pair.listener.Receive())
            {
                // The echo is sent from the received packet's own buffer, so the packet may be
                // released only after Send returns.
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
        // The inner loop drains the queue without looking at the count, so back can also pass the
        // target. Comparing for inequality rejects 1,001 as well as 999.
        if (back != kRoundTrips)
        {
            state.SkipWithError("messages were lost");
            return;
        }
    }
}
// Wall time is what counts here, because work done on other threads would not show in this
// thread's CPU time. UseRealTime also adds the "/real_time" suffix that the targets at the end
// refer to.
BENCHMARK(BM_StandInRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<2000, 3>);

// The same through a bare ENet pair serviced by one thread.
void BM_ENetRoundTrips(benchmark::State& state)
{
    enet_initialize();
    ENetAddress any;
    // ENet keeps the host in network byte order but the port in host order, hence htonl on the
    // address alone.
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
    // The host was bound to port 0, so the port to connect to is known only by asking the socket.
    enet_socket_get_address(listener->socket, &target);
    ENetPeer* link = enet_host_connect(caller, &target, 1, 0);
    bool connected = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // ENet has no thread of its own: the handshake advances only while the hosts are serviced, so
    // both are serviced in turn, each waiting up to a millisecond. The caller's connect event ends
    // the loop; events from the listener are overwritten unread.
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
        // enet_peer_send only queues. The flush puts the packets on the wire now, without waiting
        // for the next service call.
        enet_host_flush(caller);
        int back = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (back < kRoundTrips && std::chrono::steady_clock::now() < end)
        {
            ENetEvent event;
            while (enet_host_service(listener, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    // enet_packet_create copies the payload under these flags, so the received
                    // packet can be destroyed straight after. Received packets belong to the
                    // receiver, while a packet that was queued successfully belongs to ENet and
                    // must not be destroyed here.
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
            // Leaves by break and not by return, so that both hosts below are still destroyed.
            break;
        }
    }
    enet_host_destroy(caller);
    enet_host_destroy(listener);
}
BENCHMARK(BM_ENetRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<2000, 3>);

// Every pong is logged, and the console flushes each line: written to a
// terminal, pipe or file, 5,000 lines a round cost more than the dispatch and
// differ with where standard output points. Each line is still formatted in
// full, into a buffer nothing reads.
int FormatConsoleLineAndDrop(int, const char* format, va_list args)
{
    char line[512];
    // DoNotOptimize and the memory clobber after it keep the compiler from dropping the
    // formatting, whose result is otherwise unused. Lines longer than 511 characters are cut to
    // fit the buffer.
    benchmark::DoNotOptimize(std::vsnprintf(line, sizeof line, format, args));
    benchmark::ClobberMemory();
    return 0;
}

// Replaces the console hook for as long as the object lives and then puts the earlier one back.
// Nested instances work as long as they are destroyed in reverse order of creation, as locals and
// members are.
struct ConsoleIntoBuffer
{
    // Member initializers run before the constructor's body, so this captures the hook that was in
    // place before the replacement.
    const ConsolePrintHook previous = GetConsolePrintHook();
    ConsoleIntoBuffer() { SetConsolePrintHook(&FormatConsoleLineAndDrop); }
    ~ConsoleIntoBuffer() { SetConsolePrintHook(previous); }
};

// 10,000 packets in the server's peer queue, refilled outside the timing.
struct QueuedPackets
{
    ConsoleIntoBuffer console;  // first made, last undone: the manager's own lines go there too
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
        // InitializeServer reports success as 0, unlike Startup, which returns true. The server
        // too is given port 0, and its real port is asked for below.
        if (manager == nullptr || manager->InitializeServer(4, 0, "127.0.0.1") != 0 ||
            !sender.Startup(2, 0, &socket, 1))
            return;
        serverAddress = Loopback(static_cast<uint16_t>(manager->GetPort()));
        if (!sender.Connect("127.0.0.1", serverAddress.port, "", 0) || !WaitFor(sender, ID_CONNECTION_REQUEST_ACCEPTED))
            return;
        // The sender can learn that it was accepted before the server's own notice of the
        // connection is queued. That notice is awaited and then consumed by one update, because
        // Refill expects an exact count: with the notice left in the queue it would find 10,001
        // packets and fail.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (manager->GetPeer().GetReceiveQueueSize() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager->NetworkUpdate();
        ok = true;
    }
    // Also runs after a constructor that returned early, so manager may be null. The console
    // member is declared first and so is destroyed last, after the server's final lines have been
    // written.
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
        // The order of the operands matters: Refill uses the manager without a check, and it may
        // be null when ok is false.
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
            // Even rounds of i send pings and odd ones pongs, 5,000 of each. The second byte is
            // only the low eight bits of the counter: i = 300 gives 44.
            const char message[2] = {static_cast<char>(i % 2 == 0 ? ID_INTERNAL_PING : ID_PONG), static_cast<char>(i)};
            sender.Send(message, 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverAddress, false);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Sending returns before the packets arrive, so the queue is polled until it is full or
        // twenty seconds have passed. Without this wait part of the delivery would fall into the
        // timed section.
        while (manager->GetPeer().GetReceiveQueueSize() < static_cast<size_t>(kQueuedPackets) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Equality also rejects a surplus, such as packets left over from the round before, so
        // each timed round starts with the same amount of work.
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
        // A single update has to drain the whole queue; if packets stayed behind, the next refill
        // would exceed its count and the benchmark would be skipped.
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
            // A time-stamped message has one identifier byte and eight bytes of time before its
            // real identifier, which therefore sits at index 9 and needs a length of at least 10.
            // The two-byte packets queued here do not take this branch, but pay for the test.
            if (identifier == ID_TIMESTAMP && packet->length >= 10)
                identifier = packet->data[9];
            sum += identifier + packet->systemAddress.port;
            peer.DeallocatePacket(packet);
        }
        // Using the sum keeps the compiler from removing the reads that are being timed.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadQueuedPacketIdentifiers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);
}

namespace
{
constexpr int kViews = 200;

// A server whose one player is a real peer on loopback, and 200 reliable
// views each observing its own Transform, every one moved before each round.
struct SyncedViews
{
    NetworkManager* manager = nullptr;
    RakPeerInterface player;
    SystemAddress playerAddress;
    std::vector<NetworkView*> views;
    int round = 0;
    bool ok = false;

    SyncedViews()
    {
        orvex::bench::StartObjectModelEngine();
        manager =
            static_cast<NetworkManager*>(Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SocketDescriptor socket(0, "127.0.0.1");
        if (manager == nullptr || manager->InitializeServer(4, 0, "127.0.0.1") != 0 || !player.Startup(2, 0, &socket, 1))
            return;
        // The views are created and send their states while this manager is the one in the
        // context. The destructor clears the entry again.
        SetManagerInContext(kNetworkManager, manager);
        const uint16_t port = static_cast<uint16_t>(manager->GetPort());
        if (!player.Connect("127.0.0.1", port, "", 0) || !WaitFor(player, ID_CONNECTION_REQUEST_ACCEPTED))
            return;
        // The peer introduces itself as a client does, and becomes player 1.
        BitStream hello;
        hello.WriteNetworkOrder(static_cast<uint8_t>(NetworkManager::kClientInit));
        hello.WriteNetworkOrder(static_cast<uint32_t>(NetworkManager::kProtocolVersion));
        player.Send(&hello, HIGH_PRIORITY, RELIABLE_ORDERED, 0, Loopback(port), false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The hello is handled on this thread, inside NetworkUpdate, so the loop has to keep
        // calling it; sleeping alone would never raise the connection count.
        while (manager->GetConnectionCount() == 0 && std::chrono::steady_clock::now() < end)
        {
            manager->NetworkUpdate();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Exactly one connection is required, which also makes reading element 0 of the player
        // list below valid.
        if (manager->GetConnectionCount() != 1)
            return;
        playerAddress = manager->GetPlayerList()[0].address;
        for (int i = 0; i < kViews; ++i)
        {
            GameObject* object = CreateGameObjectWithComponents("view", "Transform", "NetworkView", nullptr);
            NetworkView* view = object != nullptr ? object->QueryComponent<NetworkView>() : nullptr;
            if (view == nullptr)
                return;
            view->SetObserved(object->GetTransformComponent());
            // Scene identifiers run from 1 to 200, so each view has its own and none is 0.
            view->SetViewIDOnly(NetworkViewID::MakeSceneID(static_cast<uint32_t>(i + 1)));
            // Stored at once, so that the destructor also removes the views made before a later
            // one fails.
            views.push_back(view);
        }
        // Every player has had its initial state: rounds send updates.
        for (NetworkView* view : views)
            view->SendToAllButOwner();
        ok = true;
    }
    // Nothing outlives the benchmark: left behind, every round's 200 view
    // objects would swell each later broadcast to all game objects, and the
    // server's network thread would keep running beside later benchmarks.
    ~SyncedViews()
    {
        player.Shutdown(0);
        // The views go first, while the manager is still in the context. The context is cleared
        // next, so that it does not point to the manager once that is destroyed.
        for (NetworkView* view : views)
            DestroyGameObjectHierarchy(view->GetGameObject());
        SetManagerInContext(kNetworkManager, nullptr);
        if (manager != nullptr)
            DestroySingleObject(manager);
    }

    // Prepares a round with the timer paused: gives each view a new position, empties the player's
    // queue so it does not grow from round to round, and reports whether the set-up succeeded.
    // When it returns false the benchmark has been marked as skipped and the caller must leave its
    // loop.
    bool Move(benchmark::State& state)
    {
        state.PauseTiming();
        ++round;
        // Only x changes, by 0.5 a round: 0.5 in round 1, 1.0 in round 2. Each view thus differs
        // from its last sent state in every round, and a send pass has something to send.
        for (NetworkView* view : views)
            static_cast<Transform*>(view->GetObserved())->SetLocalPosition(Vector3f(round * 0.5f, 1.0f, 2.0f));
        // What the player was sent is not this benchmark's concern.
        while (Packet* packet = player.Receive())
            player.DeallocatePacket(packet);
        state.ResumeTiming();
        if (!ok)
            state.SkipWithError("the server has no player");
        return ok;
    }
};

void BM_SendPassOfTransformViews(benchmark::State& state)
{
    SyncedViews synced;
    for (auto _ : state)
    {
        if (!synced.Move(state))
            return;
        for (NetworkView* view : synced.views)
            view->SendToAllButOwner();
    }
}
BENCHMARK(BM_SendPassOfTransformViews)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

// The same values packed against a kept record and handed to the peer.
void BM_PackAndSendTransformsDirectly(benchmark::State& state)
{
    SyncedViews synced;
    // One record per view, holding the state as last packed. They start empty, so the first round
    // packs against nothing.
    std::vector<dynamic_array<uint8_t>> records(kViews);
    for (auto _ : state)
    {
        if (!synced.Move(state))
            return;
        for (int i = 0; i < kViews; ++i)
        {
            Transform& transform = *static_cast<Transform*>(synced.views[static_cast<size_t>(i)]->GetObserved());
            BitStream stream;
            // The header is the time-stamp identifier, eight bytes of time, the message's own
            // identifier and the view's identifier. StateMessage writes the same header, and
            // BM_UnpackTransformsDirectly reads it in this order.
            stream.WriteNetworkOrder(static_cast<uint8_t>(ID_TIMESTAMP));
            stream.WriteNetworkOrder(static_cast<uint64_t>(GetTime()));
            stream.WriteNetworkOrder(static_cast<uint8_t>(NetworkManager::kStateUpdate));
            synced.views[static_cast<size_t>(i)]->GetViewID().Write(stream);
            dynamic_array<uint8_t> fresh;
            {
                // The packer compares with the old record and writes the new one into fresh, so
                // the two must be separate buffers. The last argument is false for writing and
                // true for reading. The enclosing block ends the packer before its stream is sent
                // and fresh is moved away.
                NetworkStatePacker packer(&stream, &fresh, records[static_cast<size_t>(i)].data(),
                                          static_cast<int32_t>(records[static_cast<size_t>(i)].size()), false);
                Vector3f position = transform.GetLocalPosition();
                Quaternionf rotation = transform.GetLocalRotation();
                Vector3f scale = transform.GetLocalScale();
                // Nothing in the message names the fields, so the order of position, rotation and
                // scale is itself the format. The order and the tolerances must be the same here,
                // in StateMessage and in BM_UnpackTransformsDirectly.
                packer.Serialize(position, 0.00001f);
                packer.Serialize(rotation, 0.0001f);
                packer.Serialize(scale, 0.00001f);
            }
            synced.manager->GetPeer().Send(&stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, synced.playerAddress, false);
            // The state just sent becomes the record that the next round is packed against.
            records[static_cast<size_t>(i)] = std::move(fresh);
        }
    }
}
BENCHMARK(BM_PackAndSendTransformsDirectly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);
}

namespace
{
// The player's state messages for the 200 views, as its peer would send
// them: an initial state each (taken once), then an update moving each.
std::vector<uint8_t> StateMessage(uint8_t identifier, const NetworkViewID& id, dynamic_array<uint8_t>& record, float x)
{
    BitStream stream;
    stream.WriteNetworkOrder(static_cast<uint8_t>(ID_TIMESTAMP));
    stream.WriteNetworkOrder(static_cast<uint64_t>(GetTime()));
    stream.WriteNetworkOrder(identifier);
    id.Write(stream);
    dynamic_array<uint8_t> fresh;
    {
        NetworkStatePacker packer = identifier == NetworkManager::kStateInitial
            ? NetworkStatePacker(&stream, &fresh, false)
            : NetworkStatePacker(&stream, &fresh, record.data(), static_cast<int32_t>(record.size()), false);
        Vector3f position(x, 1.0f, 2.0f);
        Quaternionf rotation(0.0f, 0.0f, 0.0f, 1.0f);
        Vector3f scale(1.0f, 1.0f, 1.0f);
        packer.Serialize(position, 0.00001f);
        packer.Serialize(rotation, 0.0001f);
        packer.Serialize(scale, 0.00001f);
    }
    record = std::move(fresh);
    // The stream is local, so its bytes are copied out. The length is in whole bytes, which is why
    // Deliver can compute the bit size as eight times the length.
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// Builds the incoming messages once, ahead of the timing. Each view's initial state, with x = 0,
// is delivered straight away; its update to x = 3 is kept for the timed rounds, next to the record
// needed to unpack it.
struct ReceivedViews
{
    SyncedViews synced;
    std::vector<std::vector<uint8_t>> updates;
    std::vector<dynamic_array<uint8_t>> records;

    ReceivedViews() : records(kViews)
    {
        // After a failed set-up the manager may be null and the views incomplete, so nothing is
        // indexed or delivered. The benchmarks test synced.ok before their loops.
        if (!synced.ok)
            return;
        std::vector<dynamic_array<uint8_t>> sent(kViews);
        for (int i = 0; i < kViews; ++i)
        {
            const NetworkViewID id = synced.views[static_cast<size_t>(i)]->GetViewID();
            std::vector<uint8_t> initial = StateMessage(NetworkManager::kStateInitial, id, sent[static_cast<size_t>(i)], 0.0f);
            Deliver(initial);
            // This copy must be taken between the two StateMessage calls. The update is packed
            // against the initial state, so its reader needs that same state as record, and the
            // next call overwrites sent with the newer one.
            records[static_cast<size_t>(i)] = sent[static_cast<size_t>(i)];
            updates.push_back(StateMessage(NetworkManager::kStateUpdate, id, sent[static_cast<size_t>(i)], 3.0f));
        }
    }

    // Hands the bytes to the manager as if the player had sent them, without passing through a
    // socket or a queue. The packet is a local that only points into the caller's buffer, so the
    // bytes must outlive the call and the packet must not be given to a peer for release.
    void Deliver(std::vector<uint8_t>& bytes)
    {
        Packet packet;
        packet.systemAddress = synced.playerAddress;
        packet.data = bytes.data();
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.bitSize = packet.length * 8ull;
        synced.manager->ProcessPacket(&packet);
    }
};

// The manager's dispatch of 200 updates: the header read, the view found
// by its identifier, the sender's groups checked and the state applied.
void BM_ReceivePassOfTransformViews(benchmark::State& state)
{
    ReceivedViews received;
    if (!received.synced.ok)
    {
        state.SkipWithError("the server has no player");
        return;
    }
    for (auto _ : state)
        for (std::vector<uint8_t>& update : received.updates)
            received.Deliver(update);
}
BENCHMARK(BM_ReceivePassOfTransformViews)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);

// The same messages unpacked with the state packer against a kept record
// straight into the transforms the test already holds.
void BM_UnpackTransformsDirectly(benchmark::State& state)
{
    ReceivedViews received;
    if (!received.synced.ok)
    {
        state.SkipWithError("the server has no player");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kViews; ++i)
        {
            std::vector<uint8_t>& update = received.updates[static_cast<size_t>(i)];
            BitStream stream(update.data(), update.size());
            uint8_t identifier = 0;
            uint64_t time = 0;
            NetworkViewID id;
            stream.ReadNetworkOrder(identifier);
            stream.ReadNetworkOrder(time);
            // The first read took the time-stamp identifier; this one overwrites it with the
            // message's own.
            stream.ReadNetworkOrder(identifier);
            id.Read(stream);
            dynamic_array<uint8_t>& record = received.records[static_cast<size_t>(i)];
            dynamic_array<uint8_t> fresh;
            Transform& transform = *static_cast<Transform*>(received.synced.views[static_cast<size_t>(i)]->GetObserved());
            {
                NetworkStatePacker packer(&stream, &fresh, record.data(), static_cast<int32_t>(record.size()), true);
                Vector3f position, scale;
                Quaternionf rotation;
                packer.Serialize(position, 0.00001f);
                packer.Serialize(rotation, 0.0001f);
                packer.Serialize(scale, 0.00001f);
                // The transform is changed only if all three values were read, so a short message
                // leaves it as it was. The rotation is normalized first, as its four components
                // are unpacked separately and need not form a unit quaternion.
                if (packer.IsReadComplete())
                    transform.SetLocalTRS(position, Normalize(rotation), scale);
            }
            // From the second iteration on, the update is unpacked against its own state and no
            // longer against the initial one.
            record = std::move(fresh);
        }
}
BENCHMARK(BM_UnpackTransformsDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);
}


namespace
{
// The same send pass with the player behind the relay proxy: each message
// goes to the proxy (here the player's own peer) behind the relay envelope.
void BM_RelayedSendPassOfTransformViews(benchmark::State& state)
{
    SyncedViews synced;
    // Guarded because without a completed set-up the manager may be null and there is no player 1.
    // The initial states were already sent directly by the fixture's constructor, so only the
    // rounds' updates are relayed.
    if (synced.ok)
    {
        synced.manager->SetProxy(synced.playerAddress, false);
        synced.manager->GetPlayerEntry(1)->relayed = true;
    }
    for (auto _ : state)
    {
        if (!synced.Move(state))
            return;
        for (NetworkView* view : synced.views)
            view->SendToAllButOwner();
    }
}
BENCHMARK(BM_RelayedSendPassOfTransformViews)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);

constexpr int kHostRows = 1000;

// A master server's answer of 1,000 hosts: the nine columns, each row with
// a name, two addresses, a port and the GUID.
std::vector<uint8_t> HostListReply()
{
    DatabaseTable table;
    // Cells are filled by index below, so this order and the indices 0 to 8 must be changed
    // together.
    table.columns = {{"NAT", kDatabaseNumeric},          {"Game name", kDatabaseString},
                     {"Connected players", kDatabaseNumeric}, {"Player limit", kDatabaseNumeric},
                     {"Password protected", kDatabaseNumeric}, {"IP address", kDatabaseBinary},
                     {"Port", kDatabaseNumeric},          {"Comment", kDatabaseString},
                     {"GUID", kDatabaseString}};
    // Two slots of 16 bytes, one for each address. The initializer fills the rest of the array
    // with zeros, and the second address takes its slot exactly: 15 characters and the terminator.
    uint8_t addresses[32] = "10.0.0.1";
    std::memcpy(addresses + 16, "192.168.100.200", 16);
    for (int i = 0; i < kHostRows; ++i)
    {
        DatabaseRow row;
        row.rowId = static_cast<uint32_t>(i + 1);
        row.cells.resize(table.columns.size());
        row.cells[0].SetNumber(i % 2);
        row.cells[1].SetText("Toy room " + std::to_string(i));
        row.cells[2].SetNumber(i % 8);
        row.cells[3].SetNumber(8);
        row.cells[4].SetNumber(0);
        row.cells[5].SetBinary(addresses, sizeof addresses);
        row.cells[6].SetNumber(25000 + i);
        row.cells[7].SetText("a comment of some length");
        // Gives each row a different number, from 1000000007 in the first to 1000000007000 in the
        // last. The product exceeds 32 bits, hence the 64-bit factors.
        row.cells[8].SetText(std::to_string(1000000007ull * static_cast<uint64_t>(i + 1)));
        table.rows.push_back(std::move(row));
    }
    BitStream out;
    out.WriteNetworkOrder(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
    SerializeDatabaseTable(table, out);
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

// The stand-in's table decode of the answer alone.
void BM_DecodeHostListTable(benchmark::State& state)
{
    const std::vector<uint8_t> reply = HostListReply();
    for (auto _ : state)
    {
        // Skips the message identifier that HostListReply wrote as the first byte; the table
        // starts right after it.
        BitStream in(reply.data() + 1, reply.size() - 1);
        DatabaseTable table;
        if (!DeserializeDatabaseTable(in, table) || table.rows.size() != kHostRows)
        {
            state.SkipWithError("the table did not read");
            return;
        }
        benchmark::DoNotOptimize(table.rows.data());
    }
}
BENCHMARK(BM_DecodeHostListTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<1000, 3>);

// The answer through the master server's client: decoded, every row made a
// host entry, scripts told.
void BM_HostListReplyThroughMasterServer(benchmark::State& state)
{
    orvex::bench::StartObjectModelEngine();
    auto* manager =
        static_cast<NetworkManager*>(Object::Produce(NetworkManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    auto* master = static_cast<MasterServerInterface*>(
        Object::Produce(MasterServerInterface::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (manager == nullptr || master == nullptr)
    {
        state.SkipWithError("no managers");
        return;
    }
    SetManagerInContext(kNetworkManager, manager);
    std::vector<uint8_t> reply = HostListReply();
    Packet packet;
    packet.systemAddress = Loopback(23466);
    packet.data = reply.data();
    packet.length = static_cast<uint32_t>(reply.size());
    packet.bitSize = packet.length * 8ull;
    for (auto _ : state)
    {
        master->HandlePacket(&packet);
        // The same reply is handled in each iteration, so this also checks that a new answer
        // replaces the list: if rows were appended, the second iteration would find 2,000.
        if (master->GetHostList().size() != kHostRows)
        {
            state.SkipWithError("the hosts were not listed");
            // Break, not return, so that the managers are destroyed and the context is cleared
            // below.
            break;
        }
    }
    DestroySingleObject(master);
    SetManagerInContext(kNetworkManager, nullptr);
    DestroySingleObject(manager);
}
BENCHMARK(BM_HostListReplyThroughMasterServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(orvex::bench::Measure<1000, 3>);
}

// The names are matched as text, so they must equal the registered function names plus
// "/real_time". Renaming a benchmark or dropping its UseRealTime means changing these lines too.
ORVEX_BENCH_TARGET_WITHIN("BM_StandInRoundTrips/real_time", "BM_ENetRoundTrips/real_time", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_DispatchQueuedPackets/real_time", "BM_ReadQueuedPacketIdentifiers/real_time", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_SendPassOfTransformViews/real_time", "BM_PackAndSendTransformsDirectly/real_time", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ReceivePassOfTransformViews/real_time", "BM_UnpackTransformsDirectly/real_time", 1.5);
// The yardstick here is the engine's own direct send pass and not a bare version, so this ratio
// shows the cost of relaying alone.
ORVEX_BENCH_TARGET_WITHIN("BM_RelayedSendPassOfTransformViews/real_time", "BM_SendPassOfTransformViews/real_time", 2.5);
ORVEX_BENCH_TARGET_WITHIN("BM_HostListReplyThroughMasterServer/real_time", "BM_DecodeHostListTable/real_time", 2.0);

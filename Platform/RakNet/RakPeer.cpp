/*
 * Carries the kit's peer interface over one ENet host, with a handshake of its own on top of
 * ENet's connect and raw ping datagrams beside it. Sends, connects, closes and pings run with the
 * host lock held, on the network thread or on the caller's when the lock is free. ENet events
 * drive a table of connection states, and messages and notices enter one queue, which Receive
 * drains through the plug-ins and the remote-procedure dispatcher. Startup must succeed before
 * anything is sent; Shutdown joins the thread before it frees the host and the table.
 */
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIds.h"
#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace orvex::raknet
{
// Names of this file only (a named namespace: the peer's record holds them).
namespace peer_detail
{
// ENet channels: one reliable ordered channel per ordering channel, then one
// for reliable and one for unreliable messages.
constexpr int kReliableChannel = RakPeerInterface::kOrderingChannels;
// The ordering channels take 0 to kOrderingChannels - 1 and these two follow. kChannelCount must
// cover both, or ENet refuses sends on them.
constexpr int kUnreliableChannel = RakPeerInterface::kOrderingChannels + 1;
constexpr int kChannelCount = RakPeerInterface::kOrderingChannels + 2;

// Handshake messages: the magic word, then a kind.
constexpr uint8_t kMagic[4] = {'O', 'V', 'R', 'K'};
constexpr uint8_t kHandshakeRequest = 0;
// Accepted replies and refusals use message identifiers as their kind, so a refusal can be handed
// to the caller unchanged.
constexpr uint8_t kHandshakeAccepted = ID_CONNECTION_REQUEST_ACCEPTED;
// Raw datagrams beside ENet's: the magic word, a kind and a 64-bit time.
constexpr uint8_t kRawMagic[4] = {'O', 'V', 'R', 'P'};
constexpr uint8_t kRawPing = 'i';
constexpr uint8_t kRawPingIfOpen = 'I';
constexpr uint8_t kRawPong = 'o';
// 13 bytes: the magic at 0, the kind at 4 and the time at 5. OnRaw drops a datagram that has the
// magic and any other length.
constexpr size_t kRawBytes = 4 + 1 + 8;
// Disconnect data: a close with notification; anything else is a loss.
constexpr enet_uint32 kNotified = ID_DISCONNECTION_NOTIFICATION;
// Goes with the disconnect after a refusal. The refused side is already in kClosing once it has
// read the reply, so this value is not reported there.
constexpr enet_uint32 kRefused = 1;

// An incoming slot goes from kFree to kHandshaking to kConnected, an outgoing one from kFree to
// kConnecting to kConnected. A refusal or a close with notice leads to kClosing, and the slot is
// kFree again when ENet reports the disconnect, or at once after a reset. Only a kConnected slot
// carries the caller's messages.
enum class State
{
    kFree,
    kConnecting,   // outgoing, ENet connecting or handshake sent
    kHandshaking,  // incoming, waiting for the handshake
    kConnected,
    kClosing,      // refused or closed: its disconnect is not reported
};

// The entry at index i belongs to m_Host->peers[i]. That shared index is all that ties an ENet
// peer to its state here, so a slot must be cleared whenever its peer is reset.
struct Connection
{
    State state = State::kFree;
    // Tells the directions apart: only slots with this unset count against m_MaxIncoming.
    bool outgoing = false;
    SystemAddress address;
    RakNetGUID guid;
    // When a connecting or handshaking slot expires, on GetTime's clock; 0 means no limit.
    Time deadline = 0;
    // Kept by an outgoing connection until it is accepted, because it is sent only after ENet
    // itself has connected.
    std::string password;
};

// One request of the caller, run under the host lock by RunCommands. The kind decides which fields
// count: a send uses the channel, flags and bytes, a close uses notify, a ping uses pingKind.
struct Command
{
    enum Kind
    {
        kSend,
        kConnect,
        kClose,
        kPing,
    } kind;
    // For a broadcast send this is the one address left out, not the destination.
    SystemAddress target;
    bool broadcast = false;
    bool notify = false;
    uint8_t channel = 0;
    enet_uint32 flags = 0;
    std::vector<uint8_t> bytes;
    std::string password;
    // For kConnect the moment the attempt expires; for kPing the time of sending, which the pong
    // brings back.
    Time deadline = 0;
    uint8_t pingKind = kRawPing;
};

// ENet already holds the host in network order, as SystemAddress does, so no bytes are swapped.
// Ports are in host order on both sides.
uint32_t HostToNet(const ENetAddress& address)
{
    return address.host;
}

ENetAddress ToENet(const SystemAddress& address)
{
    ENetAddress result;
    result.host = address.binaryAddress;
    result.port = address.port;
    return result;
}

SystemAddress FromENet(const ENetAddress& address, uint16_t index)
{
    SystemAddress result;
    result.binaryAddress = HostToNet(address);
    result.port = address.port;
    result.systemIndex = index;
    return result;
}

// Most significant byte first, whatever the machine's own order: 0x0102 gives six zero bytes, then
// 01 and 02. GUIDs are written with it too.
void PutTime(uint8_t* out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
}

// Reverses PutTime; the caller must have checked that eight bytes are there.
uint64_t GetTimeBytes(const uint8_t* in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | in[i];
    return value;
}

// One block: the record, its capacity, then its bytes. Blocks of the usual
// message size are kept for reuse by the peer that made them.
struct PacketBlock
{
    // Must stay the first member: BlockOf turns a Packet pointer back into its block by a cast.
    Packet packet;
    size_t capacity;
};
// Shorter messages get a block of this size too, so a kept block fits any of them. 4096 kept
// blocks hold 983,040 message bytes per peer at most.
constexpr size_t kPooledCapacity = 240;
constexpr size_t kPooledBlocks = 4096;

// Record and bytes share one allocation, so FreeBlock releases both, and packet.data must not be
// freed by itself.
PacketBlock* AllocateBlock(size_t capacity)
{
    uint8_t* bytes = new uint8_t[sizeof(PacketBlock) + capacity];
    PacketBlock* block = new (bytes) PacketBlock;
    block->capacity = capacity;
    block->packet.data = bytes + sizeof(PacketBlock);
    return block;
}

void FreeBlock(PacketBlock* block)
{
    block->~PacketBlock();
    // The block was placed at the very start of the byte array, so its address is the one that
    // new[] returned.
    delete[] reinterpret_cast<uint8_t*>(block);
}

PacketBlock* BlockOf(Packet* packet)
{
    return reinterpret_cast<PacketBlock*>(packet);
}

// Called on each path that may be the first to use ENet; call_once lets several threads arrive
// together.
void InitializeENetOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { enet_initialize(); });
}

// The peer whose host this thread is servicing. ENet's intercept callback gets only the host and
// the event, so Intercept finds its peer here; Run and ServiceInline set it before they call
// enet_host_service.
thread_local RakPeerInterface::Impl* t_Servicing = nullptr;
}
using namespace peer_detail;

// Lock order: m_HostLock (the ENet host), then m_Lock (a leaf: the packet
// queue, the command queue and the connection table). The network thread
// holds the host for each round; the caller's thread takes it only when it is
// free, to run its commands and take what arrived without a thread hand-over.
struct RakPeerInterface::Impl
{
    RakPeerInterface* owner = nullptr;
    mutable std::mutex m_Lock;
    // Waiting for ReceiveIgnoreRPC, oldest first. Notices and messages share the queue, so the
    // caller sees a connection's accepted notice before its first message.
    std::deque<Packet*> m_Incoming;
    std::vector<Command> m_Commands;
    // One entry per ENet peer, sized in Startup and not resized while the thread runs, so an index
    // stays good after the lock is released.
    std::vector<Connection> m_Connections;
    // Packet blocks given back, for reuse.
    std::vector<PacketBlock*> m_FreeBlocks;
    // Connects asked for that the network thread has not made yet.
    std::vector<SystemAddress> m_PendingConnects;
    // IPv4 addresses in network order, without ports. They are looked at when a handshake arrives,
    // so a ban does not end a connection that already exists.
    std::set<uint32_t> m_Banned;
    std::string m_IncomingPassword;
    // 0 until the caller sets it, and with 0 every incoming handshake is refused.
    unsigned short m_MaxIncoming = 0;
    bool m_OccasionalPing = false;

    // Set before the thread starts, read-only while it runs.
    ENetHost* m_Host = nullptr;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
    std::atomic<unsigned> m_StopBlockMs{0};
    // Up while a wake-up is written and not yet taken, so a burst of queued commands costs one
    // write to the eventfd.
    std::atomic<bool> m_WakePending{false};
    // When the caller last took and sent on the host itself (monotonic ns).
    std::atomic<int64_t> m_CallerServicedAt{0};
    // 2 ms: once the caller has gone this long without servicing the host in a receive, the
    // network thread watches the socket again.
    static constexpr int64_t kCallerPumpingNs = 2000000;
    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The ENet host, taken by the network thread for each round and by the
    // caller when it finds the host free. Lock order: m_HostLock, then m_Lock.
    std::mutex m_HostLock;
    int m_WakeFd = -1;
    int m_SleepMs = 1;
    SystemAddress m_Bound;
    RakNetGUID m_Guid;
    unsigned short m_MaxPeers = 0;
    std::atomic<bool> m_Active{false};

    // Caller's thread only.
    std::map<std::string, RPCFunction> m_RPCs;
    std::vector<PluginInterface*> m_Plugins;
    std::string m_RPCError;

    // Adds 1 to the eventfd's counter, which ends Run's poll. Several writes before the next read
    // add up, and that one read clears them all.
    void Wake() const
    {
        if (m_WakeFd >= 0)
        {
            const uint64_t one = 1;
            ssize_t written = write(m_WakeFd, &one, sizeof(one));
            (void)written;
        }
    }

    // The command is in the queue before the host is tried, so it keeps its place behind earlier
    // ones whichever thread runs it. When ServiceInline gets the host, the command has run by the
    // time this returns.
    void Queue(Command&& command)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Commands.push_back(std::move(command));
        }
        // A command the host could not take at once wakes the thread.
        if (!ServiceInline(false) && !m_WakePending.exchange(true, std::memory_order_acq_rel))
            Wake();
    }

    // Under m_Lock.
    void PushIncoming(Packet* packet) { m_Incoming.push_back(packet); }

    // Under m_Lock.
    Packet* MakePacket(const SystemAddress& address, const RakNetGUID& guid, const uint8_t* data, size_t length)
    {
        // The bytes are copied, so the source may be freed once this returns. A 10-byte message
        // gets a 240-byte block, taken from the pool if one is there; a 1000-byte message gets a
        // new block of exactly 1000.
        PacketBlock* block;
        if (length <= kPooledCapacity && !m_FreeBlocks.empty())
        {
            block = m_FreeBlocks.back();
            m_FreeBlocks.pop_back();
        }
        else
            block = AllocateBlock(std::max(length, kPooledCapacity));
        Packet& packet = block->packet;
        packet.systemAddress = address;
        packet.guid = guid;
        packet.length = static_cast<uint32_t>(length);
        packet.bitSize = static_cast<uint64_t>(length) * 8;
        if (length != 0)
            std::memcpy(packet.data, data, length);
        return &packet;
    }

    Packet* MakeNotice(uint8_t id, const SystemAddress& address, const RakNetGUID& guid)
    {
        // The identifier is the notice's only byte; whom it concerns stands in the address and
        // GUID.
        return MakePacket(address, guid, &id, 1);
    }

    // m_Lock not held.
    void ReleasePacket(Packet* packet)
    {
        PacketBlock* block = BlockOf(packet);
        // Only blocks of the pool's size go back to it. A larger block, or one that finds the pool
        // full, is deleted after the lock is released.
        if (block->capacity == kPooledCapacity)
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_FreeBlocks.size() < kPooledBlocks)
            {
                m_FreeBlocks.push_back(block);
                return;
            }
        }
        FreeBlock(block);
    }

    ~Impl()
    {
        // Frees the idle blocks only. A packet the caller still holds is not among them, so it has
        // to be given back while the peer exists.
        for (PacketBlock* block : m_FreeBlocks)
            FreeBlock(block);
    }

    // ENet keeps its peers in one array, so the distance from the start is the slot in
    // m_Connections.
    int IndexOf(ENetPeer* peer) const { return static_cast<int>(peer - m_Host->peers); }

    // Not a usable index: a caller that passes includeInProgress must test for it before it
    // touches the table. As it is not negative, it still counts as found.
    static constexpr int kPendingIndex = 1 << 30;
    // Under m_Lock: the table slot of an address (kPendingIndex for a
    // connect not made yet), or -1.
    int FindLocked(const SystemAddress& address, bool includeInProgress, bool includeClosing) const
    {
        if (includeInProgress &&
            std::find(m_PendingConnects.begin(), m_PendingConnects.end(), address) != m_PendingConnects.end())
            return kPendingIndex;
        for (size_t i = 0; i < m_Connections.size(); ++i)
        {
            const Connection& c = m_Connections[i];
            if (c.state == State::kFree || c.address != address)
                continue;
            // A closing slot is not found unless asked for, which lets the caller connect to the
            // same address again while the old connection winds down.
            if (c.state == State::kConnected || (includeInProgress && (c.state == State::kConnecting ||
                                                                       c.state == State::kHandshaking)) ||
                (includeClosing && c.state == State::kClosing))
                return static_cast<int>(i);
        }
        return -1;
    }

    // ---- network thread

    void Run()
    {
        // Stays set through CloseAll, whose own service loop needs the intercept as well.
        t_Servicing = this;
        pollfd fds[2];
        fds[0].fd = m_WakeFd;
        fds[0].events = POLLIN;
        fds[1].fd = m_Host->socket;
        fds[1].events = POLLIN;
        while (!m_Stop.load(std::memory_order_acquire))
        {
            fds[0].revents = fds[1].revents = 0;
            // While the caller pumps the host itself, the thread keeps out of
            // its way (a thread woken by every datagram would hold the host
            // when the caller wants it) and only answers wake-ups.
            const bool callerPumping = Now() - m_CallerServicedAt.load(std::memory_order_acquire) < kCallerPumpingNs;
            // With a count of 1 only the eventfd is watched, so datagrams do not end the wait. The
            // time-out gives a round without any event while the caller is not pumping; deadlines
            // and ENet's resends and pings depend on it.
            poll(fds, callerPumping ? 1 : 2, m_SleepMs);
            const bool woken = (fds[0].revents & POLLIN) != 0;
            if (woken)
            {
                // The read sets the counter back to 0; left alone, it would make the next poll
                // return at once.
                uint64_t count;
                ssize_t got = read(m_WakeFd, &count, sizeof(count));
                (void)got;
            }
            // Cleared before the commands are taken: one queued after RunCommands has swapped the
            // queue then finds the flag down and writes a new wake-up. If this came after the
            // round, such a command could wait for the time-out.
            m_WakePending.store(false, std::memory_order_release);
            if (callerPumping && !woken)
                continue;
            std::lock_guard<std::mutex> host(m_HostLock);
            RunCommands();
            Service();
            CheckDeadlines();
            // enet_peer_send only queues, so this sends what the round's commands and handshakes
            // produced.
            enet_host_flush(m_Host);
        }
        std::lock_guard<std::mutex> host(m_HostLock);
        // What was queued before the stop still runs, such as messages that plug-ins sent from
        // OnShutdown; only then are the connections closed.
        RunCommands();
        CloseAll(m_StopBlockMs.load(std::memory_order_acquire));
        t_Servicing = nullptr;
    }

    // On the caller's thread, when the network thread is not at the host:
    // the queued commands run and what arrived is taken at once, as a single
    // thread pumping ENet would, without waiting for the network thread to wake.
    bool ServiceInline(bool receive)
    {
        // False means that nothing ran, and a queued command is left to the network thread.
        if (!m_Active.load(std::memory_order_acquire))
            return false;
        // Tried, not waited for, so the caller is not held up for a whole round of the network
        // thread.
        std::unique_lock<std::mutex> host(m_HostLock, std::try_to_lock);
        if (!host.owns_lock())
            return false;
        // Put back at the end, so a thread that serves several peers keeps no pointer to this one.
        Impl* previous = t_Servicing;
        t_Servicing = this;
        RunCommands();
        // A sender leaves the flush to the network thread (or its next
        // receive), so a burst leaves in full datagrams.
        if (receive)
        {
            Service();
            CheckDeadlines();
            enet_host_flush(m_Host);
            // Only a receive counts as pumping. A caller that just sends must not keep the network
            // thread away from the socket.
            m_CallerServicedAt.store(Now(), std::memory_order_release);
        }
        t_Servicing = previous;
        return true;
    }

    size_t RunCommands()
    {
        // Swapped out so that m_Lock is free while they run: the handlers take it themselves, and
        // the mutex is not recursive. The host lock must be held, which also keeps two threads
        // from running batches out of order.
        std::vector<Command> commands;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            commands.swap(m_Commands);
        }
        for (Command& command : commands)
        {
            switch (command.kind)
            {
                case Command::kSend: DoSend(command); break;
                case Command::kConnect: DoConnect(command); break;
                case Command::kClose: DoClose(command); break;
                case Command::kPing: DoPing(command); break;
            }
        }
        return commands.size();
    }

    void DoSend(const Command& command)
    {
        SendBytes(command.target, command.broadcast, command.channel, command.flags, command.bytes.data(),
                  command.bytes.size());
    }

    // Host held.
    bool SendBytes(const SystemAddress& target, bool broadcast, uint8_t channel, enet_uint32 flags,
                   const uint8_t* bytes, size_t length)
    {
        // The table is read under m_Lock and the sends follow after it is released; the peers stay
        // the same meanwhile because the host is held. False only when a single target is not
        // connected: a broadcast that finds nobody still gives true.
        ENetPeer* single = nullptr;
        // A broadcast goes to every connected peer except target, so a server can pass a message
        // on to all but its sender.
        std::vector<ENetPeer*> targets;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (!broadcast)
            {
                const int index = FindLocked(target, false, false);
                if (index < 0)
                    return false;
                single = &m_Host->peers[index];
            }
            else
                for (size_t i = 0; i < m_Connections.size(); ++i)
                    if (m_Connections[i].state == State::kConnected && m_Connections[i].address != target)
                        targets.push_back(&m_Host->peers[i]);
        }
        const auto send = [&](ENetPeer* peer) {
            // ENet copies the bytes, and a successful send takes the packet over; only a failed
            // one leaves it to be destroyed here. Each target gets a packet of its own.
            ENetPacket* packet = enet_packet_create(bytes, length, flags);
            if (packet != nullptr && enet_peer_send(peer, channel, packet) != 0)
                enet_packet_destroy(packet);
        };
        if (single != nullptr)
            send(single);
        for (ENetPeer* peer : targets)
            send(peer);
        return true;
    }

    // The send on the caller's thread when the host is free (after what was
    // queued before it, so the order holds): 1 sent, 0 target not
    // connected, -1 the host is busy and it must be queued.
    int SendInline(const SystemAddress& target, bool broadcast, uint8_t channel, enet_uint32 flags,
                   const uint8_t* bytes, size_t length)
    {
        std::unique_lock<std::mutex> host(m_HostLock, std::try_to_lock);
        if (!host.owns_lock())
            return -1;
        RunCommands();
        return SendBytes(target, broadcast, channel, flags, bytes, length) ? 1 : 0;
    }

    void DoConnect(Command& command)
    {
        ENetAddress address = ToENet(command.target);
        // A null result means ENet has no free slot or no memory. Connect has usually promised an
        // outcome by then, so the failure reaches the caller as a notice.
        ENetPeer* peer = enet_host_connect(m_Host, &address, kChannelCount, 0);
        std::lock_guard<std::mutex> lock(m_Lock);
        // The pending entry goes and the slot is filled under one lock, so FindLocked finds the
        // address in one place or the other, with no gap that would let a second connect in.
        auto pending = std::find(m_PendingConnects.begin(), m_PendingConnects.end(), command.target);
        if (pending != m_PendingConnects.end())
            m_PendingConnects.erase(pending);
        if (peer == nullptr)
        {
            PushIncoming(MakeNotice(ID_CONNECTION_ATTEMPT_FAILED, command.target, RakNetGUID()));
            return;
        }
        Connection& c = m_Connections[IndexOf(peer)];
        c = Connection();
        c.state = State::kConnecting;
        c.outgoing = true;
        c.address = FromENet(address, static_cast<uint16_t>(IndexOf(peer)));
        // This one deadline covers both ENet's connect and the handshake after it.
        c.deadline = command.deadline;
        c.password = std::move(command.password);
        Configure(peer);
    }

    void Configure(ENetPeer* peer)
    {
        // A lost peer is noticed within seconds, as the kit's default time-out.
        enet_peer_timeout(peer, 32, 3000, 8000);
        // With the occasional ping on, a quiet connection is pinged once a second, otherwise at
        // ENet's own interval. The setting is read here, so a change does not reach connections
        // already set up.
        enet_peer_ping_interval(peer, m_OccasionalPing ? 1000 : ENET_PEER_PING_INTERVAL);
    }

    void DoClose(const Command& command)
    {
        int index;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            index = FindLocked(command.target, true, false);
            // A connect still pending has no ENet peer yet, so its marker must not be used as an
            // index below.
            if (index < 0 || index == kPendingIndex)
                return;
            // With notice the slot stays in kClosing until ENet reports the disconnect, and what
            // was sent before goes out first. Without it, slot and peer are cleared at once and
            // the other side finds out by its own time-out. Neither way gives our caller a notice.
            if (command.notify)
                m_Connections[index].state = State::kClosing;
            else
                m_Connections[index] = Connection();
        }
        ENetPeer* peer = &m_Host->peers[index];
        if (command.notify)
            enet_peer_disconnect_later(peer, kNotified);
        else
            enet_peer_reset(peer);
    }

    void DoPing(const Command& command)
    {
        uint8_t datagram[kRawBytes];
        std::memcpy(datagram, kRawMagic, 4);
        datagram[4] = command.pingKind;
        // The deadline field holds the time of sending here. It travels with the ping and comes
        // back in the pong, so no record of open pings is kept.
        PutTime(datagram + 5, command.deadline);
        SendRaw(command.target, datagram, sizeof(datagram));
    }

    void SendRaw(const SystemAddress& target, const uint8_t* bytes, size_t length)
    {
        ENetAddress address = ToENet(target);
        ENetBuffer buffer;
        buffer.data = const_cast<uint8_t*>(bytes);
        buffer.dataLength = length;
        // Uses ENet's own socket, so the answer comes back to where Intercept sees it. Nothing is
        // resent when the datagram is lost.
        enet_socket_send(m_Host->socket, &address, &buffer, 1);
    }

    static int ENET_CALLBACK Intercept(ENetHost* host, ENetEvent* event)
    {
        (void)event;
        // The return value steers ENet: 0 lets it handle the datagram itself, 1 says the datagram
        // has been dealt with.
        Impl* self = t_Servicing;
        if (self == nullptr || host != self->m_Host)
            return 0;
        return self->OnRaw(host->receivedAddress, host->receivedData, host->receivedDataLength);
    }

    // Raw datagrams of our own are pings and pongs; anything else with the
    // magic is dropped, and ENet's own datagrams go on to ENet.
    int OnRaw(const ENetAddress& from, const uint8_t* data, size_t length)
    {
        if (length < 4 || std::memcmp(data, kRawMagic, 4) != 0)
            return 0;
        if (length != kRawBytes)
            return 1;
        // A raw datagram belongs to no connection, so the slot index stays unassigned.
        const SystemAddress sender = FromENet(from, 0xFFFF);
        const uint8_t kind = data[4];
        if (kind == kRawPing || kind == kRawPingIfOpen)
        {
            // When no slot is free the ping goes unanswered, which looks to the sender just like a
            // host that is not there.
            if (kind == kRawPingIfOpen && !HasFreeIncomingSlot())
                return 1;
            uint8_t pong[kRawBytes];
            // Only the kind changes. The time stays the pinger's own, so its clock at arrival
            // minus this time is the round trip: sent at 5000 and back at 5042 means 42 ms.
            std::memcpy(pong, data, kRawBytes);
            pong[4] = kRawPong;
            SendRaw(sender, pong, sizeof(pong));
        }
        else if (kind == kRawPong)
        {
            // What the caller reads: the identifier, then the time of sending in eight bytes, most
            // significant first.
            uint8_t message[9];
            message[0] = ID_PONG;
            std::memcpy(message + 1, data + 5, 8);
            std::lock_guard<std::mutex> lock(m_Lock);
            PushIncoming(MakePacket(sender, RakNetGUID(), message, sizeof(message)));
        }
        return 1;
    }

    bool HasFreeIncomingSlot()
    {
        // Takes m_Lock itself, so code that already holds it must use IncomingCountLocked instead.
        std::lock_guard<std::mutex> lock(m_Lock);
        return IncomingCountLocked() < m_MaxIncoming;
    }

    // Under m_Lock.
    int IncomingCountLocked() const
    {
        // Slots still in the handshake do not count. The limit is applied when each handshake is
        // judged, and the host lock makes that one at a time.
        int count = 0;
        for (const Connection& c : m_Connections)
            if (!c.outgoing && c.state == State::kConnected)
                ++count;
        return count;
    }

    size_t Service()
    {
        size_t events = 0;
        ENetEvent event;
        // A time-out of 0 takes only what is already there; no event or an error ends the loop.
        while (enet_host_service(m_Host, &event, 0) > 0)
        {
            ++events;
            switch (event.type)
            {
                case ENET_EVENT_TYPE_CONNECT: OnConnect(event.peer); break;
                case ENET_EVENT_TYPE_DISCONNECT: OnDisconnect(event.peer, event.data); break;
                case ENET_EVENT_TYPE_RECEIVE:
                    // OnReceive copies what it keeps, so the ENet packet can be destroyed here
                    // whichever way it returns.
                    OnReceive(event.peer, event.packet);
                    enet_packet_destroy(event.packet);
                    break;
                case ENET_EVENT_TYPE_NONE: break;
            }
        }
        return events;
    }

    void OnConnect(ENetPeer* peer)
    {
        const int index = IndexOf(peer);
        std::vector<uint8_t> request;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            Connection& c = m_Connections[index];
            // ENet reports a connect at both ends; the slot is already kConnecting only at the end
            // that started it.
            if (c.state == State::kConnecting && c.outgoing)
            {
                // Ours: introduce ourselves.
                request.assign(kMagic, kMagic + 4);
                request.push_back(kHandshakeRequest);
                uint8_t guid[8];
                PutTime(guid, m_Guid.g);
                request.insert(request.end(), guid, guid + 8);
                // The length has one byte, which is why Connect refuses a password over 255 bytes.
                // With a 5-byte password the request has 4 + 1 + 8 + 1 + 5 = 19 bytes.
                request.push_back(static_cast<uint8_t>(c.password.size()));
                request.insert(request.end(), c.password.begin(), c.password.end());
            }
            else
            {
                c = Connection();
                c.state = State::kHandshaking;
                c.address = FromENet(peer->address, static_cast<uint16_t>(index));
                // The handshake must follow within the attempts' usual span.
                c.deadline = GetTime() + 6000;
            }
        }
        Configure(peer);
        if (!request.empty())
            SendControl(peer, request);
    }

    void SendControl(ENetPeer* peer, const std::vector<uint8_t>& bytes)
    {
        // Reliable on channel 0, so what is sent later on that channel arrives after it.
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet != nullptr && enet_peer_send(peer, 0, packet) != 0)
            enet_packet_destroy(packet);
    }

    void Refuse(ENetPeer* peer, uint8_t code)
    {
        std::vector<uint8_t> reply(kMagic, kMagic + 4);
        reply.push_back(code);
        SendControl(peer, reply);
        // Disconnecting later lets the reply go out first. An immediate disconnect would throw it
        // away, and the other side would see only a failed attempt without the reason.
        enet_peer_disconnect_later(peer, kRefused);
    }

    void OnDisconnect(ENetPeer* peer, enet_uint32 data)
    {
        const int index = IndexOf(peer);
        std::lock_guard<std::mutex> lock(m_Lock);
        Connection& c = m_Connections[index];
        // What the caller hears depends on how far the connection had come: a notification or a
        // loss when connected, a failed attempt when connecting, nothing when handshaking or
        // closing. A time-out comes with data 0 and so counts as a loss.
        if (c.state == State::kConnected)
            PushIncoming(MakeNotice(data == kNotified ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, c.address,
                                    c.guid));
        else if (c.state == State::kConnecting)
            PushIncoming(MakeNotice(ID_CONNECTION_ATTEMPT_FAILED, c.address, c.guid));
        // Frees the slot for whichever peer ENet puts there next.
        c = Connection();
    }

    void OnReceive(ENetPeer* peer, ENetPacket* packet)
    {
        const int index = IndexOf(peer);
        // Tested before the state is looked at, so handshake messages fall under the same limits.
        if (packet->dataLength == 0 || packet->dataLength > kMaximumMessageBytes)
            return;
        State state;
        {
            // An ordinary message is copied and queued under this one lock. For a handshake the
            // lock has to be released first, because both handlers take it again.
            std::lock_guard<std::mutex> lock(m_Lock);
            const Connection& c = m_Connections[index];
            state = c.state;
            if (state == State::kConnected)
            {
                PushIncoming(MakePacket(c.address, c.guid, packet->data, packet->dataLength));
                return;
            }
        }
        switch (state)
        {
            case State::kConnected: return;
            case State::kHandshaking: return OnHandshakeRequest(peer, packet->data, packet->dataLength);
            case State::kConnecting: return OnHandshakeReply(peer, packet->data, packet->dataLength);
            // Late traffic of a connection that is closed or closing is dropped.
            case State::kFree:
            case State::kClosing: return;
        }
    }

    void OnHandshakeRequest(ENetPeer* peer, const uint8_t* data, size_t length)
    {
        const int index = IndexOf(peer);
        // The magic is at 0 to 3, the kind at 4, the GUID at 5 to 12, the password's length at 13
        // and the password from 14. The test against 14 comes first, so data[13] is read only when
        // it is there; after that the length must match exactly.
        if (length < 14 || std::memcmp(data, kMagic, 4) != 0 || data[4] != kHandshakeRequest ||
            length != 14u + data[13])
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // Something that is not a handshake gets no reply. A reset raises no ENet event, so
            // the slot has to be cleared by hand.
            m_Connections[index] = Connection();
            enet_peer_reset(peer);
            return;
        }
        RakNetGUID guid;
        guid.g = GetTimeBytes(data + 5);
        const std::string password(reinterpret_cast<const char*>(data + 14), data[13]);
        uint8_t refusal = 0;
        std::lock_guard<std::mutex> lock(m_Lock);
        Connection& c = m_Connections[index];
        bool known = false;
        // The same GUID on another connected slot, whichever side opened it, makes this one a
        // duplicate.
        for (const Connection& other : m_Connections)
            if (&other != &c && other.state == State::kConnected && other.guid == guid)
                known = true;
        // The first test that matches decides the answer: a banned address is told so whatever its
        // password, and a full peer is named only to one that passed the other tests.
        if (m_Banned.count(c.address.binaryAddress) != 0)
            refusal = ID_CONNECTION_BANNED;
        else if (password != m_IncomingPassword)
            refusal = ID_INVALID_PASSWORD;
        else if (known)
            refusal = ID_ALREADY_CONNECTED;
        else if (IncomingCountLocked() >= m_MaxIncoming)
            refusal = ID_NO_FREE_INCOMING_CONNECTIONS;
        if (refusal != 0)
        {
            // Set before the disconnect, so OnDisconnect reports nothing to our caller, who was
            // never told of this peer.
            c.state = State::kClosing;
            Refuse(peer, refusal);
            return;
        }
        c.state = State::kConnected;
        c.guid = guid;
        c.deadline = 0;
        std::vector<uint8_t> reply(kMagic, kMagic + 4);
        reply.push_back(kHandshakeAccepted);
        uint8_t own[8];
        PutTime(own, m_Guid.g);
        reply.insert(reply.end(), own, own + 8);
        // 4 + 1 + 8 = 13 bytes with our GUID, the exact length that OnHandshakeReply expects.
        SendControl(peer, reply);
        PushIncoming(MakeNotice(ID_NEW_INCOMING_CONNECTION, c.address, c.guid));
    }

    void OnHandshakeReply(ENetPeer* peer, const uint8_t* data, size_t length)
    {
        const int index = IndexOf(peer);
        std::lock_guard<std::mutex> lock(m_Lock);
        Connection& c = m_Connections[index];
        // Unlike the incoming side, this one ignores what it does not expect and keeps the
        // connection; without a proper reply the attempt ends by its deadline.
        if (length < 5 || std::memcmp(data, kMagic, 4) != 0)
            return;
        const uint8_t kind = data[4];
        if (kind == kHandshakeAccepted && length == 13)
        {
            c.state = State::kConnected;
            c.guid.g = GetTimeBytes(data + 5);
            c.deadline = 0;
            c.password.clear();
            PushIncoming(MakeNotice(ID_CONNECTION_REQUEST_ACCEPTED, c.address, c.guid));
            return;
        }
        if (length == 5 && (kind == ID_CONNECTION_BANNED || kind == ID_INVALID_PASSWORD ||
                            kind == ID_ALREADY_CONNECTED || kind == ID_NO_FREE_INCOMING_CONNECTIONS))
        {
            // The refusal's kind is itself the identifier the caller gets. kClosing then keeps the
            // disconnect that follows from being reported as a failed attempt as well.
            PushIncoming(MakeNotice(kind, c.address, c.guid));
            c.state = State::kClosing;
        }
    }

    void CheckDeadlines()
    {
        const Time now = GetTime();
        std::vector<int> expired;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            for (size_t i = 0; i < m_Connections.size(); ++i)
            {
                Connection& c = m_Connections[i];
                // Connected and closing slots are not timed here; ENet's own time-out ends them.
                if ((c.state != State::kConnecting && c.state != State::kHandshaking) || c.deadline == 0 ||
                    now < c.deadline)
                    continue;
                // Only our own attempts are reported. A peer that never finished its handshake
                // goes without a notice.
                if (c.state == State::kConnecting)
                    PushIncoming(MakeNotice(ID_CONNECTION_ATTEMPT_FAILED, c.address, c.guid));
                c = Connection();
                expired.push_back(static_cast<int>(i));
            }
        }
        // ENet is touched after m_Lock is released. No new peer can take these slots in between,
        // since that needs the host, which is still held.
        for (int index : expired)
            enet_peer_reset(&m_Host->peers[index]);
    }

    void CloseAll(unsigned blockMs)
    {
        bool any = false;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            for (size_t i = 0; i < m_Connections.size(); ++i)
                if (m_Connections[i].state == State::kConnected)
                {
                    m_Connections[i].state = State::kClosing;
                    // Waiting, what was sent before goes out first; without
                    // a wait, only the notification leaves.
                    if (blockMs != 0)
                        enet_peer_disconnect_later(&m_Host->peers[i], kNotified);
                    else
                        enet_peer_disconnect(&m_Host->peers[i], kNotified);
                    any = true;
                }
        }
        // With a wait, the loop ends early once every ENet peer is disconnected. Without one, the
        // notifications are flushed once and not repeated if they are lost.
        if (any && blockMs != 0)
        {
            // Let the notifications leave and be acknowledged.
            const Time end = GetTime() + blockMs;
            ENetEvent event;
            while (GetTime() < end)
            {
                // Waits up to 1 ms per turn. Events no longer go to the usual handlers, so a
                // received packet must be destroyed here.
                const int result = enet_host_service(m_Host, &event, 1);
                if (result < 0)
                    break;
                if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
                bool open = false;
                for (size_t i = 0; i < m_Host->peerCount; ++i)
                    if (m_Host->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
                        open = true;
                if (!open)
                    break;
            }
        }
        else
            enet_host_flush(m_Host);
    }
};

RakPeerInterface::RakPeerInterface() : m_Impl(std::make_unique<Impl>())
{
    m_Impl->owner = this;
    std::random_device device;
    // Two 32-bit draws fill the 64 bits. All ones stands for unassigned, so that one value is
    // replaced.
    m_Impl->m_Guid.g = (static_cast<uint64_t>(device()) << 32 | device());
    if (m_Impl->m_Guid == UNASSIGNED_RAKNET_GUID)
        m_Impl->m_Guid.g = 1;
}

RakPeerInterface::~RakPeerInterface()
{
    // Comes first, while the plug-ins are still listed, so on a running peer they get OnShutdown
    // before OnDetach.
    Shutdown(0);
    // Plug-ins outlive the peer they were attached to: tell each it is gone.
    std::vector<PluginInterface*> plugins;
    // Emptied beforehand: a plug-in that calls DetachPlugin from its OnDetach finds itself gone
    // and is not told twice.
    plugins.swap(m_Impl->m_Plugins);
    for (PluginInterface* plugin : plugins)
        plugin->OnDetach(this);
}

bool ResolveHostName(const char* host, uint32_t& binaryAddress)
{
    if (host == nullptr || host[0] == '\0')
        return false;
    // May be called before any peer has started, so ENet is initialised here as well. The lookup
    // blocks the calling thread until the name is resolved.
    InitializeENetOnce();
    ENetAddress resolved;
    if (enet_address_set_host(&resolved, host) != 0)
        return false;
    binaryAddress = resolved.host;
    return true;
}

bool RakPeerInterface::Startup(unsigned short maxConnections, int threadSleepMs, const SocketDescriptor* socket,
                               unsigned socketCount)
{
    Impl& impl = *m_Impl;
    if (impl.m_Active.load() || maxConnections == 0)
        return false;
    InitializeENetOnce();
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = 0;
    // Only the first descriptor is used, however many are given. Without one the peer binds every
    // local address and a free port.
    if (socket != nullptr && socketCount > 0)
    {
        address.port = socket->port;
        if (socket->hostAddress[0] != '\0')
        {
            SystemAddress bound;
            if (!bound.SetBinaryAddress(socket->hostAddress))
                return false;
            address.host = bound.binaryAddress;
        }
    }
    // One slot beyond the limit, so a peer over it can be told so.
    ENetHost* host = enet_host_create(&address, static_cast<size_t>(maxConnections) + 1, kChannelCount, 0, 0);
    if (host == nullptr)
        return false;
    host->maximumPacketSize = kMaximumMessageBytes;
    // Before anyone services the host: the caller's thread may be first.
    host->intercept = &Impl::Intercept;
    // With port 0 the system picks the port, so the one really bound is read back from the socket.
    ENetAddress actual;
    if (enet_socket_get_address(host->socket, &actual) != 0)
        actual = address;
    // A socket bound to every address has no single one to report; loopback is given instead,
    // which other machines cannot use to reach this peer.
    if (actual.host == ENET_HOST_ANY)
        actual.host = htonl(INADDR_LOOPBACK);
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
    {
        // The host is not stored in impl yet, so it has to be destroyed here.
        enet_host_destroy(host);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(impl.m_Lock);
        // The table follows ENet's count, not the caller's: a limit of 8 connections gives 9
        // slots.
        impl.m_Connections.assign(host->peerCount, Connection());
        impl.m_Commands.clear();
    }
    impl.m_Host = host;
    impl.m_WakeFd = wake;
    impl.m_SleepMs = threadSleepMs > 0 ? threadSleepMs : 1;
    impl.m_Bound = FromENet(actual, 0xFFFF);
    impl.m_MaxPeers = maxConnections;
    impl.m_Stop.store(false);
    // Set after the fields above, because ServiceInline tests it before it touches the host.
    impl.m_Active.store(true);
    impl.m_Thread = std::thread([&impl] { impl.Run(); });
    return true;
}

bool RakPeerInterface::Connect(const char* host, unsigned short remotePort, const char* passwordData,
                               int passwordDataLength, unsigned connectionSocketIndex,
                               unsigned sendConnectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMs,
                               Time timeoutTime)
{
    (void)connectionSocketIndex;
    (void)timeoutTime;
    Impl& impl = *m_Impl;
    if (!impl.m_Active.load() || host == nullptr || passwordDataLength < 0 || passwordDataLength > 255)
        return false;
    InitializeENetOnce();
    ENetAddress resolved;
    if (enet_address_set_host(&resolved, host) != 0)
        return false;
    SystemAddress target;
    target.binaryAddress = resolved.host;
    target.port = remotePort;
    {
        std::lock_guard<std::mutex> lock(impl.m_Lock);
        // Connected, connecting or still pending: the caller gets a notice and true, and no second
        // connection is made. A connection that is closing does not count.
        if (impl.FindLocked(target, true, false) >= 0)
        {
            impl.PushIncoming(impl.MakeNotice(ID_ALREADY_CONNECTED, target, RakNetGUID()));
            return true;
        }
        // Held until the network thread makes the connection, so that a second
        // connect meanwhile is told apart.
        impl.m_PendingConnects.push_back(target);
    }
    Command command{Command::kConnect};
    command.target = target;
    if (passwordData != nullptr && passwordDataLength > 0)
        command.password.assign(passwordData, static_cast<size_t>(passwordDataLength));
    const unsigned attempts = std::max(1u, sendConnectionAttemptCount);
    // The attempts are not made one by one here; their number and spacing only give the total
    // time. 6 attempts 500 ms apart give 3000 ms, and a 0 in either place counts as 1.
    command.deadline = GetTime() + static_cast<Time>(attempts) * std::max(1u, timeBetweenSendConnectionAttemptsMs);
    impl.Queue(std::move(command));
    return true;
}

void RakPeerInterface::Shutdown(unsigned blockDurationMs, unsigned char orderingChannel, PacketPriority priority)
{
    (void)orderingChannel;
    (void)priority;
    Impl& impl = *m_Impl;
    if (!impl.m_Active.load())
        return;
    // Called while the host still runs, so a plug-in can send its last messages from here.
    for (PluginInterface* plugin : impl.m_Plugins)
        plugin->OnShutdown(this);
    // Stored before the stop flag, so the thread that sees the flag also sees this time.
    impl.m_StopBlockMs.store(blockDurationMs, std::memory_order_release);
    impl.m_Stop.store(true, std::memory_order_release);
    impl.Wake();
    // After the join no other thread uses the host, so it can be destroyed without its lock.
    impl.m_Thread.join();
    enet_host_destroy(impl.m_Host);
    impl.m_Host = nullptr;
    close(impl.m_WakeFd);
    impl.m_WakeFd = -1;
    impl.m_Active.store(false);
    impl.m_Bound = SystemAddress();
    std::lock_guard<std::mutex> lock(impl.m_Lock);
    // Packets not yet received are discarded. Those already handed out are not in the queue; they
    // stay valid and still have to be given back.
    for (Packet* packet : impl.m_Incoming)
        FreeBlock(BlockOf(packet));
    impl.m_Incoming.clear();
    impl.m_Commands.clear();
    impl.m_Connections.clear();
    impl.m_PendingConnects.clear();
}

void RakPeerInterface::CloseConnection(SystemAddress target, bool sendDisconnectionNotification,
                                       unsigned char orderingChannel, PacketPriority priority)
{
    (void)orderingChannel;
    (void)priority;
    if (!m_Impl->m_Active.load())
        return;
    Command command{Command::kClose};
    command.target = target;
    command.notify = sendDisconnectionNotification;
    // A target that is not connected or connecting when the command runs is passed over without a
    // notice.
    m_Impl->Queue(std::move(command));
}

bool RakPeerInterface::IsActive() const
{
    return m_Impl->m_Active.load();
}

bool RakPeerInterface::IsConnected(SystemAddress address, bool includeInProgress, bool includeDisconnecting) const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    // The marker for a pending connect is not negative, so with includeInProgress such an address
    // counts too.
    return m_Impl->FindLocked(address, includeInProgress, includeDisconnecting) >= 0;
}

unsigned short RakPeerInterface::NumberOfConnections() const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    unsigned short count = 0;
    // Both directions count, and only once the handshake is done.
    for (const Connection& c : m_Impl->m_Connections)
        if (c.state == State::kConnected)
            ++count;
    return count;
}

unsigned short RakPeerInterface::GetMaximumNumberOfPeers() const
{
    // The limit given to Startup, without the extra slot; it keeps its value after Shutdown.
    return m_Impl->m_MaxPeers;
}

void RakPeerInterface::SetMaximumIncomingConnections(unsigned short count)
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    // Applies to handshakes from now on; a lower limit closes no connection.
    m_Impl->m_MaxIncoming = count;
}

unsigned short RakPeerInterface::GetMaximumIncomingConnections() const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    return m_Impl->m_MaxIncoming;
}

SystemAddress RakPeerInterface::GetInternalID() const
{
    return m_Impl->m_Bound;
}

RakNetGUID RakPeerInterface::GetMyGUID() const
{
    return m_Impl->m_Guid;
}

RakNetGUID RakPeerInterface::GetGuidFromSystemAddress(SystemAddress address) const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    // Closing connections are included, so the GUID can still be looked up after a close with
    // notice was asked for.
    const int index = m_Impl->FindLocked(address, false, true);
    return index < 0 ? RakNetGUID() : m_Impl->m_Connections[index].guid;
}

SystemAddress RakPeerInterface::GetSystemAddressFromGuid(RakNetGUID guid) const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    // Unlike the lookup by address, this one skips closing connections.
    for (const Connection& c : m_Impl->m_Connections)
        if (c.state == State::kConnected && c.guid == guid)
            return c.address;
    return SystemAddress();
}

void RakPeerInterface::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    // Null or a length of 0 removes the password, and then only a request without one matches.
    // Longer data is cut to 255 bytes, the most a handshake can carry.
    if (passwordData == nullptr || passwordDataLength <= 0)
        m_Impl->m_IncomingPassword.clear();
    else
        m_Impl->m_IncomingPassword.assign(passwordData, static_cast<size_t>(std::min(passwordDataLength, 255)));
}

void RakPeerInterface::GetIncomingPassword(char* passwordData, int* passwordDataLength) const
{
    if (passwordDataLength == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    // The length is the room in the buffer on entry and the bytes copied on return. With a 5-byte
    // password and room for 3, it copies 3 and returns 3; with a null buffer the full 5 comes
    // back. No terminating zero is added.
    const int count = std::min<int>(std::max(*passwordDataLength, 0), static_cast<int>(m_Impl->m_IncomingPassword.size()));
    if (passwordData != nullptr && count > 0)
        std::memcpy(passwordData, m_Impl->m_IncomingPassword.data(), static_cast<size_t>(count));
    *passwordDataLength = passwordData != nullptr ? count : static_cast<int>(m_Impl->m_IncomingPassword.size());
}

void RakPeerInterface::SetOccasionalPing(bool doPing)
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    m_Impl->m_OccasionalPing = doPing;
}

void RakPeerInterface::AddToBanList(const char* address)
{
    SystemAddress parsed;
    // Only dotted text or "localhost" is understood; a host name or a pattern is ignored.
    if (!parsed.SetBinaryAddress(address))
        return;
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    m_Impl->m_Banned.insert(parsed.binaryAddress);
}

void RakPeerInterface::RemoveFromBanList(const char* address)
{
    SystemAddress parsed;
    if (!parsed.SetBinaryAddress(address))
        return;
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    m_Impl->m_Banned.erase(parsed.binaryAddress);
}

bool RakPeerInterface::IsBanned(const char* address) const
{
    SystemAddress parsed;
    if (!parsed.SetBinaryAddress(address))
        return false;
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    return m_Impl->m_Banned.count(parsed.binaryAddress) != 0;
}

void RakPeerInterface::AttachPlugin(PluginInterface* plugin)
{
    // A plug-in is listed once, or it would be offered each packet twice. Packets are offered in
    // the order of attaching.
    if (plugin == nullptr ||
        std::find(m_Impl->m_Plugins.begin(), m_Impl->m_Plugins.end(), plugin) != m_Impl->m_Plugins.end())
        return;
    m_Impl->m_Plugins.push_back(plugin);
    plugin->OnAttach(this);
}

void RakPeerInterface::DetachPlugin(PluginInterface* plugin)
{
    auto found = std::find(m_Impl->m_Plugins.begin(), m_Impl->m_Plugins.end(), plugin);
    if (found == m_Impl->m_Plugins.end())
        return;
    // Taken off the list before it is told, so calling DetachPlugin again from OnDetach does
    // nothing.
    m_Impl->m_Plugins.erase(found);
    plugin->OnDetach(this);
}

bool RakPeerInterface::Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                            char orderingChannel, SystemAddress target, bool broadcast)
{
    if (bitStream == nullptr)
        return false;
    const uint64_t bytes = bitStream->GetNumberOfBytesUsed();
    // Tested before the size is narrowed to int for the other overload.
    if (bytes > kMaximumMessageBytes)
        return false;
    return Send(reinterpret_cast<const char*>(bitStream->GetData()), static_cast<int>(bytes), priority, reliability,
                orderingChannel, target, broadcast);
}

bool RakPeerInterface::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                            char orderingChannel, SystemAddress target, bool broadcast)
{
    (void)priority;
    Impl& impl = *m_Impl;
    if (!impl.m_Active.load() || data == nullptr || length <= 0 ||
        static_cast<uint32_t>(length) > kMaximumMessageBytes)
        return false;
    Command command{Command::kSend};
    command.target = target;
    command.broadcast = broadcast;
    switch (reliability)
    {
        // Sequenced reliable messages travel as ordered ones: an old message is still delivered,
        // not skipped for a newer one.
        case RELIABLE_ORDERED:
        case RELIABLE_SEQUENCED:
            // Without the cast a negative channel would give a negative remainder. The remainder
            // keeps the result below kReliableChannel.
            command.channel = static_cast<uint8_t>(static_cast<unsigned char>(orderingChannel) % kOrderingChannels);
            command.flags = ENET_PACKET_FLAG_RELIABLE;
            break;
        // These share one channel, so ENet keeps them in order among themselves although the
        // caller did not ask for it.
        case RELIABLE:
            command.channel = kReliableChannel;
            command.flags = ENET_PACKET_FLAG_RELIABLE;
            break;
        case UNRELIABLE:
            command.channel = kUnreliableChannel;
            command.flags = ENET_PACKET_FLAG_UNSEQUENCED;
            break;
        case UNRELIABLE_SEQUENCED:
            command.channel = kUnreliableChannel;
            // Without flags ENet sends unreliably but in sequence: a message that arrives after a
            // newer one is dropped.
            command.flags = 0;
            break;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    // Handed to ENet at once when the host is free, and sent by the network
    // thread's next round (at most its sleep away) or the caller's next
    // receive: a burst leaves in full datagrams, as the kit's update thread
    // sends them.
    const int sent = impl.SendInline(target, broadcast, command.channel, command.flags, bytes,
                                     static_cast<size_t>(length));
    if (sent >= 0)
        return sent == 1;
    // Answered from the table now, because a queued send cannot report a missing target later. The
    // connection may still end before the command runs.
    if (!broadcast && !IsConnected(target))
        return false;
    // Copied, since the caller's buffer need not outlive this call.
    command.bytes.assign(bytes, bytes + length);
    impl.Queue(std::move(command));
    return true;
}

namespace
{
bool IsRPCPacket(const Packet* packet)
{
    if (packet->length >= 1 && packet->data[0] == ID_RPC)
        return true;
    // 1 + 8 + 1 bytes: the time-stamp identifier, the time, then the call's identifier at index 9.
    return packet->length >= 10 && packet->data[0] == ID_TIMESTAMP && packet->data[9] == ID_RPC;
}
}

Packet* RakPeerInterface::Receive()
{
    for (;;)
    {
        Packet* packet = ReceiveIgnoreRPC();
        if (packet == nullptr || !IsRPCPacket(packet))
            return packet;
        // The handler runs here, on the thread that calls Receive, and the packet is freed as soon
        // as it returns. The error text is not passed on.
        HandleRPCPacket(packet->data, static_cast<int>(packet->length), packet->systemAddress);
        DeallocatePacket(packet);
    }
}

Packet* RakPeerInterface::ReceiveIgnoreRPC()
{
    Impl& impl = *m_Impl;
    // Walks the live list, so a plug-in must not attach or detach any from its Update.
    for (PluginInterface* plugin : impl.m_Plugins)
        plugin->Update(this);
    bool serviced = false;
    for (;;)
    {
        Packet* packet;
        {
            std::unique_lock<std::mutex> lock(impl.m_Lock);
            // The host is served at most once per call, and only when nothing is waiting. m_Lock
            // has to be released for it, since ServiceInline takes the host lock, which comes
            // first in the lock order.
            if (impl.m_Incoming.empty() && !serviced)
            {
                lock.unlock();
                serviced = true;
                impl.ServiceInline(true);
                lock.lock();
            }
            if (impl.m_Incoming.empty())
                return nullptr;
            packet = impl.m_Incoming.front();
            impl.m_Incoming.pop_front();
        }
        PluginReceiveResult result = RR_CONTINUE_PROCESSING;
        // No lock is held here, so a plug-in may send or close from OnReceive. The first one that
        // does not pass the packet on ends the offers.
        for (size_t i = 0; i < impl.m_Plugins.size() && result == RR_CONTINUE_PROCESSING; ++i)
            result = impl.m_Plugins[i]->OnReceive(this, packet);
        if (result == RR_CONTINUE_PROCESSING)
            return packet;
        // With RR_STOP_PROCESSING the packet now belongs to the plug-in, so the loop goes on
        // without freeing it.
        if (result == RR_STOP_PROCESSING_AND_DEALLOCATE)
            DeallocatePacket(packet);
    }
}

void RakPeerInterface::DeallocatePacket(Packet* packet)
{
    if (packet == nullptr)
        return;
    m_Impl->ReleasePacket(packet);
}

size_t RakPeerInterface::GetReceiveQueueSize() const
{
    std::lock_guard<std::mutex> lock(m_Impl->m_Lock);
    return m_Impl->m_Incoming.size();
}

void RakPeerInterface::RegisterAsRemoteProcedureCall(const char* name, RPCFunction function)
{
    // The name travels behind one length byte, hence the limit of 255. Registering a name again
    // replaces its function.
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > 255 || function == nullptr)
        return;
    m_Impl->m_RPCs[name] = function;
}

void RakPeerInterface::UnregisterAsRemoteProcedureCall(const char* name)
{
    if (name != nullptr)
        m_Impl->m_RPCs.erase(name);
}

bool RakPeerInterface::RPC(const char* name, const BitStream* parameters, PacketPriority priority,
                           PacketReliability reliability, char orderingChannel, SystemAddress target, bool broadcast,
                           const Time* includedTimestamp, const BitStream* prefix)
{
    if (name == nullptr)
        return false;
    const size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > 255)
        return false;
    BitStream out;
    // The prefix stands before everything else, so a message that begins with another identifier
    // is not run as a call by the other side's Receive.
    if (prefix != nullptr && prefix->GetNumberOfBitsUsed() > 0)
        out.WriteBits(prefix->GetData(), prefix->GetNumberOfBitsUsed(), false);
    if (includedTimestamp != nullptr)
    {
        out.WriteNetworkOrder<uint8_t>(ID_TIMESTAMP);
        out.WriteNetworkOrder<uint64_t>(*includedTimestamp);
    }
    // The identifier, the name's length, the name, a 32-bit count of argument bits, then the
    // argument in whole bytes. Without prefix and time stamp, a call "abc" with 12 argument bits
    // takes 1 + 1 + 3 + 4 + 2 = 11 bytes.
    out.WriteNetworkOrder<uint8_t>(ID_RPC);
    out.WriteNetworkOrder<uint8_t>(static_cast<uint8_t>(nameLength));
    out.WriteBytes(name, nameLength);
    const uint64_t bits = parameters != nullptr ? parameters->GetNumberOfBitsUsed() : 0;
    if (bits > static_cast<uint64_t>(kMaximumMessageBytes) * 8)
        return false;
    out.WriteNetworkOrder<uint32_t>(static_cast<uint32_t>(bits));
    if (bits != 0)
        out.WriteBytes(parameters->GetData(), static_cast<size_t>((bits + 7) / 8));
    return Send(&out, priority, reliability, orderingChannel, target, broadcast);
}

// Null means the handler ran. An error that names the call is kept in m_RPCError, so its pointer
// holds only until the next such error.
const char* RakPeerInterface::HandleRPCPacket(const uint8_t* data, int length, SystemAddress sender)
{
    Impl& impl = *m_Impl;
    if (data == nullptr || length <= 0)
        return "Empty remote procedure call";
    BitStream in(data, static_cast<size_t>(length));
    uint8_t id = 0;
    Time timestamp = 0;
    in.ReadNetworkOrder(id);
    if (id == ID_TIMESTAMP)
    {
        if (!in.ReadNetworkOrder(timestamp) || !in.ReadNetworkOrder(id))
            return "Truncated remote procedure call";
    }
    if (id != ID_RPC)
        return "Not a remote procedure call";
    uint8_t nameLength = 0;
    // Zeroed and one byte longer than the longest name, so the name ends in a zero whatever its
    // length.
    char name[256] = {};
    uint32_t bits = 0;
    if (!in.ReadNetworkOrder(nameLength) || nameLength == 0 || !in.ReadBytes(name, nameLength) ||
        !in.ReadNetworkOrder(bits))
        return "Truncated remote procedure call";
    // The argument must fill the rest of the message exactly: 12 bits need 2 bytes, so 16 bits
    // must be unread. The count is widened first, or one near the 32-bit limit would wrap when 7
    // is added.
    const uint64_t bytes = (static_cast<uint64_t>(bits) + 7) / 8;
    if (bytes * 8 != in.GetNumberOfUnreadBits())
    {
        impl.m_RPCError = std::string("Remote procedure call ") + name + " has a wrong argument size";
        return impl.m_RPCError.c_str();
    }
    auto found = impl.m_RPCs.find(name);
    if (found == impl.m_RPCs.end())
    {
        impl.m_RPCError = std::string("Remote procedure call ") + name + " is not registered";
        return impl.m_RPCError.c_str();
    }
    RPCParameters parameters;
    // Points into the message itself, so a handler must copy what it wants to keep after it
    // returns.
    parameters.input = bits != 0 ? data + in.GetReadOffset() / 8 : nullptr;
    parameters.numberOfBitsOfData = bits;
    parameters.sender = sender;
    parameters.recipient = this;
    parameters.remoteTimestamp = timestamp;
    // The map's own key: it stays valid while other names are registered, but not once the handler
    // unregisters this one.
    parameters.functionName = found->first.c_str();
    found->second(&parameters);
    return nullptr;
}

void RakPeerInterface::Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections)
{
    if (!m_Impl->m_Active.load() || host == nullptr)
        return;
    ENetAddress resolved;
    if (enet_address_set_host(&resolved, host) != 0)
        return;
    // No connection is needed. An answer arrives through Receive as ID_PONG; when none comes, the
    // caller gets no notice.
    Command command{Command::kPing};
    command.target.binaryAddress = resolved.host;
    command.target.port = remotePort;
    command.deadline = GetTime();
    command.pingKind = onlyReplyOnAcceptingConnections ? kRawPingIfOpen : kRawPing;
    m_Impl->Queue(std::move(command));
}
}

#pragma once
#include <cstdint>
#include <memory>

#include "Platform/RakNet/RakNetTypes.h"

namespace orvex::raknet
{
class BitStream;
class PluginInterface;

// A networking peer over ENet. Started on one UDP socket, it runs a network
// thread of its own that sends what the caller queued, receives, keeps the
// connections and queues the packets that Receive hands out; every other
// call is made from one caller thread (the engine's main thread).
//
// What travels and what is refused:
// - Connecting is a handshake on ENet's first channel carrying a magic word,
//   both GUIDs and the password; the listening side answers with acceptance
//   (14 to the caller, 17 to the listener) or a refusal, which the caller
//   receives as its message: 23 wrong password, 18 no free incoming slot,
//   22 banned address, 16 this GUID is already connected. No answer within
//   the attempts' span gives 15. A handshake with another magic, a password
//   over 255 bytes or a size that does not match is refused with 15's
//   silence: the listener drops the connection.
// - Reliable ordered messages go on ENet's reliable channel of their ordering
//   channel (0-31), reliable ones on a reliable channel of their own,
//   unreliable and unreliable sequenced ones on the unreliable channel
//   (sequenced by ENet). Priorities are not modelled.
// - A close with notification reaches the other side as 19, a lost
//   connection (time-out, a close without notification) as 20.
// - Messages above 1 MiB are neither sent nor received; data from a
//   connection whose handshake has not finished is dropped.
// - Unconnected ping and pong travel as raw datagrams beside ENet's; the pong
//   arrives as 28 followed by the ping's 64-bit send time.
class RakPeerInterface
{
public:
    static constexpr uint32_t kMaximumMessageBytes = 1u << 20;
    static constexpr int kOrderingChannels = 32;

    RakPeerInterface();
    ~RakPeerInterface();
    RakPeerInterface(const RakPeerInterface&) = delete;
    RakPeerInterface& operator=(const RakPeerInterface&) = delete;

    // Binds the socket and starts the network thread, which waits at most
    // threadSleepMs between rounds (0: 1 ms). Up to maxConnections peers,
    // incoming and outgoing together. False when already active or the
    // socket cannot be bound.
    bool Startup(unsigned short maxConnections, int threadSleepMs, const SocketDescriptor* socket,
                 unsigned socketCount);
    // Asks for a connection; the answer arrives as a packet (see above).
    // False when the peer is not active, the host does not resolve or the
    // password is longer than 255 bytes. A second connect to an address
    // already connected or connecting queues 16 and answers true.
    bool Connect(const char* host, unsigned short remotePort, const char* passwordData, int passwordDataLength,
                 unsigned connectionSocketIndex = 0, unsigned sendConnectionAttemptCount = 12,
                 unsigned timeBetweenSendConnectionAttemptsMs = 500, Time timeoutTime = 0);
    // Closes every connection (with notification), waits up to blockDurationMs
    // for them to be told, stops the thread and frees every queued packet.
    void Shutdown(unsigned blockDurationMs, unsigned char orderingChannel = 0,
                  PacketPriority priority = LOW_PRIORITY);
    void CloseConnection(SystemAddress target, bool sendDisconnectionNotification, unsigned char orderingChannel = 0,
                         PacketPriority priority = LOW_PRIORITY);
    bool IsActive() const;
    // Connected and handshaken; connections being made or closed count only
    // when asked for.
    bool IsConnected(SystemAddress address, bool includeInProgress = false, bool includeDisconnecting = false) const;
    unsigned short NumberOfConnections() const;
    unsigned short GetMaximumNumberOfPeers() const;
    void SetMaximumIncomingConnections(unsigned short count);
    unsigned short GetMaximumIncomingConnections() const;
    // The bound address (127.0.0.1 when bound to every address); unassigned
    // while not active.
    SystemAddress GetInternalID() const;
    RakNetGUID GetMyGUID() const;
    RakNetGUID GetGuidFromSystemAddress(SystemAddress address) const;
    SystemAddress GetSystemAddressFromGuid(RakNetGUID guid) const;

    // At most 255 bytes are kept; a null or empty password clears it.
    void SetIncomingPassword(const char* passwordData, int passwordDataLength);
    // Copies the password into passwordData (its capacity in *length) and
    // sets *length to the bytes copied.
    void GetIncomingPassword(char* passwordData, int* passwordDataLength) const;
    // The stand-in has no encryption; kept so callers can reset it.
    void DisableSecurity() {}
    void SetOccasionalPing(bool doPing);
    void AddToBanList(const char* address);
    void RemoveFromBanList(const char* address);
    bool IsBanned(const char* address) const;

    // The plug-in is offered every packet in Receive before the caller.
    void AttachPlugin(PluginInterface* plugin);
    void DetachPlugin(PluginInterface* plugin);

    // Queues the bits (rounded up to whole bytes) for target, or with
    // broadcast for every connection but target. False when the peer is not
    // active, the message is empty or above 1 MiB, or target (not
    // broadcasting) is not connected.
    bool Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability, char orderingChannel,
              SystemAddress target, bool broadcast);
    bool Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
              char orderingChannel, SystemAddress target, bool broadcast);
    // The next packet, or null. Receive also runs remote procedure calls
    // (11, with or without the time-stamp prefix) itself and does not return
    // them; ReceiveIgnoreRPC hands them out like any packet.
    Packet* Receive();
    Packet* ReceiveIgnoreRPC();
    void DeallocatePacket(Packet* packet);
    // Packets queued for Receive.
    size_t GetReceiveQueueSize() const;

    // Remote procedure calls by name. A name is 1-255 bytes.
    void RegisterAsRemoteProcedureCall(const char* name, RPCFunction function);
    void UnregisterAsRemoteProcedureCall(const char* name);
    // Sends a call: [27, time] when includedTimestamp is given, then 11, the
    // name (8-bit length, bytes), the argument bit count (32 bits) and the
    // argument bytes; a prefix's bits (a relay's envelope) go first. False
    // like Send.
    bool RPC(const char* name, const BitStream* parameters, PacketPriority priority, PacketReliability reliability,
             char orderingChannel, SystemAddress target, bool broadcast, const Time* includedTimestamp,
             const BitStream* prefix = nullptr);
    // Runs the call in a received packet (with or without the time-stamp
    // prefix): null when it ran, else why not (the text lives until the next call).
    const char* HandleRPCPacket(const uint8_t* data, int length, SystemAddress sender);

    // An unconnected ping to host:port; the pong arrives as 28.
    void Ping(const char* host, unsigned short remotePort, bool onlyReplyOnAcceptingConnections);

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};
}

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Value types of the networking kit: addresses, GUIDs, packets, the kit's
// clock, the send options and the record a remote-procedure handler gets.
namespace orvex::raknet
{
class BitStream;
class RakPeerInterface;

// Milliseconds on the machine's monotonic clock, which every process of the
// machine shares: a time stamp written by one peer reads the same on another
// peer of the same machine, so no clock differential is kept.
typedef uint64_t Time;
Time GetTime();

// An IPv4 address in network order, a port in host order and the index of
// the connection slot it has on the peer that reports it. Unassigned is all ones.
struct SystemAddress
{
    uint32_t binaryAddress = 0xFFFFFFFFu;
    uint16_t port = 0xFFFF;
    uint16_t systemIndex = 0xFFFF;

    // Equal when address and port are; the slot index is local bookkeeping.
    bool operator==(const SystemAddress& other) const
    {
        return binaryAddress == other.binaryAddress && port == other.port;
    }
    bool operator!=(const SystemAddress& other) const { return !(*this == other); }
    // "a.b.c.d:port" (with the port) or "a.b.c.d".
    std::string ToString(bool writePort = true) const;
    // From dotted text ("localhost" is 127.0.0.1); false leaves it unchanged.
    bool SetBinaryAddress(const char* text);
};
extern const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
// An address on the wire, as the multiplayer messages carry it: 32 bits
// holding the complement of the IPv4 bytes as held (network order), then
// the port in network order. A read cut short leaves address unchanged.
void WriteWireAddress(BitStream& stream, const SystemAddress& address);
bool ReadWireAddress(BitStream& stream, SystemAddress& address);
// A host name or dotted text to its IPv4 address (network order); false,
// binaryAddress unchanged, when it does not resolve (an empty name never does).
bool ResolveHostName(const char* host, uint32_t& binaryAddress);

struct RakNetGUID
{
    uint64_t g = ~0ull;

    bool operator==(const RakNetGUID& other) const { return g == other.g; }
    bool operator!=(const RakNetGUID& other) const { return g != other.g; }
    // The decimal value.
    std::string ToString() const;
};
extern const RakNetGUID UNASSIGNED_RAKNET_GUID;

// A received message: its bytes (the first is the message identifier, or
// the time-stamp prefix), their count and the sender. Made and freed by the
// peer (DeallocatePacket).
struct Packet
{
    SystemAddress systemAddress;
    RakNetGUID guid;
    uint32_t length = 0;
    uint64_t bitSize = 0;
    uint8_t* data = nullptr;
};

// Priorities are accepted and not modelled: every message of a connection
// leaves in the order it was sent on its channel.
enum PacketPriority
{
    SYSTEM_PRIORITY,
    HIGH_PRIORITY,
    MEDIUM_PRIORITY,
    LOW_PRIORITY,
};

enum PacketReliability
{
    UNRELIABLE,
    UNRELIABLE_SEQUENCED,
    RELIABLE,
    RELIABLE_ORDERED,
    RELIABLE_SEQUENCED,
};

// What a remote-procedure handler is given: the caller's argument bits, the
// sender, the remote time stamp (0 without one) and the call's name.
struct RPCParameters
{
    const uint8_t* input = nullptr;
    uint64_t numberOfBitsOfData = 0;
    SystemAddress sender;
    RakPeerInterface* recipient = nullptr;
    Time remoteTimestamp = 0;
    const char* functionName = nullptr;
    BitStream* replyToSender = nullptr;
};
typedef void (*RPCFunction)(RPCParameters* parameters);

// Where a peer binds: a port (0: any free one) and a dotted IPv4 address
// (empty: every local address).
struct SocketDescriptor
{
    uint16_t port = 0;
    char hostAddress[32] = {};
    SocketDescriptor() = default;
    SocketDescriptor(uint16_t listenPort, const char* address);
};
}

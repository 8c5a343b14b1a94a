#pragma once
#include <cstdint>
#include <vector>

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/Networking/NetworkManager.h"

// What the networking harnesses share: loopback addresses of made-up peers,
// and a packet from one of them through a manager's dispatch.
namespace orvex::fuzz
{
inline orvex::raknet::SystemAddress LoopbackAddress(uint16_t port)
{
    orvex::raknet::SystemAddress address;
    address.SetBinaryAddress("127.0.0.1");
    address.port = port;
    return address;
}

inline void FeedPacket(NetworkManager& manager, const orvex::raknet::SystemAddress& sender, std::vector<uint8_t> bytes)
{
    orvex::raknet::Packet packet;
    packet.systemAddress = sender;
    packet.guid.g = sender.port;
    packet.data = bytes.data();
    packet.length = static_cast<uint32_t>(bytes.size());
    packet.bitSize = packet.length * 8ull;
    manager.ProcessPacket(&packet);
}
}

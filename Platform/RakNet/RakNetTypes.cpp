#include "Platform/RakNet/RakNetTypes.h"

#include "Platform/RakNet/BitStream.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvex::raknet
{
const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
const RakNetGUID UNASSIGNED_RAKNET_GUID;

Time GetTime()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Time>(now.tv_sec) * 1000u + static_cast<Time>(now.tv_nsec / 1000000);
}

std::string SystemAddress::ToString(bool writePort) const
{
    char text[32];
    in_addr address;
    address.s_addr = binaryAddress;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
    if (writePort)
        snprintf(text, sizeof(text), "%s:%u", dotted, static_cast<unsigned>(port));
    else
        snprintf(text, sizeof(text), "%s", dotted);
    return text;
}

bool SystemAddress::SetBinaryAddress(const char* text)
{
    if (text == nullptr)
        return false;
    if (std::strcmp(text, "localhost") == 0)
        text = "127.0.0.1";
    in_addr address;
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    binaryAddress = address.s_addr;
    return true;
}

void WriteWireAddress(BitStream& stream, const SystemAddress& address)
{
    const uint32_t complement = ~address.binaryAddress;
    stream.WriteBits(reinterpret_cast<const uint8_t*>(&complement), 32, true);
    stream.WriteNetworkOrder<uint16_t>(address.port);
}

bool ReadWireAddress(BitStream& stream, SystemAddress& address)
{
    if (stream.GetNumberOfUnreadBits() < 48)
        return false;
    uint32_t complement = 0;
    uint16_t port = 0;
    stream.ReadBits(reinterpret_cast<uint8_t*>(&complement), 32, true);
    stream.ReadNetworkOrder(port);
    address = SystemAddress();
    address.binaryAddress = ~complement;
    address.port = port;
    return true;
}

std::string RakNetGUID::ToString() const
{
    char text[24];
    snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(g));
    return text;
}

SocketDescriptor::SocketDescriptor(uint16_t listenPort, const char* address) : port(listenPort)
{
    if (address != nullptr)
        snprintf(hostAddress, sizeof(hostAddress), "%s", address);
}
}

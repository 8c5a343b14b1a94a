/*
 * Implements the kit's value types: the millisecond clock, the text of addresses and GUIDs, and
 * the six-byte wire form of an address. Addresses keep their IPv4 bytes in network order in
 * memory, so text and wire code work on those bytes without swapping, while ports stay in host
 * order until written.
 */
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
    // 3 s and 250,999,999 ns give 3250: the fraction is cut, not rounded.
    return static_cast<Time>(now.tv_sec) * 1000u + static_cast<Time>(now.tv_nsec / 1000000);
}

namespace
{
char* WriteDecimal(char* at, unsigned value)
{
    // Ten digits hold the largest 32-bit value, 4294967295. They come out lowest first, so the
    // second loop writes them back to front.
    char digits[10];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}
}

std::string SystemAddress::ToString(bool writePort) const
{
    // Written digit by digit: every pong and many log lines name their
    // sender, and inet_ntop's sprintf per octet plus a snprintf cost more
    // than the rest of a packet's dispatch.
    unsigned char octets[4];
    std::memcpy(octets, &binaryAddress, sizeof octets);  // network order: first octet first
    char text[sizeof "255.255.255.255:65535"];
    char* at = text;
    for (int i = 0; i < 4; ++i)
    {
        if (i != 0)
            *at++ = '.';
        at = WriteDecimal(at, octets[i]);
    }
    if (writePort)
    {
        *at++ = ':';
        at = WriteDecimal(at, port);
    }
    // The text has no terminating zero, so its end is passed.
    return std::string(text, at);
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
    // 32 address bits and 16 port bits, tested up front so that a short stream is left unread.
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
    // Longer text is cut to 31 characters; null leaves the array empty.
    if (address != nullptr)
        snprintf(hostAddress, sizeof(hostAddress), "%s", address);
}
}

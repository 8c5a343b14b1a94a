/*
 * Collects the device's own IPv4 addresses as text, and builds an ICMP echo packet with its
 * checksum. The interface list comes through a replaceable pair of functions kept in one global,
 * so whatever enumerate hands out is given back to the release of the same pair.
 */
#include "Runtime/Networking/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "Runtime/Logging/LogAssert.h"

namespace
{
const InterfaceEnumeration kSystemEnumeration = {&getifaddrs, &freeifaddrs};
InterfaceEnumeration g_Enumeration = kSystemEnumeration;
}

// The pair is copied, so the caller's struct need not outlive the call; handing the returned value
// back later restores the earlier state.
InterfaceEnumeration SetInterfaceEnumeration(const InterfaceEnumeration* enumeration)
{
    const InterfaceEnumeration previous = g_Enumeration;
    g_Enumeration = enumeration != nullptr ? *enumeration : kSystemEnumeration;
    return previous;
}

int GetLocalAddresses(uint8_t (&slots)[kLocalAddressSlots][kLocalAddressSlotBytes])
{
    std::memset(slots, 0, sizeof slots);
    ifaddrs* list = nullptr;
    if (g_Enumeration.enumerate(&list) != 0)
    {
        PrintConsole("Error getting interface addresses");
        return 0;
    }
    size_t count = 0;
    for (ifaddrs* entry = list; entry != nullptr && count < kLocalAddressSlots; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char* slot = reinterpret_cast<char*>(slots[count]);
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, slot, kLocalAddressSlotBytes) == nullptr)
        {
            PrintConsole("%s: inet_ntop failed!\n", entry->ifa_name != nullptr ? entry->ifa_name : "");
            std::memset(slot, 0, kLocalAddressSlotBytes);
            continue;
        }
        // The loopback is no use to other players: the next address takes the slot.
        if (std::strcmp(slot, "127.0.0.1") == 0)
        {
            std::memset(slot, 0, kLocalAddressSlotBytes);
            continue;
        }
        // Only a kept address moves on to the next slot, so the filled slots are contiguous and
        // the first empty one marks the end.
        ++count;
    }
    if (list != nullptr)
        g_Enumeration.release(list);
    return static_cast<int>(count);
}

uint16_t InternetChecksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2)
    {
        uint16_t word = 0;
        std::memcpy(&word, data + i, 2);
        sum += word;
    }
    if (i < size)
        sum += data[i];
    // The first fold can itself carry, hence the second: 0x1FFFF becomes 0x10000, then 0x10001,
    // whose low 16 bits are 1, and the result is 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(uint8_t (&packet)[kEchoRequestBytes])
{
    std::memset(packet, 0, sizeof packet);
    packet[0] = 8;
    std::memset(packet + 8, 'X', kEchoRequestBytes - 8);
    // The checksum field must still be zero while the sum is taken. The words were read in memory
    // order, so the result is copied back without a byte swap.
    const uint16_t checksum = InternetChecksum(packet, sizeof packet);
    std::memcpy(packet + 2, &checksum, 2);
}

#pragma once
#include <cstddef>
#include <cstdint>

struct ifaddrs;

// The device's IPv4 addresses as the master-server registration publishes
// them, and the ICMP echo request the ping thread sends.

constexpr size_t kLocalAddressSlots = 10;
constexpr size_t kLocalAddressSlotBytes = 16;

// The interface enumeration: getifaddrs and freeifaddrs by default; tests
// put their own lists in.
struct InterfaceEnumeration
{
    int (*enumerate)(ifaddrs** list);
    void (*release)(ifaddrs* list);
};
// Sets the enumeration (null restores the system's) and answers the previous one.
InterfaceEnumeration SetInterfaceEnumeration(const InterfaceEnumeration* enumeration);

// Zero-fills the 160 bytes, then writes the dotted text of each interface
// that is up and has an IPv4 address, one per 16-byte slot, leaving out
// 127.0.0.1; at most ten. Answers how many were written.
int GetLocalAddresses(uint8_t (&slots)[kLocalAddressSlots][kLocalAddressSlotBytes]);

constexpr size_t kEchoRequestBytes = 64;
// The Internet checksum (RFC 1071) of the bytes: 16-bit words summed as
// they lie in memory, an odd last byte added alone, carries folded twice,
// then complemented.
uint16_t InternetChecksum(const uint8_t* data, size_t size);
// Type 8, code 0, identifier and sequence 0, 56 bytes of 'X', and the checksum.
void BuildEchoRequest(uint8_t (&packet)[kEchoRequestBytes]);

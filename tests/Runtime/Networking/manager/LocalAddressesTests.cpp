/*
 * Feeds GetLocalAddresses a made-up interface list and checks the slots it fills, then checks the
 * echo request packet and its checksum on fixed bytes. Seam swaps the enumeration functions for
 * Enumerate and Release for one scope and puts the previous pair back at its end. A test sets
 * g_Interfaces first; Enumerate turns it into linked ifaddrs entries when the code under test asks
 * for them. The state sits in globals because the seam takes plain function pointers.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Networking/LocalAddresses.h"
#include "tests/support/LogCapture.h"

namespace
{
// An interface list the enumeration seam hands out: entries with their own
// storage, in the order given.
struct FakeInterface
{
    std::string name;
    std::string address;  // empty: no address
    bool up = true;
    bool ipv6 = false;
};
// Enumerate points ifa_name into these strings, so the list must stay unchanged while an
// enumerated list is in use.
std::vector<FakeInterface> g_Interfaces;
std::vector<ifaddrs> g_Entries;
std::vector<sockaddr_storage> g_Addresses;
bool g_Fail = false;
bool g_Released = false;

int Enumerate(ifaddrs** list)
{
    if (g_Fail)
        return -1;
    // Both vectors get their full size before the loop, since entries hold pointers into them and
    // growth would move the elements.
    g_Entries.assign(g_Interfaces.size(), ifaddrs{});
    g_Addresses.assign(g_Interfaces.size(), sockaddr_storage{});
    for (size_t i = 0; i < g_Interfaces.size(); ++i)
    {
        ifaddrs& entry = g_Entries[i];
        entry.ifa_name = g_Interfaces[i].name.data();
        entry.ifa_flags = g_Interfaces[i].up ? IFF_UP : 0;
        entry.ifa_next = i + 1 < g_Entries.size() ? &g_Entries[i + 1] : nullptr;
        // Such an entry keeps the null ifa_addr from its zeroed state, a case a reader of the list
        // has to accept.
        if (g_Interfaces[i].address.empty())
            continue;
        // For IPv6 just the family is filled in; the address text is not parsed.
        if (g_Interfaces[i].ipv6)
            reinterpret_cast<sockaddr_in6*>(&g_Addresses[i])->sin6_family = AF_INET6;
        else
        {
            auto* in = reinterpret_cast<sockaddr_in*>(&g_Addresses[i]);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, g_Interfaces[i].address.c_str(), &in->sin_addr);
        }
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&g_Addresses[i]);
    }
    *list = g_Entries.empty() ? nullptr : g_Entries.data();
    return 0;
}
// Frees nothing, because the vectors own the storage; the flag shows that the list was handed
// back.
void Release(ifaddrs*)
{
    g_Released = true;
}

struct Seam
{
    InterfaceEnumeration previous;
    Seam()
    {
        const InterfaceEnumeration fake = {&Enumerate, &Release};
        previous = SetInterfaceEnumeration(&fake);
        g_Fail = g_Released = false;
    }
    ~Seam() { SetInterfaceEnumeration(&previous); }
};

std::vector<std::string> Read(const uint8_t (&slots)[kLocalAddressSlots][kLocalAddressSlotBytes], int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.emplace_back(reinterpret_cast<const char*>(slots[i]));
    return texts;
}
}

// Only interfaces that are up with an IPv4 address count, the loopback's
// text gives its slot to the next address, and ten is the most.
TEST(LocalAddresses, UpIPv4InterfacesFillAtMostTenSlots)
{
    Seam seam;
    g_Interfaces = {{"lo", "127.0.0.1"}, {"down", "10.1.1.1", false}, {"six", "::1", true, true}, {"none", ""}};
    for (int i = 0; i < 12; ++i)
        g_Interfaces.push_back({"eth" + std::to_string(i), "192.168.0." + std::to_string(i + 1)});
    uint8_t slots[kLocalAddressSlots][kLocalAddressSlotBytes];
    std::memset(slots, 0xEE, sizeof slots);
    const int count = GetLocalAddresses(slots);
    ASSERT_EQ(10, count);
    EXPECT_EQ("192.168.0.1", Read(slots, count).front());
    EXPECT_EQ("192.168.0.10", Read(slots, count).back());
    EXPECT_EQ(0, slots[0][15]);
    EXPECT_TRUE(g_Released);

    g_Interfaces = {{"lo", "127.0.0.1"}};
    EXPECT_EQ(0, GetLocalAddresses(slots));
    EXPECT_EQ(0, slots[0][0]);

    g_Fail = true;
    orvex::test::LogCapture log;
    EXPECT_EQ(0, GetLocalAddresses(slots));
    EXPECT_TRUE(log.Contains("Error getting interface addresses"));
}

// The echo request: type 8, code 0, 56 'X' and a checksum over which the
// whole packet sums to zero; the checksum matches RFC 1071's worked example
// and adds an odd last byte alone.
TEST(LocalAddresses, EchoRequestAndInternetChecksum)
{
    uint8_t packet[kEchoRequestBytes];
    BuildEchoRequest(packet);
    EXPECT_EQ(8, packet[0]);
    EXPECT_EQ(0, packet[1]);
    EXPECT_EQ(0, packet[4] | packet[5] | packet[6] | packet[7]);
    EXPECT_EQ('X', packet[8]);
    // Eight header bytes and 56 of payload put the last 'X' at index 63.
    EXPECT_EQ('X', packet[63]);
    EXPECT_EQ(0, InternetChecksum(packet, sizeof packet));

    // The words add up to 0x2DDF0; folding the carry gives 0xDDF2, whose complement is 0x220D.
    // Comparing bytes in memory order keeps the check independent of the machine's endianness.
    const uint8_t example[8] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    const uint16_t checksum = InternetChecksum(example, sizeof example);
    uint8_t bytes[2];
    std::memcpy(bytes, &checksum, 2);
    EXPECT_EQ(0x22, bytes[0]);
    EXPECT_EQ(0x0D, bytes[1]);
    const uint8_t odd[3] = {0x01, 0x02, 0x03};
    uint16_t words = 0;
    std::memcpy(&words, odd, 2);
    EXPECT_EQ(static_cast<uint16_t>(~(words + 0x03)), InternetChecksum(odd, sizeof odd));
}

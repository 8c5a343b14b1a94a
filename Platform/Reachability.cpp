/*
 * Answers a reachability query from one atomic override word or, when that word's set bit is
 * clear, from a walk over the system's network interfaces. The override packs two state bits and
 * the flags into a single 64-bit value, so one load gives a reader a matching set without a lock.
 */
#include "Platform/Reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

namespace orvex::platform
{
namespace
{
// Bit 63: an override is set; bit 62: its flags can be read; low 32 bits: the flags.
std::atomic<uint64_t> g_ReachabilityOverride{0};
constexpr uint64_t kOverrideSet = 1ull << 63;
constexpr uint64_t kOverrideReadable = 1ull << 62;

bool IsCellularInterfaceName(const char* name)
{
    // Matched as prefixes, so numbered names count too: "rmnet0" and "ppp0" both match.
    static const char* const kPrefixes[] = {"rmnet", "wwan", "ppp", "pdp_ip"};
    for (const char* prefix : kPrefixes)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}
}

bool GetReachabilityFlags(uint32_t& flags)
{
    const uint64_t override = g_ReachabilityOverride.load(std::memory_order_acquire);
    if (override & kOverrideSet)
    {
        // The cast keeps the low 32 bits and so drops both state bits.
        flags = static_cast<uint32_t>(override);
        return (override & kOverrideReadable) != 0;
    }

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool local = false;
    bool cellular = false;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // getifaddrs can list an interface without an address, which has no family to read.
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        const unsigned up = IFF_UP | IFF_RUNNING;
        if ((entry->ifa_flags & up) != up || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        if (IsCellularInterfaceName(entry->ifa_name))
            cellular = true;
        else
            local = true;
    }
    freeifaddrs(list);
    // No qualifying interface still counts as a readable answer, with flags 0; a failed getifaddrs
    // returns false before flags is touched.
    flags = 0;
    if (local)
        flags = kReachabilityReachable;
    else if (cellular)
        flags = kReachabilityReachable | kReachabilityIsWWAN;
    return true;
}

void SetReachabilityOverride(bool readable, uint32_t flags)
{
    g_ReachabilityOverride.store(kOverrideSet | (readable ? kOverrideReadable : 0) | flags, std::memory_order_release);
}

void ClearReachabilityOverride()
{
    g_ReachabilityOverride.store(0, std::memory_order_release);
}
}

#pragma once
#include <cstdint>

// The system's reachability answer for the zero IPv4 address, as flags.
namespace orvex::platform
{
enum ReachabilityFlags : uint32_t
{
    kReachabilityReachable = 1u << 1,
    kReachabilityConnectionRequired = 1u << 2,
    kReachabilityIsWWAN = 1u << 18,
};

// False when the flags cannot be read. Here they come from the network
// interfaces (getifaddrs): an interface that is up and running, other than
// loopback, with an IPv4 or IPv6 address makes the address reachable; one
// whose name marks a cellular modem ("rmnet", "wwan", "ppp", "pdp_ip") sets
// the WWAN flag when no other interface qualifies.
bool GetReachabilityFlags(uint32_t& flags);

// Tests only: makes GetReachabilityFlags answer these flags (readable false:
// the flags cannot be read); ClearReachabilityOverride returns to the system.
void SetReachabilityOverride(bool readable, uint32_t flags);
void ClearReachabilityOverride();
}

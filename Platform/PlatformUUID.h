#pragma once
#include <cstdint>

namespace orvex::platform
{
// Sixteen bytes of a new random (version 4, RFC 4122 variant) identifier, in
// the byte order the system's UUID service hands them out.
void CreateUUIDBytes(uint8_t out[16]);
}

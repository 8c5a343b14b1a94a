#include "Platform/PlatformUUID.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/random.h>

namespace orvex::platform
{
namespace
{
// getrandom() only fails on kernels without it; /dev/urandom serves there.
bool FillFromURandom(uint8_t* out, size_t size)
{
    FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr)
        return false;
    const size_t got = std::fread(out, 1, size, f);
    std::fclose(f);
    return got == size;
}

void FillRandomBytes(uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got > 0)
        {
            done += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (FillFromURandom(out + done, size - done))
            return;
        // No entropy source at all: leave a recognisable but non-empty value
        // rather than the empty identifier.
        std::memset(out + done, 0x5A, size - done);
        return;
    }
}
}

void CreateUUIDBytes(uint8_t out[16])
{
    FillRandomBytes(out, 16);
    out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);  // version 4
    out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);  // RFC 4122 variant
}
}

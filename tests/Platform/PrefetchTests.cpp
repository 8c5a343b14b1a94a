#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "Platform/Prefetch.h"

using orvex::platform::PrefetchRead;
using orvex::platform::PrefetchReadUnfenced;
using orvex::platform::PrefetchWrite;

namespace
{
// A helper whose only work is asking: the form its callers rely on.
__attribute__((noinline)) void AskForLines(const uint8_t* begin, uint64_t bytes)
{
    for (uint64_t at = 0; at < bytes; at += 64)
        PrefetchRead(begin + at);
}
}

// Asks change nothing they point at and never fault: inside a buffer, at
// its last byte, past its end and at null.
TEST(Prefetch, AsksLeaveMemoryAsItWasAndNeverFault)
{
    std::array<uint8_t, 1024> buffer;
    for (uint64_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i * 7);
    const std::array<uint8_t, 1024> before = buffer;
    AskForLines(buffer.data(), buffer.size());
    for (uint64_t at = 0; at < buffer.size(); at += 64)
        PrefetchWrite(buffer.data() + at);
    PrefetchRead(&buffer.back());
    PrefetchReadUnfenced(&buffer.back());
    PrefetchWrite(&buffer.back());
    const uintptr_t past = reinterpret_cast<uintptr_t>(buffer.data()) + 4096;
    PrefetchRead(reinterpret_cast<const void*>(past));
    PrefetchWrite(reinterpret_cast<const void*>(past));
    PrefetchRead(nullptr);
    PrefetchReadUnfenced(nullptr);
    PrefetchWrite(nullptr);
    EXPECT_EQ(before, buffer);
}

#pragma once
// What the seed writers of the fuzz harnesses share: an object's stored
// bytes in the order a reader takes them, and one seed written to a file.
// Header only; for the tools that write fuzz/corpus folders.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
// The stream writer's bytes, swapped along the object's own tree for the
// byte-swapping reader.
inline dynamic_array<uint8_t> BytesForReader(Object& object, Reader reader)
{
    dynamic_array<uint8_t> bytes = WriteObjectBytes(object);
    if (reader == Reader::Swapped)
        SwapBytesAlongTypeTree(ObjectTypeTree(object), bytes.data(), bytes.size());
    return bytes;
}

// A seed of two objects' bytes: byte 0 as given, then the first part's
// length (16 bits, little-endian), the first part and the second.
inline std::vector<uint8_t> TwoPartSeed(uint8_t first, const dynamic_array<uint8_t>& a, const dynamic_array<uint8_t>& b)
{
    std::vector<uint8_t> seed = {first, static_cast<uint8_t>(a.size() & 0xFF), static_cast<uint8_t>(a.size() >> 8)};
    seed.insert(seed.end(), a.begin(), a.end());
    seed.insert(seed.end(), b.begin(), b.end());
    return seed;
}

inline bool WriteSeedFile(const std::string& path, const std::vector<uint8_t>& seed)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return std::fclose(file) == 0 && ok;
}
}  // namespace orvex::test

/*
 * Tests the packing of a version text into one 32-bit number. Unpack splits the number into
 * nibbles again so that a failure names the field, and the last test relies on the packing order
 * to compare versions as plain integers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Runtime/Utilities/OrvexVersion.h"
#include "Runtime/Utilities/Word.h"

namespace
{
// The eight 4-bit fields of a packed version, top nibble first.
struct Fields
{
    uint32_t f[8];
};

// Field 0 is shifted down by 28 bits and field 7 by none.
Fields Unpack(uint32_t v)
{
    Fields out{};
    for (int i = 0; i < 8; ++i)
        out.f[i] = (v >> (28 - 4 * i)) & 0xF;
    return out;
}

struct VersionCase
{
    const char* text;
    // Major tens and units, minor, patch, release type, then three build digits: "12.3.4b123"
    // packs to 0x12346123.
    uint32_t fields[8];
};

const VersionCase kCases[] = {
    {"5.1.1f1", {0, 5, 1, 1, 8, 0, 0, 1}},
    {"5.1.1p3", {0, 5, 1, 1, 10, 0, 0, 3}},
    {"5", {0, 5, 0, 0, 8, 0, 0, 0}},
    {"2.6.1f3", {0, 2, 6, 1, 8, 0, 0, 3}},
    {"12.3.4b123", {1, 2, 3, 4, 6, 1, 2, 3}},
    {"4.0.0a12", {0, 4, 0, 0, 4, 0, 1, 2}},
    {"3.5.7d1234", {0, 3, 5, 7, 2, 1, 2, 3}},   // a fourth build digit is ignored
    {"5.", {0, 5, 0, 0, 8, 0, 0, 0}},           // a trailing '.' means release
    {"5.1.", {0, 5, 1, 0, 8, 0, 0, 0}},
    {"5.1.1", {0, 5, 1, 1, 8, 0, 0, 0}},
    {"5.1.1x7", {0, 5, 1, 1, 0, 0, 0, 7}},      // an unknown type letter is 0
    {"9.1.1f1", {0, 9, 1, 1, 8, 0, 0, 1}},      // a first digit 9 ...
    {"99", {0, 9, 0, 0, 0, 0, 0, 0}},           // ... and a second 9 is not a two-digit major
};
}

TEST(Version, EngineVersionText)
{
    EXPECT_STREQ("5.1.1f1", GetOrvexVersion());
    EXPECT_STREQ(ORVEX_VERSION_STRING, GetOrvexVersion());
}

TEST(Version, VersionStringToNumberPacksFields)
{
    for (const VersionCase& c : kCases)
    {
        SCOPED_TRACE(c.text);
        const Fields got = Unpack(VersionStringToNumber(c.text));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(c.fields[i], got.f[i]) << "field " << i;
    }
    // Empty text gives plain 0, without the release type 8 that "5" receives.
    EXPECT_EQ(0u, VersionStringToNumber(""));
}

TEST(Version, LaterVersionsCompareGreater)
{
    // Higher fields decide first: 4.0.0b2 is 0x04006002, above 4.0.0a1 at 0x04004001, and the tens
    // nibble puts 10.0.0f1 above 5.1.1f1.
    const char* ordered[] = {"2.6.1f3", "4.0.0a1", "4.0.0b2", "4.0.0f1", "4.0.0p2", "5.1.1f1", "10.0.0f1"};
    for (size_t i = 1; i < sizeof(ordered) / sizeof(ordered[0]); ++i)
        EXPECT_LT(VersionStringToNumber(ordered[i - 1]), VersionStringToNumber(ordered[i]))
            << ordered[i - 1] << " < " << ordered[i];
}

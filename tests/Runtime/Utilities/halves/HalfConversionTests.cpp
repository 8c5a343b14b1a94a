// Float-to-half conversion: the table's rows, the bits of the edge values
// (rounding toward zero everywhere), and the one-time fill of the process's
// table, also when several threads convert first at once.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "Runtime/Utilities/SharedValues.h"

namespace
{
uint16_t Convert(HalfConversionTable& table, float value)
{
    uint16_t half = 0xDEAD;
    ConvertFloatToHalf(table, &value, &half);
    return half;
}

float FromBits(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// Whether the process's table was built before the first test, read once:
// the first test to convert through it builds it.
int g_BuiltAtStart = -1;
class RecordProcessTable : public testing::EmptyTestEventListener
{
    void OnEnvironmentsSetUpEnd(const testing::UnitTest&) override
    {
        if (g_BuiltAtStart < 0)
            g_BuiltAtStart = GetHalfConversionTable().built.load();
    }
};
const bool g_ProcessTableRecorded =
    (testing::UnitTest::GetInstance()->listeners().Append(new RecordProcessTable), true);

std::unique_ptr<HalfConversionTable> UnbuiltTable()
{
    auto table = std::make_unique<HalfConversionTable>();
    std::memset(table->base, 0xAB, sizeof(table->base));
    std::memset(table->shift, 0xAB, sizeof(table->shift));
    table->built.store(0);
    return table;
}

TEST(HalfConversion, TableRows)
{
    auto table = UnbuiltTable();
    BuildHalfConversionTable(*table);
    EXPECT_EQ(1, table->built.load());
    struct Row
    {
        int e;
        uint16_t base;
        uint8_t shift;
    };
    const Row rows[] = {
        {0, 0, 24},              // zeros and float denormals
        {102, 0, 24},            // E = -25: below the smallest half
        {103, 0x0400 >> 10, 23}, // E = -24: the smallest half denormal
        {112, 0x0400 >> 1, 14},  // E = -15
        {113, 0x0400, 13},       // E = -14: the smallest normal half
        {127, 0x3C00, 13},       // 1.0
        {142, 0x7800, 13},       // E = 15
        {143, 0x7C00, 24},       // overflow to infinity
        {254, 0x7C00, 24},
        {255, 0x7C00, 13},       // infinity and NaN keep their top mantissa bits
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.base, table->base[row.e]) << row.e;
        EXPECT_EQ(row.shift, table->shift[row.e]) << row.e;
    }
}

TEST(HalfConversion, EdgeValuesRoundTowardZero)
{
    auto table = UnbuiltTable();
    struct Case
    {
        float value;
        uint16_t half;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7BFF},      // rounding to nearest would give infinity
        {65535.99f, 0x7BFF},
        {65536.0f, 0x7C00},
        {-1.0e10f, 0xFC00},
        {std::ldexp(1.0f, -24), 0x0001},
        {1.5f * std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0000},
        {-std::ldexp(1.0f, -25), 0x8000},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -126), 0x0000},  // a float denormal
        {0.1f, 0x2E66},
        {2051.0f, 0x6801},       // 2050, where rounding to nearest gives 2052
        {inf, 0x7C00},
        {-inf, 0xFC00},
        {FromBits(0x7FC00000u), 0x7E00},  // the quiet NaN
        {FromBits(0x7F800001u), 0x7C00},  // a NaN with only low bits set becomes infinity
        {FromBits(0xFFC00001u), 0xFE00},
        {FromBits(0x7F802000u), 0x7C01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.half, Convert(*table, c.value)) << std::hex << std::bit_cast<uint32_t>(c.value);
}

// The first conversion fills the table; later ones find it built and answer
// the same.
TEST(HalfConversion, FirstConversionFillsTheTable)
{
    auto table = UnbuiltTable();
    const uint16_t first = Convert(*table, 3.14159f);
    EXPECT_EQ(1, table->built.load());
    EXPECT_EQ(0x4248, first);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first, Convert(*table, 3.14159f));

    // The process's table is unbuilt in a fresh process until its first use.
    HalfConversionTable& process = GetHalfConversionTable();
    EXPECT_EQ(0, g_BuiltAtStart);
    EXPECT_EQ(0x3C00, ConvertFloatToHalf(1.0f));
    EXPECT_EQ(1, process.built.load());
    EXPECT_EQ(0, std::memcmp(process.base, table->base, sizeof(table->base)));
    EXPECT_EQ(0, std::memcmp(process.shift, table->shift, sizeof(table->shift)));
}

// Threads that convert first at once: one fills, all see the whole table.
TEST(HalfConversion, ConcurrentFirstConversions)
{
    for (int round = 0; round < 20; ++round)
    {
        auto table = UnbuiltTable();
        std::vector<std::thread> threads;
        std::vector<uint16_t> results(4 * 256);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int e = 0; e < 256; ++e)
                    results[t * 256 + e] = Convert(*table, FromBits(static_cast<uint32_t>(e) << 23 | 0x00400000u));
            });
        for (std::thread& thread : threads)
            thread.join();
        auto reference = UnbuiltTable();
        BuildHalfConversionTable(*reference);
        for (int t = 0; t < 4; ++t)
            for (int e = 0; e < 256; ++e)
                ASSERT_EQ(Convert(*reference, FromBits(static_cast<uint32_t>(e) << 23 | 0x00400000u)),
                          results[t * 256 + e])
                    << t << " " << e;
    }
}
}

// The resampler's process-wide tables, prepared from several threads at once
// while other sizes push the kept ones out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tracking/ImageTargets/TargetFeatures.h"

namespace VRIX
{
namespace
{
// Each list's count, then each contributor's pixel and weight.
std::vector<int64_t> TableX(KitSize from, KitSize to)
{
    FilteredResampler r;
    r.prepare(from, to, FilteredResampler::kLanczos3);
    std::vector<int64_t> out;
    for (const auto& list : r.contributorsX())
    {
        out.push_back(-list.count);
        for (int32_t k = 0; k < list.count; ++k)
        {
            const auto* c = r.contributor(true, list, k);
            out.push_back(int64_t{c->pixel} << 32 | static_cast<uint32_t>(c->weight));
        }
    }
    return out;
}
}

TEST(ResamplerThreadTest, TablesPreparedOnFourThreadsAreTheirSizesOwn)
{
    // More sizes than the kept tables, so threads evict each other's.
    std::vector<KitSize> sources;
    std::vector<std::vector<int64_t>> expected;
    for (int32_t w = 0; w < 24; ++w)
    {
        sources.push_back(KitSize{200 + 7 * w, 40});
        expected.push_back(TableX(sources.back(), KitSize{120 + 3 * w, 40}));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 60; ++round)
            {
                const size_t i = static_cast<size_t>((round * 5 + t * 7) % 24);
                if (TableX(sources[i], KitSize{120 + 3 * static_cast<int32_t>(i), 40}) != expected[i])
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
}

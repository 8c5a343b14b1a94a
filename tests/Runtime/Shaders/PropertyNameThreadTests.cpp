#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "tests/support/ConcurrentRuns.h"

namespace
{
// The main thread and the loader threads intern the same texts at once (a
// material read on the loader thread while the main thread sets values):
// every thread gets the one id of each text.
TEST(PropertyNameThreads, ThreadsInterningTheSameTextsShareTheirIds)
{
    constexpr int kThreads = 4;
    constexpr int kNames = 300;
    // Texts new to the registry, in every run of the test.
    static int runs = 0;
    const std::string prefix = "_Shared" + std::to_string(++runs) + "_";
    std::vector<std::string> texts;
    for (int i = 0; i < kNames; ++i)
        texts.push_back(prefix + std::to_string(i));
    std::vector<std::vector<int32_t>> ids(kThreads, std::vector<int32_t>(kNames, -1));
    const int namesBefore = FastPropertyName::GetSequentialNameCount();
    std::atomic<int> nextSlot{0};
    orvex::test::RunHereAndOnThreads(kThreads - 1, [&] {
        const int slot = nextSlot.fetch_add(1);
        // Each thread walks the texts from another starting point.
        for (int k = 0; k < kNames; ++k)
        {
            const int i = (k + slot * 71) % kNames;
            FastPropertyName name;
            name.Init(texts[i].c_str());
            ids[slot][i] = name.index;
            // Found by hash (no lock) while other threads grow the table.
            EXPECT_EQ(name.index, FindPropertyNameByHash(GetPropertyNameHash(texts[i].c_str())));
            FastPropertyName(name.index).GetName();
        }
    });
    for (int i = 0; i < kNames; ++i)
    {
        ASSERT_NE(-1, ids[0][i]);
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(ids[0][i], ids[t][i]) << texts[i];
        EXPECT_EQ(texts[i], FastPropertyName(ids[0][i]).GetName());
    }
    EXPECT_EQ(namesBefore + kNames, FastPropertyName::GetSequentialNameCount()) << "each text once";
}

TEST(PropertyNameThreads, ThreadsRegisteringKeywordsShareTheirIndices)
{
    constexpr int kThreads = 4;
    constexpr int kKeywords = 60;
    std::vector<std::vector<int>> indices(kThreads, std::vector<int>(kKeywords, -1));
    std::atomic<int> nextSlot{0};
    orvex::test::RunHereAndOnThreads(kThreads - 1, [&] {
        const int slot = nextSlot.fetch_add(1);
        for (int k = 0; k < kKeywords; ++k)
        {
            const int i = (k + slot * 17) % kKeywords;
            indices[slot][i] = GetOrCreateShaderKeyword(("KEYWORD_" + std::to_string(i)).c_str());
            GetShaderKeywordName(indices[slot][i]);
        }
    });
    for (int i = 0; i < kKeywords; ++i)
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(indices[0][i], indices[t][i]) << i;
    EXPECT_EQ(31 + kKeywords, GetShaderKeywordCount());
}
}

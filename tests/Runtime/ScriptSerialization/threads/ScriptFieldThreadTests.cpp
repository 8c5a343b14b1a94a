/*
 * Races two first-time writes of one script class through a shared field cache, then checks that
 * both runs end up with the same command list and identical bytes.
 */
#include <atomic>

#include "Runtime/Mono/ScriptingThreads.h"
#include "tests/Runtime/ScriptSerialization/ScriptFieldTestFixture.h"
#include "tests/support/ConcurrentRuns.h"

namespace script_field_tests
{
// Two threads write the first two objects of a class at once: both use the
// one record that won the publication; the other was freed unused.
TEST_F(ScriptFieldTest, TwoThreadsTransferringAClassFirstShareOneCache)
{
    ScriptingClassPtr klass = Script("Shared", {{"a", TypeOf(&mrt::kInt32Class)},
                                                {"b", TypeOf(&mrt::kSingleClass)},
                                                {"c", ArrayType(&mrt::kInt32Class)},
                                                {"d", TypeOf(classes->nestedStruct)}});
    for (int round = 0; round < 20; ++round)
    {
        ScriptingObjectPtr objects[2] = {New(klass), New(klass)};
        Set<int32_t>(objects[0], "a", 1);
        Set<int32_t>(objects[1], "a", 1);
        // Created anew in each round, so the race for the first use of the cache is repeated
        // twenty times.
        ScopedFieldCache cache(klass);
        std::atomic<int> next{0};
        const ScriptFieldCommandList* lists[2] = {};
        dynamic_array<uint8_t> written[2];
        orvex::test::RunHereAndOnThreads(1, [&] {
            ScopedThreadAttach attach;
            // One run draws index 0 and the other 1, so they never share an object or a result
            // slot.
            const int i = next.fetch_add(1);
            written[i] = Write(objects[i], cache.Get());
            bool reported = false;
            lists[i] = GetScriptSerializationCache(cache.Get(), kScriptModeStreamWrite, reported);
        });
        // Two null lists would also compare equal, so null is ruled out first.
        ASSERT_NE(nullptr, lists[0]);
        EXPECT_EQ(lists[0], lists[1]);
        EXPECT_EQ(Bytes(written[0]), Bytes(written[1]));
        EXPECT_EQ(20u, written[0].size());
    }
}
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Interned by static initialisers, before the registry exists: only queued.
struct QueuedName
{
    explicit QueuedName(const char* name) { id.Init(name); }
    FastPropertyName id;
};
QueuedName g_Time("_Time");
QueuedName g_MainTex("_MainTex");
QueuedName g_Color("_Color");
QueuedName g_MainTexAgain("_MainTex");

// The registry as the engine's start-up leaves it, seen once per process
// before the first test: later tests intern more names in it.
struct FreshRegistry
{
    bool recorded = false;
    int sequential = 0;
    int registered = 0;
};
FreshRegistry g_Fresh;

class RecordFreshRegistry : public testing::EmptyTestEventListener
{
    void OnEnvironmentsSetUpEnd(const testing::UnitTest&) override
    {
        if (g_Fresh.recorded)
            return;
        g_Fresh.recorded = true;
        g_Fresh.sequential = FastPropertyName::GetSequentialNameCount();
        g_Fresh.registered = FastPropertyName::GetRegisteredNameCount();
    }
};
const bool g_FreshRecorded = (testing::UnitTest::GetInstance()->listeners().Append(new RecordFreshRegistry), true);

TEST(FastPropertyName, QueuedNamesGetTheirIdsAtTheInitPass)
{
    ASSERT_TRUE(FastPropertyName::IsRegistryInitialized());
    // The four above and the engine's own "_MainTex" (shared texture data);
    // the queue is kept.
    EXPECT_EQ(5, FastPropertyName::GetPendingCount());
    int timeIndex = -1;
    ASSERT_TRUE(FindBuiltinVector("_Time", timeIndex));
    // A built-in parameter takes a tagged id and uses up no sequential one.
    EXPECT_EQ(static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | static_cast<uint32_t>(timeIndex)),
              g_Time.id.index);
    EXPECT_EQ(0, g_MainTex.id.index);
    EXPECT_EQ(1, g_Color.id.index);
    EXPECT_EQ(0, g_MainTexAgain.id.index);
    EXPECT_EQ(2, g_Fresh.sequential);
    EXPECT_EQ(3, g_Fresh.registered);
    EXPECT_STREQ("_MainTex", g_MainTex.id.GetName());
    EXPECT_STREQ("_Time", g_Time.id.GetName());
}

TEST(FastPropertyName, AfterTheInitPassNamesAreInternedAtOnce)
{
    // Texts no other test interns (each run of this test its own): they take
    // the next sequential ids in order.
    static int runs = 0;
    const std::string run = std::to_string(++runs);
    const std::string firstText = "_InternedFirst" + run;
    const std::string secondText = "_InternedSecond" + run;
    const int next = FastPropertyName::GetSequentialNameCount();
    FastPropertyName color, first, second, projection, mvp, lightmap;
    color.Init("_Color");
    first.Init(firstText.c_str());
    second.Init(secondText.c_str());
    // A per-draw matrix has no id of its own: an ordinary name.
    mvp.Init("glstate_matrix_mvp");
    projection.Init("glstate_matrix_projection");
    lightmap.Init("orvex_Lightmap");
    EXPECT_EQ(1, color.index);
    EXPECT_EQ(next, first.index);
    EXPECT_EQ(next + 1, second.index);
    EXPECT_FALSE(mvp.IsBuiltin());
    EXPECT_EQ(mvp.index, FastPropertyName::FromText("glstate_matrix_mvp"));
    EXPECT_STREQ("glstate_matrix_mvp", mvp.GetName());
    EXPECT_EQ(FastPropertyName::kBuiltinMatrixTag,
              static_cast<uint32_t>(projection.index) & FastPropertyName::kBuiltinTagMask);
    EXPECT_EQ(FastPropertyName::kBuiltinTextureTag,
              static_cast<uint32_t>(lightmap.index) & FastPropertyName::kBuiltinTagMask);
    EXPECT_TRUE(projection.IsBuiltin());
    EXPECT_FALSE(second.IsBuiltin());
    EXPECT_STREQ(secondText.c_str(), second.GetName());
    EXPECT_STREQ("<noninit>", FastPropertyName().GetName());
}

// In a process of its own: the cleanup pass takes every id the process gave
// out with it, and the queue of the names it held stays full.
TEST(FastPropertyName, TheQueueRefusesWhatItCannotHold)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // After the cleanup pass interning only queues again.
            CleanupPropertyNames();
            if (FastPropertyName::IsRegistryInitialized() || AreBuiltinParamNameTablesBuilt())
            {
                std::fprintf(stderr, "the registry or the tables outlived the cleanup\n");
                std::exit(1);
            }
            static FastPropertyName names[FastPropertyName::kPendingQueueCapacity];
            const int room = FastPropertyName::kPendingQueueCapacity - FastPropertyName::GetPendingCount();
            orvex::test::LogCapture log;
            for (int i = 0; i < room; ++i)
                names[i].Init("_Queued");
            if (log.Count() != 0)
            {
                std::fprintf(stderr, "queued names were refused\n");
                std::exit(1);
            }
            names[room].Init("_OneTooMany");
            const bool refused =
                log.CountContaining("More than 500 shader property names were requested before the property name "
                                    "registry was initialized; '_OneTooMany' is ignored") == 1 &&
                FastPropertyName::GetPendingCount() == FastPropertyName::kPendingQueueCapacity &&
                names[room].index == -1;
            std::fprintf(stderr, refused ? "refused once\n" : "the name beyond the queue was not refused once\n");
            std::exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "refused once");
}

TEST(FastPropertyName, NamesAreFoundByTheirHashAndTheLastTextWinsATie)
{
    EXPECT_EQ(0x0FFFFFFFu & 0x3610A686u, GetPropertyNameHash("hello"));  // CRC-32 of "hello", low 28 bits
    const int32_t color = FastPropertyName::FromText("_Color");
    EXPECT_EQ(color, FindPropertyNameByHash(GetPropertyNameHash("_Color")));
    EXPECT_EQ(-1, FindPropertyNameByHash(GetPropertyNameHash("_NeverInterned")));
    const int32_t time = FastPropertyName::FromText("_Time");
    EXPECT_EQ(time, FindPropertyNameByHash(GetPropertyNameHash("_Time"))) << "built-in ids too";

    // Two texts sharing a 28-bit hash (0x0AB51CA5): whichever is interned
    // first, the one sorting last answers.
    ASSERT_EQ(GetPropertyNameHash("_oiecfn"), GetPropertyNameHash("_gjuhby"));
    const int32_t later = FastPropertyName::FromText("_oiecfn");
    FastPropertyName::FromText("_gjuhby");
    EXPECT_EQ(later, FindPropertyNameByHash(0x0AB51CA5u));
    EXPECT_EQ(-1, FindPropertyNameByHash(0x0AB51CA5u | 0x10000000u)) << "not a 28-bit hash";
}

TEST(FastPropertyName, IdsOutsideTheRegistryHaveNoName)
{
    EXPECT_STREQ("<noninit>", FastPropertyName(-1).GetName());
    EXPECT_STREQ("<noninit>", FastPropertyName(100000).GetName()) << "beyond the ids given out";
    EXPECT_STREQ("<noninit>", FastPropertyName(static_cast<int32_t>(FastPropertyName::kBuiltinMatrixTag | 999)).GetName());
    EXPECT_EQ(-1, FastPropertyName::FromText(nullptr));
}

// A stored layout without the name field.
struct OlderPropertyName
{
    static const char* GetTypeString() { return "FastPropertyName"; }
    static constexpr bool kMightContainPPtr = false;
    template<class TransferFunction>
    void Transfer(TransferFunction&)
    {
    }
};

TEST(FastPropertyName, StoredAsTheTextAndInternedWhenRead)
{
    FastPropertyName written;
    written.Init("_EmissionColor");
    const TypeTree tree = ValueTypeTree(written);
    for (Reader reader : kAllReaders)
    {
        FastPropertyName read;
        ASSERT_TRUE(ReadValueBytes(read, WriteValueBytes(written), tree, reader)) << ReaderName(reader);
        EXPECT_EQ(written, read) << ReaderName(reader);
    }
    // The text "<noninit>" is an ordinary name once stored.
    FastPropertyName unset;
    FastPropertyName read;
    ASSERT_TRUE(ReadValueBytes(read, WriteValueBytes(unset), ValueTypeTree(unset), Reader::Stream));
    EXPECT_TRUE(read.IsValid());
    EXPECT_FALSE(read.IsBuiltin());
    EXPECT_STREQ("<noninit>", read.GetName());
    // Data without the field leaves the name as it was.
    OlderPropertyName older;
    FastPropertyName kept(7);
    ASSERT_TRUE(ReadValueBytes(kept, WriteValueBytes(older), ValueTypeTree(older), Reader::Converting));
    EXPECT_EQ(7, kept.index);
}
}

#include <gtest/gtest.h>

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

TEST(FastPropertyName, QueuedNamesGetTheirIdsAtTheInitPass)
{
    ASSERT_TRUE(FastPropertyName::IsRegistryInitialized());
    // The four above and the engine's own "_MainTex" (shared texture data).
    EXPECT_EQ(5, FastPropertyName::GetPendingCount());
    int timeIndex = -1;
    ASSERT_TRUE(FindBuiltinVector("_Time", timeIndex));
    // A built-in parameter takes a tagged id and uses up no sequential one.
    EXPECT_EQ(static_cast<int32_t>(FastPropertyName::kBuiltinVectorTag | static_cast<uint32_t>(timeIndex)),
              g_Time.id.index);
    EXPECT_EQ(0, g_MainTex.id.index);
    EXPECT_EQ(1, g_Color.id.index);
    EXPECT_EQ(0, g_MainTexAgain.id.index);
    EXPECT_EQ(2, FastPropertyName::GetSequentialNameCount());
    EXPECT_EQ(3, FastPropertyName::GetRegisteredNameCount());
    EXPECT_STREQ("_MainTex", g_MainTex.id.GetName());
    EXPECT_STREQ("_Time", g_Time.id.GetName());
}

TEST(FastPropertyName, AfterTheInitPassNamesAreInternedAtOnce)
{
    FastPropertyName color, specular, projection, mvp, lightmap;
    color.Init("_Color");
    specular.Init("_Specular");
    // A per-draw matrix has no id of its own: an ordinary name.
    mvp.Init("glstate_matrix_mvp");
    projection.Init("glstate_matrix_projection");
    lightmap.Init("orvex_Lightmap");
    EXPECT_EQ(1, color.index);
    EXPECT_EQ(2, specular.index);
    EXPECT_EQ(3, mvp.index);
    EXPECT_EQ(FastPropertyName::kBuiltinMatrixTag,
              static_cast<uint32_t>(projection.index) & FastPropertyName::kBuiltinTagMask);
    EXPECT_EQ(FastPropertyName::kBuiltinTextureTag,
              static_cast<uint32_t>(lightmap.index) & FastPropertyName::kBuiltinTagMask);
    EXPECT_TRUE(projection.IsBuiltin());
    EXPECT_FALSE(specular.IsBuiltin());
    EXPECT_STREQ("_Specular", specular.GetName());
    EXPECT_STREQ("<noninit>", FastPropertyName().GetName());
}

TEST(FastPropertyName, TheQueueRefusesWhatItCannotHold)
{
    // After the cleanup pass interning only queues again.
    CleanupPropertyNames();
    EXPECT_FALSE(FastPropertyName::IsRegistryInitialized());
    EXPECT_FALSE(AreBuiltinParamNameTablesBuilt());
    static FastPropertyName names[FastPropertyName::kPendingQueueCapacity];
    const int room = FastPropertyName::kPendingQueueCapacity - FastPropertyName::GetPendingCount();
    orvex::test::LogCapture log;
    for (int i = 0; i < room; ++i)
        names[i].Init("_Queued");
    EXPECT_EQ(0u, log.Count());
    names[room].Init("_OneTooMany");
    EXPECT_EQ(1u, log.CountContaining("More than 500 shader property names were requested before the property name "
                                      "registry was initialized; '_OneTooMany' is ignored"));
    EXPECT_EQ(FastPropertyName::kPendingQueueCapacity, FastPropertyName::GetPendingCount());
    EXPECT_EQ(-1, names[room].index);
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

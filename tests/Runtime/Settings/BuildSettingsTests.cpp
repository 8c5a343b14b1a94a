/*
 * Checks that BuildSettings survives writing and reading, that its stream has a fixed layout, and
 * that its lookups answer sensibly for absent keys. One helper fills an object with known values,
 * and each available reader gets the same bytes and type tree. After a read the tests call
 * OnAfterLoad before they ask for scene names or counts. Older and shortened data show which
 * defaults remain.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Utilities/Word.h"
#include "tests/Runtime/Settings/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
Hash128 HashOf(uint64_t first, uint64_t second)
{
    return Hash128(first, second);
}

void Fill(BuildSettings& build)
{
    build.scenes = {"Assets/Scenes/Home.scene", "Assets/Scenes/Camera.scene"};
    build.preloadedPlugins = {"libtracking"};
    build.hasShadows = false;
    build.hasSoftShadows = false;
    build.isDebugBuild = false;
    build.usesOnMouseEvents = false;
    build.hasClusterRendering = true;
    build.SetVersion("5.1.1f1");
    // Both tables are listed in ascending key order; keep that when adding entries. For script
    // hashes the first half of the key decides, so (1, 9) comes before (2, 1).
    build.runtimeClassHashes = {{-3, HashOf(1, 2)}, {4, HashOf(3, 4)}, {114, HashOf(5, 6)}};
    build.scriptHashes = {{HashOf(1, 9), HashOf(7, 7)}, {HashOf(2, 1), HashOf(8, 8)}};
    build.m_GraphicsAPIs.push_back(16);
    build.m_GraphicsAPIs.push_back(8);
}

TEST(BuildSettings, RoundTripsThroughEveryReader)
{
    ScopedObject<BuildSettings> source;
    Fill(*source);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    const TypeTree tree = ObjectTypeTree(*source);
    EXPECT_STREQ("BuildSettings", tree.Root().GetTypeName());
    EXPECT_EQ(2, tree.Root()->m_Version);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<BuildSettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        read->OnAfterLoad(3);
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        // Equal sizes are required first, since memcmp reads bytes.size() bytes from both buffers.
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
        EXPECT_EQ("Camera", read->GetSceneName(1));
        EXPECT_EQ(HashOf(3, 4), read->GetRuntimeClassHash(4));
        EXPECT_EQ(HashOf(8, 8), read->GetScriptHash(HashOf(2, 1)));
        ASSERT_EQ(2u, read->m_GraphicsAPIs.size());
        EXPECT_EQ(16, read->m_GraphicsAPIs[0]);
        EXPECT_EQ(VersionStringToNumber("5.1.1f1"), read->GetNumericVersion());
    }
}

TEST(BuildSettings, StreamLayoutOfTheTables)
{
    ScopedObject<BuildSettings> build;
    build->runtimeClassHashes = {{7, HashOf(1, 2)}};
    build->scriptHashes = {{HashOf(3, 4), HashOf(5, 6)}};
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*build);
    // 2 empty lists, 7 flags and a byte of padding, "1.6.0" padded to 8,
    // then each table as a count and its 20- or 32-byte entries, and the list.
    const size_t tables = 4 + 4 + 8 + 4 + 8;
    // The tables start at 28, so the class ID is at 32 and its hash at 36. The whole stream is 28
    // + 4 + 20 + 4 + 32 + 4 = 92 bytes.
    ASSERT_EQ(tables + 4 + 20 + 4 + 32 + 4, bytes.size());
    int32_t classID = 0;
    std::memcpy(&classID, bytes.data() + tables + 4, 4);
    EXPECT_EQ(7, classID);
    uint64_t first = 0;
    std::memcpy(&first, bytes.data() + tables + 4 + 4, 8);
    EXPECT_EQ(1u, first);
}

TEST(BuildSettings, SceneNames)
{
    ScopedObject<BuildSettings> build;
    build->OnAfterLoad(0);
    ASSERT_EQ(1, build->GetSceneCount()) << "an empty build reports one empty scene";
    EXPECT_EQ("", build->GetSceneName(0));
    EXPECT_EQ("", build->GetSceneName(1));
    // The name is what follows the last slash, up to the extension. In a.b/c the dot belongs to
    // the folder, so the result is c. GetSceneName already sees the new list; the count is asked
    // for only after the next OnAfterLoad.
    build->scenes = {"Scenes/Level.scene", "plain", "a.b/c", "deep/er/Menu.unity", ""};
    const char* expected[] = {"Level", "plain", "c", "Menu", ""};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], build->GetSceneName(i)) << build->scenes[static_cast<size_t>(i)];
    EXPECT_EQ("", build->GetSceneName(-1));
    EXPECT_EQ("", build->GetSceneName(5));
    build->OnAfterLoad(3);
    EXPECT_EQ(5, build->GetSceneCount());
}

TEST(BuildSettings, HashLookups)
{
    ScopedObject<BuildSettings> build;
    Fill(*build);
    EXPECT_EQ(HashOf(1, 2), build->GetRuntimeClassHash(-3));
    EXPECT_EQ(HashOf(5, 6), build->GetRuntimeClassHash(114));
    // 5 falls between the stored IDs 4 and 114, and 1000 lies beyond the last, so both a gap and
    // the end of the table are tried.
    EXPECT_FALSE(build->GetRuntimeClassHash(5).IsValid()) << "absent: sixteen zero bytes";
    EXPECT_FALSE(build->GetRuntimeClassHash(1000).IsValid());
    EXPECT_EQ(HashOf(7, 7), build->GetScriptHash(HashOf(1, 9)));
    EXPECT_FALSE(build->GetScriptHash(HashOf(1, 8)).IsValid());
    // Keys that differ only in their second half order by it, as an unsigned number.
    EXPECT_TRUE(BuildSettings::ScriptHashKeyLess(HashOf(5, 1), HashOf(5, 0x8000000000000000ull)));
    // Read as a signed number, 0x8000000000000000 would be negative and come before 1.
    EXPECT_FALSE(BuildSettings::ScriptHashKeyLess(HashOf(5, 0x8000000000000000ull), HashOf(5, 1)));
    EXPECT_TRUE(BuildSettings::ScriptHashKeyLess(HashOf(1, 0xFFFFFFFFFFFFFFFFull), HashOf(2, 0)));
    build->scriptHashes = {{HashOf(5, 1), HashOf(1, 1)}, {HashOf(5, 0x8000000000000000ull), HashOf(2, 2)}};
    EXPECT_EQ(HashOf(2, 2), build->GetScriptHash(HashOf(5, 0x8000000000000000ull)));
}

TEST(BuildSettings, NumericVersion)
{
    ScopedObject<BuildSettings> build;
    EXPECT_EQ("1.6.0", build->GetVersion());
    EXPECT_EQ(VersionStringToNumber("1.6.0"), build->GetNumericVersion());
    build->SetVersion("5.1.1f1");
    // SetVersion updates the number at once, without OnAfterLoad. The numbers are compared as
    // signed 32-bit values.
    EXPECT_GT(static_cast<int32_t>(build->GetNumericVersion()), static_cast<int32_t>(VersionStringToNumber("2.6.1f3")));
}

// The oldest layout: the scene list and the version, nothing else.
struct OlderBuildSettings
{
    // Declared under the name BuildSettings, so that its tree stands for an older form of that
    // class.
    DECLARE_SERIALIZE(BuildSettings)
    std::vector<std::string> scenes = {"Old/Start.scene"};
    std::string version = "2.6.1f3";
};
template<class TransferFunction>
void OlderBuildSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(scenes, "scenes");
    transfer.Transfer(version, "m_Version");
}

TEST(BuildSettings, OlderOrCutDataKeepsTheDefaultsOfMissingFields)
{
    OlderBuildSettings older;
    ScopedObject<BuildSettings> read;
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(older), ValueTypeTree(older), Reader::Converting));
    read->OnAfterLoad(3);
    EXPECT_EQ("Start", read->GetSceneName(0));
    EXPECT_EQ(VersionStringToNumber("2.6.1f3"), read->GetNumericVersion());
    EXPECT_TRUE(read->hasShadows);
    EXPECT_TRUE(read->usesOnMouseEvents);
    EXPECT_FALSE(read->hasClusterRendering);
    EXPECT_TRUE(read->m_GraphicsAPIs.empty());

    ScopedObject<BuildSettings> source;
    Fill(*source);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<BuildSettings> cut;
        // In the filled data the scene list takes 4 + 32 + 32 bytes, the plugin list 4 + 16 and
        // the flags 8, which is 92. The version's length follows and its text starts at 96, so a
        // cut at 98 leaves two characters. The split text is dropped as a whole and the default
        // 1.6.0 stays.
        LogCapture log;
        // Cut inside the version text: the lists and flags came across.
        ReadObjectBytes(*cut, bytes, ObjectTypeTree(*source), reader, 98);
        cut->OnAfterLoad(3);
        EXPECT_EQ(2, cut->GetSceneCount());
        EXPECT_FALSE(cut->hasShadows);
        EXPECT_EQ("1.6.0", cut->GetVersion());
        EXPECT_TRUE(cut->runtimeClassHashes.empty());
        EXPECT_TRUE(cut->m_GraphicsAPIs.empty());
    }
}
}

/*
 * Checks how key=value text, the sorted map and the XML configuration tree turn text into lookups.
 * Text files come from memory files and XML from string literals, so nothing is read from disk.
 * The path tests install a configuration shared by the whole process, resolve dotted names against
 * it and remove it again in TearDown. Resolution starts at the named node and follows its relative
 * bases until one gives a storage type or the chain fails.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstring>
#include <string>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitXml.h"
#include "tests/support/KitMemoryFile.h"

using namespace VRIX;

namespace
{
using TextFile = orvex::test::KitMemoryFile;

std::string Value(const KeyValueFile& file, const char* key)
{
    KitString value;
    return file.get(key, value) ? value.c_str() : "<none>";
}

TEST(KeyValueFile, LinesKeysAndValues)
{
    // Ten lines, five entries: the comment line, the two lines without a separator and the blank
    // value give none, and the two zeta lines share one.
    const std::string lines("gain =  0.5\t# the loop gain\r\n"
                  "# gain = 7\n"
                  "ab\n"
                  "no separator here\n"
                  "empty =   \n"
                  "  lead=1\n"
                  "zeta=first\n"
                  "alpha = x = y\n"
                  "zeta=second\n"
                  "last=end");
    TextFile text(lines, "tuning.txt");
    KeyValueFile file('=');
    ASSERT_TRUE(file.load(&text, 0));
    EXPECT_EQ(Value(file, "gain"), "0.5");
    EXPECT_EQ(Value(file, "empty"), "<none>");
    EXPECT_EQ(Value(file, "ab"), "<none>");
    // Blanks before the separator are dropped from a key, as with "gain ", but leading blanks stay
    // part of it.
    EXPECT_EQ(Value(file, "  lead"), "1");
    EXPECT_EQ(Value(file, "zeta"), "second");
    // The first separator splits the line; a later one belongs to the value.
    EXPECT_EQ(Value(file, "alpha"), "x = y");
    EXPECT_EQ(Value(file, "last"), "end");
    ASSERT_EQ(file.entries().size(), 5u);
    // Strictly ascending keys show both the sorting and that no key is stored twice. "  lead"
    // comes first, as a blank sorts below the letters.
    for (uint64_t i = 1; i < file.entries().size(); ++i)
        EXPECT_LT(std::strcmp(file.entries()[i - 1].key.c_str(), file.entries()[i].key.c_str()), 0);
    EXPECT_EQ(file.source().path(), "tuning.txt");
    EXPECT_FALSE(file.load(nullptr, 0));

    // A size beyond the file reads what is there.
    const std::string shortText("k=v\n");
    TextFile shortFile(shortText);
    KeyValueFile other;
    // Size 0 above read the whole text; here 1000 is asked of a text of 4 bytes.
    ASSERT_TRUE(other.load(&shortFile, 1000));
    EXPECT_EQ(Value(other, "k"), "v");
}

TEST(SortedStringMap, GrowsBySixteenAndKeepsOrder)
{
    SortedStringMap<KitString> map;
    map.set("b", "1");
    map.set("a", "2");
    map.set("c", "3");
    // Setting a key that exists replaces its value, so four calls leave three entries.
    map.set("b", "4");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].key, "a");
    EXPECT_EQ(map[1].value, "4");
    EXPECT_EQ(map[2].key, "c");
    EXPECT_EQ(map.capacity(), 16u);
    // Fourteen new keys, k00 to k13, bring the count from 3 to 17, one more than the first 16
    // places hold.
    for (int i = 0; i < 14; ++i)
    {
        KitString key;
        key.format("k%02d", i);
        // Looking up a missing key with at inserts it and gives a reference to write through. For
        // a key that exists, as "b" below, the size stays at 17.
        map.at(key) = "v";
    }
    EXPECT_EQ(map.size(), 17u);
    EXPECT_EQ(map.capacity(), 32u);
    EXPECT_EQ(map.at("b"), "4");
    EXPECT_EQ(map.size(), 17u);
}

// Merging many pairs gives what setting them one by one gives: keys sharing a
// long part, differing only past eight more bytes, one the start of another,
// bytes above 0x7F, an empty key, a text cut by a zero, and repeats (the
// later wins), into an empty map and into a filled one; once with the short
// keys, once with only those sharing "tracker.limit.".
TEST(SortedStringMap, MergeMatchesSettingOneByOne)
{
    // The explicit length 19 takes in the 17 characters before the zero, the zero itself and the
    // x; without it std::string would stop at the zero.
    const std::pair<std::string, const char*> pairs[] = {
        {"tracker.limit.far", "1"},     {"tracker.limit.farther", "2"}, {"tracker.limit.near", "3"},
        {"tracker.limit.far", "4"},     {"tracker.limit.", "5"},        {"tracker.limit.f\xE9", "6"},
        {"tracker.limit.fa", "7"},      {"tracker.limit.farthest", "8"}, {"", "9"},
        {std::string("tracker.limit.far\0x", 19), "10"}, {"tracker.limit.farther", "11"}, {"t", "12"},
    };
    // Bit 0 of run fills the maps beforehand and bit 1 keeps just the keys with the shared start,
    // so 0 to 3 cover the four combinations.
    for (int run = 0; run < 4; ++run)
    {
        const bool filled = (run & 1) != 0, sharedOnly = (run & 2) != 0;
        SortedStringMap<KitString> merged, reference;
        // "tracker.limit.farther" is also in the batch, so its "old" must give way to "11", while
        // "a", "tracker.limit.m" and "zz" have to survive the merge.
        if (filled)
            for (const char* key : {"tracker.limit.farther", "a", "tracker.limit.m", "zz"})
            {
                merged.set(key, "old");
                reference.set(key, "old");
            }
        KitVector<SortedStringMap<KitString>::KeyValue> batch;
        for (const auto& [key, value] : pairs)
        {
            // Drops the empty key and "t"; the other keys start with these 14 characters.
            if (sharedOnly && key.compare(0, 14, "tracker.limit.") != 0)
                continue;
            ASSERT_TRUE(batch.pushBack({KitString(key.data(), key.size()), KitString(value)}));
            reference.set(KitString(key.data(), key.size()), value);
        }
        ASSERT_TRUE(merged.merge(batch));
        EXPECT_TRUE(batch.empty());
        // Asserted rather than expected, because the loop below indexes both maps with the size of
        // one.
        ASSERT_EQ(merged.size(), reference.size()) << run;
        for (uint64_t i = 0; i < merged.size(); ++i)
        {
            EXPECT_STREQ(merged[i].key.c_str(), reference[i].key.c_str()) << run << " " << i;
            EXPECT_STREQ(merged[i].value.c_str(), reference[i].value.c_str()) << run << " " << i;
        }
    }
}

class ConfiguredPaths : public ::testing::Test
{
protected:
    // The tree is built from the root element before the document is deleted, and the tests read
    // the tree afterwards. A failed ASSERT in here leaves this helper but not the test that called
    // it.
    void Use(const char* xml)
    {
        TiXmlDocument* document = ParseXmlText(xml, std::strlen(xml));
        ASSERT_NE(document, nullptr);
        SetConfigurationForTesting("/config/", ConfigurationNode::build(document->FirstChildElement()));
        DeleteXmlDocument(&document);
    }
    // The configuration is global state, so it would otherwise leak into the next test.
    void TearDown() override { SetConfigurationForTesting(nullptr, nullptr); }
};

TEST_F(ConfiguredPaths, NamedPathsResolveByTypeAndBase)
{
    Use("<Config>"
        "<BasePaths><Models type='RESOURCE' path='models/'/><Media type='MEDIASTORAGE' path='m/'/>"
        "<Here relative='CONFIGURATION' path='here/'/><Deeper relative='Models' path='deep/'/>"
        "<Both type='FULL' relative='Models' path='x'/><Odd type='ODD' path='o'/><NoPath type='FULL'/>"
        "<Loop relative='Loop' path='l/'/></BasePaths>"
        "<Tracker><Dict relative='Deeper' path='dict.bin'/><Plain path='p'/></Tracker>"
        "</Config>");
    ASSERT_NE(GetConfigurationTree(), nullptr);
    EXPECT_EQ(GetConfigurationFolder(), "/config/");
    struct Case
    {
        const char* name;
        int32_t typeIn;
        bool ok;
        const char* path;
        int32_t type;
    };
    // typeIn is the type the path holds before the call. Dict walks Deeper and then Models, giving
    // "models/" + "deep/" + "dict.bin" with the type of Models. Plain has neither type nor base
    // and keeps the incoming type, which works for full and media but fails for data. Empty name
    // parts, as in "..Tracker..Plain", are skipped.
    const Case cases[] = {
        {"BasePaths.Models", kStorageFull, true, "models/", kStorageResource},
        {"BasePaths.Media", kStorageFull, true, "m/", kStorageMedia},
        {"BasePaths.Here", kStorageAuto, true, "/config/here/", kStorageFull},
        {"Tracker.Dict", kStorageFull, true, "models/deep/dict.bin", kStorageResource},
        {"..Tracker..Plain", kStorageFull, true, "p", kStorageFull},
        {"Tracker.Plain", kStorageMedia, true, "p", kStorageMedia},
        {"Tracker.Plain", kStorageData, false, "", 0},
        {"BasePaths.Both", kStorageFull, false, "", 0},
        {"BasePaths.Odd", kStorageFull, false, "", 0},
        {"BasePaths.NoPath", kStorageFull, false, "", 0},
        {"BasePaths.Missing", kStorageFull, false, "", 0},
        // A base naming itself fails instead of recursing without end.
        {"BasePaths.Loop", kStorageFull, false, "", 0},
    };
    for (const Case& c : cases)
    {
        // The starting text shows whether a failed resolution leaves the path alone.
        StoragePath path("unchanged", c.typeIn);
        EXPECT_EQ(ResolveConfiguredPath(c.name, path), c.ok) << c.name;
        if (c.ok)
        {
            EXPECT_EQ(path.path(), c.path) << c.name;
            EXPECT_EQ(path.getStorageType(), c.type) << c.name;
        }
        else
            EXPECT_EQ(path.path(), "unchanged") << c.name;
    }
    const ConfigurationNode* tree = GetConfigurationTree();
    EXPECT_EQ(tree->findPath(""), tree);
    EXPECT_EQ(tree->findPath("Tracker.Nope"), nullptr);
}

TEST_F(ConfiguredPaths, ChainsDeeperThanSixteenFail)
{
    // B0 is the root and each later node is relative to the one before, so B16 lies 16 steps from
    // the root and still resolves, while B17 is one step too many.
    std::string xml = "<Config><BasePaths><B0 type='FULL' path='/'/>";
    for (int i = 1; i <= 17; ++i)
        xml += "<B" + std::to_string(i) + " relative='B" + std::to_string(i - 1) + "' path='" + std::to_string(i) +
               "/'/>";
    xml += "</BasePaths></Config>";
    Use(xml.c_str());
    StoragePath path;
    EXPECT_TRUE(ResolveConfiguredPath("BasePaths.B16", path));
    EXPECT_EQ(path.path(), "/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/");
    EXPECT_FALSE(ResolveConfiguredPath("BasePaths.B17", path));
}

TEST(ConfigurationTree, APlatformWithoutConfigurationHasNone)
{
    SetConfigurationForTesting(nullptr, nullptr);
    EXPECT_EQ(GetConfigurationTree(), nullptr);
    StoragePath path;
    EXPECT_FALSE(ResolveConfiguredPath("BasePaths.Models", path));
    EXPECT_EQ(GetConfigurationFolder(), "");
}
}

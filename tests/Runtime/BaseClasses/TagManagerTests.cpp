/*
 * Checks that a tag manager takes its names from stored data and gives them back. StoredTags
 * mirrors the serialized form: a test fills it, ReadInto turns it into bytes and feeds those to a
 * fresh manager through one of three readers, and the test then queries names and values. Two
 * tests also go the other way, writing the manager with WriteManager and reading the bytes into a
 * second StoredTags. The tests end the managers they get with DestroySingleObject.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace tag_manager_tests
{
// The stored form of a tag manager with whatever the data holds.
struct StoredTags
{
    DECLARE_SERIALIZE(TagManager)
    std::vector<std::string> tags;
    std::vector<std::string> layers;
    std::vector<SortingLayerEntry> sortingLayers;
    bool versionOne = false;
};
template<class TransferFunction>
void StoredTags::Transfer(TransferFunction& transfer)
{
    // Write and Tree both run this function, so the bytes and the type tree describe the same
    // layout as long as versionOne is the same for both.
    transfer.SetVersion(versionOne ? 1 : 2);
    transfer.Transfer(tags, "tags", 0x800);
    if (versionOne)
        for (size_t i = 0; i < 32; ++i)
        {
            char name[32];
            // Gives "Builtin Layer 0" to "Builtin Layer 7", then "User Layer 8" to "User Layer
            // 31": the number is the layer index and does not restart.
            snprintf(name, sizeof(name), i < 8 ? "Builtin Layer %d" : "User Layer %d", static_cast<int>(i));
            // A short vector is padded with empty names, so all 32 fields are present. The
            // transfer works on a copy and leaves layers as it was.
            std::string layer = i < layers.size() ? layers[i] : std::string();
            transfer.Transfer(layer, name);
        }
    else
        transfer.Transfer(layers, "layers", 0x800);
    transfer.Transfer(sortingLayers, "m_SortingLayers");
}

template<class T>
dynamic_array<uint8_t> Write(T& value)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    writer.Transfer(value, "Base");
    writer.CompleteWriting();
    return out;
}

dynamic_array<uint8_t> WriteManager(TagManager& manager)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    manager.VirtualRedirectTransfer(writer);
    writer.CompleteWriting();
    return out;
}

// Records the fields of the layout instead of their bytes. It needs the same value that was
// written, because versionOne changes which fields there are.
TypeTree Tree(StoredTags& value)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0, nullptr, 0);
    transfer.Transfer(value, "Base");
    return tree;
}

enum class Reader
{
    Stream,
    Swapped,
    Converting
};

// A tag manager read from the stored form by one of the three readers.
TagManager* ReadInto(StoredTags& stored, Reader kind)
{
    TagManager* manager = static_cast<TagManager*>(Object::Produce(78, 0, kMemBaseObject, kCreateDefault));
    dynamic_array<uint8_t> bytes = Write(stored);
    const TypeTree tree = Tree(stored);
    if (kind == Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(tree, bytes.data(), bytes.size());
    MemoryCacheReader cacher(bytes);
    if (kind == Reader::Converting)
    {
        // This reader is given the type tree, so it can match stored fields that differ from the
        // manager's own layout. The other two take the bytes in the order the manager asks for
        // them.
        ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
        reader.SetupRead(cacher);
        manager->VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    else if (kind == Reader::Swapped)
    {
        SwappedStreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        manager->VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    else
    {
        StreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        manager->VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    return manager;
}

// Layers not named stay empty: {{8, "Ground"}} gives 32 strings with "Ground" at index 8. An index
// must lie in 0 to 31, as the subscript does not check it.
std::vector<std::string> Layers(std::initializer_list<std::pair<int, const char*>> named)
{
    std::vector<std::string> layers(32);
    for (const auto& [index, name] : named)
        layers[static_cast<size_t>(index)] = name;
    return layers;
}

TEST(TagManager, BuiltInTagsAndLayers)
{
    TagManager* manager = static_cast<TagManager*>(Object::Produce(78, 0, kMemBaseObject, kCreateDefault));
    EXPECT_TRUE(manager->ShouldIgnoreInGarbageDependencyTracking());
    EXPECT_EQ(4, manager->NameToLayer("Water"));
    EXPECT_EQ(-1, manager->NameToLayer("Clouds"));
    EXPECT_EQ("Ignore Raycast", manager->LayerToName(2));
    EXPECT_EQ("", manager->LayerToName(3));
    EXPECT_EQ(6, manager->TagNameToValue("Player"));
    EXPECT_EQ(5, manager->TagNameToValue("MainCamera"));
    EXPECT_EQ("", manager->TagValueToName(4));
    // Index 32 is one past the last layer. It gives an empty string just as the unnamed layer 3
    // does, but a log message is expected too.
    orvex::test::LogCapture log;
    EXPECT_EQ("", manager->LayerToName(32));
    EXPECT_TRUE(log.Contains("Layer index out of bounds"));
    ASSERT_EQ(1u, manager->GetSortingLayers().size());
    EXPECT_EQ("Default", manager->GetSortingLayers()[0].name);
    DestroySingleObject(manager);
}

TEST(TagManager, EveryReaderRegistersTheProjectsNames)
{
    for (Reader kind : {Reader::Stream, Reader::Swapped, Reader::Converting})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        StoredTags stored;
        stored.tags = {"A", "", "B"};
        stored.layers = Layers({{3, "Not Mine"}, {8, "Ground"}, {31, "Last"}});
        stored.sortingLayers = {{"Back", 10}, {"Default", 0}, {"Front", 7}};
        TagManager* manager = ReadInto(stored, kind);
        // User tag values start at 20000 and count the names kept, not the stored positions: the
        // empty entry uses up no value, so "B" gets 20001 and not 20002.
        EXPECT_EQ(20000, manager->TagNameToValue("A"));
        EXPECT_EQ(20001, manager->TagNameToValue("B"));
        EXPECT_EQ("", manager->LayerToName(3));  // layers 0-7 never come from the data
        EXPECT_EQ(8, manager->NameToLayer("Ground"));
        EXPECT_EQ("Last", manager->LayerToName(31));
        // A sorting layer's value is its position minus that of the layer with ID 0. "Back",
        // "Default" and "Front" are at 0, 1 and 2, which gives -1, 0 and 1. An unknown ID gives 0,
        // like the default layer.
        EXPECT_EQ(1, manager->GetDefaultSortingLayerPosition());
        EXPECT_EQ(-1, manager->GetSortingLayerValueFromUniqueID(10));
        EXPECT_EQ(0, manager->GetSortingLayerValueFromUniqueID(0));
        EXPECT_EQ(1, manager->GetSortingLayerValueFromUniqueID(7));
        EXPECT_EQ(0, manager->GetSortingLayerValueFromUniqueID(12345));

        // Written back: the user tags in value order, all 32 layers.
        dynamic_array<uint8_t> bytes = WriteManager(*manager);
        StoredTags back;
        MemoryCacheReader cacher(bytes);
        StreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        reader.Transfer(back, "Base");
        EXPECT_EQ((std::vector<std::string>{"A", "B"}), back.tags);
        ASSERT_EQ(32u, back.layers.size());
        // The stored data left index 4 empty, so this name comes from the built-in set, which is
        // written along with the user layers.
        EXPECT_EQ("Water", back.layers[4]);
        EXPECT_EQ("Ground", back.layers[8]);
        EXPECT_EQ(3u, back.sortingLayers.size());
        DestroySingleObject(manager);
    }
}

TEST(TagManager, DataRepairs)
{
    // No sorting layer with ID 0: "Default" goes first.
    StoredTags stored;
    stored.sortingLayers = {{"Back", 10}, {"Front", 7}};
    // Fewer than 32 layers stored: the missing ones are empty.
    stored.layers = {"a", "b", "c", "d", "e", "f", "g", "h", "Ninth"};
    stored.tags = {"Player"};
    orvex::test::LogCapture log;
    TagManager* manager = ReadInto(stored, Reader::Stream);
    ASSERT_EQ(3u, manager->GetSortingLayers().size());
    EXPECT_EQ("Default", manager->GetSortingLayers()[0].name);
    EXPECT_EQ(0u, manager->GetSortingLayers()[0].uniqueID);
    // With "Default" put in at position 0, "Front" moves from 1 to 2, so its value is 2 - 0 = 2.
    EXPECT_EQ(2, manager->GetSortingLayerValueFromUniqueID(7));
    EXPECT_EQ("Ninth", manager->LayerToName(8));
    EXPECT_EQ("", manager->LayerToName(20));
    // A user tag named like a built-in one: reported, the built-in value stays.
    EXPECT_TRUE(log.Contains("Default GameObject Tag: Player already registered"));
    EXPECT_EQ(6, manager->TagNameToValue("Player"));
    // The lookups differ for a duplicate: the name leads to 6, yet 20000 still leads to the name,
    // and that entry is written back below.
    EXPECT_EQ("Player", manager->TagValueToName(20000));
    dynamic_array<uint8_t> bytes = WriteManager(*manager);
    StoredTags back;
    MemoryCacheReader cacher(bytes);
    StreamReadTransfer reader(0, kMemBaseObject);
    reader.SetupRead(cacher, 0, bytes.size());
    reader.Transfer(back, "Base");
    EXPECT_EQ(std::vector<std::string>{"Player"}, back.tags);
    DestroySingleObject(manager);
}

TEST(TagManager, TheVersionOneLayoutNamesEveryLayer)
{
    StoredTags stored;
    stored.versionOne = true;
    stored.layers = Layers({{1, "Not Mine Either"}, {9, "Old Layer"}});
    stored.tags = {"T"};
    // The separately named fields call for the reader that has the type tree. "User Layer 9"
    // arrives at index 9, while "Builtin Layer 1" gives way to the built-in name.
    TagManager* manager = ReadInto(stored, Reader::Converting);
    EXPECT_EQ("Old Layer", manager->LayerToName(9));
    EXPECT_EQ("TransparentFX", manager->LayerToName(1));
    EXPECT_EQ(20000, manager->TagNameToValue("T"));
    DestroySingleObject(manager);
}
}

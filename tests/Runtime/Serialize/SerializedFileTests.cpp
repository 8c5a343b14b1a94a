/*
 * Builds serialized files in memory, in several formats and both byte orders, and checks what
 * SerializedFile makes of them. A test fills a SerializedFileWriter, takes the bytes from Build,
 * may overwrite some of them at offsets from GetLayout, and passes them to OpenBytes, which writes
 * them to disk and opens them. The result code, the tables, the objects read back and the captured
 * log are then compared with what was stored. Several classes and helpers store a layout other
 * than the one the code reads, to reach the converting reader and the script look-up. OpenedFile
 * releases its file at the end of the scope, whereas objects have to be destroyed by each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Serialize/ResourceImage.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/AllFieldKinds.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"

namespace serialized_file_tests
{
using orvex::test::AllFieldKindsObject;
using orvex::test::SerializedFileWriter;

// An opened file, released at the end of the scope.
struct OpenedFile
{
    SerializedFile* file = nullptr;
    // Differs from the results the tests expect of Open (0, -1 and 1), so a file that was never
    // opened cannot pass for a refused one.
    int result = -2;
    ~OpenedFile()
    {
        // Still null when OpenBytes stopped before creating the file.
        if (file != nullptr)
            file->Release();
    }
};

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, not the
// calling test; the caller notices through the result, which is then still -2. The defaults open
// the file from its start with no explicit length.
void OpenBytes(OpenedFile& opened, const std::vector<uint8_t>& bytes, uint32_t options = 0,
               const char* name = "file.assets", ResourceImage* images[3] = nullptr, size_t base = 0,
               int64_t length = -1)
{
    const std::string path = orvex::test::TestPath(name);
    ASSERT_TRUE(orvex::test::WriteBytesFile(path, bytes));
    opened.file = SerializedFile::Create();
    opened.result = opened.file->Open(path, images, 7168, 2, options, base, length);
}

// The seed in m_Int tells objects apart that are otherwise filled alike. The references are
// emptied so that the stored data points at no other object and a comparison after reading rests
// on plain values.
AllFieldKindsObject* NewAllFields(int seed)
{
    orvex::test::RegisterAllFieldKindsObjectClass();
    auto* object = static_cast<AllFieldKindsObject*>(
        Object::Produce(AllFieldKindsObject::kClassID, 0, kMemBaseObject, kCreateDefault));
    object->m_Fields.Fill();
    object->m_Fields.m_Int = seed;
    object->m_Fields.m_Reference = PPtr<Object>();
    object->m_Fields.m_References.clear();
    return object;
}

// Two objects of every field kind at path IDs 1 and 5, and one external file.
SerializedFileWriter TwoObjects(int version, bool bigEndian, std::vector<Object*>& made)
{
    SerializedFileWriter writer(version, bigEndian);
    AllFieldKindsObject* a = NewAllFields(100);
    AllFieldKindsObject* b = NewAllFields(200);
    // The order here follows the path IDs, 1 then 5, and not the order of adding below, which is 5
    // then 1. Tests that compare with the originals rely on index 0 being path ID 1.
    made = {a, b};
    writer.AddObject(*b, 5);
    writer.AddObject(*a, 1);
    GUID guid;
    // The two halves differ, so reading them in the wrong order or with swapped bytes would show.
    guid.m_Data[0] = 0x1122334455667788ull;
    guid.m_Data[1] = 42;
    writer.AddExternal("library/other.assets", guid, 3);
    return writer;
}

void Destroy(const std::vector<Object*>& objects)
{
    for (Object* object : objects)
        DestroySingleObject(object);
}

TEST(SerializedFile, EveryFormatInBothByteOrders)
{
    for (int version : {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        for (bool bigEndian : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big-endian" : ""));
            std::vector<Object*> made;
            SerializedFileWriter writer = TwoObjects(version, bigEndian, made);
            OpenedFile opened;
            orvex::test::LogCapture log;
            OpenBytes(opened, writer.Build());
            ASSERT_EQ(0, opened.result);
            SerializedFile& file = *opened.file;
            EXPECT_EQ(bigEndian, file.IsBigEndian());
            EXPECT_TRUE(file.HasTypeTrees());
            // The stored platform, 9, is reported from version 8 on; for older formats the result
            // is -2.
            EXPECT_EQ(version >= 8 ? 9 : -2, file.GetTargetPlatform());
            ASSERT_EQ(2u, file.GetObjects().size());
            EXPECT_TRUE(file.HasObject(1));
            EXPECT_TRUE(file.HasObject(5));
            // 3 lies between the two stored IDs, so a search that settled for a neighbour would be
            // caught here.
            EXPECT_FALSE(file.HasObject(3));
            EXPECT_EQ(AllFieldKindsObject::kClassID, file.GetClassID(5));
            ASSERT_EQ(1u, file.GetExternalReferenceCount());
            EXPECT_EQ("library/other.assets", file.GetExternalReference(0).pathName);
            // The type and the GUID of an external file are compared from version 5 on; for older
            // formats just the path name is.
            if (version >= 5)
            {
                EXPECT_EQ(3, file.GetExternalReference(0).type);
                EXPECT_EQ(0x1122334455667788ull, file.GetExternalReference(0).guid.m_Data[0]);
            }
            ASSERT_NE(nullptr, file.FindTypeTree(1));
            EXPECT_STREQ("AllFieldKindsObject", file.FindTypeTree(1)->Root().GetTypeName());

            for (int64_t pathID : {1, 5})
            {
                // A newly produced object has not been filled, so equal fields below must come
                // from the file.
                auto* read = static_cast<AllFieldKindsObject*>(
                    Object::Produce(AllFieldKindsObject::kClassID, 0, kMemBaseObject, kCreateDefault));
                // The third argument decides whether the object is marked persistent; the
                // conversion test passes false and expects the opposite.
                file.ReadObjectData(pathID, 1, true, *read);
                const AllFieldKindsObject& original = *static_cast<AllFieldKindsObject*>(made[pathID == 1 ? 0 : 1]);
                EXPECT_TRUE(read->m_Fields == original.m_Fields) << pathID;
                EXPECT_TRUE(read->IsPersistent());
                Destroy({read});
            }
            // The capture began before the file was opened, so neither opening nor the two reads
            // may have logged a thing.
            EXPECT_EQ(0u, log.Count()) << log.AllText();
            Destroy(made);
        }
}

// The header of a file with one object, and an edit of it.
struct HeaderCase
{
    const char* what;
    int version;
    // Edits the finished bytes in place. The layout gives the offsets of the tables, which depend
    // on the format and on the size of the type tree.
    std::function<void(std::vector<uint8_t>&, const SerializedFileWriter::Layout&)> damage;
    int expected;
    // Null means that nothing at all may be logged, not merely that the message is unchecked.
    const char* message;
};

// The header words changed with this are big-endian even in a little-endian file. The shifts run
// 24, 16, 8, 0, so 0x01020304 is stored as the bytes 1, 2, 3, 4.
void PutBigEndianWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t BigEndianWordAt(const std::vector<uint8_t>& bytes, size_t at)
{
    // The casts come before the shifts because a byte promotes to a signed int, and shifting 0x80
    // or more left by 24 would not fit in one.
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The first entry of a version-14-or-later object table: after the count, at a
// multiple of 4 (the metadata starts at 20).
size_t FirstEntry(const SerializedFileWriter::Layout& layout)
{
    // Adding 3 and clearing the two low bits rounds up: a table at 41 has its count end at 45 and
    // its first entry at 48, while one at 44 ends its count at 48 and stays there. As 20 is itself
    // a multiple of 4, aligning the file offset is the same as aligning within the metadata.
    return (layout.objectTable + 4 + 3) & ~static_cast<size_t>(3);
}

void PutLittle32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    // Copied bytewise because the offset need not be a multiple of 4. The callers use it on files
    // built little-endian.
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(SerializedFile, HeaderAndMetadataRefusals)
{
    const char* buildTarget =
        "The file can not be loaded because it was created for another build target that is not compatible with "
        "this platform.\nPlease make sure to build AssetBundles using the build target platform that it is used "
        "by.\nFile's Build target is: 7\n";
    // Each damaged case changes one thing in an otherwise valid file, so the result can be put
    // down to that change. The header words are the metadata size at 0, the file size at 4, the
    // format at 8 and the data offset at 12, with the byte order at 16. In an object entry the
    // start is at 8 and the size at 12. "Metadata cut short" ends the metadata 6 bytes into the
    // object table, after the count and 2 more bytes. A start of 0xFFFFFFF0 plus a size of 32
    // would wrap to 16 in 32 bits and seem to lie inside the data.
    const HeaderCase cases[] = {
        {"intact", 15, [](auto&, auto&) {}, 0, nullptr},
        {"19 bytes", 15, [](auto& b, auto&) { b.resize(19); }, -1, nullptr},
        {"metadata size of all ones", 15, [](auto& b, auto&) { PutBigEndianWord(b, 0, 0xFFFFFFFFu); }, -1, nullptr},
        {"format 1", 15, [](auto& b, auto&) { PutBigEndianWord(b, 8, 1); }, -1, nullptr},
        {"format 0", 15, [](auto& b, auto&) { PutBigEndianWord(b, 8, 0); }, -1, nullptr},
        {"format 16", 15, [](auto& b, auto&) { PutBigEndianWord(b, 8, 16); }, 1, nullptr},
        {"byte order 2", 15, [](auto& b, auto&) { b[16] = 2; }, -1, nullptr},
        {"data offset past the file", 9, [](auto& b, auto&) { PutBigEndianWord(b, 12, static_cast<uint32_t>(b.size()) + 1); }, -1, nullptr},
        {"file size past the data", 15, [](auto& b, auto&) { PutBigEndianWord(b, 4, static_cast<uint32_t>(b.size()) + 1); }, -1, nullptr},
        {"metadata past the file", 15, [](auto& b, auto&) { PutBigEndianWord(b, 0, static_cast<uint32_t>(b.size())); }, -1, nullptr},
        {"metadata cut short", 15, [](auto& b, auto& layout) { PutBigEndianWord(b, 0, static_cast<uint32_t>(layout.objectTable - 20 + 6)); }, -1, nullptr},
        {"negative object count", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.objectTable, 0xFFFFFFFFu); }, -1, nullptr},
        {"object count beyond the metadata", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.objectTable, 1000000); }, -1, nullptr},
        {"negative type count", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.typeCount, 0xFFFFFFFFu); }, -1, nullptr},
        {"type count beyond the metadata", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.typeCount, 50000); }, -1, nullptr},
        {"old type count beyond the metadata", 12, [](auto& b, auto& layout) { PutLittle32(b, layout.typeCount, 50000); }, -1, nullptr},
        {"negative script reference count", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.scriptCount, 0x80000000u); }, -1, nullptr},
        {"script reference count beyond the metadata", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.scriptCount, 0x10000000u); }, -1, nullptr},
        {"negative external count", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.externalCount, 0xFFFFFFFEu); }, -1, nullptr},
        {"external count beyond the metadata", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.externalCount, 3); }, -1, nullptr},
        {"object beyond the data", 15, [](auto& b, auto& layout) { PutLittle32(b, FirstEntry(layout) + 12, 100000); }, -1, nullptr},
        {"object start wrapping", 15, [](auto& b, auto& layout) { PutLittle32(b, FirstEntry(layout) + 8, 0xFFFFFFF0u); }, -1, nullptr},
        {"platform 7", 15, [](auto& b, auto& layout) { PutLittle32(b, layout.metadataStart + 8, 7); }, -1, buildTarget},
        {"version 8 metadata size 0", 8, [](auto& b, auto&) { PutBigEndianWord(b, 0, 0); }, -1, nullptr},
        {"version 8 metadata larger than the file", 8, [](auto& b, auto&) { PutBigEndianWord(b, 0, static_cast<uint32_t>(b.size()) + 1); }, -1, nullptr},
    };
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Object*> made;
        // A new file for each case, so that one edit does not carry over into the next.
        SerializedFileWriter writer(c.version, false);
        AllFieldKindsObject* object = NewAllFields(1);
        made.push_back(object);
        writer.AddObject(*object, 1);
        std::vector<uint8_t> bytes = writer.Build();
        // Must follow Build, as the offsets describe the finished bytes.
        c.damage(bytes, writer.GetLayout());
        OpenedFile opened;
        orvex::test::LogCapture log;
        OpenBytes(opened, bytes);
        // Format 16 is the one case that gives 1 and not -1: a format above 15 is told apart from
        // a damaged file.
        EXPECT_EQ(c.expected, opened.result);
        // Refusals are silent except for the wrong build target, which is reported once.
        if (c.message != nullptr)
            EXPECT_EQ(1u, log.CountContaining(c.message)) << log.AllText();
        else
            EXPECT_EQ(0u, log.Count()) << log.AllText();
        Destroy(made);
    }
}

// A file size below the header's must not wrap the metadata check: such a
// header is refused before anything is allocated for the metadata.
TEST(SerializedFile, AHeaderSmallerThanItselfIsRefusedBeforeAllocating)
{
    BaseAllocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    ASSERT_NE(nullptr, overflow);
    // In 32 bits, 10 minus the 20 header bytes is 0xFFFFFFF6. The metadata size 0xF0000000 is
    // smaller than that, so a check by plain subtraction would let it through.
    for (uint32_t fileSize : {0u, 10u, 19u})
    {
        SCOPED_TRACE(fileSize);
        // 64 real bytes are enough to read the whole header, so the refusal comes from its
        // contents and not from a short file.
        std::vector<uint8_t> bytes(64, 0);
        PutBigEndianWord(bytes, 0, 0xF0000000u);  // metadata size
        PutBigEndianWord(bytes, 4, fileSize);
        PutBigEndianWord(bytes, 8, 15);
        PutBigEndianWord(bytes, 12, 0);
        // A peak does not fall when memory is freed, so even a block that was released again
        // before Open returned would show. The allowance of 1 MiB covers small allocations; the
        // claimed metadata would take 3.75 GiB.
        const size_t peak = overflow->GetPeakAllocatedMemorySize();
        OpenedFile opened;
        OpenBytes(opened, bytes);
        EXPECT_EQ(-1, opened.result);
        EXPECT_LT(overflow->GetPeakAllocatedMemorySize(), peak + (1u << 20)) << "nothing the size of the metadata";
    }
}

TEST(SerializedFile, LayoutBelowVersion9)
{
    std::vector<Object*> made;
    // Big-endian on purpose: its byte-order byte is 1, which can be told from a zero that merely
    // fills a gap.
    SerializedFileWriter writer = TwoObjects(8, true, made);
    const std::vector<uint8_t> bytes = writer.Build();
    const uint32_t metadataSize = BigEndianWordAt(bytes, 0);
    const uint32_t fileSize = BigEndianWordAt(bytes, 4);
    EXPECT_EQ(bytes.size(), fileSize);
    // The word that holds the data offset in format 9 and later is zero here.
    EXPECT_EQ(0u, BigEndianWordAt(bytes, 12));
    EXPECT_EQ(0, bytes[16]);                          // no byte-order byte in the header
    // The metadata is the last metadataSize bytes of the file, so it begins at the file size less
    // that amount.
    EXPECT_EQ(1, bytes[fileSize - metadataSize]);     // it starts the metadata
    OpenedFile opened;
    OpenBytes(opened, bytes);
    EXPECT_EQ(0, opened.result);
    EXPECT_TRUE(opened.file->IsBigEndian());
    Destroy(made);
}

TEST(SerializedFile, TheEngineVersionIsCheckedOnlyWithoutTypeTrees)
{
    const char* refused = "Invalid serialized file version. File: \"";
    struct Case
    {
        const char* version;
        bool typeTrees;
        uint32_t options;
        bool withObjects;
        int expected;
    };
    // Without a newline the whole string has to match. With one, the number after it decides: 2 is
    // accepted behind any text, and 3 is refused even behind the expected version. The last three
    // rows each lift the check in a different way, by type trees, by the built-in resources option
    // and by a file without objects.
    const Case cases[] = {
        {"5.1.1f1", false, 0, true, 0},
        {"anything\n2", false, 0, true, 0},
        {"5.1.1f2", false, 0, true, -1},
        {"5.1.1f1\n3", false, 0, true, -1},
        {"4.6.0", true, 0, true, 0},
        {"4.6.0", false, kSerializedFileBuiltinResources, true, 0},
        {"4.6.0", false, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        std::vector<Object*> made;
        SerializedFileWriter writer(15, false);
        writer.engineVersion = c.version;
        writer.typeTrees = c.typeTrees;
        if (c.withObjects)
        {
            made.push_back(NewAllFields(1));
            writer.AddObject(*made.back(), 1);
        }
        OpenedFile opened;
        orvex::test::LogCapture log;
        OpenBytes(opened, writer.Build(), c.options);
        EXPECT_EQ(c.expected, opened.result);
        if (c.expected != 0)
        {
            // The version is quoted as stored, so for the row with a newline the expected message
            // contains that newline too.
            const std::string expected = std::string(refused) + opened.file->GetPathName() +
                                         "\". Expected version: 5.1.1f1. Actual version: " + c.version + ".";
            EXPECT_TRUE(log.Contains(expected)) << log.AllText();
        }
        else
            EXPECT_FALSE(log.Contains(refused));
        Destroy(made);
    }
}

// A script component's stored layout: its game object, the enabled byte
// (aligned) and its script, all of fixed size.
struct StoredScript
{
    // The stored type is called MonoBehaviour, whatever the name of this struct.
    DECLARE_SERIALIZE(MonoBehaviour)
    PPtr<Object> m_GameObject;
    uint8_t m_Enabled = 1;
    PPtr<Object> m_Script;
    // Puts a string in front, after which the position of m_Script depends on the data and no
    // longer follows from the tree alone.
    bool variableFirst = false;
    bool withScript = true;
};
template<class TransferFunction>
void StoredScript::Transfer(TransferFunction& transfer)
{
    if (variableFirst)
    {
        // An empty local will do, since the struct is used to describe a layout and not to write
        // values.
        std::string name;
        transfer.Transfer(name, "m_Name");
    }
    transfer.Transfer(m_GameObject, "m_GameObject");
    // The flag pads the single byte to a multiple of 4; the byte at 12 therefore puts the script
    // reference at 16.
    transfer.Transfer(m_Enabled, "m_Enabled", kAlignBytesFlag);
    if (withScript)
        transfer.Transfer(m_Script, "m_Script");
}

// Runs the struct's own Transfer with a transfer that records fields, so the tree follows the two
// flags without being written out by hand.
TypeTree ScriptTree(bool variableFirst, bool withScript)
{
    StoredScript layout;
    layout.variableFirst = variableFirst;
    layout.withScript = withScript;
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0, nullptr, 0);
    transfer.Transfer(layout, "Base");
    return tree;
}

// Matches the layout above: the enabled byte at 12, the file ID at 16 and the path ID at 20,
// ending at 24. A smaller size leaves the reference out, and it must stay above 12 for the enabled
// byte to fit.
std::vector<uint8_t> ScriptBytes(int32_t fileID, int32_t pathID, size_t size = 24)
{
    std::vector<uint8_t> bytes(size, 0);
    bytes[12] = 1;
    if (size >= 24)
    {
        std::memcpy(bytes.data() + 16, &fileID, 4);
        std::memcpy(bytes.data() + 20, &pathID, 4);
    }
    return bytes;
}

TEST(SerializedFile, ScriptReferencesOfOldFormatsComeFromTheData)
{
    struct Case
    {
        const char* what;
        bool variableFirst;
        bool withScript;
        size_t size;
        int expected;
    };
    // A size of 20 ends the object between the file ID and the path ID, so the tree has an
    // m_Script but the data does not hold all of it.
    const Case cases[] = {
        {"m_Script found", false, true, 24, 0},
        {"no m_Script", false, false, 24, -1},
        {"a variable field before it", true, true, 24, -1},
        {"the reference outside the object", false, true, 20, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SerializedFileWriter writer(10, false);
        // Objects 2 and 4 name the same script and 6 another one. That makes two distinct
        // references from three objects, with the one found first at index 0.
        writer.AddRawObject(2, 114, ScriptBytes(1, 77, c.size));
        writer.AddRawObject(4, 114, ScriptBytes(1, 77, c.size));
        writer.AddRawObject(6, 114, ScriptBytes(0, 9, c.size));
        writer.SetTypeTree(114, ScriptTree(c.variableFirst, c.withScript));
        OpenedFile opened;
        orvex::test::LogCapture log;
        OpenBytes(opened, writer.Build());
        EXPECT_EQ(c.expected, opened.result);
        // All three objects are damaged alike, yet one message is expected: opening ends at the
        // first failure.
        EXPECT_EQ(c.expected != 0 ? 1u : 0u, log.CountContaining("Script extraction failure"));
        if (c.expected == 0)
        {
            const auto& references = opened.file->GetScriptTypeReferences();
            ASSERT_EQ(2u, references.size());
            EXPECT_EQ(1, references[0].fileID);
            EXPECT_EQ(77, references[0].pathID);
            int classID = 0;
            LocalIdentifierInFile script;
            MemLabelId label;
            // The script is looked up per object, so 6 must give path ID 9 and 4 must give 77,
            // although 4 shares its reference with 2.
            ASSERT_TRUE(opened.file->GetObjectInfo(6, classID, script, label));
            EXPECT_EQ(9, script.pathID);
            EXPECT_EQ(kMemBaseObject, label);
            ASSERT_TRUE(opened.file->GetObjectInfo(4, classID, script, label));
            EXPECT_EQ(77, script.pathID);
        }
    }
}

TEST(SerializedFile, ClassIDsAreFixedUp)
{
    SerializedFileWriter writer(15, false);
    writer.typeTrees = false;
    // Recognized by its path name. The spelling counts: the same name with capitals, added below,
    // is an ordinary file.
    const int32_t defaults = writer.AddExternal("library/orvex default resources");
    GUID builtin;
    const uint32_t words[4] = {0, 0, 14, 0};
    std::memcpy(builtin.m_Data, words, 16);
    // Recognized by its GUID alone, as the path name says nothing.
    const int32_t byGUID = writer.AddExternal("elsewhere", builtin);
    const int32_t other = writer.AddExternal("Library/Orvex Default Resources");
    // Empty objects are enough, because the class IDs come from the tables and no object is read.
    writer.AddRawObject(1, 241, {});
    writer.AddRawObject(2, 243, {});
    writer.AddRawObject(3, 245, {});
    writer.AddRawObject(4, 1012, {});
    // The first two script objects point at path ID 12000 in a recognized file and become class
    // 218. The third has the right path ID in an ordinary file, the fourth a recognized file but
    // path ID 12001; both stay 114.
    writer.AddRawObject(5, 114, {}, 114, writer.AddScriptReference(defaults, 12000));
    writer.AddRawObject(6, 114, {}, 114, writer.AddScriptReference(byGUID, 12000));
    writer.AddRawObject(7, 114, {}, 114, writer.AddScriptReference(other, 12000));
    writer.AddRawObject(8, 114, {}, 114, writer.AddScriptReference(defaults, 12001));
    OpenedFile opened;
    OpenBytes(opened, writer.Build());
    ASSERT_EQ(0, opened.result);
    const int expected[] = {240, 273, 272, 1011, 218, 218, 114, 114};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], opened.file->GetClassID(i + 1)) << i + 1;
    int classID;
    LocalIdentifierInFile script;
    MemLabelId label;
    opened.file->GetObjectInfo(5, classID, script, label);
    // An object that was turned into class 218 no longer has a script, which shows as file ID -1.
    // Object 7 keeps its class and so its reference.
    EXPECT_EQ(-1, script.fileID);
    opened.file->GetObjectInfo(7, classID, script, label);
    EXPECT_EQ(other, script.fileID);
}

// The same fields stored with an extra one at the end: read through the
// converting reader.
class WiderObject : public AllFieldKindsObject
{
public:
    WiderObject(MemLabelId label, ObjectCreationMode mode) : AllFieldKindsObject(label, mode) {}
    // This override and the next must name the same fields in the same order: one writes the data,
    // the other the tree by which that data is read.
    void VirtualRedirectTransfer(StreamWriteTransfer& transfer) override
    {
        AllFieldKindsObject::VirtualRedirectTransfer(transfer);
        transfer.Transfer(m_Extra, "m_Extra");
    }
    void VirtualRedirectTransfer(TypeTreeTransfer& transfer) override
    {
        // The root carries the name of the plain class, so the reader takes the tree for an older
        // or newer layout of that class.
        transfer.BeginField(CommonString(Base), "AllFieldKindsObject", this, 0);
        // Super is inherited from AllFieldKindsObject and means that class's base, so the base
        // fields are added here and m_Fields has to follow separately.
        Super::Transfer(transfer);
        transfer.Transfer(m_Fields, "m_Fields");
        transfer.Transfer(m_Extra, "m_Extra");
        transfer.EndField();
    }
    int32_t m_Extra = 12345;
};

// An object of a class that writes another layout of the same class ID,
// filled like NewAllFields.
template<class T>
T* NewStoredAs()
{
    // Object::Produce goes by class ID and would create the plain class, which shares it. The
    // object is therefore built by hand in memory of the label it is given, and needs its instance
    // ID assigned afterwards.
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemBaseObject, kAllocateOptionNone, "", __LINE__);
    T* object = new (memory) T(kMemBaseObject, kCreateDefault);
    AllocateAndAssignInstanceID(object);
    object->m_Fields.Fill();
    object->m_Fields.m_Reference = PPtr<Object>();
    object->m_Fields.m_References.clear();
    return object;
}

// Look-ups start where the last one ended: whatever the order of the
// questions, each path ID finds its own entry and a missing one none.
TEST(SerializedFile, PathIDLookupsInAnyOrder)
{
    SerializedFileWriter writer(15, false);
    writer.typeTrees = false;
    // Has a negative ID, zero, neighbours and wide gaps. The class ID is 30 plus the index, so -4
    // has 30 and 1000 has 36, and a hit on the wrong entry shows as a wrong class.
    const int64_t stored[] = {-4, 0, 1, 2, 7, 8, 1000};
    for (int i = 0; i < 7; ++i)
        writer.AddRawObject(stored[i], 30 + i, {});
    OpenedFile opened;
    OpenBytes(opened, writer.Build());
    ASSERT_EQ(0, opened.result);
    // A plain search through the stored IDs gives the expected answer independently of the file's
    // own look-up; -1 stands for a missing ID.
    auto classOf = [&stored](int64_t pathID) {
        for (int i = 0; i < 7; ++i)
            if (stored[i] == pathID)
                return 30 + i;
        return -1;
    };
    // Mixes repeats, steps both ways, jumps from end to end, and misses: -5 before the first
    // entry, 1001 after the last, 3 and 999 in gaps. A miss must not spoil the question after it.
    const int64_t questions[] = {-4, 0, 1, 2, 7, 8, 1000, 1000, 1001, 1000, 8, 3, 7, 2, 2, -5, -4, 1, 8, 0, 999, 1000, -4};
    for (int64_t pathID : questions)
    {
        EXPECT_EQ(classOf(pathID), opened.file->GetClassID(pathID)) << pathID;
        EXPECT_EQ(classOf(pathID) != -1, opened.file->HasObject(pathID)) << pathID;
    }
}

TEST(SerializedFile, AChangedLayoutIsReadByConversion)
{
    for (bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        WiderObject* wider = NewStoredAs<WiderObject>();
        SerializedFileWriter writer(15, bigEndian);
        writer.AddObject(*wider, 1);  // its tree is stored: a converting read
        OpenedFile opened;
        const std::vector<uint8_t> bytes = writer.Build();
        OpenBytes(opened, bytes);
        ASSERT_EQ(0, opened.result);

        orvex::test::LogCapture log;
        AllFieldKindsObject* read = NewAllFields(0);
        // Goes back to default fields, because NewAllFields has already filled them and a read
        // that did nothing could otherwise look right.
        read->m_Fields = orvex::test::AllFieldKinds();
        opened.file->ReadObjectData(1, 1, false, *read);
        EXPECT_TRUE(read->m_Fields == wider->m_Fields);
        EXPECT_FALSE(read->IsPersistent());
        EXPECT_EQ(0u, log.Count()) << log.AllText();  // reading fewer bytes is fine here
        // 1 records that the stored tree differs from the code's; the direct read further down
        // expects 0.
        EXPECT_EQ(1, opened.file->GetTypeRecords().at(AllFieldKindsObject::kClassID).treeMatch);

        // Untouched for a path ID the file does not hold.
        read->m_Fields.m_Int = -5;
        // Asks for a persistent object, so the flag staying false shows that the missing ID ended
        // the call before the object was touched.
        opened.file->ReadObjectData(3, 1, true, *read);
        EXPECT_EQ(-5, read->m_Fields.m_Int);
        EXPECT_FALSE(read->IsPersistent());
        DestroySingleObject(read);
        DestroySingleObject(wider);
    }
}

// The same fields stored after a list that the code no longer has: the
// converting reader steps over the list by its stored size.
class DroppedListObject : public AllFieldKindsObject
{
public:
    DroppedListObject(MemLabelId label, ObjectCreationMode mode) : AllFieldKindsObject(label, mode) {}
    void VirtualRedirectTransfer(StreamWriteTransfer& transfer) override
    {
        // Comes first so that the count of the list is the first word of the object's data, where
        // the test can overwrite it.
        transfer.Transfer(m_Dropped, "m_Dropped");
        AllFieldKindsObject::VirtualRedirectTransfer(transfer);
    }
    void VirtualRedirectTransfer(TypeTreeTransfer& transfer) override
    {
        transfer.BeginField(CommonString(Base), "AllFieldKindsObject", this, 0);
        transfer.Transfer(m_Dropped, "m_Dropped");
        Super::Transfer(transfer);
        transfer.Transfer(m_Fields, "m_Fields");
        transfer.EndField();
    }
    std::vector<std::string> m_Dropped{"one", "two", "three"};
};

TEST(SerializedFile, ADamagedCountInTheStoredSizeWalkEndsTheRead)
{
    DroppedListObject* stored = NewStoredAs<DroppedListObject>();
    // As a signed number 0xFFFFFFFF is -1. 1000 is a believable count with too few bytes behind
    // it, and 0x7FFFFFFF is so large that multiplying it by an element size would overflow 32
    // bits.
    const struct
    {
        const char* what;
        bool bigEndian;
        uint32_t count;  // stored over the list's count; 0: left as written
    } cases[] = {
        {"intact", false, 0},
        {"intact big-endian", true, 0},
        {"negative", false, 0xFFFFFFFFu},
        {"more than the bytes", false, 1000},
        {"far more", false, 0x7FFFFFFFu},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SerializedFileWriter writer(15, c.bigEndian);
        writer.AddObject(*stored, 1);
        std::vector<uint8_t> bytes = writer.Build();
        // Just the little-endian rows change the count, which suits the byte order PutLittle32
        // writes.
        if (c.count != 0)
            PutLittle32(bytes, writer.GetLayout().objectData.at(1), c.count);
        OpenedFile opened;
        OpenBytes(opened, bytes);
        // Opening succeeds even with a damaged count, since the count lies in the object's data
        // and not in the tables.
        ASSERT_EQ(0, opened.result);
        orvex::test::LogCapture log;
        AllFieldKindsObject* read = NewAllFields(0);
        read->m_Fields = orvex::test::AllFieldKinds();
        opened.file->ReadObjectData(1, 1, false, *read);
        if (c.count == 0)
        {
            // The fields after the list come out right only if the walk stepped over all three
            // strings, lengths and padding included.
            EXPECT_TRUE(read->m_Fields == stored->m_Fields);
            EXPECT_EQ(0u, log.Count()) << log.AllText();
        }
        else
        {
            // Out of bounds at the list: nothing after it is read.
            EXPECT_TRUE(read->m_Fields == orvex::test::AllFieldKinds());
            EXPECT_EQ(1u, log.CountContaining("is corrupted!")) << log.AllText();
        }
        DestroySingleObject(read);
    }
    DestroySingleObject(stored);
}

TEST(SerializedFile, DirectReadsReportEveryDifferenceInSize)
{
    for (bool bigEndian : {false, true})
    {
        AllFieldKindsObject* plain = NewAllFields(7);
        SerializedFileWriter writer(15, bigEndian);
        writer.AddObject(*plain, 1);
        std::vector<uint8_t> bytes = writer.Build();
        // Four more bytes than the object reads: grow the entry's size.
        const auto& layout = writer.GetLayout();
        // The size is the word at 12 in the entry of the only object.
        const size_t sizeField = FirstEntry(layout) + 12;
        uint32_t size;
        std::memcpy(&size, bytes.data() + sizeField, 4);
        // The object table follows the byte order of the file, unlike the header, so the size is
        // swapped on the way in and again on the way out.
        if (bigEndian)
            size = __builtin_bswap32(size);
        const uint32_t grown = bigEndian ? __builtin_bswap32(size + 4) : size + 4;
        std::memcpy(bytes.data() + sizeField, &grown, 4);
        // The claimed extra bytes must exist and the file size in the header must include them, or
        // Open would refuse the object as lying beyond the data.
        bytes.resize(bytes.size() + 4, 0);
        PutBigEndianWord(bytes, 4, static_cast<uint32_t>(bytes.size()));
        OpenedFile opened;
        OpenBytes(opened, bytes);
        ASSERT_EQ(0, opened.result);
        orvex::test::LogCapture log;
        AllFieldKindsObject* read = NewAllFields(0);
        opened.file->ReadObjectData(1, 1, true, *read);
        // The surplus is at the end, so the fields are still read correctly and the difference is
        // reported without discarding them.
        EXPECT_TRUE(read->m_Fields == plain->m_Fields);
        const std::string expected = "Mismatched serialization in the builtin class 'AllFieldKindsObject'. (Read " +
                                     std::to_string(size) + " bytes but expected " + std::to_string(size + 4) +
                                     " bytes)";
        EXPECT_EQ(1u, log.CountContaining(expected)) << log.AllText();
        EXPECT_EQ(0, opened.file->GetTypeRecords().at(AllFieldKindsObject::kClassID).treeMatch);
        DestroySingleObject(read);
        DestroySingleObject(plain);
    }
}

TEST(SerializedFile, BuiltinResourceObjectsAreHidden)
{
    AllFieldKindsObject* plain = NewAllFields(7);
    SerializedFileWriter writer(15, false);
    writer.typeTrees = false;
    // Would be refused in a file without type trees, but the built-in resources option lifts the
    // version check.
    writer.engineVersion = "1.0";
    writer.AddObject(*plain, 1);
    OpenedFile opened;
    OpenBytes(opened, writer.Build(), kSerializedFileBuiltinResources);
    ASSERT_EQ(0, opened.result);
    AllFieldKindsObject* read = NewAllFields(0);
    opened.file->ReadObjectData(1, 1, true, *read);
    // The option sets the six lowest hide flags on the object; its fields stay as stored.
    EXPECT_EQ(0x3Fu, read->GetHideFlags());
    EXPECT_TRUE(read->m_Fields == plain->m_Fields);
    DestroySingleObject(read);
    DestroySingleObject(plain);
}

TEST(SerializedFile, AStretchOfAContainer)
{
    std::vector<Object*> first;
    std::vector<Object*> second;
    // The two files differ in format and byte order, so settings carried over from one stretch to
    // the other would break the read.
    const std::vector<uint8_t> a = TwoObjects(15, false, first).Build();
    const std::vector<uint8_t> b = TwoObjects(9, true, second).Build();
    const std::string path = orvex::test::TestPath("container.bin");
    const std::vector<size_t> offsets = orvex::test::WriteContainer(path, {a, b});
    ASSERT_EQ(2u, offsets.size());
    for (size_t i = 0; i < 2; ++i)
    {
        SerializedFile* file = SerializedFile::Create();
        // With no length given, the bytes of the second file behind the first do no harm. Offsets
        // inside a file count from the start of its stretch.
        EXPECT_EQ(0, file->Open(path, nullptr, 7168, 2, 0, offsets[i], -1));
        auto* read = static_cast<AllFieldKindsObject*>(
            Object::Produce(AllFieldKindsObject::kClassID, 0, kMemBaseObject, kCreateDefault));
        file->ReadObjectData(5, 1, true, *read);
        // 200 is the seed of the object at path ID 5.
        EXPECT_EQ(200, read->m_Fields.m_Int);
        DestroySingleObject(read);
        file->Release();
    }
    // A length that cuts the stretch refuses it.
    SerializedFile* cut = SerializedFile::Create();
    // One byte less than the first file's size, so the size in its header no longer fits into the
    // stretch.
    EXPECT_EQ(-1, cut->Open(path, nullptr, 7168, 2, 0, offsets[0], static_cast<int64_t>(a.size() - 1)));
    cut->Release();
    Destroy(first);
    Destroy(second);
}
}

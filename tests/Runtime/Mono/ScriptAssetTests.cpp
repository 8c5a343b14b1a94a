/*
 * Stores script and text assets in known layouts, reads them back, and resolves scripts to their
 * classes. The structs below write their fields by hand; their bytes and type trees go to a real
 * MonoScript or TextAsset through the readers, and the getters are compared with what was put in.
 * Current layouts are also written out again and must give the same bytes, while older ones must
 * fill in or keep what they lack. The other tests take a MonoScript through Init, the load
 * callbacks and the class look-up, using classes added at run time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/TransferRoundTrip.h"

namespace script_asset_tests
{
using namespace script_tests;
using namespace orvex::test;

class ScriptAssetTest : public ScriptTest
{
};

using namespace std::string_literals;

// The stored layout of a script asset, field by field as the format gives it.
struct StoredScript
{
    // Declared under the asset's type name, not the struct's, because the root node of this tree
    // is compared with that of a real MonoScript.
    DECLARE_SERIALIZE(MonoScript)
    std::string name = "Runner asset";
    int32_t executionOrder = -150;
    Hash128 propertiesHash{0x0123456789abcdefull, 0xfedcba9876543210ull};
    // Seven characters with a null in the middle. The s suffix keeps all of them; a plain literal
    // would end at "Run", and a reader that stops at a null would go unnoticed.
    std::string className = "Run\0ner"s;
    std::string nameSpace = "Game.AI";
    std::string assemblyName = "Assembly-CSharp.dll";
    bool editorScript = true;
};
template<class TransferFunction>
void StoredScript::Transfer(TransferFunction& transfer)
{
    // The version, the order of the calls and the meta flags all end up in the tree that Nodes
    // prints, so a change to any of them here breaks the comparison with the real asset.
    transfer.SetVersion(4);
    transfer.Transfer(name, "m_Name", kHideInEditorMask);
    transfer.Transfer(executionOrder, "m_ExecutionOrder", 16);
    transfer.Transfer(propertiesHash, "m_PropertiesHash", 16);
    transfer.Transfer(className, "m_ClassName", 16);
    transfer.Transfer(nameSpace, "m_Namespace", 16);
    transfer.Transfer(assemblyName, "m_AssemblyName", 16);
    transfer.Transfer(editorScript, "m_IsEditorScript", kHideInEditorMask);
}

// A script asset stored before assemblies had file names.
struct FirstScript
{
    DECLARE_SERIALIZE(MonoScript)
    std::string className = "Runner";
    std::string nameSpace = "Old";
    // Left empty here; the test fills it in for each row before writing.
    std::string identifier;
};
template<class TransferFunction>
void FirstScript::Transfer(TransferFunction& transfer)
{
    // Version 1 has an assembly identifier where version 4 has a file name, and it stores no
    // execution order, hash or editor flag.
    transfer.SetVersion(1);
    std::string name;
    transfer.Transfer(name, "m_Name");
    transfer.Transfer(className, "m_ClassName");
    transfer.Transfer(nameSpace, "m_Namespace");
    transfer.Transfer(identifier, "m_AssemblyIdentifier");
}

// A text asset stored without its path.
struct PathlessText
{
    DECLARE_SERIALIZE(TextAsset)
    std::string script = "a\0b"s;
};
template<class TransferFunction>
void PathlessText::Transfer(TransferFunction& transfer)
{
    std::string name = "notes";
    transfer.Transfer(name, "m_Name");
    // The tree ends with this field. Without an m_PathName node the reader has nothing to put into
    // the asset's path.
    transfer.Transfer(script, "m_Script");
}

// Each node as (depth, array, type, field, size, meta flags, version).
std::vector<std::string> Nodes(const TypeTree& tree)
{
    std::vector<std::string> nodes;
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TypeTreeIterator it(&tree, i);
        // An array node at depth 2 begins with "2 [] ", any other node at that depth with "2 ".
        nodes.push_back(std::to_string(it->m_Depth) + (it->m_IsArray ? " [] " : " ") + it.GetTypeName() + " " +
                        it.GetFieldName() + " " + std::to_string(it->m_ByteSize) + " " +
                        std::to_string(it->m_MetaFlags) + " v" + std::to_string(it->m_Version));
    }
    return nodes;
}

// The root's fields as "type name flags", the flags without the alignment marks.
std::vector<std::string> Fields(const TypeTree& tree)
{
    std::vector<std::string> fields;
    // Goes over the direct children only, so the nodes below a string field do not show up.
    for (TypeTreeIterator it = tree.Root().FirstChild(); !it.IsNull(); it = it.NextSibling())
    {
        // Sixteen bytes are enough: "0x", at most eight hex digits of a 32-bit value and the
        // terminator take eleven.
        char flags[16];
        std::snprintf(flags, sizeof(flags), "0x%x", it->m_MetaFlags & ~(kAlignBytesFlag | kAnyChildUsesAlignBytesFlag));
        fields.push_back(std::string(it.GetTypeName()) + " " + it.GetFieldName() + " " + flags);
    }
    return fields;
}

// Counts the object references that a transfer reports. Each id is returned unchanged, so the
// visit alters nothing in the asset.
struct NoReferences : GenerateIDFunctor
{
    InstanceID GenerateInstanceID(InstanceID id, TransferMetaFlags) override
    {
        ++visits;
        return id;
    }
    int visits = 0;
};

TEST_F(ScriptAssetTest, AScriptAssetHasItsStoredLayoutInEveryBackend)
{
    StoredScript stored;
    const dynamic_array<uint8_t> bytes = WriteValueBytes(stored);
    const TypeTree tree = ValueTypeTree(stored);
    // A default asset whose values differ from the stored ones; only the shape of its tree
    // matters.
    ScopedObject<MonoScript> probe;
    EXPECT_EQ(Nodes(tree), Nodes(ObjectTypeTree(*probe))) << "no text asset fields, meta flags 16 and 1";
    // Each reader gets the same bytes and tree and starts from a fresh asset, so no value can be
    // left over from the reader before.
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<MonoScript> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_STREQ("Runner asset", read->GetName());
        EXPECT_EQ(-150, read->GetExecutionOrder());
        EXPECT_EQ(stored.propertiesHash, read->GetPropertiesHash());
        EXPECT_EQ(stored.className, read->GetScriptClassName());
        EXPECT_EQ("Game.AI", read->GetNameSpace());
        EXPECT_EQ("Assembly-CSharp.dll", read->GetAssemblyName());
        EXPECT_TRUE(read->IsEditorScript());
        EXPECT_TRUE(read->GetScriptText().empty());
        EXPECT_EQ(nullptr, read->GetScriptCache()) << "reading alone resolves nothing";
        NoReferences visitor;
        // The visit goes through the same transfer code as reading and writing. A count of 0 means
        // that a script asset holds no references to other objects.
        PPtrVisitTransfer visit(visitor, true);
        read->VirtualRedirectTransfer(visit);
        EXPECT_EQ(0, visitor.visits);
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        // Stops the test on a size mismatch, since memcmp below would otherwise read past the end
        // of the shorter buffer.
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
    }
}

TEST_F(ScriptAssetTest, AFirstVersionScriptRewritesItsAssemblyIdentifier)
{
    struct Row
    {
        const char* identifier;
        const char* assemblyName;
        const char* nameSpace;
    };
    // The two special identifiers become the engine's own file names and also replace the stored
    // namespace "Old". Any other identifier gets "Assembly - " in front and ".dll" behind, so
    // "Game" becomes "Assembly - Game.dll" and the namespace stays. The row with "%s%n" would come
    // out garbled if the identifier were ever used as a format string.
    const Row rows[] = {
        {"Orvex Engine Special", "OrvexEngine.dll", "OrvexEngine"},
        {"Orvex Editor Special", "OrvexEditor.dll", "OrvexEditor"},
        {"Game", "Assembly - Game.dll", "Old"},
        {"%s%n", "Assembly - %s%n.dll", "Old"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.identifier);
        FirstScript stored;
        stored.identifier = row.identifier;
        ScopedObject<MonoScript> read;
        ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
        EXPECT_EQ(row.assemblyName, read->GetAssemblyName());
        EXPECT_EQ(row.nameSpace, read->GetNameSpace());
        EXPECT_EQ("Runner", read->GetScriptClassName());
    }
}

TEST_F(ScriptAssetTest, AScriptResolvesItsClassAfterLoadingUnlessTheModeSaysNot)
{
    ScriptingClassPtr klass = AddScript("Resolved", nullptr, 0, "Game.AI");
    MonoScript* script = static_cast<MonoScript*>(Object::Produce(MonoScript::kClassID, 0, kMemBaseObject,
                                                                  kCreateDefault));
    // Init only records the names. The kind stays "not initialized" until a load callback resolves
    // the class.
    script->Init("", "Resolved", "Game.AI", kScripts, false);
    EXPECT_EQ("Game.AI.Resolved", script->GetScriptFullClassName());
    EXPECT_EQ(kScriptKindNotInitialized, script->GetScriptType());
    // On the main thread mode 2 leaves the script unresolved, while mode 0 resolves it and makes
    // it known to the manager under its class.
    script->OnAfterLoad(2);
    EXPECT_EQ(nullptr, script->GetScriptCache());
    script->OnAfterLoad(0);
    EXPECT_EQ(klass, script->GetClass());
    EXPECT_EQ(kScriptKindBehaviour, script->GetScriptType());
    EXPECT_EQ(script, Manager().FindScriptForClass(klass));

    // Off the main thread the read leaves the resolution to OnAfterLoad,
    // which then resolves whatever its mode.
    MonoScript* loaded = static_cast<MonoScript*>(Object::Produce(MonoScript::kClassID, 0, kMemBaseObject,
                                                                  kCreateDefault));
    loaded->Init("", "Resolved", "Game.AI", kScripts, false);
    // Joined at once, so the checks that follow never run at the same time as the worker.
    std::thread([loaded] { loaded->OnAfterLoadThreaded(); }).join();
    EXPECT_EQ(nullptr, loaded->GetScriptCache());
    loaded->OnAfterLoad(2);
    EXPECT_EQ(script->GetScriptCache(), loaded->GetScriptCache()) << "one cache per class";
    // A second call on a script that is already resolved must leave its class in place.
    loaded->OnAfterLoad(2);
    EXPECT_EQ(klass, loaded->GetClass());

    // A class that is not there: a cache that records it; the global
    // namespace gives no leading dot.
    script->Init("", "Nowhere", "", kScripts, false);
    EXPECT_EQ("Nowhere", script->GetScriptFullClassName());
    // The script was resolved before, so this also shows that the result for the new name replaces
    // the old one. A missing class still gets a cache; to learn whether there is a class, look at
    // GetClass and not at the cache pointer.
    script->OnAfterLoad(4);
    EXPECT_EQ(kScriptKindMissing, script->GetScriptType());
    EXPECT_EQ(nullptr, script->GetClass());
    ASSERT_NE(nullptr, script->GetScriptCache());
    // Produce hands back plain pointers that no ScopedObject owns, so the test destroys them
    // itself.
    DestroySingleObject(script);
    DestroySingleObject(loaded);
}

TEST_F(ScriptAssetTest, AScriptMadeForAClassIsResolvedAndRegistered)
{
    ScriptingClassPtr klass = AddScript("Made");
    // No load callback is called here: the script comes back with its class, kind and registration
    // already set.
    MonoScript* script = CreateMonoScriptForClass(klass);
    ASSERT_NE(nullptr, script);
    EXPECT_NE(0, script->GetInstanceID());
    EXPECT_EQ("Made", script->GetScriptClassName());
    EXPECT_EQ("", script->GetNameSpace());
    EXPECT_EQ("TestScripts.dll", script->GetAssemblyName());
    EXPECT_FALSE(script->IsEditorScript());
    EXPECT_EQ(klass, script->GetClass());
    EXPECT_EQ(kScriptKindBehaviour, script->GetScriptType());
    EXPECT_EQ(script, Manager().FindScriptByClassName("Made"));
    // An image named without its extension gets ".dll".
    ScriptingClassPtr plugin = AddTestClass("Plugins", "", "Made", EngineClass("MonoBehaviour"));
    // This class shares its name and its empty namespace with the first one, and differs only in
    // its image.
    MonoScript* other = CreateMonoScriptForClass(plugin);
    EXPECT_EQ("Plugins.dll", other->GetAssemblyName());
    EXPECT_EQ(klass, other->GetClass()) << "the look-up goes by the manager's assemblies, not the one named";
    DestroySingleObject(script);
    DestroySingleObject(other);
}

TEST_F(ScriptAssetTest, ATextAssetKeepsItsBytesAndAnOlderLayoutKeepsTheMissingPath)
{
    ScopedObject<TextAsset> fresh;
    const dynamic_array<uint8_t> empty = WriteObjectBytes(*fresh);
    // Each empty string is a four-byte length of 0 with no characters after it, so three of them
    // make 12 zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(12, 0), std::vector<uint8_t>(empty.begin(), empty.end()))
        << "name, text and path: three empty strings";
    EXPECT_EQ("", fresh->GetScriptClassName());
    const TypeTree freshTree = ObjectTypeTree(*fresh);
    EXPECT_STREQ("TextAsset", freshTree.Root().GetTypeName());
    // The text carries one flag more than the name and the path, which have only the flag 1.
    EXPECT_EQ((std::vector<std::string>{"string m_Name 0x1", "string m_Script 0x4000001", "string m_PathName 0x1"}),
              Fields(freshTree));

    ScopedObject<TextAsset> written;
    written->SetName("notes");
    // A longer text goes in first, so that any of it left behind by the shorter one would show up
    // in the comparison.
    EXPECT_TRUE(written->SetScriptText("first, longer text", true));
    // Nine bytes, with nulls at the start, in the middle and at the end and a byte that is not
    // valid UTF-8. The text has to be handled by its length and without conversion.
    const std::string content = "\0bytes\0\xff\0"s;
    EXPECT_TRUE(written->SetScriptText(content));
    written->SetPathName("Assets/notes.bytes");
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*written);
    const TypeTree tree = ObjectTypeTree(*written);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<TextAsset> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_STREQ("notes", read->GetName());
        EXPECT_EQ(content, read->GetScriptText());
        EXPECT_EQ("Assets/notes.bytes", read->GetPathName());
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
    }

    PathlessText pathless;
    ScopedObject<TextAsset> older;
    // Set before the read: the stored data has no path, so the value found afterwards can only be
    // this one.
    older->SetPathName("kept");
    ASSERT_TRUE(ReadObjectBytes(*older, WriteValueBytes(pathless), ValueTypeTree(pathless), Reader::Converting));
    EXPECT_EQ(pathless.script, older->GetScriptText());
    EXPECT_EQ("kept", older->GetPathName());
}
}

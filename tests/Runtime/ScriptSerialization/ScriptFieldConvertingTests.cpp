// Reading script data stored by an older layout of its class, and visiting
// the references script fields hold.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "tests/Runtime/ScriptSerialization/ScriptFieldTestFixture.h"
#include "tests/support/LogCapture.h"

namespace script_field_tests
{
namespace
{
// Writes a script object with one class layout, reads the bytes back into another layout through
// the converting reader, and checks which fields convert, keep their value or end empty. Stored
// data is a pair of bytes and a type tree; several tests alter the tree after it was made, so that
// the same bytes pose as older or incomplete data. Fields of the receiving object are often preset
// to a value that is not in the data, which tells "left alone" from "read as zero". The last test
// runs PPtrVisitTransfer over an object, first collecting its references and then replacing them.
TypeTreeIterator FindNode(const TypeTree& tree, const char* name)
{
    // The first match in node order wins, at whatever depth it lies, so a name searched for should
    // not occur earlier in the tree with another meaning.
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (std::strcmp(TypeTreeIterator(&tree, i).GetFieldName(), name) == 0)
            return TypeTreeIterator(&tree, i);
    // A default iterator is the "not found" answer; it has to be tested with IsNull before it is
    // used to index a node.
    return TypeTreeIterator();
}

// Copies the values as raw bytes with sizeof(T) as the element stride, so T must have the very
// size of the element class's storage: int32_t for Int32, an object pointer for a class.
template<class T>
ScriptingArrayPtr Values(ScriptingClassPtr element, std::initializer_list<T> values)
{
    ScriptingArrayPtr array = ScriptingArrayNew(element, 0, static_cast<int64_t>(values.size()));
    int i = 0;
    for (const T& value : values)
        std::memcpy(ScriptingArrayElementAddress(array, i++, sizeof(T)), &value, sizeof(T));
    return array;
}

// The counterpart of Values, under the same condition on T. The index is not checked here, so the
// tests check the array's length first.
template<class T>
T Element(ScriptingArrayPtr array, int index)
{
    T value;
    std::memcpy(&value, ScriptingArrayElementAddress(array, index, sizeof(T)), sizeof(T));
    return value;
}

// Records every reference it is shown with its meta flags; answers the
// replacement of its table, else the reference itself.
class RecordingFunctor : public GenerateIDFunctor
{
public:
    InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) override
    {
        // Records the reference as it was shown, before any replacement, so the list holds the old
        // IDs even on a remapping visit. Null references (0) and repeats are recorded too.
        seen.emplace_back(instanceID, metaFlags);
        auto found = remap.find(instanceID);
        return found != remap.end() ? found->second : instanceID;
    }
    std::vector<std::pair<InstanceID, uint32_t>> seen;
    std::map<InstanceID, InstanceID> remap;
};
}

TEST_F(ScriptFieldTest, AnOlderLayoutIsReadByNameWithConversions)
{
    // The renaming is registered through a static initializer, so it happens once per process even
    // if the test is run repeatedly.
    static bool renamed = (RegisterRenamedField("Upgraded", "oldName", "newName"), true);
    (void)renamed;
    ScriptingObjectPtr old = New(classes->upgradedV1);
    Set<int32_t>(old, "count", 7);
    Set<float>(old, "ratio", 2.5f);
    Set<int32_t>(old, "oldName", 42);
    Set(old, "text", ScriptingStringNew("kept"));
    Set<int32_t>(old, "dropped", 9);
    Set<uint32_t>(old, "mask", 0x21);
    Set(old, "values", Values<int32_t>(&mrt::kInt32Class, {1, -2, 3}));
    // The bytes are written before the tree is altered below: only the description of "mask"
    // becomes older, the stored value stays 0x21.
    const dynamic_array<uint8_t> written = Write(old);
    TypeTree tree = Tree(old);
    // The mask as a version-1 "BitField" stored it.
    const TypeTreeIterator mask = FindNode(tree, "mask");
    ASSERT_FALSE(mask.IsNull());
    // The version lives on the tree node, so changing it there is enough to make the reader treat
    // the value as the old form.
    tree.GetNode(mask).m_Version = 1;

    ScriptingObjectPtr now = New(classes->upgradedV2);
    // "ratio" is stored as the float 2.5 but is an int in this class, and "added" is not stored at
    // all. Presetting both to something other than zero shows that they are left alone and not
    // cleared.
    Set<int32_t>(now, "ratio", 11);
    Set<int32_t>(now, "added", 5);
    // The read succeeds although "ratio" cannot be converted and "dropped" has no field to go to;
    // neither counts as damage.
    ASSERT_TRUE(Read(now, written, tree, Reader::Converting));
    EXPECT_EQ(7.0f, Get<float>(now, "count"));
    EXPECT_EQ(11, Get<int32_t>(now, "ratio"));  // no conversion from float to int
    EXPECT_EQ(42, Get<int32_t>(now, "newName"));
    EXPECT_EQ("kept", ScriptingStringToUTF8(Get<ScriptingStringPtr>(now, "text")));
    EXPECT_EQ(5, Get<int32_t>(now, "added"));
    // The lower half is the stored 0x21; converting from version 1 sets the upper sixteen bits.
    EXPECT_EQ(0xffff0021u, Get<uint32_t>(now, "mask"));
    ScriptingArrayPtr values = Get<ScriptingArrayPtr>(now, "values");
    ASSERT_EQ(3u, ScriptingArrayLength(values));
    // Array elements are converted one by one like single fields, here from int to float with the
    // sign kept.
    EXPECT_EQ(-2.0f, Element<float>(values, 1));
}

// Each case stores one field "v" of one type and reads it into a class of the same name whose "v"
// has another type.
TEST_F(ScriptFieldTest, StoredTypesConvertAsTheTableSays)
{
    struct Case
    {
        ScriptingClassPtr stored;
        uint64_t storedValue;
        ScriptingClassPtr read;
        uint64_t expected;
    };
    // Narrowing keeps the low bytes: 0x100000001 read into a signed byte gives 1. Widening follows
    // the stored type's sign: 0xfffe is -2 as an Int16 and fills the upper bytes with ones, while
    // as a UInt16 it stays 0xfffe.
    const Case cases[] = {
        {&mrt::kUInt64Class, 0x100000001ull, &mrt::kSByteClass, 1},
        {&mrt::kUInt64Class, 0x100000001ull, &mrt::kBooleanClass, 1},
        {&mrt::kInt16Class, 0xfffe, &mrt::kUInt64Class, 0xfffffffffffffffeull},
        {&mrt::kUInt16Class, 0xfffe, &mrt::kUInt64Class, 0xfffe},
        {&mrt::kByteClass, 0xff, &mrt::kInt32Class, 0xff},
        // A stored long converts into nothing: the field keeps its value.
        {&mrt::kInt64Class, 3, &mrt::kInt32Class, 0x55},
        {&mrt::kBooleanClass, 1, &mrt::kByteClass, 1},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // A name of its own for every case, shared by the stored and the reading class, so the two
        // count as layouts of one class and the cases do not mix.
        const std::string name = "Convert" + std::to_string(index++);
        ScriptingObjectPtr stored = New(Script(name.c_str(), {{"v", TypeOf(c.stored)}}));
        // Copies just as many bytes as the stored type occupies, which on a little-endian machine
        // are the low ones of the 64-bit value.
        std::memcpy(reinterpret_cast<char*>(stored) + ScriptingFieldGetOffset(FieldOf(stored->klass, "v")),
                    &c.storedValue, ScriptingClassGetStorageSize(c.stored));
        ScriptingObjectPtr read = New(Script(name.c_str(), {{"v", TypeOf(c.read)}}));
        // A marker that a conversion overwrites. The case of the stored long expects 0x55 back,
        // which proves that the field was not touched.
        uint64_t before = 0x55;
        std::memcpy(reinterpret_cast<char*>(read) + ScriptingFieldGetOffset(FieldOf(read->klass, "v")), &before,
                    ScriptingClassGetStorageSize(c.read));
        ASSERT_TRUE(Read(read, Write(stored), Tree(stored), Reader::Converting)) << name;
        // Cleared first, because the copy fills in only the bytes of the read type; the rest must
        // be zero for the 64-bit comparison to hold.
        uint64_t value = 0;
        std::memcpy(&value, reinterpret_cast<char*>(read) + ScriptingFieldGetOffset(FieldOf(read->klass, "v")),
                    ScriptingClassGetStorageSize(c.read));
        EXPECT_EQ(c.expected, value) << name;
    }
    // Ints stored read into floats convert; floats stored leave ints zero.
    ScriptingObjectPtr floats = New(Script("FloatsStored", {{"v", ArrayType(&mrt::kSingleClass)}}));
    Set(floats, "v", Values<float>(&mrt::kSingleClass, {1.5f, 2.5f, 3.5f}));
    ScriptingObjectPtr ints = New(Script("FloatsStored", {{"v", ArrayType(&mrt::kInt32Class)}}));
    ASSERT_TRUE(Read(ints, Write(floats), Tree(floats), Reader::Converting));
    // The length is taken over from the data even though no element converts, so the new array has
    // three elements that keep their initial 0. A single field would have kept its old value
    // instead.
    ASSERT_EQ(3u, ScriptingArrayLength(Get<ScriptingArrayPtr>(ints, "v")));
    EXPECT_EQ(0, Element<int32_t>(Get<ScriptingArrayPtr>(ints, "v"), 2));
}

TEST_F(ScriptFieldTest, MissingFieldsAndMembersKeepTheirValues)
{
    const ScriptFieldEngineClasses& e = classes->engine;
    // "other" has no counterpart in the reading class, so its bytes have to be passed over as
    // well.
    ScriptingObjectPtr stored = New(Script("Partial", {{"v", TypeOf(e.vector3)}, {"other", ArrayType(&mrt::kInt32Class)}}));
    const float xyz[3] = {1, 2, 3};
    Set(stored, "v", xyz);
    TypeTree tree = Tree(stored);
    // The stored vector lacks "z": rename the node so the lookup misses it.
    tree.SetFieldName(FindNode(tree, "z"), "zz");

    ScriptingClassPtr readClass = Script("Partial", {{"v", TypeOf(e.vector3)},
                                                     {"nested", TypeOf(classes->nested)},
                                                     {"list", ListType(&mrt::kInt32Class)},
                                                     {"array", ArrayType(&mrt::kInt32Class)}});
    ScriptingObjectPtr read = New(readClass);
    // The 9 in "z" is the value expected to survive, while the zeros in "x" and "y" are replaced
    // by the stored 1 and 2.
    const float before[3] = {0, 0, 9};
    Set(read, "v", before);
    ASSERT_TRUE(Read(read, Write(stored), tree, Reader::Converting));
    const Vector3f v = Get<Vector3f>(read, "v");
    EXPECT_EQ(1.0f, v.x);
    EXPECT_EQ(2.0f, v.y);
    EXPECT_EQ(9.0f, v.z);
    // Absent from the data: a null nested field gains an object, a null list
    // an empty list; a null array stays null.
    EXPECT_NE(nullptr, Get<ScriptingObjectPtr>(read, "nested"));
    EXPECT_NE(nullptr, Get<ScriptingObjectPtr>(read, "list"));
    EXPECT_EQ(nullptr, Get<ScriptingArrayPtr>(read, "array"));
}

// A stored "Array" without "size" or "data" ends empty and the fields after
// it are read where they are.
TEST_F(ScriptFieldTest, AStoredArrayWithoutSizeOrDataEndsEmpty)
{
    for (const char* missing : {"size", "data"})
    {
        ScriptingClassPtr klass = Script("Hollow", {{"values", ArrayType(&mrt::kInt32Class)},
                                                    {"items", ArrayType(classes->nested)},
                                                    {"after", TypeOf(&mrt::kInt32Class)}});
        ScriptingObjectPtr source = New(klass);
        Set(source, "values", Values<int32_t>(&mrt::kInt32Class, {5, 6}));
        // An array of class objects next to the int array, so that passing over the stored bytes
        // is tried with elements of varying size too.
        Set(source, "items", Values<ScriptingObjectPtr>(classes->nested, {NewConstructed(classes->nested)}));
        Set<int32_t>(source, "after", 31);
        TypeTree tree = Tree(source);
        // Renames every node of that name, which covers both arrays and not just the first one
        // found.
        for (size_t i = 0; i < tree.GetNodeCount(); ++i)
            if (std::strcmp(TypeTreeIterator(&tree, i).GetFieldName(), missing) == 0)
                tree.SetFieldName(TypeTreeIterator(&tree, i), "other");
        ScriptingObjectPtr read = New(klass);
        // Two elements are put in beforehand, so a length of 0 after the read shows that the array
        // was replaced and not merely left as it was.
        Set(read, "values", Values<int32_t>(&mrt::kInt32Class, {1, 2}));
        ASSERT_TRUE(Read(read, Write(source), tree, Reader::Converting)) << missing;
        ASSERT_NE(nullptr, Get<ScriptingArrayPtr>(read, "values")) << missing;
        EXPECT_EQ(0u, ScriptingArrayLength(Get<ScriptingArrayPtr>(read, "values"))) << missing;
        // "after" is stored behind both arrays, so 31 comes out only if the reader still found its
        // place past their contents.
        EXPECT_EQ(31, Get<int32_t>(read, "after")) << missing;
    }
}

// A stored object of 100k fields the class does not know, read through the
// converting read by a class whose fields sit before, among and after them,
// out of order, renamed and missing. Every walk over the stored tree is
// charged against a budget linear in the object's bytes and nodes, past
// which the object counts as damaged: the read succeeding shows that the
// lookups cost linear, not quadratic, time.
TEST_F(ScriptFieldTest, AStoredNodeOfManyChildrenIsReadInLinearTime)
{
    // Registered for the class name "Wide", that of the reading class; the class that writes the
    // data is called "WideSource".
    static bool renamed = (RegisterRenamedField("Wide", "oldName", "newName"), true);
    (void)renamed;
    ScriptingObjectPtr source = New(Script("WideSource", {{"first", TypeOf(&mrt::kInt32Class)},
                                                          {"pad", TypeOf(&mrt::kInt32Class)},
                                                          {"padText", TypeOf(&mrt::kStringClass)},
                                                          {"text", TypeOf(&mrt::kStringClass)},
                                                          {"oldName", TypeOf(&mrt::kInt32Class)},
                                                          {"tail", TypeOf(&mrt::kInt32Class)}}));
    Set<int32_t>(source, "first", 11);
    Set(source, "padText", ScriptingStringNew("ab"));
    Set(source, "text", ScriptingStringNew("kept"));
    Set<int32_t>(source, "oldName", 42);
    Set<int32_t>(source, "tail", 99);
    const TypeTree model = Tree(source);
    const dynamic_array<uint8_t> modelBytes = Write(source);
    // first 0-4, pad 4-8, padText 8-16 (count, "ab", padding), the rest after.
    ASSERT_EQ(32u, modelBytes.size());
    const TypeTreeIterator pad = FindNode(model, "pad");
    const TypeTreeIterator text = FindNode(model, "text");

    // The model's nodes from..to (exclusive) appended, the first renamed.
    TypeTree tree(model);
    // Cuts the copied tree off just before "pad", leaving the root and "first"; the repeated pairs
    // and then the tail of the model are appended to that.
    tree.Nodes().resize_uninitialized(pad.GetIndex());
    // Only the first node of the range gets the new name; the nodes under it keep theirs, so a
    // copied string still looks like a string. A null name leaves the whole range as it is.
    auto append = [&](size_t from, size_t to, const char* name) {
        const size_t at = tree.GetNodeCount();
        for (size_t i = from; i < to; ++i)
            tree.Nodes().push_back(model.GetNode(i));
        if (name != nullptr)
            tree.SetFieldName(TypeTreeIterator(&tree, at), name);
    };
    dynamic_array<uint8_t> bytes;
    bytes.insert(bytes.end(), modelBytes.begin(), modelBytes.begin() + 4);
    constexpr int kPairs = 50000;
    for (int i = 0; i < kPairs; ++i)
    {
        const std::string index = std::to_string(i);
        append(pad.GetIndex(), pad.GetIndex() + 1, ("pad" + index).c_str());
        // A string takes several nodes, so the range runs up to the start of "text", whereas "pad"
        // is a single node.
        append(pad.GetIndex() + 1, text.GetIndex(), ("padText" + index).c_str());
        // Bytes 4 to 16 hold one "pad" and one "padText". They are added in step with the two
        // nodes above, as the tree and the bytes must describe the same sequence.
        bytes.insert(bytes.end(), modelBytes.begin() + 4, modelBytes.begin() + 16);
    }
    append(text.GetIndex(), model.GetNodeCount(), nullptr);
    bytes.insert(bytes.end(), modelBytes.begin() + 16, modelBytes.end());
    // The 100000 padding fields plus "first", "text", "oldName" and "tail": had an appended node
    // landed at a wrong level, this count would be off.
    ASSERT_EQ(2 * kPairs + 4, static_cast<int>(tree.Root().ChildCount()));

    // "tail" is asked for first although it is stored last, so the lookup has to pass all the
    // padding and then find "first" near the start again.
    ScriptingObjectPtr read = New(Script("Wide", {{"tail", TypeOf(&mrt::kInt32Class)},
                                                  {"first", TypeOf(&mrt::kInt32Class)},
                                                  {"missing", TypeOf(&mrt::kInt32Class)},
                                                  {"text", TypeOf(&mrt::kStringClass)},
                                                  {"newName", TypeOf(&mrt::kInt32Class)}}));
    // Not in the data: the search for it must fail without a costly walk, and the 5 must still be
    // there afterwards.
    Set<int32_t>(read, "missing", 5);
    ASSERT_TRUE(ReadAsGiven(read, bytes, tree, Reader::Converting));
    EXPECT_EQ(99, Get<int32_t>(read, "tail"));
    EXPECT_EQ(11, Get<int32_t>(read, "first"));
    EXPECT_EQ(5, Get<int32_t>(read, "missing"));
    EXPECT_EQ("kept", ScriptingStringToUTF8(Get<ScriptingStringPtr>(read, "text")));
    EXPECT_EQ(42, Get<int32_t>(read, "newName"));
}

TEST_F(ScriptFieldTest, VisitsCollectAndRemapEveryReference)
{
    ScopedObject<GameObject> first, second, replacement;
    const InstanceID a = first->GetInstanceID(), b = second->GetInstanceID(), r = replacement->GetInstanceID();
    ScriptingClassPtr klass = Script("Referrer", {{"one", TypeOf(classes->gameObject)},
                                                  {"none", TypeOf(classes->gameObject)},
                                                  {"many", ArrayType(classes->gameObject)},
                                                  {"nullMany", ArrayType(classes->gameObject)},
                                                  {"inner", TypeOf(classes->nested)},
                                                  {"style", TypeOf(classes->engine.guiStyle)},
                                                  {"count", TypeOf(&mrt::kInt32Class)}});
    ScriptingObjectPtr object = New(klass);
    Set(object, "one", GetScriptingWrapper(first.object));
    // The null in the middle must be visited as well and must keep its place between the two
    // others.
    Set(object, "many", Values<ScriptingObjectPtr>(classes->gameObject,
                                                   {GetScriptingWrapper(second.object), nullptr,
                                                    GetScriptingWrapper(first.object)}));
    ScriptingObjectPtr inner = NewConstructed(classes->nested);
    Set(inner, "target", GetScriptingWrapper(second.object));
    Set(object, "inner", inner);

    // Collecting: the nine references of the null style (all 0), read-only.
    {
        RecordingFunctor collect;
        PPtrVisitTransfer visitor(collect, false);
        // The call record is shared between tests, so it is emptied to make the check for a single
        // "GUIStyle.After" meaningful.
        ScriptFieldCalls().clear();
        // Passes no script cache here; the remapping visit below passes one, so the two calls
        // cover both ways.
        TransferScriptData(visitor, object, klass, nullptr);
        std::vector<InstanceID> ids;
        for (const auto& [id, flags] : collect.seen)
        {
            ids.push_back(id);
            EXPECT_NE(0u, flags & kPlainEditorMask);
        }
        // In field order: "one" gives a, "none" 0, "many" b, 0, a, "inner" b through its target,
        // and the style nine zeros. The null array contributes nothing.
        EXPECT_EQ((std::vector<InstanceID>{a, 0, b, 0, a, b, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ids);
        // A read-only visit leaves a null array alone, but the style gains its wrapper.
        EXPECT_EQ(nullptr, Get<ScriptingArrayPtr>(object, "nullMany"));
        // The wrapper made here is needed further down, where a background is set on the style's
        // native object before the second visit.
        EXPECT_NE(nullptr, Get<ScriptingObjectPtr>(object, "style"));
        EXPECT_EQ(std::vector<std::string>{"GUIStyle.After"}, ScriptFieldCalls());
    }
    // Remapping writes the replacements back, into the style too.
    NativeOf<GUIStyle>(Get<ScriptingObjectPtr>(object, "style"))->m_States[3].m_Background = PPtr<Texture>(a);
    RecordingFunctor remap;
    // One live replacement and one removal: a becomes r, while b becomes 0, which has to arrive in
    // the script field as null.
    remap.remap = {{a, r}, {b, 0}};
    // The second argument makes the visit write back what the functor answers; with false, as
    // above, the answers are not stored.
    PPtrVisitTransfer visitor(remap, true);
    ScopedFieldCache cache(klass);
    TransferScriptData(visitor, object, klass, cache.Get());
    EXPECT_EQ(GetScriptingWrapper(replacement.object), Get<ScriptingObjectPtr>(object, "one"));
    ScriptingArrayPtr many = Get<ScriptingArrayPtr>(object, "many");
    // This element held b, so it is now null; the last one held a and now refers to the
    // replacement.
    EXPECT_EQ(nullptr, ScriptingArrayGetRef(many, 0));
    EXPECT_EQ(GetScriptingWrapper(replacement.object), ScriptingArrayGetRef(many, 2));
    EXPECT_EQ(nullptr, Get<ScriptingObjectPtr>(inner, "target"));
    // A writing visit leaves an empty array where the field was null, in contrast to the read-only
    // visit above.
    ASSERT_NE(nullptr, Get<ScriptingArrayPtr>(object, "nullMany"));
    EXPECT_EQ(0u, ScriptingArrayLength(Get<ScriptingArrayPtr>(object, "nullMany")));
    EXPECT_EQ(r, NativeOf<GUIStyle>(Get<ScriptingObjectPtr>(object, "style"))->m_States[3].m_Background.GetInstanceID());
    // The nested reference saw its own flags over the nested field's.
    for (const auto& [id, flags] : remap.seen)
        EXPECT_NE(0u, flags & kPlainEditorMask);
}
}

// Writing and the three reads of script fields agree on every field kind;
// arrays and lists are reused only as the rules say; callbacks and
// constructors run where they should; damaged counts stop a read cleanly.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "tests/Runtime/ScriptSerialization/ScriptFieldTestFixture.h"
#include "tests/support/LogCapture.h"

namespace script_field_tests
{
namespace
{
// T must be as large as the element class's storage size: slots are spaced by the storage size,
// while sizeof(T) bytes are copied into each. That is why bools are passed as uint8_t or bool and
// chars as uint16_t. For classes and strings the values are the references themselves, and null is
// allowed.
template<class T>
ScriptingArrayPtr ArrayOfValues(ScriptingClassPtr element, std::initializer_list<T> values)
{
    ScriptingArrayPtr array = ScriptingArrayNew(element, 0, static_cast<int64_t>(values.size()));
    int i = 0;
    for (const T& value : values)
        std::memcpy(ScriptingArrayElementAddress(array, i++, ScriptingClassGetStorageSize(element)), &value,
                    sizeof(T));
    return array;
}

// The size is given apart from the items so that a list can have spare room: an array of four with
// size 3 is a list of three elements whose fourth slot is not part of it. The size must not exceed
// the array's length.
ScriptingObjectPtr NewList(ScriptingClassPtr element, ScriptingArrayPtr items, int32_t size)
{
    ScriptingObjectPtr list = NewConstructed(mrt::GenericInstanceOf(&mrt::kListClass, element));
    // The list's own fields are set directly through its native layout, so the array given becomes
    // the backing store itself, and tests can later compare its pointer.
    auto* raw = reinterpret_cast<mrt::ListObject*>(list);
    raw->_items = static_cast<mrt::Array*>(items);
    raw->_size = size;
    return list;
}

// Sixteen bytes of a pattern for a value of the kind.
template<size_t N>
struct Pattern
{
    uint8_t bytes[N];
    // Steps of 7 make neighbouring bytes differ, so a shifted or swapped copy shows: seed 3 gives
    // 3, 10, 17 and so on up to 52 for eight bytes.
    explicit Pattern(uint8_t seed)
    {
        for (size_t i = 0; i < N; ++i)
            bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
};
}

// Adds to the base fixture a live game object and a way to fill an object of the AllKinds class.
// References stored by Fill all lead to that one game object, so a test can compare what it reads
// back with Wrapper() or with the object's instance ID.
class ScriptFieldRoundTripTest : public ScriptFieldTest
{
protected:
    // Every field of an AllKinds object set: distinct values, arrays of two,
    // lists of two, engine classes with their own values, references to the
    // game object.
    void Fill(ScriptingObjectPtr o)
    {
        const ScriptFieldEngineClasses& e = classes->engine;
        Set<uint8_t>(o, "b", 1);
        Set<uint16_t>(o, "c", 0x263a);
        Set<int8_t>(o, "sb", -5);
        Set<uint8_t>(o, "by", 200);
        // The narrow and unsigned values are picked near the limits of their types. For example
        // 60000 does not fit a signed 16-bit integer nor 4000000000 a signed 32-bit one, so a
        // conversion through the wrong type changes them.
        Set<int16_t>(o, "s", -30000);
        Set<uint16_t>(o, "us", 60000);
        Set<int32_t>(o, "i", -123456789);
        Set<uint32_t>(o, "ui", 4000000000u);
        Set<int64_t>(o, "l", -1234567890123456789);
        Set<uint64_t>(o, "ul", 0xfedcba9876543210ull);
        Set<float>(o, "f", 1.5f);
        Set<double>(o, "d", -2.25);
        // The last character takes two bytes in UTF-8, so the text has six characters but seven
        // bytes, and mixing up the two lengths would cut or overrun it.
        Set(o, "str", ScriptingStringNew("text \xc3\xa9"));
        // The names and the classes below are parallel lists: entry k of one belongs to entry k of
        // the other, so both must be changed together.
        const char* values[] = {"v2", "v3", "v4", "rect", "quat", "mat", "bounds", "color", "color32", "layer"};
        const ScriptingClassPtr valueClasses[] = {e.vector2, e.vector3,  e.vector4, e.rect,    e.quaternion,
                                                  e.matrix4x4, e.bounds, e.color,   e.color32, e.layerMask};
        for (int k = 0; k < 10; ++k)
        {
            // The size is a multiple of four for each of these classes. For the colour of bytes
            // and the layer mask it is one float's worth, and the float's bits simply serve as
            // four raw bytes.
            const uint32_t size = ScriptingClassGetStorageSize(valueClasses[k]);
            std::vector<float> floats(size / 4);
            // Gives each component a value of its own: the matrix is entry 5, so its floats run
            // from 500.5 to 515.5.
            for (size_t j = 0; j < floats.size(); ++j)
                floats[j] = float(k * 100 + j) + 0.5f;
            // Copies straight to the field's offset in the object, because the size is only known
            // at run time and the templated Set needs a type.
            std::memcpy(reinterpret_cast<char*>(o) + ScriptingFieldGetOffset(FieldOf(o->klass, values[k])),
                        floats.data(), size);
        }
        Set<int32_t>(o, "eInt", 77);
        Set<uint8_t>(o, "eByte", 9);
        ScriptingObjectPtr curve = NewConstructed(e.animationCurve);
        // The native curve behind the wrapper is changed, so the key is there when the wrapper's
        // field is written. The curve is used again in curveArray.
        NativeOf<AnimationCurve>(curve)->AddKey(KeyframeTpl<float>(0.5f, 2.0f));
        Set(o, "curve", curve);
        Set(o, "gradient", NewConstructed(e.gradient));
        ScriptingObjectPtr offset = NewConstructed(e.rectOffset);
        *NativeOf<RectOffset>(offset) = RectOffset{1, 2, 3, 4};
        Set(o, "offset", offset);
        ScriptingObjectPtr style = NewConstructed(e.guiStyle);
        NativeOf<GUIStyle>(style)->m_Name = "button";
        NativeOf<GUIStyle>(style)->m_FontSize = 13;
        // The reference carries the game object's instance ID rather than a font's. The test
        // compares only the IDs, so no real font has to exist.
        NativeOf<GUIStyle>(style)->m_Font = PPtr<TextRenderingPrivate::Font>(target->GetInstanceID());
        Set(o, "style", style);
        Set(o, "target", Wrapper());
        // This one instance also goes into nestedArray and nestedList further down, so its values
        // must be set before it is written, not before it is shared.
        ScriptingObjectPtr nested = NewConstructed(classes->nested);
        Set<int32_t>(nested, "a", 5);
        Set(nested, "text", ScriptingStringNew("inner"));
        Set(nested, "target", Wrapper());
        Set(o, "nested", nested);
        Set(o, "nestedStruct", Pattern<8>(3));

        Set(o, "bArray", ArrayOfValues<uint8_t>(&mrt::kBooleanClass, {1, 0}));
        Set(o, "cArray", ArrayOfValues<uint16_t>(&mrt::kCharClass, {'a', 'b'}));
        Set(o, "sbArray", ArrayOfValues<int8_t>(&mrt::kSByteClass, {-1, 1}));
        Set(o, "byArray", ArrayOfValues<uint8_t>(&mrt::kByteClass, {1, 2}));
        Set(o, "sArray", ArrayOfValues<int16_t>(&mrt::kInt16Class, {-2, 2}));
        Set(o, "usArray", ArrayOfValues<uint16_t>(&mrt::kUInt16Class, {3, 4}));
        Set(o, "iArray", ArrayOfValues<int32_t>(&mrt::kInt32Class, {-7, 7}));
        Set(o, "uiArray", ArrayOfValues<uint32_t>(&mrt::kUInt32Class, {8, 9}));
        Set(o, "lArray", ArrayOfValues<int64_t>(&mrt::kInt64Class, {-10, 1ll << 40}));
        Set(o, "ulArray", ArrayOfValues<uint64_t>(&mrt::kUInt64Class, {11, 1ull << 63}));
        Set(o, "fArray", ArrayOfValues<float>(&mrt::kSingleClass, {0.25f, -8.0f}));
        Set(o, "dArray", ArrayOfValues<double>(&mrt::kDoubleClass, {1e100, -0.5}));
        // The null element is on purpose: it is written as an empty string and reads back as one.
        Set(o, "strArray", ArrayOfValues<ScriptingStringPtr>(&mrt::kStringClass, {ScriptingStringNew("x"), nullptr}));
        for (int k = 0; k < 10; ++k)
        {
            const uint32_t size = ScriptingClassGetStorageSize(valueClasses[k]);
            ScriptingArrayPtr array = ScriptingArrayNew(valueClasses[k], 0, 2);
            // Fills both elements as one run of raw bytes, counting on the elements lying next to
            // each other. For the rectangle, entry 3 with 16 bytes an element, the bytes run from
            // 3 to 34.
            for (uint32_t j = 0; j < 2 * size; ++j)
                static_cast<uint8_t*>(ScriptingArrayElementAddress(array, 0, size))[j] = uint8_t(k + j);
            // Relies on the array field being named after the single one, so "v2" has "v2Array".
            Set(o, (std::string(values[k]) + "Array").c_str(), array);
        }
        Set(o, "eIntArray", ArrayOfValues<int32_t>(classes->enumInt, {1, 2}));
        Set(o, "eByteArray", ArrayOfValues<uint8_t>(classes->enumByte, {3, 4}));
        // A null curve is written with the values of a new one, so the array still holds two full
        // curves in the stream.
        Set(o, "curveArray", ArrayOfValues<ScriptingObjectPtr>(e.animationCurve, {curve, nullptr}));
        Set(o, "gradientArray", ArrayOfValues<ScriptingObjectPtr>(e.gradient, {nullptr}));
        // The same object stands in both slots, and its values are written once for each.
        Set(o, "offsetArray", ArrayOfValues<ScriptingObjectPtr>(e.rectOffset, {offset, offset}));
        Set(o, "styleArray", ArrayOfValues<ScriptingObjectPtr>(e.guiStyle, {style}));
        // The null lies between two live references, so a reader that dropped it would move the
        // third one forward.
        Set(o, "targetArray", ArrayOfValues<ScriptingObjectPtr>(classes->gameObject, {Wrapper(), nullptr, Wrapper()}));
        Set(o, "nestedArray", ArrayOfValues<ScriptingObjectPtr>(classes->nested, {nested, nullptr}));
        Set(o, "nestedStructArray", ArrayOfValues<Pattern<8>>(classes->nestedStruct, {Pattern<8>(1), Pattern<8>(2)}));
        // The backing array has four elements but the list only three, so the 4 must not reach the
        // stream.
        Set(o, "intList", NewList(&mrt::kInt32Class, ArrayOfValues<int32_t>(&mrt::kInt32Class, {1, 2, 3, 4}), 3));
        Set(o, "strList", NewList(&mrt::kStringClass, ArrayOfValues<ScriptingStringPtr>(&mrt::kStringClass,
                                                                                       {ScriptingStringNew("y")}),
                                  1));
        Set(o, "targetList", NewList(classes->gameObject,
                                     ArrayOfValues<ScriptingObjectPtr>(classes->gameObject, {Wrapper()}), 1));
        Set(o, "nestedList",
            NewList(classes->nested, ArrayOfValues<ScriptingObjectPtr>(classes->nested, {nested}), 1));
    }

    // Calls for the same game object are expected to give the same wrapper, since the tests
    // compare the pointers.
    ScriptingObjectPtr Wrapper() { return GetScriptingWrapper(target.object); }

    // Keeps the game object alive for the whole test, so that the references written can still be
    // resolved when they are read back.
    ScopedObject<GameObject> target;
};

// Writes one filled object, then reads it with each reader, with and without a cache. The main
// check writes the result again and compares all the bytes, which covers each field that is not
// looked at by name.
TEST_F(ScriptFieldRoundTripTest, EveryFieldKindReadsBackWithEachReader)
{
    LogCapture log;  // the long enum's reports
    ScriptingObjectPtr original = New(classes->allKinds);
    Fill(original);
    // Built for the class before the write and used for the write, the tree and the reads.
    ScopedFieldCache cache(classes->allKinds);
    const dynamic_array<uint8_t> written = Write(original, cache.Get());
    const TypeTree tree = Tree(original, cache.Get());
    // Without a cache the same bytes come out.
    EXPECT_EQ(Bytes(written), Bytes(Write(original)));

    // The cast gives both entries of the list the same type; with a bare nullptr the compiler
    // could not deduce the list's element type.
    for (Reader kind : kAllReaders)
        for (MonoScriptCache* useCache : {cache.Get(), static_cast<MonoScriptCache*>(nullptr)})
        {
            ScriptFieldCalls().clear();
            ScriptingObjectPtr back = New(classes->allKinds);
            ASSERT_TRUE(Read(back, written, tree, kind, useCache)) << ReaderName(kind);
            // Written without a cache whichever way it was read, so the bytes compared come from
            // one and the same path. Null strings and curves that became real objects do not spoil
            // the match, because null and default are stored alike.
            EXPECT_EQ(Bytes(written), Bytes(Write(back))) << ReaderName(kind);
            EXPECT_EQ("text \xc3\xa9", ScriptingStringToUTF8(Get<ScriptingStringPtr>(back, "str")));
            // The pointers must be equal: the reference resolves to the live game object's wrapper
            // and not to a copy.
            EXPECT_EQ(Wrapper(), Get<ScriptingObjectPtr>(back, "target"));
            EXPECT_EQ(13, NativeOf<GUIStyle>(Get<ScriptingObjectPtr>(back, "style"))->m_FontSize);
            EXPECT_EQ(target->GetInstanceID(),
                      NativeOf<GUIStyle>(Get<ScriptingObjectPtr>(back, "style"))->m_Font.GetInstanceID());
            // A null string element reads as empty, a null curve element as a new curve.
            ScriptingArrayPtr strings = Get<ScriptingArrayPtr>(back, "strArray");
            EXPECT_EQ("", ScriptingStringToUTF8(static_cast<ScriptingStringPtr>(ScriptingArrayGetRef(strings, 1))));
            EXPECT_NE(nullptr, ScriptingArrayGetRef(Get<ScriptingArrayPtr>(back, "curveArray"), 1));
            // A reference differs from strings and curves here: its null element is stored as a
            // null reference and stays null.
            EXPECT_EQ(nullptr, ScriptingArrayGetRef(Get<ScriptingArrayPtr>(back, "targetArray"), 1));
            // The style field and the style array's element are told they were read.
            EXPECT_EQ((std::vector<std::string>{"GUIStyle.After", "GUIStyle.After"}), ScriptFieldCalls())
                << ReaderName(kind);
        }
}

// A read into an object that already holds arrays and lists must keep them when the stored count
// matches, so that other holders of the same array see the new values. Kept or replaced is told by
// comparing pointers from before the read with those after it.
TEST_F(ScriptFieldRoundTripTest, ArraysAndListsAreReusedWhenTheirCountHolds)
{
    ScriptingClassPtr klass = Script("Reuse", {{"values", ArrayType(&mrt::kInt32Class)},
                                               {"list", ListType(&mrt::kInt32Class)},
                                               {"nulls", ArrayType(&mrt::kInt32Class)},
                                               {"nullList", ListType(&mrt::kInt32Class)},
                                               {"items", ArrayType(classes->nested)}});
    ScriptingObjectPtr source = New(klass);
    // The field "nulls" is left unset in the source, so it is stored as a count of zero.
    Set(source, "values", ArrayOfValues<int32_t>(&mrt::kInt32Class, {1, 2, 3}));
    Set(source, "list", NewList(&mrt::kInt32Class, ArrayOfValues<int32_t>(&mrt::kInt32Class, {4, 5, 6}), 3));
    Set(source, "nullList", NewList(&mrt::kInt32Class, ArrayOfValues<int32_t>(&mrt::kInt32Class, {7, 8}), 2));
    Set(source, "items", ArrayOfValues<ScriptingObjectPtr>(classes->nested, {nullptr, nullptr}));
    const dynamic_array<uint8_t> three = Write(source);
    // One tree serves both streams below, since they differ only in a count and its elements, not
    // in the fields.
    const TypeTree tree = Tree(source);
    Set(source, "values", ArrayOfValues<int32_t>(&mrt::kInt32Class, {1, 2, 3, 4}));
    const dynamic_array<uint8_t> four = Write(source);

    for (Reader kind : kAllReaders)
    {
        ScriptingObjectPtr target = New(klass);
        // Zeros of the same length as the stored array, so a changed value proves the read while
        // an equal pointer proves the reuse.
        ScriptingArrayPtr values = ArrayOfValues<int32_t>(&mrt::kInt32Class, {0, 0, 0});
        Set(target, "values", values);
        // Room for eight with three in use. The values 90 to 94 lie past the list's size and must
        // survive the read.
        ScriptingArrayPtr items = ArrayOfValues<int32_t>(&mrt::kInt32Class, {0, 0, 0, 90, 91, 92, 93, 94});
        Set(target, "list", NewList(&mrt::kInt32Class, items, 3));
        // One live element and one null one: the first must be kept, the second made.
        ScriptingObjectPtr first = NewConstructed(classes->nested);
        Set(target, "items", ArrayOfValues<ScriptingObjectPtr>(classes->nested, {first, nullptr}));
        ScriptingArrayPtr elements = Get<ScriptingArrayPtr>(target, "items");

        ASSERT_TRUE(Read(target, three, tree, kind)) << ReaderName(kind);
        EXPECT_EQ(values, Get<ScriptingArrayPtr>(target, "values")) << ReaderName(kind);
        EXPECT_EQ(3, static_cast<int32_t*>(ScriptingArrayElementAddress(values, 2, 4))[0]);
        auto* list = reinterpret_cast<mrt::ListObject*>(Get<ScriptingObjectPtr>(target, "list"));
        // The backing array is kept although its length, 8, differs from the stored count, 3; it
        // is the list's size that matches.
        EXPECT_EQ(items, list->_items) << ReaderName(kind);
        EXPECT_EQ(3, list->_size);
        EXPECT_EQ(6, static_cast<int32_t*>(ScriptingArrayElementAddress(items, 2, 4))[0]);
        // The last spare slot still holds its old value, so the read wrote no more than the stored
        // elements.
        EXPECT_EQ(94, static_cast<int32_t*>(ScriptingArrayElementAddress(items, 7, 4))[0]);
        // An empty stored array gives a null field an empty array; a null list
        // field gets a list of the stored elements.
        ASSERT_NE(nullptr, Get<ScriptingArrayPtr>(target, "nulls")) << ReaderName(kind);
        EXPECT_EQ(0u, ScriptingArrayLength(Get<ScriptingArrayPtr>(target, "nulls")));
        auto* made = reinterpret_cast<mrt::ListObject*>(Get<ScriptingObjectPtr>(target, "nullList"));
        ASSERT_NE(nullptr, made) << ReaderName(kind);
        // The size must be that of the stored elements, 7 and 8, and not of any spare room in the
        // new list.
        EXPECT_EQ(2, made->_size);
        // A nested-class array of the same count keeps its elements; null ones are made.
        EXPECT_EQ(elements, Get<ScriptingArrayPtr>(target, "items")) << ReaderName(kind);
        EXPECT_EQ(first, ScriptingArrayGetRef(elements, 0));
        EXPECT_NE(nullptr, ScriptingArrayGetRef(elements, 1));

        ASSERT_TRUE(Read(target, four, tree, kind)) << ReaderName(kind);
        // Four elements no longer match the length of three, so the field must hold a new array
        // instead of the old one.
        EXPECT_NE(values, Get<ScriptingArrayPtr>(target, "values")) << ReaderName(kind);
        EXPECT_EQ(4u, ScriptingArrayLength(Get<ScriptingArrayPtr>(target, "values")));
    }
}

// Leaves a serializable class and an engine class both null and checks how they part ways: writing
// fills in the first in the object itself, but not the second.
TEST_F(ScriptFieldTest, NullNestedFieldsAreMadeAndKeptByWriteAndRead)
{
    ScriptingClassPtr klass = Script("NullNested", {{"inner", TypeOf(classes->nested)},
                                                    {"offset", TypeOf(classes->engine.rectOffset)}});
    ScriptingObjectPtr object = New(klass);
    // The stream holds plain default values for both fields and no mark that they were null. That
    // is why the readers below make both objects.
    const dynamic_array<uint8_t> written = Write(object);
    // The nested default instance stays; the engine class stays null.
    EXPECT_NE(nullptr, Get<ScriptingObjectPtr>(object, "inner"));
    EXPECT_EQ(nullptr, Get<ScriptingObjectPtr>(object, "offset"));
    for (Reader kind : kAllReaders)
    {
        ScriptingObjectPtr back = New(klass);
        ASSERT_TRUE(Read(back, written, Tree(object), kind)) << ReaderName(kind);
        EXPECT_NE(nullptr, Get<ScriptingObjectPtr>(back, "inner")) << ReaderName(kind);
        ASSERT_NE(nullptr, Get<ScriptingObjectPtr>(back, "offset")) << ReaderName(kind);
        EXPECT_EQ(0, NativeOf<RectOffset>(Get<ScriptingObjectPtr>(back, "offset"))->m_Right);
    }
}

// Callbacks of the outer object and of the nested one are told apart by name, and the shared call
// list also gives their order.
TEST_F(ScriptFieldTest, SerializationCallbacksRunWhereEachBackendCallsThem)
{
    ScriptingObjectPtr object = New(classes->callbacks);
    // Set before the list is cleared, so nothing that happens during the setup counts as a call of
    // the write.
    Set(object, "inner", NewConstructed(classes->callbackNested));
    const std::string before = "Callbacks.OnBeforeSerialize", nestedBefore = "CallbackNested.OnBeforeSerialize";
    const std::string after = "Callbacks.OnAfterDeserialize", nestedAfter = "CallbackNested.OnAfterDeserialize";

    ScriptFieldCalls().clear();
    const dynamic_array<uint8_t> written = Write(object);
    // On a write the outer object comes first, so it can still change its nested field before that
    // field is written.
    EXPECT_EQ((std::vector<std::string>{before, nestedBefore}), ScriptFieldCalls());
    ScriptFieldCalls().clear();
    const TypeTree tree = Tree(object);
    // Building a type tree only describes the fields and must not run a script's callbacks.
    EXPECT_TRUE(ScriptFieldCalls().empty());
    for (Reader kind : kAllReaders)
    {
        ScriptFieldCalls().clear();
        ASSERT_TRUE(Read(New(classes->callbacks), written, tree, kind));
        // On a read the order is turned round: the nested object is finished first, so the outer
        // callback finds it complete.
        EXPECT_EQ((std::vector<std::string>{nestedAfter, after}), ScriptFieldCalls()) << ReaderName(kind);
    }
}

// The nested class's constructor throws each time a reader makes an instance. The instance must be
// used all the same, and the fields inside and after it must still be read.
TEST_F(ScriptFieldTest, AThrowingConstructorIsLoggedAndTheReadGoesOn)
{
    LogCapture log;
    ScriptingObjectPtr source = New(classes->throwing);
    // Creation returns the object even though its constructor threw, which the next line makes
    // sure of before it is filled.
    ScriptingObjectPtr inner = NewConstructed(classes->throwingNested);
    ASSERT_NE(nullptr, inner);
    Set<int32_t>(inner, "value", 5);
    Set(source, "inner", inner);
    Set<int32_t>(source, "after", 7);
    const dynamic_array<uint8_t> written = Write(source);
    for (Reader kind : kAllReaders)
    {
        // Without this, the message from the source's own construction or from an earlier reader
        // would satisfy the check for this one.
        log.Clear();
        ScriptingObjectPtr back = New(classes->throwing);
        ASSERT_TRUE(Read(back, written, Tree(source), kind));
        EXPECT_TRUE(log.Contains("constructor failed")) << ReaderName(kind);
        ASSERT_NE(nullptr, Get<ScriptingObjectPtr>(back, "inner"));
        // The value comes from the stream, so it shows that the read filled the object whose
        // constructor had failed.
        EXPECT_EQ(5, Get<int32_t>(Get<ScriptingObjectPtr>(back, "inner"), "value")) << ReaderName(kind);
        // Shows that the read carried on at the right place: a skipped nested object would leave 5
        // or nothing here.
        EXPECT_EQ(7, Get<int32_t>(back, "after")) << ReaderName(kind);
    }
}

// A callback that throws is logged; the fields around it are still written
// and read, and the other callbacks still run.
TEST_F(ScriptFieldTest, AThrowingCallbackIsLoggedAndTheTransferGoesOn)
{
    LogCapture log;
    ScriptingObjectPtr source = New(classes->throwingCallbacks);
    // Both the outer and the nested class throw from their callbacks, so a failure at either level
    // must not stop the other from being called.
    ScriptingObjectPtr inner = NewConstructed(classes->throwingCallbackNested);
    Set<int32_t>(inner, "value", 5);
    Set(source, "inner", inner);
    Set<int32_t>(source, "after", 7);
    const std::string before = "ThrowingCallbacks.OnBeforeSerialize";
    const std::string nestedBefore = "ThrowingCallbackNested.OnBeforeSerialize";
    const std::string after = "ThrowingCallbacks.OnAfterDeserialize";
    const std::string nestedAfter = "ThrowingCallbackNested.OnAfterDeserialize";

    ScriptFieldCalls().clear();
    const dynamic_array<uint8_t> written = Write(source);
    // The nested name in second place proves that the outer failure did not end the write.
    EXPECT_EQ((std::vector<std::string>{before, nestedBefore}), ScriptFieldCalls());
    EXPECT_TRUE(log.Contains(before + " failed"));
    EXPECT_TRUE(log.Contains(nestedBefore + " failed"));
    const TypeTree tree = Tree(source);
    for (Reader kind : kAllReaders)
    {
        // The log and the call list are both emptied for each reader, so the messages and calls
        // checked below belong to this read alone.
        log.Clear();
        ScriptFieldCalls().clear();
        ScriptingObjectPtr back = New(classes->throwingCallbacks);
        ASSERT_TRUE(Read(back, written, tree, kind)) << ReaderName(kind);
        // The same inner-first order as for callbacks that do not throw.
        EXPECT_EQ((std::vector<std::string>{nestedAfter, after}), ScriptFieldCalls()) << ReaderName(kind);
        EXPECT_TRUE(log.Contains(nestedAfter + " failed")) << ReaderName(kind);
        EXPECT_TRUE(log.Contains(after + " failed")) << ReaderName(kind);
        ASSERT_NE(nullptr, Get<ScriptingObjectPtr>(back, "inner")) << ReaderName(kind);
        EXPECT_EQ(5, Get<int32_t>(Get<ScriptingObjectPtr>(back, "inner"), "value")) << ReaderName(kind);
        EXPECT_EQ(7, Get<int32_t>(back, "after")) << ReaderName(kind);
    }
}

// A stored count the data cannot hold is refused: nothing is allocated for
// it, the field keeps its value and no later field of the object is read.
TEST_F(ScriptFieldTest, ACountTheDataCannotHoldStopsTheRead)
{
    // With nothing set but the two ints, each field takes four bytes: head at 0, the count of
    // values at 4, the count of items at 8, the length of text at 12 and after at 16.
    ScriptingClassPtr klass = Script("Counted", {{"head", TypeOf(&mrt::kInt32Class)},
                                                 {"values", ArrayType(&mrt::kInt32Class)},
                                                 {"items", ArrayType(classes->nested)},
                                                 {"text", TypeOf(&mrt::kStringClass)},
                                                 {"after", TypeOf(&mrt::kInt32Class)}});
    ScriptingObjectPtr source = New(klass);
    Set<int32_t>(source, "head", 1);
    Set<int32_t>(source, "after", 2);
    const dynamic_array<uint8_t> written = Write(source);
    const TypeTree tree = Tree(source);
    // Turned once from the intact data. The swap has to follow the stored counts to find its way,
    // so it must come before a count is damaged. EXPECT is used because ASSERT can only stand in a
    // function that returns nothing.
    const dynamic_array<uint8_t> swapped = [&] {
        dynamic_array<uint8_t> copy(written);
        EXPECT_TRUE(SwapBytesAlongTypeTree(tree, copy.data(), copy.size()));
        return copy;
    }();
    ASSERT_EQ(20u, written.size());
    LogCapture log;
    // The three offsets are the two array counts and the string's length.
    for (size_t at : {size_t(4), size_t(8), size_t(12)})
        for (uint32_t count : {0x7fffffffu, 0xffffffffu, 0x80000000u, 5u})
            for (Reader kind : kAllReaders)
            {
                dynamic_array<uint8_t> bytes(kind == Reader::Swapped ? swapped : written);
                // Turns the count for the swapped reader, so that it decodes the same damaged
                // number as the other readers.
                const uint32_t stored = kind == Reader::Swapped ? __builtin_bswap32(count) : count;
                std::memcpy(bytes.data() + at, &stored, 4);
                ScriptingObjectPtr back = New(klass);
                // A one-element array with a value of its own, so the field can be seen to keep
                // exactly this array.
                ScriptingArrayPtr kept = ArrayOfValues<int32_t>(&mrt::kInt32Class, {42});
                Set(back, "values", kept);
                Set<int32_t>(back, "after", -1);
                EXPECT_FALSE(ReadAsGiven(back, bytes, tree, kind)) << ReaderName(kind) << " at " << at;
                // The field before the damage is read as usual; the refusal does not undo it.
                EXPECT_EQ(1, Get<int32_t>(back, "head"));
                // With the damage at 8 or 12, the intact count of values is read first and may
                // replace the array. Only damage at 4 must leave the old one in place.
                if (at == 4)
                {
                    EXPECT_EQ(kept, Get<ScriptingArrayPtr>(back, "values")) << ReaderName(kind);
                }
                // The field still has the value set before the read, not the stored 2, so the read
                // did not go past the damage.
                EXPECT_EQ(-1, Get<int32_t>(back, "after")) << ReaderName(kind) << " at " << at;
            }
}

// Arrays of serializable classes nested eight deep, whose innermost elements
// take no bytes: all the object's arrays together make at most one element a
// byte of its data (65,536 at least). Data within that reads back whole in
// every reader; 128 KB of counts stops the read as damaged after making at
// most that many elements, where each array checked alone made hundreds of
// millions.
TEST_F(ScriptFieldTest, NestedArraysMakeAtMostOneElementAByteOfTheObjectsData)
{
    // One element class for each depth, 0 to 7. The classes of levels 0 to 6 have an "items" array
    // of the next level.
    const ScriptingClassPtr* levels = classes->arrayLevels;
    // width elements an array, all the way down, and leaves innermost ones.
    std::function<ScriptingArrayPtr(int, int, int)> make = [&](int level, int width, int leaves) {
        // The first seven levels take width elements an array and only the eighth takes leaves, so
        // a wide bottom does not multiply the levels above.
        const int count = level < 7 ? width : leaves;
        ScriptingArrayPtr array = ScriptingArrayNew(levels[level], 8, count);
        for (int i = 0; i < count; ++i)
        {
            ScriptingObjectPtr element = NewConstructed(levels[level]);
            // Recursion ends at level 7, whose elements hold no further array and so add nothing
            // to the stream.
            if (level < 7)
                Set(element, "items", make(level + 1, width, leaves));
            ScriptingArraySetRef(array, i, element);
        }
        return array;
    };
    // Adds up the elements at all levels. Width 2 with 2 leaves gives 2 + 4 + ... + 256 = 510, and
    // width 1 with 5,000 leaves gives 7 + 5,000 = 5,007.
    std::function<int(ScriptingArrayPtr, int)> count = [&](ScriptingArrayPtr array, int level) {
        int total = static_cast<int>(ScriptingArrayLength(array));
        if (level < 7)
            for (uint32_t i = 0; i < ScriptingArrayLength(array); ++i)
                total += count(Get<ScriptingArrayPtr>(ScriptingArrayGetRef(array, i), "items"), level + 1);
        return total;
    };
    // Two at every level; and one at every level over 5,000 leaves, which
    // their 32 bytes of counts hold too.
    TypeTree tree;
    // The second shape has far more elements than bytes, so it reads only because of the lower
    // bound of 65,536.
    for (const auto& shape : {std::pair<int, int>{2, 2}, std::pair<int, int>{1, 5000}})
    {
        ScriptingObjectPtr source = New(classes->nestedArrays);
        Set(source, "levels", make(0, shape.first, shape.second));
        const int elements = count(Get<ScriptingArrayPtr>(source, "levels"), 0);
        const dynamic_array<uint8_t> written = Write(source);
        // Kept outside the loop because the damaged data below is read with it too; it depends on
        // the class and not on the shape.
        tree = Tree(source);
        dynamic_array<uint8_t> swapped(written);
        ASSERT_TRUE(SwapBytesAlongTypeTree(tree, swapped.data(), swapped.size()));
        for (Reader kind : kAllReaders)
        {
            ScriptingObjectPtr back = New(classes->nestedArrays);
            EXPECT_TRUE(ReadAsGiven(back, kind == Reader::Swapped ? swapped : written, tree, kind))
                << ReaderName(kind);
            EXPECT_EQ(elements, count(Get<ScriptingArrayPtr>(back, "levels"), 0)) << ReaderName(kind);
        }
    }

    LogCapture log;
    for (Reader kind : kAllReaders)
    {
        // Every word is a count of a quarter of the words: each level's
        // elements fit the bytes left at four bytes apiece, the innermost
        // ones at none.
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.resize_uninitialized(128 * 1024);
        // For 131,072 bytes this is 8,192, a quarter of the 32,768 words. As a count of four-byte
        // elements it asks for 32,768 bytes, which a check of one array by itself would accept.
        const uint32_t words = static_cast<uint32_t>(bytes.size() / 16);
        // Turned for the swapped reader, so that it too sees 8,192 in each word.
        const uint32_t word = kind == Reader::Swapped ? __builtin_bswap32(words) : words;
        for (size_t at = 0; at < bytes.size(); at += 4)
            std::memcpy(bytes.data() + at, &word, 4);
        ScriptingObjectPtr back = New(classes->nestedArrays);
        // Taken right before the read, so the difference below counts only the managed allocations
        // this thread makes during it.
        const uint64_t before = mrt::GetThreadAllocationCount();
        EXPECT_FALSE(ReadAsGiven(back, bytes, tree, kind)) << ReaderName(kind);
        // An element can bring two allocations, the object and its own array, so one element a
        // byte allows up to 262,144 here.
        EXPECT_LE(mrt::GetThreadAllocationCount() - before, 2 * bytes.size()) << ReaderName(kind);
    }
}

// A stored bool byte other than 0 and 1 reads as true, a plain 1, in every
// reader: a bool holding another value is undefined, and wrote back unlike
// what the other readers read.
TEST_F(ScriptFieldTest, StoredBoolBytesOtherThanOneReadAsTrue)
{
    ScriptingClassPtr klass =
        Script("Flags", {{"flag", TypeOf(&mrt::kBooleanClass)}, {"flags", ArrayType(&mrt::kBooleanClass)}});
    ScriptingObjectPtr source = New(klass);
    Set<bool>(source, "flag", true);
    // The middle element is false and its byte is left at 0 below, so a reader that turned all
    // elements to true would fail as well.
    Set(source, "flags", ArrayOfValues<bool>(&mrt::kBooleanClass, {true, false, true}));
    dynamic_array<uint8_t> written = Write(source);
    const TypeTree tree = Tree(source);
    // flag, three pad bytes, the count, the three elements.
    ASSERT_EQ(12u, written.size());
    // Offset 0 is the flag, and 8 and 10 are the first and third elements. The count at 4 and the
    // false element at 9 stay as written.
    for (size_t at : {size_t(0), size_t(8), size_t(10)})
        written[at] = 2;
    dynamic_array<uint8_t> swapped(written);
    // The bools are single bytes and keep their place; only the count is turned, which is still
    // intact at this point.
    ASSERT_TRUE(SwapBytesAlongTypeTree(tree, swapped.data(), swapped.size()));
    for (Reader kind : kAllReaders)
    {
        ScriptingObjectPtr back = New(klass);
        ASSERT_TRUE(ReadAsGiven(back, kind == Reader::Swapped ? swapped : written, tree, kind)) << ReaderName(kind);
        // Read as a number and not as a bool, so that a 2 left in memory would show instead of
        // passing for true.
        EXPECT_EQ(1, Get<uint8_t>(back, "flag")) << ReaderName(kind);
        const uint8_t* elements = static_cast<const uint8_t*>(
            ScriptingArrayElementAddress(Get<ScriptingArrayPtr>(back, "flags"), 0, 1));
        EXPECT_EQ((std::vector<uint8_t>{1, 0, 1}), std::vector<uint8_t>(elements, elements + 3)) << ReaderName(kind);
    }
}

// Goes through a whole component instead of a bare script object: the script's fields must be
// written, described and read together with the component's own data.
TEST_F(ScriptFieldTest, AScriptComponentTransfersItsScriptsFields)
{
    ScriptingClassPtr klass = Script("Hero", {{"health", TypeOf(&mrt::kInt32Class)},
                                                   {"label", TypeOf(&mrt::kStringClass)}});
    ScopedObject<MonoScript> script;
    // The script is tied to the class and then loaded, and must resolve to that class before the
    // behaviour is pointed at it; otherwise there would be no instance to fill.
    script->InitFromClass(klass);
    script->OnAfterLoad(0);
    ASSERT_EQ(klass, script->GetClass());
    ScopedObject<MonoBehaviour> behaviour;
    // Setting the script is what gives the behaviour its managed instance, so the fields can only
    // be set after this.
    behaviour->SetScript(PPtr<MonoScript>(script->GetInstanceID()));
    ASSERT_NE(nullptr, behaviour->GetInstance());
    Set<int32_t>(behaviour->GetInstance(), "health", 99);
    Set(behaviour->GetInstance(), "label", ScriptingStringNew("hero"));

    const dynamic_array<uint8_t> written = WriteObjectBytes(*behaviour);
    const TypeTree tree = ObjectTypeTree(*behaviour);
    EXPECT_NE(std::string::npos, TreeText(tree).find("  int health 4 v1 0x800\n"));
    for (Reader kind : kAllReaders)
    {
        // No script is set on this one. It must get the script reference from the bytes and make
        // its instance during the read, before the script's fields can be filled.
        ScopedObject<MonoBehaviour> back;
        ASSERT_TRUE(ReadObjectBytes(*back, written, tree, kind)) << ReaderName(kind);
        ASSERT_NE(nullptr, back->GetInstance()) << ReaderName(kind);
        EXPECT_EQ(99, Get<int32_t>(back->GetInstance(), "health")) << ReaderName(kind);
        EXPECT_EQ("hero", ScriptingStringToUTF8(Get<ScriptingStringPtr>(back->GetInstance(), "label")));
    }
    // Without a script the behaviour has no script fields.
    ScopedObject<MonoBehaviour> bare;
    EXPECT_EQ(std::string::npos, TreeText(ObjectTypeTree(*bare)).find("health"));
}

// The byte-swapped read of a class with a cache runs the native-order read's
// list with its own routines: every kind of command reads back what was written.
TEST_F(ScriptFieldTest, TheCachedSwappedReadReadsEveryKindOfCommand)
{
    // Gathers numbers of both sizes, a string, an engine value, a reference, an array, a nested
    // class and struct and an array of nested classes in one class. Fields left unset are stored
    // with their default values.
    ScriptingClassPtr klass = Script("SwappedCached", {{"i", TypeOf(&mrt::kInt32Class)},
                                                       {"f", TypeOf(&mrt::kSingleClass)},
                                                       {"l", TypeOf(&mrt::kInt64Class)},
                                                       {"s", TypeOf(&mrt::kStringClass)},
                                                       {"position", TypeOf(classes->engine.vector3)},
                                                       {"target", TypeOf(classes->gameObject)},
                                                       {"values", ArrayType(&mrt::kInt32Class)},
                                                       {"inner", TypeOf(classes->nested)},
                                                       {"point", TypeOf(classes->nestedStruct)},
                                                       {"items", ArrayType(classes->nested)},
                                                       {"after", TypeOf(&mrt::kInt32Class)}});
    ScriptingObjectPtr source = New(klass);
    Set<int32_t>(source, "i", 0x01020304);
    Set<float>(source, "f", 2.5f);
    // The upper three bytes of this value are 0xff and the lower five zero, so a swap of the wrong
    // width gives another number.
    Set<int64_t>(source, "l", -(1ll << 40));
    Set(source, "s", ScriptingStringNew("swapped"));
    Set(source, "values", ArrayOfValues<int32_t>(&mrt::kInt32Class, {5, -6, 7}));
    Set<int32_t>(source, "after", 9);
    ScopedFieldCache cache(klass);
    const dynamic_array<uint8_t> written = Write(source, cache.Get());
    const TypeTree tree = Tree(source, cache.Get());
    ScriptingObjectPtr back = New(klass);
    // Read takes the natively written bytes for each reader kind, unlike ReadAsGiven, which needs
    // them turned beforehand.
    ASSERT_TRUE(Read(back, written, tree, Reader::Swapped, cache.Get()));
    // Written back without the cache, so the bytes are compared with those of the other write path
    // as well.
    EXPECT_EQ(Bytes(written), Bytes(Write(back)));
    EXPECT_EQ(0x01020304, Get<int32_t>(back, "i"));
    EXPECT_EQ("swapped", ScriptingStringToUTF8(Get<ScriptingStringPtr>(back, "s")));
    // The last field is right only if each command before it used up exactly its own bytes.
    EXPECT_EQ(9, Get<int32_t>(back, "after"));
}
}

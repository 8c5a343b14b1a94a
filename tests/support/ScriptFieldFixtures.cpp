/*
 * Builds the synthetic script classes that the field serialization tests run on, and gives the
 * tests access to their objects' data. The first GetScriptFieldClasses call runs MakeClasses,
 * which makes the engine value types and wrappers first and then the script classes whose fields
 * refer to them, so a class has to exist before it is used as a field type. Wrapper constructors
 * store a native pointer inside the script object, and WrappedNative reads it back from the same
 * place. Recorded callbacks end up in one process-wide list, ScriptFieldCalls.
 */
#include "tests/support/ScriptFieldFixtures.h"

#include <deque>
#include <mutex>

#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/TestImage.h"

namespace orvex::test
{
namespace
{
// A plain reference to the class, with no type modifiers.
mrt::TypeRef Type(ScriptingClassPtr klass)
{
    return mrt::TypeRef{klass, 0};
}
// klass is the element class; the modifier alone makes this a one-dimensional, zero-based array of
// it.
mrt::TypeRef ArrayOf(ScriptingClassPtr klass)
{
    return mrt::TypeRef{klass, mrt::kTypeModSzArray};
}
// The list class is the open generic, so the element class goes in through a generic instance and
// the reference needs no modifier.
mrt::TypeRef ListOf(ScriptingClassPtr klass)
{
    return mrt::TypeRef{mrt::GenericInstanceOf(&mrt::kListClass, klass), 0};
}

// Adds one float field per name, in the order given, so the order of the names is the order of the
// fields.
ScriptingClassPtr ValueType(const char* name, std::vector<const char*> floats)
{
    ScriptingClassPtr klass = AddTestValueType(kScriptFieldEngine, "OrvexEngine", name, 0);
    for (const char* member : floats)
        AddTestField(klass, member, Type(&mrt::kSingleClass));
    return klass;
}

// The native values the wrappers' constructors make: kept to the end of the
// process (the collector frees wrappers at its own pace).
struct NativeArena
{
    // Held while any of the four deques grows, since wrappers may be constructed on several
    // threads.
    std::mutex lock;
    // Deques, because adding at the end leaves existing elements where they are. Wrappers hold raw
    // pointers to these elements, which a growing vector would leave dangling.
    std::deque<AnimationCurve> curves;
    std::deque<Gradient> gradients;
    std::deque<RectOffset> offsets;
    std::deque<GUIStyle> styles;
};
NativeArena& Arena()
{
    // Allocated and not deleted, so no destructor runs at exit while wrappers still hold pointers
    // into the arena.
    static NativeArena* arena = new NativeArena();
    return *arena;
}

// T picks the deque at compile time. The last branch takes every type not named before it, so
// another wrapped type needs a branch of its own or its wrappers would receive a GUIStyle.
template<class T>
void* NewNative()
{
    NativeArena& arena = Arena();
    std::lock_guard<std::mutex> hold(arena.lock);
    if constexpr (std::is_same_v<T, AnimationCurve>)
        return &arena.curves.emplace_back();
    else if constexpr (std::is_same_v<T, Gradient>)
        return &arena.gradients.emplace_back();
    else if constexpr (std::is_same_v<T, RectOffset>)
        return &arena.offsets.emplace_back();
    else
        return &arena.styles.emplace_back();
}

// Makes an engine class whose only field is m_Ptr and whose constructor creates a fresh native T
// for each object.
template<class T>
ScriptingClassPtr Wrapper(const char* name)
{
    ScriptingClassPtr klass = AddTestClass(kScriptFieldEngine, "OrvexEngine", name, &mrt::kObjectClass);
    AddTestField(klass, "m_Ptr", Type(&mrt::kIntPtrClass), mrt::kFieldAttrPrivate);
    AddTestMethodOfShape(
        klass, ".ctor", {}, Type(&mrt::kVoidClass),
        [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
            void* native = NewNative<T>();
            // Copies the pointer itself, not the native value, to byte 16 of the object, where
            // m_Ptr is taken to start. WrappedNative reads at the same offset, so the two must
            // change together.
            std::memcpy(reinterpret_cast<char*>(target) + 16, &native, sizeof(native));
            return nullptr;
        });
    return klass;
}

// A method recording "Class.method" in ScriptFieldCalls(); a throwing one
// then raises InvalidOperationException "Class.method failed".
ScriptingMethodPtr Recording(ScriptingClassPtr klass, const char* method, uint16_t flags = 0, bool throws = false)
{
    // Each method gets a pointer to its text as user data, so the texts must last as long as the
    // classes and must not move when more are added.
    static std::deque<std::string> texts;
    texts.push_back(std::string(ScriptingClassGetName(klass)) + "." + method);
    auto record = [](const ScriptingArguments&, ScriptingObjectPtr, void* text) -> ScriptingObjectPtr {
        ScriptFieldCalls().push_back(*static_cast<const std::string*>(text));
        return nullptr;
    };
    auto recordAndThrow = [](const ScriptingArguments&, ScriptingObjectPtr, void* text) -> ScriptingObjectPtr {
        // Recorded before the raise, so the call shows in the list even though it fails. For
        // Throwing-style classes the message is, for example, "ThrowingCallbacks.OnBeforeSerialize
        // failed".
        const std::string& name = *static_cast<const std::string*>(text);
        ScriptFieldCalls().push_back(name);
        mrt::RaiseByName("System", "InvalidOperationException", (name + " failed").c_str());
    };
    if (throws)
        return AddTestMethodOfShape(klass, method, {}, Type(&mrt::kVoidClass), recordAndThrow, &texts.back(), flags);
    return AddTestMethodOfShape(klass, method, {}, Type(&mrt::kVoidClass), record, &texts.back(), flags);
}

// Vector3 has to be made before Bounds, which has two fields of it.
ScriptFieldEngineClasses MakeEngine()
{
    ScriptFieldEngineClasses e{};
    e.vector2 = ValueType("Vector2", {"x", "y"});
    e.vector3 = ValueType("Vector3", {"x", "y", "z"});
    e.vector4 = ValueType("Vector4", {"x", "y", "z", "w"});
    e.rect = ValueType("Rect", {"m_XMin", "m_YMin", "m_Width", "m_Height"});
    e.quaternion = ValueType("Quaternion", {"x", "y", "z", "w"});
    // The elements are listed column by column: m00, m10, m20, m30 come first, then m01.
    e.matrix4x4 = ValueType("Matrix4x4", {"m00", "m10", "m20", "m30", "m01", "m11", "m21", "m31", "m02", "m12",
                                          "m22", "m32", "m03", "m13", "m23", "m33"});
    // Bounds, Color32 and LayerMask are put together by hand because ValueType can only add float
    // fields.
    e.bounds = AddTestValueType(kScriptFieldEngine, "OrvexEngine", "Bounds", 0);
    AddTestField(e.bounds, "m_Center", Type(e.vector3));
    AddTestField(e.bounds, "m_Extents", Type(e.vector3));
    e.color = ValueType("Color", {"r", "g", "b", "a"});
    e.color32 = AddTestValueType(kScriptFieldEngine, "OrvexEngine", "Color32", 0);
    for (const char* channel : {"r", "g", "b", "a"})
        AddTestField(e.color32, channel, Type(&mrt::kByteClass));
    e.layerMask = AddTestValueType(kScriptFieldEngine, "OrvexEngine", "LayerMask", 0);
    AddTestField(e.layerMask, "m_Mask", Type(&mrt::kInt32Class), mrt::kFieldAttrPrivate);
    e.animationCurve = Wrapper<AnimationCurve>("AnimationCurve");
    e.gradient = Wrapper<Gradient>("Gradient");
    e.rectOffset = Wrapper<RectOffset>("RectOffset");
    e.guiStyle = Wrapper<GUIStyle>("GUIStyle");
    // Not made with Recording, which would log "GUIStyle.InternalOnAfterDeserialize" rather than
    // the shorter "GUIStyle.After".
    AddTestMethodOfShape(
        e.guiStyle, "InternalOnAfterDeserialize", {}, Type(&mrt::kVoidClass),
        [](const ScriptingArguments&, ScriptingObjectPtr, void*) -> ScriptingObjectPtr {
            ScriptFieldCalls().push_back("GUIStyle.After");
            return nullptr;
        });
    e.serializeField = AddTestClass(kScriptFieldEngine, "OrvexEngine", "SerializeField", &mrt::kAttributeClass);
    e.serializePrivateVariables =
        AddTestClass(kScriptFieldEngine, "OrvexEngine", "SerializePrivateVariables", &mrt::kAttributeClass);
    // An interface whose two methods are abstract and have no body; ImplementCallbacks gives a
    // class methods of the same names.
    e.callbackReceiver = AddTestClass(kScriptFieldEngine, "OrvexEngine", "ISerializationCallbackReceiver",
                                      &mrt::kObjectClass, 0, mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract);
    AddTestMethodOfShape(e.callbackReceiver, "OnBeforeSerialize", {}, Type(&mrt::kVoidClass), nullptr, nullptr,
                         mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract);
    AddTestMethodOfShape(e.callbackReceiver, "OnAfterDeserialize", {}, Type(&mrt::kVoidClass), nullptr, nullptr,
                         mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract);
    return e;
}

ScriptingClassPtr Serializable(const char* assembly, const char* name)
{
    return AddTestClass(assembly, "", name, &mrt::kObjectClass, 0, mrt::kTypeAttrSerializable);
}

// Declares the interface on the class and adds both of its methods as recording ones. With
// throwing set, both callbacks raise after recording, not just one.
void ImplementCallbacks(ScriptingClassPtr klass, const ScriptFieldEngineClasses& e, bool throwing = false)
{
    SetTestClassInterfaces(klass, {e.callbackReceiver});
    Recording(klass, "OnBeforeSerialize", mrt::kMethodAttrVirtual, throwing);
    Recording(klass, "OnAfterDeserialize", mrt::kMethodAttrVirtual, throwing);
}

ScriptFieldClasses MakeClasses()
{
    // Must come before the look-ups by name below, which search this image for GameObject and
    // MonoBehaviour.
    RegisterOrvexEngineImage();
    ScriptFieldClasses c{};
    c.engine = MakeEngine();
    const ScriptFieldEngineClasses& e = c.engine;
    c.gameObject = ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "GameObject");
    ScriptingClassPtr monoBehaviour = ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour");

    // The three enums differ in their underlying type, so their values take 4, 1 and 8 bytes.
    c.enumInt = AddTestEnum(kScriptFields, "Fields", "IntEnum", &mrt::kInt32Class);
    c.enumByte = AddTestEnum(kScriptFields, "Fields", "ByteEnum", &mrt::kByteClass);
    c.enumLong = AddTestEnum(kScriptFields, "Fields", "LongEnum", &mrt::kInt64Class);

    c.nested = Serializable(kScriptFields, "Nested");
    AddTestField(c.nested, "a", Type(&mrt::kInt32Class));
    AddTestField(c.nested, "text", Type(&mrt::kStringClass));
    AddTestField(c.nested, "target", Type(c.gameObject));
    c.nestedStruct = AddTestValueType(kScriptFields, "", "NestedStruct", 0, mrt::kTypeAttrSerializable);
    AddTestField(c.nestedStruct, "a", Type(&mrt::kInt32Class));
    AddTestField(c.nestedStruct, "b", Type(&mrt::kSingleClass));

    struct Kind
    {
        const char* name;
        ScriptingClassPtr klass;
    };
    // Uses the engine classes, enums and nested classes made above, so it must stay after them.
    // Its 33 entries give allKinds 33 single fields and 33 arrays; with the four lists that makes
    // 70 fields.
    const Kind kinds[] = {
        {"b", &mrt::kBooleanClass}, {"c", &mrt::kCharClass},         {"sb", &mrt::kSByteClass},
        {"by", &mrt::kByteClass},   {"s", &mrt::kInt16Class},        {"us", &mrt::kUInt16Class},
        {"i", &mrt::kInt32Class},   {"ui", &mrt::kUInt32Class},      {"l", &mrt::kInt64Class},
        {"ul", &mrt::kUInt64Class}, {"f", &mrt::kSingleClass},       {"d", &mrt::kDoubleClass},
        {"str", &mrt::kStringClass}, {"v2", e.vector2},              {"v3", e.vector3},
        {"v4", e.vector4},          {"rect", e.rect},                {"quat", e.quaternion},
        {"mat", e.matrix4x4},       {"bounds", e.bounds},            {"color", e.color},
        {"color32", e.color32},     {"layer", e.layerMask},          {"eInt", c.enumInt},
        {"eByte", c.enumByte},      {"eLong", c.enumLong},           {"curve", e.animationCurve},
        {"gradient", e.gradient},   {"offset", e.rectOffset},        {"style", e.guiStyle},
        {"target", c.gameObject},   {"nested", c.nested},            {"nestedStruct", c.nestedStruct},
    };
    c.allKinds = AddTestClass(kScriptFields, "Fields", "AllKinds", monoBehaviour);
    // Keeps each built name, such as "iArray", at a fixed address for the rest of the process.
    static std::deque<std::string> arrayNames;
    for (const Kind& kind : kinds)
        AddTestField(c.allKinds, kind.name, Type(kind.klass));
    // A second loop, so that all single fields come before the first array field.
    for (const Kind& kind : kinds)
        AddTestField(c.allKinds, arrayNames.emplace_back(std::string(kind.name) + "Array").c_str(), ArrayOf(kind.klass));
    AddTestField(c.allKinds, "intList", ListOf(&mrt::kInt32Class));
    AddTestField(c.allKinds, "strList", ListOf(&mrt::kStringClass));
    AddTestField(c.allKinds, "targetList", ListOf(c.gameObject));
    AddTestField(c.allKinds, "nestedList", ListOf(c.nested));

    c.callbackNested = Serializable(kScriptFields, "CallbackNested");
    AddTestField(c.callbackNested, "value", Type(&mrt::kInt32Class));
    ImplementCallbacks(c.callbackNested, e);
    c.callbacks = AddTestClass(kScriptFields, "", "Callbacks", monoBehaviour);
    AddTestField(c.callbacks, "inner", Type(c.callbackNested));
    // Follows the nested object, so its value shows whether reading went on at the right place
    // after inner.
    AddTestField(c.callbacks, "after", Type(&mrt::kInt32Class));
    ImplementCallbacks(c.callbacks, e);

    c.throwingNested = Serializable(kScriptFields, "ThrowingNested");
    AddTestField(c.throwingNested, "value", Type(&mrt::kInt32Class));
    // This constructor raises without recording, so it leaves nothing in ScriptFieldCalls.
    AddTestMethodOfShape(c.throwingNested, ".ctor", {}, Type(&mrt::kVoidClass),
                         [](const ScriptingArguments&, ScriptingObjectPtr, void*) -> ScriptingObjectPtr {
                             mrt::RaiseByName("System", "InvalidOperationException", "constructor failed");
                         });
    c.throwing = AddTestClass(kScriptFields, "", "Throwing", monoBehaviour);
    AddTestField(c.throwing, "inner", Type(c.throwingNested));
    AddTestField(c.throwing, "after", Type(&mrt::kInt32Class));

    c.throwingCallbackNested = Serializable(kScriptFields, "ThrowingCallbackNested");
    AddTestField(c.throwingCallbackNested, "value", Type(&mrt::kInt32Class));
    // The nested class and the script that holds it both throw, so a failure can come from either
    // level.
    ImplementCallbacks(c.throwingCallbackNested, e, true);
    c.throwingCallbacks = AddTestClass(kScriptFields, "", "ThrowingCallbacks", monoBehaviour);
    AddTestField(c.throwingCallbacks, "inner", Type(c.throwingCallbackNested));
    AddTestField(c.throwingCallbacks, "after", Type(&mrt::kInt32Class));
    ImplementCallbacks(c.throwingCallbacks, e, true);

    // "Upgraded" as first written: count an int, ratio a float, oldName
    // (renamed newName later), text, dropped (gone later), mask a layer mask.
    c.upgradedV1 = AddTestClass(kScriptFieldsV1, "", "Upgraded", monoBehaviour);
    // Both layouts have the class name "Upgraded" and differ in their assembly, which lets them
    // exist side by side.
    AddTestField(c.upgradedV1, "count", Type(&mrt::kInt32Class));
    AddTestField(c.upgradedV1, "ratio", Type(&mrt::kSingleClass));
    AddTestField(c.upgradedV1, "oldName", Type(&mrt::kInt32Class));
    AddTestField(c.upgradedV1, "text", Type(&mrt::kStringClass));
    AddTestField(c.upgradedV1, "dropped", Type(&mrt::kInt32Class));
    AddTestField(c.upgradedV1, "mask", Type(e.layerMask));
    AddTestField(c.upgradedV1, "values", ArrayOf(&mrt::kInt32Class));
    // Now: count a float, ratio an int, newName, text, added (new), mask,
    // values as floats.
    c.upgradedV2 = AddTestClass(kScriptFields, "", "Upgraded", monoBehaviour);
    AddTestField(c.upgradedV2, "count", Type(&mrt::kSingleClass));
    AddTestField(c.upgradedV2, "ratio", Type(&mrt::kInt32Class));
    // The third and fifth fields are ints in both layouts but under different names: oldName and
    // dropped before, newName and added here. Matching by position would pair them; matching by
    // name does not.
    AddTestField(c.upgradedV2, "newName", Type(&mrt::kInt32Class));
    AddTestField(c.upgradedV2, "text", Type(&mrt::kStringClass));
    AddTestField(c.upgradedV2, "added", Type(&mrt::kInt32Class));
    AddTestField(c.upgradedV2, "mask", Type(e.layerMask));
    AddTestField(c.upgradedV2, "values", ArrayOf(&mrt::kSingleClass));

    // Runs downwards because each level's "items" needs the class of the next level. ArrayLevel7
    // is made first, without fields, then ArrayLevel6 with an array of ArrayLevel7, and so on to
    // ArrayLevel0. Counting up would pass classes that are still null.
    for (int i = 7; i >= 0; --i)
    {
        c.arrayLevels[i] = Serializable(kScriptFields, ("ArrayLevel" + std::to_string(i)).c_str());
        if (i < 7)
            AddTestField(c.arrayLevels[i], "items", ArrayOf(c.arrayLevels[i + 1]));
    }
    c.nestedArrays = AddTestClass(kScriptFields, "", "NestedArrays", monoBehaviour);
    // With "levels" and the "items" of levels 0 to 6, eight arrays are nested in one another.
    AddTestField(c.nestedArrays, "levels", ArrayOf(c.arrayLevels[0]));
    return c;
}
}

const ScriptFieldClasses& GetScriptFieldClasses()
{
    // Initialised once, even when several threads call at the same time. MakeClasses must
    // therefore not call this function itself.
    static const ScriptFieldClasses classes = MakeClasses();
    return classes;
}

std::vector<std::string> ScriptFieldAssemblies()
{
    // Called for its effect: the classes must have been made before their assemblies are listed.
    GetScriptFieldClasses();
    return {kScriptFieldEngine, "OrvexEngine.dll", kScriptFields, kScriptFieldsV1};
}

// The list is shared by all classes and is not emptied here, so entries from earlier work stay
// until the caller clears them.
std::vector<std::string>& ScriptFieldCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

// Meant for objects of classes made by Wrapper; in any other object, byte 16 holds something else.
// A null wrapper gives null.
void* WrappedNative(ScriptingObjectPtr wrapper)
{
    if (wrapper == nullptr)
        return nullptr;
    void* native = nullptr;
    std::memcpy(&native, reinterpret_cast<const char*>(wrapper) + 16, sizeof(native));
    return native;
}

// Allocation alone does not run the constructor, and it is the constructor that fills m_Ptr.
ScriptingObjectPtr NewConstructed(ScriptingClassPtr klass)
{
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    ScriptingObjectConstructLogged(object);
    return object;
}

// Searches the class itself before its bases, so a derived field hides a base field of the same
// name. Gives null when no class in the chain has the name; Get and Set pass the result on
// unchecked, so their names must exist.
ScriptingFieldPtr FieldOf(ScriptingClassPtr klass, const char* name)
{
    for (ScriptingClassPtr c = klass; c != nullptr; c = c->parent)
        for (int i = 0; i < c->fieldCount; ++i)
            if (std::strcmp(c->fields[i].name, name) == 0)
                return &c->fields[i];
    return nullptr;
}

// Sets only the class; the serialization data is left to whoever uses the cache.
ScopedFieldCache::ScopedFieldCache(ScriptingClassPtr klass)
{
    m_Cache.klass = klass;
}

// Frees the data attached to the cache during its use, so pointers from Get() must not be used
// after this. The cache holds the data untyped, hence the cast.
ScopedFieldCache::~ScopedFieldCache()
{
    DestroyScriptSerializationCache(static_cast<ScriptSerializationCache*>(m_Cache.serializationData.load()));
}
}

/*
 * Decides field by field what of a managed script class is serialized and as which value kind, and
 * creates the managed objects that null fields need. ShouldSerializeScriptField filters a
 * candidate, SelectScriptValueKind maps its kind and class to one transferred value, and the
 * nested-class and array tests answer for types that are no single value. Class comparisons run
 * against a record of well-known classes whose entries may be null, so a missing entry must not
 * count as a match. Problems are logged and the field is left out; exceptions from creating an
 * object do not reach the caller.
 */
#include "Runtime/ScriptSerialization/ScriptFieldSelection.h"

#include <cstring>
#include <string>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Threads/Thread.h"

namespace
{
// One set bit is enough to exclude a field, so a public static field is out before its visibility
// is looked at.
constexpr uint16_t kExcludingFieldAttributes = mrt::kFieldAttrStatic | mrt::kFieldAttrInitOnly |
                                               mrt::kFieldAttrNotSerialized;

// "Namespace::Name", or the name alone without a namespace.
std::string QualifiedClassName(ScriptingClassPtr klass)
{
    const char* nameSpace = ScriptingClassGetNamespace(klass);
    if (nameSpace[0] == '\0')
        return ScriptingClassGetName(klass);
    return std::string(nameSpace) + "::" + ScriptingClassGetName(klass);
}

// "Namespace.Name", or the name alone.
std::string FullClassName(ScriptingClassPtr klass)
{
    const char* nameSpace = ScriptingClassGetNamespace(klass);
    if (nameSpace[0] == '\0')
        return ScriptingClassGetName(klass);
    return std::string(nameSpace) + "." + ScriptingClassGetName(klass);
}

void LogDepthError(ScriptingClassPtr walkedClass)
{
    // The script asset of the class names the message, found only where the
    // script manager's structures may be read.
    int context = 0;
    // Off the main thread, or when no script is found, context stays 0 and the message is still
    // logged.
    if (Thread::CurrentThreadIsMainThread())
        if (MonoManager* manager = GetMonoManager())
            if (MonoScript* script = manager->FindScriptForClass(walkedClass))
                context = script->GetInstanceID();
    const std::string name = QualifiedClassName(walkedClass);
    LogMessageFormat(kLogModeError, "", 0, context,
                     "Serialization depth limit exceeded at '%s'. There may be an object composition cycle in one "
                     "or more of your serialized classes.",
                     name.c_str());
}

bool Is(ScriptingClassPtr klass, ScriptingClassPtr known)
{
    // Without the null test a null klass would equal an entry missing from the record.
    return known != nullptr && klass == known;
}
}

const WellKnownScriptingClasses& GetScriptSerializationClasses()
{
    static const WellKnownScriptingClasses kNone{};
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? *known : kNone;
}

bool ShouldSerializeScriptField(ScriptFieldCommandList& list, ScriptingClassPtr walkedClass, int depth,
                                ScriptFieldCandidate& candidate, const WellKnownScriptingClasses& known)
{
    // Assigned before the first return, so a rejected candidate also has defined flags;
    // SelectScriptValueKind only ORs bits into the flags it is given.
    candidate.metaFlags = kPlainEditorMask;
    if ((candidate.attributes & kExcludingFieldAttributes) != 0)
        return false;
    if (candidate.kind == mrt::kTypeClass)
    {
        if (known.multicastDelegate != nullptr &&
            ScriptingClassIsSubclassOf(candidate.typeClass, known.multicastDelegate))
            return false;
        // A class Node with a field of type Node would nest without end. Engine objects may refer
        // to their own class because they are transferred as references, not nested. Longer
        // cycles, such as A holding B holding A, pass here and are stopped by the depth limit.
        if (candidate.typeClass == walkedClass &&
            (known.engineObject == nullptr || !ScriptingClassIsSubclassOf(walkedClass, known.engineObject)))
            return false;
    }
    // With the limit of 8, a class field at depth 7 still passes; at depth 8 class, array and list
    // fields are refused while an int field goes on to the tests below. Engine-object fields are
    // of kind class too, so they are refused as well.
    if (depth >= kScriptSerializationMaxDepth &&
        (candidate.kind == mrt::kTypeClass || IsArrayOrListField(candidate.typeClass)))
    {
        // Set on each refusal, even when the message is suppressed: it records that building this
        // list hits the limit, while depthErrorReported only keeps the message from repeating.
        list.reportsOnBuild = 1;
        if (!list.depthErrorReported)
        {
            LogDepthError(walkedClass);
            list.depthErrorReported = 1;
        }
        return false;
    }
    for (const char* c = candidate.name; *c != '\0'; ++c)
        if (*c == '.')
            return false;
    if (ScriptingFieldIsPublic(candidate.attributes))
        return true;
    // The attribute is looked up on the class being walked, not on the field's type.
    if (ScriptingClassHasAttribute(walkedClass, known.serializePrivateVariables))
        return true;
    return ScriptingFieldHasAttribute(candidate.field, known.serializeField);
}

bool IsSerializableNestedClass(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return false;
    const uint32_t flags = ScriptingClassGetFlags(klass);
    // The serializable bit must be set and both of the others clear.
    if ((flags & mrt::kTypeAttrSerializable) == 0 || (flags & (mrt::kTypeAttrAbstract | mrt::kTypeAttrInterface)))
        return false;
    const int kind = klass->elementType;
    if (kind == mrt::kTypeVar || kind == mrt::kTypeMVar)
        return false;
    ScriptingImagePtr image = ScriptingClassGetImage(klass);
    if (image == nullptr || image == ScriptingGetCorlibImage())
        return false;
    MonoManager* manager = GetMonoManager();
    // A negative index means the image is none of the manager's assemblies.
    return manager != nullptr && manager->GetAssemblyIndex(image) >= 0;
}

bool IsArrayOrListField(ScriptingClassPtr typeClass)
{
    // Only an instantiated list has an element class to transfer.
    return typeClass != nullptr &&
           (typeClass->elementType == mrt::kTypeSzArray ||
            (typeClass->genericArguments != nullptr && ScriptingClassIsGenericList(typeClass)));
}

ScriptingClassPtr GetArrayOrListElementClass(ScriptingClassPtr typeClass)
{
    if (typeClass == nullptr)
        return nullptr;
    if (typeClass->elementType == mrt::kTypeSzArray)
        return typeClass->elementClass;
    // Takes the first argument of whatever generic class it gets: a Dictionary<string, int> would
    // give string. Ask IsArrayOrListField first.
    return typeClass->genericArguments != nullptr ? typeClass->genericArguments[0] : nullptr;
}

ScriptValueKind SelectScriptValueKind(uint32_t kind, ScriptingClassPtr klass, const WellKnownScriptingClasses& known,
                                      uint32_t& metaFlags, bool& holdsReferences, const char* fieldName,
                                      ScriptingClassPtr declaringClass)
{
    holdsReferences = false;
    switch (kind)
    {
        case mrt::kTypeBoolean:
            // bool and byte share kScriptValueUInt8, as char and ushort share kScriptValueUInt16;
            // only the flag tells them apart later.
            metaFlags |= kIntegerAsBooleanMask;
            return kScriptValueUInt8;
        case mrt::kTypeChar:
            metaFlags |= kCharacterValueMask;
            return kScriptValueUInt16;
        case mrt::kTypeI1:
            return kScriptValueSInt8;
        case mrt::kTypeU1:
            return kScriptValueUInt8;
        case mrt::kTypeI2:
            return kScriptValueSInt16;
        case mrt::kTypeU2:
            return kScriptValueUInt16;
        case mrt::kTypeI4:
            return kScriptValueSInt32;
        case mrt::kTypeU4:
            return kScriptValueUInt32;
        case mrt::kTypeI8:
            return kScriptValueSInt64;
        case mrt::kTypeU8:
            return kScriptValueUInt64;
        case mrt::kTypeR4:
            return kScriptValueFloat;
        case mrt::kTypeR8:
            return kScriptValueDouble;
        case mrt::kTypeString:
            return kScriptValueString;
        default:
            break;
    }
    if (klass == nullptr)
        return kScriptValueNone;
    // The order must match the enum from kScriptValueVector3 to kScriptValueLayerMask, since the
    // index is added to the first: rect at index 3 gives kScriptValueVector3 + 3, which is
    // kScriptValueRect. A new type goes into both at the same place.
    const ScriptingClassPtr valueTypes[] = {known.vector3, known.vector2,    known.vector4, known.rect,
                                            known.quaternion, known.matrix4x4, known.bounds, known.color,
                                            known.color32, known.layerMask};
    for (size_t i = 0; i < sizeof(valueTypes) / sizeof(valueTypes[0]); ++i)
        if (Is(klass, valueTypes[i]))
            return static_cast<ScriptValueKind>(kScriptValueVector3 + i);
    if (ScriptingClassIsEnum(klass))
    {
        ScriptingClassPtr underlying = ScriptingClassGetEnumBaseType(klass);
        // 0 stands for no underlying class and matches neither test, so such an enum ends in the
        // error below.
        const int underlyingKind = underlying != nullptr ? underlying->elementType : 0;
        if (underlyingKind == mrt::kTypeI4)
            return kScriptValueSInt32;
        if (underlyingKind == mrt::kTypeU1)
            return kScriptValueUInt8;
        // An enum over short, for example, arrives here: it is logged and left without a value
        // kind. The field name may be null, the declaring class is used as it is.
        const std::string enumName = FullClassName(klass);
        LogMessageFormat(kLogModeError, "", 0, 0, "Unsupported enum type '%s' used for field '%s' in class '%s'",
                         enumName.c_str(), fieldName != nullptr ? fieldName : "",
                         ScriptingClassGetName(declaringClass));
        return kScriptValueNone;
    }
    if (Is(klass, known.animationCurve))
        return kScriptValueAnimationCurve;
    if (Is(klass, known.gradient))
        return kScriptValueGradient;
    if (Is(klass, known.rectOffset))
        return kScriptValueRectOffset;
    if (Is(klass, known.guiStyle))
    {
        // A style is transferred as a value of its own, yet the caller must still be told that
        // references can lie inside it.
        holdsReferences = true;
        return kScriptValueGUIStyle;
    }
    if (kind == mrt::kTypeClass && known.engineObject != nullptr && ScriptingClassIsSubclassOf(klass, known.engineObject))
    {
        holdsReferences = true;
        return kScriptValueReference;
    }
    return kScriptValueNone;
}

ScriptingObjectPtr NewScriptFieldObject(ScriptingClassPtr klass, bool construct)
{
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr object = nullptr;
    try
    {
        // Making the object runs the class's constructor the first time,
        // which may throw.
        object = ScriptingObjectNew(klass);
    }
    catch (const mrt::ManagedException& thrown)
    {
        LogScriptingException(thrown.Get(), 0, "");
        return nullptr;
    }
    // A constructor that throws does not lose the object: it is returned in the state the
    // constructor left it.
    if (construct)
        ScriptingObjectConstructLogged(object);
    return object;
}

ScriptFieldHolder GetOrCreateFieldInstance(ScriptingFieldPtr field, const ScriptFieldContext& owner, bool store)
{
    if (owner.holder == nullptr)
        return ScriptFieldHolder{1, nullptr, nullptr};
    ScriptingClassPtr klass = ScriptingTypeGetClass(ScriptingFieldGetType(field));
    // Field offsets count the 16-byte object header. A holder that is an object starts at that
    // header, one that is a struct starts at its first data byte: offset 24 means holder + 24 in
    // an object and holder + 8 in a struct.
    uint8_t* address = owner.holder + ScriptingFieldGetOffset(field) - (owner.isObject ? 0 : 16);
    ScriptingObjectPtr object;
    std::memcpy(&object, address, sizeof(object));
    if (object == nullptr)
    {
        object = NewScriptFieldObject(klass, true);
        // Without store the field stays null and the new object is reachable only through the
        // returned holder. A failed creation leaves the field untouched.
        if (store && object != nullptr)
            std::memcpy(address, &object, sizeof(object));
    }
    // The class is the field's declared one, even when the object held is of a derived class. The
    // holder is null with the class set when creation failed.
    return ScriptFieldHolder{1, reinterpret_cast<uint8_t*>(object), klass};
}

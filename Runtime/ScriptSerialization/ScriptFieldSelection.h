#pragma once
#include <cstdint>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/ScriptSerialization/ScriptFieldCommands.h"

struct WellKnownScriptingClasses;

// Which fields of a script class are serialized, which class- and struct-typed
// fields are nested serializable classes, and what each serialized value is
// transferred as. Shared by every backend; the choices depend only on the
// class.

// Nested classes and array elements deeper than this are left out.
constexpr int kScriptSerializationMaxDepth = 8;

// The values a script field (or array element) is transferred as, each with
// its native type (ScriptValueKinds.h): the selection below picks one.
enum ScriptValueKind : uint8_t
{
    kScriptValueUInt8,  // bool, byte and enums over byte
    kScriptValueUInt16,  // char and ushort
    kScriptValueSInt8,
    kScriptValueSInt16,
    kScriptValueSInt32,  // int and enums over int
    kScriptValueUInt32,
    kScriptValueSInt64,
    kScriptValueUInt64,
    kScriptValueFloat,
    kScriptValueDouble,
    kScriptValueString,
    kScriptValueVector3,
    kScriptValueVector2,
    kScriptValueVector4,
    kScriptValueRect,
    kScriptValueQuaternion,
    kScriptValueMatrix4x4,
    kScriptValueBounds,
    kScriptValueColor,
    kScriptValueColor32,
    kScriptValueLayerMask,
    kScriptValueAnimationCurve,
    kScriptValueGradient,
    kScriptValueRectOffset,
    kScriptValueGUIStyle,
    kScriptValueReference,
    kScriptValueKindCount,
    // Not a value: a nested class, a callback or nothing.
    kScriptValueNone = kScriptValueKindCount,
};

// The fewest bytes a value of the kind takes in a stream.
uint32_t GetScriptValueMinimumSize(ScriptValueKind kind);

// One walk over a class's fields: the class listed at this level, the class
// the walk started from, the well-known classes, the nesting depth (0 for the
// script class and its bases, one more per nested class or array element)
// and the mode key.
struct ScriptClassWalk
{
    ScriptingClassPtr klass;
    ScriptingClassPtr startClass;
    const WellKnownScriptingClasses* known;
    int32_t depth;
    uint16_t modeKey;
};

// A managed field as the walk sees it before asking whether it is serialized.
struct ScriptFieldCandidate
{
    ScriptingFieldPtr field;
    ScriptingClassPtr typeClass;
    ScriptingTypePtr type;
    uint32_t kind;
    uint16_t attributes;
    const char* name;
    uint16_t modeKey;
    uint32_t metaFlags;
    int32_t depth;
    const WellKnownScriptingClasses* known;
};

// The well-known classes of the script manager; a record of nulls without one.
const WellKnownScriptingClasses& GetScriptSerializationClasses();

// Sets the candidate's meta flags to kPlainEditorMask, then decides: static,
// read-only and not-serialized fields, delegates and fields of their own
// declaring class (unless it is an engine object) are out; class and array
// fields at depth 8 or more are out with the depth error, reported once per
// list chain (list.depthErrorReported); names with a "." are out; public
// fields, fields of a class with SerializePrivateVariables and fields with
// SerializeField are in.
bool ShouldSerializeScriptField(ScriptFieldCommandList& list, ScriptingClassPtr walkedClass, int depth,
                                ScriptFieldCandidate& candidate, const WellKnownScriptingClasses& known);

// Serializable, neither abstract nor an interface nor a generic parameter,
// from one of the script manager's assemblies and not the core library.
bool IsSerializableNestedClass(ScriptingClassPtr klass);
// A one-dimensional array class or the core library's generic list.
bool IsArrayOrListField(ScriptingClassPtr typeClass);
// The element class of an array class, or a list's argument.
ScriptingClassPtr GetArrayOrListElementClass(ScriptingClassPtr typeClass);

// What a value of the kind and class is transferred as, in the one order every
// backend tests: primitives and strings by kind (bool adds
// kIntegerAsBooleanMask, char kCharacterValueMask to metaFlags), the ten value
// types, enums over int or byte, the four engine classes and engine-object
// references by class. holdsReferences is set for references and GUIStyle.
// An enum over another type logs "Unsupported enum type" naming the field
// and the declaring class; kScriptValueNone when nothing matches.
ScriptValueKind SelectScriptValueKind(uint32_t kind, ScriptingClassPtr klass, const WellKnownScriptingClasses& known,
                                      uint32_t& metaFlags, bool& holdsReferences, const char* fieldName,
                                      ScriptingClassPtr declaringClass);

// The object held in the field of the owner; when null a new instance of the
// field's class, constructed (what the constructor throws is logged) and
// stored into the field when asked. Null object and class without an owner.
ScriptFieldHolder GetOrCreateFieldInstance(ScriptingFieldPtr field, const ScriptFieldContext& owner, bool store);

// A new object of the class, constructed or not; what its creation or
// constructor throws is logged, and null comes back only when no object
// could be made.
ScriptingObjectPtr NewScriptFieldObject(ScriptingClassPtr klass, bool construct);

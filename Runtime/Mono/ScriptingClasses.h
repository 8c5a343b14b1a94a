#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

// The managed classes and static methods the engine can find by name. Until
// the managed runtime loads assemblies, this table is all there is: whoever
// stands in for managed code (tests, for now) registers classes and the
// native bodies of their methods. The core library's common classes are
// built in and always there. Registration on the main thread; lookups from
// any thread attached to the runtime.

struct ScriptingMethod;
typedef ScriptingMethod* ScriptingMethodPtr;
class ScriptingArguments;

// The body of a managed method: the arguments of the call, the target object
// (null for a static call) and the user data given at registration. A body
// throws a managed exception with the Raise functions of ScriptingInvocation.h.
typedef ScriptingObjectPtr (*ManagedMethodBody)(const ScriptingArguments& arguments, ScriptingObjectPtr target,
                                                void* userData);

// The assembly the runtime searches first, whatever its load order.
extern const char* const kCoreLibraryAssemblyName;

// Adds a class to an assembly (assemblies count as loaded in the order their
// first class is added) and answers it; base may be null. fieldsSize is the
// size of an instance's fields after the object header (for a value type,
// the size of the value). The class lives until ClearManagedClasses.
ScriptingClassPtr RegisterManagedClass(const char* assemblyName, const char* nameSpace, const char* className,
                                       ScriptingClassPtr base = nullptr, int fieldsSize = 0);
// Classes that stand for engine classes (EngineScriptingClasses.h) are marked
// as such when they are registered.
void ScriptingClassMarkEngineClass(ScriptingClassPtr klass);
bool ScriptingClassIsEngineClass(ScriptingClassPtr klass);
// Adds a method to a class; parameterCount as declared. An open generic
// method definition is never found by name.
ScriptingMethodPtr RegisterManagedMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount,
                                         ManagedMethodBody body, void* userData = nullptr,
                                         bool isGenericDefinition = false);
// Frees every managed object (ScriptingObjects.h), then forgets every
// registered class and method (runtime shutdown, and between tests).
void ClearManagedClasses();

// The core library's classes the engine uses itself ("mscorlib", "System"):
// built in, found by ScriptingFindClass like any other, never cleared.
struct CommonScriptingClasses
{
    ScriptingClassPtr object;  // System.Object, the element class of object arrays
    ScriptingClassPtr string;
    ScriptingClassPtr int32;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr single;
    ScriptingClassPtr array;   // the class of every managed array
    ScriptingClassPtr type;    // System.Type, the class of type objects
};
const CommonScriptingClasses& GetCommonScriptingClasses();

// The class with that namespace and name: the core library first (its
// built-in classes, then those registered to it), then every other assembly
// in load order, the first match winning. The assembly name takes no part in
// the search. Null when none matches.
ScriptingClassPtr ScriptingFindClass(const char* assemblyName, const char* nameSpace, const char* className);
// The first method of that name in the class, else in its bases, nearest
// first; parameterCount -1 takes any count. Null when none.
ScriptingMethodPtr ScriptingFindMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount = -1);

// Names and structure, for texts and tests. Empty texts and null for null.
const char* ScriptingClassGetName(ScriptingClassPtr klass);
const char* ScriptingClassGetNamespace(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassGetBase(ScriptingClassPtr klass);
const char* ScriptingMethodGetName(ScriptingMethodPtr method);
ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method);
// As declared; -1 for null.
int ScriptingMethodGetParameterCount(ScriptingMethodPtr method);
// The size of an instance's fields after the object header; 0 for null.
int ScriptingClassGetFieldsSize(ScriptingClassPtr klass);

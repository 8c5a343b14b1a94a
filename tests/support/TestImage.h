#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/Mono/ScriptingInvocation.h"

// Managed classes that tests stand in for managed code with: definitions made
// at test time in images of their own ("test images", one per assembly name),
// registered with the runtime as they are made. A script manager searches
// them when its assembly names select them (tests/support/TestScriptManager.h),
// in the order of those names: a test's "OrvexEngine.Display" in an image
// listed before the engine's assembly stands in for the engine's. A class's
// instance holds the wrapper fields of an engine object (m_InstanceID,
// m_CachedPtr) and at least fieldsSize bytes after the header, scanned
// conservatively by the collector.
namespace orvex::test
{
// The body of a test method: the arguments of the call (as a ScriptingArguments
// block built by the invocation), the target (null for a static call) and
// the user data given when it was added. It raises with the Raise functions.
typedef ScriptingObjectPtr (*TestMethodBody)(const ScriptingArguments& arguments, ScriptingObjectPtr target,
                                             void* userData);

// base null: System.Object. extraFlags adds type attributes (abstract,
// interface); a name with an arity ("Name`1") is a generic definition.
ScriptingClassPtr AddTestClass(const char* assemblyName, const char* nameSpace, const char* className,
                               ScriptingClassPtr base = nullptr, int fieldsSize = 0, uint32_t extraFlags = 0);
// A value type of size bytes (boxed after the header, stored in place in arrays).
ScriptingClassPtr AddTestValueType(const char* assemblyName, const char* nameSpace, const char* className, int size,
                                   uint32_t extraFlags = 0);
// An enumeration over the primitive class underlying.
ScriptingClassPtr AddTestEnum(const char* assemblyName, const char* nameSpace, const char* className,
                              ScriptingClassPtr underlying);
// A field of a test class or value type, in declaration order: an instance
// field goes at the next offset its size aligns to (at most 8), growing the
// instance; a static one takes no room. attributes are the classes of its
// custom attributes. Add a class's fields before the class is first used.
ScriptingFieldPtr AddTestField(ScriptingClassPtr klass, const char* name, mrt::TypeRef type,
                               uint16_t flags = mrt::kFieldAttrPublic,
                               const std::vector<ScriptingClassPtr>& attributes = {});
// The class's custom attributes, its own interfaces, its finalizer.
void SetTestClassAttributes(ScriptingClassPtr klass, const std::vector<ScriptingClassPtr>& attributes);
// Attributes declared with arguments: each made by its construct function.
void SetTestClassCustomAttributes(ScriptingClassPtr klass, const std::vector<mrt::CustomAttributeDef>& attributes);
void SetTestClassInterfaces(ScriptingClassPtr klass, const std::vector<ScriptingClassPtr>& interfaces);
void SetTestClassFinalizer(ScriptingClassPtr klass, void (*finalizer)(mrt::Object*));
// A method with parameterCount parameters typed System.Object; an open
// generic definition is never found by name.
ScriptingMethodPtr AddTestMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount,
                                 TestMethodBody body, void* userData = nullptr, bool isGenericDefinition = false);
// A method of the given parameter and result types (a null body answers
// null); flags add method attributes (static).
ScriptingMethodPtr AddTestMethodOfShape(ScriptingClassPtr klass, const char* methodName,
                                        const std::vector<mrt::TypeRef>& parameters, mrt::TypeRef result,
                                        TestMethodBody body = nullptr, void* userData = nullptr, uint16_t flags = 0);
// Makes every test image unfindable (their classes stay valid). A class added
// under a name its assembly already has takes the earlier one's place.
void ClearTestImages();
}

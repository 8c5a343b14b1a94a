#pragma once
// The scripting API's internal calls as compiled code calls them: each
// resolved once from the signature string a managed call site asks with, and
// called in a frame that catches what it raises, as the managed caller would.
// The scene, the frame managers and the test scripts are the script
// components' fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"

namespace binding_tests
{
using namespace component_tests;

// Both libraries' calls, as the program entry registers them.
inline const bool g_BindingsRegistered = (RegisterRuntimeBindings(), RegisterShellBindings(), true);

// What managed code bound to the signature calls; an unbound signature
// fails the test instead of calling through null.
template<class Function>
Function Bound(const char* signature)
{
    Function function = FindInternalCallAs<Function>(signature);
    if (function == nullptr)
        throw std::logic_error(std::string("no internal call for ") + signature);
    return function;
}

// Runs a call as its managed caller: what it raised as "Ns.Class: message",
// empty when it returned.
template<class Call>
std::string Raised(Call&& call)
{
    try
    {
        call();
    }
    catch (const ScriptingException& exception)
    {
        return ScriptingExceptionGetClassName(exception.Get()) + ": " + ScriptingExceptionGetMessage(exception.Get());
    }
    return std::string();
}

inline const char* const kNullReference = "System.NullReferenceException: ";

// The class's statics as its class constructor leaves them: what a test put
// there (subscribers, lists, cached objects) goes with it.
inline void ResetClassStatics(const mrt::ClassDef& klass)
{
    std::memset(mrt::ClassGetStatics(&klass), 0, static_cast<size_t>(klass.staticsSize));
    if (klass.classConstructor != nullptr)
        klass.classConstructor();
}

inline std::string Text(ScriptingObjectPtr string)
{
    return string != nullptr ? ScriptingStringToUTF8(string) : "<null>";
}

inline ScriptingObjectPtr TypeOfEngineClass(const char* name)
{
    return ScriptingClassGetTypeObject(EngineClass(name));
}

// A String[] of the texts (nullptr elements stay null).
inline ScriptingArrayPtr StringArray(const std::vector<const char*>& texts)
{
    ScriptingArrayPtr array = ScriptingArrayNew(&mrt::kStringClass, sizeof(void*), static_cast<int64_t>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i)
        ScriptingArraySetRef(array, i, texts[i] != nullptr ? ScriptingStringNew(texts[i]) : nullptr);
    return array;
}

class BindingsTest : public ScriptComponentTest
{
protected:
    static ScriptingObjectPtr WrapperOf(Object* object) { return GetScriptingWrapper(object); }
    static ScriptingObjectPtr WrapperOf(Object& object) { return GetScriptingWrapper(&object); }
    // A managed object of the engine's class with m_Ptr set to record.
    static ScriptingObjectPtr RecordHolder(const char* className, void* record)
    {
        return ScriptingObjectNewWithData(EngineClass(className), &record, sizeof(record));
    }
};
}

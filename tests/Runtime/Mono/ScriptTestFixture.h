#pragma once
// "TestScripts.dll": the tests' script classes, with stand-ins for the
// well-known classes the engine's assembly does not have yet, and a script
// manager over the engine's assembly and this one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"

namespace script_tests
{
constexpr const char* kScripts = "TestScripts.dll";

inline ScriptingClassPtr EngineClass(const char* name)
{
    return ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", name);
}

inline mrt::TypeRef TypeOf(ScriptingClassPtr klass)
{
    return mrt::TypeRef{klass, 0};
}

// Made once per process (test images keep their classes): the stand-ins,
// and the engine's own classes the tests derive their scripts from.
struct StandIns
{
    ScriptingClassPtr scriptableObject;       // the engine's
    ScriptingClassPtr stateMachineBehaviour;  // the engine's
    ScriptingClassPtr animatorStateInfo;      // the engine's
    ScriptingClassPtr bitStream;
    ScriptingClassPtr networkMessageInfo;
    ScriptingClassPtr collision2D;
    ScriptingClassPtr sharedBetweenAnimators;
};

inline const StandIns& GetStandIns()
{
    static const StandIns standIns = [] {
        using orvex::test::AddTestClass;
        StandIns s;
        s.scriptableObject = EngineClass("ScriptableObject");
        s.stateMachineBehaviour = EngineClass("StateMachineBehaviour");
        s.animatorStateInfo = EngineClass("AnimatorStateInfo");
        s.bitStream = EngineClass("BitStream");
        s.networkMessageInfo = orvex::test::AddTestValueType(kScripts, "OrvexEngine", "NetworkMessageInfo", 16);
        s.collision2D = AddTestClass(kScripts, "OrvexEngine", "Collision2D");
        s.sharedBetweenAnimators =
            AddTestClass(kScripts, "OrvexEngine", "SharedBetweenAnimatorsAttribute", &mrt::kAttributeClass);
        return s;
    }();
    return standIns;
}

// The runtime started, the stand-ins' image registered and a manager over
// {"OrvexEngine.dll", "TestScripts.dll"} in the context for each test.
class ScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeScriptingRuntime();
        const StandIns& standIns = GetStandIns();
        mrt::RegisterImage(ScriptingClassGetImage(standIns.networkMessageInfo));
        manager = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine.dll", kScripts});
    }
    void TearDown() override { manager.reset(); }

    MonoManager& Manager() const { return manager->Get(); }
    const WellKnownScriptingClasses& Known() const { return Manager().GetCommonClasses(); }
    // A script class of TestScripts.dll (base null: MonoBehaviour).
    static ScriptingClassPtr AddScript(const std::string& name, ScriptingClassPtr base = nullptr,
                                       uint32_t flags = 0, const char* nameSpace = "")
    {
        return orvex::test::AddTestClass(kScripts, nameSpace, name.c_str(),
                                         base != nullptr ? base : EngineClass("MonoBehaviour"), 0, flags);
    }
    // An instance method of the shape (void when result is null).
    static ScriptingMethodPtr AddMethod(ScriptingClassPtr klass, const char* name,
                                        std::vector<ScriptingClassPtr> parameters = {},
                                        ScriptingClassPtr result = nullptr,
                                        orvex::test::TestMethodBody body = nullptr, void* userData = nullptr,
                                        uint16_t flags = 0)
    {
        std::vector<mrt::TypeRef> types;
        for (ScriptingClassPtr parameter : parameters)
            types.push_back(TypeOf(parameter));
        return orvex::test::AddTestMethodOfShape(klass, name, types,
                                                 TypeOf(result != nullptr ? result : &mrt::kVoidClass), body, userData,
                                                 flags);
    }

    std::unique_ptr<orvex::test::ScopedScriptManager> manager;
};
}

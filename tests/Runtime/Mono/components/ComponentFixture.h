#pragma once
// Script components driven as the player drives them: test script classes
// whose methods record their calls, the engine's frame (PlayerLoop on the null
// device with the frame managers), and enumerators whose steps tests write.
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "bench/support/FrameManagers.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/SceneFixtures.h"

namespace component_tests
{
using namespace script_tests;

// Every recorded script call, in order: "Class.Method", enumerator steps as
// "name.1", "name.2", ... and "name.end".
inline std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

inline MonoBehaviour* BehaviourOf(ScriptingObjectPtr instance)
{
    return static_cast<MonoBehaviour*>(ScriptingObjectGetCachedPtr(instance));
}

// What a method does after recording its call: the behaviour (null for a
// static call or a lost instance) and the arguments; the method's result.
typedef std::function<ScriptingObjectPtr(MonoBehaviour*, const ScriptingArguments&)> Action;

struct MethodSpec
{
    const char* name;
    Action action = nullptr;
    std::vector<ScriptingClassPtr> parameters = {};
    ScriptingClassPtr result = nullptr;
    uint16_t flags = 0;
};

inline ScriptingObjectPtr Box(bool value)
{
    return ScriptingObjectNewWithData(&mrt::kBooleanClass, &value, sizeof(value));
}

// A managed enumerator whose steps are C++: step i runs steps[i] and yields
// what it returns. The values yielded are held by a handle until the next.
struct EnumeratorPlan
{
    std::string name;
    std::vector<std::function<ScriptingObjectPtr()>> steps;
    size_t next = 0;
    ScriptingGCHandle current = 0;
};

// The frame's managers' classes, registered before the test environment starts.
inline const bool g_FrameClassesRegistered = (RegisterInputManagerClass(), RegisterSettingsClasses(), true);
// What the managed GUI pass asks of the engine (its runtime, styles and
// built-in skin), as the program entry registers it.
inline const bool g_EngineCallsRegistered = (RegisterRuntimeBindings(), true);

class ScriptComponentTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        InitializeScriptingRuntime();
        const StandIns& standIns = GetStandIns();
        mrt::RegisterImage(ScriptingClassGetImage(standIns.networkMessageInfo));
        Enumerators();
        manager = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine.dll", kScripts});
        SetManualTimeSinceStartupForTests(10.0);
        SetGfxDevice(&nullDevice);
        InitScreenManager();
        OrvexUpdateSurfaceSize(640, 1136, kPortrait);
        orvex::bench::ProduceFrameManagers();
        GetTimeManager().SetCaptureFramerate(16);
        Calls().clear();
        Plans().clear();
    }
    void TearDown() override
    {
        ClearScene();
        for (auto& entry : Plans())
            if (entry.second.current != 0)
                ScriptingGCHandleFree(entry.second.current);
        Plans().clear();
        manager.reset();
        orvex::test::DestroyAllObjects();
        ReleaseScreenManager();
        SetGfxDevice(nullptr);
        SceneTest::TearDown();
        ClearManualTimeSinceStartupForTests();
    }

    // A script class (base null: MonoBehaviour) with recording methods.
    static ScriptingClassPtr Script(const std::string& name, std::vector<MethodSpec> methods,
                                    ScriptingClassPtr base = nullptr, const char* nameSpace = "")
    {
        ScriptingClassPtr klass =
            orvex::test::AddTestClass(kScripts, nameSpace, name.c_str(),
                                      base != nullptr ? base : EngineClass("MonoBehaviour"), 16);
        for (MethodSpec& spec : methods)
            AddRecordingMethod(klass, std::move(spec));
        return klass;
    }
    static ScriptingMethodPtr AddRecordingMethod(ScriptingClassPtr klass, MethodSpec spec)
    {
        struct Stored
        {
            std::string text;
            Action action;
        };
        static std::deque<Stored> stored;
        stored.push_back(Stored{std::string(ScriptingClassGetName(klass)) + "." + spec.name, spec.action});
        std::vector<mrt::TypeRef> types;
        for (ScriptingClassPtr parameter : spec.parameters)
            types.push_back(TypeOf(parameter));
        return orvex::test::AddTestMethodOfShape(
            klass, spec.name, types, TypeOf(spec.result != nullptr ? spec.result : &mrt::kVoidClass),
            [](const ScriptingArguments& arguments, ScriptingObjectPtr target, void* userData) -> ScriptingObjectPtr {
                const Stored& method = *static_cast<const Stored*>(userData);
                Calls().push_back(method.text);
                return method.action ? method.action(BehaviourOf(target), arguments) : nullptr;
            },
            &stored.back(), spec.flags);
    }

    // A script component of the class added from code to the game object.
    static MonoBehaviour& AddScript(GameObject& gameObject, ScriptingClassPtr klass)
    {
        std::string error;
        Component* component = AddComponent(gameObject, MonoBehaviour::kClassID, klass, &error);
        EXPECT_NE(nullptr, component) << error;
        return *static_cast<MonoBehaviour*>(component);
    }

    // ---- enumerators
    static std::map<ScriptingObjectPtr, EnumeratorPlan>& Plans()
    {
        static std::map<ScriptingObjectPtr, EnumeratorPlan> plans;
        return plans;
    }
    // The enumerator class: MoveNext and get_Current implemented.
    static ScriptingClassPtr Enumerators()
    {
        static const ScriptingClassPtr klass = [] {
            ScriptingClassPtr steps = orvex::test::AddTestClass(kScripts, "", "PlannedSteps");
            orvex::test::AddTestMethodOfShape(
                steps, "MoveNext", {}, TypeOf(&mrt::kBooleanClass),
                [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                    EnumeratorPlan& plan = Plans()[target];
                    if (plan.next >= plan.steps.size())
                    {
                        Calls().push_back(plan.name + ".end");
                        return Box(false);
                    }
                    const size_t step = plan.next++;
                    Calls().push_back(plan.name + "." + std::to_string(step + 1));
                    ScriptingObjectPtr value = plan.steps[step]();
                    EnumeratorPlan& again = Plans()[target];
                    if (again.current != 0)
                        ScriptingGCHandleFree(again.current);
                    again.current = value != nullptr ? ScriptingGCHandleNew(value) : 0;
                    return Box(true);
                },
                nullptr, mrt::kMethodAttrVirtual);
            orvex::test::AddTestMethodOfShape(
                steps, "get_Current", {}, TypeOf(&mrt::kObjectClass),
                [](const ScriptingArguments&, ScriptingObjectPtr target, void*) -> ScriptingObjectPtr {
                    const EnumeratorPlan& plan = Plans()[target];
                    return plan.current != 0 ? ScriptingGCHandleGetTarget(plan.current) : nullptr;
                },
                nullptr, mrt::kMethodAttrVirtual);
            return steps;
        }();
        return klass;
    }
    // A new enumerator running the steps.
    static ScriptingObjectPtr Enumerator(const std::string& name, std::vector<std::function<ScriptingObjectPtr()>> steps)
    {
        ScriptingObjectPtr enumerator = ScriptingObjectNew(Enumerators());
        Plans()[enumerator] = EnumeratorPlan{name, std::move(steps)};
        return enumerator;
    }
    // A method returning IEnumerator that starts the enumerator of the steps.
    static MethodSpec Routine(const char* methodName, const std::string& name,
                              std::vector<std::function<ScriptingObjectPtr()>> steps)
    {
        return MethodSpec{methodName,
                          [name, steps](MonoBehaviour*, const ScriptingArguments&) { return Enumerator(name, steps); },
                          {},
                          &mrt::kIEnumeratorClass};
    }
    static ScriptingObjectPtr WaitForSeconds(float seconds)
    {
        return ScriptingObjectNewWithData(EngineClass("WaitForSeconds"), &seconds, sizeof(seconds));
    }
    static ScriptingObjectPtr YieldOf(const char* className) { return ScriptingObjectNew(EngineClass(className)); }

    // Destroys the scene (game objects and script components) between the
    // steps of one test; the managers stay.
    static void ClearScene()
    {
        std::vector<Object*> objects;
        FindObjectsOfType(GameObject::kClassID, &objects, true);
        std::vector<InstanceID> ids;
        for (Object* object : objects)
            ids.push_back(object->GetInstanceID());
        for (InstanceID id : ids)
            if (GameObject* gameObject = static_cast<GameObject*>(FindLoadedObject(id)))
                if (!gameObject->IsDestroying())
                    DestroyGameObjectHierarchy(*gameObject);
        objects.clear();
        FindObjectsOfType(MonoBehaviour::kClassID, &objects, true);
        for (Object* object : objects)
            DestroySingleObject(object);
        if (Object* delayed = GetManagerFromContext(kDelayedCallManager))
            static_cast<DelayedCallManager*>(delayed)->ClearAll();
    }

    // One engine frame; the calls it made.
    static std::vector<std::string> Frame()
    {
        Calls().clear();
        PlayerLoop(false, true, nullptr);
        return Calls();
    }

    GfxDeviceNull nullDevice;
    std::unique_ptr<orvex::test::ScopedScriptManager> manager;
};

typedef std::vector<std::string> CallList;
}

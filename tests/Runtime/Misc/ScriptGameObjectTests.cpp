/*
 * Tests for making game objects and adding components the way scripts ask for it, by name and by
 * managed type object. A helper registers a small tree of managed classes and opens a script
 * manager over them. The component tests hand type objects of those classes to
 * AddComponentForScript, then compare the returned wrapper, the component list and the captured
 * log. The classes are shared state outside the fixture, so the helper has to live for as long as
 * a test uses their pointers and clears them when it goes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/ScriptGameObject.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptClassQueries.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestScriptManager.h"

using namespace orvex::test;

namespace
{
// The managed side in a script manager of its own: engine classes under
// OrvexEngine.Object, the script-behaviour base and a script class.
struct ManagedScripting
{
    // Each base is registered before the classes that name it as parent, because the call takes
    // the parent's pointer. The manager comes last, so the classes already exist when it is built
    // over the two assembly names.
    ManagedScripting()
    {
        objectClass = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Object");
        ScriptingClassPtr component = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Component", objectClass);
        ScriptingClassPtr behaviour = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Behaviour", component);
        lightClass = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Light", behaviour);
        monoBehaviourClass = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "MonoBehaviour", behaviour);
        playerScript = orvex::test::AddTestClass("Assembly-CSharp", "", "PlayerScript", monoBehaviourClass);
        // Derives straight from Object, with neither Component nor MonoBehaviour among its bases,
        // so it can serve as a type that is valid but cannot be added.
        spaceship = orvex::test::AddTestClass("Assembly-CSharp", "", "Spaceship", objectClass);
        manager = std::make_unique<ScopedScriptManager>(std::vector<std::string>{"OrvexEngine", "Assembly-CSharp"});
    }
    ~ManagedScripting()
    {
        // Members are destroyed only after the destructor body, so without this reset the manager
        // would outlive the classes cleared on the next line.
        manager.reset();
        orvex::test::ClearTestImages();
    }
    static ScriptingObjectPtr TypeOf(ScriptingClassPtr klass) { return ScriptingClassGetTypeObject(klass); }

    std::unique_ptr<ScopedScriptManager> manager;
    ScriptingClassPtr objectClass;
    ScriptingClassPtr lightClass;
    ScriptingClassPtr monoBehaviourClass;
    ScriptingClassPtr playerScript;
    ScriptingClassPtr spaceship;
};

// Kept at namespace scope so that the registered lambda can count without capturing anything.
int g_HookRegistrations = 0;

class ScriptGameObjectTest : public SceneTest
{
};

TEST_F(ScriptGameObjectTest, CreatesNamedGameObjectsWithATransform)
{
    GameObject& unnamed = *CreateGameObjectForScript(nullptr);
    EXPECT_STREQ("New Game Object", unnamed.GetName());
    // An assertion that stops the test, since the next line reads index 0.
    ASSERT_EQ(1, unnamed.GetComponentCount());
    EXPECT_EQ(Transform::kClassID, unnamed.GetComponentClassIDAtIndex(0));
    EXPECT_TRUE(unnamed.IsActive());
    EXPECT_LT(unnamed.GetInstanceID(), 0);

    GameObject& named = *CreateGameObjectForScript("Hero");
    EXPECT_STREQ("Hero", named.GetName());

    // Dereferencing by ID finds game objects only.
    EXPECT_EQ(&named, DereferenceGameObjectID(named.GetInstanceID()));
    // The transform's ID is a live one, but it names a component, so the answer is null and not a
    // pointer of the wrong type.
    EXPECT_EQ(nullptr, DereferenceGameObjectID(named.GetComponentAtIndex(0).GetInstanceID()));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(0));
    // Negative like the ID of a created object, yet given to none.
    EXPECT_EQ(nullptr, DereferenceGameObjectID(-123456));

    // The hook runs the scripting API's registrations.
    AddInternalCallRegistration([] { ++g_HookRegistrations; });
    // Zeroed between the registration and the hook, so the 1 below counts runs made by the hook
    // alone.
    g_HookRegistrations = 0;
    RegisterAllInternalCallsHook();
    EXPECT_EQ(1, g_HookRegistrations);
}

TEST_F(ScriptGameObjectTest, AddComponentByEngineType)
{
    ManagedScripting scripting;
    GameObject& gameObject = *CreateGameObjectForScript("Lamp");
    LogCapture log;

    ScriptingObjectPtr wrapper = AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.lightClass));
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(scripting.lightClass, ScriptingObjectGetClass(wrapper));
    Object* light = ScriptingObjectGetCachedPtr(wrapper);
    ASSERT_NE(nullptr, light);
    EXPECT_STREQ("Light", light->GetClassName());
    // The transform holds index 0, so the first added component lands at index 1 and the count
    // becomes 2.
    EXPECT_EQ(&gameObject.GetComponentAtIndex(1), light);
    EXPECT_EQ(2, gameObject.GetComponentCount());
    EXPECT_EQ(0u, log.Count());

    // A refusal of the object model is logged with its own text.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.lightClass)));
    EXPECT_EQ(1u, log.CountContaining(
                      "Can't add component 'Light' to Lamp because such a component is already added to the game object!"));

    // No class behind the type (no type, or an object that is not one); a
    // managed class named like no engine class.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, nullptr));
    // The wrapper is a live managed object but an instance of Light, not a type object. It stands
    // for no class and gets the same message as null, which makes two messages.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, wrapper));
    EXPECT_EQ(2u, log.CountContaining("AddComponent asking for invalid type"));
    // Spaceship does have a class, so it passes the check for an invalid type and fails later,
    // when its name matches no engine class. That is why the message differs.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.spaceship)));
    EXPECT_EQ(1u, log.CountContaining("AddComponent asking for \"Spaceship\" which is not a Orvex engine type."));
    EXPECT_EQ(2, gameObject.GetComponentCount());
    // Light was added as an engine type, so no script asset was registered on the way.
    EXPECT_EQ(0u, scripting.manager->Get().GetRegisteredScriptCount());
}

TEST_F(ScriptGameObjectTest, AddComponentByScriptClassRegistersItsScript)
{
    ManagedScripting scripting;
    GameObject& gameObject = *CreateGameObjectForScript("Player");

    // A script behaviour's wrapper is its script instance.
    ScriptingObjectPtr instance = AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.playerScript));
    ASSERT_EQ(2, gameObject.GetComponentCount());
    EXPECT_EQ(114, gameObject.GetComponentClassIDAtIndex(1));
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(scripting.playerScript, ScriptingObjectGetClass(instance));
    // The binding goes both ways: the call returns the managed instance, and the instance points
    // back to the native component.
    EXPECT_EQ(gameObject.GetComponentPtrAtIndex(1), ScriptingObjectGetCachedPtr(instance));
    // The class got a script asset of its own, resolved and registered.
    MonoScript* script = FindScriptForClass(scripting.playerScript);
    ASSERT_NE(nullptr, script);
    EXPECT_EQ("Assembly-CSharp.dll", script->GetAssemblyName());
    EXPECT_EQ(0, script->GetScriptType());
    // Script components may occur more than once; the script is made once.
    AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.playerScript));
    // One transform and two script components make three, while both components share the one
    // registered script.
    EXPECT_EQ(3, gameObject.GetComponentCount());
    EXPECT_EQ(1u, scripting.manager->Get().GetRegisteredScriptCount());

    // Without the script-behaviour base a script class is taken by its name.
    orvex::test::ClearTestImages();
    LogCapture log;
    ScriptingClassPtr orphan = orvex::test::AddTestClass("Assembly-CSharp", "", "PlayerScript");
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, ManagedScripting::TypeOf(orphan)));
    EXPECT_EQ(1u, log.CountContaining("AddComponent asking for \"PlayerScript\" which is not a Orvex engine type."));
    // The refusal leaves the transform and the two earlier script components as they were.
    EXPECT_EQ(3, gameObject.GetComponentCount());
}
}

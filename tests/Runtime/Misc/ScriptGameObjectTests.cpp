#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/ScriptGameObject.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingSeams.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// The managed side as the interim table holds it: engine classes under
// OrvexEngine.Object, the script-behaviour base and a script class, and the
// scripting manager's script creation recorded.
struct ManagedScripting
{
    ManagedScripting()
    {
        current = this;
        saved = GetScriptingSeams();
        GetScriptingSeams().createScriptForClass = [](ScriptingClassPtr klass) -> MonoScript* {
            current->scriptsCreated.push_back(klass);
            return nullptr;
        };
        objectClass = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Object");
        ScriptingClassPtr component = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Component", objectClass);
        ScriptingClassPtr behaviour = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Behaviour", component);
        lightClass = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "Light", behaviour);
        monoBehaviourClass = orvex::test::AddTestClass("OrvexEngine", "OrvexEngine", "MonoBehaviour", behaviour);
        playerScript = orvex::test::AddTestClass("Assembly-CSharp", "", "PlayerScript", monoBehaviourClass);
        spaceship = orvex::test::AddTestClass("Assembly-CSharp", "", "Spaceship", objectClass);
    }
    ~ManagedScripting()
    {
        orvex::test::ClearTestImages();
        GetScriptingSeams() = saved;
        current = nullptr;
    }
    static ScriptingObjectPtr TypeOf(ScriptingClassPtr klass) { return ScriptingClassGetTypeObject(klass); }

    static ManagedScripting* current;
    ScriptingSeams saved;
    ScriptingClassPtr objectClass;
    ScriptingClassPtr lightClass;
    ScriptingClassPtr monoBehaviourClass;
    ScriptingClassPtr playerScript;
    ScriptingClassPtr spaceship;
    std::vector<ScriptingClassPtr> scriptsCreated;
};
ManagedScripting* ManagedScripting::current = nullptr;

int g_HookRegistrations = 0;

class ScriptGameObjectTest : public SceneTest
{
};

TEST_F(ScriptGameObjectTest, CreatesNamedGameObjectsWithATransform)
{
    GameObject& unnamed = *CreateGameObjectForScript(nullptr);
    EXPECT_STREQ("New Game Object", unnamed.GetName());
    ASSERT_EQ(1, unnamed.GetComponentCount());
    EXPECT_EQ(Transform::kClassID, unnamed.GetComponentClassIDAtIndex(0));
    EXPECT_TRUE(unnamed.IsActive());
    EXPECT_LT(unnamed.GetInstanceID(), 0);

    GameObject& named = *CreateGameObjectForScript("Hero");
    EXPECT_STREQ("Hero", named.GetName());

    // Dereferencing by ID finds game objects only.
    EXPECT_EQ(&named, DereferenceGameObjectID(named.GetInstanceID()));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(named.GetComponentAtIndex(0).GetInstanceID()));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(0));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(-123456));

    // The hook runs the scripting API's registrations.
    AddInternalCallRegistration([] { ++g_HookRegistrations; });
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
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, wrapper));
    EXPECT_EQ(2u, log.CountContaining("AddComponent asking for invalid type"));
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.spaceship)));
    EXPECT_EQ(1u, log.CountContaining("AddComponent asking for \"Spaceship\" which is not a Orvex engine type."));
    EXPECT_EQ(2, gameObject.GetComponentCount());
    EXPECT_TRUE(scripting.scriptsCreated.empty());
}

TEST_F(ScriptGameObjectTest, AddComponentByScriptClassRegistersItsScript)
{
    ManagedScripting scripting;
    GameObject& gameObject = *CreateGameObjectForScript("Player");

    // A script behaviour's wrapper comes from its script: none without scripts.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.playerScript)));
    ASSERT_EQ(2, gameObject.GetComponentCount());
    EXPECT_EQ(114, gameObject.GetComponentClassIDAtIndex(1));
    ASSERT_EQ(1u, scripting.scriptsCreated.size());
    EXPECT_EQ(scripting.playerScript, scripting.scriptsCreated[0]);
    // Script components may occur more than once.
    AddComponentForScript(gameObject, ManagedScripting::TypeOf(scripting.playerScript));
    EXPECT_EQ(3, gameObject.GetComponentCount());
    EXPECT_EQ(2u, scripting.scriptsCreated.size());

    // Without the script-behaviour base a script class is taken by its name.
    orvex::test::ClearTestImages();
    LogCapture log;
    ScriptingClassPtr orphan = orvex::test::AddTestClass("Assembly-CSharp", "", "PlayerScript");
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, ManagedScripting::TypeOf(orphan)));
    EXPECT_EQ(1u, log.CountContaining("AddComponent asking for \"PlayerScript\" which is not a Orvex engine type."));
    EXPECT_EQ(3, gameObject.GetComponentCount());
}
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/ScriptGameObject.h"
#include "Runtime/Mono/ScriptingSeams.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// Stand-ins for the managed runtime: one System.Type object per class, a
// script-behaviour base class, names, and records of what was asked.
struct FakeScripting
{
    FakeScripting()
    {
        saved = GetScriptingSeams();
        current = this;
        ScriptingSeams& seams = GetScriptingSeams();
        seams.registerInternalCalls = [] { ++current->registrations; };
        seams.getScriptingWrapper = [](Object* object) { return reinterpret_cast<ScriptingObjectPtr>(object); };
        seams.classFromType = [](ScriptingObjectPtr type) { return reinterpret_cast<ScriptingClassPtr>(type); };
        seams.className = [](ScriptingClassPtr klass) { return reinterpret_cast<const char*>(klass); };
        seams.monoBehaviourClass = [] { return current->behaviourClass; };
        seams.createScriptForClass = [](ScriptingClassPtr klass) -> MonoScript* {
            current->scriptsCreated.push_back(klass);
            return nullptr;
        };
    }
    ~FakeScripting()
    {
        GetScriptingSeams() = saved;
        current = nullptr;
    }
    // A type whose class is named by the text (the text is the class).
    static ScriptingObjectPtr TypeNamed(const char* name)
    {
        return reinterpret_cast<ScriptingObjectPtr>(const_cast<char*>(name));
    }

    static FakeScripting* current;
    ScriptingSeams saved;
    int registrations = 0;
    ScriptingClassPtr behaviourClass = nullptr;
    std::vector<ScriptingClassPtr> scriptsCreated;
};
FakeScripting* FakeScripting::current = nullptr;

class ScriptGameObjectTest : public SceneTest
{
};

TEST_F(ScriptGameObjectTest, CreatesNamedGameObjectsWithATransform)
{
    GameObject& unnamed = CreateGameObjectForScript(nullptr);
    EXPECT_STREQ("New Game Object", unnamed.GetName());
    ASSERT_EQ(1, unnamed.GetComponentCount());
    EXPECT_EQ(Transform::kClassID, unnamed.GetComponentClassIDAtIndex(0));
    EXPECT_TRUE(unnamed.IsActive());
    EXPECT_LT(unnamed.GetInstanceID(), 0);

    GameObject& named = CreateGameObjectForScript("Hero");
    EXPECT_STREQ("Hero", named.GetName());

    // Dereferencing by ID finds game objects only.
    EXPECT_EQ(&named, DereferenceGameObjectID(named.GetInstanceID()));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(named.GetComponentAtIndex(0).GetInstanceID()));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(0));
    EXPECT_EQ(nullptr, DereferenceGameObjectID(-123456));

    FakeScripting scripting;
    RegisterAllInternalCallsHook();
    EXPECT_EQ(1, scripting.registrations);
}

TEST_F(ScriptGameObjectTest, AddComponentByEngineType)
{
    FakeScripting scripting;
    GameObject& gameObject = CreateGameObjectForScript("Lamp");
    LogCapture log;

    ScriptingObjectPtr wrapper = AddComponentForScript(gameObject, FakeScripting::TypeNamed("Light"));
    ASSERT_NE(nullptr, wrapper);
    Object* light = reinterpret_cast<Object*>(wrapper);
    EXPECT_STREQ("Light", light->GetClassName());
    EXPECT_EQ(2, gameObject.GetComponentCount());
    EXPECT_EQ(0u, log.Count());

    // A refusal of the object model is logged with its own text.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, FakeScripting::TypeNamed("Light")));
    EXPECT_EQ(1u, log.CountContaining(
                      "Can't add component 'Light' to Lamp because such a component is already added to the game object!"));

    // No class behind the type; an engine-side name without a class.
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, nullptr));
    EXPECT_EQ(1u, log.CountContaining("AddComponent asking for invalid type"));
    EXPECT_EQ(nullptr, AddComponentForScript(gameObject, FakeScripting::TypeNamed("Spaceship")));
    EXPECT_EQ(1u, log.CountContaining("AddComponent asking for \"Spaceship\" which is not a Orvex engine type."));
    EXPECT_EQ(2, gameObject.GetComponentCount());
    EXPECT_TRUE(scripting.scriptsCreated.empty());
}

TEST_F(ScriptGameObjectTest, AddComponentByScriptClassRegistersItsScript)
{
    FakeScripting scripting;
    static const char kPlayerScript[] = "PlayerScript";
    scripting.behaviourClass = reinterpret_cast<ScriptingClassPtr>(const_cast<char*>(kPlayerScript));
    GameObject& gameObject = CreateGameObjectForScript("Player");

    ScriptingObjectPtr wrapper = AddComponentForScript(gameObject, FakeScripting::TypeNamed(kPlayerScript));
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(114, reinterpret_cast<Object*>(wrapper)->GetClassID());
    ASSERT_EQ(1u, scripting.scriptsCreated.size());
    EXPECT_EQ(scripting.behaviourClass, scripting.scriptsCreated[0]);
    // Script components may occur more than once.
    EXPECT_NE(nullptr, AddComponentForScript(gameObject, FakeScripting::TypeNamed(kPlayerScript)));
    EXPECT_EQ(3, gameObject.GetComponentCount());
}
}

// Script fields naming objects stored after their component in the same file.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestFolders.h"

namespace component_tests
{
namespace
{
// "Pointer": a game object field and a field of its own class.
struct PointerClass
{
    ScriptingClassPtr klass = nullptr;
    ScriptingFieldPtr target = nullptr;
    ScriptingFieldPtr peer = nullptr;
};

const PointerClass& Pointer()
{
    static const PointerClass made = [] {
        PointerClass c;
        c.klass = orvex::test::AddTestClass(kScripts, "", "StoredPointer", EngineClass("MonoBehaviour"), 16);
        c.target = orvex::test::AddTestField(c.klass, "target", TypeOf(EngineClass("GameObject")));
        c.peer = orvex::test::AddTestField(c.klass, "peer", TypeOf(c.klass));
        return c;
    }();
    return made;
}

ScriptingObjectPtr& Slot(ScriptingObjectPtr instance, ScriptingFieldPtr field)
{
    return *reinterpret_cast<ScriptingObjectPtr*>(reinterpret_cast<uint8_t*>(instance) +
                                                  ScriptingFieldGetOffset(field));
}
}

// A scene file whose first component names, through its fields, a game
// object and a script component both stored after it: once loaded, each
// field holds the loaded object's wrapper; a reference to an object no file
// holds stays null.
TEST_F(ScriptComponentTest, FieldsNamingObjectsStoredLaterInTheFileAreKept)
{
    const PointerClass& pointer = Pointer();
    MonoScript* script = CreateMonoScriptForClass(pointer.klass);
    ASSERT_NE(nullptr, script);
    GameObject& holder = orvex::test::MakeGameObject("holder");
    MonoBehaviour& first = AddScript(holder, pointer.klass);
    GameObject& target = orvex::test::MakeGameObject("target");
    MonoBehaviour& later = AddScript(target, pointer.klass);
    GameObject& unstored = orvex::test::MakeGameObject("unstored");
    Slot(first.GetInstance(), pointer.target) = GetScriptingWrapper(&target);
    Slot(first.GetInstance(), pointer.peer) = later.GetInstance();
    Slot(later.GetInstance(), pointer.target) = GetScriptingWrapper(&unstored);

    orvex::test::SerializedFileWriter writer;
    // The script first, then the holder's objects, then the target's.
    writer.AddObject(*script, 1);
    writer.AddObject(holder, 2);
    writer.AddObject(holder.GetComponentTransform(), 3);
    writer.AddObject(first, 4);
    writer.AddObject(target, 5);
    writer.AddObject(target.GetComponentTransform(), 6);
    writer.AddObject(later, 7);
    const std::string path = orvex::test::TestPath("later references.unity");
    orvex::test::ForgetStoredFile(path);
    ASSERT_TRUE(writer.WriteTo(path));
    for (GameObject* made : {&holder, &target, &unstored})
        DestroyGameObjectHierarchy(*made);

    PersistentManager& manager = GetPersistentManager();
    manager.LoadFileObjects(path, nullptr, nullptr, -1, false, nullptr);
    manager.IntegrateLoadedObjects();
    auto loaded = [&](int64_t pathID) { return FindLoadedObject(manager.GetInstanceIDForPath(path, pathID)); };
    Object* readFirst = loaded(4);
    Object* readTarget = loaded(5);
    Object* readLater = loaded(7);
    ASSERT_NE(nullptr, readFirst);
    ASSERT_NE(nullptr, readTarget);
    ASSERT_NE(nullptr, readLater);
    ScriptingObjectPtr firstInstance = static_cast<MonoBehaviour*>(readFirst)->GetInstance();
    ScriptingObjectPtr laterInstance = static_cast<MonoBehaviour*>(readLater)->GetInstance();
    ASSERT_NE(nullptr, firstInstance);
    ASSERT_NE(nullptr, laterInstance);
    EXPECT_EQ(GetScriptingWrapper(readTarget), Slot(firstInstance, pointer.target));
    EXPECT_EQ(laterInstance, Slot(firstInstance, pointer.peer));
    EXPECT_EQ(nullptr, Slot(laterInstance, pointer.target));
    EXPECT_EQ(nullptr, Slot(laterInstance, pointer.peer));
}
}

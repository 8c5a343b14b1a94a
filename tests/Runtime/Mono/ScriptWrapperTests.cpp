#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"

namespace script_wrapper_tests
{
using namespace script_tests;

class ScriptWrapperTest : public ScriptTest
{
protected:
    static Object* Make(const char* className)
    {
        return Object::Produce(ClassNameToID(className), 0, kMemBaseObject, kCreateDefault);
    }
};

TEST_F(ScriptWrapperTest, WrappersAreMadeOnceOfTheObjectsManagedClass)
{
    Object* transform = Make("Transform");
    ScriptingObjectPtr wrapper = GetScriptingWrapper(transform);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(EngineClass("Transform"), ScriptingObjectGetClass(wrapper));
    EXPECT_EQ(wrapper, GetScriptingWrapper(transform));
    EXPECT_EQ(transform, ScriptingObjectGetCachedPtr(wrapper));
    EXPECT_EQ(transform->GetInstanceID(), ScriptingObjectGetInstanceID(wrapper));

    // A connection made elsewhere first wins; the late wrapper stays loose.
    ScriptingObjectPtr late = ScriptingObjectNew(EngineClass("Transform"));
    EXPECT_EQ(wrapper, BindWrapperToObject(late, transform));
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(late));
    EXPECT_EQ(0, ScriptingObjectGetInstanceID(late));

    // By instance ID, the loading-safe variant included.
    EXPECT_EQ(wrapper, WrapperForInstanceID(transform->GetInstanceID()));
    EXPECT_EQ(wrapper, ScriptingObjectFromInstanceID(transform->GetInstanceID(), 0));
    EXPECT_EQ(wrapper, ScriptingObjectFromInstanceID(transform->GetInstanceID(), 1));
    for (int flags : {0, 1})
        EXPECT_EQ(nullptr, ScriptingObjectFromInstanceID(0, flags));
    EXPECT_EQ(nullptr, WrapperForInstanceID(0));
    EXPECT_EQ(nullptr, ScriptingObjectFromInstanceID(-99999, 1)) << "nothing of that ID";
    EXPECT_EQ(nullptr, GetScriptingWrapper(nullptr));
    const int32_t id = transform->GetInstanceID();
    DestroySingleObject(transform);
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(wrapper));
    // The dead wrapper keeps its ID, so its hash and equality stay stable.
    EXPECT_EQ(id, ScriptingObjectGetInstanceID(wrapper));

    // A behaviour's wrapper is its script instance: none is made here. And
    // without a managed class up to the root there is nothing to make.
    Object* behaviour = Make("MonoBehaviour");
    EXPECT_EQ(nullptr, GetScriptingWrapper(behaviour));
    DestroySingleObject(behaviour);
    Object* gameObject = Make("GameObject");
    {
        orvex::test::ScopedScriptManager none(std::vector<std::string>{});
        EXPECT_EQ(nullptr, GetScriptingWrapper(gameObject));
    }
    EXPECT_NE(nullptr, GetScriptingWrapper(gameObject));
    DestroySingleObject(gameObject);
}

// Attached threads racing for the wrappers of fresh objects all get the one
// wrapper that won.
TEST_F(ScriptWrapperTest, ThreadsRacingForOneObjectGetTheSameWrapper)
{
    constexpr int kObjects = 200;
    std::vector<Object*> objects;
    for (int i = 0; i < kObjects; ++i)
        objects.push_back(Make("GameObject"));
    std::vector<ScriptingObjectPtr> seen[2];
    std::atomic<int> ready{0};
    auto race = [&](int side) {
        ScriptingThreadPtr thread = ScriptingThreadAttach();
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
        for (Object* object : objects)
            seen[side].push_back(GetScriptingWrapper(object));
        ScriptingThreadDetach(thread);
    };
    std::thread first(race, 0);
    std::thread second(race, 1);
    first.join();
    second.join();
    for (int i = 0; i < kObjects; ++i)
    {
        ASSERT_NE(nullptr, seen[0][i]);
        EXPECT_EQ(seen[0][i], seen[1][i]) << i;
        EXPECT_EQ(seen[0][i], objects[i]->GetCachedScriptingObject());
        EXPECT_EQ(objects[i], ScriptingObjectGetCachedPtr(seen[0][i]));
    }
    for (Object* object : objects)
        DestroySingleObject(object);
}

// A native record whose first field is the handle of its managed object.
struct Record : HandleHeldRecord
{
    int payload = 5;
};

TEST_F(ScriptWrapperTest, AHandleHeldRecordKeepsOneManagedObjectWhileItLives)
{
    ScriptingClassPtr klass = orvex::test::AddTestClass(kScripts, "OrvexEngine", "HeldState", nullptr, 8);
    Record record;
    EXPECT_EQ(nullptr, GetHandleHeldWrapper(nullptr, klass));
    ScriptingObjectPtr first = GetHandleHeldWrapper(&record, klass);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(0u, record.handle);
    EXPECT_EQ(first, GetHandleHeldWrapper(&record, klass));
    EXPECT_EQ(&record, *reinterpret_cast<Record**>(reinterpret_cast<char*>(first) + 16)) << "m_Ptr points back";
    // A handle whose object went is given up and a new object made.
    const ScriptingGCHandle old = record.handle;
    ScriptingGCHandleFree(old);
    record.handle = ScriptingGCHandleNewWeak(ScriptingObjectNew(klass));
    ScriptingGCCollect();
    ScriptingObjectPtr again = GetHandleHeldWrapper(&record, klass);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(again, ScriptingGCHandleGetTarget(record.handle));
    ScriptingGCHandleFree(record.handle);
}
}

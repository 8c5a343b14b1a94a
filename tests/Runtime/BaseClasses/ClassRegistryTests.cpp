/*
 * Checks the process-wide class registry against the engine's class table, and the manager context
 * whose class IDs come from registered names. The registry is already filled when these tests run,
 * so registering again is expected to be refused, and the log is captured to see the refusal.
 * Classes are found by number or by exact name, and the derived-class queries follow the base IDs
 * up to the root, 0. A test destroys the objects it produces, because another one expects that
 * none are loaded.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogAssert.h"
#include "tests/support/LogCapture.h"

// Declared outside the unnamed namespace, since inside it this would name a different, internal
// function. A test calls it to register class 18 a second time.
void RegisterClass_EditorExtension();

namespace
{
TEST(ClassRegistry, EveryTableRowIsRegisteredWithItsNameBaseAndAbstractFlag)
{
    EXPECT_EQ(kEngineClassCount, GetRegisteredClassCount());
    for (const EngineClassRow& row : kEngineClassTable)
    {
        // Adds the class name to a failure below, as the same checks run for each row.
        SCOPED_TRACE(row.name);
        const ClassInfo* info = FindClassInfo(row.classID);
        ASSERT_NE(nullptr, info);
        EXPECT_STREQ(row.name, ClassIDToString(row.classID));
        EXPECT_EQ(row.classID, ClassNameToID(row.name));
        // A negative base ID in a row means that the class has no base, which GetSuperClassID
        // answers with 0.
        EXPECT_EQ(row.baseClassID < 0 ? 0 : row.baseClassID, GetSuperClassID(row.classID));
        EXPECT_EQ(row.isAbstract, info->isAbstract);
        EXPECT_TRUE(IsDerivedFrom(row.classID, row.classID));
        EXPECT_TRUE(IsDerivedFrom(row.classID, 0));
    }
}

TEST(ClassRegistry, NamesAreExactAndUnknownOnesAnswerNeutralValues)
{
    EXPECT_EQ(4, ClassNameToID("Transform"));
    EXPECT_EQ(-1, ClassNameToID("transform"));
    EXPECT_EQ(-1, ClassNameToID(nullptr));
    // 7 lies inside the ID range but has no class. Its name is an empty string and not null, and
    // its base is 0, the same answer as for the root, so a base of 0 does not prove that a class
    // exists.
    EXPECT_STREQ("", ClassIDToString(7));
    EXPECT_EQ(nullptr, FindClassInfo(7));
    EXPECT_EQ(0, GetSuperClassID(7));
    EXPECT_EQ(0, GetSuperClassID(0));
}

TEST(ClassRegistry, DerivedFromMatrix)
{
    EXPECT_TRUE(IsDerivedFrom(224, 4));   // RectTransform is a Transform
    // The relation runs upwards only: 224 reaches 4 and 2 through its bases, but 4 does not reach
    // 224.
    EXPECT_FALSE(IsDerivedFrom(4, 224));
    EXPECT_TRUE(IsDerivedFrom(224, 2));   // ... and a Component
    EXPECT_FALSE(IsDerivedFrom(2, 8));
    EXPECT_TRUE(IsDerivedFrom(5, 6));     // TimeManager is a GlobalGameManager
    EXPECT_FALSE(IsDerivedFrom(5, 3));
    // Unregistered rows are empty, and IDs outside 0-302 are of no class: files
    // store 16-bit class IDs such as 1011.
    EXPECT_FALSE(IsDerivedFrom(7, 7));
    // -1 and 303 lie just beyond the two ends of the range. Each value is tried as the class, as
    // both and as the base, since two equal IDs alone must not count as derived.
    for (int outside : {-1, 303, 1011, 65535})
    {
        EXPECT_FALSE(IsDerivedFrom(outside, 0)) << outside;
        EXPECT_FALSE(IsDerivedFrom(outside, outside)) << outside;
        EXPECT_FALSE(IsDerivedFrom(18, outside)) << outside;
    }
}

TEST(ClassRegistry, FindAllDerivedClassesInAscendingOrder)
{
    dynamic_array<int> concrete;
    // With true, abstract classes are left out: 56 itself is missing here and comes first in the
    // list below.
    FindAllDerivedClasses(56, concrete, true);
    EXPECT_EQ((std::vector<int>{64, 65, 135, 136, 143, 146, 154}), std::vector<int>(concrete.begin(), concrete.end()));

    dynamic_array<int> all;
    FindAllDerivedClasses(56, all, false);
    EXPECT_EQ((std::vector<int>{56, 64, 65, 135, 136, 143, 146, 154}), std::vector<int>(all.begin(), all.end()));

    dynamic_array<int> none;
    FindAllDerivedClasses(7, none, false);
    EXPECT_TRUE(none.empty());
}

TEST(ClassRegistry, RegisteringAnIDTwiceIsAFatalError)
{
    orvex::test::LogCapture log;
    RegisterClass_EditorExtension();
    ASSERT_EQ(1u, log.CountContaining("ClassID: 18 is already registered. ClassID's have to be unique"));
    // The first record stays.
    EXPECT_STREQ("EditorExtension", ClassIDToString(18));
}

TEST(ClassRegistry, IDsOutsideTheClassIDSpaceAreRefused)
{
    orvex::test::LogCapture log;
    RegisterClass(303, &Object::InitializeClass, nullptr, nullptr, nullptr);
    RegisterClass(1011, &Object::InitializeClass, nullptr, nullptr, nullptr);
    RegisterClass(-3, &Object::InitializeClass, nullptr, nullptr, nullptr);
    EXPECT_EQ(3u, log.CountContaining("is outside the class-ID space"));
    EXPECT_EQ(nullptr, FindClassInfo(303));
    EXPECT_EQ(nullptr, FindClassInfo(1011));
}

TEST(ClassRegistry, PlaceholdersStandInForUnbuiltClasses)
{
    EXPECT_TRUE(IsPlaceholderClass(81));
    EXPECT_TRUE(IsPlaceholderClass(13));
    EXPECT_FALSE(IsPlaceholderClass(20));
    EXPECT_FALSE(IsPlaceholderClass(78));
    EXPECT_FALSE(IsPlaceholderClass(4));
    EXPECT_FALSE(IsPlaceholderClass(18));
    // Being abstract does not make a class a placeholder: 130 produces no object in the test
    // below, yet answers false here.
    EXPECT_FALSE(IsPlaceholderClass(130));

    // A concrete placeholder produces an object of the nearest built base that
    // answers its own class ID.
    Object* listener = Object::Produce(81, 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, listener);
    EXPECT_EQ(81, listener->GetClassID());
    EXPECT_EQ(81, listener->GetCachedClassID());
    EXPECT_STREQ("AudioListener", listener->GetClassName());
    EXPECT_TRUE(::IsDerivedFrom(listener->GetClassID(), 8));

    Object* material = Object::Produce(21, 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, material);
    material->SetName("Shiny");
    EXPECT_STREQ("Shiny", material->GetName());

    // No name was set on this one, so it answers its class name, while the material above returns
    // the name it was given.
    Object* tags = Object::Produce(13, 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, tags);
    EXPECT_STREQ("InputManager", tags->GetName());

    DestroySingleObject(listener);
    DestroySingleObject(material);
    DestroySingleObject(tags);
}

TEST(ClassRegistry, AbstractAndUnknownClassesProduceNothing)
{
    // Abstract classes together with 7, which is unregistered, and 303 and -1, which are out of
    // range.
    for (int classID : {0, 3, 6, 9, 8, 25, 130, 7, 303, -1})
        EXPECT_EQ(nullptr, Object::Produce(classID, 0, kMemBaseObject, kCreateDefault)) << classID;
    EXPECT_EQ(0u, GetLoadedObjectCount());
}

TEST(ManagerContext, ClassIDsComeFromTheRegisteredNames)
{
    const ManagerContext& context = GetManagerContext();
    // Listed in the order of the context's entries, because entry i is compared with position i.
    // The global managers come first and derive from 6; the rest derive from 3.
    const int expected[kManagerCount] = {129, 13, 78, 11, 94, 116, 30, 5, 98, 55, 141, 47,
                                         147, 149, 155, 126, 19, 300, 301, 29, 104, 127, 157, 196};
    for (int i = 0; i < kManagerCount; ++i)
    {
        EXPECT_EQ(expected[i], context.m_ManagerClassIDs[i]) << GetManagerContextClassName(i);
        // Only the class IDs are filled in here; a manager left in the context by another test
        // would fail this check.
        EXPECT_EQ(nullptr, context.m_Managers[i]);
        EXPECT_TRUE(IsDerivedFrom(expected[i], i < kGlobalManagerCount ? 6 : 3));
    }
}
}

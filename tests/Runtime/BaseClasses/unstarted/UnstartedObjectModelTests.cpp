#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "tests/support/LogCapture.h"

namespace
{
// Without the class registry no game object can be produced: the caller gets
// null and the reason, never a reference to nothing.
TEST(UnstartedObjectModel, AGameObjectThatCannotBeProducedIsReported)
{
    orvex::test::LogCapture log;
    EXPECT_EQ(nullptr, CreateGameObjectWithComponents("lost", "Transform", nullptr));
    EXPECT_EQ(1u, log.CountContaining("Could not produce class with ID 1"));
}

std::set<int>& Called()
{
    static std::set<int> called;
    return called;
}

template<int Index>
void RecordReplacement()
{
    Called().insert(kCoreClassRegistrationOrder[Index]);
}

template<int... Indices>
void ReplaceCoreClasses(std::integer_sequence<int, Indices...>)
{
    (ReplacePlaceholderClass(kCoreClassRegistrationOrder[Indices], &RecordReplacement<Indices>), ...);
}

// Every replacement is kept, however many libraries put one in place.
TEST(UnstartedObjectModel, EveryPlaceholderReplacementIsUsed)
{
    constexpr int kReplaced = 80;
    ReplaceCoreClasses(std::make_integer_sequence<int, kReplaced>());
    RegisterAllEngineClasses();
    EXPECT_EQ(static_cast<size_t>(kReplaced), Called().size());
    for (int i = 0; i < kReplaced; ++i)
        EXPECT_EQ(1u, Called().count(kCoreClassRegistrationOrder[i])) << kCoreClassRegistrationOrder[i];
}
}

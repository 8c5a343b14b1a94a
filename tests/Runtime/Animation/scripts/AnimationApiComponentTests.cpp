/*
 * Drives a native Animation component through the static functions scripts call, passing the
 * component's scripting wrapper as the receiver, and checks the outcome on the native side. Each
 * test fills m_Animations with clips before it asks for a state, because the states are made from
 * that list. Native states and their managed wrappers are then compared by pointer.
 */
#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "tests/support/AnimationFixtures.h"

namespace animation_api_component_tests
{
namespace oe = OrvexEngine;
using namespace component_tests;

// The comma expression registers the classes while statics are initialised and yields true, so
// registration is done before a test body looks up Animation::kClassID.
const bool g_Registered = (RegisterAnimationClasses(), true);

class AnimationApiComponentTest : public ScriptComponentTest
{
};

TEST_F(AnimationApiComponentTest, PlayStopWrapModeAndTheStateCountReachTheComponent)
{
    GameObject& gameObject = orvex::test::MakeGameObject("animated");
    Animation& animation = *static_cast<Animation*>(AddComponent(gameObject, Animation::kClassID));
    AnimationClip& once = orvex::test::MakeRangeClip("once", 0.0f, 1.0f);
    AnimationClip& loop = orvex::test::MakeRangeClip("loop", 0.0f, 1.0f);
    once.m_Legacy = true;
    loop.m_Legacy = true;
    loop.m_WrapMode = kWrapLoop;
    animation.m_Animations.push_back(PPtr<AnimationClip>(&once));
    animation.m_Animations.push_back(PPtr<AnimationClip>(&loop));
    auto* managed = reinterpret_cast<oe::Animation*>(GetScriptingWrapper(&animation));
    ASSERT_NE(nullptr, managed);

    // Two clips are in the list, but m_Animation is still null, so Play has nothing to start and
    // answers false.
    EXPECT_FALSE(oe::Animation::Play(managed)) << "no default clip";
    animation.m_Animation = &once;
    EXPECT_EQ(2, oe::Animation::GetStateCount(managed));  // builds the states
    EXPECT_TRUE(oe::Animation::Play(managed, oe::PlayMode::StopAll));
    EXPECT_TRUE(animation.GetState(&once)->IsEnabled());
    // The mode set on the component reaches existing states, including one that was not played:
    // the clip of this state asks for kWrapLoop, yet the state then answers kWrapPingPong.
    oe::Animation::set_wrapMode(managed, oe::WrapMode::PingPong);
    EXPECT_EQ(kWrapPingPong, animation.GetState(&loop)->GetWrapMode());
    oe::Animation::Stop(managed);
    EXPECT_FALSE(animation.GetState(&once)->IsEnabled());
}

// The states as scripts see them: one wrapper per state, naming it until the
// component goes; an index outside the states raises and answers nothing.
TEST_F(AnimationApiComponentTest, EachStateHasOneWrapperThatDiesWithIt)
{
    GameObject& gameObject = orvex::test::MakeGameObject("animated");
    Animation& animation = *static_cast<Animation*>(AddComponent(gameObject, Animation::kClassID));
    AnimationClip& walk = orvex::test::MakeRangeClip("walk", 0.0f, 1.0f);
    AnimationClip& run = orvex::test::MakeRangeClip("run", 0.0f, 1.0f);
    walk.m_Legacy = true;
    run.m_Legacy = true;
    animation.m_Animations.push_back(PPtr<AnimationClip>(&walk));
    animation.m_Animations.push_back(PPtr<AnimationClip>(&run));
    auto* managed = reinterpret_cast<oe::Animation*>(GetScriptingWrapper(&animation));

    // Indices follow the order of m_Animations, so 0 is walk and 1 is run.
    auto* first = static_cast<oe::AnimationState*>(oe::Animation::GetStateAtIndex(managed, 0));
    auto* second = static_cast<oe::AnimationState*>(oe::Animation::GetStateAtIndex(managed, 1));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(&oe::AnimationState::kClassDef, first->klass);
    EXPECT_EQ(animation.GetState(&walk), first->m_Ptr);
    EXPECT_EQ(animation.GetState(&run), second->m_Ptr);
    EXPECT_EQ(first, oe::Animation::GetStateAtIndex(managed, 0)) << "one wrapper per state";

    // With two states the valid indices are 0 and 1, so -1 and 2 are the nearest misses on either
    // side.
    for (int32_t index : {-1, 2})
    {
        std::string raised;
        // Starts as a known non-null pointer: if it is unchanged afterwards, the call left by
        // exception before any result could be assigned.
        mrt::Object* answer = first;
        try
        {
            answer = oe::Animation::GetStateAtIndex(managed, index);
        }
        catch (const ScriptingException& exception)
        {
            raised = ScriptingExceptionGetMessage(exception.Get());
        }
        EXPECT_EQ("Animation State out of bounds!", raised) << index;
        EXPECT_EQ(first, answer) << index;
    }

    // The scripts still hold the wrappers; their states are gone.
    const ScriptingGCHandle held = ScriptingGCHandleNew(reinterpret_cast<ScriptingObjectPtr>(first));
    DestroyGameObjectHierarchy(gameObject);
    EXPECT_EQ(nullptr, first->m_Ptr);
    ScriptingGCHandleFree(held);
}
}  // namespace animation_api_component_tests

#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "tests/support/AnimationFixtures.h"

namespace animation_api_component_tests
{
namespace oe = OrvexEngine;
using namespace component_tests;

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

    EXPECT_FALSE(oe::Animation::Play(managed)) << "no default clip";
    animation.m_Animation = &once;
    EXPECT_EQ(2, oe::Animation::GetStateCount(managed));  // builds the states
    EXPECT_TRUE(oe::Animation::Play(managed, oe::PlayMode::StopAll));
    EXPECT_TRUE(animation.GetState(&once)->IsEnabled());
    oe::Animation::set_wrapMode(managed, oe::WrapMode::PingPong);
    EXPECT_EQ(kWrapPingPong, animation.GetState(&loop)->GetWrapMode());
    oe::Animation::Stop(managed);
    EXPECT_FALSE(animation.GetState(&once)->IsEnabled());
}
}  // namespace animation_api_component_tests

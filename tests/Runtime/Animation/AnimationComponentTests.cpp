/*
 * Tests the legacy Animation component from the building of its states to the transforms it
 * writes. Clips attached to a component become AnimationStates; playing or enabling a state gives
 * it weight, and sampling blends the enabled states into the bound transforms. The manager's lists
 * decide which components a frame or fixed step updates, and renderer visibility can add a
 * component to them or take it out. Other tests cover the queue, the network provider, and reading
 * of stored data, including an older layout. States have to exist before a test looks them up,
 * either through BuildAnimationStates or through a call that builds them, such as PlayDefault.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/Runtime/Animation/FiredEvents.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace animation_component_tests
{
const bool g_Registered = (RegisterAnimationClasses(), true);
using orvex::test::MakeGameObject;
// Goes through AddComponent, so the component is attached to its object as in a scene; the reason
// for a refusal ends up in the failure message. The cast relies on T matching its kClassID.
template<class T>
T& AddTo(GameObject& gameObject)
{
    std::string error;
    Component* component = AddComponent(gameObject, T::kClassID, nullptr, &error);
    EXPECT_NE(nullptr, component) << error;
    return *static_cast<T*>(component);
}
// These let the event handler of the frame-pass test reach both components without capturing them.
Animation* g_First = nullptr;
Animation* g_Late = nullptr;

// A legacy clip over [0, length] whose root position holds `position` and,
// with a rotation, whose root rotation holds it.
AnimationClip& Clip(const char* name, float length, Vector3f position, int wrapMode = kWrapDefault,
                    const Quaternionf* rotation = nullptr, const char* path = "")
{
    // The clip gets equal keys at both ends, so its value is the same at whatever time it is
    // sampled and a test can expect exact positions. An empty path addresses the component's own
    // transform, any other a child.
    AnimationClip& clip =
        *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    clip.SetName(name);
    // BuildAnimationStates turns away clips that are not marked as legacy, so this flag is needed
    // for a state to be made.
    clip.m_Legacy = true;
    clip.m_WrapMode = wrapMode;
    Vector3Curve curve;
    curve.path = path;
    curve.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, position));
    curve.curve.AddKey(KeyframeTpl<Vector3f>(length, position));
    clip.m_PositionCurves.push_back(curve);
    if (rotation != nullptr)
    {
        QuaternionCurve q;
        q.path = path;
        q.curve.AddKey(KeyframeTpl<Quaternionf>(0.0f, *rotation));
        q.curve.AddKey(KeyframeTpl<Quaternionf>(length, *rotation));
        clip.m_RotationCurves.push_back(q);
    }
    // The clip's time range is computed here from its keys, so this has to come after the curves
    // are added.
    clip.OnAfterLoad(0);
    return clip;
}

// Each test gets one object, `animated`, with its transform in `root`; Add puts the component
// under test on it. Further components go on objects the tests make themselves.
class AnimationComponentTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The time manager is reached through a global getter, so the clock is put at 0 here and
        // not left where another test stopped it.
        GetTimeManager().SetTime(0.0);
        object = &MakeGameObject("animated");
        root = object->GetTransformComponent();
    }
    // Null entries are allowed among the clips. No states are built here, so a test can still
    // change wrap mode, culling type or clip flags before they are.
    Animation& Add(std::initializer_list<AnimationClip*> clips, AnimationClip* defaultClip = nullptr)
    {
        Animation& animation = AddTo<Animation>(*object);
        for (AnimationClip* clip : clips)
            animation.m_Animations.push_back(PPtr<AnimationClip>(clip));
        animation.m_Animation = defaultClip;
        return animation;
    }
    // Sets the weight at once and without a fade, so the next sampling already uses it in full.
    // Other states are not stopped, unlike with Play.
    static void Enable(AnimationState& state, float weight)
    {
        state.SetEnabled(true);
        state.SetWeightImmediate(false, weight);
    }
    // Looks for the component by address among the nodes, which tells the update list and the
    // fixed update list apart; IsInManagerList does not say which one it is.
    static bool InList(LegacyAnimationManager::AnimationList& list, Animation& animation)
    {
        for (ListNode<Animation>& node : list)
            if (node.GetData() == &animation)
                return true;
        return false;
    }
    GameObject* object = nullptr;
    Transform* root = nullptr;
};

TEST_F(AnimationComponentTest, StatesComeFromLegacyClipsWithInheritedWrapModes)
{
    AnimationClip& walk = Clip("walk", 1.0f, Vector3f::zero, kWrapLoop);
    AnimationClip& run = Clip("run", 1.0f, Vector3f::zero);
    AnimationClip& humanoid = Clip("humanoid", 1.0f, Vector3f::zero);
    humanoid.m_Legacy = false;
    Animation& animation = Add({nullptr, &walk, &humanoid, &run, &walk});
    animation.m_WrapMode = kWrapOnce;
    orvex::test::LogCapture log;
    animation.BuildAnimationStates();
    // Of five entries the null one is skipped and the humanoid one refused with a log entry. That
    // leaves walk, run and walk again, in the order of the list.
    ASSERT_EQ(3u, animation.GetStates().size());
    ASSERT_EQ(1u, log.LogEntries().size());
    EXPECT_EQ("The AnimationClip 'humanoid' used by the Animation component 'animated' must be marked as Legacy.",
              log.LogEntries()[0].message);
    EXPECT_EQ(humanoid.GetInstanceID(), log.LogEntries()[0].instanceID);
    EXPECT_EQ(kWrapLoop, animation.GetStates()[0]->GetWrapMode());  // the clip's own
    EXPECT_EQ(kWrapOnce, animation.GetStates()[1]->GetWrapMode());  // the component's
    // Duplicates: two states of one name, the first found.
    EXPECT_EQ("walk", animation.GetStates()[2]->GetName());
    // With two states for one clip, the lookup returns the earlier one.
    EXPECT_EQ(animation.GetStates()[0], animation.GetState(&walk));
    animation.BuildAnimationStates();  // once only
    EXPECT_EQ(3u, animation.GetStates().size());
}

TEST_F(AnimationComponentTest, PlayStopsTheLayerOrEverythingAndReportsForeignStates)
{
    AnimationClip& a = Clip("a", 1.0f, Vector3f::zero);
    AnimationClip& b = Clip("b", 1.0f, Vector3f::zero);
    AnimationClip& c = Clip("c", 1.0f, Vector3f::zero);
    Animation& animation = Add({&a, &b, &c}, &a);
    animation.BuildAnimationStates();
    AnimationState& sa = *animation.GetState(&a);
    AnimationState& sb = *animation.GetState(&b);
    AnimationState& sc = *animation.GetState(&c);
    sc.SetLayer(1);
    Enable(sb, 1.0f);
    Enable(sc, 1.0f);
    // sb shares layer 0 with sa and stops; sc was moved to layer 1 and goes on. sa was never given
    // a weight, so the 1 checked below comes from Play itself.
    animation.Play(sa, Animation::kStopSameLayer);
    EXPECT_TRUE(sa.IsEnabled());
    EXPECT_EQ(1.0f, sa.GetWeight());
    EXPECT_FALSE(sb.IsEnabled());
    EXPECT_TRUE(sc.IsEnabled());  // another layer
    // A queued play does not start sb, it only adds an entry to the queue, which the kStopAll play
    // that follows throws away.
    animation.Play(sb, Animation::kPlayQueued);
    EXPECT_EQ(1u, animation.GetQueueSize());
    animation.Play(sa, Animation::kStopAll);
    EXPECT_FALSE(sc.IsEnabled());
    EXPECT_EQ(0u, animation.GetQueueSize());

    // A state that belongs to no component, so it is missing from the component's own states.
    AnimationState foreign;
    foreign.SetName("stranger");
    orvex::test::LogCapture log;
    Enable(sb, 1.0f);
    // The stop mode is applied even though the state itself is refused, so a failed cross-fade can
    // still silence the component.
    animation.CrossFade(foreign, Animation::kStopAll, true, 0.0f);
    EXPECT_FALSE(sb.IsEnabled());  // the others still stop
    ASSERT_EQ(1u, log.LogEntries().size());
    EXPECT_EQ("The animation state stranger could not be played because it is not attached to the animation "
              "component!\nYou have to provide an animation state that is attached to the same animation component.",
              log.LogEntries()[0].message);

    Animation& empty = AddTo<Animation>(MakeGameObject("empty"));
    empty.m_Animations.push_back(PPtr<AnimationClip>(&b));
    // Without a default clip the call fails silently. The count of 2 below proves it: one entry is
    // from the foreign state, the other from the default clip that is not in the list.
    EXPECT_FALSE(empty.PlayDefault(Animation::kStopAll));  // no default clip
    // c is a valid clip, but only b is attached, so it cannot serve as the default.
    empty.m_Animation = &c;
    EXPECT_FALSE(empty.PlayDefault(Animation::kStopAll));
    ASSERT_EQ(2u, log.LogEntries().size());
    EXPECT_EQ("Default clip could not be found in attached animations list.", log.LogEntries()[1].message);
    EXPECT_EQ(empty.GetInstanceID(), log.LogEntries()[1].instanceID);
}

TEST_F(AnimationComponentTest, QueuedClonesWaitForTheLayersClampedStates)
{
    AnimationClip& once = Clip("once", 1.0f, Vector3f::zero, kWrapOnce);
    AnimationClip& loop = Clip("loop", 1.0f, Vector3f::zero, kWrapLoop);
    Animation& animation = Add({&once, &loop});
    animation.BuildAnimationStates();
    animation.Play(*animation.GetState(&once), Animation::kStopAll);
    // What gets queued is a copy of the state with a name of its own, so the original keeps its
    // settings and the component grows from two states to three.
    AnimationState* clone = animation.QueueCrossFade(*animation.GetState(&loop), false, 0, 0.0f);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ("loop - Queued Clone", clone->GetName());
    EXPECT_EQ("loop", clone->GetParentName());
    EXPECT_EQ(3u, animation.GetStates().size());
    // UpdateAnimation takes the absolute time, not a step: 0.5 is halfway through "once", so the
    // clone has to keep waiting.
    animation.UpdateAnimation(0.5);
    EXPECT_FALSE(clone->IsEnabled());
    // 1.2 is past the clip's length of 1.0. The state that held the layer is done, so the clone
    // starts and leaves the queue.
    animation.UpdateAnimation(1.2);  // "once" reached its stop
    EXPECT_TRUE(clone->IsEnabled());
    EXPECT_EQ(0u, animation.GetQueueSize());

    // Behind a looping state nothing starts; Stop leaves the clone, disabled.
    AnimationState* second = animation.QueueCrossFade(*animation.GetState(&once), false, 0, 0.0f);
    ASSERT_NE(nullptr, second);
    // The clone of "loop" now plays on the layer and never comes to a stop, however far the time
    // goes.
    for (double t : {2.0, 5.0, 50.0})
        animation.UpdateAnimation(t);
    EXPECT_FALSE(second->IsEnabled());
    animation.Stop();
    EXPECT_EQ(0u, animation.GetQueueSize());
    // The two original states and both clones: stopping empties the queue but does not remove a
    // clone that never started.
    EXPECT_EQ(4u, animation.GetStates().size());
    EXPECT_FALSE(second->IsEnabled());
}

TEST_F(AnimationComponentTest, TheFramePassSkipsComponentsThatLeaveAndDefersThoseThatJoin)
{
    LegacyAnimationManager* manager = GetLegacyAnimationManager();
    ASSERT_NE(nullptr, manager);
    // The player loop must call this very function, or the direct call further down would test
    // something the loop does not run.
    ASSERT_EQ(&LegacyAnimationManager::Update, GetPlayerLoopCallbacks().slots[kLegacyAnimationUpdate]);
    // The event at 0.5 lies between the times 0 and 1 that this test steps through, so the pass
    // itself fires the handler.
    AnimationClip& clip = orvex::test::MakeRangeClip("evented", 0.0f, 10.0f, {0.5f});
    clip.m_Legacy = true;
    GameObject& other = MakeGameObject("other");
    Animation& first = Add({&clip}, &clip);
    Animation& late = AddTo<Animation>(other);
    late.m_Animations.push_back(PPtr<AnimationClip>(&clip));
    // Disabled before the pass, so that it is the handler that brings it into the list.
    late.SetEnabled(false);
    first.PlayDefault(Animation::kStopAll);
    ASSERT_TRUE(InList(manager->GetUpdateList(), first));

    // The event of `first` disables it and enables `late`.
    animation_test_support::FiredEvents watch;
    g_First = &first;
    g_Late = &late;
    // Changes the list while the manager is walking it. Building the states of `late` here gives
    // the last check a state to read.
    animation_test_support::FiredEvents::OnFire() = [](const AnimationEvent&) {
        g_First->SetEnabled(false);
        g_Late->SetEnabled(true);
        g_Late->BuildAnimationStates();
    };
    GetTimeManager().SetTime(1.0);
    LegacyAnimationManager::Update();
    EXPECT_EQ(1u, watch.Times().size());
    // The component leaves both lists from within its own update, so the walk cannot rely on the
    // node it is at still being linked.
    EXPECT_FALSE(InList(manager->GetUpdateList(), first));
    EXPECT_FALSE(InList(manager->GetFixedUpdateList(), first));
    EXPECT_TRUE(InList(manager->GetUpdateList(), late));
    // `late` joined during the pass: its states were not advanced in it.
    EXPECT_EQ(0.0, late.GetStates()[0]->GetTime());
}

TEST_F(AnimationComponentTest, PhysicsComponentsRunInEveryFixedStepAndTheOthersOncePerFrame)
{
    // A manual clock replaces the real one, so that the number of fixed steps in a frame depends
    // on the steps given below and not on how fast the test runs.
    SetManualTimeSinceStartupForTests(100.0);
    TimeManager& time = GetTimeManager();
    time.SetFixedDeltaTime(0.02f);
    time.ResetTime(true);
    AnimationClip& clip = Clip("clip", 100.0f, Vector3f::zero, kWrapLoop);
    GameObject& other = MakeGameObject("frame");
    Animation& physics = Add({&clip}, &clip);
    // Set before playing, so that the component joins the fixed update list.
    physics.m_AnimatePhysics = true;
    Animation& frame = AddTo<Animation>(other);
    frame.m_Animations.push_back(PPtr<AnimationClip>(&clip));
    frame.m_Animation = &clip;
    physics.PlayDefault(Animation::kStopAll);
    frame.PlayDefault(Animation::kStopAll);
    EXPECT_TRUE(InList(GetLegacyAnimationManager()->GetFixedUpdateList(), physics));

    // The two first frames after a reset (nothing, then a default step), then one of three fixed steps.
    for (double realStep : {0.02, 0.02, 0.06})
    {
        AdvanceManualTimeSinceStartupForTests(realStep);
        time.Update();
        std::vector<double> fixedTimes;
        // Taken before the fixed steps, to show that they leave this component alone.
        const double frameBefore = frame.GetStates()[0]->GetTime();
        while (time.StepFixed())
        {
            // The same slot is run within a fixed step and outside one. The manager tells the two
            // apart and updates only the matching list.
            GetPlayerLoopCallbacks().Run(kLegacyAnimationUpdate);
            fixedTimes.push_back(time.GetFixedTime());
            // Playback began at time 0 and runs at normal speed, so the state's time equals the
            // fixed time after every step.
            EXPECT_NEAR(time.GetFixedTime(), physics.GetStates()[0]->GetTime(), 1e-6);
        }
        EXPECT_EQ(frameBefore, frame.GetStates()[0]->GetTime());  // not in the fixed steps
        const double physicsBefore = physics.GetStates()[0]->GetTime();
        // Outside the fixed steps the roles are swapped: the frame component catches up with the
        // frame time, the physics one stands still.
        GetPlayerLoopCallbacks().Run(kLegacyAnimationUpdate);
        EXPECT_NEAR(time.GetFrameTime(), frame.GetStates()[0]->GetTime(), 1e-6);
        EXPECT_EQ(physicsBefore, physics.GetStates()[0]->GetTime());
        // 0.06 of real time at a fixed step of 0.02 makes three steps. The comparison is exact
        // because both sides come from the same literal.
        if (realStep == 0.06)
        {
            EXPECT_EQ(3u, fixedTimes.size());
        }
    }
    // The manual clock is global and would otherwise stay in force after this test.
    ClearManualTimeSinceStartupForTests();
}

TEST_F(AnimationComponentTest, TheNetworkProviderBuildsStatesAndWritesRecords)
{
    IAnimationStateNetworkProvider* provider = GetIAnimationStateNetworkProvider();
    ASSERT_NE(nullptr, provider);
    AnimationClip& a = Clip("a", 5.0f, Vector3f::zero);
    AnimationClip& b = Clip("b", 5.0f, Vector3f::zero);
    Animation& animation = Add({&a, &b});
    // No states have been built so far, so the count of 2 shows that the provider builds them when
    // asked.
    EXPECT_EQ(2, provider->GetNetworkedStateCount(animation));
    // Enabled first, so that the record with enabled = 0 has something to switch off.
    Enable(*animation.GetStates()[0], 1.0f);
    NetworkedAnimationState records[3];
    records[0].enabled = 0;
    records[0].weight = 0.25f;
    records[0].time = 2.5f;
    records[1].enabled = 1;
    records[1].weight = 0.5f;
    records[1].time = 1.0f;
    records[2].enabled = 1;  // beyond the states: never read
    // The caller's count is larger than the number of states. Records are matched to states by
    // index, and the smaller of the two numbers sets the limit.
    provider->SetNetworkedStates(animation, records, 3);
    AnimationState& first = *animation.GetStates()[0];
    EXPECT_FALSE(first.IsEnabled());
    EXPECT_EQ(2.5, first.GetTime());
    EXPECT_EQ(0.25f, first.GetWeight());
    NetworkedAnimationState out[3];
    // A marker in the record that has no state; it must still be there after the call.
    out[2].weight = 7.0f;
    provider->GetNetworkedStates(animation, out, 3);
    EXPECT_EQ(1, out[1].enabled);
    EXPECT_EQ(0.5f, out[1].weight);
    EXPECT_EQ(7.0f, out[2].weight);  // not written

    // A peer's values that are not numbers leave the state's own.
    records[0].weight = std::numeric_limits<float>::quiet_NaN();
    records[0].time = std::numeric_limits<float>::infinity();
    // A count of 1 touches the first state alone, which keeps the 0.25 and 2.5 written to it
    // above.
    provider->SetNetworkedStates(animation, records, 1);
    EXPECT_EQ(2.5, first.GetTime());
    EXPECT_EQ(0.25f, first.GetWeight());
}

TEST_F(AnimationComponentTest, LoadingPlaysTheDefaultClipAndDeactivatingStopsAndUnbinds)
{
    AnimationClip& clip = Clip("clip", 1.0f, Vector3f(2.0f, 0.0f, 0.0f), kWrapLoop);
    Animation& animation = Add({&clip}, &clip);
    animation.m_CullingType = 7;  // no such kind: always animate
    animation.OnAfterLoad(0);     // a mode without the loading bits plays nothing
    EXPECT_TRUE(animation.GetStates().empty());
    // This mode builds the states, plays the default clip and puts the component into the
    // manager's list. The culling type of 7 has become kCullAlwaysAnimate by then, so no renderer
    // is needed for that.
    animation.OnAfterLoad(1);
    EXPECT_EQ(Animation::kCullAlwaysAnimate, animation.m_CullingType);
    ASSERT_EQ(1u, animation.GetStates().size());
    EXPECT_TRUE(animation.GetStates()[0]->IsEnabled());
    EXPECT_TRUE(animation.IsInManagerList());
    // The first sampling binds the clip's curve to the transform and writes the held position, x =
    // 2.
    animation.UpdateAnimation(0.1);
    EXPECT_EQ(2.0f, root->GetLocalPosition().x);
    EXPECT_FALSE(animation.GetBoundCurves().empty());
    // Deactivating stops the state and drops the bindings but keeps the states themselves. Leaving
    // the manager's list is checked only after the whole object is deactivated.
    animation.Deactivate(0);
    EXPECT_FALSE(animation.GetStates()[0]->IsEnabled());
    EXPECT_TRUE(animation.GetBoundCurves().empty());
    object->Deactivate();
    EXPECT_FALSE(animation.IsInManagerList());
}

// One row of the blend table. A weightB of 0 means that b is not enabled at all.
struct BlendCase
{
    const char* name;
    float weightA;
    int layerA;
    float weightB;
    int layerB;
    float expectedX;  // a drives x = 1, b drives x = 0
};

TEST_F(AnimationComponentTest, LayeredWeightsNormalisePerValue)
{
    // Within a layer the weights are divided by their sum: 0.5 alone counts in full and gives x =
    // 1, while 0.2 and 0.2 make half each, 0.5. A higher layer takes its weight first and leaves
    // the rest to the layers below: 0.3 * 1 + 0.7 * 0 = 0.3.
    const BlendCase cases[] = {
        {"one state of weight 0.5 alone", 0.5f, 0, 0.0f, 0, 1.0f},
        {"1 and 1 on one layer", 1.0f, 0, 1.0f, 0, 0.5f},
        {"0.2 and 0.2 on one layer", 0.2f, 0, 0.2f, 0, 0.5f},
        {"layer 1 at 0.3 over layer 0", 0.3f, 1, 1.0f, 0, 0.3f},
    };
    AnimationClip& a = Clip("a", 1.0f, Vector3f(1.0f, 0.0f, 0.0f), kWrapLoop);
    AnimationClip& b = Clip("b", 1.0f, Vector3f(0.0f, 0.0f, 0.0f), kWrapLoop);
    Animation& animation = Add({&a, &b});
    animation.BuildAnimationStates();
    for (const BlendCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationState& sa = *animation.GetState(&a);
        AnimationState& sb = *animation.GetState(&b);
        // Both states are reused from row to row. Without the stop, b would stay enabled from the
        // row before whenever its weight is 0.
        animation.Stop();
        sa.SetLayer(c.layerA);
        sb.SetLayer(c.layerB);
        Enable(sa, c.weightA);
        if (c.weightB > 0.0f)
            Enable(sb, c.weightB);
        animation.GetStates()[0]->TakeDirtyBits();
        animation.SampleAndApply();
        EXPECT_NEAR(c.expectedX, root->GetLocalPosition().x, 1e-5f);
    }
}

TEST_F(AnimationComponentTest, RotationsBlendWithTheirSignCorrected)
{
    // 0.6 and 0.8 already make a unit quaternion. q and its negative describe the same rotation,
    // yet their plain average is zero, so the blend has to turn one of them round before adding.
    const Quaternionf q = Normalize(Quaternionf(0.0f, 0.6f, 0.0f, 0.8f));
    const Quaternionf minusQ(-q.x, -q.y, -q.z, -q.w);
    AnimationClip& a = Clip("a", 1.0f, Vector3f::zero, kWrapLoop, &q);
    AnimationClip& b = Clip("b", 1.0f, Vector3f::zero, kWrapLoop, &minusQ);
    Animation& animation = Add({&a, &b});
    animation.BuildAnimationStates();
    Enable(*animation.GetState(&a), 1.0f);
    Enable(*animation.GetState(&b), 1.0f);
    animation.SampleAndApply();
    const Quaternionf r = root->GetLocalRotation();
    // The result may come out with either sign, so the absolute dot product is compared: 1 means
    // the same rotation.
    EXPECT_NEAR(1.0f, std::fabs(Dot(r, q)), 1e-5f);
}

TEST_F(AnimationComponentTest, ThirtyThreeStatesAverageThroughTheGeneralBlend)
{
    std::vector<AnimationClip*> clips;
    float sum = 0.0f;
    // 33 is one more than a 32-bit word has bits.
    for (int i = 0; i < 33; ++i)
    {
        const std::string name = "clip" + std::to_string(i);
        clips.push_back(&Clip(name.c_str(), 1.0f, Vector3f(float(i), 2.0f * float(i), 0.0f), kWrapLoop));
        sum += float(i);
    }
    Animation& animation = AddTo<Animation>(*object);
    for (AnimationClip* clip : clips)
        animation.m_Animations.push_back(PPtr<AnimationClip>(clip));
    animation.BuildAnimationStates();
    for (AnimationState* state : animation.GetStates())
        Enable(*state, 1.0f);
    // The false result shows that these states cannot be described by masks, so the sampling below
    // has to blend them without.
    EXPECT_FALSE(animation.BuildActiveStateMasks());
    animation.SampleAndApply();
    // The values 0 to 32 add up to 528, and 528 / 33 = 16 for x. y is twice that, 32, which shows
    // that the components are averaged separately.
    EXPECT_NEAR(sum / 33.0f, root->GetLocalPosition().x, 1e-4f);
    EXPECT_NEAR(2.0f * sum / 33.0f, root->GetLocalPosition().y, 1e-4f);
}

TEST_F(AnimationComponentTest, ADestroyedTargetRebindsAndAdditiveWeightsClampAtOne)
{
    GameObject& child = MakeGameObject("child", root);
    AnimationClip& base = Clip("base", 1.0f, Vector3f(1.0f, 0.0f, 0.0f), kWrapLoop, nullptr, "child");
    Vector3Curve rootCurve;
    // This second curve has an empty path and so moves the component's own transform. It is added
    // after the clip's after-load, but its keys span the same 0 to 1, so the cached range still
    // fits.
    rootCurve.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(5.0f, 0.0f, 0.0f)));
    rootCurve.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(5.0f, 0.0f, 0.0f)));
    base.m_PositionCurves.push_back(rootCurve);
    Animation& animation = Add({&base});
    animation.BuildAnimationStates();
    Enable(*animation.GetStates()[0], 1.0f);
    animation.SampleAndApply();
    EXPECT_EQ(1.0f, child.GetTransformComponent()->GetLocalPosition().x);
    ASSERT_EQ(2u, animation.GetBoundCurves().size());
    // `child` must not be used from here on. The component still holds a binding to its transform,
    // which the next sampling has to notice before it writes.
    DestroyObjectChecked(&child);
    animation.SampleAndApply();  // rebinds: the child's record is unbound now
    EXPECT_EQ(5.0f, root->GetLocalPosition().x);
    // The record keeps its place with kind 0 when its target is gone, and the root's curve is
    // still applied beside it.
    EXPECT_EQ(0u, animation.GetBoundCurves()[0].kind);

    // An additive state of weight 2 adds its delta from the first key once.
    AnimationClip& add = *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject,
                                                                      kCreateDefault));
    add.m_Legacy = true;
    add.SetName("add");
    Vector3Curve delta;
    delta.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0.0f, 0.0f, 0.0f)));
    delta.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(2.0f, 0.0f, 0.0f)));
    add.m_PositionCurves.push_back(delta);
    add.OnAfterLoad(0);
    // This object has no child named "child", so of the base clip only the root curve, x = 5, has
    // an effect here.
    Animation& layered = AddTo<Animation>(MakeGameObject("layered"));
    layered.m_Animations.push_back(PPtr<AnimationClip>(&base));
    layered.m_Animations.push_back(PPtr<AnimationClip>(&add));
    layered.BuildAnimationStates();
    Enable(*layered.GetState(&base), 1.0f);
    AnimationState& additive = *layered.GetState(&add);
    Enable(additive, 2.0f);
    additive.SetBlendMode(1);
    // Halfway between the keys at 0 and 2 the curve stands at 1, so the delta from the first key
    // is 1.
    additive.SetTime(0.5f);
    layered.SampleAndApply();
    // 5 from the base plus 1 * 1, the weight of 2 being cut to 1. Uncut, it would give 7.
    EXPECT_NEAR(6.0f, layered.GetGameObject().GetTransformComponent()->GetLocalPosition().x, 1e-5f);
}

TEST_F(AnimationComponentTest, AdditiveRotationsApplyTheirTurnFromTheFirstKeyAfterTheBlend)
{
    const Quaternionf base = AxisAngleToQuaternion(Vector3f(0.0f, 1.0f, 0.0f), 0.5f);
    const Quaternionf first = AxisAngleToQuaternion(Vector3f(0.0f, 0.0f, 1.0f), 0.3f);
    const Quaternionf turn = AxisAngleToQuaternion(Vector3f(1.0f, 0.0f, 0.0f), 0.7f);
    AnimationClip& held = Clip("held", 1.0f, Vector3f::zero, kWrapOnce, &base);
    AnimationClip& add = Clip("add", 1.0f, Vector3f::zero, kWrapOnce, &first);
    add.m_RotationCurves[0].curve.GetKey(1).value = first * turn;  // the delta from the first key is `turn`
    // The key was changed in place through a reference, so what the curve has cached must be
    // dropped before it is sampled.
    add.m_RotationCurves[0].curve.InvalidateCache();
    Animation& animation = Add({&held, &add});
    animation.BuildAnimationStates();
    Enable(*animation.GetState(&held), 1.0f);
    AnimationState& additive = *animation.GetState(&add);
    Enable(additive, 1.0f);
    additive.SetBlendMode(1);
    // The time of the last key, where the clip's value is first * turn and the whole turn applies.
    additive.SetTime(1.0f);
    animation.SampleAndApply();
    // The order matters, as quaternion products do not commute: the additive turn goes to the
    // right of the blended rotation. The three rotations use different axes, so a swapped order or
    // a leftover `first` would show.
    const Quaternionf expected = base * turn;
    EXPECT_NEAR(1.0f, std::fabs(Dot(root->GetLocalRotation(), expected)), 1e-5f);
}

TEST_F(AnimationComponentTest, CulledComponentsJoinWhenARendererShowsAndUpdateAtOnce)
{
    GameObject& body = MakeGameObject("body", root);
    MeshRenderer& renderer = AddTo<MeshRenderer>(body);
    AnimationClip& clip = Clip("clip", 10.0f, Vector3f(3.0f, 0.0f, 0.0f), kWrapLoop);
    Animation& animation = Add({&clip}, &clip);
    animation.m_CullingType = Animation::kCullBasedOnRenderers;
    // Playing collects the renderers below the component. None of them is visible yet, so the
    // component neither joins the list nor writes the clip's x = 3.
    animation.PlayDefault(Animation::kStopAll);
    ASSERT_EQ(1u, animation.GetRenderers().size());
    EXPECT_FALSE(animation.IsInManagerList());
    EXPECT_EQ(0.0f, root->GetLocalPosition().x);
    // The renderer itself informs the component. No frame update runs in between, so the pose is
    // right as soon as the renderer shows.
    renderer.RendererBecameVisible();
    EXPECT_TRUE(animation.IsInManagerList());
    EXPECT_EQ(3.0f, root->GetLocalPosition().x);  // sampled in the same call
    renderer.RendererBecameInvisible();
    EXPECT_FALSE(animation.IsInManagerList());
    // A destroyed renderer has to leave the component's collection, or a pointer to it would
    // remain there.
    DestroyObjectChecked(&body);
    EXPECT_TRUE(animation.GetRenderers().empty());
}

// The cameras' cull decides: a child renderer a camera sees brings the
// component into the lists and samples it; once no camera sees it, it leaves.
TEST_F(AnimationComponentTest, TheCameraPassCullsAComponentByItsRenderers)
{
    Camera& eye = orvex::test::MakeCamera("eye", Vector3f(0.0f, 0.0f, -10.0f));
    // A small box at the origin, with the camera at z = -10, so that the cull finds it in view.
    orvex::test::TestRenderer& body = orvex::test::MakeRenderer("body", Vector3f::zero, AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)));
    // Done before playing, since the component looks for renderers on its object and below it.
    body.GetGameObject().GetTransformComponent()->SetParent(root);
    AnimationClip& clip = Clip("clip", 10.0f, Vector3f(3.0f, 0.0f, 0.0f), kWrapLoop);
    Animation& animation = Add({&clip}, &clip);
    animation.m_CullingType = Animation::kCullBasedOnRenderers;
    animation.PlayDefault(Animation::kStopAll);
    ASSERT_EQ(1u, animation.GetRenderers().size());
    EXPECT_FALSE(animation.IsInManagerList());

    CameraRegistry& cameras = *GetCameraRegistry();
    // The whole chain runs in this call: the cull finds the renderer, the renderer becomes
    // visible, and the component joins the list and is sampled.
    cameras.RenderCameras();
    EXPECT_EQ(1, body.becameVisible);
    EXPECT_TRUE(animation.IsInManagerList());
    EXPECT_EQ(3.0f, root->GetLocalPosition().x);
    eye.SetEnabled(false);
    // With its only camera disabled nothing sees the renderer any more. Two passes are run, and
    // the notice must have come exactly once after them.
    UpdateChangedRenderers();
    UpdateChangedRenderers();
    EXPECT_EQ(1, body.becameInvisible);
    EXPECT_FALSE(animation.IsInManagerList());
}

TEST_F(AnimationComponentTest, StoredFormRoundTripsAndOldCullingKindsReadAsRenderers)
{
    AnimationClip& clip = Clip("clip", 1.0f, Vector3f::zero);
    // The null clip is stored on purpose: it must keep its place in the list and not be dropped on
    // writing or reading.
    Animation& stored = Add({&clip, nullptr}, &clip);
    stored.m_WrapMode = kWrapPingPong;
    stored.m_PlayAutomatically = false;
    stored.m_AnimatePhysics = true;
    stored.m_CullingType = 3;
    // Bytes and type tree are taken from the same object, so the readers below are told the layout
    // the bytes really have.
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(stored, 0);
    const TypeTree tree = orvex::test::ObjectTypeTree(stored);
    // The references: the game object, the default clip, the list's clip (and its null).
    const std::vector<InstanceID> visited = orvex::test::VisitedReferences(stored);
    // Once as the default clip and once from the list.
    EXPECT_EQ(2, std::count(visited.begin(), visited.end(), clip.GetInstanceID()));
    EXPECT_EQ(1, std::count(visited.begin(), visited.end(), stored.GetGameObject().GetInstanceID()));
    // Every reader gets a component of its own, so no value can be left over from the reader
    // before.
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        Animation& read = AddTo<Animation>(MakeGameObject("read"));
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, bytes, tree, reader));
        EXPECT_EQ(clip.GetInstanceID(), read.m_Animation.GetInstanceID());
        ASSERT_EQ(2u, read.m_Animations.size());
        EXPECT_EQ(0, read.m_Animations[1].GetInstanceID());
        EXPECT_EQ(kWrapPingPong, read.m_WrapMode);
        EXPECT_FALSE(read.m_PlayAutomatically);
        EXPECT_TRUE(read.m_AnimatePhysics);
        // The culling type was stored as 3 and is turned into the renderer kind on reading,
        // whichever reader is used.
        EXPECT_EQ(Animation::kCullBasedOnRenderers, read.m_CullingType);
    }
}
// The stored layout of version 2: the visibility flag under its first name.
struct StoredVersion2
{
    DECLARE_SERIALIZE(Animation)
    PPtr<GameObject> gameObject;
    uint8_t enabled = 1;
    PPtr<AnimationClip> animation;
    dynamic_array<PPtr<AnimationClip>> animations{kMemAnimation};
    int32_t wrapMode = kWrapLoop;
    bool playAutomatically = false;
    bool animatePhysics = false;
    bool animateIfVisible = true;
};
// The order of the calls, the names and the padding are the stored layout itself. They have to
// stay as they are, whatever the fields of the current component become.
template<class TransferFunction>
void StoredVersion2::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(gameObject, "m_GameObject");
    // A single byte is followed by padding, so that the reference after it starts aligned; the two
    // flags further down are padded by the Align call.
    transfer.Transfer(enabled, "m_Enabled", kAlignBytesFlag);
    transfer.Transfer(animation, "m_Animation");
    transfer.Transfer(animations, "m_Animations");
    transfer.Transfer(wrapMode, "m_WrapMode");
    transfer.Transfer(playAutomatically, "m_PlayAutomatically");
    transfer.Transfer(animatePhysics, "m_AnimatePhysics");
    transfer.Align();
    transfer.Transfer(animateIfVisible, "m_AnimateIfVisible");
}

TEST_F(AnimationComponentTest, VersionTwoReadsItsVisibilityFlagIntoTheCullingType)
{
    for (bool onlyIfVisible : {true, false})
    {
        SCOPED_TRACE(onlyIfVisible);
        StoredVersion2 stored;
        stored.animateIfVisible = onlyIfVisible;
        const dynamic_array<uint8_t> bytes = orvex::test::WriteValueBytes(stored);
        const TypeTree tree = orvex::test::ValueTypeTree(stored);
        Animation& read = AddTo<Animation>(MakeGameObject("old"));
        // A fixed value set in advance cannot equal both expected kinds, so a read that leaves the
        // field alone fails in at least one of the two passes.
        read.m_CullingType = 5;
        // The stored layout differs from the component's own, so the reader that converts by means
        // of the type tree is used.
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, bytes, tree, orvex::test::Reader::Converting));
        EXPECT_EQ(kWrapLoop, read.m_WrapMode);
        // True becomes the renderer kind and false the one that always animates.
        EXPECT_EQ(onlyIfVisible ? Animation::kCullBasedOnRenderers : Animation::kCullAlwaysAnimate, read.m_CullingType);
    }
}
}  // namespace animation_component_tests

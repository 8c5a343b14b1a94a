/*
 * Tests AnimationClip, and the AnimatorController that depends on clips: the cached time range,
 * event firing, muscle constant queries, compression of rotation curves, and change notices. A
 * notice starts at a clip, goes to the users linked with it and ends in the shared SceneEvents
 * log; a controller between them passes it on to its own users. That log gathers entries until it
 * is cleared, so a test clears it just before the step it checks. The fixture owns the user lists
 * of the listeners. The state hook is static, so a test that replaces it has to put the installed
 * one back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "tests/Runtime/Animation/FiredEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace animation_clip_tests
{
using orvex::test::SceneEvents;
using orvex::test::TestListener;

// The comma expression drops the call's result and stores true, so the classes are registered
// during static initialisation, before a test body asks Object::Produce for one by its ID.
const bool g_Registered = (RegisterAnimationClasses(), true);

// The cast below is unchecked, so T has to be the very class its kClassID stands for.
template<class T>
T& Produce()
{
    T* made = static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
    EXPECT_NE(nullptr, made);
    return *made;
}

using animation_test_support::FiredEvents;

// Keeps a UserList beside each listener. `lists` fills in the order of the Listener calls:
// lists[0] belongs to the first listener of a test, lists.back() to the newest.
class AnimationClipTest : public orvex::test::SceneTest
{
protected:
    // A user's list goes with its owner, as it would as the owner's member.
    void TearDown() override
    {
        // The lists go before the base teardown runs, so none is left holding a listener's pointer
        // or a motion's link by then.
        lists.clear();
        SceneTest::TearDown();
    }
    AnimationClip& NewClip(const char* name = "clip")
    {
        AnimationClip& clip = Produce<AnimationClip>();
        clip.SetName(name);
        return clip;
    }
    // A listener whose own list is linked with the motion's users.
    TestListener& UserOf(Motion& motion, const char* tag)
    {
        // Listener appends the new list, which is why lists.back() on the next line is this
        // listener's.
        TestListener& listener = Listener(tag);
        motion.AddMotionUser(*lists.back());
        return listener;
    }
    // The new list is linked with nothing yet; a test links it itself, or calls UserOf for a
    // motion.
    TestListener& Listener(const char* tag)
    {
        GameObject& go = orvex::test::MakeGameObject(tag);
        TestListener& listener = orvex::test::AddTestComponent<TestListener>(go, tag);
        lists.push_back(std::make_unique<UserList>(&listener));
        return listener;
    }
    // Appends without sorting, so callers add events in ascending time. The clip's cached range
    // does not follow until the next OnAfterLoad.
    static void AddEvent(AnimationClip& clip, float time)
    {
        AnimationEvent event;
        event.time = time;
        clip.m_Events.push_back(event);
    }

    // Lists are linked by reference, so each has its own allocation and keeps its address when the
    // vector grows.
    std::vector<std::unique_ptr<UserList>> lists;
};

TEST_F(AnimationClipTest, TimeRange)
{
    AnimationClip& clip = NewClip();
    // Nothing computed before the first after-load; nothing in it is (0, 1).
    EXPECT_EQ(std::make_pair(0.0f, 0.0f), clip.GetTimeRange());
    clip.OnAfterLoad(0);
    EXPECT_EQ(std::make_pair(0.0f, 1.0f), clip.GetTimeRange());

    // Object-reference keys hold one frame.
    PPtrCurve curve;
    curve.curve.push_back(PPtrKeyframe{0.5f, {}});
    curve.curve.push_back(PPtrKeyframe{2.0f, {}});
    clip.m_PPtrCurves.push_back(curve);
    clip.OnAfterLoad(0);
    // The first key gives the start, 0.5. The last one, at 2.0, is held for a frame of 1/60 at the
    // clip's initial sample rate, which moves the end to about 2.0167.
    EXPECT_EQ(std::make_pair(0.5f, 2.0f + 1.0f / 60.0f), clip.GetTimeRange());

    // The range stays cached until the next after-load.
    Vector3Curve position;
    position.curve.AddKey(KeyframeTpl<Vector3f>(-1.0f, Vector3f::zero));
    clip.m_PositionCurves.push_back(position);
    AddEvent(clip, 3.0f);
    EXPECT_EQ(std::make_pair(0.5f, 2.0f + 1.0f / 60.0f), clip.GetTimeRange());
    clip.OnAfterLoad(0);
    // Position curves and events both widen the range: the key at -1 moves the start down from
    // 0.5, the event at 3 moves the end up from 2.0167.
    EXPECT_EQ(std::make_pair(-1.0f, 3.0f), clip.GetTimeRange());

    // A sample rate of 0 from a file holds no frame rather than forever.
    clip.m_Events.clear();
    clip.m_SampleRate = 0.0f;
    clip.OnAfterLoad(0);
    // The event at 3 had to be removed first, since it would hide where the last object-reference
    // key ends: 2.0 plus a frame of no length.
    EXPECT_EQ(std::make_pair(-1.0f, 2.0f), clip.GetTimeRange());
}

// Forward play fires events in (previous, current], reverse play those in [current, previous),
// latest first; includeStart adds an event exactly at previous. A current time that lies against
// the direction of play means the clip wrapped, and then both ends are strict.
TEST_F(AnimationClipTest, EventsBetweenTwoTimes)
{
    AnimationClip& clip = NewClip();
    AddEvent(clip, 0.5f);
    AddEvent(clip, 1.0f);
    TestListener& owner = Listener("owner");
    struct Case
    {
        bool reverse;
        bool includeStart;
        float previous, current;
        std::vector<float> fired;
    };
    // Two wrapped rows traced: forward from 0.9 to 0.1 covers times above 0.9 and below 0.1, so
    // just 1.0 fires. Forward from 1.0 to 0.5 covers times above 1.0 and below 0.5, so neither
    // event does, although includeStart is set.
    const Case cases[] = {
        {false, false, 0.5f, 1.0f, {1.0f}},
        {false, true, 0.5f, 1.0f, {0.5f, 1.0f}},
        {false, false, 0.0f, 0.7f, {0.5f}},
        {false, false, 0.9f, 0.1f, {1.0f}},         // wrapped from the end
        {false, true, 1.0f, 0.5f, {}},              // wrapped: strict, no start
        {true, false, 1.0f, 0.5f, {0.5f}},
        {true, true, 1.0f, 0.5f, {1.0f, 0.5f}},
        {true, false, 0.2f, 0.8f, {1.0f}},          // wrapped from the start
        {true, false, 0.7f, 0.2f, {0.5f}},
        {false, true, 0.5f, 0.5f, {}},              // equal times fire nothing
        {true, true, 1.0f, 1.0f, {}},
    };
    for (const Case& c : cases)
    {
        // A new recorder for each case: Times() is static, and each row expects the events of its
        // own call alone.
        FiredEvents fired;
        clip.FireEventsBetween(owner, nullptr, nullptr, c.includeStart, c.reverse, c.previous, c.current);
        EXPECT_EQ(c.fired, FiredEvents::Times())
            << c.reverse << c.includeStart << " " << c.previous << " -> " << c.current;
    }
}

TEST_F(AnimationClipTest, AHandlerThatShrinksTheEventsEndsTheWalk)
{
    AnimationClip& clip = NewClip();
    for (float t : {0.1f, 0.2f, 0.3f, 0.4f})
        AddEvent(clip, t);
    TestListener& owner = Listener("owner");
    // Static, so that the handler below can reach the clip without capturing anything.
    static AnimationClip* firing = nullptr;
    firing = &clip;
    for (bool reverse : {false, true})
    {
        // The handler of the forward pass has cut the list to two events, so the reverse pass
        // needs it filled again.
        clip.m_Events.clear();
        for (float t : {0.1f, 0.2f, 0.3f, 0.4f})
            AddEvent(clip, t);
        FiredEvents fired;
        // Every handler drops the last two events.
        FiredEvents::OnFire() = [](const AnimationEvent&) {
            while (firing->m_Events.size() > 2)
                firing->m_Events.pop_back();
        };
        clip.FireEventsBetween(owner, nullptr, nullptr, true, reverse, reverse ? 1.0f : 0.0f, reverse ? 0.0f : 1.0f);
        // Forward, 0.1 fires and the list shrinks to 0.1 and 0.2; 0.2 still fires, then the index
        // is past the end. In reverse, 0.4 fires from index 3, and the next index, 2, no longer
        // exists. The walk ends there instead of going on to the events that are left.
        const std::vector<float> expected = reverse ? std::vector<float>{0.4f} : std::vector<float>{0.1f, 0.2f};
        EXPECT_EQ(expected, FiredEvents::Times()) << reverse;
    }
    // The static outlives the test, the clip need not.
    firing = nullptr;
}

TEST_F(AnimationClipTest, MotionQueries)
{
    AnimationClip& clip = NewClip();
    EXPECT_EQ(0.0f, clip.GetMotionDuration());
    EXPECT_EQ(Vector3f(0, 0, 0), clip.GetMotionVelocity());
    EXPECT_FALSE(clip.IsMotionLooping());
    EXPECT_EQ(nullptr, clip.GetMuscleClip());
    // A default constant (what writing a clip without one makes) lasts 1;
    // without a stored size the runtime is not handed it.
    clip.m_MuscleClip = galvrin::memory::New<galvrin::ClipMuscleConstant>(clip.GetClipAllocator());
    EXPECT_EQ(1.0f, clip.GetMotionDuration());
    EXPECT_EQ(nullptr, clip.GetMuscleClip());
    // GetMotionDuration reads the constant even without a stored size; GetMuscleClip returns it
    // only once the size is set.
    clip.m_MuscleClipSize = 1672;
    EXPECT_EQ(clip.m_MuscleClip, clip.GetMuscleClip());
    clip.m_MuscleClip->m_AverageSpeed = galvrin::float4{3.0f, 4.0f, 0.0f, 0.0f};
    clip.m_MuscleClip->m_AverageAngularSpeed = 2.0f;
    clip.m_MuscleClip->m_LoopTime = true;
    // The vector (3, 4, 0) has length 5, and 5 times the angular speed of 2 gives 10.
    EXPECT_EQ(10.0f, clip.GetMotionEffectiveSpeed());
    EXPECT_TRUE(clip.IsMotionLooping());
    EXPECT_FALSE(clip.IsLegacyMotion());

    // Only animator curves of slots past the motion and root curves count.
    auto curve = [](const char* attribute, int32_t classID) {
        FloatCurve made;
        made.attribute = attribute;
        made.classID = classID;
        return made;
    };
    for (const char* name : {"MotionT.x", "MotionQ.w", "RootT.x", "RootQ.w", "NotAHumanCurve"})
        clip.m_FloatCurves.push_back(curve(name, 95));
    // Class ID and attribute both decide: this curve has another class ID than 95, and the five
    // above have 95 but attributes that do not count.
    clip.m_FloatCurves.push_back(curve("Spine Front-Back", 4));
    EXPECT_FALSE(clip.HasHumanMuscleCurves());
    clip.m_FloatCurves.push_back(curve("LeftFootT.x", 95));
    EXPECT_TRUE(clip.HasHumanMuscleCurves());

    const dynamic_array<int32_t> clips = clip.CollectClips();
    ASSERT_EQ(1u, clips.size());
    EXPECT_EQ(clip.GetInstanceID(), clips[0]);
}

TEST_F(AnimationClipTest, NegativeKeyTimesAreReportedOncePerCompression)
{
    AnimationClip& clip = NewClip("Walk");
    // Two curves with the same negative key, so a report made per curve would show up as two
    // entries.
    for (int i = 0; i < 2; ++i)
    {
        QuaternionCurve rotation;
        rotation.curve.AddKey(KeyframeTpl<Quaternionf>(-0.5f, Quaternionf(0, 0, 0, 1)));
        rotation.curve.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(0, 0, 0, 1)));
        clip.m_RotationCurves.push_back(rotation);
    }
    orvex::test::LogCapture log;
    dynamic_array<CompressedAnimationCurve> compressed(kMemTempAlloc);
    clip.CompressRotationCurves(compressed);
    ASSERT_EQ(2u, compressed.size());
    const auto entries = log.LogEntriesContaining("negative time keys");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("Animation Clip Walk contains negative time keys. This may cause your animation to look wrong, as "
              "negative time keys are not supported in compressed animation clips!",
              entries[0].message);
    // Text, line, mode and instance ID are all compared as values, so a change to any of them in
    // the report has to be matched here.
    EXPECT_EQ(1969, entries[0].line);
    EXPECT_EQ(kLogModeLog, entries[0].mode);
    EXPECT_EQ(clip.GetInstanceID(), entries[0].instanceID);

    // Back from the compressed form, the curves start at 0.
    clip.DecompressRotationCurves(compressed);
    ASSERT_EQ(2u, clip.m_RotationCurves.size());
    // Each curve is shifted as a whole by 0.5: the keys at -0.5 and 1.0 come back at 0 and 1.5,
    // still 1.5 apart. The size of 2 checked above shows that decompression replaces the curves
    // and does not append to them.
    EXPECT_NEAR(0.0f, clip.m_RotationCurves[0].curve.GetKey(0).time, 1e-6f);
    EXPECT_NEAR(1.5f, clip.m_RotationCurves[1].curve.GetKey(1).time, 1e-6f);
}

TEST_F(AnimationClipTest, UsersHearOfChangesAndLeaveOnCleanup)
{
    AnimationClip& clip = NewClip("a");
    UserOf(clip, "user");
    SceneEvents().clear();
    // Setting the name it already has tells nobody; only a real change reaches the users.
    clip.SetName("a");
    EXPECT_TRUE(SceneEvents().empty());
    clip.SetName("b");
    EXPECT_EQ(std::vector<std::string>{"user.OnDidModifyMotion"}, SceneEvents());
    SceneEvents().clear();
    clip.OnAfterLoad(0);
    EXPECT_EQ(std::vector<std::string>{"user.OnDidModifyMotion"}, SceneEvents());

    // Destruction: the states are handed over and unlinked, the users told and unlinked.
    static std::vector<std::string> hookCalls;
    hookCalls.clear();
    AnimationClip::SetStateHook([](AnimationClip* of, AnimationStateList& states) {
        hookCalls.push_back(std::string(of != nullptr ? "clip" : "null") + " " + std::to_string(states.size_slow()));
    });
    // The nodes live outside the clip, so their links can still be checked once it is destroyed.
    // They carry no state, as only the linking matters here.
    ListNode<AnimationState> first, second;
    clip.GetStates().push_back(first);
    clip.GetStates().push_back(second);
    SceneEvents().clear();
    // `clip` must not be used after this call. The hook gets a null clip along with both states,
    // which gives the entry "null 2".
    DestroySingleObject(&clip);
    // Back to the hook the animation classes installed.
    AnimationClip::SetStateHook(&AnimationState::ClipStateHook);
    EXPECT_EQ(std::vector<std::string>{"null 2"}, hookCalls);
    EXPECT_FALSE(first.IsInList());
    EXPECT_FALSE(second.IsInList());
    EXPECT_EQ(std::vector<std::string>{"user.OnDidModifyMotion"}, SceneEvents());
    EXPECT_EQ(0u, lists[0]->GetCount());
}

TEST_F(AnimationClipTest, ControllersPassClipChangesOnToTheirUsers)
{
    AnimationClip& walk = NewClip("walk");
    AnimationClip& run = NewClip("run");
    AnimatorController& first = Produce<AnimatorController>();
    AnimatorController& second = Produce<AnimatorController>();
    for (AnimatorController* controller : {&first, &second})
    {
        controller->m_AnimationClips.push_back(PPtr<AnimationClip>(&walk));
        controller->m_AnimationClips.push_back(PPtr<AnimationClip>(InstanceID(123456)));  // missing: skipped
        controller->RebuildDependencies();
    }
    first.m_AnimationClips.push_back(PPtr<AnimationClip>(&run));
    // The list now holds walk, an ID without an object, and run. Rebuilding gives 2 dependencies:
    // the missing clip adds none, and walk, linked by the earlier rebuild, is not linked again.
    first.RebuildDependencies();  // follows the current clips, links each once
    EXPECT_EQ(2u, first.GetDependencies().GetCount());
    EXPECT_EQ(1u, second.GetDependencies().GetCount());
    EXPECT_EQ(2u, walk.GetUsers().GetCount());

    Listener("animator");
    // lists[0] becomes a user of the first controller, and lists[1], created next, of the second.
    first.GetUsers().LinkBoth(*lists.back());
    Listener("other");
    second.GetUsers().LinkBoth(*lists.back());
    SceneEvents().clear();
    walk.SetName("walk2");
    // The rename goes from walk to both controllers and from each to its listener; renaming run
    // below reaches only the first controller, which alone refers to it.
    EXPECT_EQ((std::vector<std::string>{"animator.OnDidModifyAnimatorController", "other.OnDidModifyAnimatorController"}),
              orvex::test::SceneEventsContaining("OnDidModify"));
    SceneEvents().clear();
    run.SetName("run2");
    EXPECT_EQ(std::vector<std::string>{"animator.OnDidModifyAnimatorController"},
              orvex::test::SceneEventsContaining("OnDidModify"));

    // Queries of a controller without a constant.
    first.m_TOS[7] = "Base Layer";
    EXPECT_EQ("Base Layer", first.StringFromID(7));
    EXPECT_EQ("", first.StringFromID(8));
    EXPECT_EQ("", second.StringFromID(7));
    EXPECT_EQ(nullptr, first.QueryExtension(1, nullptr));
    first.OnAfterLoad(0);
    EXPECT_EQ(nullptr, first.GetAnimationSetBindings());
    // The copy keeps the reference that resolves to nothing, so it counts 3 where the dependencies
    // count 2.
    EXPECT_EQ(3u, first.CopyAnimationClips().size());

    // Clean-up tells the users once, then leaves no link on either side.
    first.m_MultiThreadedStateMachine = false;
    SceneEvents().clear();
    first.CleanupBeforeDelete();
    EXPECT_EQ(std::vector<std::string>{"animator.OnDidModifyAnimatorController"}, SceneEvents());
    EXPECT_EQ(nullptr, first.GetControllerConstant());
    EXPECT_TRUE(first.GetMultiThreadedStateMachine());
    EXPECT_EQ(0u, first.GetUsers().GetCount());
    EXPECT_EQ(0u, lists[0]->GetCount());
    EXPECT_EQ(0u, first.GetDependencies().GetCount());
    // The second controller still depends on walk, so one user remains there, while run had no
    // other.
    EXPECT_EQ(1u, walk.GetUsers().GetCount());
    EXPECT_EQ(0u, run.GetUsers().GetCount());
    EXPECT_TRUE(first.m_AnimationClips.empty());
}
}

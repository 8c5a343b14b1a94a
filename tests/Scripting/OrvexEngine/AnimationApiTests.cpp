// The animation API: the state enumerator over the component's natives, the
// state records' name tests over the animator's name hash, the event record
// as native code fills it in one copy, and the curve's native lifetime.
#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace animation_api_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

// The animator's hash: CRC-32 (zlib's) of the UTF-8 bytes.
int32_t Crc32Native(mrt::String* name)
{
    // A null name hashes to 0, the same value the loop gives for empty text, so a caller cannot
    // tell the two apart by the result.
    if (name == nullptr)
        return 0;
    // The register starts with all bits set and is inverted on return. With no bytes to read the
    // two cancel out, which is why the hash of "" is 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : mrt::StringToUtf8(name))
    {
        crc ^= byte;
        // One step per bit, lowest bit first. Subtracting the low bit from 0 gives a mask of all
        // ones or all zeros, so the polynomial is mixed in just when the bit shifted out was 1,
        // without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The managed side holds hashes as signed 32-bit integers, so a CRC with its top bit set comes
    // out negative: 3467126873 for "Base Layer.Run" becomes -827840423.
    return static_cast<int32_t>(~crc);
}

mrt::String* S(const char* text)
{
    return mrt::StringNew(text);
}

// The list both state natives read. A test swaps or shrinks it to change what the enumerator sees
// between two steps.
std::vector<mrt::Object*> g_States;
int32_t StateCountNative(mrt::Object*)
{
    return static_cast<int32_t>(g_States.size());
}
mrt::Object* StateAtNative(mrt::Object*, int32_t index)
{
    // The check comes before the cast to size_t, since a negative index would otherwise turn into
    // a huge one. An index equal to the size is refused as well.
    if (index < 0 || index >= static_cast<int32_t>(g_States.size()))
        mrt::RaiseByName("OrvexEngine", "OrvexException", "Animation State out of bounds!");
    return g_States[static_cast<size_t>(index)];
}
int32_t PlayDefaultNative(mrt::Object*, int32_t mode)
{
    // The mode arrives as a plain integer and the answer goes back as 1 or 0, so the test can tell
    // from the result which mode the wrapper passed.
    return mode == 4 ? 1 : 0;  // a component whose default clip plays only with StopAll
}

class AnimationApiTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // Bound for the whole fixture because the name and tag tests of the state records compare
        // hashes, and those come from this native.
        AddInternalCall("OrvexEngine.Animator::StringToHash(System.String)", reinterpret_cast<const void*>(&Crc32Native));
    }
};

TEST_F(AnimationApiTest, NameTestsCompareTheAnimatorsHashOfTheName)
{
    EXPECT_EQ(2081823275, oe::Animator::StringToHash(S("Idle")));
    EXPECT_EQ(-827840423, oe::Animator::StringToHash(S("Base Layer.Run")));
    // An empty name has hash 0, so it would match a record whose hash field is 0. The state below
    // has no such field, and "" is refused there.
    EXPECT_EQ(0, oe::Animator::StringToHash(S("")));
    // Short name Idle, path Base Layer, full path Base Layer.Run.
    const oe::AnimatorStateInfo state{2081823275, 756556552, -827840423, 0.5f, 2.0f, 765711723, 1};
    struct Case
    {
        const char* name;
        bool isName;
    };
    // A name matches if its hash equals any of the record's three name hashes. "Walk" fails
    // although its hash is in the record, because it sits in the tag field. "idle" fails because
    // the bytes are hashed as they stand, with no folding of case.
    for (const Case& c : {Case{"Idle", true}, Case{"Base Layer", true}, Case{"Base Layer.Run", true},
                          Case{"Walk", false}, Case{"", false}, Case{"idle", false}})
        EXPECT_EQ(c.isName, state.IsName(S(c.name))) << c.name;
    // The tag is the sixth value, 765711723, which is the hash of "Walk". "Idle" is the short
    // name, so the tag test must not look at the name fields.
    EXPECT_TRUE(state.IsTag(S("Walk")));
    EXPECT_FALSE(state.IsTag(S("Idle")));
    EXPECT_TRUE(state.loop());
    EXPECT_EQ(756556552, state.nameHash()) << "nameHash is the path";
    EXPECT_EQ(2081823275, state.shortNameHash());

    // Name, user name, full path; the type's bits 1 and 2.
    const oe::AnimatorTransitionInfo transition{-827840423, 125937960, 2081823275, 0.25f, true, 6};
    // Two different fields answer IsName: the third value holds the hash of "Idle" and the first
    // that of "Base Layer.Run". "Jump" is the second value, which IsUserName reads and IsName must
    // pass over.
    EXPECT_TRUE(transition.IsName(S("Idle")));
    EXPECT_TRUE(transition.IsName(S("Base Layer.Run")));
    EXPECT_FALSE(transition.IsName(S("Jump")));
    EXPECT_TRUE(transition.IsUserName(S("Jump")));
    // The type 6 is 2 + 4, so both tests hold at once. The last check passes 2 alone and is no
    // exit, which ties exit to the 4.
    EXPECT_TRUE(transition.entry());
    EXPECT_TRUE(transition.exit());
    EXPECT_FALSE((oe::AnimatorTransitionInfo{0, 0, 0, 0, false, 2}.exit()));
}

TEST_F(AnimationApiTest, TheEnumeratorVisitsEveryStateAndAsksForTheCountEachStep)
{
    // A native is looked up by its full managed signature, so these strings must match the
    // declarations to the letter, parameter types included.
    AddInternalCall("OrvexEngine.Animation::GetStateCount()", reinterpret_cast<const void*>(&StateCountNative));
    AddInternalCall("OrvexEngine.Animation::GetStateAtIndex(System.Int32)", reinterpret_cast<const void*>(&StateAtNative));
    AddInternalCall("OrvexEngine.Animation::PlayDefaultAnimation(OrvexEngine.PlayMode)",
                    reinterpret_cast<const void*>(&PlayDefaultNative));
    // The states as the natives make them: the class the script manager
    // knows by name.
    const mrt::ClassDef* stateClass = GetWellKnownScriptingClasses()->animationState;
    // The addresses are compared, so the script manager must hold this very class record and not a
    // second one with the same name.
    ASSERT_EQ(stateClass, &oe::AnimationState::kClassDef);
    EXPECT_TRUE(mrt::ClassIsSubclassOf(stateClass, &oe::TrackedReference::kClassDef));
    g_States = {mrt::ObjectNew(stateClass), mrt::ObjectNew(stateClass), mrt::ObjectNew(stateClass)};
    auto* animation = static_cast<oe::Animation*>(mrt::ObjectNew(oe::EngineClassDef("Animation")));
    oe::Animation::Enumerator* states = oe::Animation::GetEnumerator(animation);
    // The walk starts one before the first state. MoveNext has to run before the first
    // get_Current, and that first step lands on index 0.
    EXPECT_EQ(-1, states->m_CurrentIndex);
    EXPECT_TRUE(mrt::ClassIsSubclassOf(states->klass, &mrt::kIEnumeratorClass));
    std::vector<mrt::Object*> visited;
    // With three states the steps reach 0, 1 and 2 and read a state after each. The next step
    // finds 3 against a count of 3 and ends the loop.
    while (oe::Animation::Enumerator::MoveNext(states))
        visited.push_back(oe::Animation::Enumerator::get_Current(states));
    EXPECT_EQ(g_States, visited);
    EXPECT_FALSE(oe::Animation::Enumerator::MoveNext(states)) << "a fourth step and later ones";
    // The index is now past the last state, and get_Current hands it to the native without a check
    // of its own. The text is searched from the colon because Raised puts the exception's class in
    // front of the message.
    EXPECT_NE(std::string::npos,
              Raised([&] { oe::Animation::Enumerator::get_Current(states); }).find(": Animation State out of bounds!"))
        << "the native's error reaches the caller";

    // A state removed during the walk ends it early: the count is asked again.
    oe::Animation::Enumerator* again = oe::Animation::GetEnumerator(animation);
    // This step puts the walk on index 0. After the resize one state is left, so the next step
    // compares 1 with 1 and stops, where a count saved at the start would have gone on to a
    // removed state.
    ASSERT_TRUE(oe::Animation::Enumerator::MoveNext(again));
    g_States.resize(1);
    EXPECT_FALSE(oe::Animation::Enumerator::MoveNext(again));

    // Without a mode the wrapper passes its default, which the native above answers with 0. With
    // StopAll the native receives 4 and answers 1.
    EXPECT_FALSE(oe::Animation::Play(animation)) << "StopSameLayer: no default clip";
    EXPECT_TRUE(oe::Animation::Play(animation, oe::PlayMode::StopAll));
}

// The record native code copies into a new event: the same field order and
// widths, strings as the managed strings the glue made.
struct NativeEventRecord
{
    // The order and widths here must follow the managed event's fields, because the copy is by
    // bytes and nothing converts a field. The pointer after this float is aligned, so with 8-byte
    // pointers a gap of four bytes follows it.
    float time;
    mrt::String* functionName;
    mrt::String* stringParameter;
    mrt::Object* objectParameter;
    float floatParameter;
    int32_t intParameter;
    int32_t messageOptions;
    int32_t source;
    mrt::Object* stateSender;
    oe::AnimatorStateInfo stateInfo;
    oe::AnimatorClipInfo clipInfo;
};
// The pointers' alignment rounds the struct up past its last field. The copy must therefore use
// the block size: sizeof would write four bytes beyond the block in the event.
static_assert(sizeof(NativeEventRecord) == oe::kAnimationEventBlockSize + 4, "the block and its tail padding");

TEST_F(AnimationApiTest, AnEventFilledInOneCopyReadsBackThroughItsProperties)
{
    // As the glue fires it: a new event from the class's constructor, then
    // the block copied over from the native record.
    auto* fresh = static_cast<oe::AnimationEvent*>(mrt::ObjectNew(&oe::AnimationEvent::kClassDef));
    // ObjectNew allocates the event but does not run its constructor, so the call is made by name
    // here. The defaults checked next come from it.
    ScriptingInvocation ctor(reinterpret_cast<ScriptingObjectPtr>(fresh), ".ctor");
    ctor.Invoke();
    EXPECT_EQ("", mrt::StringToUtf8(oe::AnimationEvent::get_functionName(fresh)));
    EXPECT_EQ("", mrt::StringToUtf8(oe::AnimationEvent::get_stringParameter(fresh)));
    EXPECT_EQ(oe::SendMessageOptions::RequireReceiver, oe::AnimationEvent::get_messageOptions(fresh));
    // A new event counts as fired by neither side until the source field is set, which the block
    // copy below does.
    EXPECT_FALSE(oe::AnimationEvent::get_isFiredByLegacy(fresh));

    // Plain objects are enough for the state and the target, as the getters are checked just for
    // handing back the same pointers.
    mrt::Object* state = mrt::ObjectNew(&mrt::kObjectClass);
    mrt::Object* target = mrt::ObjectNew(&mrt::kObjectClass);
    // The values follow the struct's order. The two 1s after the 7 are the message options and the
    // source, read back below as DontRequireReceiver and as a legacy event.
    const NativeEventRecord record{1.5f, S("OnStep"), S("left"), target, 0.25f, 7, 1, 1, state,
                                   oe::AnimatorStateInfo{1, 2, 3, 0.5f, 4.0f, 5, 0}, oe::AnimatorClipInfo{42, 0.75f}};
    // The offset skips what precedes the block in the managed object. It and the block size have
    // to change together with the event's fields.
    std::memcpy(reinterpret_cast<char*>(fresh) + oe::kAnimationEventBlockOffset, &record, oe::kAnimationEventBlockSize);
    EXPECT_EQ(1.5f, oe::AnimationEvent::get_time(fresh));
    EXPECT_EQ("OnStep", mrt::StringToUtf8(oe::AnimationEvent::get_functionName(fresh)));
    EXPECT_EQ("left", mrt::StringToUtf8(oe::AnimationEvent::get_data(fresh)));
    EXPECT_EQ(target, reinterpret_cast<mrt::Object*>(oe::AnimationEvent::get_objectReferenceParameter(fresh)));
    EXPECT_EQ(0.25f, oe::AnimationEvent::get_floatParameter(fresh));
    EXPECT_EQ(7, oe::AnimationEvent::get_intParameter(fresh));
    EXPECT_EQ(oe::SendMessageOptions::DontRequireReceiver, oe::AnimationEvent::get_messageOptions(fresh));
    EXPECT_TRUE(oe::AnimationEvent::get_isFiredByLegacy(fresh));

    // The capture must exist before the getters run, since the checks count the messages logged
    // from here on.
    orvex::test::LogCapture log;
    EXPECT_EQ(state, oe::AnimationEvent::get_animationState(fresh));
    EXPECT_EQ(0u, log.Count()) << "a legacy event's state is read quietly";
    // A getter meant for the other source logs a message and still returns the stored value, so
    // the animator's state and clip can be read from a legacy event.
    EXPECT_EQ(3, oe::AnimationEvent::get_animatorStateInfo(fresh).m_FullPath) << "answered all the same";
    EXPECT_EQ(42, oe::AnimationEvent::get_animatorClipInfo(fresh).m_ClipInstanceID);
    EXPECT_EQ(1u, log.CountContaining(
                      "AnimationEvent was not fired by Animator component, you shouldn't use AnimationEvent.animatorStateInfo"));
    EXPECT_EQ(1u, log.CountContaining(
                      "AnimationEvent was not fired by Animator component, you shouldn't use AnimationEvent.animatorClipInfo"));
    // Changing the source field alone turns the same event into an animator's event. The getter
    // that was quiet before now logs, which shows that the source decides and not the presence of
    // a state.
    fresh->m_Source = static_cast<int32_t>(oe::AnimationEventSource::Animator);
    oe::AnimationEvent::get_animationState(fresh);
    EXPECT_EQ(1u, log.CountContaining(
                      "AnimationEvent was not fired by Animation component, you shouldn't use AnimationEvent.animationState"));
    EXPECT_TRUE(oe::AnimationEvent::get_isFiredByAnimator(fresh));
}

TEST_F(AnimationApiTest, EventTextsShareTheirFieldAndTheHashNeedsAName)
{
    oe::AnimationEvent* event = oe::AnimationEvent::New();
    // Both properties work on one field, so a value set through either name is read back through
    // the other, and the later write wins.
    oe::AnimationEvent::set_data(event, S("a"));
    EXPECT_EQ("a", mrt::StringToUtf8(oe::AnimationEvent::get_stringParameter(event)));
    oe::AnimationEvent::set_stringParameter(event, S("b"));
    EXPECT_EQ("b", mrt::StringToUtf8(oe::AnimationEvent::get_data(event)));

    oe::AnimationEvent::set_functionName(event, S("Fire"));
    oe::AnimationEvent::set_time(event, 2.0f);
    // The sum is formed in unsigned arithmetic so that it wraps on overflow, which would be
    // undefined for signed integers. The result is cast back for the comparison.
    const uint32_t expected = static_cast<uint32_t>(mrt::StringGetHashCode(S("Fire"))) * 33u +
                              static_cast<uint32_t>(oe::FloatHash(2.0f));
    EXPECT_EQ(static_cast<int32_t>(expected), oe::AnimationEvent::GetHash(event));
    oe::AnimationEvent::set_functionName(event, nullptr);
    // A result of 0 from find means the text begins with the null reference error. A missing name
    // has no hash code to start from, so GetHash raises instead of returning a value.
    EXPECT_EQ(0u, Raised([&] { oe::AnimationEvent::GetHash(event); }).find(binding_tests::kNullReference));
}

std::vector<std::string> g_CurveCalls;
void CurveInitNative(oe::AnimationCurve* curve, mrt::Array* keys)
{
    // A null key array is logged as 0 keys, so a curve made without keys gives "Init 0" whether
    // null or an empty array crosses.
    g_CurveCalls.push_back("Init " + std::to_string(keys != nullptr ? mrt::ArrayLength(keys) : 0u));
    // Any non-null value marks the curve as having a native side. The natives here do not read
    // through it.
    curve->m_Ptr = reinterpret_cast<void*>(0x10);
}
void CurveCleanupNative(oe::AnimationCurve* curve)
{
    g_CurveCalls.push_back("Cleanup");
    // Clearing the pointer is what lets a second finaliser call see that nothing is left to
    // release.
    curve->m_Ptr = nullptr;
}

TEST_F(AnimationApiTest, ACurveMakesItsNativeCurveAndTheFinaliserReleasesIt)
{
    AddInternalCall("OrvexEngine.AnimationCurve::Init(OrvexEngine.Keyframe[])", reinterpret_cast<const void*>(&CurveInitNative));
    AddInternalCall("OrvexEngine.AnimationCurve::Cleanup()", reinterpret_cast<const void*>(&CurveCleanupNative));
    g_CurveCalls.clear();
    mrt::Array* keys = mrt::ArrayNew(&oe::Keyframe::kClassDef, 2);
    EXPECT_EQ(16u, mrt::ClassGetStorageSize(&oe::Keyframe::kClassDef));
    oe::AnimationCurve* curve = oe::AnimationCurve::New(keys);
    oe::AnimationCurve* empty = oe::AnimationCurve::New();
    EXPECT_EQ((std::vector<std::string>{"Init 2", "Init 0"}), g_CurveCalls);
    // The Init entries are dropped so the next comparison holds nothing but what the finaliser
    // does.
    g_CurveCalls.clear();
    // The finaliser is called by hand, because the time of a collection cannot be relied on. Two
    // calls on one curve must give a single Cleanup, as the first one leaves m_Ptr null.
    oe::AnimationCurve::kClassDef.finalizer(curve);
    oe::AnimationCurve::kClassDef.finalizer(curve);  // none left: nothing crosses
    EXPECT_EQ(std::vector<std::string>{"Cleanup"}, g_CurveCalls);
    // No made-up record is left for a finaliser that runs after the test.
    oe::AnimationCurve::kClassDef.finalizer(empty);
}
}

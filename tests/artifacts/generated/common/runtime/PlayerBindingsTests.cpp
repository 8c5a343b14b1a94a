// The calls of Random, Input, PlayerPrefs, the screen's orientations and
// idle timeout, and MonoBehaviour's coroutine start (the clock's two are the
// time manager's tests).
#include <algorithm>
#include <climits>
#include <string>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Utilities/Random.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace binding_tests
{
namespace
{
// Drives script calls whose effects land in state shared by the whole process: the script random
// generator, the input manager, the preferences, the screen manager and the idle timer. A test
// puts that state into a known condition, makes the bound call and reads the result back through
// the native interface. Because the state outlives a test, the preference test empties its store
// and the screen test rebuilds the manager and restores what it changed. The coroutine test works
// on a script component of its own and checks which calls were recorded.
class PlayerCallsTest : public BindingsTest
{
};

// Equal bounds draw nothing; otherwise one step of the generator, reduced
// into [min, max) or (max, min] with the difference taken unsigned.
TEST_F(PlayerCallsTest, RandomIntegersDrawOneStepIntoTheRange)
{
    const auto range = Bound<int32_t (*)(int32_t, int32_t)>(
        "OrvexEngine.Random::RandomRangeInt(System.Int32,System.Int32)");
    Rand& generator = GetScriptingRandom();
    generator.SetSeed(1234);
    // A copy of the state, since generator is a reference and would show later changes.
    const Rand before = generator;
    EXPECT_EQ(5, range(5, 5));
    EXPECT_EQ(before.w, generator.w);
    EXPECT_EQ(before.x, generator.x);
    struct Case
    {
        int32_t min, max;
    };
    // {0, 1} can only give 0, {10, 0} gives 1 to 10, and the INT_MIN and INT_MAX pairs have a span
    // that does not fit a signed 32-bit integer.
    for (const Case& c : {Case{0, 1}, Case{10, 0}, Case{INT_MIN, INT_MAX}, Case{INT_MAX, INT_MIN}, Case{-7, 3}})
        for (int i = 0; i < 200; ++i)
        {
            // The copy takes the step first and so predicts the number the call will draw. If the
            // call drew twice or not at all, the comparison of w at the end of the loop would
            // fail.
            Rand expected = generator;
            const uint32_t r = expected.Get();
            const int32_t value = range(c.min, c.max);
            const int64_t low = std::min<int64_t>(c.min, c.max), high = std::max<int64_t>(c.min, c.max);
            // With ascending bounds the exact value is predicted; with reversed ones only the
            // range is checked.
            if (c.min < c.max)
            {
                // For {-7, 3} the unsigned difference is 10; an r of 25 leaves 5, and -7 + 5 is
                // -2. For INT_MIN and INT_MAX the difference is 4294967295, which signed
                // arithmetic would overflow.
                EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(c.min) +
                                               r % (static_cast<uint32_t>(c.max) - static_cast<uint32_t>(c.min))),
                          value);
                EXPECT_TRUE(value >= low && value < high) << value;
            }
            else
                EXPECT_TRUE(value > low && value <= high) << value;
            EXPECT_EQ(expected.w, generator.w);
        }
}

// Key codes 1 to 569 and buttons 0 to 6; 0 is no key; anything else raises
// and changes nothing. A key that went down and up within the frame counts.
TEST_F(PlayerCallsTest, KeysAndButtonsWithinTheirRanges)
{
    typedef int32_t (*Query)(int32_t);
    const auto getKey = Bound<Query>("OrvexEngine.Input::GetKeyInt(System.Int32)");
    const auto button = Bound<Query>("OrvexEngine.Input::GetMouseButton(System.Int32)");
    const auto buttonDown = Bound<Query>("OrvexEngine.Input::GetMouseButtonDown(System.Int32)");
    const auto buttonUp = Bound<Query>("OrvexEngine.Input::GetMouseButtonUp(System.Int32)");
    const auto mousePosition = Bound<Vector3f (*)()>("OrvexEngine.Input::get_mousePosition()");
    InputManager& input = *GetInputManagerPtr();
    input.ApplyKeyChange(97, true);
    input.ApplyKeyChange(97, false);
    // Mouse button 6 is pressed through key code 329 and not released, so the queries for held and
    // down answer 1 and the one for up answers 0.
    input.ApplyKeyChange(323 + 6, true);
    input.SetMousePosition(Vector2f(12.5f, 40.0f));

    const char* const badKey = "System.ArgumentException: Invalid KeyCode enum.";
    const char* const badButton = "System.ArgumentException: Invalid mouse button index.";
    struct Case
    {
        Query query;
        int32_t argument;
        int32_t answer;
        const char* raised;
    };
    // The rows sit on the edges: 569 is the last key code accepted and 570 the first refused, as 6
    // and 7 are for buttons. In rows that raise, the answer column is not compared.
    const Case cases[] = {
        {getKey, 0, 0, ""},         {getKey, 97, 1, ""},         {getKey, 569, 0, ""},
        {getKey, 570, 0, badKey},   {getKey, -1, 0, badKey},     {button, 6, 1, ""},
        {button, 0, 0, ""},         {button, 7, 0, badButton},   {button, -1, 0, badButton},
        {buttonDown, 6, 1, ""},     {buttonDown, 7, 0, badButton}, {buttonUp, 6, 0, ""},
        {buttonUp, -1, 0, badButton},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        // No query answers -1, so an accepted call that returned nothing useful would be noticed.
        int32_t answer = -1;
        EXPECT_EQ(c.raised, Raised([&] { answer = c.query(c.argument); }));
        // When the call raises, the assignment in the lambda does not happen and there is no
        // answer to compare.
        if (*c.raised == '\0')
        {
            EXPECT_EQ(c.answer, answer);
        }
    }
    // The two-component position comes back as a three-component vector with z at 0.
    EXPECT_EQ(Vector3f(12.5f, 40.0f, 0.0f), mousePosition());
    // Key 97 was already released, so its answer of 1 rested on this frame's input alone and ends
    // here.
    input.ClearFrameInput();
    EXPECT_EQ(0, getKey(97));
}

// A stored value wins over the default, and an absent key gives the default. The store is emptied
// at both ends, so neither earlier entries nor these can affect another test.
TEST_F(PlayerCallsTest, StringPreferencesWithNullsAsEmptyTexts)
{
    const auto getString = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.PlayerPrefs::GetString(System.String,System.String)");
    PlayerPrefs::DeleteAll();
    ASSERT_TRUE(PlayerPrefs::SetString("name", "Ann \xE2\x82\xAC"));
    ASSERT_TRUE(PlayerPrefs::SetString("", "under the empty key"));
    EXPECT_EQ("Ann \xE2\x82\xAC", Text(getString(ScriptingStringNew("name"), nullptr)));
    EXPECT_EQ("fallback", Text(getString(ScriptingStringNew("absent"), ScriptingStringNew("fallback"))));
    EXPECT_EQ("", Text(getString(ScriptingStringNew("absent"), nullptr)));
    // The null key finds the entry stored under the empty one, so it is looked up like any other
    // key and not refused.
    EXPECT_EQ("under the empty key", Text(getString(nullptr, nullptr)));
    PlayerPrefs::DeleteAll();
}

// Kept outside the test because the lambda that counts captures nothing.
int g_RotationAttempts = 0;

// Each auto-rotation flag on its own bit, each change passed to the shell;
// the orientation as the content has it, a change only requested; -1 keeps
// the device awake. Without a screen manager nothing is allowed or changed.
TEST_F(PlayerCallsTest, ScreenOrientationsAndTheIdleTimeout)
{
    typedef ScriptingBool (*Getter)();
    typedef void (*Setter)(ScriptingBool);
    struct Flag
    {
        const char* name;
        int bit;
    };
    const Flag flags[] = {{"Portrait", 1}, {"PortraitUpsideDown", 2}, {"LandscapeLeft", 4}, {"LandscapeRight", 8}};
    // The braces clear every member, so the rotation hook is the only one supplied.
    ShellDeviceServices services{};
    services.attemptRotationToDeviceOrientation = [] { ++g_RotationAttempts; };
    SetShellDeviceServices(&services);
    ScreenManager& screen = GetScreenManager();
    // 15 is 1 + 2 + 4 + 8, all four flags; they start switched off so that each setter is seen to
    // add its own bit and no other.
    screen.SetAllowedAutorotation(15, false);
    for (const Flag& flag : flags)
    {
        SCOPED_TRACE(flag.name);
        const std::string property = std::string("autorotateTo") + flag.name;
        const auto get = Bound<Getter>(("OrvexEngine.Screen::get_" + property + "()").c_str());
        const auto set = Bound<Setter>(("OrvexEngine.Screen::set_" + property + "(System.Boolean)").c_str());
        g_RotationAttempts = 0;
        set(2);
        EXPECT_EQ(flag.bit, screen.GetAutorotationFlags());
        EXPECT_EQ(1, get());
        EXPECT_EQ(1, g_RotationAttempts);
        // All flags on, so that clearing one shows the others untouched: for LandscapeLeft 15 & ~4
        // is 11.
        screen.SetAllowedAutorotation(15, true);
        set(0);
        EXPECT_EQ(15 & ~flag.bit, screen.GetAutorotationFlags());
        EXPECT_EQ(0, get());
        screen.SetAllowedAutorotation(15, false);
    }
    // Withdraws the local services; the orientation checks that follow run without them.
    SetShellDeviceServices(nullptr);

    const auto getOrientation = Bound<int32_t (*)()>("OrvexEngine.Screen::get_orientation()");
    const auto setOrientation =
        Bound<void (*)(int32_t)>("OrvexEngine.Screen::set_orientation(OrvexEngine.ScreenOrientation)");
    const int requestedBefore = screen.GetRequestedOrientation();
    EXPECT_EQ(kPortrait, getOrientation());
    setOrientation(kLandscapeLeft);
    EXPECT_EQ(kLandscapeLeft, screen.GetRequestedOrientation());
    EXPECT_EQ(kLandscapeLeft, OrvexRequestedScreenOrientation());
    EXPECT_EQ(kPortrait, getOrientation()) << "until the shell turns the content";
    // Reports the turned surface, and this, not the request, is what moves the getter to
    // landscape.
    OrvexUpdateSurfaceSize(1136, 640, kLandscapeLeft);
    EXPECT_EQ(kLandscapeLeft, getOrientation());
    setOrientation(kAutoRotation);
    EXPECT_TRUE(OrvexShouldAutorotate());

    const auto setSleepTimeout = Bound<void (*)(int32_t)>("OrvexEngine.Screen::set_sleepTimeout(System.Int32)");
    const bool idleBefore = IsIdleTimerEnabled();
    // -1 stands between the other values so that -2, 0 and 30 each have to switch the timer back
    // on. Ending on 30 leaves it enabled, which the check without a screen manager below depends
    // on.
    for (const int32_t timeout : {-1, -2, -1, 0, -1, 30})
    {
        setSleepTimeout(timeout);
        EXPECT_EQ(timeout != -1, IsIdleTimerEnabled()) << timeout;
    }

    // From here on the reference in screen is not used; the manager is fetched anew once it exists
    // again.
    ReleaseScreenManager();
    const auto getPortrait = Bound<Getter>("OrvexEngine.Screen::get_autorotateToPortrait()");
    const auto setPortrait = Bound<Setter>("OrvexEngine.Screen::set_autorotateToPortrait(System.Boolean)");
    setPortrait(1);
    EXPECT_EQ(0, getPortrait());
    EXPECT_EQ(kScreenOrientationUnknown, getOrientation());
    setOrientation(kPortrait);
    setSleepTimeout(-1);
    EXPECT_TRUE(IsIdleTimerEnabled()) << "no screen, no change";
    // Puts back a manager, the requested orientation, the portrait surface and the idle timer for
    // the tests that follow.
    InitScreenManager();
    GetScreenManager().RequestOrientation(requestedBefore);
    OrvexUpdateSurfaceSize(640, 1136, kPortrait);
    SetIdleTimerEnabled(idleBefore);
}

// A null routine raises first, even on a destroyed behaviour; only script
// components start coroutines.
TEST_F(PlayerCallsTest, CoroutinesStartOnlyFromBehaviours)
{
    const auto start = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.MonoBehaviour::StartCoroutine_Auto(System.Collections.IEnumerator)");
    GameObject& gameObject = orvex::test::MakeGameObject("runner");
    MonoBehaviour& behaviour = AddScript(gameObject, Script("Runner", {}));
    ScriptingObjectPtr self = behaviour.GetInstance();
    ASSERT_NE(nullptr, self);
    ScriptingObjectPtr coroutine = nullptr;
    EXPECT_EQ("", Raised([&] { coroutine = start(self, Enumerator("walk", {[] { return ScriptingObjectPtr(); }})); }));
    EXPECT_NE(nullptr, coroutine);
    // The first step has run by the time start returns; no frame was advanced in between.
    EXPECT_EQ((CallList{"walk.1"}), Calls());

    EXPECT_EQ("System.ArgumentException: Coroutines can only be started from a MonoBehaviour",
              Raised([&] { start(WrapperOf(gameObject.GetTransformComponent()), Enumerator("never", {})); }));
    // Destroys the native behaviour while self keeps its wrapper for the two calls below.
    DestroyObjectChecked(&behaviour);
    // Both arguments are bad here, so the text shows which is tested first; the next call passes a
    // routine and leaves only the destroyed behaviour to raise.
    EXPECT_EQ("System.NullReferenceException: (null)", Raised([&] { start(self, nullptr); }));
    EXPECT_EQ(kNullReference, Raised([&] { start(self, Enumerator("late", {})); }));
    // What the managed coroutine's finaliser does: the stopped coroutine's
    // record goes with the test, not at a collection in a later one.
    Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Coroutine::ReleaseCoroutine()")(coroutine);
}
}
}

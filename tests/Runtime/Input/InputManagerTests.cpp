/*
 * Checks the input manager from raw key, mouse and joystick readings up to axis values, script
 * queries and stored settings. Key names are tested alone first; the other tests share a fixture
 * that makes a new manager per test and puts it in the manager context, where script calls that
 * carry no manager argument can reach it. Readings go in through ApplyKeyChange and the Set
 * functions, become axis values in Evaluate or UpdateAxes, and lose their per-frame part in
 * ClearFrameInput, so the order of these calls decides each result. The last tests write managers
 * to bytes and read them back, with present data, older data and data cut short.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

using namespace orvex::test;

namespace
{
// The real class and its script queries, in place before the engine starts.
const bool g_InputRegistered =
    (RegisterInputManagerClass(), RegisterRuntimeBindings(), true);

// The code space has gaps, so the totals guard against names being lost or added outside the
// samples. The difference 478 - 238 = 240 is 12 groups of 20 joystick buttons: one group for no
// particular joystick and one for each of joysticks 1 to 11, codes 330 to 569.
TEST(KeyNames, TheTableNames478Codes)
{
    int named = 0;
    int namedBelowJoysticks = 0;
    for (int code = 0; code < kKeyCodeCount; ++code)
    {
        const std::string name = KeyNameForCode(code);
        if (name.empty())
            continue;
        ++named;
        namedBelowJoysticks += code < kFirstJoystickButtonKeyCode ? 1 : 0;
        // Going back from name to code also proves the names unique: if two codes shared a name,
        // one of them would come back as the other.
        EXPECT_EQ(code, KeyCodeForName(name)) << name;
    }
    EXPECT_EQ(478, named);
    EXPECT_EQ(238, namedBelowJoysticks);

    const std::pair<int, const char*> samples[] = {
        {8, "backspace"},   {13, "return"},      {32, "space"},        {33, "!"},
        {36, "$"},          {38, "&"},           {48, "0"},            {64, "@"},
        {91, "["},          {92, "\\"},          {96, "`"},            {97, "a"},
        {122, "z"},         {127, "delete"},     {160, "world 0"},     {255, "world 95"},
        {256, "[0]"},       {266, "[.]"},        {270, "[+]"},         {271, "enter"},
        {272, "equals"},    {273, "up"},         {281, "page down"},   {282, "f1"},
        {296, "f15"},       {300, "numlock"},    {313, "alt gr"},      {322, "undo"},
        {323, "mouse 0"},   {329, "mouse 6"},    {330, "joystick button 0"},
        {349, "joystick button 19"},             {350, "joystick 1 button 0"},
        {569, "joystick 11 button 19"},
    };
    // The samples sit at the edges of runs, where an offset error would show. Joystick 11 button
    // 19, for example, is 350 + 10 * 20 + 19 = 569, the last code.
    for (const auto& [code, name] : samples)
    {
        EXPECT_EQ(name, KeyNameForCode(code)) << code;
        EXPECT_EQ(code, KeyCodeForName(name)) << name;
    }
    // These lie in the gaps and just outside the table. 65 and 90 would be capital letters, which
    // have no key of their own, and 570 is the first code past the end.
    for (int unnamed : {0, 1, 7, 10, 37, 65, 90, 123, 128, 159, 297, 299, 570, -1, 100000})
        EXPECT_EQ("", KeyNameForCode(unnamed)) << unnamed;
    // Lookup is case-sensitive and takes 0 as "no key", so a caller can't tell an empty name from
    // a misspelt one.
    for (const char* unknown : {"", "Space", "A", "joystick 12 button 0", "mouse 7", "f16", "world 96"})
        EXPECT_EQ(0, KeyCodeForName(unknown)) << unknown;
    EXPECT_EQ(0, KeyCodeForName(static_cast<const char*>(nullptr)));
}

// Makes one manager per test and registers it in the context for as long as the test runs.
class InputTest : public testing::Test
{
protected:
    void SetUp() override { SetManagerInContext(kInputManager, input.object); }
    // TearDown runs before the fixture's members are destroyed, so the context never points at a
    // manager that is already gone.
    void TearDown() override { SetManagerInContext(kInputManager, nullptr); }
    ScopedObject<InputManager> input;
};

// Held, pressed and released are tracked apart. A press counts as held until the frame is cleared
// even if the release has already come, so a tap shorter than a frame isn't lost.
TEST_F(InputTest, KeyChangesWithinAFrame)
{
    const int a = KeyCodeForName("a");
    input->ApplyKeyChange(a, true);
    input->ApplyKeyChange(a, false);
    // Pressed and released between two frames: pressed for this frame.
    EXPECT_TRUE(input->GetKey(a));
    EXPECT_TRUE(input->GetKeyDown(a));
    EXPECT_TRUE(input->GetKeyUp(a));
    input->ClearFrameInput();
    EXPECT_FALSE(input->GetKey(a));

    input->ApplyKeyChange(a, true);
    input->ClearFrameInput();
    // A repeated press, such as a keyboard's auto-repeat, must not look like a new one: the key
    // stays held but GetKeyDown stays false.
    input->ApplyKeyChange(a, true);  // already held
    EXPECT_TRUE(input->GetKey(a));
    EXPECT_FALSE(input->GetKeyDown(a));
    input->ApplyKeyChange(a, false);
    input->ClearFrameInput();
    input->ApplyKeyChange(a, false);  // already up
    EXPECT_FALSE(input->GetKeyUp(a));

    // Usable codes run from 1 to 569. Changes outside are dropped, 0 among them because it stands
    // for "no key"; an unbound button would otherwise appear pressed.
    for (int outside : {0, -1, 570, 1 << 20})
    {
        input->ApplyKeyChange(outside, true);
        EXPECT_FALSE(input->GetKey(outside)) << outside;
    }
    input->ApplyKeyChange(569, true);
    EXPECT_TRUE(input->GetKey(569));
}

// One key axis over one frame.
struct KeyAxisCase
{
    const char* what;
    bool snap, invert;
    // Gravity and sensitivity are rates per second; start is the axis value before the step.
    float gravity, sensitivity, start;
    bool up, down;
    // Expected value and rawValue after a single Evaluate.
    float value, raw;
};

// Sensitivity moves a value toward the pressed direction and gravity returns it to zero. When the
// value is on the opposite side, both rates add up: from -0.5 with gravity 2 and sensitivity 1, a
// step of 0.1 s gives -0.5 + (2 + 1) * 0.1 = -0.2. With snap the value becomes 0 instead and
// doesn't move further in that step.
TEST_F(InputTest, KeyAxes)
{
    const float dt = 0.1f;
    const KeyAxisCase cases[] = {
        {"up from rest", false, false, 3, 3, 0, true, false, 0.3f, 1},
        {"up stops at one", false, false, 3, 3, 0.9f, true, false, 1, 1},
        {"up with snap from below zero", true, false, 3, 3, -0.5f, true, false, 0, 1},
        {"up from below zero adds gravity", false, false, 2, 1, -0.5f, true, false, -0.2f, 1},
        {"down from above zero adds gravity", false, false, 2, 1, 0.5f, false, true, 0.2f, -1},
        {"down with snap from above zero", true, false, 3, 3, 0.5f, false, true, 0, -1},
        {"down stops at minus one", false, false, 3, 3, -0.9f, false, true, -1, -1},
        {"both directions hold the value", false, false, 3, 3, 0.4f, true, true, 0.4f, 0},
        {"released returns by gravity", false, false, 3, 3, 0.5f, false, false, 0.2f, 0},
        {"released never crosses zero", false, false, 3, 3, 0.2f, false, false, 0, 0},
        {"released from below", false, false, 3, 3, -0.5f, false, false, -0.2f, 0},
        {"released without gravity keeps its value", false, false, 0, 3, 0.5f, false, false, 0.5f, 0},
        {"inverted moves toward minus one", false, true, 3, 3, 0, true, false, -0.3f, -1},
    };
    const int positive = KeyCodeForName("right");
    const int negative = KeyCodeForName("left");
    for (const KeyAxisCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        InputAxis axis;
        axis.type = InputAxis::kKeyOrButton;
        axis.positiveButton = positive;
        // One direction uses the main slot and the other the alternative slot, so the cases cover
        // both kinds of binding.
        axis.altNegativeButton = negative;
        axis.snap = c.snap;
        axis.invert = c.invert;
        axis.gravity = c.gravity;
        axis.sensitivity = c.sensitivity;
        axis.value = c.start;
        // Keys held by the previous case would carry over, since the manager is shared by the
        // whole loop.
        input->ClearAllInput();
        input->ApplyKeyChange(positive, c.up);
        input->ApplyKeyChange(negative, c.down);
        axis.Evaluate(*input, dt);
        EXPECT_NEAR(c.value, axis.value, 1e-6f);
        // The raw value is exactly -1, 0 or 1 and takes the sign flip of invert, but ignores
        // gravity, sensitivity and the time step; hence no tolerance here.
        EXPECT_EQ(c.raw, axis.rawValue);
    }
}

TEST_F(InputTest, SnapJumpsToZeroAndMovesOnlyTheNextFrame)
{
    InputAxis axis;
    axis.positiveButton = KeyCodeForName("d");
    axis.snap = true;
    axis.sensitivity = 3;
    axis.value = -0.5f;
    input->ApplyKeyChange(axis.positiveButton, true);
    // The first step spends itself on the jump from -0.5 to 0. The second starts from 0 and adds 3
    // * 0.1 = 0.3.
    axis.Evaluate(*input, 0.1f);
    EXPECT_EQ(0.0f, axis.value);
    axis.Evaluate(*input, 0.1f);
    EXPECT_NEAR(0.3f, axis.value, 1e-6f);
}

TEST_F(InputTest, JoystickAndMouseAxes)
{
    struct Case
    {
        float sensitivity, reading, value;
    };
    const float dead = 0.19f;
    // What lies beyond the dead zone is stretched back to the full range: 0.5 gives (0.5 - 0.19) /
    // 0.81, about 0.38, with the sign kept and the result limited to 1. The last row fixes the
    // order: 0.38 * 0.5 = 0.19 falls in the dead zone, so sensitivity is applied first; the other
    // order would give about 0.12.
    const Case joystick[] = {
        {1, 0.5f, (0.5f - dead) / (1 - dead)}, {1, -0.5f, -(0.5f - dead) / (1 - dead)}, {1, dead, 0},
        {1, 0.1f, 0},                          {1, 2, 1},                               {1, -3, -1},
        {2, 0.6f, 1},                          {0.5f, 0.38f, 0},
    };
    for (const Case& c : joystick)
    {
        InputAxis axis;
        axis.type = InputAxis::kJoystickAxis;
        axis.joyNum = 3;
        axis.axis = 7;
        axis.dead = dead;
        axis.sensitivity = c.sensitivity;
        input->SetJoystickAxisValue(3, 7, c.reading);
        axis.Evaluate(*input, 0.1f);
        EXPECT_NEAR(c.value, axis.value, 1e-6f) << c.reading;
        // The raw value is the reading itself, without scaling or limit, so 2 and -3 come through
        // unchanged.
        EXPECT_EQ(c.reading, axis.rawValue);
    }

    input->SetMouseDelta(Vector2f(4, -6));
    input->SetScrollDelta(Vector2f(2, 9));
    // Axis 0 and 1 are the mouse movement in x and y, 3 is the horizontal scroll, and 2 as well as
    // the higher numbers tried here give the vertical scroll.
    const std::pair<int, float> mouse[] = {{0, 4}, {1, -6}, {2, 9}, {3, 2}, {4, 9}, {19, 9}};
    for (const auto& [which, raw] : mouse)
    {
        InputAxis axis;
        axis.type = InputAxis::kMouseMovement;
        axis.axis = which;
        axis.sensitivity = 0.5f;
        // Gravity and dead zone are set far too high on purpose: if either took part, a value as
        // small as 4 * 0.5 = 2 would not survive.
        axis.gravity = 100;
        axis.dead = 100;
        axis.Evaluate(*input, 0.1f);
        EXPECT_EQ(raw, axis.rawValue) << which;
        EXPECT_EQ(raw * 0.5f, axis.value) << which;
    }

    // A type outside the known kinds leaves both values alone, even while its button is held.
    InputAxis inert;
    inert.type = 3;
    inert.value = 0.7f;
    inert.rawValue = 0.25f;
    inert.positiveButton = KeyCodeForName("space");
    input->ApplyKeyChange(inert.positiveButton, true);
    inert.Evaluate(*input, 0.1f);
    EXPECT_EQ(0.7f, inert.value);
    EXPECT_EQ(0.25f, inert.rawValue);
}

// Row 0 stands for "any joystick". For each axis it takes the reading of largest magnitude with
// its sign, so -0.8 wins over 0.5.
TEST_F(InputTest, UpdateAxesMergesTheJoysticksIntoRowZero)
{
    input->SetJoystickAxisValue(1, 0, 0.5f);
    input->SetJoystickAxisValue(2, 0, -0.8f);
    input->SetJoystickAxisValue(1, 1, 0.5f);
    input->SetJoystickAxisValue(4, 1, -0.5f);
    input->SetJoystickAxisValue(0, 5, 0.9f);  // row 0 is made afresh
    input->SetJoystickAxisValue(12, 0, 1.0f);   // outside: ignored
    input->SetJoystickAxisValue(1, 20, 1.0f);
    // The merge has to come before the axes are evaluated, or the default joystick axes would read
    // the row of the previous update.
    input->UpdateAxes(0.1f);
    EXPECT_EQ(-0.8f, input->GetJoystickAxisValue(0, 0));
    EXPECT_EQ(0.5f, input->GetJoystickAxisValue(0, 1)) << "a tie keeps the earlier joystick";
    EXPECT_EQ(0.0f, input->GetJoystickAxisValue(0, 5));
    EXPECT_EQ(0.0f, input->GetJoystickAxisValue(-1, 0));
    EXPECT_EQ(0.0f, input->GetJoystickAxisValue(0, 20));
    // The default joystick "Horizontal" reads the merged row.
    const InputAxis& horizontal = input->GetAxes()[9];
    ASSERT_EQ("Horizontal", horizontal.m_Name);
    EXPECT_EQ(-0.8f, horizontal.rawValue);
    EXPECT_NEAR(-(0.8f - 0.19f) / 0.81f, horizontal.value, 1e-6f);
}

// Other code and tests reach these axes by index, so their order matters as much as their content.
// Names repeat: "Horizontal" is at 0 for the keys and at 9 for the joystick.
TEST_F(InputTest, DefaultAxes)
{
    const std::vector<InputAxis>& axes = input->GetAxes();
    ASSERT_EQ(18u, axes.size());
    const char* names[] = {"Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump",
                           "Mouse X", "Mouse Y", "Mouse ScrollWheel", "Horizontal", "Vertical",
                           "Fire1", "Fire2", "Fire3", "Jump", "Submit", "Submit", "Cancel"};
    for (size_t i = 0; i < 18; ++i)
        EXPECT_EQ(names[i], axes[i].m_Name) << i;
    EXPECT_EQ(275, axes[0].positiveButton);
    EXPECT_EQ(276, axes[0].negativeButton);
    EXPECT_EQ(KeyCodeForName("d"), axes[0].altPositiveButton);
    EXPECT_EQ(KeyCodeForName("a"), axes[0].altNegativeButton);
    EXPECT_TRUE(axes[0].snap);
    EXPECT_EQ(3.0f, axes[0].gravity);
    EXPECT_EQ(KeyCodeForName("mouse 0"), axes[2].altPositiveButton);
    EXPECT_EQ(InputAxis::kMouseMovement, axes[8].type);
    EXPECT_EQ(2, axes[8].axis);
    EXPECT_EQ(0.19f, axes[10].dead);
    EXPECT_EQ(1, axes[10].axis);
    EXPECT_EQ(330, axes[11].positiveButton);
    EXPECT_EQ(KeyCodeForName("space"), axes[16].altPositiveButton);
    EXPECT_EQ(331, axes[17].altPositiveButton);

    input->GetAxes().resize(2);
    input->SetCompositionText("composing");
    // Reset brings back the full default list after it was shortened and also drops the unfinished
    // composition text.
    input->Reset();
    EXPECT_EQ(18u, input->GetAxes().size());
    EXPECT_EQ("", input->GetCompositionText());
    // Appending doesn't look for axes already there: the three interface axes are added a second
    // time, 18 + 3 = 21.
    input->AppendInterfaceAxes();
    ASSERT_EQ(21u, input->GetAxes().size());
    EXPECT_EQ("Cancel", input->GetAxes()[20].m_Name);
}

TEST_F(InputTest, ClearingFrameAndAllInput)
{
    input->ApplyKeyChange(100, true);
    input->ApplyKeyChange(101, true);
    input->ApplyKeyChange(101, false);
    input->SetMouseDelta(Vector2f(1, 2));
    input->SetScrollDelta(Vector2f(3, 4));
    input->SetMousePosition(Vector2f(50, 60));
    input->SetTypedText("hi");
    input->SetJoystickAxisValue(2, 3, 0.5f);
    input->GetAxes()[0].value = 0.5f;
    input->GetAxes()[0].rawValue = 1.0f;

    // Ends the frame: presses, releases, movement and typed text go, while held keys and joystick
    // readings describe a lasting state and stay.
    input->ClearFrameInput();
    EXPECT_TRUE(input->GetKey(100));
    EXPECT_FALSE(input->GetKeyDown(100));
    EXPECT_FALSE(input->GetKeyUp(101));
    EXPECT_EQ(Vector2f(0, 0), input->GetMouseDelta());
    EXPECT_EQ(Vector2f(0, 0), input->GetScrollDelta());
    EXPECT_EQ("", input->GetTypedText());
    EXPECT_EQ(0.5f, input->GetJoystickAxisValue(2, 3));

    input->SetMouseDelta(Vector2f(1, 2));
    input->CheckConsistency();  // the consistency check clears everything
    EXPECT_FALSE(input->GetKey(100));
    EXPECT_EQ(0.0f, input->GetJoystickAxisValue(2, 3));
    EXPECT_EQ(Vector2f(0, 0), input->GetMouseDelta());
    // The pointer position outlives even the full clear. Axis values are zeroed too, but rawValue
    // keeps its old content until the axis is next evaluated.
    EXPECT_EQ(Vector2f(50, 60), input->GetMousePosition());
    EXPECT_EQ(0.0f, input->GetAxes()[0].value);
    EXPECT_EQ(1.0f, input->GetAxes()[0].rawValue);
}

TEST_F(InputTest, ScriptQueries)
{
    // Managed Booleans cross as 32-bit integers.
    typedef int32_t (*Query)(int32_t);
    // Calls are looked up by their full managed signature, which works only because the bindings
    // were registered during static initialisation.
    auto getKey = FindInternalCallAs<Query>("OrvexEngine.Input::GetKeyInt(System.Int32)");
    auto getButton = FindInternalCallAs<Query>("OrvexEngine.Input::GetMouseButton(System.Int32)");
    auto getButtonDown = FindInternalCallAs<Query>("OrvexEngine.Input::GetMouseButtonDown(System.Int32)");
    auto getButtonUp = FindInternalCallAs<Query>("OrvexEngine.Input::GetMouseButtonUp(System.Int32)");
    auto mousePosition = FindInternalCallAs<Vector3f (*)()>("OrvexEngine.Input::get_mousePosition()");
    auto quit = FindInternalCallAs<void (*)()>("OrvexEngine.Application::Quit()");
    ASSERT_TRUE(getKey && getButton && getButtonDown && getButtonUp && mousePosition && quit);

    // Runs a call and returns the message of the exception it raised. The fallback text makes a
    // call that raised nothing fail the comparison with a readable result.
    auto message = [](auto call) -> std::string {
        try
        {
            call();
        }
        catch (const ScriptingException& exception)
        {
            EXPECT_EQ("System.ArgumentException", ScriptingExceptionGetClassName(exception.Get()));
            return ScriptingExceptionGetMessage(exception.Get());
        }
        return "no exception";
    };
    // Code 0 is accepted and simply reads as not pressed; the exception is for codes outside 0 to
    // 569.
    EXPECT_FALSE(getKey(0));
    EXPECT_EQ("Invalid KeyCode enum.", message([&] { getKey(570); }));
    EXPECT_EQ("Invalid KeyCode enum.", message([&] { getKey(-1); }));
    input->ApplyKeyChange(569, true);
    EXPECT_TRUE(getKey(569));
    EXPECT_FALSE(getKey(568));

    for (auto query : {getButton, getButtonDown, getButtonUp})
    {
        // Mouse buttons 0 to 6 are the key codes 323 to 329. Without the range check, 7 would read
        // code 330, which is a joystick button.
        EXPECT_EQ("Invalid mouse button index.", message([&] { query(7); }));
        EXPECT_EQ("Invalid mouse button index.", message([&] { query(-1); }));
    }
    input->ApplyKeyChange(323 + 6, true);
    input->ApplyKeyChange(323 + 1, true);
    // Starts a new frame with both buttons held, so button 6 is held without a fresh press and
    // button 1 can be released alone.
    input->ClearFrameInput();
    input->ApplyKeyChange(323 + 1, false);
    EXPECT_TRUE(getButton(6));
    EXPECT_FALSE(getButtonDown(6));
    EXPECT_FALSE(getButton(1));
    EXPECT_TRUE(getButtonUp(1));
    EXPECT_FALSE(getButton(0));

    input->SetMousePosition(Vector2f(12, 34));
    const Vector3f position = mousePosition();
    EXPECT_EQ(12.0f, position.x);
    EXPECT_EQ(34.0f, position.y);
    EXPECT_EQ(0.0f, position.z);

    EXPECT_FALSE(input->GetQuitRequested());
    // Quitting from a script just records a request on the manager; the call returns and the
    // process goes on.
    quit();
    EXPECT_TRUE(input->GetQuitRequested());
}

// Buttons are stored as key names rather than numbers, which the search for "left ctrl" in the
// bytes shows. Each reader must rebuild the same list.
TEST_F(InputTest, AxesRoundTripThroughEveryReaderAsKeyNames)
{
    input->GetAxes()[0].descriptiveName = "Move";
    input->GetAxes()[3].invert = true;
    input->GetAxes()[5].joyNum = 4;
    input->GetAxes()[6].positiveButton = 37;  // a code without a name is stored as ""
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*input);
    const TypeTree tree = ObjectTypeTree(*input);
    EXPECT_STREQ("InputManager", tree.Root().GetTypeName());
    EXPECT_EQ(2, tree.Root()->m_Version);
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_NE(std::string::npos, text.find("left ctrl"));
    EXPECT_NE(std::string::npos, text.find("joystick button 3"));
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<InputManager> read;
        // Starting with more axes than are stored shows that reading replaces the list rather than
        // adding to it or leaving a tail.
        read->GetAxes().resize(30);  // replaced by the stored list
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        ASSERT_EQ(18u, read->GetAxes().size());
        // The empty name loads as 0, so a code without a name doesn't survive storage.
        EXPECT_EQ(0, read->GetAxes()[6].positiveButton);
        read->GetAxes()[6].positiveButton = 37;
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
        EXPECT_EQ("Move", read->GetAxes()[0].descriptiveName);
        EXPECT_EQ(275, read->GetAxes()[0].positiveButton);
        EXPECT_TRUE(read->GetAxes()[3].invert);
    }
}

// Stored data of an older manager: axes with a few fields, version 1 or 2.
struct OlderAxis
{
    // The macro gets the name of the real class, not of this struct, because the data stands in
    // for an InputAxis.
    DECLARE_SERIALIZE(InputAxis)
    std::string m_Name = "Old";
    // Buttons are strings here, in the form in which they are stored.
    std::string positiveButton = "q";
    std::string negativeButton = "no such key";
    float sensitivity = 2;
};
// The names passed here must match those the real axis reads. Fields left out, such as the dead
// zone, are thereby absent from the data.
template<class TransferFunction>
void OlderAxis::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(positiveButton, "positiveButton");
    transfer.Transfer(negativeButton, "negativeButton");
    transfer.Transfer(sensitivity, "sensitivity");
}
struct OlderInputManager
{
    DECLARE_SERIALIZE(InputManager)
    std::vector<OlderAxis> m_Axes;
    // Chooses whether reading takes the upgrade path: version 1 gains the interface axes, version
    // 2 doesn't.
    int version = 1;
};
template<class TransferFunction>
void OlderInputManager::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(version);
    transfer.Transfer(m_Axes, "m_Axes");
}

// The stored list first replaces the 18 defaults, and the upgrade then appends to it. An empty
// version 1 list therefore ends with exactly 3 axes, and a version 2 list of one stays at one.
TEST_F(InputTest, OlderDataGainsTheInterfaceAxes)
{
    OlderInputManager older;
    ScopedObject<InputManager> fromOne;
    // The stored layout has fewer fields than the present one, so the converting reader is used,
    // together with the type tree of the older data.
    ASSERT_TRUE(ReadObjectBytes(*fromOne, WriteValueBytes(older), ValueTypeTree(older), Reader::Converting));
    ASSERT_EQ(3u, fromOne->GetAxes().size());
    EXPECT_EQ("Submit", fromOne->GetAxes()[0].m_Name);
    EXPECT_EQ("Cancel", fromOne->GetAxes()[2].m_Name);

    older.version = 2;
    older.m_Axes.resize(1);
    ScopedObject<InputManager> fromTwo;
    ASSERT_TRUE(ReadObjectBytes(*fromTwo, WriteValueBytes(older), ValueTypeTree(older), Reader::Converting));
    ASSERT_EQ(1u, fromTwo->GetAxes().size());
    const InputAxis& axis = fromTwo->GetAxes()[0];
    EXPECT_EQ("Old", axis.m_Name);
    EXPECT_EQ(KeyCodeForName("q"), axis.positiveButton);
    EXPECT_EQ(0, axis.negativeButton) << "an unknown name loads as no key";
    EXPECT_EQ(2.0f, axis.sensitivity);
    // What the data lacks stays as an axis is made.
    EXPECT_EQ(0.001f, axis.dead);
    EXPECT_EQ(0, axis.type);
}

// A failed read must not leave half a list behind. The source holds 2 axes and the manager read
// into starts with 18, so the count tells which list survived.
TEST_F(InputTest, DataCutShortKeepsTheDefaultAxes)
{
    ScopedObject<InputManager> source;
    source->GetAxes().resize(2);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<InputManager> read;
        LogCapture log;
        // Three bytes short, the data ends inside the stored object, after part of it could
        // already have been read.
        ReadObjectBytes(*read, bytes, ObjectTypeTree(*source), reader, bytes.size() - 3);
        EXPECT_EQ(18u, read->GetAxes().size());
    }
}
}

// OrvexEngine.Event over recording natives: a native record per event,
// read through the wrapper's internal calls; its text, equality and hash,
// the master event, and the key code names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Scripting/OrvexEngine/GUI/Event.h"

namespace gui_event_tests
{
namespace oe = OrvexEngine;

// Stands in for the engine's event record. Init allocates one per event and the event's m_Ptr owns
// it until Cleanup; tests write its fields directly and the wrapper reads them through the natives
// below.
struct NativeEvent
{
    int32_t type = int32_t(oe::EventType::Ignore);
    float x = 0, y = 0;
    int32_t modifiers = 0;
    char16_t character = 0;
    int32_t keyCode = 0;
    std::string commandName;
};
// Runs on across tests without a reset, so a test must compare it with a value it read earlier.
int g_Freed = 0;
// The last pointer handed to SetNative. It is not owned and may outlive its record, so compare it
// but do not follow it.
void* g_CurrentNative = nullptr;
// Every event given a record here, held until the test's end, which frees
// the records still held: none is left for a finaliser running later
// through the engine's natives.
std::vector<uint32_t> g_Made;

// The reading natives all come through here, so a wrapper without a record raises a managed
// exception instead of following a null pointer. The message "GetRef" is what the test of the bare
// wrapper looks for.
NativeEvent& Record(oe::Event* e)
{
    if (e->m_Ptr == nullptr)
        mrt::RaiseByName("System", "NullReferenceException", "GetRef");
    return *static_cast<NativeEvent*>(e->m_Ptr);
}
// The handle keeps the event reachable, which lets TearDown find it and free its record even after
// the test has dropped its own pointer.
void Init(oe::Event* e)
{
    e->m_Ptr = new NativeEvent;
    g_Made.push_back(mrt::HandleNew(e));
}
// Clearing m_Ptr marks the record as gone, and TearDown skips such events. The count goes up even
// when there was no record to delete.
void Cleanup(oe::Event* e)
{
    delete static_cast<NativeEvent*>(e->m_Ptr);
    e->m_Ptr = nullptr;
    ++g_Freed;
}
int32_t Type(oe::Event* e)
{
    return Record(e).type;
}
// The result goes out through a pointer, matching the Vector2& in the signature this is registered
// under.
void Position(oe::Event* e, oe::Vector2* out)
{
    *out = oe::Vector2{Record(e).x, Record(e).y};
}
int32_t Modifiers(oe::Event* e)
{
    return Record(e).modifiers;
}
char16_t Character(oe::Event* e)
{
    return Record(e).character;
}
mrt::String* CommandName(oe::Event* e)
{
    return mrt::StringNew(Record(e).commandName.c_str());
}
int32_t KeyCode(oe::Event* e)
{
    return Record(e).keyCode;
}
void SetNative(void* ptr)
{
    g_CurrentNative = ptr;
}

class GUIEvent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // What earlier tests left is finalised through the natives it was made with.
        ScriptingGCCollect();
        const struct
        {
            const char* signature;
            const void* native;
        } natives[] = {
            {"OrvexEngine.Event::Init()", reinterpret_cast<const void*>(&Init)},
            {"OrvexEngine.Event::Cleanup()", reinterpret_cast<const void*>(&Cleanup)},
            {"OrvexEngine.Event::get_type()", reinterpret_cast<const void*>(&Type)},
            {"OrvexEngine.Event::Internal_GetMousePosition(OrvexEngine.Vector2&)",
             reinterpret_cast<const void*>(&Position)},
            {"OrvexEngine.Event::get_modifiers()", reinterpret_cast<const void*>(&Modifiers)},
            {"OrvexEngine.Event::get_character()", reinterpret_cast<const void*>(&Character)},
            {"OrvexEngine.Event::get_commandName()", reinterpret_cast<const void*>(&CommandName)},
            {"OrvexEngine.Event::get_keyCode()", reinterpret_cast<const void*>(&KeyCode)},
            {"OrvexEngine.Event::Internal_SetNativeEvent(System.IntPtr)", reinterpret_cast<const void*>(&SetNative)},
        };
        // Runs before each test, and must come after the collection above, so that older events do
        // not meet these natives in their finalisers.
        for (const auto& native : natives)
            mrt::AddInternalCall(native.signature, native.native);
    }
    void TearDown() override
    {
        // Drops the current and master events first, so the next test starts with no current
        // event. Their records are still freed below, since the handles and not the statics lead
        // to them.
        oe::Event::GetStatics() = oe::Event::Statics{};
        for (uint32_t handle : g_Made)
        {
            // An event may have lost its record during the test, as when its finaliser was called
            // by hand, so m_Ptr is checked before Cleanup. The handle is released only after its
            // target has been read.
            auto* e = static_cast<oe::Event*>(mrt::HandleGetTarget(handle));
            if (e != nullptr && e->m_Ptr != nullptr)
                Cleanup(e);
            mrt::HandleFree(handle);
        }
        g_Made.clear();
    }

    // Relies on New reaching Init; without a record, Record would raise here. Key code, character
    // and command name keep their defaults and are set by the test through Record.
    static oe::Event* Make(oe::EventType type, int32_t modifiers = 0, float x = 0, float y = 0)
    {
        oe::Event* e = oe::Event::New();
        NativeEvent& record = Record(e);
        record.type = int32_t(type);
        record.modifiers = modifiers;
        record.x = x;
        record.y = y;
        return e;
    }
    static std::string Text(oe::Event* e) { return mrt::StringToUtf8(oe::Event::ToString(e)); }
};

TEST_F(GUIEvent, TextFollowsTheKindOfEvent)
{
    oe::Event* key = Make(oe::EventType::KeyDown);
    // The character is printed as its number, so 'a' gives 97. The key code is also 97 but is
    // printed by name, as A.
    Record(key).character = 'a';
    Record(key).keyCode = 97;
    EXPECT_EQ("Event:KeyDown   Character:97   Modifiers:None   KeyCode:A", Text(key));
    // A zero character is printed as a backslash and a 0, hence the doubled backslash in the
    // expected literal.
    Record(key).character = 0;
    Record(key).modifiers = oe::kModifierShift | oe::kModifierControl;
    Record(key).keyCode = 309;
    EXPECT_EQ("Event:KeyDown   Character:\\0   Modifiers:Shift, Control   KeyCode:RightCommand", Text(key));

    EXPECT_EQ("Repaint", Text(Make(oe::EventType::Repaint)));
    oe::Event* command = Make(oe::EventType::ExecuteCommand);
    Record(command).commandName = "Copy";
    EXPECT_EQ("Event: ExecuteCommand  \"Copy\"", Text(command));
    oe::Event* mouse = Make(oe::EventType::MouseDown, oe::kModifierAlt, 10, 20);
    // Taken from Vector2 itself, so this test does not depend on how a position is formatted.
    const std::string position = oe::Vector2{10, 20}.ToString();
    EXPECT_EQ("Event: MouseDown   Position: " + position + " Modifiers: Alt", Text(mouse));
}

TEST_F(GUIEvent, EqualityIgnoresCapsLockAndHashMixesModifiers)
{
    oe::Event* a = Make(oe::EventType::MouseDown, oe::kModifierShift, 10, 20);
    // Differs from the first event only in the caps lock bit, while the third has another modifier
    // altogether. So the first pair must be equal and the other not.
    oe::Event* b = Make(oe::EventType::MouseDown, oe::kModifierShift | oe::kModifierCapsLock, 10, 20);
    oe::Event* c = Make(oe::EventType::MouseDown, oe::kModifierControl, 10, 20);
    EXPECT_TRUE(oe::Event::Equals(a, b));
    EXPECT_FALSE(oe::Event::Equals(a, c));
    EXPECT_FALSE(oe::Event::Equals(a, nullptr));
    EXPECT_FALSE(oe::Event::Equals(a, mrt::StringNew("x")));
    // Two layout events with the same record are still unequal, so equality here goes by identity.
    oe::Event* layout1 = Make(oe::EventType::Layout);
    EXPECT_FALSE(oe::Event::Equals(layout1, Make(oe::EventType::Layout))) << "only the same object";
    EXPECT_TRUE(oe::Event::Equals(layout1, layout1));
    oe::Event* k1 = Make(oe::EventType::KeyUp);
    oe::Event* k2 = Make(oe::EventType::KeyUp);
    // The value reaches past 16 bits on purpose: the hash check below expects only 0x61 of 0x10061
    // to count.
    Record(k1).keyCode = Record(k2).keyCode = 0x10061;
    EXPECT_TRUE(oe::Event::Equals(k1, k2));

    EXPECT_EQ(37, oe::Event::GetHashCode(layout1));
    // 0x61 is 97, and 97 * 37 is 3589; with no modifiers set, nothing is added to it.
    EXPECT_EQ(int32_t(0x61 * 37), oe::Event::GetHashCode(k1)) << "the key code's low 16 bits";
    const uint32_t positionHash = uint32_t(oe::Vector2{10, 20}.GetHashCode());
    // Unsigned arithmetic lets the product wrap without undefined behaviour. The 1 is the shift
    // bit, put in with OR after the multiplication.
    EXPECT_EQ(int32_t(positionHash * 37u | 1u), oe::Event::GetHashCode(a));
    EXPECT_FALSE(oe::Event::get_isMouse(Make(oe::EventType::ScrollWheel)));
    EXPECT_FALSE(oe::Event::get_isMouse(Make(oe::EventType::ContextClick)));
}

TEST_F(GUIEvent, TheMasterEventIsMadeOnceAndAWrapperWithoutRecordRaises)
{
    EXPECT_EQ(nullptr, oe::Event::get_current());
    // The first call makes the master event and hands its record to the native. The second must
    // leave the same object current.
    oe::Event::Internal_MakeMasterEventCurrent();
    oe::Event* master = oe::Event::get_current();
    ASSERT_NE(nullptr, master);
    EXPECT_EQ(master->m_Ptr, g_CurrentNative);
    oe::Event::Internal_MakeMasterEventCurrent();
    EXPECT_EQ(master, oe::Event::get_current());

    // ObjectNew allocates without running the constructor, so Init is not called and there is no
    // record. The event is not in g_Made either, so TearDown does not look at it.
    oe::Event* bare = static_cast<oe::Event*>(mrt::ObjectNew(&oe::Event::kClassDef));
    try
    {
        oe::Event::get_type(bare);
        ADD_FAILURE() << "no record, no type";
    }
    catch (const mrt::ManagedException& thrown)
    {
        // This is the text that Record raises with, so the exception came out of the native and
        // through the wrapper.
        EXPECT_EQ("GetRef", mrt::ExceptionGetMessage(thrown.Get()));
    }
    int freed = g_Freed;
    oe::Event* own = oe::Event::New();
    // Called directly, because the time of a collection is not fixed. Cleanup clears m_Ptr, which
    // keeps TearDown from freeing the record twice.
    oe::Event::kClassDef.finalizer(own);
    EXPECT_EQ(freed + 1, g_Freed);
}

TEST_F(GUIEvent, KeyCodesFollowTheNumberingRules)
{
    // The rows take the ends of the numbered runs and some values outside them. Eight joysticks
    // with 20 buttons each fill 350 to 509, so 510 has no name. Letters are numbered from 97
    // although their names are capitals, so 65 has none.
    const struct
    {
        int32_t value;
        const char* name;
    } cases[] = {{0, "None"},           {8, "Backspace"},       {48, "Alpha0"},          {57, "Alpha9"},
                 {97, "A"},             {122, "Z"},             {127, "Delete"},         {256, "Keypad0"},
                 {272, "KeypadEquals"}, {282, "F1"},            {296, "F15"},            {309, "RightCommand"},
                 {310, "LeftCommand"},  {319, "Menu"},          {323, "Mouse0"},         {329, "Mouse6"},
                 {330, "JoystickButton0"}, {349, "JoystickButton19"}, {350, "Joystick1Button0"},
                 {509, "Joystick8Button19"}, {314, nullptr},    {320, nullptr},          {322, nullptr},
                 {65, nullptr},         {510, nullptr},         {-1, nullptr}};
    for (const auto& row : cases)
    {
        const char* name = oe::KeyCodeName(row.value);
        EXPECT_EQ(std::string(row.name != nullptr ? row.name : "<none>"), std::string(name != nullptr ? name : "<none>"))
            << row.value;
    }
    EXPECT_EQ(321, oe::KeyCodeMemberCount());
    // A value without a name is written as its number.
    EXPECT_EQ("314", oe::KeyCodeText(314));
    // The names come in rising order of their bits: 1, 32, 64. A bit without a name, such as 128,
    // falls back to the number.
    EXPECT_EQ("Shift, CapsLock, FunctionKey", oe::EventModifiersText(1 | 32 | 64));
    EXPECT_EQ("128", oe::EventModifiersText(128));
}
}

#pragma once
#include <cstdint>
#include <string>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// OrvexEngine.Event, the managed view of the native GUI runtime's event
// record, and its three enumerations. One master event is made once and
// reused for every GUI pass, so passes allocate no event wrappers.
namespace OrvexEngine
{
enum class EventType : int32_t
{
    MouseDown = 0,
    MouseUp = 1,
    MouseMove = 2,
    MouseDrag = 3,
    KeyDown = 4,
    KeyUp = 5,
    ScrollWheel = 6,
    Repaint = 7,
    Layout = 8,
    DragUpdated = 9,
    DragPerform = 10,
    Ignore = 11,
    Used = 12,
    ValidateCommand = 13,
    ExecuteCommand = 14,
    DragExited = 15,
    ContextClick = 16,
    // The older lower-case names.
    mouseDown = 0,
    mouseUp = 1,
    mouseMove = 2,
    mouseDrag = 3,
    keyDown = 4,
    keyUp = 5,
    scrollWheel = 6,
    repaint = 7,
    layout = 8,
    dragUpdated = 9,
    dragPerform = 10,
    ignore = 11,
    used = 12,
};

enum EventModifiers : int32_t
{
    kModifierNone = 0,
    kModifierShift = 1,
    kModifierControl = 2,
    kModifierAlt = 4,
    kModifierCommand = 8,
    kModifierNumeric = 16,
    kModifierCapsLock = 32,
    kModifierFunctionKey = 64,
};

// The member name of an event type ("KeyDown"); the decimal value for one
// without a member.
const char* EventTypeName(int32_t type, char (&scratch)[16]);
// Flags as the runtime prints them: "None", one name, or the names of the
// set bits from the lowest joined by ", " ("Shift, Control"); bits without
// a member make the whole text the decimal value.
std::string EventModifiersText(int32_t modifiers);
// The KeyCode member name of a value ("A", "Keypad7", "Joystick3Button4");
// of two names sharing a value, the Command one; null for a value without
// a member (314, 320-322 and outside 0-509).
const char* KeyCodeName(int32_t keyCode);
// The KeyCode text: the name, else the decimal value.
std::string KeyCodeText(int32_t keyCode);
// How many KeyCode members there are (aliases counted apart).
int KeyCodeMemberCount();

extern const mrt::ClassDef kEventTypeClass;
extern const mrt::ClassDef kEventModifiersClass;
extern const mrt::ClassDef kKeyCodeClass;

struct Event : mrt::Object
{
    void* m_Ptr;
    struct Statics
    {
        Event* s_Current;
        Event* s_MasterEvent;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // new Event(): the root constructor, then Init.
    static Event* New();
    static void Init(Event* self);
    static void Cleanup(Event* self);
    static Event* get_current() { return GetStatics().s_Current; }

    static EventType get_type(Event* self);
    static Vector2 get_mousePosition(Event* self);
    static int32_t get_modifiers(Event* self);
    static char16_t get_character(Event* self);
    static mrt::String* get_commandName(Event* self);
    static int32_t get_keyCode(Event* self);
    static bool get_isKey(Event* self);
    // MouseDown, MouseUp, MouseMove, MouseDrag.
    static bool get_isMouse(Event* self);

    static void Internal_SetNativeEvent(void* ptr);
    // The master event made on first use, made current and handed to the
    // native runtime as its current record.
    static void Internal_MakeMasterEventCurrent();

    static int32_t GetHashCode(Event* self);
    static bool Equals(Event* self, mrt::Object* obj);
    static mrt::String* ToString(Event* self);
};
}

/*
 * Wraps the native GUI event record in a managed object and turns its numeric fields into text.
 * The getters hold no copy of the data: each goes to the native side through CallInternal, and the
 * hash, equality and text methods are built on those getters. Name lookups come from two small
 * tables and a key-code table that is filled on first use. The tables at the end describe the
 * class, its static slots and its finaliser to the managed runtime, so their offsets must follow
 * the structs.
 */
#include "Scripting/OrvexEngine/GUI/Event.h"

#include <cstdio>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
// Indexed directly by the EventType value, 0 to 16, so the order must stay that of the
// enumeration.
const char* const kEventTypeNames[] = {"MouseDown",   "MouseUp",     "MouseMove",       "MouseDrag",
                                       "KeyDown",     "KeyUp",       "ScrollWheel",     "Repaint",
                                       "Layout",      "DragUpdated", "DragPerform",     "Ignore",
                                       "Used",        "ValidateCommand", "ExecuteCommand", "DragExited",
                                       "ContextClick"};
// Indexed by bit number, not by flag value: Shift is bit 0 (1) and FunctionKey is bit 6 (64).
const char* const kModifierNames[] = {"Shift", "Control", "Alt", "Command", "Numeric", "CapsLock", "FunctionKey"};

// Every KeyCode name by value, built once from the numbering rules.
struct KeyCodeNames
{
    // One past the highest value filled in below, Joystick8Button19 at 350 + 140 + 19 = 509.
    static constexpr int kCount = 510;
    // Null marks a value without a name; the other entries point into storage.
    const char* names[kCount] = {};
    int members = 0;
    // Owns the characters behind names. A short string may keep its characters inside the string
    // object, so copying or moving this struct would leave names pointing into the old one.
    std::string storage[kCount];

    // The value must lie in 0 to 509, as no range check is made. Each call counts one member, so
    // setting a value twice would count it twice.
    void Set(int value, std::string name)
    {
        // The string is stored before its address is taken, since the pointer must refer to the
        // kept copy and not to the parameter.
        storage[value] = std::move(name);
        names[value] = storage[value].c_str();
        ++members;
    }
    KeyCodeNames()
    {
        // The keys that follow no numeric run; the loops further down fill in the regular ones.
        const struct
        {
            int value;
            const char* name;
        } fixed[] = {
            {0, "None"},          {8, "Backspace"},      {9, "Tab"},           {12, "Clear"},
            {13, "Return"},       {19, "Pause"},         {27, "Escape"},       {32, "Space"},
            {33, "Exclaim"},      {34, "DoubleQuote"},   {35, "Hash"},         {36, "Dollar"},
            {38, "Ampersand"},    {39, "Quote"},         {40, "LeftParen"},    {41, "RightParen"},
            {42, "Asterisk"},     {43, "Plus"},          {44, "Comma"},        {45, "Minus"},
            {46, "Period"},       {47, "Slash"},         {58, "Colon"},        {59, "Semicolon"},
            {60, "Less"},         {61, "Equals"},        {62, "Greater"},      {63, "Question"},
            {64, "At"},           {91, "LeftBracket"},   {92, "Backslash"},    {93, "RightBracket"},
            {94, "Caret"},        {95, "Underscore"},    {96, "BackQuote"},    {127, "Delete"},
            {266, "KeypadPeriod"}, {267, "KeypadDivide"}, {268, "KeypadMultiply"}, {269, "KeypadMinus"},
            {270, "KeypadPlus"},  {271, "KeypadEnter"},  {272, "KeypadEquals"}, {273, "UpArrow"},
            {274, "DownArrow"},   {275, "RightArrow"},   {276, "LeftArrow"},   {277, "Insert"},
            {278, "Home"},        {279, "End"},          {280, "PageUp"},      {281, "PageDown"},
            {300, "Numlock"},     {301, "CapsLock"},     {302, "ScrollLock"},  {303, "RightShift"},
            {304, "LeftShift"},   {305, "RightControl"}, {306, "LeftControl"}, {307, "RightAlt"},
            {308, "LeftAlt"},     {309, "RightCommand"}, {310, "LeftCommand"}, {311, "LeftWindows"},
            {312, "RightWindows"}, {313, "AltGr"},       {315, "Help"},        {316, "Print"},
            {317, "SysReq"},      {318, "Break"},        {319, "Menu"},
        };
        for (const auto& key : fixed)
            Set(key.value, key.name);
        // Two runs of ten digits: Alpha0 to Alpha9 at 48 to 57, and Keypad0 to Keypad9 at 256 to
        // 265, just below KeypadPeriod at 266.
        for (int i = 0; i <= 9; ++i)
        {
            Set(48 + i, "Alpha" + std::to_string(i));
            Set(256 + i, "Keypad" + std::to_string(i));
        }
        // The values are the lower-case character codes while the names are upper case: 97 gives
        // "A" and 122 gives "Z".
        for (int i = 0; i < 26; ++i)
            Set(97 + i, std::string(1, char('A' + i)));
        // Counts from 1, so the base is 281: F1 is 282 and F15 is 296.
        for (int i = 1; i <= 15; ++i)
            Set(281 + i, "F" + std::to_string(i));
        for (int i = 0; i <= 6; ++i)
            Set(323 + i, "Mouse" + std::to_string(i));
        for (int i = 0; i < 20; ++i)
            Set(330 + i, "JoystickButton" + std::to_string(i));
        // Each joystick takes a block of 20 values from 350 on. Joystick3Button4 is 350 + 20 * 2 +
        // 4 = 394.
        for (int n = 1; n <= 8; ++n)
            for (int i = 0; i < 20; ++i)
                Set(350 + 20 * (n - 1) + i, "Joystick" + std::to_string(n) + "Button" + std::to_string(i));
        members += 2;  // RightApple and LeftApple share their values with the Command names
    }
};
// The table is built on the first call and lives until the program ends, so name pointers taken
// from it stay valid for callers.
const KeyCodeNames& Names()
{
    static const KeyCodeNames names;
    return names;
}

struct Vector2Out
{
    float x, y;
};
}

// The result points either to a constant or into scratch, so the caller must keep scratch alive as
// long as it uses the text.
const char* EventTypeName(int32_t type, char (&scratch)[16])
{
    if (type >= 0 && type < int32_t(MRT_COUNT(kEventTypeNames)))
        return kEventTypeNames[type];
    // Sixteen characters hold the longest value, "-2147483648", with its terminator.
    snprintf(scratch, sizeof(scratch), "%d", type);
    return scratch;
}

std::string EventModifiersText(int32_t modifiers)
{
    if (modifiers == 0)
        return "None";
    // One bit outside the seven known ones is enough to drop the names: 129 (128 + 1) gives "129",
    // not "Shift". Negative values end here too, because their top bit is set.
    if ((uint32_t(modifiers) & ~0x7fu) != 0)
        return std::to_string(modifiers);
    std::string text;
    for (int bit = 0; bit < 7; ++bit)
    {
        if ((modifiers & (1 << bit)) == 0)
            continue;
        // The separator goes before every name but the first, so 5 becomes "Shift, Alt" with
        // nothing trailing.
        if (!text.empty())
            text += ", ";
        text += kModifierNames[bit];
    }
    return text;
}

const char* KeyCodeName(int32_t keyCode)
{
    // The range test must come before the lookup; gaps inside the range come back as null from the
    // table itself.
    if (keyCode < 0 || keyCode >= KeyCodeNames::kCount)
        return nullptr;
    return Names().names[keyCode];
}
std::string KeyCodeText(int32_t keyCode)
{
    const char* name = KeyCodeName(keyCode);
    return name != nullptr ? std::string(name) : std::to_string(keyCode);
}
int KeyCodeMemberCount()
{
    return Names().members;
}

Event::Statics& Event::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
// Allocates and then runs Init directly, the same step that Event_ctor performs on an object
// already allocated.
Event* Event::New()
{
    Event* self = static_cast<Event*>(mrt::ObjectNew(&kClassDef));
    Init(self);
    return self;
}
void Event::Init(Event* self)
{
    CallInternal<"OrvexEngine.Event::Init()">(self);
}
void Event::Cleanup(Event* self)
{
    CallInternal<"OrvexEngine.Event::Cleanup()">(self);
}
EventType Event::get_type(Event* self)
{
    return EventType(CallInternal<"OrvexEngine.Event::get_type()", int32_t>(self));
}
Vector2 Event::get_mousePosition(Event* self)
{
    // The native call delivers the position through a reference, so a local is passed and
    // returned; it starts at zero to be defined in any case.
    Vector2 position{0, 0};
    CallInternal<"OrvexEngine.Event::Internal_GetMousePosition(OrvexEngine.Vector2&)">(self, &position);
    return position;
}
int32_t Event::get_modifiers(Event* self)
{
    return CallInternal<"OrvexEngine.Event::get_modifiers()", int32_t>(self);
}
char16_t Event::get_character(Event* self)
{
    return CallInternal<"OrvexEngine.Event::get_character()", char16_t>(self);
}
mrt::String* Event::get_commandName(Event* self)
{
    return CallInternal<"OrvexEngine.Event::get_commandName()", mrt::String*>(self);
}
int32_t Event::get_keyCode(Event* self)
{
    return CallInternal<"OrvexEngine.Event::get_keyCode()", int32_t>(self);
}
bool Event::get_isKey(Event* self)
{
    EventType type = get_type(self);
    return type == EventType::KeyDown || type == EventType::KeyUp;
}
bool Event::get_isMouse(Event* self)
{
    int32_t type = int32_t(get_type(self));
    // Relies on the four mouse types being numbered 0 to 3. ScrollWheel (6) and ContextClick (16)
    // do not count as mouse events here.
    return type >= 0 && type <= 3;
}
void Event::Internal_SetNativeEvent(void* ptr)
{
    CallInternal<"OrvexEngine.Event::Internal_SetNativeEvent(System.IntPtr)">(ptr);
}
void Event::Internal_MakeMasterEventCurrent()
{
    Statics& statics = GetStatics();
    // Made only while the slot is empty; later calls reuse the same object and just make it
    // current again.
    if (statics.s_MasterEvent == nullptr)
        statics.s_MasterEvent = New();
    statics.s_Current = statics.s_MasterEvent;
    Internal_SetNativeEvent(statics.s_MasterEvent->m_Ptr);
}

// Key events hash by key code, mouse events by position, and all others start from 1. Unsigned
// arithmetic lets the product wrap. Key code 97 with Control gives 97 * 37 = 3589, and 3589 | 2 =
// 3591.
int32_t Event::GetHashCode(Event* self)
{
    uint32_t h = 1;
    if (get_isKey(self))
        h = uint32_t(get_keyCode(self)) & 0xffff;
    if (get_isMouse(self))
        h = uint32_t(get_mousePosition(self).GetHashCode());
    return int32_t((h * 37u) | uint32_t(get_modifiers(self)));
}

bool Event::Equals(Event* self, mrt::Object* obj)
{
    if (obj == nullptr)
        return false;
    // For events that are neither key nor mouse this is the only way to be equal, as two separate
    // Layout events reach the final false.
    if (obj == self)
        return true;
    if (obj->klass != self->klass)
        return false;
    Event* other = static_cast<Event*>(obj);
    if (get_type(self) != get_type(other))
        return false;
    // The exclusive or leaves just the differing bits, and Caps Lock is masked out: 33 against 1
    // leaves 32, which becomes 0, so the two still match.
    if (((get_modifiers(self) ^ get_modifiers(other)) & ~kModifierCapsLock) != 0)
        return false;
    // The types are already known to be equal, so testing self is enough for both.
    if (get_isKey(self))
        return get_keyCode(self) == get_keyCode(other);
    if (get_isMouse(self))
        return get_mousePosition(self) == get_mousePosition(other);
    return false;
}

mrt::String* Event::ToString(Event* self)
{
    // Must outlive typeName, which may point into it.
    char scratch[16];
    EventType type = get_type(self);
    const char* typeName = EventTypeName(int32_t(type), scratch);
    std::string text;
    if (get_isKey(self))
    {
        // The character is printed as its number, so 'a' appears as 97.
        char16_t character = get_character(self);
        // Without a character the format's "\0" stays as its two characters.
        text = std::string("Event:") + typeName + "   Character:" +
               (character == 0 ? std::string("\\0") : std::to_string(unsigned(character))) +
               "   Modifiers:" + EventModifiersText(get_modifiers(self)) + "   KeyCode:" +
               KeyCodeText(get_keyCode(self));
    }
    else if (get_isMouse(self))
    {
        text = std::string("Event: ") + typeName + "   Position: " + get_mousePosition(self).ToString() +
               " Modifiers: " + EventModifiersText(get_modifiers(self));
    }
    else if (type == EventType::ExecuteCommand || type == EventType::ValidateCommand)
    {
        // A null command name prints as an empty pair of quotes.
        mrt::String* name = get_commandName(self);
        text = std::string("Event: ") + typeName + "  \"" + (name != nullptr ? mrt::StringToUtf8(name) : "") + "\"";
    }
    else
    {
        text = typeName;
    }
    return mrt::StringNewLength(text.data(), text.size());
}

namespace
{
void Event_ctor(Event* self)
{
    Event::Init(self);
}
// The finaliser frees the native record; the root finaliser does nothing.
void Event_Finalize(mrt::Object* object)
{
    // A managed exception from Cleanup ends here, so it does not leave the finaliser.
    try
    {
        Event::Cleanup(static_cast<Event*>(object));
    }
    catch (const mrt::ManagedException&)
    {
    }
}
// m_Ptr has its offset within the object, while the two static fields have offsets within Statics,
// the separate block sized by staticsSize.
const mrt::FieldDef kEventFields[] = {
    mrt::FieldDef{"m_Ptr", mrt::TypeRef{&mrt::kIntPtrClass, 0}, static_cast<int32_t>(offsetof(Event, m_Ptr)),
                  mrt::kFieldAttrPrivate, nullptr},
    mrt::FieldDef{"s_Current", mrt::TypeRef{&Event::kClassDef, 0},
                  static_cast<int32_t>(offsetof(Event::Statics, s_Current)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr},
    mrt::FieldDef{"s_MasterEvent", mrt::TypeRef{&Event::kClassDef, 0},
                  static_cast<int32_t>(offsetof(Event::Statics, s_MasterEvent)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr},
};
constexpr uint16_t kVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;
// The three methods that override the root object's are marked virtual; the constructor and the
// static method are not.
const mrt::MethodDef kEventMethods[] = {
    mrt::InstanceMethod<&Event_ctor>(".ctor"),
    mrt::StaticMethod<&Event::Internal_MakeMasterEventCurrent>("Internal_MakeMasterEventCurrent",
                                                               mrt::kMethodAttrPrivate | mrt::kMethodAttrStatic),
    mrt::InstanceMethod<&Event::GetHashCode>("GetHashCode", kVirtual),
    mrt::InstanceMethod<&Event::Equals>("Equals", kVirtual),
    mrt::InstanceMethod<&Event::ToString>("ToString", kVirtual),
};
constexpr uint32_t kSealedEnum = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed;
}

// Sizes and counts are taken from the struct and the tables, so a new field needs an entry in
// kEventFields but no count to update.
const mrt::ClassDef Event::kClassDef = {.nameSpace = "OrvexEngine",
                                        .name = "Event",
                                        .parent = &mrt::kObjectClass,
                                        .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                        .elementType = mrt::kTypeClass,
                                        .instanceSize = sizeof(Event),
                                        .fields = kEventFields,
                                        .fieldCount = MRT_COUNT(kEventFields),
                                        .methods = kEventMethods,
                                        .methodCount = MRT_COUNT(kEventMethods),
                                        .staticsSize = sizeof(Event::Statics),
                                        .finalizer = &Event_Finalize,
                                        .image = &kImage};
// The instance size is that of the boxed form, the object header plus four bytes for the value,
// and matches the Int32 element class. The other two enumerations below are laid out the same way.
const mrt::ClassDef kEventTypeClass = {.nameSpace = "OrvexEngine", .name = "EventType", .parent = &mrt::kEnumClass,
                                       .flags = kSealedEnum, .elementType = mrt::kTypeValueType,
                                       .instanceSize = int32_t(sizeof(mrt::Object)) + 4, .image = &kImage,
                                       .elementClass = &mrt::kInt32Class};
const mrt::ClassDef kEventModifiersClass = {.nameSpace = "OrvexEngine", .name = "EventModifiers",
                                            .parent = &mrt::kEnumClass, .flags = kSealedEnum,
                                            .elementType = mrt::kTypeValueType,
                                            .instanceSize = int32_t(sizeof(mrt::Object)) + 4, .image = &kImage,
                                            .elementClass = &mrt::kInt32Class};
const mrt::ClassDef kKeyCodeClass = {.nameSpace = "OrvexEngine", .name = "KeyCode", .parent = &mrt::kEnumClass,
                                     .flags = kSealedEnum, .elementType = mrt::kTypeValueType,
                                     .instanceSize = int32_t(sizeof(mrt::Object)) + 4, .image = &kImage,
                                     .elementClass = &mrt::kInt32Class};
}

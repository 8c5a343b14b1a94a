/*
 * Collects key, mouse and joystick state and turns it into the values of named axes. Key changes
 * and motion are written into InputManager first; UpdateAxes then merges the joysticks and lets
 * each InputAxis read that state back through the manager's getters. ClearFrameInput ends the
 * cycle by dropping what belongs to one frame, so it must follow everything that queries the
 * frame. Default axes and serialized bindings name their keys as text, and one shared table
 * translates between those names and the codes used at run time.
 */
#include "Runtime/Input/InputManager.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <type_traits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/SettingsTransfer.h"

namespace
{
// Fields written by the project settings carry this flag.
const TransferMetaFlags kInputSettingsFlag = 0x800;

// The process-wide key-name maps, built once by the class start-up (or the
// first lookup) and freed by the class clean-up.
struct KeyNameTable
{
    // Indexed by key code; an empty string marks a code without a name.
    std::string codeToName[kKeyCodeCount];
    // The transparent comparator std::less<> lets a string_view be looked up without building a
    // std::string.
    std::map<std::string, int, std::less<>> nameToCode;
};
// Null until the first use and again after the clean-up; KeyNames() builds the table whenever it
// finds null.
KeyNameTable* g_KeyNames = nullptr;

void AddKeyName(KeyNameTable& table, int code, const char* name)
{
    // There is no range check here, so callers must stay below kKeyCodeCount. The highest code
    // filled in is 330 + 20 * 11 + 19 = 569.
    table.codeToName[code] = name;
}

// Fills only the code-to-name direction; KeyNames() derives the reverse map from it. These
// spellings are also what serialized bindings contain, so changing one makes stored bindings with
// the old name resolve to 0.
void FillKeyNames(KeyNameTable& table)
{
    AddKeyName(table, 8, "backspace");
    AddKeyName(table, 9, "tab");
    AddKeyName(table, 12, "clear");
    AddKeyName(table, 13, "return");
    AddKeyName(table, 19, "pause");
    AddKeyName(table, 27, "escape");
    AddKeyName(table, 32, "space");
    char name[64];
    // '!' to '@' as themselves, digits included; '%' has no name.
    for (int code = 33; code <= 64; ++code)
        if (code != 37)
        {
            name[0] = static_cast<char>(code);
            name[1] = '\0';
            AddKeyName(table, code, name);
        }
    static const char* const kBrackets[] = {"[", "\\", "]", "^", "_", "`"};
    for (int i = 0; i < 6; ++i)
        AddKeyName(table, 91 + i, kBrackets[i]);
    // Codes 65-90 between the brackets and '@' stay unnamed, so letters are known by their
    // lower-case names only.
    for (int code = 'a'; code <= 'z'; ++code)
    {
        name[0] = static_cast<char>(code);
        name[1] = '\0';
        AddKeyName(table, code, name);
    }
    AddKeyName(table, 127, "delete");
    for (int n = 0; n <= 95; ++n)
    {
        snprintf(name, sizeof(name), "world %d", n);
        AddKeyName(table, 160 + n, name);
    }
    for (int n = 0; n <= 9; ++n)
    {
        snprintf(name, sizeof(name), "[%d]", n);
        AddKeyName(table, 256 + n, name);
    }
    static const char* const kKeypadAndNavigation[] = {
        "[.]", "[/]", "[*]", "[-]", "[+]", "enter", "equals", "up", "down", "right",
        "left", "insert", "home", "end", "page up", "page down"};
    for (int i = 0; i < 16; ++i)
        AddKeyName(table, 266 + i, kKeypadAndNavigation[i]);
    // Counting from 1 puts f1 at 282, directly after "page down" at 281.
    for (int n = 1; n <= 15; ++n)
    {
        snprintf(name, sizeof(name), "f%d", n);
        AddKeyName(table, 281 + n, name);
    }
    static const char* const kModifiers[] = {
        "numlock",   "caps lock", "scroll lock", "right shift",  "left shift", "right ctrl", "left ctrl", "right alt",
        "left alt",  "right cmd", "left cmd",    "left super",   "right super", "alt gr",    "compose",   "help",
        "print screen", "sys req", "break",      "menu",         "power",      "euro",       "undo"};
    // Ends at code 322, just below the first mouse button. The mouse names then fill 323-329, up
    // to where the joystick buttons begin.
    for (int i = 0; i < 23; ++i)
        AddKeyName(table, 300 + i, kModifiers[i]);
    for (int button = 0; button < kMouseButtonCount; ++button)
    {
        snprintf(name, sizeof(name), "mouse %d", button);
        AddKeyName(table, kFirstMouseButtonKeyCode + button, name);
    }
    for (int row = 0; row < kJoystickRowCount; ++row)
        for (int button = 0; button < kJoystickButtonsPerRow; ++button)
        {
            if (row == 0)
                snprintf(name, sizeof(name), "joystick button %d", button);
            else
                snprintf(name, sizeof(name), "joystick %d button %d", row, button);
            // Row 3, button 2 becomes 330 + 60 + 2 = 392, "joystick 3 button 2". Row 0 has no
            // number in its names because it stands for all joysticks.
            AddKeyName(table, kFirstJoystickButtonKeyCode + kJoystickButtonsPerRow * row + button, name);
        }
}

const KeyNameTable& KeyNames()
{
    if (g_KeyNames == nullptr)
    {
        g_KeyNames = new KeyNameTable();
        FillKeyNames(*g_KeyNames);
        // Runs after the filling is complete. Code 0 has no name and so never enters the map,
        // which leaves 0 free to mean "not found".
        for (int code = 0; code < kKeyCodeCount; ++code)
            if (!g_KeyNames->codeToName[code].empty())
                g_KeyNames->nameToCode.emplace(g_KeyNames->codeToName[code], code);
    }
    return *g_KeyNames;
}

void BuildKeyNameTable()
{
    KeyNames();
}

void FreeKeyNameTable()
{
    delete g_KeyNames;
    // Resetting the pointer matters because KeyNames() tests it; references it handed out earlier
    // are dead from here on.
    g_KeyNames = nullptr;
}

bool IsKeyCodeInRange(int code)
{
    return code >= 0 && code < kKeyCodeCount;
}

// A binding: its code in memory, its key name in the data.
template<class TransferFunction>
void TransferKeyBinding(TransferFunction& transfer, int& code, const char* fieldName)
{
    std::string name;
    // Decided at compile time: a writer fills the name in beforehand, and a reader starts with an
    // empty one. An unbound code 0 is written as empty text and reads back as 0.
    if constexpr (!TransferFunction::IsReading())
        name = KeyNameForCode(code);
    transfer.Transfer(name, fieldName, kInputSettingsFlag);
    // The code changes only if the field was present in the data, so a missing field keeps the
    // binding the axis already had. A present but unknown name sets it to 0.
    if constexpr (TransferFunction::IsReading())
        if (transfer.DidReadLastProperty())
            code = KeyCodeForName(name);
}

// One row of the default table. The bindings are names here and become codes only when
// AppendDefaultAxes copies the row.
struct DefaultAxis
{
    const char* name;
    int type;
    const char* positive;
    const char* negative;
    const char* altPositive;
    const char* altNegative;
    float gravity;
    float dead;
    float sensitivity;
    bool snap;
    int axis;
};

// Names repeat on purpose of having several sources, such as keys and a joystick, each as its own
// axis. A sensitivity of 3 ramps from 0 to 1 in a third of a second, whereas 1000 needs one
// millisecond and so acts as a switch.
const DefaultAxis kDefaultAxes[] = {
    {"Horizontal", 0, "right", "left", "d", "a", 3, 0.001f, 3, true, 0},
    {"Vertical", 0, "up", "down", "w", "s", 3, 0.001f, 3, true, 0},
    {"Fire1", 0, "left ctrl", "", "mouse 0", "", 1000, 0.001f, 1000, false, 0},
    {"Fire2", 0, "left alt", "", "mouse 1", "", 1000, 0.001f, 1000, false, 0},
    {"Fire3", 0, "left shift", "", "mouse 2", "", 1000, 0.001f, 1000, false, 0},
    {"Jump", 0, "space", "", "", "", 1000, 0.001f, 1000, false, 0},
    {"Mouse X", 1, "", "", "", "", 0, 0, 0.1f, false, 0},
    {"Mouse Y", 1, "", "", "", "", 0, 0, 0.1f, false, 1},
    {"Mouse ScrollWheel", 1, "", "", "", "", 0, 0, 0.1f, false, 2},
    {"Horizontal", 2, "", "", "", "", 0, 0.19f, 1, false, 0},
    {"Vertical", 2, "", "", "", "", 0, 0.19f, 1, false, 1},
    {"Fire1", 0, "joystick button 0", "", "", "", 1000, 0.001f, 1000, false, 0},
    {"Fire2", 0, "joystick button 1", "", "", "", 1000, 0.001f, 1000, false, 0},
    {"Fire3", 0, "joystick button 2", "", "", "", 1000, 0.001f, 1000, false, 0},
    {"Jump", 0, "joystick button 3", "", "", "", 1000, 0.001f, 1000, false, 0},
    // The interface axes.
    {"Submit", 0, "return", "", "joystick button 0", "", 1000, 0.001f, 1000, false, 0},
    {"Submit", 0, "enter", "", "space", "", 1000, 0.001f, 1000, false, 0},
    {"Cancel", 0, "escape", "", "joystick button 1", "", 1000, 0.001f, 1000, false, 0},
};
// Index of the first "Submit" row. It must move with the table: a row inserted above needs this
// raised by one, or AppendInterfaceAxes would add the wrong axes.
const size_t kFirstInterfaceAxis = 15;

void AppendDefaultAxes(std::vector<InputAxis>& axes, size_t first, size_t end)
{
    for (size_t i = first; i < end; ++i)
    {
        const DefaultAxis& row = kDefaultAxes[i];
        // Fields the table lacks keep their class defaults, notably joyNum 0, which reads the
        // merged joystick row, and invert false.
        InputAxis axis;
        axis.m_Name = row.name;
        axis.type = row.type;
        axis.positiveButton = KeyCodeForName(row.positive);
        axis.negativeButton = KeyCodeForName(row.negative);
        axis.altPositiveButton = KeyCodeForName(row.altPositive);
        axis.altNegativeButton = KeyCodeForName(row.altNegative);
        axis.gravity = row.gravity;
        axis.dead = row.dead;
        axis.sensitivity = row.sensitivity;
        axis.snap = row.snap;
        axis.axis = row.axis;
        axes.push_back(axis);
    }
}
}

int KeyCodeForName(const std::string& name)
{
    const KeyNameTable& table = KeyNames();
    const auto found = table.nameToCode.find(name);
    return found != table.nameToCode.end() ? found->second : 0;
}

int KeyCodeForName(const char* name)
{
    // Covers null before a string_view is made from the pointer, which would read through it.
    if (name == nullptr || name[0] == '\0')
        return 0;
    const KeyNameTable& table = KeyNames();
    const auto found = table.nameToCode.find(std::string_view(name));
    return found != table.nameToCode.end() ? found->second : 0;
}

std::string KeyNameForCode(int code)
{
    return IsKeyCodeInRange(code) ? KeyNames().codeToName[code] : std::string();
}

void KeyStateSet::ClearAll()
{
    for (uint32_t& word : words)
        word = 0;
}

// ---- axes

template<class TransferFunction>
void InputAxis::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the order of the fields in the data, so moving one changes the
    // format. value and rawValue are left out because Evaluate produces them at run time.
    transfer.SetVersion(3);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(descriptiveName, "descriptiveName");
    transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");
    TransferKeyBinding(transfer, negativeButton, "negativeButton");
    TransferKeyBinding(transfer, positiveButton, "positiveButton");
    TransferKeyBinding(transfer, altNegativeButton, "altNegativeButton");
    TransferKeyBinding(transfer, altPositiveButton, "altPositiveButton");
    transfer.Transfer(gravity, "gravity");
    transfer.Transfer(dead, "dead");
    transfer.Transfer(sensitivity, "sensitivity", kInputSettingsFlag);
    transfer.Transfer(snap, "snap");
    transfer.Transfer(invert, "invert");
    transfer.Align();
    transfer.Transfer(type, "type", kInputSettingsFlag);
    transfer.Transfer(axis, "axis");
    transfer.Transfer(joyNum, "joyNum");
}
INSTANTIATE_TEMPLATE_TRANSFER(InputAxis)

void InputAxis::Evaluate(const InputManager& input, float deltaTime)
{
    // value was stored with its sign flipped at the end of the last frame. Undoing that lets the
    // ramps below work on the plain value: with up held, a stored -0.5 becomes 0.5, grows to 0.6,
    // and is stored as -0.6.
    if (invert)
        value = -value;
    if (type == kJoystickAxis)
    {
        rawValue = input.GetJoystickAxisValue(joyNum, axis);
        // Beyond the dead zone the range is stretched so that output starts at 0 without a jump
        // and still reaches 1. With sensitivity 1 and dead 0.19, a reading of 0.5 gives (0.5 -
        // 0.19) / 0.81, about 0.38. rawValue keeps the reading before scaling.
        const float scaled = sensitivity * rawValue;
        if (scaled > 1.0f)
            value = 1.0f;
        else if (scaled < -1.0f)
            value = -1.0f;
        else if (-dead < scaled && scaled < dead)
            value = 0.0f;
        else
            value = (scaled > 0.0f ? 1.0f : -1.0f) * (std::fabs(scaled) - dead) / (1.0f - dead);
    }
    else if (type == kMouseMovement)
    {
        switch (axis)
        {
        case 0:
            rawValue = input.GetMouseDelta().x;
            break;
        case 1:
            rawValue = input.GetMouseDelta().y;
            break;
        case 3:
            rawValue = input.GetScrollDelta().x;
            break;
        // Index 2, used by the default scroll wheel axis, arrives here together with any other
        // number.
        default:
            rawValue = input.GetScrollDelta().y;
            break;
        }
        // The motion already belongs to one frame, so deltaTime is not applied, and the result is
        // not limited to -1..1.
        value = sensitivity * rawValue;
    }
    else if (type == kKeyOrButton)
    {
        // Unbound buttons have code 0, which ApplyKeyChange never records, so they read as not
        // held. GetKey also reports a key pressed and released within the frame, so a short tap
        // still moves the axis.
        const bool up = input.GetKey(positiveButton) || input.GetKey(altPositiveButton);
        const bool down = input.GetKey(negativeButton) || input.GetKey(altNegativeButton);
        rawValue = 0.0f;
        if (up && down)
        {
            // Both directions: the value holds.
        }
        else if (up)
        {
            // A snapping axis spends this frame returning to 0 and starts to climb on the next
            // one.
            if (snap && value < 0.0f)
                value = 0.0f;
            else
            {
                // While the value is still on the opposite side, gravity helps it back. From -0.5
                // with deltaTime 0.1 and both rates 3, it goes to -0.2 and then to 0.1.
                value += deltaTime * sensitivity;
                if (value < 0.0f)
                    value += deltaTime * gravity;
            }
            if (value > 1.0f)
                value = 1.0f;
            rawValue = 1.0f;
        }
        else if (down)
        {
            // The mirror image of the branch above; keep the two alike so both directions feel the
            // same.
            if (snap && value > 0.0f)
                value = 0.0f;
            else
            {
                value -= deltaTime * sensitivity;
                if (value > 0.0f)
                    value -= deltaTime * gravity;
            }
            if (value < -1.0f)
                value = -1.0f;
            rawValue = -1.0f;
        }
        else if (gravity != 0.0f)
        {
            // With no key held the value drifts towards 0 and stops there instead of passing it:
            // 0.02 with a step of 0.05 becomes 0. A gravity of 0 leaves the value where it was.
            const float step = deltaTime * gravity;
            if (value > 0.0f)
                value = value - step < 0.0f ? 0.0f : value - step;
            else if (value < 0.0f)
                value = value + step > 0.0f ? 0.0f : value + step;
        }
    }
    if (invert)
    {
        value = -value;
        rawValue = -rawValue;
    }
}

// ---- the manager

IMPLEMENT_REGISTER_CLASS(InputManager, &BuildKeyNameTable, nullptr, &FreeKeyNameTable)
IMPLEMENT_OBJECT_SERIALIZE(InputManager)

InputManager::InputManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    // Gives a manager usable axes even when no settings are loaded into it.
    CreateDefaultAxes();
}

void InputManager::Reset()
{
    GlobalGameManager::Reset();
    // CreateDefaultAxes appends, so without this each reset would add a second set. Key and
    // joystick state is not cleared here.
    m_Axes.clear();
    m_CompositionText.clear();
    CreateDefaultAxes();
}

void InputManager::CreateDefaultAxes()
{
    AppendDefaultAxes(m_Axes, 0, sizeof(kDefaultAxes) / sizeof(kDefaultAxes[0]));
}

void InputManager::AppendInterfaceAxes()
{
    AppendDefaultAxes(m_Axes, kFirstInterfaceAxis, sizeof(kDefaultAxes) / sizeof(kDefaultAxes[0]));
}

void InputManager::ApplyKeyChange(int code, bool down)
{
    // Code 0 is refused so that its bit stays clear and "no key" can never appear held.
    if (code < 1 || code >= kKeyCodeCount)
        return;
    if (down)
    {
        // The test must precede the Set below: a repeated down event for a held key then records
        // no second press.
        if (!m_HeldKeys.Test(code))
            m_KeysDownThisFrame.Set(code);
        m_HeldKeys.Set(code);
    }
    else
    {
        // A release counts only for a key known to be held. The press bit is left alone, so a
        // press and release in one frame can both be seen.
        if (m_HeldKeys.Test(code))
            m_KeysUpThisFrame.Set(code);
        m_HeldKeys.Clear(code);
    }
}

bool InputManager::GetKey(int code) const
{
    return IsKeyCodeInRange(code) && (m_HeldKeys.Test(code) || m_KeysDownThisFrame.Test(code));
}

bool InputManager::GetKeyDown(int code) const
{
    return IsKeyCodeInRange(code) && m_KeysDownThisFrame.Test(code);
}

bool InputManager::GetKeyUp(int code) const
{
    return IsKeyCodeInRange(code) && m_KeysUpThisFrame.Test(code);
}

float InputManager::GetJoystickAxisValue(int joystick, int axis) const
{
    if (joystick < 0 || joystick >= kJoystickRowCount || axis < 0 || axis >= kJoystickAxisCount)
        return 0.0f;
    return m_JoystickAxes[joystick][axis];
}

void InputManager::SetJoystickAxisValue(int joystick, int axis, float value)
{
    if (joystick < 0 || joystick >= kJoystickRowCount || axis < 0 || axis >= kJoystickAxisCount)
        return;
    // A value written to row 0 lasts only until the next UpdateAxes, which rebuilds that row from
    // rows 1 to 11.
    m_JoystickAxes[joystick][axis] = value;
}

void InputManager::UpdateAxes(float deltaTime)
{
    // Row 0 is both the target and what axes with joyNum 0 read, so it must be zeroed first or an
    // old peak would remain, and complete before the axes are evaluated. Readings of 0.3 and -0.8
    // merge to -0.8, sign included.
    float* merged = m_JoystickAxes[0];
    for (int column = 0; column < kJoystickAxisCount; ++column)
        merged[column] = 0.0f;
    // Per axis the reading of largest magnitude; on a tie the earlier joystick.
    for (int row = 1; row < kJoystickRowCount; ++row)
        for (int column = 0; column < kJoystickAxisCount; ++column)
            if (std::fabs(m_JoystickAxes[row][column]) > std::fabs(merged[column]))
                merged[column] = m_JoystickAxes[row][column];
    for (InputAxis& axis : m_Axes)
        axis.Evaluate(*this, deltaTime);
}

void InputManager::ClearFrameInput()
{
    // Held keys and joystick values stay, because they last until another event or reading changes
    // them.
    m_KeysDownThisFrame.ClearAll();
    m_KeysUpThisFrame.ClearAll();
    m_MouseDelta = Vector2f::zero;
    m_ScrollDelta = Vector2f::zero;
    m_TypedText.clear();
}

void InputManager::ClearAllInput()
{
    for (InputAxis& axis : m_Axes)
        axis.value = 0.0f;
    // Keys dropped this way record no release, and ApplyKeyChange then ignores their later up
    // event.
    m_HeldKeys.ClearAll();
    m_KeysDownThisFrame.ClearAll();
    m_KeysUpThisFrame.ClearAll();
    for (auto& row : m_JoystickAxes)
        for (float& value : row)
            value = 0.0f;
    m_MouseDelta = Vector2f::zero;
    m_ScrollDelta = Vector2f::zero;
}

template<class TransferFunction>
void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    // Of this class's own state only the axes are stored; keys, motion and joystick values exist
    // at run time only.
    TransferSetting(transfer, m_Axes, "m_Axes", kInputSettingsFlag);
    // Data from before the interface axes existed gains them.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionAtMost(1))
            AppendInterfaceAxes();
}

InputManager& GetInputManager()
{
    // Requires the manager to exist, as the pointer is dereferenced unchecked. Code that may run
    // without one should call GetInputManagerPtr and test for null.
    return *GetInputManagerPtr();
}

InputManager* GetInputManagerPtr()
{
    Object* manager = GetManagerFromContext(kInputManager);
    // The type is checked before the cast, so an object of another class in this slot yields null
    // instead of being misread as an InputManager.
    return manager != nullptr && manager->IsDerivedFrom<InputManager>() ? static_cast<InputManager*>(manager)
                                                                          : nullptr;
}

void RegisterClass_InputManager();

void RegisterInputManagerClass()
{
    ReplacePlaceholderClass(InputManager::kClassID, &RegisterClass_InputManager);
}

// OrvexEngine.Input: keys, mouse buttons (key codes 323 to 329) and the
// mouse position of the input manager.
#include "Runtime/Input/InputManager.h"
#include "Runtime/Math/Vector3.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Key 0 answers false without an error, while -1 or kKeyCodeCount itself raises one. The range is
// checked before the manager is fetched, so a bad key raises even when there is no input manager;
// a good key then answers false.
ScriptingBool Input_GetKeyInt(int32_t key)
{
    if (key == 0)
        return 0;
    if (key < 0 || key >= kKeyCodeCount)
        ThrowArgumentError("Invalid KeyCode enum.");
    const InputManager* input = GetInputManagerPtr();
    return ToScriptingBool(input != nullptr && input->GetKey(key));
}

// Shared by the three button queries. Button 0 gives 323 and button 6 gives 329; without the
// check, -1 would give 322 and ask about a key outside the mouse range.
int MouseButtonKeyCode(int32_t button)
{
    if (button < 0 || button >= kMouseButtonCount)
        ThrowArgumentError("Invalid mouse button index.");
    return kFirstMouseButtonKeyCode + button;
}

ScriptingBool Input_GetMouseButton(int32_t button)
{
    const int code = MouseButtonKeyCode(button);
    const InputManager* input = GetInputManagerPtr();
    return ToScriptingBool(input != nullptr && input->GetKey(code));
}

// Differs from Input_GetMouseButton only in asking GetKeyDown instead of GetKey; the index check
// and the answer without a manager are the same.
ScriptingBool Input_GetMouseButtonDown(int32_t button)
{
    const int code = MouseButtonKeyCode(button);
    const InputManager* input = GetInputManagerPtr();
    return ToScriptingBool(input != nullptr && input->GetKeyDown(code));
}

ScriptingBool Input_GetMouseButtonUp(int32_t button)
{
    const int code = MouseButtonKeyCode(button);
    const InputManager* input = GetInputManagerPtr();
    return ToScriptingBool(input != nullptr && input->GetKeyUp(code));
}

// The manager's position has x and y only, so z is 0. Without a manager the result is (0, 0, 0),
// which a script cannot tell from a mouse at the origin.
Vector3f Input_get_mousePosition()
{
    const InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    return Vector3f(input->GetMousePosition().x, input->GetMousePosition().y, 0.0f);
}
}

void CollectInputBindings(std::vector<InternalCallEntry>& entries)
{
    // MouseButtonKeyCode has no entry, being a helper that only the functions above call.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Input::GetKeyInt", &Input_GetKeyInt),
        InternalCall("OrvexEngine.Input::GetMouseButton", &Input_GetMouseButton),
        InternalCall("OrvexEngine.Input::GetMouseButtonDown", &Input_GetMouseButtonDown),
        InternalCall("OrvexEngine.Input::GetMouseButtonUp", &Input_GetMouseButtonUp),
        InternalCall("OrvexEngine.Input::get_mousePosition", &Input_get_mousePosition),
    });
}

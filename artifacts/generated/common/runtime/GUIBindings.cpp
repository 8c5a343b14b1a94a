// OrvexEngine.GUI, GUIUtility and GUILayoutUtility: what the managed GUI
// asks of the native GUI runtime (Runtime/IMGUI/GUIManager.h, GUIState.h): the depth of
// running GUI passes, the changed flag, the built-in skin, the native label,
// button and window controls, and the window rectangles.
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
int32_t GUIUtility_Internal_GetGUIDepth()
{
    GUIState* state = GetGUIStatePtr();
    return state != nullptr ? state->onGUIDepth : 0;
}

void GUIUtility_Internal_ExitGUI()
{
}

// The script object of the default skin; the skin mode is not consulted.
ScriptingObjectPtr GUIUtility_Internal_GetDefaultSkin(int32_t)
{
    MonoBehaviour* skin = GetDefaultSkin();
    return skin != nullptr ? skin->GetInstance() : nullptr;
}

void GUI_set_changed(ScriptingBool changed)
{
    if (GUIState* state = GetGUIStatePtr())
        state->changed = changed != 0 ? 1 : 0;
}

// The managed GUIContent's fields, in their order.
struct ManagedGUIContent
{
    ScriptingStringPtr m_Text;
    ScriptingObjectPtr m_Image;
    ScriptingStringPtr m_Tooltip;
};

// The script string's own units, not copied: valid while the call runs.
UTF16String BorrowScriptingString(ScriptingStringPtr string)
{
    int32_t length = 0;
    const uint16_t* units = ScriptingStringGetChars(string, length);
    return UTF16String::Borrow(units, length);
}

// The content in native form: one record reused by every control call, which
// borrows the script's strings for that call (main thread, not reentrant).
const GUIContent& ConvertGUIContent(ScriptingObjectPtr content)
{
    static GUIContent converted;
    if (content == nullptr)
    {
        ORVEX_LOG_WARNING("GUIContent is null. Use GUIContent.none.");
        converted.text = UTF16String();
        converted.tooltip = UTF16String();
        converted.image = 0;
        return converted;
    }
    const ManagedGUIContent& fields = *ScriptingObjectGetDataAs<ManagedGUIContent>(content);
    converted.text = BorrowScriptingString(fields.m_Text);
    converted.tooltip = BorrowScriptingString(fields.m_Tooltip);
    Texture* image = dynamic_cast<Texture*>(ScriptingObjectArgument(fields.m_Image));
    converted.image = image != nullptr ? image->GetInstanceID() : 0;
    return converted;
}

void GUI_INTERNAL_CALL_DoLabel(const Rectf* position, ScriptingObjectPtr content, void* style)
{
    if (GUIManager* gui = GetGUIManagerPtr())
        gui->DoLabel(*position, ConvertGUIContent(content), static_cast<const GUIStyle*>(style));
}

ScriptingBool GUI_INTERNAL_CALL_DoButton(const Rectf* position, ScriptingObjectPtr content, void* style)
{
    GUIManager* gui = GetGUIManagerPtr();
    return gui != nullptr && gui->DoButton(*position, ConvertGUIContent(content), static_cast<const GUIStyle*>(style));
}

Rectf GUI_INTERNAL_CALL_DoWindow(int32_t id, const Rectf* clientRect, ScriptingObjectPtr function,
                                 ScriptingObjectPtr title, ScriptingObjectPtr style, ScriptingObjectPtr skin,
                                 ScriptingBool forceRectOnLayout)
{
    GUIManager* gui = GetGUIManagerPtr();
    if (gui == nullptr)
        return *clientRect;
    return gui->DoWindow(id, *clientRect, function, ConvertGUIContent(title), style, skin, forceRectOnLayout != 0);
}

Rectf GUILayoutUtility_Internal_GetWindowRect(int32_t windowID)
{
    GUIManager* gui = GetGUIManagerPtr();
    const GUIWindow* window = gui != nullptr ? gui->FindWindow(windowID) : nullptr;
    return window != nullptr ? window->rect : Rectf(0, 0, 0, 0);
}

void GUILayoutUtility_INTERNAL_CALL_Internal_MoveWindow(int32_t windowID, const Rectf* rect)
{
    if (GUIManager* gui = GetGUIManagerPtr())
        gui->MoveWindow(windowID, *rect);
}
}

void CollectGUIBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(),
                   {
                       InternalCall("OrvexEngine.GUIUtility::Internal_GetGUIDepth", &GUIUtility_Internal_GetGUIDepth),
                       InternalCall("OrvexEngine.GUIUtility::Internal_ExitGUI", &GUIUtility_Internal_ExitGUI),
                       InternalCall("OrvexEngine.GUIUtility::Internal_GetDefaultSkin",
                                    &GUIUtility_Internal_GetDefaultSkin),
                       InternalCall("OrvexEngine.GUI::set_changed", &GUI_set_changed),
                       InternalCall("OrvexEngine.GUI::INTERNAL_CALL_DoLabel", &GUI_INTERNAL_CALL_DoLabel),
                       InternalCall("OrvexEngine.GUI::INTERNAL_CALL_DoButton", &GUI_INTERNAL_CALL_DoButton),
                       InternalCall("OrvexEngine.GUI::INTERNAL_CALL_DoWindow", &GUI_INTERNAL_CALL_DoWindow),
                       InternalCall("OrvexEngine.GUILayoutUtility::Internal_GetWindowRect",
                                    &GUILayoutUtility_Internal_GetWindowRect),
                       InternalCall("OrvexEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow",
                                    &GUILayoutUtility_INTERNAL_CALL_Internal_MoveWindow),
                   });
}

// OrvexEngine.GUI, GUIUtility and GUILayoutUtility: what the managed GUI
// asks of the native GUI runtime (Runtime/IMGUI/GUIManager.h): the depth of
// running GUI passes, the changed flag, the built-in skin and the window
// rectangles. The controls' own calls come with the engine's control
// natives.
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
int32_t GUIUtility_Internal_GetGUIDepth()
{
    GUIManager* gui = GetGUIManagerPtr();
    return gui != nullptr ? gui->GetOnGUIDepth() : 0;
}

void GUIUtility_Internal_ExitGUI()
{
}

// The runtime's built-in skin, made and enabled on first use and kept by the
// GUI manager; the skin mode is not consulted.
ScriptingObjectPtr GUIUtility_Internal_GetDefaultSkin(int32_t)
{
    GUIManager* gui = GetGUIManagerPtr();
    if (gui == nullptr)
        return nullptr;
    if (ScriptingObjectPtr skin = gui->GetBuiltinSkin())
        return skin;
    ScriptingClassPtr klass = FindScriptingClass("OrvexEngine.dll", "OrvexEngine", "GUISkin");
    if (klass == nullptr)
        return nullptr;
    // As ScriptableObject.CreateInstance makes it: constructed, then enabled.
    ScriptingObjectPtr skin = NewScriptableInstanceFromType(ScriptingClassGetTypeObject(klass));
    if (skin == nullptr)
        return nullptr;
    gui->SetBuiltinSkin(skin);
    return skin;
}

void GUI_set_changed(ScriptingBool changed)
{
    if (GUIManager* gui = GetGUIManagerPtr())
        gui->SetChanged(changed != 0);
}

Rectf GUILayoutUtility_Internal_GetWindowRect(int32_t windowID)
{
    GUIManager* gui = GetGUIManagerPtr();
    const GUIManager::Window* window = gui != nullptr ? gui->FindWindow(windowID) : nullptr;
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
                       InternalCall("OrvexEngine.GUILayoutUtility::Internal_GetWindowRect",
                                    &GUILayoutUtility_Internal_GetWindowRect),
                       InternalCall("OrvexEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow",
                                    &GUILayoutUtility_INTERNAL_CALL_Internal_MoveWindow),
                   });
}

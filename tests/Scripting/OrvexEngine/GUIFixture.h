#pragma once
// The GUI's managed classes over the engine's style records (the real
// internal calls) and scripted natives for the rest: an event record of a
// type the test sets, the GUI depth, the default skin, the screen size,
// window rectangles, and label, button and window calls that only count.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/GUI/GUILayout.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace gui_tests
{
namespace oe = OrvexEngine;

struct ScriptedGUI
{
    int32_t eventType = int32_t(oe::EventType::Layout);
    int32_t depth = 1;
    int32_t exits = 0;
    bool changed = true;
    int32_t labels = 0;
    int32_t buttons = 0;
    int32_t screenWidth = 640;
    int32_t screenHeight = 480;
    oe::GUISkin* defaultSkin = nullptr;
    std::map<int32_t, oe::Rect> windows;
};
inline ScriptedGUI& Scripted()
{
    static ScriptedGUI state;
    return state;
}

namespace natives
{
// Every event given the scripted record, held until the test's end, which
// takes the record away from those still held: no finaliser running later
// through the engine's natives frees it.
inline std::vector<uint32_t> g_EventsMade;
inline void EventInit(oe::Event* e)
{
    e->m_Ptr = &Scripted();
    g_EventsMade.push_back(mrt::HandleNew(e));
}
inline void EventCleanup(oe::Event* e)
{
    e->m_Ptr = nullptr;
}
inline int32_t EventType(oe::Event*)
{
    return Scripted().eventType;
}
inline void SetNativeEvent(void*) {}
inline int32_t Depth()
{
    return Scripted().depth;
}
inline void ExitGUI()
{
    ++Scripted().exits;
}
inline oe::GUISkin* DefaultSkin(int32_t)
{
    return Scripted().defaultSkin;
}
inline void SetChanged(int32_t value)
{
    Scripted().changed = value != 0;
}
inline void DoLabel(oe::Rect*, oe::GUIContent*, void*)
{
    ++Scripted().labels;
}
inline int32_t DoButton(oe::Rect*, oe::GUIContent*, void*)
{
    ++Scripted().buttons;
    return 0;
}
inline int32_t ScreenWidth()
{
    return Scripted().screenWidth;
}
inline int32_t ScreenHeight()
{
    return Scripted().screenHeight;
}
inline oe::Rect GetWindowRect(int32_t id)
{
    return Scripted().windows[id];
}
inline void MoveWindow(int32_t id, oe::Rect* r)
{
    Scripted().windows[id] = *r;
}
}

// The engine's GUI calls, as the program entry registers them: before any
// test, so each test's own natives replace them only for that test.
inline const bool g_GUIBindingsRegistered = (RegisterRuntimeBindings(), true);

class GUITest : public testing::Test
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
        } scripted[] = {
            {"OrvexEngine.Event::Init()", reinterpret_cast<const void*>(&natives::EventInit)},
            {"OrvexEngine.Event::Cleanup()", reinterpret_cast<const void*>(&natives::EventCleanup)},
            {"OrvexEngine.Event::get_type()", reinterpret_cast<const void*>(&natives::EventType)},
            {"OrvexEngine.Event::Internal_SetNativeEvent(System.IntPtr)",
             reinterpret_cast<const void*>(&natives::SetNativeEvent)},
            {"OrvexEngine.GUIUtility::Internal_GetGUIDepth()", reinterpret_cast<const void*>(&natives::Depth)},
            {"OrvexEngine.GUIUtility::Internal_ExitGUI()", reinterpret_cast<const void*>(&natives::ExitGUI)},
            {"OrvexEngine.GUIUtility::Internal_GetDefaultSkin(System.Int32)",
             reinterpret_cast<const void*>(&natives::DefaultSkin)},
            {"OrvexEngine.GUI::set_changed(System.Boolean)", reinterpret_cast<const void*>(&natives::SetChanged)},
            {"OrvexEngine.GUI::INTERNAL_CALL_DoLabel(OrvexEngine.Rect&,OrvexEngine.GUIContent,System.IntPtr)",
             reinterpret_cast<const void*>(&natives::DoLabel)},
            {"OrvexEngine.GUI::INTERNAL_CALL_DoButton(OrvexEngine.Rect&,OrvexEngine.GUIContent,System.IntPtr)",
             reinterpret_cast<const void*>(&natives::DoButton)},
            {"OrvexEngine.Screen::get_width()", reinterpret_cast<const void*>(&natives::ScreenWidth)},
            {"OrvexEngine.Screen::get_height()", reinterpret_cast<const void*>(&natives::ScreenHeight)},
            {"OrvexEngine.GUILayoutUtility::Internal_GetWindowRect(System.Int32)",
             reinterpret_cast<const void*>(&natives::GetWindowRect)},
            {"OrvexEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow(System.Int32,OrvexEngine.Rect&)",
             reinterpret_cast<const void*>(&natives::MoveWindow)},
        };
        for (const auto& native : scripted)
            mrt::AddInternalCall(native.signature, native.native);
        Scripted() = ScriptedGUI{};
        oe::Event::Internal_MakeMasterEventCurrent();
        Scripted().defaultSkin = Keep(oe::GUISkin::New());
        oe::GUISkin::OnEnable(Scripted().defaultSkin);
    }
    void TearDown() override
    {
        oe::Event::GetStatics() = oe::Event::Statics{};
        for (uint32_t handle : natives::g_EventsMade)
        {
            if (auto* e = static_cast<oe::Event*>(mrt::HandleGetTarget(handle)))
                e->m_Ptr = nullptr;
            mrt::HandleFree(handle);
        }
        natives::g_EventsMade.clear();
        // Scriptable objects have native objects of their own.
        for (uint32_t handle : m_Handles)
        {
            mrt::Object* object = mrt::HandleGetTarget(handle);
            if (object != nullptr && mrt::ClassIsSubclassOf(object->klass, &oe::ScriptableObject::kClassDef))
                if (auto* native = static_cast<::Object*>(static_cast<oe::Object*>(object)->m_CachedPtr))
                    DestroySingleObject(native);
            mrt::HandleFree(handle);
        }
    }

    template<class T>
    T* Keep(T* object)
    {
        m_Handles.push_back(mrt::HandleNew(object));
        return object;
    }
    static mrt::String* Str(const char* text) { return mrt::StringNew(text); }
    static std::string Text(mrt::String* s) { return s != nullptr ? mrt::StringToUtf8(s) : "<null>"; }
    // What a call raised, as "Ns.Class: message"; empty when it returned.
    template<class Call>
    static std::string Raised(Call&& call)
    {
        try
        {
            call();
        }
        catch (const mrt::ManagedException& exception)
        {
            return mrt::TypeGetName(mrt::TypeRef{exception.Get()->klass, 0}) + ": " +
                   mrt::ExceptionGetMessage(exception.Get());
        }
        return std::string();
    }

    // A style with the given margin, padding and fixed size.
    static oe::GUIStyle* Style(::RectOffset margin = {}, ::RectOffset padding = {}, float fixedWidth = 0)
    {
        oe::GUIStyle* style = oe::GUIStyle::New();
        Native(style).m_Offsets[::GUIStyle::kMargin] = margin;
        Native(style).m_Offsets[::GUIStyle::kPadding] = padding;
        Native(style).m_FixedWidth = fixedWidth;
        return style;
    }
    static ::GUIStyle& Native(oe::GUIStyle* style) { return *static_cast<::GUIStyle*>(style->m_Ptr); }

private:
    std::vector<uint32_t> m_Handles;
};
}

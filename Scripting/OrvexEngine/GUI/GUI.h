#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// OrvexEngine.GUI and GUIUtility: the controls scripts call from their GUI
// callback, the skin of the running pass, windows, and the begin and end
// steps of every GUI pass that the native GUI runtime calls by name. The
// controls' drawing, hit testing, the window list and the GUI depth are the
// native runtime's (Runtime/IMGUI), reached through internal calls.
namespace OrvexEngine
{
struct GUIContent;
struct GUISkin;
struct GUIStyle;
struct GenericStack;

struct GUI
{
    struct ScrollViewState : mrt::Object
    {
        Rect position;
        Rect visibleRect;
        Rect viewRect;
        Vector2 scrollPosition;
        bool apply;
        bool hasScrollTo;
        static const mrt::ClassDef kClassDef;
        static ScrollViewState* New();
    };
    // void WindowFunction(int id).
    struct WindowFunction : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
        static void Invoke(WindowFunction* self, int32_t id);
        // The call on a thread of its own (the runtime's asynchronous calls),
        // then callback (may be null) with the result there.
        static mrt::AsyncResultObject* BeginInvoke(WindowFunction* self, int32_t id, mrt::DelegateObject* callback,
                                                   mrt::Object* object);
        // Waits for it; raises what the call raised.
        static void EndInvoke(WindowFunction* self, mrt::AsyncResultObject* result);
    };
    struct Statics
    {
        float scrollStepSize;
        int32_t scrollControlID;
        int32_t hotTextField;
        GUISkin* s_Skin;
        Rect s_ToolTipRect;
        int32_t boxHash;
        int32_t repeatButtonHash;
        int32_t toggleHash;
        int32_t buttonGridHash;
        int32_t sliderHash;
        int32_t beginGroupHash;
        int32_t scrollviewHash;
        GenericStack* s_ScrollViewStates;
        uint64_t nextScrollStepTime;  // System.DateTime
        int32_t scrollTroughSide;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    static GUISkin* get_skin();
    // Null or a destroyed skin installs the default skin; the skin is made current.
    static void set_skin(GUISkin* value);
    static void set_changed(bool value);
    static void set_nextScrollStepTime(uint64_t value) { GetStatics().nextScrollStepTime = value; }

    static void Label(Rect position, mrt::String* text);
    static void Label(Rect position, GUIContent* content, GUIStyle* style);
    static void DoLabel(Rect position, GUIContent* content, void* style);
    // True when the button was clicked in this event.
    static bool Button(Rect position, mrt::String* text);
    static bool DoButton(Rect position, GUIContent* content, void* style);
    static Rect Window(int32_t id, Rect clientRect, WindowFunction* func, mrt::String* text);
    static Rect DoWindow(int32_t id, Rect clientRect, WindowFunction* func, GUIContent* title, GUIStyle* style,
                         GUISkin* skin, bool forceRectOnLayout);
    // Runs one window's function for the native window code.
    static void CallWindowDelegate(WindowFunction* func, int32_t id, GUISkin* _skin, int32_t forceRect, float width,
                                   float height, GUIStyle* style);
};

struct GUIUtility
{
    struct Statics
    {
        int32_t s_SkinMode;
        int32_t s_OriginalID;
        Vector2 s_EditorScreenPointOffset;
        bool s_HasKeyboardFocus;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // ArgumentException "You can only call GUI functions from inside OnGUI."
    // outside a GUI pass.
    static void CheckOnGUI();
    static GUISkin* GetDefaultSkin();
    static void BeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout);
    // Runs the layout pass the type selects on a Layout event; always ends
    // with Internal_ExitGUI, also when the layout raises.
    static void EndGUI(int32_t layoutType);
    // True for an ExitGUIException (or one inside another): the pass ended
    // as its code asked and nothing is reported.
    static bool EndGUIFromException(mrt::Object* exception);
    static void Internal_ExitGUI();
    static int32_t Internal_GetGUIDepth();
    static GUISkin* Internal_GetDefaultSkin(int32_t skinMode);
};

// The exception GUI code raises to end its pass at once.
extern const mrt::ClassDef kExitGUIExceptionClass;
}

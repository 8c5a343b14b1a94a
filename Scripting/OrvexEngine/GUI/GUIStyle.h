#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// OrvexEngine.GUIStyle, GUIStyleState and RectOffset: thin wrappers of the
// native GUI runtime's style records (Runtime/IMGUI/GUIStyle.h), every
// property an internal call. A state or offset wrapper taken from a style
// points into the style's record and keeps the style alive by reference;
// one made on its own owns its record and frees it in its finaliser.
// GUISettings is the skin's plain text-field settings record.
namespace OrvexEngine
{
struct GUIStyle;

struct GUIStyleState : mrt::Object
{
    void* m_Ptr;
    GUIStyle* m_SourceStyle;
    mrt::Object* m_Background;  // Texture2D
    static const mrt::ClassDef kClassDef;

    // new GUIStyleState(): a record of its own (no background, black text).
    static GUIStyleState* New();
    // The state at source inside sourceStyle's record.
    static GUIStyleState* New(GUIStyle* sourceStyle, void* source);
    static void Init(GUIStyleState* self);
    static void Cleanup(GUIStyleState* self);
    static mrt::Object* GetBackgroundInternal(GUIStyleState* self);
    static void set_textColor(GUIStyleState* self, Color value);
};

struct RectOffset : mrt::Object
{
    void* m_Ptr;
    GUIStyle* m_SourceStyle;
    static const mrt::ClassDef kClassDef;

    // new RectOffset(): a record of its own, (0, 0, 0, 0).
    static RectOffset* New();
    static RectOffset* New(GUIStyle* sourceStyle, void* source);
    static RectOffset* New(int32_t left, int32_t right, int32_t top, int32_t bottom);
    static void Init(RectOffset* self);
    static void Cleanup(RectOffset* self);
    static int32_t get_left(RectOffset* self);
    static int32_t get_right(RectOffset* self);
    static int32_t get_top(RectOffset* self);
    static int32_t get_bottom(RectOffset* self);
    static void set_left(RectOffset* self, int32_t value);
    static void set_right(RectOffset* self, int32_t value);
    static void set_top(RectOffset* self, int32_t value);
    static void set_bottom(RectOffset* self, int32_t value);
    static int32_t get_horizontal(RectOffset* self);
    static int32_t get_vertical(RectOffset* self);
    // "RectOffset (l:1 r:2 t:3 b:4)".
    static mrt::String* ToString(RectOffset* self);
};

struct GUIStyle : mrt::Object
{
    void* m_Ptr;
    GUIStyleState* m_Normal;
    GUIStyleState* m_Hover;
    GUIStyleState* m_Active;
    GUIStyleState* m_Focused;
    GUIStyleState* m_OnNormal;
    GUIStyleState* m_OnHover;
    GUIStyleState* m_OnActive;
    GUIStyleState* m_OnFocused;
    RectOffset* m_Border;
    RectOffset* m_Padding;
    RectOffset* m_Margin;
    RectOffset* m_Overflow;
    mrt::Object* m_FontInternal;  // Font

    struct Statics
    {
        bool showKeyboardFocus;
        GUIStyle* s_None;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // new GUIStyle(): a native style with the runtime's defaults.
    static GUIStyle* New();
    static void Init(GUIStyle* self);
    static void Cleanup(GUIStyle* self);
    // The shared style that stands for none (compared by reference).
    static GUIStyle* get_none();

    // The wrappers are made on first read and then kept, so that the layout
    // passes allocate nothing after their first pass.
    static GUIStyleState* get_normal(GUIStyle* self);
    static RectOffset* get_margin(GUIStyle* self);
    static RectOffset* get_padding(GUIStyle* self);

    static mrt::String* get_name(GUIStyle* self);
    static void set_name(GUIStyle* self, mrt::String* value);
    static float get_fixedWidth(GUIStyle* self);
    static float get_fixedHeight(GUIStyle* self);
    static bool get_stretchWidth(GUIStyle* self);
    static void set_stretchWidth(GUIStyle* self, bool value);
    static bool get_stretchHeight(GUIStyle* self);
    static void set_stretchHeight(GUIStyle* self, bool value);
    static void* GetStyleStatePtr(GUIStyle* self, int32_t index);
    static void* GetRectOffsetPtr(GUIStyle* self, int32_t index);
    static void SetDefaultFont(mrt::Object* font);
    // "GUIStyle '<name>'".
    static mrt::String* ToString(GUIStyle* self);
};

struct GUISettings : mrt::Object
{
    bool m_DoubleClickSelectsWord;
    bool m_TripleClickSelectsLine;
    Color m_CursorColor;
    float m_CursorFlashSpeed;
    Color m_SelectionColor;
    static const mrt::ClassDef kClassDef;

    // Both click selections on, a white cursor flashing at the platform's
    // rate (-1), a light blue selection.
    static GUISettings* New();
    static void Construct(GUISettings* self);
};
}

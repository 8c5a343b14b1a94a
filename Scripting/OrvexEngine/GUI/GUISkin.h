#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/EngineServices.h"

// OrvexEngine.GUISkin: a scriptable-object asset of twenty named built-in
// styles, custom styles, a font and text-field settings, with a cache from
// style name to style compared ordinal and case-insensitive, rebuilt in full
// whenever the skin is enabled or a property changes.
namespace OrvexEngine
{
struct GUIStyle;
struct GUISettings;

struct GUISkin : ScriptableObject
{
    // The built-in styles in the order the skin stores them.
    enum Builtin : int32_t
    {
        kBox,
        kButton,
        kToggle,
        kLabel,
        kTextField,
        kTextArea,
        kWindow,
        kHorizontalSlider,
        kHorizontalSliderThumb,
        kVerticalSlider,
        kVerticalSliderThumb,
        kHorizontalScrollbar,
        kHorizontalScrollbarThumb,
        kHorizontalScrollbarLeftButton,
        kHorizontalScrollbarRightButton,
        kVerticalScrollbar,
        kVerticalScrollbarThumb,
        kVerticalScrollbarUpButton,
        kVerticalScrollbarDownButton,
        kScrollView,
        kBuiltinCount
    };

    struct SkinChangedDelegate : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    // What GetEnumerator returns: the cached styles in the cache's order.
    struct StyleEnumerator : mrt::Object
    {
        mrt::DictionaryObject* dictionary;
        int32_t slot;
        int32_t version;
        static const mrt::ClassDef kClassDef;
        static bool MoveNext(StyleEnumerator* self);
        static mrt::Object* get_Current(StyleEnumerator* self);
    };

    mrt::Object* m_Font;  // Font
    GUIStyle* m_Styles[kBuiltinCount];
    mrt::ArrayOf<GUIStyle*>* m_CustomStyles;
    GUISettings* m_Settings;
    mrt::DictionaryObject* styles;  // not serialized; null until built

    struct Statics
    {
        GUIStyle* ms_Error;
        SkinChangedDelegate* m_SkinChanged;
        GUISkin* current;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // new GUISkin(): new settings, the scriptable object's native side, one
    // null custom style.
    static GUISkin* New();
    static void Construct(GUISkin* self);

    static void OnEnable(GUISkin* self);
    // Logs "custom styles is null" when there are none, then rebuilds the cache.
    static void Apply(GUISkin* self);
    static mrt::Object* get_font(GUISkin* self) { return self->m_Font; }
    static void set_font(GUISkin* self, mrt::Object* value);
    static GUIStyle* GetBuiltin(GUISkin* self, Builtin which) { return self->m_Styles[which]; }
    // Stores the style and applies.
    static void SetBuiltin(GUISkin* self, Builtin which, GUIStyle* value);
    static GUIStyle* get_box(GUISkin* self) { return self->m_Styles[kBox]; }
    static GUIStyle* get_button(GUISkin* self) { return self->m_Styles[kButton]; }
    static GUIStyle* get_label(GUISkin* self) { return self->m_Styles[kLabel]; }
    static GUIStyle* get_window(GUISkin* self) { return self->m_Styles[kWindow]; }
    static mrt::ArrayOf<GUIStyle*>* get_customStyles(GUISkin* self) { return self->m_CustomStyles; }
    static void set_customStyles(GUISkin* self, mrt::ArrayOf<GUIStyle*>* value);
    static GUISettings* get_settings(GUISkin* self) { return self->m_Settings; }
    // The style lookups that fail return, made on first use.
    static GUIStyle* get_error();

    static void BuildStyleCache(GUISkin* self);
    // Null (with the error "GUISkin is NULL") for a null or destroyed skin,
    // null for an unknown name.
    static GUIStyle* FindStyle(GUISkin* self, mrt::String* styleName);
    // The found style, else a warning naming the style, the skin and the
    // current event's type, and the error style.
    static GUIStyle* GetStyle(GUISkin* self, mrt::String* styleName);
    static StyleEnumerator* GetEnumerator(GUISkin* self);
    // This skin becomes current: its font the styles' default, then the
    // skin-changed delegate.
    static void MakeCurrent(GUISkin* self);
};
}

#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// The automatic GUI layout: on the Layout event GUI code records a tree of
// entries per GUI owner (and per window); at its end two passes per axis
// give every entry its rectangle: sizes and stretch weights bottom-up
// (CalcWidth, CalcHeight), positions and sizes top-down (SetHorizontal,
// SetVertical). Every other event finds the tree of the last Layout event
// by the owner's ID and allocates nothing. Main thread only.
//
// The passes are virtual: the three classes here are dispatched directly,
// a class deriving from them through the runtime's slots.
namespace OrvexEngine
{
struct GUIStyle;
struct RectOffset;
struct GenericStack;

struct GUILayoutOption : mrt::Object
{
    enum Type : int32_t
    {
        fixedWidth = 0,
        fixedHeight = 1,
        minWidth = 2,
        maxWidth = 3,
        minHeight = 4,
        maxHeight = 5,
        stretchWidth = 6,
        stretchHeight = 7,
        alignStart = 8,
        alignMiddle = 9,
        alignEnd = 10,
        alignJustify = 11,
        equalSize = 12,
        spacing = 13,
    };
    Type type;
    mrt::Object* value;  // a boxed float for sizes, a boxed int for stretch and spacing
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kTypeClass;

    static GUILayoutOption* New(Type type, mrt::Object* value);
};

struct GUILayout
{
    static const mrt::ClassDef kClassDef;
    static GUILayoutOption* Width(float width);
    static GUILayoutOption* Height(float height);
};

struct GUILayoutEntry : mrt::Object
{
    float minWidth, maxWidth, minHeight, maxHeight;
    Rect rect;
    int32_t stretchWidth, stretchHeight;
    GUIStyle* m_Style;

    struct Statics
    {
        Rect kDummyRect;
        int32_t indent;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    static GUILayoutEntry* New(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle* style);
    // The constructor's steps on an object already made (derived classes).
    static void Construct(GUILayoutEntry* self, float minWidth, float maxWidth, float minHeight, float maxHeight,
                          GUIStyle* style);

    static GUIStyle* get_style(GUILayoutEntry* self) { return self->m_Style; }
    // Stores the style, then applies its settings through the slot.
    static void set_style(GUILayoutEntry* self, GUIStyle* value);

    // Through the slots.
    static RectOffset* get_margin(GUILayoutEntry* self);
    static void CalcWidth(GUILayoutEntry* self);
    static void CalcHeight(GUILayoutEntry* self);
    static void SetHorizontal(GUILayoutEntry* self, float x, float width);
    static void SetVertical(GUILayoutEntry* self, float y, float height);
    static void ApplyStyleSettings(GUILayoutEntry* self, GUIStyle* style);
    static void ApplyOptions(GUILayoutEntry* self, mrt::ArrayOf<GUILayoutOption*>* options);
    static mrt::String* ToString(GUILayoutEntry* self);

    // This class's own bodies.
    static RectOffset* Own_get_margin(GUILayoutEntry* self);
    static void Own_CalcWidth(GUILayoutEntry*) {}
    static void Own_CalcHeight(GUILayoutEntry*) {}
    static void Own_SetHorizontal(GUILayoutEntry* self, float x, float width);
    static void Own_SetVertical(GUILayoutEntry* self, float y, float height);
    static void Own_ApplyStyleSettings(GUILayoutEntry* self, GUIStyle* style);
    static void Own_ApplyOptions(GUILayoutEntry* self, mrt::ArrayOf<GUILayoutOption*>* options);
    static mrt::String* Own_ToString(GUILayoutEntry* self);
};

struct GUILayoutGroup : GUILayoutEntry
{
    mrt::ListObject* entries;  // List<GUILayoutEntry>
    bool isVertical;
    bool resetCoords;
    float spacing;
    bool sameSize;
    bool isWindow;
    int32_t windowID;
    int32_t cursor;
    int32_t stretchableCountX, stretchableCountY;
    bool userSpecifiedWidth, userSpecifiedHeight;
    float childMinWidth, childMaxWidth, childMinHeight, childMaxHeight;
    RectOffset* m_Margin;
    static const mrt::ClassDef kClassDef;

    static GUILayoutGroup* New();
    static void Construct(GUILayoutGroup* self);
    static void ResetCursor(GUILayoutGroup* self) { self->cursor = 0; }
    // An addition of ours: appends an entry (the public API has no way to
    // add one; tests and benchmarks build trees with it).
    static void Add(GUILayoutGroup* self, GUILayoutEntry* entry);

    static RectOffset* Own_get_margin(GUILayoutGroup* self) { return self->m_Margin; }
    static void Own_CalcWidth(GUILayoutGroup* self);
    static void Own_CalcHeight(GUILayoutGroup* self);
    static void Own_SetHorizontal(GUILayoutGroup* self, float x, float width);
    static void Own_SetVertical(GUILayoutGroup* self, float y, float height);
    static void Own_ApplyStyleSettings(GUILayoutGroup* self, GUIStyle* style);
    static void Own_ApplyOptions(GUILayoutGroup* self, mrt::ArrayOf<GUILayoutOption*>* options);
    static mrt::String* Own_ToString(GUILayoutGroup* self);
};

struct GUIScrollGroup : GUILayoutGroup
{
    float calcMinWidth, calcMaxWidth, calcMinHeight, calcMaxHeight;
    float clientWidth, clientHeight;
    bool allowHorizontalScroll, allowVerticalScroll;
    bool needsHorizontalScrollbar, needsVerticalScrollbar;
    GUIStyle* horizontalScrollbar;
    GUIStyle* verticalScrollbar;
    static const mrt::ClassDef kClassDef;

    static GUIScrollGroup* New();
    static void Own_CalcWidth(GUIScrollGroup* self);
    static void Own_CalcHeight(GUIScrollGroup* self);
    static void Own_SetHorizontal(GUIScrollGroup* self, float x, float width);
    static void Own_SetVertical(GUIScrollGroup* self, float y, float height);
};

struct GUILayoutUtility
{
    struct LayoutCache : mrt::Object
    {
        GUILayoutGroup* topLevel;
        GenericStack* layoutGroups;
        GUILayoutGroup* windows;
        static const mrt::ClassDef kClassDef;
        static LayoutCache* New();
    };
    struct Statics
    {
        mrt::DictionaryObject* storedLayouts;  // Int32 to LayoutCache
        mrt::DictionaryObject* storedWindows;
        LayoutCache* current;
        Rect kDummyRect;
        GUIStyle* s_SpaceStyle;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    static LayoutCache* SelectIDList(int32_t instanceID, bool isWindow);
    static void Begin(int32_t instanceID);
    static void BeginWindow(int32_t windowID, GUIStyle* style, mrt::ArrayOf<GUILayoutOption*>* options);
    static void Layout();
    static void LayoutFromEditorWindow();
    static void LayoutFreeGroup(GUILayoutGroup* toplevel);
    static void LayoutSingleGroup(GUILayoutGroup* i);
    static GUIStyle* get_spaceStyle();
    static Rect Internal_GetWindowRect(int32_t windowID);
    static void Internal_MoveWindow(int32_t windowID, Rect r);
};
}

/*
 * Computes the rectangles of automatically laid out controls from a tree of entries and groups. A
 * pass runs four steps in a fixed order, CalcWidth, SetHorizontal, CalcHeight and SetVertical:
 * sizes are gathered from the children up, then positions are handed down, and the height step may
 * depend on the width just given. The public entry methods choose by exact class between the Own_
 * functions here and a script override called through the runtime. GUILayoutUtility keeps one tree
 * per owner ID, builds it on the Layout event and reuses it for the events that follow, with the
 * tree in use reachable through its static current.
 */
#include "Scripting/OrvexEngine/GUI/GUILayout.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/SmallTypes.h"

namespace OrvexEngine
{
namespace
{
// Mathf's forms, as the passes specify them.
inline float Max(float a, float b)
{
    // A comparison with NaN is false, so a NaN in either argument gives b. The order of the
    // arguments therefore matters to callers: CalcSize passes the running maximum as b, and a
    // child with a NaN size leaves it unchanged.
    return a > b ? a : b;
}
inline int32_t IntMax(int32_t a, int32_t b)
{
    return a > b ? a : b;
}
inline int32_t IntMin(int32_t a, int32_t b)
{
    return a < b ? a : b;
}
inline float Min(float a, float b)
{
    return a < b ? a : b;
}
inline float Clamp(float v, float lo, float hi)
{
    // The lower bound is tested first. With crossed bounds the result depends on the value:
    // Clamp(50, 100, 0) gives 100, while Clamp(150, 100, 0) gives 0.
    return v < lo ? lo : (v > hi ? hi : v);
}
inline float Lerp(float a, float b, float t)
{
    return (b - a) * Clamp(t, 0.0f, 1.0f) + a;
}


// The unboxed value of an option, with the runtime's errors.
template<class T>
T OptionValue(GUILayoutOption* option, const mrt::ClassDef* expected)
{
    // The class must match exactly, with no numeric conversion: a width boxed as Int32 raises
    // InvalidCastException although its number would fit a float.
    mrt::Object* value = NotNull(NotNull(option)->value);
    if (value->klass != expected)
        mrt::RaiseByName("System", "InvalidCastException", "Specified cast is not valid.");
    return *static_cast<T*>(mrt::Unbox(value));
}

// A boxed Int32 key on the stack: looking an ID up allocates nothing.
struct StackBoxedInt
{
    // The header followed directly by the value imitates the layout of a boxed Int32, so the two
    // members must stay in this order. The object dies with its scope, so it may serve a lookup
    // but must not be stored as a key; SelectIDList boxes the ID on the heap before it inserts.
    mrt::Object header;
    int32_t value;
    explicit StackBoxedInt(int32_t v) : header{&mrt::kInt32Class, nullptr}, value(v) {}
    mrt::Object* Get() { return &header; }
};

// ---- dispatch through the slots

enum Slot
{
    // These values index kEntryMethods, so a slot added or moved here needs the same change at the
    // head of that table.
    kSlotMargin,
    kSlotCalcWidth,
    kSlotCalcHeight,
    kSlotSetHorizontal,
    kSlotSetVertical,
    kSlotApplyStyleSettings,
    kSlotApplyOptions,
    kSlotToString,
    kSlotCount
};
enum Kind
{
    // Stands for a class that is none of the three built in ones, even when it derives from one of
    // them.
    kDerived,
    kEntry,
    kGroup,
    kScroll
};
inline Kind KindOf(GUILayoutEntry* self)
{
    // Compares the exact class and not the ancestry. A script class deriving from GUILayoutGroup
    // must come out as kDerived, because the direct call to an Own_ function would pass its
    // overrides by.
    const mrt::ClassDef* klass = NotNull(self)->klass;
    if (klass == &GUILayoutGroup::kClassDef)
        return kGroup;
    if (klass == &GUIScrollGroup::kClassDef)
        return kScroll;
    if (klass == &GUILayoutEntry::kClassDef)
        return kEntry;
    return kDerived;
}
extern const mrt::MethodDef kEntryMethods[];

// A class deriving from ours: its override through the runtime.
mrt::Object* InvokeSlot(GUILayoutEntry* self, Slot slot, void** arguments)
{
    // The table binds the Own_ functions and not the dispatching methods. A derived class that
    // leaves a slot alone therefore resolves to an inherited Own_ function, and the call does not
    // come back here in a loop.
    const mrt::MethodDef* method = mrt::ObjectGetVirtualMethod(self, &kEntryMethods[slot]);
    mrt::Object* exception = nullptr;
    mrt::Object* result = mrt::Invoke(method, self, arguments, &exception);
    // The exception of the override is raised again in the caller, so a layout error in script
    // code ends the pass as one raised natively would.
    if (exception != nullptr)
        mrt::Raise(exception);
    return result;
}

GUIStyle* SpaceStyle()
{
    // The size passes recognize a space by comparing its style pointer with this one, so it must
    // be the same object for every entry of a tree.
    return GUILayoutUtility::get_spaceStyle();
}
GUILayoutEntry* EntryAt(mrt::ListObject* list, int32_t index)
{
    // The index is not checked here. Callers take their bound from EntryCount, which also tests
    // the list for null, so it has to run first.
    return NotNull(reinterpret_cast<GUILayoutEntry**>(mrt::ArrayData(list->_items))[index]);
}
int32_t EntryCount(mrt::ListObject* list)
{
    return NotNull(list)->_size;
}
bool IsNone(GUIStyle* style)
{
    // Identity decides, not content: a separate style with no padding and no margins still counts
    // as a style, and its group then keeps its children's margins inside.
    return style == GUIStyle::get_none();
}

void ClearStack(mrt::StackObject* stack)
{
    // The slots are nulled so that the array does not keep the groups of the previous tree
    // reachable; the array itself stays for the next pushes. The version is raised as for any
    // change of the stack, which is how an enumerator notices one.
    mrt::Object** items = reinterpret_cast<mrt::Object**>(mrt::ArrayData(stack->_array));
    for (int32_t i = 0; i < stack->_size; ++i)
        items[i] = nullptr;
    stack->_size = 0;
    ++stack->_version;
}
}

// ---- GUILayoutOption and GUILayout

GUILayoutOption* GUILayoutOption::New(Type type, mrt::Object* value)
{
    GUILayoutOption* self = static_cast<GUILayoutOption*>(mrt::ObjectNew(&kClassDef));
    self->type = type;
    self->value = value;
    return self;
}
GUILayoutOption* GUILayout::Width(float width)
{
    // Boxed as Single because Own_ApplyOptions unboxes this option type as exactly that class.
    return GUILayoutOption::New(GUILayoutOption::fixedWidth, mrt::Box(&mrt::kSingleClass, &width));
}
GUILayoutOption* GUILayout::Height(float height)
{
    return GUILayoutOption::New(GUILayoutOption::fixedHeight, mrt::Box(&mrt::kSingleClass, &height));
}

// ---- GUILayoutEntry

GUILayoutEntry::Statics& GUILayoutEntry::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

GUILayoutEntry* GUILayoutEntry::New(float minWidth, float maxWidth, float minHeight, float maxHeight, GUIStyle* style)
{
    GUILayoutEntry* self = static_cast<GUILayoutEntry*>(mrt::ObjectNew(&kClassDef));
    Construct(self, minWidth, maxWidth, minHeight, maxHeight, style);
    return self;
}

// Works on an object already allocated, which lets New, the script constructor and GUILayoutGroup
// share it. A null style becomes the none style, so m_Style is set once this returns.
void GUILayoutEntry::Construct(GUILayoutEntry* self, float minWidth, float maxWidth, float minHeight, float maxHeight,
                               GUIStyle* style)
{
    self->rect = Rect{0, 0, 0, 0};
    self->m_Style = GUIStyle::get_none();
    self->minWidth = minWidth;
    self->maxWidth = maxWidth;
    self->minHeight = minHeight;
    self->maxHeight = maxHeight;
    // This dispatches on the real class while the object is still being built. Whatever a derived
    // ApplyStyleSettings touches has to exist by now, which is why a group makes its margin object
    // before it calls Construct.
    set_style(self, style != nullptr ? style : GUIStyle::get_none());
}

void GUILayoutEntry::set_style(GUILayoutEntry* self, GUIStyle* value)
{
    // Stored before the dispatch, so an override of ApplyStyleSettings already sees the new style
    // in m_Style.
    self->m_Style = value;
    ApplyStyleSettings(self, value);
}

// A plain entry answers with the margin of its style, a group with an object of its own, because a
// group without a style takes on margins that CalcSize works out from its children.
RectOffset* GUILayoutEntry::get_margin(GUILayoutEntry* self)
{
    switch (KindOf(self))
    {
        case kEntry:
            return Own_get_margin(self);
        case kGroup:
        case kScroll:
            return static_cast<GUILayoutGroup*>(self)->m_Margin;
        default:
            return static_cast<RectOffset*>(InvokeSlot(self, kSlotMargin, nullptr));
    }
}
void GUILayoutEntry::CalcWidth(GUILayoutEntry* self)
{
    switch (KindOf(self))
    {
        case kEntry:
            // A plain entry has nothing to compute: its minimum and maximum come from its
            // constructor and its options.
            return;
        case kGroup:
            return GUILayoutGroup::Own_CalcWidth(static_cast<GUILayoutGroup*>(self));
        case kScroll:
            return GUIScrollGroup::Own_CalcWidth(static_cast<GUIScrollGroup*>(self));
        default:
            InvokeSlot(self, kSlotCalcWidth, nullptr);
    }
}
void GUILayoutEntry::CalcHeight(GUILayoutEntry* self)
{
    switch (KindOf(self))
    {
        case kEntry:
            return;
        case kGroup:
            return GUILayoutGroup::Own_CalcHeight(static_cast<GUILayoutGroup*>(self));
        case kScroll:
            return GUIScrollGroup::Own_CalcHeight(static_cast<GUIScrollGroup*>(self));
        default:
            InvokeSlot(self, kSlotCalcHeight, nullptr);
    }
}
void GUILayoutEntry::SetHorizontal(GUILayoutEntry* self, float x, float width)
{
    switch (KindOf(self))
    {
        case kEntry:
            return Own_SetHorizontal(self, x, width);
        case kGroup:
            return GUILayoutGroup::Own_SetHorizontal(static_cast<GUILayoutGroup*>(self), x, width);
        case kScroll:
            return GUIScrollGroup::Own_SetHorizontal(static_cast<GUIScrollGroup*>(self), x, width);
        default:
        {
            // The runtime takes value arguments by address and object references as they are, so
            // the floats here are passed as pointers while the style and the options array below
            // go in directly.
            void* arguments[] = {&x, &width};
            InvokeSlot(self, kSlotSetHorizontal, arguments);
        }
    }
}
void GUILayoutEntry::SetVertical(GUILayoutEntry* self, float y, float height)
{
    switch (KindOf(self))
    {
        case kEntry:
            return Own_SetVertical(self, y, height);
        case kGroup:
            return GUILayoutGroup::Own_SetVertical(static_cast<GUILayoutGroup*>(self), y, height);
        case kScroll:
            return GUIScrollGroup::Own_SetVertical(static_cast<GUIScrollGroup*>(self), y, height);
        default:
        {
            void* arguments[] = {&y, &height};
            InvokeSlot(self, kSlotSetVertical, arguments);
        }
    }
}
void GUILayoutEntry::ApplyStyleSettings(GUILayoutEntry* self, GUIStyle* style)
{
    switch (KindOf(self))
    {
        case kEntry:
            return Own_ApplyStyleSettings(self, style);
        case kGroup:
        case kScroll:
            return GUILayoutGroup::Own_ApplyStyleSettings(static_cast<GUILayoutGroup*>(self), style);
        default:
        {
            void* arguments[] = {style};
            InvokeSlot(self, kSlotApplyStyleSettings, arguments);
        }
    }
}
void GUILayoutEntry::ApplyOptions(GUILayoutEntry* self, mrt::ArrayOf<GUILayoutOption*>* options)
{
    switch (KindOf(self))
    {
        case kEntry:
            return Own_ApplyOptions(self, options);
        case kGroup:
        case kScroll:
            return GUILayoutGroup::Own_ApplyOptions(static_cast<GUILayoutGroup*>(self), options);
        default:
        {
            void* arguments[] = {options};
            InvokeSlot(self, kSlotApplyOptions, arguments);
        }
    }
}
mrt::String* GUILayoutEntry::ToString(GUILayoutEntry* self)
{
    switch (KindOf(self))
    {
        case kEntry:
            return Own_ToString(self);
        case kGroup:
        case kScroll:
            return GUILayoutGroup::Own_ToString(static_cast<GUILayoutGroup*>(self));
        default:
            return static_cast<mrt::String*>(InvokeSlot(self, kSlotToString, nullptr));
    }
}

RectOffset* GUILayoutEntry::Own_get_margin(GUILayoutEntry* self)
{
    return GUIStyle::get_margin(NotNull(self->m_Style));
}
void GUILayoutEntry::Own_SetHorizontal(GUILayoutEntry* self, float x, float width)
{
    self->rect.m_XMin = x;
    self->rect.m_Width = width;
}
void GUILayoutEntry::Own_SetVertical(GUILayoutEntry* self, float y, float height)
{
    self->rect.m_YMin = y;
    self->rect.m_Height = height;
}
void GUILayoutEntry::Own_ApplyStyleSettings(GUILayoutEntry* self, GUIStyle* style)
{
    NotNull(style);
    // A fixed size of 0 means that the style sets none. With any other value the entry must not
    // grow, so the stretch flag of the style is ignored.
    self->stretchWidth = GUIStyle::get_fixedWidth(style) == 0 && GUIStyle::get_stretchWidth(style) ? 1 : 0;
    self->stretchHeight = GUIStyle::get_fixedHeight(style) == 0 && GUIStyle::get_stretchHeight(style) ? 1 : 0;
    self->m_Style = style;
}
// Options apply in array order and a later one wins. Types without a case here, spacing among
// them, are passed over; a group reads spacing in its own override. A null array changes nothing,
// but a null element inside it is an error.
void GUILayoutEntry::Own_ApplyOptions(GUILayoutEntry* self, mrt::ArrayOf<GUILayoutOption*>* options)
{
    if (options == nullptr)
        return;
    const uint32_t count = mrt::ArrayLength(options);
    GUILayoutOption** items = reinterpret_cast<GUILayoutOption**>(mrt::ArrayData(options));
    for (uint32_t i = 0; i < count; ++i)
    {
        GUILayoutOption* option = NotNull(items[i]);
        switch (option->type)
        {
            case GUILayoutOption::fixedWidth:
                // Minimum and maximum meet, so interpolation leaves the size alone, and the
                // cleared stretch keeps spare room away from it.
                self->minWidth = self->maxWidth = OptionValue<float>(option, &mrt::kSingleClass);
                self->stretchWidth = 0;
                break;
            case GUILayoutOption::fixedHeight:
                self->minHeight = self->maxHeight = OptionValue<float>(option, &mrt::kSingleClass);
                self->stretchHeight = 0;
                break;
            case GUILayoutOption::minWidth:
            {
                const float v = OptionValue<float>(option, &mrt::kSingleClass);
                self->minWidth = v;
                // The new bound pushes the other one along: with a maximum of 30, a minimum of 50
                // makes both 50. A group starts with a maximum of 0, so a positive minimum alone
                // also sets its maximum, and CalcSize then treats it as a group with a maximum.
                if (v > self->maxWidth)
                    self->maxWidth = v;
                break;
            }
            case GUILayoutOption::maxWidth:
            {
                const float v = OptionValue<float>(option, &mrt::kSingleClass);
                self->maxWidth = v;
                // Here the minimum gives way: with a minimum of 60, a maximum of 40 makes both 40.
                // Unlike a minimum, a maximum also turns stretching off, since spare room would
                // carry the entry past it.
                if (v < self->minWidth)
                    self->minWidth = v;
                self->stretchWidth = 0;
                break;
            }
            case GUILayoutOption::minHeight:
            {
                const float v = OptionValue<float>(option, &mrt::kSingleClass);
                self->minHeight = v;
                if (v > self->maxHeight)
                    self->maxHeight = v;
                break;
            }
            case GUILayoutOption::maxHeight:
            {
                const float v = OptionValue<float>(option, &mrt::kSingleClass);
                self->maxHeight = v;
                if (v < self->minHeight)
                    self->minHeight = v;
                self->stretchHeight = 0;
                break;
            }
            case GUILayoutOption::stretchWidth:
                // This is a weight and not just a flag: SetAlong multiplies the spare room by it,
                // so an entry with 2 gets twice what an entry with 1 gets.
                self->stretchWidth = OptionValue<int32_t>(option, &mrt::kInt32Class);
                break;
            case GUILayoutOption::stretchHeight:
                self->stretchHeight = OptionValue<int32_t>(option, &mrt::kInt32Class);
                break;
            default:
                break;
        }
    }
    // Catches bounds that were crossed before the options ran, for instance by the constructor. A
    // maximum of 0 is left alone because it means that no maximum is set, which CalcSize tests
    // for.
    if (self->maxWidth != 0 && self->maxWidth < self->minWidth)
        self->maxWidth = self->minWidth;
    if (self->maxHeight != 0 && self->maxHeight < self->minHeight)
        self->maxHeight = self->minHeight;
}

mrt::String* GUILayoutEntry::Own_ToString(GUILayoutEntry* self)
{
    // A negative indent converted to size_t would ask for an enormous string, hence the floor at
    // 0.
    const std::string prefix(size_t(IntMax(GetStatics().indent, 0)), ' ');
    std::string styleName = "NULL";
    if (self->m_Style != nullptr)
    {
        mrt::String* name = GUIStyle::get_name(self->m_Style);
        styleName = name != nullptr ? mrt::StringToUtf8(name) : std::string();
    }
    const std::string typeName = mrt::TypeGetName(mrt::TypeRef{self->klass, 0});
    // The arguments are numbered against their order: the type name is passed second but printed
    // first. A plus sign after a size range marks an entry that stretches on that axis.
    std::string text = prefix + mrt::Format("{1}-{0} (x:{2}-{3}, y:{4}-{5})", styleName, typeName, self->rect.x(),
                                            self->rect.xMax(), self->rect.y(), self->rect.yMax());
    text += "   -   W: " + mrt::FloatToText(self->minWidth) + "-" + mrt::FloatToText(self->maxWidth) +
            (self->stretchWidth != 0 ? "+" : "") + ", H: " + mrt::FloatToText(self->minHeight) + "-" +
            mrt::FloatToText(self->maxHeight) + (self->stretchHeight != 0 ? "+" : "");
    return mrt::StringNewLength(text.data(), text.size());
}

// ---- GUILayoutGroup

GUILayoutGroup* GUILayoutGroup::New()
{
    GUILayoutGroup* self = static_cast<GUILayoutGroup*>(mrt::ObjectNew(&kClassDef));
    Construct(self);
    return self;
}

void GUILayoutGroup::Construct(GUILayoutGroup* self)
{
    // The list and the margin object have to exist before the base Construct at the end, because
    // its set_style reaches Own_ApplyStyleSettings, which writes into m_Margin.
    self->entries = mrt::ListNew(&GUILayoutEntry::kClassDef);
    self->isVertical = true;
    self->resetCoords = false;
    self->spacing = 0;
    self->sameSize = true;
    self->isWindow = false;
    // The value -1 marks a group that belongs to no window. Layout tests the top level for it to
    // choose between the screen and the window's own bounds.
    self->windowID = -1;
    self->cursor = 0;
    // These starting values last only while the group is empty, since CalcSize returns before it
    // resets them when there are no children.
    self->stretchableCountX = self->stretchableCountY = 100;
    self->userSpecifiedWidth = self->userSpecifiedHeight = false;
    self->childMinWidth = self->childMaxWidth = self->childMinHeight = self->childMaxHeight = 100.0f;
    self->m_Margin = RectOffset::New();
    GUILayoutEntry::Construct(self, 0, 0, 0, 0, GUIStyle::get_none());
}

void GUILayoutGroup::Add(GUILayoutGroup* self, GUILayoutEntry* entry)
{
    mrt::ListAdd(self->entries, entry);
}

void GUILayoutGroup::Own_ApplyStyleSettings(GUILayoutGroup* self, GUIStyle* style)
{
    GUILayoutEntry::Own_ApplyStyleSettings(self, style);
    RectOffset* margin = GUIStyle::get_margin(style);
    // The four numbers are copied rather than the style's margin object taken over. CalcSize later
    // writes the children's margins into m_Margin, and those writes must land on an object that
    // belongs to this group alone.
    RectOffset::set_left(self->m_Margin, RectOffset::get_left(margin));
    RectOffset::set_right(self->m_Margin, RectOffset::get_right(margin));
    RectOffset::set_top(self->m_Margin, RectOffset::get_top(margin));
    RectOffset::set_bottom(self->m_Margin, RectOffset::get_bottom(margin));
}

void GUILayoutGroup::Own_ApplyOptions(GUILayoutGroup* self, mrt::ArrayOf<GUILayoutOption*>* options)
{
    if (options == nullptr)
        return;
    // The shared part runs first and settles the bounds; the loop below adds only what a group has
    // beyond an entry. A derived class is unaffected by the direct call, as it got here through
    // its own slot.
    GUILayoutEntry::Own_ApplyOptions(self, options);
    const uint32_t count = mrt::ArrayLength(options);
    GUILayoutOption** items = reinterpret_cast<GUILayoutOption**>(mrt::ArrayData(options));
    for (uint32_t i = 0; i < count; ++i)
    {
        GUILayoutOption* option = NotNull(items[i]);
        switch (option->type)
        {
            // A width option marks the height flag and a height option the
            // width flag, as the engine always has.
            case GUILayoutOption::fixedWidth:
            case GUILayoutOption::minWidth:
            case GUILayoutOption::maxWidth:
                // The flag makes CalcSize keep the children's outer margins inside the group as
                // padding, even for a group without a style, instead of passing them up to its
                // parent.
                self->userSpecifiedHeight = true;
                break;
            case GUILayoutOption::fixedHeight:
            case GUILayoutOption::minHeight:
            case GUILayoutOption::maxHeight:
                self->userSpecifiedWidth = true;
                break;
            case GUILayoutOption::spacing:
                // Spacing is the one group option read here, and it must be boxed as Int32
                // although the field is a float.
                self->spacing = float(OptionValue<int32_t>(option, &mrt::kInt32Class));
                break;
            default:
                break;
        }
    }
}

namespace
{
// The axis-independent halves of the passes. A group's extents along its
// own axis add up (with the larger of two touching margins between
// neighbours); across it they combine by maximum.
struct Axis
{
    // Pointers to members let one size pass and one pair of position passes serve both axes. Lead
    // stands for left or top and trail for right or bottom.
    float GUILayoutEntry::*min;
    float GUILayoutEntry::*max;
    int32_t GUILayoutEntry::*stretch;
    float GUILayoutGroup::*childMin;
    float GUILayoutGroup::*childMax;
    int32_t GUILayoutGroup::*stretchableCount;
    bool GUILayoutGroup::*userSpecified;
    int32_t (*lead)(RectOffset*);
    int32_t (*trail)(RectOffset*);
    void (*setLead)(RectOffset*, int32_t);
    void (*setTrail)(RectOffset*, int32_t);
    int32_t (*both)(RectOffset*);
    float (*fixed)(GUIStyle*);
    bool (*styleStretch)(GUIStyle*);
    // Points at the dispatching method, so a nested group, a scroll group or a script class each
    // run their own size step.
    void (*calc)(GUILayoutEntry*);
};
// The initializers are matched to the members of Axis by position. Neighbours such as minimum and
// maximum, or lead and trail, have the same type, so a swapped pair would still compile.
const Axis kHorizontal = {&GUILayoutEntry::minWidth,           &GUILayoutEntry::maxWidth,
                          &GUILayoutEntry::stretchWidth,       &GUILayoutGroup::childMinWidth,
                          &GUILayoutGroup::childMaxWidth,      &GUILayoutGroup::stretchableCountX,
                          &GUILayoutGroup::userSpecifiedWidth, &RectOffset::get_left,
                          &RectOffset::get_right,              &RectOffset::set_left,
                          &RectOffset::set_right,              &RectOffset::get_horizontal,
                          &GUIStyle::get_fixedWidth,           &GUIStyle::get_stretchWidth,
                          &GUILayoutEntry::CalcWidth};
const Axis kVertical = {&GUILayoutEntry::minHeight,           &GUILayoutEntry::maxHeight,
                        &GUILayoutEntry::stretchHeight,       &GUILayoutGroup::childMinHeight,
                        &GUILayoutGroup::childMaxHeight,      &GUILayoutGroup::stretchableCountY,
                        &GUILayoutGroup::userSpecifiedHeight, &RectOffset::get_top,
                        &RectOffset::get_bottom,              &RectOffset::set_top,
                        &RectOffset::set_bottom,              &RectOffset::get_vertical,
                        &GUIStyle::get_fixedHeight,           &GUIStyle::get_stretchHeight,
                        &GUILayoutEntry::CalcHeight};

// One size pass along axis; along is whether the group's children follow
// each other on that axis. Across the axis, widths add their margins but
// heights do not (the engine's rule).
void CalcSize(GUILayoutGroup* self, const Axis& a, bool along, bool acrossAddsMargins)
{
    GUIStyle* style = NotNull(self->m_Style);
    RectOffset* padding = GUIStyle::get_padding(style);
    const int32_t count = EntryCount(self->entries);
    if (count == 0)
    {
        // A group without children takes just its padding: 4 on the left and 6 on the right give
        // 10 as both minimum and maximum. Its stretch value is left as the style and the options
        // set it.
        self->*a.min = self->*a.max = float(a.both(padding));
        return;
    }
    self->*a.childMin = self->*a.childMax = 0;
    self->*a.stretchableCount = 0;
    GUIStyle* space = SpaceStyle();
    bool first = true;
    int32_t lead = 0, trail = 0;
    if (along)
    {
        // Carries the trailing margin of the last entry that was not a space. A space does not
        // touch it, so the margins on its two sides are still compared with each other.
        int32_t lastMargin = 0;
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = EntryAt(self->entries, i);
            a.calc(child);
            RectOffset* m = GUILayoutEntry::get_margin(child);
            if (child->m_Style != space)
            {
                // Touching margins overlap and the larger one counts. With spacing 2, minimums 50
                // and 30, a right margin of 4 and a left margin of 6, the sum is 50 + 2, then 30 +
                // 2 + 6, less the last spacing: 88. The first margin is left out here because it
                // becomes the lead of the group.
                const float gap = first ? 0.0f : float(IntMax(lastMargin, a.lead(m)));
                self->*a.childMin += child->*a.min + self->spacing + gap;
                self->*a.childMax += child->*a.max + self->spacing + gap;
                lastMargin = a.trail(m);
                first = false;
            }
            else
            {
                // A space adds its bare size, with no spacing and no margin of its own.
                self->*a.childMin += child->*a.min;
                self->*a.childMax += child->*a.max;
            }
            self->*a.stretchableCount += child->*a.stretch;
        }
        // The loop added a spacing after every child with a style, but spacing belongs only
        // between children, so one is taken off again.
        self->*a.childMin -= self->spacing;
        self->*a.childMax -= self->spacing;
        lead = a.lead(GUILayoutEntry::get_margin(EntryAt(self->entries, 0)));
        trail = lastMargin;
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = EntryAt(self->entries, i);
            a.calc(child);
            RectOffset* m = GUILayoutEntry::get_margin(child);
            if (child->m_Style != space)
            {
                // The first child seeds both values. Starting the minimum from 0 instead would
                // hide the margins, since no positive margin could ever be smaller.
                if (first)
                {
                    lead = a.lead(m);
                    trail = a.trail(m);
                    first = false;
                }
                else
                {
                    // The smallest margin on each side is the one that reaches furthest out, so it
                    // becomes the margin of the whole group.
                    lead = IntMin(a.lead(m), lead);
                    trail = IntMin(a.trail(m), trail);
                }
                const float extra = acrossAddsMargins ? float(a.both(m)) : 0.0f;
                self->*a.childMin = Max(child->*a.min + extra, self->*a.childMin);
                self->*a.childMax = Max(child->*a.max + extra, self->*a.childMax);
            }
            self->*a.stretchableCount += child->*a.stretch;
        }
        if (acrossAddsMargins)
        {
            // Takes the outer margins off again, as they are counted as padding or passed up
            // below. Children of 100 with margins 4 and 4, and of 80 with margins 10 and 10,
            // measure 108 and 100 with them; the group keeps 108 - 8 = 100.
            self->*a.childMin -= float(lead + trail);
            self->*a.childMax -= float(lead + trail);
        }
    }
    float leadPad = 0, trailPad = 0;
    if (!IsNone(style) || self->*a.userSpecified)
    {
        // Padding and the outermost child margin overlap instead of adding up: a padding of 10
        // with a child margin of 4 gives 10, and a padding of 2 gives 4.
        leadPad = float(IntMax(a.lead(padding), lead));
        trailPad = float(IntMax(a.trail(padding), trail));
    }
    else
    {
        // A group without a style passes its children's outer margins up.
        a.setLead(self->m_Margin, lead);
        a.setTrail(self->m_Margin, trail);
    }
    // A minimum set by an option is a floor only, so larger contents still raise it.
    self->*a.min = Max(self->*a.min, self->*a.childMin + leadPad + trailPad);
    // A maximum of 0 means that none was set, and the group then takes its maximum and its
    // willingness to stretch from the children. Because the result is stored in the same field, a
    // second pass over the group finds a maximum and clears the stretch, unless the caller zeroes
    // it first as the scroll group does.
    if (self->*a.max == 0)
    {
        self->*a.stretch += self->*a.stretchableCount + (a.styleStretch(style) ? 1 : 0);
        self->*a.max = self->*a.childMax + leadPad + trailPad;
    }
    else
    {
        // A maximum from an option forbids growth, whatever the children would accept.
        self->*a.stretch = 0;
    }
    self->*a.max = Max(self->*a.max, self->*a.min);
    const float fixed = a.fixed(style);
    // A fixed size in the style has the last word over children and options alike, so this must
    // stay after all other sizing.
    if (fixed != 0)
    {
        self->*a.min = self->*a.max = fixed;
        self->*a.stretch = 0;
    }
}

using SetPass = void (*)(GUILayoutEntry*, float, float);

// Children following each other on the axis: each gets its share of the
// room between its minimum and maximum, plus its stretch share of what is
// left, at whole-number positions and sizes.
void SetAlong(GUILayoutGroup* self, const Axis& a, float position, float size, SetPass set)
{
    // With a style, the children start inside the padding or the margin of the outermost child,
    // whichever is larger, to match what CalcSize reserved. Without one those margins lie outside
    // the group already, so the first child starts at the position given.
    GUIStyle* style = self->m_Style;
    const int32_t count = EntryCount(self->entries);
    if (!IsNone(style))
    {
        RectOffset* padding = GUIStyle::get_padding(style);
        int32_t lead = a.lead(padding), trail = a.trail(padding);
        if (count > 0)
        {
            lead = IntMax(lead, a.lead(GUILayoutEntry::get_margin(EntryAt(self->entries, 0))));
            trail = IntMax(trail, a.trail(GUILayoutEntry::get_margin(EntryAt(self->entries, count - 1))));
        }
        position += float(lead);
        size -= float(trail + lead);
    }
    const float available = size - self->spacing * float(count - 1);
    const float childMin = self->*a.childMin, childMax = self->*a.childMax;
    // The position of the available room between the summed minimums and maximums. With no
    // spacing, sums of 100 and 200 and 150 available, t is 0.5, and a child ranging from 40 to 100
    // gets 70. Equal sums would divide by zero, so they give 0. With less room than the minimums t
    // is also 0, and the children run past the end rather than shrink further.
    const float t = childMin == childMax ? 0.0f : Clamp((available - childMin) / (childMax - childMin), 0.0f, 1.0f);
    const int32_t stretchable = self->*a.stretchableCount;
    // Room beyond the summed maximums is shared by weight: 300 available, a maximum of 200 and a
    // total weight of 2 give 50 per unit. If no child stretches, the rest stays empty at the end.
    const float extraPerWeight =
        available > childMax && stretchable > 0 ? (available - childMax) / float(stretchable) : 0.0f;
    GUIStyle* space = SpaceStyle();
    int32_t lastMargin = 0;
    bool first = true;
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutEntry* child = EntryAt(self->entries, i);
        float childSize = Lerp(child->*a.min, child->*a.max, t);
        if (child->m_Style != space)
        {
            RectOffset* m = GUILayoutEntry::get_margin(child);
            // The margin in front of the first child was dealt with outside the loop, so counting
            // it here would move the whole row.
            const int32_t lead = first ? 0 : a.lead(m);
            position += float(IntMax(lastMargin, lead));
            lastMargin = a.trail(m);
            first = false;
        }
        childSize += extraPerWeight * float(child->*a.stretch);
        set(child, Mathf::Round(position), Mathf::Round(childSize));
        // The running position keeps its fractions; only the values handed to the child were
        // rounded. Three children of 33.4 start at 0, 33.4 and 66.8 and land on 0, 33 and 67, so
        // rounding errors do not add up along the row.
        position += childSize + self->spacing;
    }
}

// Children side by side across the axis: each gets the group's extent less
// its margins (or the padding, when larger).
void SetAcross(GUILayoutGroup* self, const Axis& a, float position, float size, SetPass set)
{
    GUIStyle* style = self->m_Style;
    const int32_t count = EntryCount(self->entries);
    if (!IsNone(style))
    {
        // Margin and padding overlap on each side separately. In a group at 0 with size 200,
        // paddings 10 and 2 and child margins 4 and 4, the child starts at 10 and has 200 - 4 - 10
        // = 186. A stretching child takes all of it, even past its maximum; any other is held
        // within its own bounds.
        RectOffset* padding = GUIStyle::get_padding(style);
        for (int32_t i = 0; i < count; ++i)
        {
            GUILayoutEntry* child = EntryAt(self->entries, i);
            RectOffset* m = GUILayoutEntry::get_margin(child);
            const float lead = float(IntMax(a.lead(m), a.lead(padding)));
            const float childPosition = position + lead;
            const float childSize = size - float(IntMax(a.trail(m), a.trail(padding))) - lead;
            set(child, childPosition,
                child->*a.stretch != 0 ? childSize : Clamp(childSize, child->*a.min, child->*a.max));
        }
        return;
    }
    // The margins were passed up by the size pass.
    RectOffset* margin = GUILayoutEntry::get_margin(self);
    // The rectangle of the group starts inside the margins it passed up, so they are added back to
    // find the outer edge, and each child then applies its own. With a group margin of 4 and 4,
    // position 4 and size 100, the base is 0 and the full size 108; a child with margins 10 and 10
    // gets position 10 and size 88.
    const float basePosition = position - float(a.lead(margin));
    const float fullSize = size + float(a.both(margin));
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutEntry* child = EntryAt(self->entries, i);
        RectOffset* m = GUILayoutEntry::get_margin(child);
        const float childPosition = basePosition + float(a.lead(m));
        const float childSize = fullSize - float(a.both(m));
        set(child, childPosition, child->*a.stretch != 0 ? childSize : Clamp(childSize, child->*a.min, child->*a.max));
    }
}
}

void GUILayoutGroup::Own_CalcWidth(GUILayoutGroup* self)
{
    // A horizontal group lays its children end to end on this axis, a vertical one stacks them
    // across it. The last argument makes the margins count across the axis for widths, where
    // Own_CalcHeight passes false.
    CalcSize(self, kHorizontal, !self->isVertical, true);
}

void GUILayoutGroup::Own_CalcHeight(GUILayoutGroup* self)
{
    CalcSize(self, kVertical, self->isVertical, false);
}

void GUILayoutGroup::Own_SetHorizontal(GUILayoutGroup* self, float x, float width)
{
    // The group's own rectangle is stored before x may be reset, so it stays in the parent's
    // coordinates while the children of a group with resetCoords are placed relative to its
    // corner.
    self->rect.m_XMin = x;
    self->rect.m_Width = width;
    if (self->resetCoords)
        x = 0;
    NotNull(self->m_Style);
    if (self->isVertical)
        SetAcross(self, kHorizontal, x, width, &GUILayoutEntry::SetHorizontal);
    else
        SetAlong(self, kHorizontal, x, width, &GUILayoutEntry::SetHorizontal);
}

void GUILayoutGroup::Own_SetVertical(GUILayoutGroup* self, float y, float height)
{
    self->rect.m_YMin = y;
    self->rect.m_Height = height;
    // An empty group still records its rectangle above, but it has no children to place and no
    // style to consult.
    if (EntryCount(self->entries) == 0)
        return;
    NotNull(self->m_Style);
    if (self->resetCoords)
        y = 0;
    if (self->isVertical)
        SetAlong(self, kVertical, y, height, &GUILayoutEntry::SetVertical);
    else
        SetAcross(self, kVertical, y, height, &GUILayoutEntry::SetVertical);
}

mrt::String* GUILayoutGroup::Own_ToString(GUILayoutGroup* self)
{
    GUILayoutEntry::Statics& statics = GUILayoutEntry::GetStatics();
    const std::string prefix(size_t(IntMax(statics.indent, 0)), ' ');
    // The entry version is called directly: going through ToString would dispatch on the class and
    // come straight back here.
    std::string text = mrt::StringToUtf8(GUILayoutEntry::Own_ToString(self)) + " Margins: " +
                       mrt::FloatToText(self->childMinHeight) + " {\n";
    // The indent is a static shared by all entries, so nesting adds up: a child of a nested group
    // is printed 8 spaces in. The prefix was made before the raise, which lines the closing brace
    // up with the opening line of its group.
    statics.indent += 4;
    const int32_t count = EntryCount(self->entries);
    for (int32_t i = 0; i < count; ++i)
        text += mrt::StringToUtf8(GUILayoutEntry::ToString(EntryAt(self->entries, i))) + "\n";
    text += prefix + "}";
    statics.indent -= 4;
    return mrt::StringNewLength(text.data(), text.size());
}

// ---- GUIScrollGroup

GUIScrollGroup* GUIScrollGroup::New()
{
    GUIScrollGroup* self = static_cast<GUIScrollGroup*>(mrt::ObjectNew(&kClassDef));
    // Set before Construct, so the flags already hold when the style is applied; the script
    // constructor keeps the same order.
    self->allowHorizontalScroll = true;
    self->allowVerticalScroll = true;
    GUILayoutGroup::Construct(self);
    return self;
}

// A scroll group may be smaller than its contents, so this records two sizes: what the contents
// need, in calcMinWidth and calcMaxWidth, and what the parent is told, in minWidth and maxWidth.
void GUIScrollGroup::Own_CalcWidth(GUIScrollGroup* self)
{
    const float keptMin = self->minWidth, keptMax = self->maxWidth;
    // Zero bounds make the group pass measure the contents alone; left in place, a maximum from an
    // option would be mistaken for a limit on them.
    if (self->allowHorizontalScroll)
        self->minWidth = self->maxWidth = 0;
    GUILayoutGroup::Own_CalcWidth(self);
    self->calcMinWidth = self->minWidth;
    self->calcMaxWidth = self->maxWidth;
    if (self->allowHorizontalScroll)
    {
        // Contents wider than 32 do not force the view to their width: for 400 the parent sees a
        // minimum of 32, while calcMinWidth keeps 400. A minimum set earlier takes precedence over
        // this.
        if (self->minWidth > 32.0f)
            self->minWidth = 32.0f;
        if (keptMin != 0)
            self->minWidth = keptMin;
        if (keptMax != 0)
        {
            // An explicit maximum returns after the measuring, and as in CalcSize it rules out
            // stretching. Without one the natural width of the contents stays the maximum.
            self->maxWidth = keptMax;
            self->stretchWidth = 0;
        }
    }
}

void GUIScrollGroup::Own_SetHorizontal(GUIScrollGroup* self, float x, float width)
{
    float clientWidth = width;
    if (self->needsVerticalScrollbar)
    {
        GUIStyle* bar = NotNull(self->verticalScrollbar);
        // Room for the vertical bar comes off first: a width of 300 with a bar 15 wide and a left
        // margin of 1 leaves 284 for the contents.
        clientWidth = width - GUIStyle::get_fixedWidth(bar) - float(RectOffset::get_left(GUIStyle::get_margin(bar)));
    }
    if (self->allowHorizontalScroll && clientWidth < self->calcMinWidth)
    {
        // Own_CalcHeight and Own_SetVertical read this flag to reserve room for the bar, so the
        // horizontal step has to run before them.
        self->needsHorizontalScrollbar = true;
        self->minWidth = self->calcMinWidth;
        self->maxWidth = self->calcMaxWidth;
        // The contents are laid out at the width they need, wider than the view, and the call
        // stores that width in the rectangle as well. The next line puts the visible width back,
        // because the parent and the drawing of the view go by the outer size.
        GUILayoutGroup::Own_SetHorizontal(self, x, self->calcMinWidth);
        self->rect.m_Width = width;
        self->clientWidth = self->calcMinWidth;
        return;
    }
    self->needsHorizontalScrollbar = false;
    // Besides the bounds, clientWidth tells how wide the contents were laid out, here the view
    // less any vertical bar, and in the branch above the full width they need.
    if (self->allowHorizontalScroll)
    {
        self->minWidth = self->calcMinWidth;
        self->maxWidth = self->calcMaxWidth;
    }
    GUILayoutGroup::Own_SetHorizontal(self, x, clientWidth);
    self->rect.m_Width = width;
    self->clientWidth = clientWidth;
}

namespace
{
// The space a horizontal bar takes from the view: its fixed height and the margin that separates
// it from the contents.
float BarHeight(GUIStyle* bar)
{
    NotNull(bar);
    return GUIStyle::get_fixedHeight(bar) + float(RectOffset::get_top(GUIStyle::get_margin(bar)));
}
}

void GUIScrollGroup::Own_CalcHeight(GUIScrollGroup* self)
{
    const float keptMin = self->minHeight, keptMax = self->maxHeight;
    if (self->allowVerticalScroll)
        self->minHeight = self->maxHeight = 0;
    GUILayoutGroup::Own_CalcHeight(self);
    // Taken before the bar is added, so that calcMinHeight holds the contents alone;
    // Own_SetVertical compares it with a height from which the bar is already subtracted.
    self->calcMinHeight = self->minHeight;
    self->calcMaxHeight = self->maxHeight;
    if (self->needsHorizontalScrollbar)
    {
        const float bar = BarHeight(self->horizontalScrollbar);
        self->minHeight += bar;
        self->maxHeight += bar;
    }
    if (self->allowVerticalScroll)
    {
        // The same rule as for the width, but the value tested here may include the height of the
        // horizontal bar.
        if (self->minHeight > 32.0f)
            self->minHeight = 32.0f;
        if (keptMin != 0)
            self->minHeight = keptMin;
        if (keptMax != 0)
        {
            self->maxHeight = keptMax;
            self->stretchHeight = 0;
        }
    }
}

void GUIScrollGroup::Own_SetVertical(GUIScrollGroup* self, float y, float height)
{
    float visibleHeight = height;
    if (self->needsHorizontalScrollbar)
        visibleHeight = height - BarHeight(self->horizontalScrollbar);
    // The contents are taller than the view. In a view 100 high with contents needing 250, the
    // children are placed over 250 while the rectangle keeps 100, and clientHeight reports 250.
    if (self->allowVerticalScroll && visibleHeight < self->calcMinHeight)
    {
        // Neither bar was reckoned with when the widths were set, yet the vertical one will now
        // take some of the width. The contents are therefore laid out again in the narrower space,
        // and their height is measured again because it may depend on the width.
        if (!self->needsHorizontalScrollbar && !self->needsVerticalScrollbar)
        {
            GUIStyle* bar = NotNull(self->verticalScrollbar);
            self->clientWidth = self->rect.m_Width - GUIStyle::get_fixedWidth(bar) -
                                float(RectOffset::get_left(GUIStyle::get_margin(bar)));
            // Never less than the contents need, so the repeated horizontal step below does not
            // switch the horizontal bar on.
            if (self->clientWidth < self->calcMinWidth)
                self->clientWidth = self->calcMinWidth;
            const float keptWidth = self->rect.m_Width;
            // Goes through the dispatching methods, so a script override takes part. The step
            // subtracts no bar of its own, since needsVerticalScrollbar is still false here, and
            // the narrowed width is thus reduced once. It also overwrites the width of the
            // rectangle, which is why keptWidth is put back afterwards.
            GUILayoutEntry::SetHorizontal(self, self->rect.m_XMin, self->clientWidth);
            GUILayoutEntry::CalcHeight(self);
            self->rect.m_Width = keptWidth;
        }
        // Read after the height was measured again, so the values restored below are the current
        // ones. During the vertical step the bounds are those of the contents.
        const float keptMin = self->minHeight, keptMax = self->maxHeight;
        self->minHeight = self->calcMinHeight;
        self->maxHeight = self->calcMaxHeight;
        GUILayoutGroup::Own_SetVertical(self, y, self->calcMinHeight);
        self->minHeight = keptMin;
        self->maxHeight = keptMax;
        self->rect.m_Height = height;
        self->clientHeight = self->calcMinHeight;
        return;
    }
    if (self->allowVerticalScroll)
    {
        self->minHeight = self->calcMinHeight;
        self->maxHeight = self->calcMaxHeight;
    }
    GUILayoutGroup::Own_SetVertical(self, y, visibleHeight);
    self->rect.m_Height = height;
    self->clientHeight = visibleHeight;
}

// ---- GUILayoutUtility

GUILayoutUtility::LayoutCache* GUILayoutUtility::LayoutCache::New()
{
    LayoutCache* self = static_cast<LayoutCache*>(mrt::ObjectNew(&kClassDef));
    self->topLevel = GUILayoutGroup::New();
    self->layoutGroups = GenericStack::New();
    self->windows = GUILayoutGroup::New();
    // The top level group is on the stack from the start, so there is an innermost group before
    // the first nested one is opened.
    mrt::StackPush(self->layoutGroups, self->topLevel);
    return self;
}

GUILayoutUtility::Statics& GUILayoutUtility::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

GUILayoutUtility::LayoutCache* GUILayoutUtility::SelectIDList(int32_t instanceID, bool isWindow)
{
    Statics& statics = GetStatics();
    // Windows and other owners have separate stores, so a window ID equal to an instance ID does
    // not pick up the other's tree.
    mrt::DictionaryObject* store = isWindow ? statics.storedWindows : statics.storedLayouts;
    StackBoxedInt key(instanceID);
    mrt::Object* found = nullptr;
    LayoutCache* cache;
    if (mrt::DictionaryTryGetValue(store, key.Get(), &found))
    {
        cache = static_cast<LayoutCache*>(found);
    }
    else
    {
        cache = LayoutCache::New();
        // The key is boxed on the heap here because the dictionary keeps it; the stack key above
        // serves the lookup alone.
        mrt::DictionarySet(store, mrt::Box(&mrt::kInt32Class, &instanceID), cache);
    }
    // The members are copied into current instead of replacing it, so current and the stored cache
    // are two objects sharing the same groups. Code that makes a new group has to write it to
    // both, as BeginCache does.
    statics.current->topLevel = cache->topLevel;
    statics.current->layoutGroups = cache->layoutGroups;
    statics.current->windows = cache->windows;
    return cache;
}

namespace
{
bool IsLayoutEvent()
{
    return Event::get_type(NotNull(Event::get_current())) == EventType::Layout;
}

// On Layout the owner's tree starts anew, else the last one is reused.
void BeginCache(GUILayoutUtility::LayoutCache* cache, GUIStyle* style, int32_t windowID,
                mrt::ArrayOf<GUILayoutOption*>* options, bool window)
{
    GUILayoutUtility::LayoutCache* current = GUILayoutUtility::GetStatics().current;
    if (IsLayoutEvent())
    {
        // The new tree goes into the cache as well as into current: later events of the same owner
        // find it through the cache, while the controls of this event add to it through current.
        GUILayoutGroup* top = GUILayoutGroup::New();
        cache->topLevel = top;
        current->topLevel = top;
        if (window)
        {
            // The style comes before the options, because applying a style sets the stretch values
            // anew and would undo what an option asked for.
            GUILayoutEntry::set_style(top, style);
            top->windowID = windowID;
            if (options != nullptr)
                GUILayoutEntry::ApplyOptions(top, options);
        }
        // The stack needs no assignment, since SelectIDList has made current share the one in the
        // cache. It is emptied because a pass that ended early may have left groups open on it.
        ClearStack(NotNull(current->layoutGroups));
        mrt::StackPush(current->layoutGroups, top);
        GUILayoutGroup* windows = GUILayoutGroup::New();
        cache->windows = windows;
        current->windows = windows;
        return;
    }
    // Events other than Layout must meet the groups in the order the Layout event built them, so
    // they get that tree back unchanged.
    current->topLevel = cache->topLevel;
    current->layoutGroups = cache->layoutGroups;
    current->windows = cache->windows;
}
}

void GUILayoutUtility::Begin(int32_t instanceID)
{
    // The style and the window ID are not used when the last argument is false, so the top level
    // keeps the none style and the -1 that Layout looks for.
    BeginCache(SelectIDList(instanceID, false), nullptr, -1, nullptr, false);
}

void GUILayoutUtility::BeginWindow(int32_t windowID, GUIStyle* style, mrt::ArrayOf<GUILayoutOption*>* options)
{
    BeginCache(SelectIDList(windowID, true), style, windowID, options, true);
}

void GUILayoutUtility::Layout()
{
    LayoutCache* current = GetStatics().current;
    GUILayoutGroup* top = NotNull(current->topLevel);
    if (top->windowID == -1)
    {
        GUILayoutEntry::CalcWidth(top);
        // The top level takes what its contents can use, but no more than the screen: contents
        // with a maximum of 300 on a screen 800 wide get 300. SetHorizontal has to come before
        // CalcHeight, because a scroll group learns there whether it needs a horizontal bar and
        // adds its height in the next step.
        GUILayoutEntry::SetHorizontal(top, 0, Min(float(Screen::get_width()), top->maxWidth));
        GUILayoutEntry::CalcHeight(top);
        GUILayoutEntry::SetVertical(top, 0, Min(float(Screen::get_height()), top->maxHeight));
    }
    else
    {
        LayoutSingleGroup(top);
    }
    // Groups placed on their own, apart from the flow of the top level, are laid out after it.
    LayoutFreeGroup(current->windows);
}

// Differs from Layout in that the top level always fills the whole screen size, whatever its
// maximum, and its window ID is not consulted.
void GUILayoutUtility::LayoutFromEditorWindow()
{
    LayoutCache* current = GetStatics().current;
    GUILayoutGroup* top = NotNull(current->topLevel);
    GUILayoutEntry::CalcWidth(top);
    GUILayoutEntry::SetHorizontal(top, 0, float(Screen::get_width()));
    GUILayoutEntry::CalcHeight(top);
    GUILayoutEntry::SetVertical(top, 0, float(Screen::get_height()));
    LayoutFreeGroup(current->windows);
}

void GUILayoutUtility::LayoutFreeGroup(GUILayoutGroup* toplevel)
{
    NotNull(toplevel);
    const int32_t count = EntryCount(toplevel->entries);
    for (int32_t i = 0; i < count; ++i)
    {
        GUILayoutEntry* entry = EntryAt(toplevel->entries, i);
        // The list is typed for entries, but the next step treats each one as a group, so a plain
        // entry raises an error here instead of being read as a larger object.
        if (!mrt::ClassIsSubclassOf(entry->klass, &GUILayoutGroup::kClassDef))
            mrt::RaiseByName("System", "InvalidCastException", "Specified cast is not valid.");
        LayoutSingleGroup(static_cast<GUILayoutGroup*>(entry));
    }
    GUILayoutGroup::ResetCursor(toplevel);
}

void GUILayoutUtility::LayoutSingleGroup(GUILayoutGroup* i)
{
    NotNull(i);
    if (!i->isWindow)
    {
        // The bounds from before the size pass are the ones asked for, while CalcWidth may raise
        // them to fit the contents. A group fixed at 200 whose contents need 260 comes out of it
        // with 260, and the clamp to the kept bounds brings it back to 200.
        const float keptMinWidth = i->minWidth, keptMaxWidth = i->maxWidth;
        GUILayoutEntry::CalcWidth(i);
        GUILayoutEntry::SetHorizontal(i, i->rect.m_XMin, Clamp(i->maxWidth, keptMinWidth, keptMaxWidth));
        const float keptMinHeight = i->minHeight, keptMaxHeight = i->maxHeight;
        GUILayoutEntry::CalcHeight(i);
        GUILayoutEntry::SetVertical(i, i->rect.m_YMin, Clamp(i->maxHeight, keptMinHeight, keptMaxHeight));
        return;
    }
    GUILayoutEntry::CalcWidth(i);
    // A window starts from its present rectangle, and the layout corrects the size only where it
    // breaks the bounds: 100 wide with a minimum of 150 becomes 150, while a size within the
    // bounds stays. The finished rectangle then goes to the native window.
    const Rect r = Internal_GetWindowRect(i->windowID);
    GUILayoutEntry::SetHorizontal(i, r.m_XMin, Clamp(r.m_Width, i->minWidth, i->maxWidth));
    GUILayoutEntry::CalcHeight(i);
    GUILayoutEntry::SetVertical(i, r.m_YMin, Clamp(r.m_Height, i->minHeight, i->maxHeight));
    Internal_MoveWindow(i->windowID, i->rect);
}

GUIStyle* GUILayoutUtility::get_spaceStyle()
{
    Statics& statics = GetStatics();
    // Made on first use and then kept, since entries are told to be spaces by the identity of this
    // object.
    if (statics.s_SpaceStyle == nullptr)
        statics.s_SpaceStyle = GUIStyle::New();
    // Set on every call, so a change made to the shared style does not survive until the next use.
    GUIStyle::set_stretchWidth(statics.s_SpaceStyle, false);
    return statics.s_SpaceStyle;
}

Rect GUILayoutUtility::Internal_GetWindowRect(int32_t windowID)
{
    // The string is the key of the internal call and includes the parameter types, so it has to
    // agree with the native registration to the letter.
    return CallInternal<"OrvexEngine.GUILayoutUtility::Internal_GetWindowRect(System.Int32)", Rect>(windowID);
}

void GUILayoutUtility::Internal_MoveWindow(int32_t windowID, Rect r)
{
    // The signature takes the rectangle by reference, hence the address of a local copy.
    Rect local = r;
    CallInternal<"OrvexEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow(System.Int32,OrvexEngine.Rect&)">(
        windowID, &local);
}
}

namespace OrvexEngine
{
namespace
{
constexpr uint16_t kLayoutVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;

// The type arrives as a plain int32 because the enum is described to the runtime with Int32 as its
// element class.
void GUILayoutOption_ctor(GUILayoutOption* self, int32_t type, mrt::Object* value)
{
    self->type = GUILayoutOption::Type(type);
    self->value = value;
}
const mrt::FieldDef kGUILayoutOptionFields[] = {
    mrt::FieldDef{"type", mrt::TypeRef{&GUILayoutOption::kTypeClass, 0},
                  static_cast<int32_t>(offsetof(GUILayoutOption, type)), mrt::kFieldAttrPrivate, nullptr},
    MRT_FIELD_FLAGS(GUILayoutOption, value, mrt::kFieldAttrPrivate),
};
const mrt::MethodDef kGUILayoutOptionMethods[] = {mrt::InstanceMethod<&GUILayoutOption_ctor>(".ctor")};
const mrt::MethodDef kGUILayoutMethods[] = {mrt::StaticMethod<&GUILayout::Width>("Width"),
                                            mrt::StaticMethod<&GUILayout::Height>("Height")};

// The slots first, in slot order (the dispatch indexes them).
const mrt::MethodDef kEntryMethods[] = {
    mrt::InstanceMethod<&GUILayoutEntry::Own_get_margin>("get_margin", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_CalcWidth>("CalcWidth", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_CalcHeight>("CalcHeight", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_SetHorizontal>("SetHorizontal", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_SetVertical>("SetVertical", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_ApplyStyleSettings>("ApplyStyleSettings", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_ApplyOptions>("ApplyOptions", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Own_ToString>("ToString", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutEntry::Construct>(".ctor"),
    mrt::InstanceMethod<&GUILayoutEntry::get_style>("get_style"),
    mrt::InstanceMethod<&GUILayoutEntry::set_style>("set_style"),
};
// Checks only that there are more methods than slots, 11 against 8 here. It does not notice a
// changed order, which would make the dispatch call the wrong method.
static_assert(sizeof(kEntryMethods) / sizeof(kEntryMethods[0]) > kSlotCount, "the slots lead the methods");

void GUILayoutEntryClassConstructor()
{
    GUILayoutEntry::Statics* statics =
        static_cast<GUILayoutEntry::Statics*>(mrt::ClassGetStatics(&GUILayoutEntry::kClassDef));
    // The class constructor prepares the shared indent at 0, from which Own_ToString of a group
    // counts up and back down.
    statics->kDummyRect = Rect{0, 0, 1, 1};
    statics->indent = 0;
}
const mrt::FieldDef kGUILayoutEntryFields[] = {
    MRT_FIELD(GUILayoutEntry, minWidth),
    MRT_FIELD(GUILayoutEntry, maxWidth),
    MRT_FIELD(GUILayoutEntry, minHeight),
    MRT_FIELD(GUILayoutEntry, maxHeight),
    MRT_FIELD(GUILayoutEntry, rect),
    MRT_FIELD(GUILayoutEntry, stretchWidth),
    MRT_FIELD(GUILayoutEntry, stretchHeight),
    MRT_FIELD_FLAGS(GUILayoutEntry, m_Style, mrt::kFieldAttrPrivate),
    mrt::FieldDef{"kDummyRect", mrt::TypeRef{&Rect::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUILayoutEntry::Statics, kDummyRect)),
                  static_cast<uint16_t>(mrt::kFieldAttrStatic | mrt::kFieldAttrInitOnly | mrt::kFieldAttrFamily),
                  nullptr},
    MRT_STATIC_FIELD(GUILayoutEntry::Statics, indent),
};

void GUILayoutGroup_ResetCursor(GUILayoutGroup* self)
{
    GUILayoutGroup::ResetCursor(self);
}
// The order of this table is free, unlike that of kEntryMethods: a slot is resolved from the
// entry's method to the override of the actual class.
const mrt::MethodDef kGUILayoutGroupMethods[] = {
    mrt::InstanceMethod<&GUILayoutGroup::Own_get_margin>("get_margin", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_ApplyOptions>("ApplyOptions", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_ApplyStyleSettings>("ApplyStyleSettings", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_CalcWidth>("CalcWidth", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_SetHorizontal>("SetHorizontal", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_CalcHeight>("CalcHeight", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_SetVertical>("SetVertical", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Own_ToString>("ToString", kLayoutVirtual),
    mrt::InstanceMethod<&GUILayoutGroup::Construct>(".ctor"),
    mrt::InstanceMethod<&GUILayoutGroup_ResetCursor>("ResetCursor"),
};
const mrt::FieldDef kGUILayoutGroupFields[] = {
    mrt::FieldDef{"entries", mrt::TypeRef{&mrt::kListClass, 0}, static_cast<int32_t>(offsetof(GUILayoutGroup, entries)),
                  mrt::kFieldAttrPublic, nullptr},
    MRT_FIELD(GUILayoutGroup, isVertical),
    MRT_FIELD(GUILayoutGroup, resetCoords),
    MRT_FIELD(GUILayoutGroup, spacing),
    MRT_FIELD(GUILayoutGroup, sameSize),
    MRT_FIELD(GUILayoutGroup, isWindow),
    MRT_FIELD(GUILayoutGroup, windowID),
    MRT_FIELD(GUILayoutGroup, cursor),
    MRT_FIELD_FLAGS(GUILayoutGroup, stretchableCountX, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, stretchableCountY, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, userSpecifiedWidth, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, userSpecifiedHeight, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, childMinWidth, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, childMaxWidth, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, childMinHeight, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, childMaxHeight, mrt::kFieldAttrFamily),
    MRT_FIELD_FLAGS(GUILayoutGroup, m_Margin, mrt::kFieldAttrPrivate),
};

void GUIScrollGroup_ctor(GUIScrollGroup* self)
{
    self->allowHorizontalScroll = true;
    self->allowVerticalScroll = true;
    GUILayoutGroup::Construct(self);
}
// Only the four sizing steps are overridden. Margin, style settings, options and text come from
// the group, in line with the cases that kGroup and kScroll share in the dispatch.
const mrt::MethodDef kGUIScrollGroupMethods[] = {
    mrt::InstanceMethod<&GUIScrollGroup::Own_CalcWidth>("CalcWidth", kLayoutVirtual),
    mrt::InstanceMethod<&GUIScrollGroup::Own_SetHorizontal>("SetHorizontal", kLayoutVirtual),
    mrt::InstanceMethod<&GUIScrollGroup::Own_CalcHeight>("CalcHeight", kLayoutVirtual),
    mrt::InstanceMethod<&GUIScrollGroup::Own_SetVertical>("SetVertical", kLayoutVirtual),
    mrt::InstanceMethod<&GUIScrollGroup_ctor>(".ctor"),
};
const mrt::FieldDef kGUIScrollGroupFields[] = {
    MRT_FIELD(GUIScrollGroup, calcMinWidth),          MRT_FIELD(GUIScrollGroup, calcMaxWidth),
    MRT_FIELD(GUIScrollGroup, calcMinHeight),         MRT_FIELD(GUIScrollGroup, calcMaxHeight),
    MRT_FIELD(GUIScrollGroup, clientWidth),           MRT_FIELD(GUIScrollGroup, clientHeight),
    MRT_FIELD(GUIScrollGroup, allowHorizontalScroll), MRT_FIELD(GUIScrollGroup, allowVerticalScroll),
    MRT_FIELD(GUIScrollGroup, needsHorizontalScrollbar), MRT_FIELD(GUIScrollGroup, needsVerticalScrollbar),
    MRT_FIELD(GUIScrollGroup, horizontalScrollbar),   MRT_FIELD(GUIScrollGroup, verticalScrollbar),
};

// Keeps in step with LayoutCache::New, which does the same after allocating; a cache made by a
// script must start with its top level on the stack too.
void LayoutCache_ctor(GUILayoutUtility::LayoutCache* self)
{
    self->topLevel = GUILayoutGroup::New();
    self->layoutGroups = GenericStack::New();
    self->windows = GUILayoutGroup::New();
    mrt::StackPush(self->layoutGroups, self->topLevel);
}
const mrt::FieldDef kLayoutCacheFields[] = {
    MRT_FIELD(GUILayoutUtility::LayoutCache, topLevel),
    MRT_FIELD(GUILayoutUtility::LayoutCache, layoutGroups),
    MRT_FIELD(GUILayoutUtility::LayoutCache, windows),
};
const mrt::MethodDef kLayoutCacheMethods[] = {mrt::InstanceMethod<&LayoutCache_ctor>(".ctor")};

void GUILayoutUtilityClassConstructor()
{
    GUILayoutUtility::Statics* statics =
        static_cast<GUILayoutUtility::Statics*>(mrt::ClassGetStatics(&GUILayoutUtility::kClassDef));
    statics->storedLayouts = mrt::DictionaryNew();
    statics->storedWindows = mrt::DictionaryNew();
    // SelectIDList writes through current without testing it, so it has to exist before the first
    // pass begins. The space style is left out and made by get_spaceStyle when needed.
    statics->current = GUILayoutUtility::LayoutCache::New();
    statics->kDummyRect = Rect{0, 0, 1, 1};
}
constexpr uint16_t kLayoutPrivateStatic = mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic;
const mrt::FieldDef kGUILayoutUtilityFields[] = {
    mrt::FieldDef{"storedLayouts", mrt::TypeRef{&mrt::kDictionaryClass, 0},
                  static_cast<int32_t>(offsetof(GUILayoutUtility::Statics, storedLayouts)), kLayoutPrivateStatic, nullptr},
    mrt::FieldDef{"storedWindows", mrt::TypeRef{&mrt::kDictionaryClass, 0},
                  static_cast<int32_t>(offsetof(GUILayoutUtility::Statics, storedWindows)), kLayoutPrivateStatic, nullptr},
    mrt::FieldDef{"current", mrt::TypeRef{&GUILayoutUtility::LayoutCache::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUILayoutUtility::Statics, current)), kLayoutPrivateStatic, nullptr},
    mrt::FieldDef{"kDummyRect", mrt::TypeRef{&Rect::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUILayoutUtility::Statics, kDummyRect)),
                  static_cast<uint16_t>(kLayoutPrivateStatic | mrt::kFieldAttrInitOnly), nullptr},
    mrt::FieldDef{"s_SpaceStyle", mrt::TypeRef{&GUIStyle::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUILayoutUtility::Statics, s_SpaceStyle)), kLayoutPrivateStatic, nullptr},
};
constexpr uint16_t kInternalStatic = mrt::kMethodAttrPrivate;
const mrt::MethodDef kGUILayoutUtilityMethods[] = {
    mrt::StaticMethod<&GUILayoutUtility::SelectIDList>("SelectIDList", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::Begin>("Begin", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::BeginWindow>("BeginWindow", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::Layout>("Layout", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::LayoutFromEditorWindow>("LayoutFromEditorWindow", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::LayoutFreeGroup>("LayoutFreeGroup", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::LayoutSingleGroup>("LayoutSingleGroup", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::get_spaceStyle>("get_spaceStyle", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::Internal_GetWindowRect>("Internal_GetWindowRect", kInternalStatic),
    mrt::StaticMethod<&GUILayoutUtility::Internal_MoveWindow>("Internal_MoveWindow", kInternalStatic),
};
}

const mrt::ClassDef GUILayoutOption::kClassDef = {.nameSpace = "OrvexEngine",
                                                  .name = "GUILayoutOption",
                                                  .parent = &mrt::kObjectClass,
                                                  .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                  .elementType = mrt::kTypeClass,
                                                  .instanceSize = sizeof(GUILayoutOption),
                                                  .fields = kGUILayoutOptionFields,
                                                  .fieldCount = MRT_COUNT(kGUILayoutOptionFields),
                                                  .methods = kGUILayoutOptionMethods,
                                                  .methodCount = MRT_COUNT(kGUILayoutOptionMethods),
                                                  .image = &kImage};
// A boxed value is the object header followed by the 4 bytes of the underlying Int32, which gives
// the instance size.
const mrt::ClassDef GUILayoutOption::kTypeClass = {.nameSpace = "",
                                                   .name = "Type",
                                                   .parent = &mrt::kEnumClass,
                                                   .flags = mrt::kTypeAttrSealed,
                                                   .elementType = mrt::kTypeValueType,
                                                   .instanceSize = int32_t(sizeof(mrt::Object)) + 4,
                                                   .nestedIn = &GUILayoutOption::kClassDef,
                                                   .image = &kImage,
                                                   .elementClass = &mrt::kInt32Class};
const mrt::ClassDef GUILayout::kClassDef = {.nameSpace = "OrvexEngine",
                                            .name = "GUILayout",
                                            .parent = &mrt::kObjectClass,
                                            .flags = mrt::kTypeAttrPublic,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(mrt::Object),
                                            .methods = kGUILayoutMethods,
                                            .methodCount = MRT_COUNT(kGUILayoutMethods),
                                            .image = &kImage};
const mrt::ClassDef GUILayoutEntry::kClassDef = {.nameSpace = "OrvexEngine",
                                                 .name = "GUILayoutEntry",
                                                 .parent = &mrt::kObjectClass,
                                                 .flags = 0,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(GUILayoutEntry),
                                                 .fields = kGUILayoutEntryFields,
                                                 .fieldCount = MRT_COUNT(kGUILayoutEntryFields),
                                                 .methods = kEntryMethods,
                                                 .methodCount = MRT_COUNT(kEntryMethods),
                                                 .staticsSize = sizeof(GUILayoutEntry::Statics),
                                                 .classConstructor = &GUILayoutEntryClassConstructor,
                                                 .image = &kImage};
// The parent links carry the inheritance the dispatch relies on: entry, group, scroll group. The
// instance size covers the inherited fields too, since the native structs derive in the same way.
const mrt::ClassDef GUILayoutGroup::kClassDef = {.nameSpace = "OrvexEngine",
                                                 .name = "GUILayoutGroup",
                                                 .parent = &GUILayoutEntry::kClassDef,
                                                 .flags = 0,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(GUILayoutGroup),
                                                 .fields = kGUILayoutGroupFields,
                                                 .fieldCount = MRT_COUNT(kGUILayoutGroupFields),
                                                 .methods = kGUILayoutGroupMethods,
                                                 .methodCount = MRT_COUNT(kGUILayoutGroupMethods),
                                                 .image = &kImage};
const mrt::ClassDef GUIScrollGroup::kClassDef = {.nameSpace = "OrvexEngine",
                                                 .name = "GUIScrollGroup",
                                                 .parent = &GUILayoutGroup::kClassDef,
                                                 .flags = 0,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(GUIScrollGroup),
                                                 .fields = kGUIScrollGroupFields,
                                                 .fieldCount = MRT_COUNT(kGUIScrollGroupFields),
                                                 .methods = kGUIScrollGroupMethods,
                                                 .methodCount = MRT_COUNT(kGUIScrollGroupMethods),
                                                 .image = &kImage};
const mrt::ClassDef GUILayoutUtility::LayoutCache::kClassDef = {.nameSpace = "",
                                                                .name = "LayoutCache",
                                                                .parent = &mrt::kObjectClass,
                                                                .flags = mrt::kTypeAttrSealed,
                                                                .elementType = mrt::kTypeClass,
                                                                .instanceSize = sizeof(GUILayoutUtility::LayoutCache),
                                                                .fields = kLayoutCacheFields,
                                                                .fieldCount = MRT_COUNT(kLayoutCacheFields),
                                                                .methods = kLayoutCacheMethods,
                                                                .methodCount = MRT_COUNT(kLayoutCacheMethods),
                                                                .nestedIn = &GUILayoutUtility::kClassDef,
                                                                .image = &kImage};
// Instances hold nothing beyond the object header. The whole state lives in the statics, whose
// size has to be given here so that the class constructor has room to fill.
const mrt::ClassDef GUILayoutUtility::kClassDef = {.nameSpace = "OrvexEngine",
                                                   .name = "GUILayoutUtility",
                                                   .parent = &mrt::kObjectClass,
                                                   .flags = mrt::kTypeAttrPublic,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(mrt::Object),
                                                   .fields = kGUILayoutUtilityFields,
                                                   .fieldCount = MRT_COUNT(kGUILayoutUtilityFields),
                                                   .methods = kGUILayoutUtilityMethods,
                                                   .methodCount = MRT_COUNT(kGUILayoutUtilityMethods),
                                                   .staticsSize = sizeof(GUILayoutUtility::Statics),
                                                   .classConstructor = &GUILayoutUtilityClassConstructor,
                                                   .image = &kImage};
}

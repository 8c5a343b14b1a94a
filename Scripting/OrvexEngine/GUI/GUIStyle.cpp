/*
 * Gives managed GUIStyle, GUIStyleState, RectOffset and GUISettings objects their C++ bodies and
 * their runtime class descriptions. The first three sit on native records, and their accessors
 * mostly pass self on to an internal call named by its managed signature. A record is either set
 * up by Init for the object itself or borrowed from a style; a borrowing wrapper carries m_Ptr and
 * m_SourceStyle together, and finalization then leaves the record alone. GUIStyle builds its
 * wrappers on first request and keeps them. The tables at the end describe fields, constructors
 * and methods to the runtime, so a changed member or signature has to be changed there too.
 */
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"

#include <string>
#include <type_traits>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/TextGeneration.h"

namespace OrvexEngine
{
// The native record indices the wrappers use.
namespace
{
// Two separate numberings: kNormalState goes to GetStyleStatePtr, the other two to
// GetRectOffsetPtr. Swapping 1 and 2 would still compile, but get_margin would then wrap the
// padding record.
constexpr int32_t kNormalState = 0;
constexpr int32_t kMarginOffset = 1;
constexpr int32_t kPaddingOffset = 2;
}

// ---- GUIStyleState ----

GUIStyleState* GUIStyleState::New()
{
    // The owning path: m_SourceStyle is not set here, and a null there is what later lets
    // FinalizeOwned call Cleanup for this object.
    GUIStyleState* self = static_cast<GUIStyleState*>(mrt::ObjectNew(&kClassDef));
    Init(self);
    return self;
}
// Wraps a record that sourceStyle already holds, so Init is not run. The two arguments belong
// together: with a null sourceStyle the finalizer would treat the borrowed record as the wrapper's
// own and clean it up.
GUIStyleState* GUIStyleState::New(GUIStyle* sourceStyle, void* source)
{
    GUIStyleState* self = static_cast<GUIStyleState*>(mrt::ObjectNew(&kClassDef));
    self->m_Ptr = source;
    self->m_SourceStyle = sourceStyle;
    // The internal call receives nothing but self, so m_Ptr has to be stored before it runs. The
    // background is fetched once, at creation, and kept as a managed reference in the wrapper.
    self->m_Background = GetBackgroundInternal(self);
    return self;
}
void GUIStyleState::Init(GUIStyleState* self)
{
    CallInternal<"OrvexEngine.GUIStyleState::Init()">(self);
}
// Reached from FinalizeOwned, and only for a state without a source style.
void GUIStyleState::Cleanup(GUIStyleState* self)
{
    CallInternal<"OrvexEngine.GUIStyleState::Cleanup()">(self);
}
mrt::Object* GUIStyleState::GetBackgroundInternal(GUIStyleState* self)
{
    return CallInternal<"OrvexEngine.GUIStyleState::GetBackgroundInternal()", mrt::Object*>(self);
}
void GUIStyleState::set_textColor(GUIStyleState* self, Color value)
{
    // The managed signature takes the color by reference, so the call gets the address of a local
    // that lives until it returns.
    Color local = value;
    CallInternal<"OrvexEngine.GUIStyleState::INTERNAL_set_textColor(OrvexEngine.Color&)">(self, &local);
}

// ---- RectOffset ----

RectOffset* RectOffset::New()
{
    RectOffset* self = static_cast<RectOffset*>(mrt::ObjectNew(&kClassDef));
    Init(self);
    return self;
}
// The borrowing form, used by get_margin and get_padding. No edge is copied into the object: the
// getters and setters make an internal call each time, so there is no cached value to keep in
// step.
RectOffset* RectOffset::New(GUIStyle* sourceStyle, void* source)
{
    RectOffset* self = static_cast<RectOffset*>(mrt::ObjectNew(&kClassDef));
    self->m_Ptr = source;
    self->m_SourceStyle = sourceStyle;
    return self;
}
RectOffset* RectOffset::New(int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    // New() runs Init first because the setters work on the record it sets up. The order is left,
    // right, top, bottom, so New(4, 4, 2, 2) means 4 at the sides and 2 above and below.
    RectOffset* self = New();
    set_left(self, left);
    set_right(self, right);
    set_top(self, top);
    set_bottom(self, bottom);
    return self;
}
void RectOffset::Init(RectOffset* self)
{
    CallInternal<"OrvexEngine.RectOffset::Init()">(self);
}
void RectOffset::Cleanup(RectOffset* self)
{
    CallInternal<"OrvexEngine.RectOffset::Cleanup()">(self);
}
int32_t RectOffset::get_left(RectOffset* self)
{
    return CallInternal<"OrvexEngine.RectOffset::get_left()", int32_t>(self);
}
int32_t RectOffset::get_right(RectOffset* self)
{
    return CallInternal<"OrvexEngine.RectOffset::get_right()", int32_t>(self);
}
int32_t RectOffset::get_top(RectOffset* self)
{
    return CallInternal<"OrvexEngine.RectOffset::get_top()", int32_t>(self);
}
int32_t RectOffset::get_bottom(RectOffset* self)
{
    return CallInternal<"OrvexEngine.RectOffset::get_bottom()", int32_t>(self);
}
void RectOffset::set_left(RectOffset* self, int32_t value)
{
    CallInternal<"OrvexEngine.RectOffset::set_left(System.Int32)">(self, value);
}
void RectOffset::set_right(RectOffset* self, int32_t value)
{
    CallInternal<"OrvexEngine.RectOffset::set_right(System.Int32)">(self, value);
}
void RectOffset::set_top(RectOffset* self, int32_t value)
{
    CallInternal<"OrvexEngine.RectOffset::set_top(System.Int32)">(self, value);
}
void RectOffset::set_bottom(RectOffset* self, int32_t value)
{
    CallInternal<"OrvexEngine.RectOffset::set_bottom(System.Int32)">(self, value);
}
// Asked of the native side as a value of its own, not worked out here from get_left and get_right;
// get_vertical does the same.
int32_t RectOffset::get_horizontal(RectOffset* self)
{
    return CallInternal<"OrvexEngine.RectOffset::get_horizontal()", int32_t>(self);
}
int32_t RectOffset::get_vertical(RectOffset* self)
{
    return CallInternal<"OrvexEngine.RectOffset::get_vertical()", int32_t>(self);
}
mrt::String* RectOffset::ToString(RectOffset* self)
{
    // Read in the format's argument order.
    const int32_t left = get_left(self), right = get_right(self), top = get_top(self), bottom = get_bottom(self);
    // The four reads are done beforehand because initializers in one declaration run from left to
    // right, while calls inside a chain of + could run in another order. Edges of 1, 2, 3 and 4
    // give "RectOffset (l:1 r:2 t:3 b:4)".
    const std::string text = "RectOffset (l:" + std::to_string(left) + " r:" + std::to_string(right) +
                             " t:" + std::to_string(top) + " b:" + std::to_string(bottom) + ")";
    return mrt::StringNewLength(text.data(), text.size());
}

// ---- GUIStyle ----

GUIStyle::Statics& GUIStyle::GetStatics()
{
    // The block behind this reference is sized by staticsSize in kClassDef, and the static entries
    // of kGUIStyleFields are offsets into it.
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
GUIStyle* GUIStyle::New()
{
    GUIStyle* self = static_cast<GUIStyle*>(mrt::ObjectNew(&kClassDef));
    Init(self);
    return self;
}
void GUIStyle::Init(GUIStyle* self)
{
    CallInternal<"OrvexEngine.GUIStyle::Init()">(self);
}
void GUIStyle::Cleanup(GUIStyle* self)
{
    CallInternal<"OrvexEngine.GUIStyle::Cleanup()">(self);
}
// Creates the shared style on first use and returns that same object afterwards, so a setter
// called on it shows for everyone who holds it. The statics are taken by reference so that the
// assignment lasts. If New throws, s_None stays null and the next call tries again.
GUIStyle* GUIStyle::get_none()
{
    Statics& statics = GetStatics();
    if (statics.s_None == nullptr)
        statics.s_None = New();
    return statics.s_None;
}
// The wrapper is made on the first call and kept, so repeated calls return the same object.
// Passing self as the source style marks the record as the style's, which keeps the wrapper's
// finalizer from cleaning it up.
GUIStyleState* GUIStyle::get_normal(GUIStyle* self)
{
    if (self->m_Normal == nullptr)
        self->m_Normal = GUIStyleState::New(self, GetStyleStatePtr(self, kNormalState));
    return self->m_Normal;
}
// Same pattern as get_normal, but the index selects among the style's offset records, not its
// state records.
RectOffset* GUIStyle::get_margin(GUIStyle* self)
{
    if (self->m_Margin == nullptr)
        self->m_Margin = RectOffset::New(self, GetRectOffsetPtr(self, kMarginOffset));
    return self->m_Margin;
}
RectOffset* GUIStyle::get_padding(GUIStyle* self)
{
    if (self->m_Padding == nullptr)
        self->m_Padding = RectOffset::New(self, GetRectOffsetPtr(self, kPaddingOffset));
    return self->m_Padding;
}
mrt::String* GUIStyle::get_name(GUIStyle* self)
{
    return CallInternal<"OrvexEngine.GUIStyle::get_name()", mrt::String*>(self);
}
void GUIStyle::set_name(GUIStyle* self, mrt::String* value)
{
    CallInternal<"OrvexEngine.GUIStyle::set_name(System.String)">(self, value);
}
float GUIStyle::get_fixedWidth(GUIStyle* self)
{
    return CallInternal<"OrvexEngine.GUIStyle::get_fixedWidth()", float>(self);
}
float GUIStyle::get_fixedHeight(GUIStyle* self)
{
    return CallInternal<"OrvexEngine.GUIStyle::get_fixedHeight()", float>(self);
}
bool GUIStyle::get_stretchWidth(GUIStyle* self)
{
    // The boolean comes back as an int32_t, and the comparison turns any nonzero value into true.
    // The setter goes the other way through ManagedBool.
    return CallInternal<"OrvexEngine.GUIStyle::get_stretchWidth()", int32_t>(self) != 0;
}
void GUIStyle::set_stretchWidth(GUIStyle* self, bool value)
{
    CallInternal<"OrvexEngine.GUIStyle::set_stretchWidth(System.Boolean)">(self, ManagedBool(value));
}
bool GUIStyle::get_stretchHeight(GUIStyle* self)
{
    return CallInternal<"OrvexEngine.GUIStyle::get_stretchHeight()", int32_t>(self) != 0;
}
void GUIStyle::set_stretchHeight(GUIStyle* self, bool value)
{
    CallInternal<"OrvexEngine.GUIStyle::set_stretchHeight(System.Boolean)">(self, ManagedBool(value));
}
// Returns a raw pointer to a record of this style. It is meant to go into a wrapper's m_Ptr along
// with self as the source style; a pointer stored without that style would look owned to the
// finalizer.
void* GUIStyle::GetStyleStatePtr(GUIStyle* self, int32_t index)
{
    return CallInternal<"OrvexEngine.GUIStyle::GetStyleStatePtr(System.Int32)", void*>(self, index);
}
void* GUIStyle::GetRectOffsetPtr(GUIStyle* self, int32_t index)
{
    return CallInternal<"OrvexEngine.GUIStyle::GetRectOffsetPtr(System.Int32)", void*>(self, index);
}
// Takes no style: the font is a default for styles in general, which is why the method table lists
// this as static.
void GUIStyle::SetDefaultFont(mrt::Object* font)
{
    CallInternal<"OrvexEngine.GUIStyle::SetDefaultFont(OrvexEngine.Font)">(font);
}
mrt::String* GUIStyle::ToString(GUIStyle* self)
{
    mrt::String* name = get_name(self);
    // A null name is written as an empty one, giving "GUIStyle ''", while a style named box gives
    // "GUIStyle 'box'". The test comes first so that StringToUtf8 is not handed a null.
    const std::string text = "GUIStyle '" + (name != nullptr ? mrt::StringToUtf8(name) : std::string()) + "'";
    // The length is in UTF-8 bytes, not characters: for the name "é" the text has 12 characters
    // but 13 bytes.
    return mrt::StringNewLength(text.data(), text.size());
}

// ---- GUISettings ----

GUISettings* GUISettings::New()
{
    GUISettings* self = static_cast<GUISettings*>(mrt::ObjectNew(&kClassDef));
    Construct(self);
    return self;
}
// Holds the defaults in one place for both ways of creating the object: New calls it after
// allocating, and the method table registers it directly as the managed constructor. It makes no
// native call, since the settings are plain fields.
void GUISettings::Construct(GUISettings* self)
{
    self->m_DoubleClickSelectsWord = true;
    self->m_TripleClickSelectsLine = true;
    self->m_CursorColor = Color{1, 1, 1, 1};
    self->m_CursorFlashSpeed = -1.0f;
    self->m_SelectionColor = Color{0.5f, 0.5f, 1, 1};
}

namespace
{
// The constructors from here on are what the method tables register as ".ctor". They work on an
// object that is already allocated, so they repeat the bodies of the New overloads without
// ObjectNew; a change to one has to be made in the other as well.
void GUIStyleState_ctor(GUIStyleState* self)
{
    GUIStyleState::Init(self);
}
// Has to match GUIStyleState::New(sourceStyle, source), including storing m_Ptr before the
// background is fetched.
void GUIStyleState_ctorSource(GUIStyleState* self, GUIStyle* sourceStyle, void* source)
{
    self->m_Ptr = source;
    self->m_SourceStyle = sourceStyle;
    self->m_Background = GUIStyleState::GetBackgroundInternal(self);
}
void RectOffset_ctor(RectOffset* self)
{
    RectOffset::Init(self);
}
void RectOffset_ctorSource(RectOffset* self, GUIStyle* sourceStyle, void* source)
{
    self->m_Ptr = source;
    self->m_SourceStyle = sourceStyle;
}
// Calls Init itself where the matching New overload gets it through New(); the setters must not
// come before it.
void RectOffset_ctorValues(RectOffset* self, int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    RectOffset::Init(self);
    RectOffset::set_left(self, left);
    RectOffset::set_right(self, right);
    RectOffset::set_top(self, top);
    RectOffset::set_bottom(self, bottom);
}
void GUIStyle_ctor(GUIStyle* self)
{
    GUIStyle::Init(self);
}

// A finaliser runs on the finaliser path, where nothing can take an
// exception: what Cleanup raises ends there.
template<class T>
void FinalizeOwned(mrt::Object* object)
{
    // A wrapper with a source style returns early, because its record is the style's to clean up.
    // Take a style from New() and its margin wrapper: the wrapper's finalizer does nothing, and
    // the style's calls Cleanup. The test is compiled only for the wrapper types; GUIStyle has no
    // source style, so its finalizer goes straight to Cleanup.
    T* self = static_cast<T*>(object);
    if constexpr (!std::is_same_v<T, GUIStyle>)
        if (self->m_SourceStyle != nullptr)
            return;
    try
    {
        T::Cleanup(self);
    }
    catch (const mrt::ManagedException&)
    {
    }
}

// Gives showKeyboardFocus its starting value. s_None is left alone here because get_none fills it
// on demand.
void GUIStyleClassConstructor()
{
    static_cast<GUIStyle::Statics*>(mrt::ClassGetStatics(&GUIStyle::kClassDef))->showKeyboardFocus = true;
}

// EngineClassShell takes the class name as a template argument, so the name is a constexpr array
// with static storage and not a run-time string.
constexpr char kStyleTextureName[] = "Texture";

// m_Background is a plain mrt::Object* in C++, so its entry is written out by hand to give the
// runtime the Texture type, which the member's own type could not supply.
const mrt::FieldDef kGUIStyleStateFields[] = {
    MRT_FIELD_FLAGS(GUIStyleState, m_Ptr, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUIStyleState, m_SourceStyle, mrt::kFieldAttrPrivate),
    mrt::FieldDef{"m_Background", mrt::TypeRef{EngineClassShell<kStyleTextureName>(), 0},
                  static_cast<int32_t>(offsetof(GUIStyleState, m_Background)), mrt::kFieldAttrPrivate, nullptr},
};
// Both constructors share the name ".ctor" and differ in their parameters. The one taking a source
// pointer is private, since it adopts a raw native pointer.
const mrt::MethodDef kGUIStyleStateMethods[] = {
    mrt::InstanceMethod<&GUIStyleState_ctor>(".ctor"),
    mrt::InstanceMethod<&GUIStyleState_ctorSource>(".ctor", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&GUIStyleState::set_textColor>("set_textColor"),
};
const mrt::FieldDef kRectOffsetFields[] = {
    MRT_FIELD_FLAGS(RectOffset, m_Ptr, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(RectOffset, m_SourceStyle, mrt::kFieldAttrPrivate),
};
// The public four-value constructor and the private source constructor stand beside the plain one.
// ToString carries the virtual flag, unlike the accessors, because it takes the place of the base
// object's method.
const mrt::MethodDef kRectOffsetMethods[] = {
    mrt::InstanceMethod<&RectOffset_ctor>(".ctor"),
    mrt::InstanceMethod<&RectOffset_ctorSource>(".ctor", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&RectOffset_ctorValues>(".ctor"),
    mrt::InstanceMethod<&RectOffset::get_left>("get_left"),
    mrt::InstanceMethod<&RectOffset::set_left>("set_left"),
    mrt::InstanceMethod<&RectOffset::get_right>("get_right"),
    mrt::InstanceMethod<&RectOffset::set_right>("set_right"),
    mrt::InstanceMethod<&RectOffset::get_top>("get_top"),
    mrt::InstanceMethod<&RectOffset::set_top>("set_top"),
    mrt::InstanceMethod<&RectOffset::get_bottom>("get_bottom"),
    mrt::InstanceMethod<&RectOffset::set_bottom>("set_bottom"),
    mrt::InstanceMethod<&RectOffset::get_horizontal>("get_horizontal"),
    mrt::InstanceMethod<&RectOffset::get_vertical>("get_vertical"),
    mrt::InstanceMethod<&RectOffset::ToString>("ToString", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
// Keeps the instance entries short and gives each of them the private flag; it is undefined again
// right after the table.
#define ORVEX_STYLE_FIELD(member) MRT_FIELD_FLAGS(GUIStyle, member, mrt::kFieldAttrPrivate)
// Instance entries hold offsets into GUIStyle, while showKeyboardFocus and s_None hold offsets
// into GUIStyle::Statics. s_None therefore needs the static flag as well as the private one:
// without it, its offset would be read against an object.
const mrt::FieldDef kGUIStyleFields[] = {
    ORVEX_STYLE_FIELD(m_Ptr),      ORVEX_STYLE_FIELD(m_Normal),    ORVEX_STYLE_FIELD(m_Hover),
    ORVEX_STYLE_FIELD(m_Active),   ORVEX_STYLE_FIELD(m_Focused),   ORVEX_STYLE_FIELD(m_OnNormal),
    ORVEX_STYLE_FIELD(m_OnHover),  ORVEX_STYLE_FIELD(m_OnActive),  ORVEX_STYLE_FIELD(m_OnFocused),
    ORVEX_STYLE_FIELD(m_Border),   ORVEX_STYLE_FIELD(m_Padding),   ORVEX_STYLE_FIELD(m_Margin),
    ORVEX_STYLE_FIELD(m_Overflow),
    mrt::FieldDef{"m_FontInternal", mrt::TypeRef{&Font::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUIStyle, m_FontInternal)), mrt::kFieldAttrPrivate, nullptr},
    MRT_STATIC_FIELD(GUIStyle::Statics, showKeyboardFocus),
    mrt::FieldDef{"s_None", mrt::TypeRef{&GUIStyle::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUIStyle::Statics, s_None)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr},
};
#undef ORVEX_STYLE_FIELD
// Init, Cleanup and the two pointer getters are kept out of this table and serve the C++ code
// alone. get_none and SetDefaultFont take no self, so they are registered with StaticMethod.
const mrt::MethodDef kGUIStyleMethods[] = {
    mrt::InstanceMethod<&GUIStyle_ctor>(".ctor"),
    mrt::StaticMethod<&GUIStyle::get_none>("get_none"),
    mrt::InstanceMethod<&GUIStyle::get_normal>("get_normal"),
    mrt::InstanceMethod<&GUIStyle::get_margin>("get_margin"),
    mrt::InstanceMethod<&GUIStyle::get_padding>("get_padding"),
    mrt::InstanceMethod<&GUIStyle::get_name>("get_name"),
    mrt::InstanceMethod<&GUIStyle::set_name>("set_name"),
    mrt::InstanceMethod<&GUIStyle::get_fixedWidth>("get_fixedWidth"),
    mrt::InstanceMethod<&GUIStyle::get_fixedHeight>("get_fixedHeight"),
    mrt::InstanceMethod<&GUIStyle::get_stretchWidth>("get_stretchWidth"),
    mrt::InstanceMethod<&GUIStyle::set_stretchWidth>("set_stretchWidth"),
    mrt::InstanceMethod<&GUIStyle::get_stretchHeight>("get_stretchHeight"),
    mrt::InstanceMethod<&GUIStyle::set_stretchHeight>("set_stretchHeight"),
    mrt::StaticMethod<&GUIStyle::SetDefaultFont>("SetDefaultFont"),
    mrt::InstanceMethod<&GUIStyle::ToString>("ToString", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
// Private fields that a skin asset stores.
const mrt::ClassDef* const kSettingsSerialized[] = {&kSerializeFieldClass, nullptr};
// Takes name, type and offset from the member itself, so they can't drift apart. Each entry also
// points to the same null-ended attribute list, which marks the private field as serialized.
#define ORVEX_SETTINGS_FIELD(member)                                                                   \
    mrt::FieldDef{#member, mrt::TypeOf<decltype(GUISettings::member)>(),                               \
                  static_cast<int32_t>(offsetof(GUISettings, member)), mrt::kFieldAttrPrivate, kSettingsSerialized}
// A field added to GUISettings needs an entry here to be known as serialized, and a value in
// Construct to have a default.
const mrt::FieldDef kGUISettingsFields[] = {
    ORVEX_SETTINGS_FIELD(m_DoubleClickSelectsWord), ORVEX_SETTINGS_FIELD(m_TripleClickSelectsLine),
    ORVEX_SETTINGS_FIELD(m_CursorColor), ORVEX_SETTINGS_FIELD(m_CursorFlashSpeed),
    ORVEX_SETTINGS_FIELD(m_SelectionColor)};
#undef ORVEX_SETTINGS_FIELD
// Construct already has the shape of a constructor, taking just self, so it needs no separate ctor
// function like the other classes.
const mrt::MethodDef kGUISettingsMethods[] = {mrt::InstanceMethod<&GUISettings::Construct>(".ctor")};
}

// Designated initializers must follow the order in which ClassDef declares its members, and a
// member not named takes its default. instanceSize comes from sizeof, so it follows the struct
// when fields are added.
const mrt::ClassDef GUIStyleState::kClassDef = {.nameSpace = "OrvexEngine",
                                                .name = "GUIStyleState",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSerializable,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(GUIStyleState),
                                                .fields = kGUIStyleStateFields,
                                                .fieldCount = MRT_COUNT(kGUIStyleStateFields),
                                                .methods = kGUIStyleStateMethods,
                                                .methodCount = MRT_COUNT(kGUIStyleStateMethods),
                                                .finalizer = &FinalizeOwned<GUIStyleState>,
                                                .image = &kImage};
// FinalizeOwned casts the object without a check, so its template argument has to be the same type
// this ClassDef describes.
const mrt::ClassDef RectOffset::kClassDef = {.nameSpace = "OrvexEngine",
                                             .name = "RectOffset",
                                             .parent = &mrt::kObjectClass,
                                             .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSerializable,
                                             .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(RectOffset),
                                             .fields = kRectOffsetFields,
                                             .fieldCount = MRT_COUNT(kRectOffsetFields),
                                             .methods = kRectOffsetMethods,
                                             .methodCount = MRT_COUNT(kRectOffsetMethods),
                                             .finalizer = &FinalizeOwned<RectOffset>,
                                             .image = &kImage};
// Unlike its neighbours, this class has static storage and a class constructor: staticsSize
// provides the block that GetStatics returns, and GUIStyleClassConstructor sets its first value.
const mrt::ClassDef GUIStyle::kClassDef = {.nameSpace = "OrvexEngine",
                                           .name = "GUIStyle",
                                           .parent = &mrt::kObjectClass,
                                           .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSerializable,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(GUIStyle),
                                           .fields = kGUIStyleFields,
                                           .fieldCount = MRT_COUNT(kGUIStyleFields),
                                           .methods = kGUIStyleMethods,
                                           .methodCount = MRT_COUNT(kGUIStyleMethods),
                                           .staticsSize = sizeof(GUIStyle::Statics),
                                           .classConstructor = &GUIStyleClassConstructor,
                                           .finalizer = &FinalizeOwned<GUIStyle>,
                                           .image = &kImage};
// No finalizer is given, because the settings hold plain values and no native record.
const mrt::ClassDef GUISettings::kClassDef = {.nameSpace = "OrvexEngine",
                                              .name = "GUISettings",
                                              .parent = &mrt::kObjectClass,
                                              .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed |
                                                       mrt::kTypeAttrSerializable,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = sizeof(GUISettings),
                                              .fields = kGUISettingsFields,
                                              .fieldCount = MRT_COUNT(kGUISettingsFields),
                                              .methods = kGUISettingsMethods,
                                              .methodCount = MRT_COUNT(kGUISettingsMethods),
                                              .image = &kImage};
}

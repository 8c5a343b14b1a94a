/*
 * Keeps a skin's twenty built-in styles in fixed slots and finds them, together with the custom
 * styles, by name through a case-insensitive dictionary. The setters and OnEnable go through
 * Apply, which rebuilds that dictionary whole; FindStyle and GetEnumerator build it on first use
 * if it does not exist yet. A failed GetStyle lookup falls back to one error style, which lives in
 * the class statics beside the current skin and the change delegate. The tables at the end
 * describe the slots, methods and nested types to the managed runtime, so they must stay in step
 * with the C++ layout.
 */
#include "Scripting/OrvexEngine/GUI/GUISkin.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/TextGeneration.h"

namespace OrvexEngine
{
namespace
{
struct BuiltinName
{
    // The name reflection shows for the slot. ORVEX_SKIN_STYLE_FIELD looks it up by Builtin value,
    // so a row out of order would put one style's name on another style's slot.
    const char* field;     // "m_horizontalSlider"
    const char* property;  // "horizontalSlider"
};
// In the stored order of GUISkin::Builtin.
const BuiltinName kBuiltinNames[GUISkin::kBuiltinCount] = {
    {"m_box", "box"},
    {"m_button", "button"},
    {"m_toggle", "toggle"},
    {"m_label", "label"},
    {"m_textField", "textField"},
    {"m_textArea", "textArea"},
    {"m_window", "window"},
    {"m_horizontalSlider", "horizontalSlider"},
    {"m_horizontalSliderThumb", "horizontalSliderThumb"},
    {"m_verticalSlider", "verticalSlider"},
    {"m_verticalSliderThumb", "verticalSliderThumb"},
    {"m_horizontalScrollbar", "horizontalScrollbar"},
    {"m_horizontalScrollbarThumb", "horizontalScrollbarThumb"},
    {"m_horizontalScrollbarLeftButton", "horizontalScrollbarLeftButton"},
    {"m_horizontalScrollbarRightButton", "horizontalScrollbarRightButton"},
    {"m_verticalScrollbar", "verticalScrollbar"},
    {"m_verticalScrollbarThumb", "verticalScrollbarThumb"},
    {"m_verticalScrollbarUpButton", "verticalScrollbarUpButton"},
    {"m_verticalScrollbarDownButton", "verticalScrollbarDownButton"},
    {"m_ScrollView", "scrollView"},
};
// The cache is filled in this order (window before the text fields), each
// style under its lower-case key, which also becomes its name.
struct CacheEntry
{
    // Index into m_Styles. The rows here are not in slot order, so the slot has to be read from
    // this field and not from the row number.
    GUISkin::Builtin which;
    const char* key;
};
// Every Builtin value needs exactly one row, because the null slots are filled by walking this
// table. If kBuiltinCount grew without a new row, the tail would be zero-initialized: slot 0
// again, with a null key.
const CacheEntry kCacheOrder[GUISkin::kBuiltinCount] = {
    {GUISkin::kBox, "box"},
    {GUISkin::kButton, "button"},
    {GUISkin::kToggle, "toggle"},
    {GUISkin::kLabel, "label"},
    {GUISkin::kWindow, "window"},
    {GUISkin::kTextField, "textfield"},
    {GUISkin::kTextArea, "textarea"},
    {GUISkin::kHorizontalSlider, "horizontalslider"},
    {GUISkin::kHorizontalSliderThumb, "horizontalsliderthumb"},
    {GUISkin::kVerticalSlider, "verticalslider"},
    {GUISkin::kVerticalSliderThumb, "verticalsliderthumb"},
    {GUISkin::kHorizontalScrollbar, "horizontalscrollbar"},
    {GUISkin::kHorizontalScrollbarThumb, "horizontalscrollbarthumb"},
    {GUISkin::kHorizontalScrollbarLeftButton, "horizontalscrollbarleftbutton"},
    {GUISkin::kHorizontalScrollbarRightButton, "horizontalscrollbarrightbutton"},
    {GUISkin::kVerticalScrollbar, "verticalscrollbar"},
    {GUISkin::kVerticalScrollbarThumb, "verticalscrollbarthumb"},
    {GUISkin::kVerticalScrollbarUpButton, "verticalscrollbarupbutton"},
    {GUISkin::kVerticalScrollbarDownButton, "verticalscrollbardownbutton"},
    {GUISkin::kScrollView, "scrollview"},
};
}

// The runtime sizes this block from staticsSize in kClassDef, which is why that entry is
// sizeof(Statics).
GUISkin::Statics& GUISkin::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// Allocation and construction are separate steps so that the runtime's .ctor entry can run the
// same Construct on an object it has already made.
GUISkin* GUISkin::New()
{
    GUISkin* self = static_cast<GUISkin*>(mrt::ObjectNew(&kClassDef));
    Construct(self);
    return self;
}

// Does not build the style cache itself; that is left to OnEnable, a setter or the first lookup.
void GUISkin::Construct(GUISkin* self)
{
    self->m_Settings = GUISettings::New();
    Internal_CreateScriptableObject(self);
    // A one-slot array instead of null, since Apply logs a message for null. A slot that holds no
    // style is skipped when the cache is built.
    self->m_CustomStyles = static_cast<mrt::ArrayOf<GUIStyle*>*>(mrt::ArrayNew(&GUIStyle::kClassDef, 1));
}

void GUISkin::OnEnable(GUISkin* self)
{
    Apply(self);
}

// Called after each change to the font, a built-in style or the custom styles. It makes a new
// dictionary every time, so setting five styles one after another rebuilds the cache five times.
void GUISkin::Apply(GUISkin* self)
{
    // A null array is only reported. The build still runs, because BuildStyleCache tests the array
    // itself and then caches just the built-in styles.
    if (self->m_CustomStyles == nullptr)
        Debug::Log(mrt::StringNew("custom styles is null"));
    BuildStyleCache(self);
}

void GUISkin::set_font(GUISkin* self, mrt::Object* value)
{
    self->m_Font = value;
    // MakeCurrent hands the font to GUIStyle once, so a later font change on the current skin has
    // to be passed on here. For a skin that is not current the default font stays as it is.
    if (Object::op_Equality(self, GetStatics().current))
        GUIStyle::SetDefaultFont(self->m_Font);
    Apply(self);
}

// Storing null resets the style: the rebuild in Apply finds the empty slot and puts a new GUIStyle
// in it. The value is also renamed to the slot's lower-case key during that rebuild.
void GUISkin::SetBuiltin(GUISkin* self, Builtin which, GUIStyle* value)
{
    self->m_Styles[which] = value;
    Apply(self);
}

void GUISkin::set_customStyles(GUISkin* self, mrt::ArrayOf<GUIStyle*>* value)
{
    self->m_CustomStyles = value;
    Apply(self);
}

// Created on first use and shared by all skins, so a change made to the returned style shows
// wherever a lookup has failed. Until some skin has run BuildStyleCache it is a plain new style,
// without the red text.
GUIStyle* GUISkin::get_error()
{
    Statics& statics = GetStatics();
    if (statics.ms_Error == nullptr)
        statics.ms_Error = GUIStyle::New();
    return statics.ms_Error;
}

// Works in a fixed order: fill the empty slots, index the built-in styles, add the custom ones,
// then set up the error style. The slots must be filled first, because the second loop stores and
// names each style without a null test.
void GUISkin::BuildStyleCache(GUISkin* self)
{
    for (const CacheEntry& entry : kCacheOrder)
        if (self->m_Styles[entry.which] == nullptr)
            self->m_Styles[entry.which] = GUIStyle::New();
    // A new dictionary replaces the old one, which drops the names of styles no longer in the
    // skin. Enumerators already handed out keep the old dictionary and its version, so a rebuild
    // does not make them raise.
    self->styles = mrt::DictionaryNew(mrt::kComparerOrdinalIgnoreCase);
    for (const CacheEntry& entry : kCacheOrder)
    {
        mrt::String* key = mrt::StringNew(entry.key);
        mrt::DictionarySet(self->styles, key, self->m_Styles[entry.which]);
        // The slot decides the name, whatever the style was called before. One GUIStyle object put
        // in both the box and button slots is reachable under both keys but ends up named
        // "button", the later row.
        GUIStyle::set_name(self->m_Styles[entry.which], key);
    }
    // Custom styles come after the built-in ones and are keyed by their own names. As the comparer
    // ignores case, a custom style named "Button" uses the same key as the built-in "button".
    if (mrt::Array* custom = self->m_CustomStyles)
    {
        const uint32_t count = mrt::ArrayLength(custom);
        for (uint32_t i = 0; i < count; ++i)
        {
            GUIStyle* style = reinterpret_cast<GUIStyle**>(mrt::ArrayData(custom))[i];
            // Empty elements are allowed in the array and are passed over; get_name needs a style
            // to read from.
            if (style != nullptr)
                mrt::DictionarySet(self->styles, GUIStyle::get_name(style), style);
        }
    }
    // Set again on every build, so changes made to the shared error style last only until the next
    // rebuild of any skin. The color is opaque red.
    GUIStyle* error = get_error();
    GUIStyle::set_stretchHeight(error, true);
    GUIStyleState::set_textColor(GUIStyle::get_normal(error), Color{1, 0, 0, 1});
}

// Returns null both for a null skin, which is logged as an error, and for an unknown name, which
// is not logged. Callers that need a style in every case use GetStyle.
GUIStyle* GUISkin::FindStyle(GUISkin* self, mrt::String* styleName)
{
    if (Object::op_Equality(self, nullptr))
    {
        Debug::LogError(mrt::StringNew("GUISkin is NULL"));
        return nullptr;
    }
    // The dictionary is marked as not serialized, so a skin can get here with its styles present
    // but no cache.
    if (self->styles == nullptr)
        BuildStyleCache(self);
    mrt::Object* style = nullptr;
    if (!mrt::DictionaryTryGetValue(self->styles, styleName, &style))
        return nullptr;
    return static_cast<GUIStyle*>(style);
}

// A hit returns at once and needs no event. A miss logs a warning and returns the shared error
// style, so the caller can still draw something visible.
GUIStyle* GUISkin::GetStyle(GUISkin* self, mrt::String* styleName)
{
    if (GUIStyle* style = FindStyle(self, styleName))
        return style;
    // The warning ends with the current event's type, so a miss while there is no current event
    // throws a null reference instead of returning the error style.
    Event* current = Event::get_current();
    if (current == nullptr)
        ThrowNullReference();
    // The returned type text may lie in this buffer, so the buffer has to stay in scope until the
    // message has been put together.
    char scratch[16];
    const char* type = EventTypeName(int32_t(Event::get_type(current)), scratch);
    mrt::String* skinName = Object::get_name(self);
    // Looking up "foo" in a skin named "Dark" gives: Unable to find style 'foo' in skin 'Dark',
    // followed by the event type. A null name is shown as an empty pair of quotes.
    const std::string text = "Unable to find style '" +
                             (styleName != nullptr ? mrt::StringToUtf8(styleName) : std::string()) + "' in skin '" +
                             (skinName != nullptr ? mrt::StringToUtf8(skinName) : std::string()) + "' " + type;
    Debug::LogWarning(mrt::StringNewLength(text.data(), text.size()));
    return get_error();
}

GUISkin::StyleEnumerator* GUISkin::GetEnumerator(GUISkin* self)
{
    if (self->styles == nullptr)
        BuildStyleCache(self);
    StyleEnumerator* enumerator = static_cast<StyleEnumerator*>(mrt::ObjectNew(&StyleEnumerator::kClassDef));
    enumerator->dictionary = self->styles;
    // One before the first slot, because MoveNext increments before it looks. It also makes
    // get_Current raise until MoveNext has been called.
    enumerator->slot = -1;
    // Taken once here; MoveNext compares it with the dictionary's version to notice changes made
    // during the enumeration.
    enumerator->version = self->styles->_version;
    return enumerator;
}

// Walks the dictionary's slots directly and stops at each one with a key. With _count 3 and no key
// in slot 1, the calls stop at slots 0 and 2, then return false.
bool GUISkin::StyleEnumerator::MoveNext(StyleEnumerator* self)
{
    mrt::DictionaryObject* dictionary = self->dictionary;
    if (dictionary->_version != self->version)
        mrt::RaiseByName("System", "InvalidOperationException",
                         "Collection was modified; enumeration operation may not execute.");
    while (++self->slot < dictionary->_count)
        if (reinterpret_cast<mrt::Object**>(mrt::ArrayData(dictionary->_keys))[self->slot] != nullptr)
            return true;
    // Each call after the end increments the slot once more; setting it back to _count keeps it
    // from creeping upward and keeps get_Current raising.
    self->slot = dictionary->_count;
    return false;
}

// Valid only between a MoveNext that returned true and the next call to it. The version is not
// compared here, only in MoveNext.
mrt::Object* GUISkin::StyleEnumerator::get_Current(StyleEnumerator* self)
{
    if (self->slot < 0 || self->slot >= self->dictionary->_count)
        mrt::RaiseByName("System", "InvalidOperationException", "Enumeration has either not started or has already finished.");
    return reinterpret_cast<mrt::Object**>(mrt::ArrayData(self->dictionary->_values))[self->slot];
}

void GUISkin::MakeCurrent(GUISkin* self)
{
    Statics& statics = GetStatics();
    // Stored before the delegate runs, so handlers that read the current skin already see the new
    // one, with its font set as the default. They are also called when the same skin is made
    // current again.
    statics.current = self;
    GUIStyle::SetDefaultFont(self->m_Font);
    if (statics.m_SkinChanged != nullptr)
        mrt::DelegateInvoke(statics.m_SkinChanged, nullptr);
}

namespace
{
// The built-in style accessors, one pair per style, made from its index.
template<GUISkin::Builtin Which>
GUIStyle* GetBuiltinStyle(GUISkin* self)
{
    // Reads the slot without building the cache, so a slot that is still empty gives null until
    // BuildStyleCache has filled it.
    return self->m_Styles[Which];
}
template<GUISkin::Builtin Which>
void SetBuiltinStyle(GUISkin* self, GUIStyle* value)
{
    // Goes through SetBuiltin and not straight to the slot, so that the name lookup follows the
    // change.
    GUISkin::SetBuiltin(self, Which, value);
}
void GUISkin_ctor(GUISkin* self)
{
    GUISkin::Construct(self);
}

// The serialized fields are private and stored by the skin asset.
const mrt::ClassDef* const kSkinSerialized[] = {&kSerializeFieldClass, nullptr};
// The styles are one C++ array, but reflection needs a named field for each, so the offset is
// computed per element. With 8-byte pointers, kTextField at index 4 lies 32 bytes after the start
// of m_Styles.
#define ORVEX_SKIN_STYLE_FIELD(which)                                                                          \
    mrt::FieldDef{kBuiltinNames[GUISkin::which].field, mrt::TypeRef{&GUIStyle::kClassDef, 0},                 \
                  static_cast<int32_t>(offsetof(GUISkin, m_Styles) + GUISkin::which * sizeof(GUIStyle*)), \
                  mrt::kFieldAttrPrivate, kSkinSerialized}
// Expands to two table entries, a getter and a setter. The property must be a string literal,
// since it is joined to "get_" and "set_" at compile time.
#define ORVEX_SKIN_STYLE_METHODS(which, property)                                        \
    mrt::InstanceMethod<&GetBuiltinStyle<GUISkin::which>>("get_" property),              \
        mrt::InstanceMethod<&SetBuiltinStyle<GUISkin::which>>("set_" property)
// Instance fields give offsets into GUISkin, static ones into GUISkin::Statics; kFieldAttrStatic
// marks which base applies. The styles dictionary is left out of serialization because
// BuildStyleCache can make it again from the slots and the custom array.
const mrt::FieldDef kGUISkinFields[] = {
    mrt::FieldDef{"m_Font", mrt::TypeRef{&Font::kClassDef, 0}, static_cast<int32_t>(offsetof(GUISkin, m_Font)),
                  mrt::kFieldAttrPrivate, kSkinSerialized},
    ORVEX_SKIN_STYLE_FIELD(kBox),
    ORVEX_SKIN_STYLE_FIELD(kButton),
    ORVEX_SKIN_STYLE_FIELD(kToggle),
    ORVEX_SKIN_STYLE_FIELD(kLabel),
    ORVEX_SKIN_STYLE_FIELD(kTextField),
    ORVEX_SKIN_STYLE_FIELD(kTextArea),
    ORVEX_SKIN_STYLE_FIELD(kWindow),
    ORVEX_SKIN_STYLE_FIELD(kHorizontalSlider),
    ORVEX_SKIN_STYLE_FIELD(kHorizontalSliderThumb),
    ORVEX_SKIN_STYLE_FIELD(kVerticalSlider),
    ORVEX_SKIN_STYLE_FIELD(kVerticalSliderThumb),
    ORVEX_SKIN_STYLE_FIELD(kHorizontalScrollbar),
    ORVEX_SKIN_STYLE_FIELD(kHorizontalScrollbarThumb),
    ORVEX_SKIN_STYLE_FIELD(kHorizontalScrollbarLeftButton),
    ORVEX_SKIN_STYLE_FIELD(kHorizontalScrollbarRightButton),
    ORVEX_SKIN_STYLE_FIELD(kVerticalScrollbar),
    ORVEX_SKIN_STYLE_FIELD(kVerticalScrollbarThumb),
    ORVEX_SKIN_STYLE_FIELD(kVerticalScrollbarUpButton),
    ORVEX_SKIN_STYLE_FIELD(kVerticalScrollbarDownButton),
    ORVEX_SKIN_STYLE_FIELD(kScrollView),
    mrt::FieldDef{"m_CustomStyles", mrt::TypeRef{&GUIStyle::kClassDef, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(GUISkin, m_CustomStyles)), mrt::kFieldAttrPrivate, kSkinSerialized},
    mrt::FieldDef{"m_Settings", mrt::TypeRef{&GUISettings::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUISkin, m_Settings)), mrt::kFieldAttrPrivate, kSkinSerialized},
    mrt::FieldDef{"styles", mrt::TypeRef{&mrt::kDictionaryClass, 0}, static_cast<int32_t>(offsetof(GUISkin, styles)),
                  mrt::kFieldAttrPrivate | mrt::kFieldAttrNotSerialized, nullptr},
    mrt::FieldDef{"ms_Error", mrt::TypeRef{&GUIStyle::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUISkin::Statics, ms_Error)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr},
    mrt::FieldDef{"m_SkinChanged", mrt::TypeRef{&GUISkin::SkinChangedDelegate::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUISkin::Statics, m_SkinChanged)),
                  static_cast<uint16_t>(mrt::kFieldAttrPublic | mrt::kFieldAttrStatic), nullptr},
    mrt::FieldDef{"current", mrt::TypeRef{&GUISkin::kClassDef, 0},
                  static_cast<int32_t>(offsetof(GUISkin::Statics, current)),
                  static_cast<uint16_t>(mrt::kFieldAttrPublic | mrt::kFieldAttrStatic), nullptr},
};
#undef ORVEX_SKIN_STYLE_FIELD
constexpr uint16_t kSkinVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;
const mrt::MethodDef kGUISkinMethods[] = {
    mrt::InstanceMethod<&GUISkin_ctor>(".ctor"),
    mrt::InstanceMethod<&GUISkin::OnEnable>("OnEnable", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&GUISkin::Apply>("Apply", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&GUISkin::get_font>("get_font"),
    mrt::InstanceMethod<&GUISkin::set_font>("set_font"),
    ORVEX_SKIN_STYLE_METHODS(kBox, "box"),
    ORVEX_SKIN_STYLE_METHODS(kButton, "button"),
    ORVEX_SKIN_STYLE_METHODS(kToggle, "toggle"),
    ORVEX_SKIN_STYLE_METHODS(kLabel, "label"),
    ORVEX_SKIN_STYLE_METHODS(kTextField, "textField"),
    ORVEX_SKIN_STYLE_METHODS(kTextArea, "textArea"),
    ORVEX_SKIN_STYLE_METHODS(kWindow, "window"),
    ORVEX_SKIN_STYLE_METHODS(kHorizontalSlider, "horizontalSlider"),
    ORVEX_SKIN_STYLE_METHODS(kHorizontalSliderThumb, "horizontalSliderThumb"),
    ORVEX_SKIN_STYLE_METHODS(kVerticalSlider, "verticalSlider"),
    ORVEX_SKIN_STYLE_METHODS(kVerticalSliderThumb, "verticalSliderThumb"),
    ORVEX_SKIN_STYLE_METHODS(kHorizontalScrollbar, "horizontalScrollbar"),
    ORVEX_SKIN_STYLE_METHODS(kHorizontalScrollbarThumb, "horizontalScrollbarThumb"),
    ORVEX_SKIN_STYLE_METHODS(kHorizontalScrollbarLeftButton, "horizontalScrollbarLeftButton"),
    ORVEX_SKIN_STYLE_METHODS(kHorizontalScrollbarRightButton, "horizontalScrollbarRightButton"),
    ORVEX_SKIN_STYLE_METHODS(kVerticalScrollbar, "verticalScrollbar"),
    ORVEX_SKIN_STYLE_METHODS(kVerticalScrollbarThumb, "verticalScrollbarThumb"),
    ORVEX_SKIN_STYLE_METHODS(kVerticalScrollbarUpButton, "verticalScrollbarUpButton"),
    ORVEX_SKIN_STYLE_METHODS(kVerticalScrollbarDownButton, "verticalScrollbarDownButton"),
    ORVEX_SKIN_STYLE_METHODS(kScrollView, "scrollView"),
    mrt::InstanceMethod<&GUISkin::get_customStyles>("get_customStyles"),
    mrt::InstanceMethod<&GUISkin::set_customStyles>("set_customStyles"),
    mrt::InstanceMethod<&GUISkin::get_settings>("get_settings"),
    mrt::StaticMethod<&GUISkin::get_error>("get_error"),
    mrt::InstanceMethod<&GUISkin::BuildStyleCache>("BuildStyleCache", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&GUISkin::FindStyle>("FindStyle"),
    mrt::InstanceMethod<&GUISkin::GetStyle>("GetStyle"),
    mrt::InstanceMethod<&GUISkin::GetEnumerator>("GetEnumerator", kSkinVirtual),
    mrt::InstanceMethod<&GUISkin::MakeCurrent>("MakeCurrent", mrt::kMethodAttrPrivate),
};
#undef ORVEX_SKIN_STYLE_METHODS

// No parameters, which matches the null argument list MakeCurrent passes to DelegateInvoke.
const mrt::MethodDef kSkinChangedInvoke = DelegateInvokeDef(nullptr, 0);

const mrt::FieldDef kStyleEnumeratorFields[] = {
    MRT_FIELD_FLAGS(GUISkin::StyleEnumerator, dictionary, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUISkin::StyleEnumerator, slot, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUISkin::StyleEnumerator, version, mrt::kFieldAttrPrivate),
};
const mrt::MethodDef kStyleEnumeratorMethods[] = {
    mrt::InstanceMethod<&GUISkin::StyleEnumerator::MoveNext>("MoveNext", kSkinVirtual),
    mrt::InstanceMethod<&GUISkin::StyleEnumerator::get_Current>("get_Current", kSkinVirtual),
};
// Ends with a null entry, as there is no count field for it in the ClassDef below.
const mrt::ClassDef* const kStyleEnumeratorInterfaces[] = {&mrt::kIEnumeratorClass, nullptr};
}

const mrt::ClassDef GUISkin::kClassDef = {.nameSpace = "OrvexEngine",
                                          .name = "GUISkin",
                                          .parent = &ScriptableObject::kClassDef,
                                          .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed |
                                                   mrt::kTypeAttrSerializable,
                                          .elementType = mrt::kTypeClass,
                                          .instanceSize = sizeof(GUISkin),
                                          .fields = kGUISkinFields,
                                          .fieldCount = MRT_COUNT(kGUISkinFields),
                                          .methods = kGUISkinMethods,
                                          .methodCount = MRT_COUNT(kGUISkinMethods),
                                          .staticsSize = sizeof(GUISkin::Statics),
                                          .image = &kImage};
const mrt::ClassDef GUISkin::SkinChangedDelegate::kClassDef =
    NestedDelegateClassDef("SkinChangedDelegate", &GUISkin::kClassDef, &kSkinChangedInvoke);
// The namespace is empty because a nested type is identified through the class in nestedIn.
const mrt::ClassDef GUISkin::StyleEnumerator::kClassDef = {.nameSpace = "",
                                                           .name = "StyleEnumerator",
                                                           .parent = &mrt::kObjectClass,
                                                           .flags = mrt::kTypeAttrSealed,
                                                           .elementType = mrt::kTypeClass,
                                                           .instanceSize = sizeof(GUISkin::StyleEnumerator),
                                                           .fields = kStyleEnumeratorFields,
                                                           .fieldCount = MRT_COUNT(kStyleEnumeratorFields),
                                                           .methods = kStyleEnumeratorMethods,
                                                           .methodCount = MRT_COUNT(kStyleEnumeratorMethods),
                                                           .interfaces = kStyleEnumeratorInterfaces,
                                                           .nestedIn = &GUISkin::kClassDef,
                                                           .image = &kImage};
}

/*
 * Describes the engine's font, canvas and text-generation classes to the managed runtime and
 * implements their methods, mostly as calls into native code by signature. Text flows from the
 * caller's settings through a comparison with the last request, then through validation against
 * the font, and into the native generator. Results are read back on demand into lists that the
 * generator object owns and refills after each new generation. A generator must be populated
 * before its lists, counts or extents mean anything, and disposed or finalised to release its
 * native state. The font and canvas parts keep static delegates that native code fires through the
 * registered private methods.
 */
#include "Scripting/OrvexEngine/TextGeneration.h"

#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
namespace
{
// These names are arrays rather than literals at the point of use because EngineClassShell takes
// the name as a template argument, and C++ doesn't accept a string literal there.
constexpr char kNamedObjectName[] = "NamedObject";
constexpr char kBehaviourShellName[] = "Behaviour";
constexpr uint16_t kTextPrivate = mrt::kFieldAttrPrivate;

// ---- Font and Canvas ----

void Font_InvokeTextureRebuilt(Font* font)
{
    Font::InvokeTextureRebuilt_Internal(font);
}
// The runtime sees the method under the quoted name, not under the C++ function's name, so the C++
// wrapper can be renamed freely while the string can't.
const mrt::MethodDef kFontMethods[] = {
    mrt::StaticMethod<&Font_InvokeTextureRebuilt>("InvokeTextureRebuilt_Internal", mrt::kMethodAttrPrivate),
};
const mrt::FieldDef kFontFields[] = {
    MRT_FIELD_FLAGS(Font, m_FontTextureRebuildCallback, kTextPrivate),
    MRT_STATIC_FIELD(Font::Statics, textureRebuilt),
};
// An Invoke signature has to agree with the argument array given to mrt::DelegateInvoke. This one
// takes no parameters and is invoked with nullptr; the handler signature below takes one Font and
// is invoked with a one-element array.
const mrt::MethodDef kRebuildCallbackInvoke = DelegateInvokeDef(nullptr, 0);
const mrt::TypeRef kTextureRebuiltParameters[] = {mrt::TypeRef{&Font::kClassDef, 0}};
const mrt::MethodDef kTextureRebuiltInvoke = DelegateInvokeDef(kTextureRebuiltParameters, 1);

void Canvas_SendWillRenderCanvases()
{
    Canvas::SendWillRenderCanvases();
}
const mrt::MethodDef kCanvasMethods[] = {
    mrt::StaticMethod<&Canvas_SendWillRenderCanvases>("SendWillRenderCanvases", mrt::kMethodAttrPrivate),
};
const mrt::FieldDef kCanvasFields[] = {MRT_STATIC_FIELD(Canvas::Statics, willRenderCanvases)};
const mrt::MethodDef kWillRenderInvoke = DelegateInvokeDef(nullptr, 0);

// ---- records ----

const mrt::FieldDef kTextGenerationSettingsFields[] = {
    mrt::FieldDef{"font", mrt::TypeRef{&Font::kClassDef, 0}, static_cast<int32_t>(sizeof(mrt::Object) + offsetof(TextGenerationSettings, font)),
                  mrt::kFieldAttrPublic, nullptr},
    ORVEX_VALUE_FIELD(TextGenerationSettings, color),
    ORVEX_VALUE_FIELD(TextGenerationSettings, fontSize),
    ORVEX_VALUE_FIELD(TextGenerationSettings, lineSpacing),
    ORVEX_VALUE_FIELD(TextGenerationSettings, richText),
    ORVEX_VALUE_FIELD(TextGenerationSettings, scaleFactor),
    mrt::FieldDef{"fontStyle", mrt::TypeOf<int32_t>(), static_cast<int32_t>(sizeof(mrt::Object) + offsetof(TextGenerationSettings, fontStyle)),
                  mrt::kFieldAttrPublic, nullptr},
    mrt::FieldDef{"textAnchor", mrt::TypeOf<int32_t>(),
                  static_cast<int32_t>(sizeof(mrt::Object) + offsetof(TextGenerationSettings, textAnchor)), mrt::kFieldAttrPublic, nullptr},
    ORVEX_VALUE_FIELD(TextGenerationSettings, resizeTextForBestFit),
    ORVEX_VALUE_FIELD(TextGenerationSettings, resizeTextMinSize),
    ORVEX_VALUE_FIELD(TextGenerationSettings, resizeTextMaxSize),
    ORVEX_VALUE_FIELD(TextGenerationSettings, updateBounds),
    mrt::FieldDef{"verticalOverflow", mrt::TypeOf<int32_t>(),
                  static_cast<int32_t>(sizeof(mrt::Object) + offsetof(TextGenerationSettings, verticalOverflow)), mrt::kFieldAttrPublic, nullptr},
    mrt::FieldDef{"horizontalOverflow", mrt::TypeOf<int32_t>(),
                  static_cast<int32_t>(sizeof(mrt::Object) + offsetof(TextGenerationSettings, horizontalOverflow)), mrt::kFieldAttrPublic,
                  nullptr},
    ORVEX_VALUE_FIELD(TextGenerationSettings, generationExtents),
    ORVEX_VALUE_FIELD(TextGenerationSettings, pivot),
    ORVEX_VALUE_FIELD(TextGenerationSettings, generateOutOfBounds),
};
// The instance fields describe a vertex, while the three static entries are offsets into
// UIVertexStatics, a separate block whose size is given in the class definition. Adding a static
// means extending that struct, this table and the class constructor together.
const mrt::FieldDef kUIVertexFields[] = {
    ORVEX_VALUE_FIELD(UIVertex, position), ORVEX_VALUE_FIELD(UIVertex, normal), ORVEX_VALUE_FIELD(UIVertex, color),
    ORVEX_VALUE_FIELD(UIVertex, uv0),      ORVEX_VALUE_FIELD(UIVertex, uv1),    ORVEX_VALUE_FIELD(UIVertex, tangent),
    MRT_STATIC_FIELD(UIVertexStatics, s_DefaultColor),
    MRT_STATIC_FIELD(UIVertexStatics, s_DefaultTangent),
    MRT_STATIC_FIELD(UIVertexStatics, simpleVert),
};
// Copies the values of the C++ functions into the statics that managed code reads. The functions
// return constants and don't read the statics, so the order of these assignments doesn't matter,
// and a later managed write to a static doesn't change what C++ callers get.
void UIVertex_ClassConstructor()
{
    UIVertexStatics* statics = static_cast<UIVertexStatics*>(mrt::ClassGetStatics(&UIVertex::kClassDef));
    statics->s_DefaultColor = UIVertex::s_DefaultColor();
    statics->s_DefaultTangent = UIVertex::s_DefaultTangent();
    statics->simpleVert = UIVertex::simpleVert();
}
const mrt::FieldDef kUICharInfoFields[] = {ORVEX_VALUE_FIELD(UICharInfo, cursorPos), ORVEX_VALUE_FIELD(UICharInfo, charWidth)};
const mrt::FieldDef kUILineInfoFields[] = {ORVEX_VALUE_FIELD(UILineInfo, startCharIdx), ORVEX_VALUE_FIELD(UILineInfo, height)};
// The style entry is written out as an int32_t, standing in for the enum. Its offset is the object
// header plus the struct offset, because offsets of a value type count from the start of its boxed
// form. Classes such as TextGenerator already contain the header, so their hand-written entries
// use offsetof alone.
const mrt::FieldDef kCharacterInfoFields[] = {
    ORVEX_VALUE_FIELD(CharacterInfo, index), ORVEX_VALUE_FIELD(CharacterInfo, uv),    ORVEX_VALUE_FIELD(CharacterInfo, vert),
    ORVEX_VALUE_FIELD(CharacterInfo, width), ORVEX_VALUE_FIELD(CharacterInfo, size),
    mrt::FieldDef{"style", mrt::TypeOf<int32_t>(), static_cast<int32_t>(sizeof(mrt::Object) + offsetof(CharacterInfo, style)),
                  mrt::kFieldAttrPublic, nullptr},
    ORVEX_VALUE_FIELD(CharacterInfo, flipped), ORVEX_VALUE_FIELD(CharacterInfo, ascent)};

// ---- TextGenerator ----

const mrt::FieldDef kTextGeneratorFields[] = {
    MRT_FIELD_FLAGS(TextGenerator, m_Ptr, kTextPrivate),
    MRT_FIELD_FLAGS(TextGenerator, m_LastString, kTextPrivate),
    MRT_FIELD_FLAGS(TextGenerator, m_LastSettings, kTextPrivate),
    MRT_FIELD_FLAGS(TextGenerator, m_HasGenerated, kTextPrivate),
    MRT_FIELD_FLAGS(TextGenerator, m_LastValid, kTextPrivate),
    mrt::FieldDef{"m_Verts", mrt::TypeRef{&mrt::kListClass, 0}, static_cast<int32_t>(offsetof(TextGenerator, m_Verts)),
                  kTextPrivate, nullptr},
    mrt::FieldDef{"m_Characters", mrt::TypeRef{&mrt::kListClass, 0},
                  static_cast<int32_t>(offsetof(TextGenerator, m_Characters)), kTextPrivate, nullptr},
    mrt::FieldDef{"m_Lines", mrt::TypeRef{&mrt::kListClass, 0}, static_cast<int32_t>(offsetof(TextGenerator, m_Lines)),
                  kTextPrivate, nullptr},
    MRT_FIELD_FLAGS(TextGenerator, m_CachedVerts, kTextPrivate),
    MRT_FIELD_FLAGS(TextGenerator, m_CachedCharacters, kTextPrivate),
    MRT_FIELD_FLAGS(TextGenerator, m_CachedLines, kTextPrivate),
};
// The protected region of the managed finaliser adds nothing here: the
// base finaliser does nothing, and what Dispose raises goes on.
void FinalizeTextGenerator(mrt::Object* object)
{
    TextGenerator::Dispose(static_cast<TextGenerator*>(object));
}
// The closing nullptr ends the list; the class definition has a count for fields and methods but
// none for interfaces.
const mrt::ClassDef* const kDisposableInterfaces[] = {&mrt::kIDisposableClass, nullptr};
void TextGenerator_Dispose(TextGenerator* self)
{
    TextGenerator::Dispose(self);
}
// Dispose is marked virtual because a method that implements an interface method, here that of
// IDisposable, has to be virtual in managed metadata.
const mrt::MethodDef kTextGeneratorMethods[] = {
    mrt::InstanceMethod<&TextGenerator_Dispose>("Dispose", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};

// Ordinal comparison by content, so a newly built string with the same characters counts as the
// same text. Two nulls are equal through the pointer test, but null and an empty string differ.
// Lengths are in UTF-16 units, hence the scaling: a length of 3 compares 6 bytes.
bool SameText(const mrt::String* a, const mrt::String* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->length != b->length)
        return false;
    return std::memcmp(a->chars, b->chars, static_cast<size_t>(a->length) * sizeof(char16_t)) == 0;
}

void Warn(const char* text)
{
    // The cast keeps the string's address unchanged, so it relies on mrt::String beginning with
    // the object header.
    Debug::LogWarning(reinterpret_cast<mrt::Object*>(mrt::StringNew(text)));
}

}

// The parent is a shell class found by name. staticsSize reserves the block that GetStatics casts
// to Font::Statics, so taking it from sizeof keeps the two in step when a static is added.
const mrt::ClassDef Font::kClassDef = {.nameSpace = "OrvexEngine",
                                       .name = "Font",
                                       .parent = EngineClassShell<kNamedObjectName>(),
                                       .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(Font),
                                       .fields = kFontFields,
                                       .fieldCount = MRT_COUNT(kFontFields),
                                       .methods = kFontMethods,
                                       .methodCount = MRT_COUNT(kFontMethods),
                                       .staticsSize = sizeof(Font::Statics),
                                       .image = &kImage};
const mrt::ClassDef Font::FontTextureRebuildCallback::kClassDef =
    NestedDelegateClassDef("FontTextureRebuildCallback", &Font::kClassDef, &kRebuildCallbackInvoke);
const mrt::ClassDef Font::TextureRebuiltHandler::kClassDef =
    NestedDelegateClassDef("TextureRebuiltHandler", &Font::kClassDef, &kTextureRebuiltInvoke);

const mrt::ClassDef Canvas::kClassDef = {.nameSpace = "OrvexEngine",
                                         .name = "Canvas",
                                         .parent = EngineClassShell<kBehaviourShellName>(),
                                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Canvas),
                                         .fields = kCanvasFields,
                                         .fieldCount = MRT_COUNT(kCanvasFields),
                                         .methods = kCanvasMethods,
                                         .methodCount = MRT_COUNT(kCanvasMethods),
                                         .staticsSize = sizeof(Canvas::Statics),
                                         .image = &kImage};
const mrt::ClassDef Canvas::WillRenderCanvases::kClassDef =
    NestedDelegateClassDef("WillRenderCanvases", &Canvas::kClassDef, &kWillRenderInvoke);

const mrt::ClassDef TextGenerationSettings::kClassDef =
    ValueClassDef("OrvexEngine", "TextGenerationSettings", sizeof(TextGenerationSettings), kTextGenerationSettingsFields,
                  MRT_COUNT(kTextGenerationSettingsFields));
// Written out in full, unlike the other records, because this one also needs a statics block, a
// class constructor and the serializable flag. The instance size includes the object header, since
// it is the size of a boxed vertex and not of an element in a vertex array.
const mrt::ClassDef UIVertex::kClassDef = {.nameSpace = "OrvexEngine",
                                           .name = "UIVertex",
                                           .parent = &mrt::kValueTypeClass,
                                           .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrSerializable,
                                           .elementType = mrt::kTypeValueType,
                                           .instanceSize = static_cast<int32_t>(sizeof(mrt::Object) + sizeof(UIVertex)),
                                           .fields = kUIVertexFields,
                                           .fieldCount = MRT_COUNT(kUIVertexFields),
                                           .staticsSize = sizeof(UIVertexStatics),
                                           .classConstructor = &UIVertex_ClassConstructor,
                                           .image = &kImage};
const mrt::ClassDef UICharInfo::kClassDef =
    ValueClassDef("OrvexEngine", "UICharInfo", sizeof(UICharInfo), kUICharInfoFields, MRT_COUNT(kUICharInfoFields));
const mrt::ClassDef UILineInfo::kClassDef =
    ValueClassDef("OrvexEngine", "UILineInfo", sizeof(UILineInfo), kUILineInfoFields, MRT_COUNT(kUILineInfoFields));
const mrt::ClassDef CharacterInfo::kClassDef = ValueClassDef("OrvexEngine", "CharacterInfo", sizeof(CharacterInfo),
                                                             kCharacterInfoFields, MRT_COUNT(kCharacterInfoFields));
// The finaliser runs the same Dispose as an explicit call, so a generator that is dropped without
// being disposed still gives up its native state once it is collected.
const mrt::ClassDef TextGenerator::kClassDef = {.nameSpace = "OrvexEngine",
                                                .name = "TextGenerator",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(TextGenerator),
                                                .fields = kTextGeneratorFields,
                                                .fieldCount = MRT_COUNT(kTextGeneratorFields),
                                                .methods = kTextGeneratorMethods,
                                                .methodCount = MRT_COUNT(kTextGeneratorMethods),
                                                .interfaces = kDisposableInterfaces,
                                                .finalizer = &FinalizeTextGenerator,
                                                .image = &kImage};

// Gives the list a typed backing array directly, so the capacity is room to fill and not content:
// the element count isn't touched here. The element class is used twice, for the generic list type
// and for the array, and both must be the same class or the list would hold an array of another
// type.
mrt::ListObject* NewList(const mrt::ClassDef* elementClass, int32_t capacity)
{
    mrt::ListObject* list =
        static_cast<mrt::ListObject*>(mrt::ObjectNew(mrt::GenericInstanceOf(&mrt::kListClass, elementClass)));
    list->_items = mrt::ArrayNew(elementClass, capacity);
    return list;
}

// ---- Font and Canvas ----

Font::Statics& Font::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
bool Font::get_dynamic(Font* self)
{
    // Booleans cross the internal call as int32_t, so the result is tested against zero here;
    // ManagedBool does the opposite conversion for arguments in PopulateAlways.
    return CallInternal<"OrvexEngine.Font::get_dynamic()", int32_t>(self) != 0;
}
// Combining yields a delegate and doesn't alter the one already stored, so the result has to be
// written back to the static; without the assignment the new handler would never be called.
void Font::add_textureRebuilt(TextureRebuiltHandler* value)
{
    Statics& statics = GetStatics();
    statics.textureRebuilt =
        static_cast<TextureRebuiltHandler*>(CombineAs(statics.textureRebuilt, value, &TextureRebuiltHandler::kClassDef));
}
void Font::remove_textureRebuilt(TextureRebuiltHandler* value)
{
    Statics& statics = GetStatics();
    statics.textureRebuilt =
        static_cast<TextureRebuiltHandler*>(RemoveAs(statics.textureRebuilt, value, &TextureRebuiltHandler::kClassDef));
}
// Runs the static handlers first, for any font, and then the font's own callback. The order shows
// on null: the handlers have already been invoked with a null font by the time NotNull checks it.
// The callback is read only after the handlers return, so one that a handler installs or clears
// takes effect in this same call.
void Font::InvokeTextureRebuilt_Internal(Font* font)
{
    if (TextureRebuiltHandler* handlers = GetStatics().textureRebuilt)
    {
        // A reference argument goes into the array as the object pointer itself, not as the
        // address of a variable holding it.
        void* arguments[] = {font};
        mrt::DelegateInvoke(handlers, arguments);
    }
    if (FontTextureRebuildCallback* callback = NotNull(font)->m_FontTextureRebuildCallback)
        mrt::DelegateInvoke(callback, nullptr);
}

Canvas::Statics& Canvas::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
void Canvas::add_willRenderCanvases(WillRenderCanvases* value)
{
    Statics& statics = GetStatics();
    statics.willRenderCanvases =
        static_cast<WillRenderCanvases*>(CombineAs(statics.willRenderCanvases, value, &WillRenderCanvases::kClassDef));
}
void Canvas::remove_willRenderCanvases(WillRenderCanvases* value)
{
    Statics& statics = GetStatics();
    statics.willRenderCanvases =
        static_cast<WillRenderCanvases*>(RemoveAs(statics.willRenderCanvases, value, &WillRenderCanvases::kClassDef));
}
void Canvas::SendWillRenderCanvases()
{
    // The delegate is read once into a local, so a handler that subscribes or unsubscribes during
    // the call changes the static for the next round and not the delegate being invoked now. With
    // no subscribers the static is null and nothing happens.
    if (WillRenderCanvases* handlers = GetStatics().willRenderCanvases)
        mrt::DelegateInvoke(handlers, nullptr);
}

// ---- UIVertex ----

Color32 UIVertex::s_DefaultColor()
{
    return Color32{255, 255, 255, 255};
}
Vector4 UIVertex::s_DefaultTangent()
{
    return Vector4{1.0f, 0.0f, 0.0f, -1.0f};
}
UIVertex UIVertex::simpleVert()
{
    // The initialisers are positional: position, normal, color, uv0, uv1, tangent. The two texture
    // coordinates have the same type, so reordering those fields in the struct would still compile
    // and go unnoticed here.
    return UIVertex{Vector3::zero(), Vector3::back(), s_DefaultColor(), Vector2::zero(), Vector2::zero(),
                    s_DefaultTangent()};
}

// ---- TextGenerationSettings ----

bool TextGenerationSettings::CompareColors(Color left, Color right)
{
    // Colours are compared after conversion to 8 bits a channel, so differences too small to
    // survive it don't force a new layout. For example, 0.5001 and 0.5002 scale to about 127.53
    // and 127.55, which end up as the same byte.
    const Color32 l = Color32::FromColor(left), r = Color32::FromColor(right);
    return l.r == r.r && l.g == r.g && l.b == r.b && l.a == r.a;
}
bool TextGenerationSettings::CompareVector2(Vector2 left, Vector2 right)
{
    return Mathf::Approximately(left.x, right.x) && Mathf::Approximately(left.y, right.y);
}
// Decides whether Populate may reuse its last result. Floats are compared approximately, so
// rounding noise in recomputed extents or scale doesn't cause a new generation, while integers,
// flags and enums must match exactly. Fonts go through the engine's own object equality rather
// than a pointer comparison, and come last, after the plain value tests.
bool TextGenerationSettings::Equals(const TextGenerationSettings& other) const
{
    return CompareColors(color, other.color) && fontSize == other.fontSize &&
           Mathf::Approximately(scaleFactor, other.scaleFactor) && resizeTextMinSize == other.resizeTextMinSize &&
           resizeTextMaxSize == other.resizeTextMaxSize && Mathf::Approximately(lineSpacing, other.lineSpacing) &&
           fontStyle == other.fontStyle && richText == other.richText && textAnchor == other.textAnchor &&
           resizeTextForBestFit == other.resizeTextForBestFit && updateBounds == other.updateBounds &&
           horizontalOverflow == other.horizontalOverflow && verticalOverflow == other.verticalOverflow &&
           CompareVector2(generationExtents, other.generationExtents) && CompareVector2(pivot, other.pivot) &&
           OrvexEngine::Object::op_Equality(font, other.font);
}

// ---- TextGenerator ----

TextGenerator* TextGenerator::New(int32_t initialCapacity)
{
    // The lists are sized with one spare character, and four vertices for each: an initialCapacity
    // of 50 reserves 204 vertices and 51 characters. Lines start at a fixed 20 whatever the
    // capacity. These lists must exist before the first get_verts, get_characters or get_lines,
    // which pass them to native code to fill.
    TextGenerator* generator = static_cast<TextGenerator*>(mrt::ObjectNew(&kClassDef));
    generator->m_Verts = NewList(&UIVertex::kClassDef, (initialCapacity + 1) * 4);
    generator->m_Characters = NewList(&UICharInfo::kClassDef, initialCapacity + 1);
    generator->m_Lines = NewList(&UILineInfo::kClassDef, 20);
    Init(generator);
    return generator;
}
void TextGenerator::Init(TextGenerator* self)
{
    // The quoted text is the key by which the native function is chosen, signature included, so it
    // has to change together with the native registration.
    CallInternal<"OrvexEngine.TextGenerator::Init()">(self);
}
void TextGenerator::Dispose(TextGenerator* self)
{
    // The native state is freed once: a later Dispose (the finaliser after
    // an explicit one) finds m_Ptr cleared and crosses no more.
    if (NotNull(self)->m_Ptr == nullptr)
        return;
    Dispose_cpp(self);
    // Cleared only after the native call has returned. If that call raises, m_Ptr stays set, and a
    // later Dispose or the finaliser will try again.
    self->m_Ptr = nullptr;
}
void TextGenerator::Dispose_cpp(TextGenerator* self)
{
    CallInternal<"OrvexEngine.TextGenerator::Dispose_cpp()">(self);
}

// The cached entry point: an unchanged request returns the stored outcome, including a stored
// failure, without crossing to native code. m_HasGenerated is tested first because a generator
// that has never run has no real last request, and a null text could otherwise match its initial
// null string.
bool TextGenerator::Populate(TextGenerator* self, mrt::String* str, const TextGenerationSettings& settings)
{
    if (NotNull(self)->m_HasGenerated && SameText(str, self->m_LastString) && settings.Equals(self->m_LastSettings))
        return self->m_LastValid;
    return PopulateAlways(self, str, settings);
}

TextGenerationSettings TextGenerator::ValidatedSettings(const TextGenerationSettings& settings)
{
    // A font that tests false, such as null, takes the same path as a non-dynamic one, and the
    // short circuit keeps get_dynamic from being called on it.
    if (OrvexEngine::Object::op_Implicit(settings.font) && Font::get_dynamic(settings.font))
        return settings;
    // Works on a copy, so the caller's settings keep their values. A request with size 14, bold
    // and best fit on a non-dynamic font logs two warnings, one for size and style together and
    // one for best fit, and goes on with size 0, Normal and no best fit.
    TextGenerationSettings validated = settings;
    if (validated.fontSize != 0 || validated.fontStyle != FontStyle::Normal)
    {
        Warn("Font size and style overrides are only supported for dynamic fonts.");
        validated.fontSize = 0;
        validated.fontStyle = FontStyle::Normal;
    }
    if (validated.resizeTextForBestFit)
    {
        Warn("BestFit is only suppoerted for dynamic fonts.");
        validated.resizeTextForBestFit = false;
    }
    return validated;
}

// Generates without looking at the previous request, and records the new one so that Populate can
// compare against it next time.
bool TextGenerator::PopulateAlways(TextGenerator* self, mrt::String* str, const TextGenerationSettings& settings)
{
    NotNull(self);
    self->m_LastString = str;
    self->m_HasGenerated = true;
    // Only the flags are reset; the lists keep their old contents until the matching getter is
    // next called and refills them.
    self->m_CachedVerts = self->m_CachedCharacters = self->m_CachedLines = false;
    // The settings are stored as the caller gave them, before validation. If the validated copy
    // were stored instead, size 14 on a non-dynamic font would be remembered as 0, the next
    // identical request would never match, and each call would log the warning and generate again.
    self->m_LastSettings = settings;
    TextGenerationSettings s = ValidatedSettings(settings);
    // The arguments must follow the order in the signature text, which isn't the struct's order.
    // Several neighbours share a type, such as verticalOverflow before horizontalOverflow and the
    // four trailing floats, so a swap would compile and only show in the layout. The colour is
    // passed by address, as Color& requires, and points into the local s, which lives until the
    // call returns.
    self->m_LastValid =
        CallInternal<"OrvexEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(OrvexEngine.TextGenerator,System.String,OrvexEngine.Font,OrvexEngine.Color&,System.Int32,System.Single,System.Single,OrvexEngine.FontStyle,System.Boolean,System.Boolean,System.Int32,System.Int32,System.Int32,System.Int32,System.Boolean,OrvexEngine.TextAnchor,System.Single,System.Single,System.Single,System.Single,System.Boolean)",
                     int32_t>(self, str, s.font, &s.color, s.fontSize, s.scaleFactor, s.lineSpacing,
                              static_cast<int32_t>(s.fontStyle), ManagedBool(s.richText),
                              ManagedBool(s.resizeTextForBestFit), s.resizeTextMinSize, s.resizeTextMaxSize,
                              static_cast<int32_t>(s.verticalOverflow), static_cast<int32_t>(s.horizontalOverflow),
                              ManagedBool(s.updateBounds), static_cast<int32_t>(s.textAnchor), s.generationExtents.x,
                              s.generationExtents.y, s.pivot.x, s.pivot.y, ManagedBool(s.generateOutOfBounds)) != 0;
    return self->m_LastValid;
}

// Measures by generating with both overflow modes open, so that the given extents neither wrap nor
// cut the text. The settings arrive by value, so the overrides stay local to this call. The
// generator itself does change: its last request is now the measuring one, and the lists and
// counts describe that layout until Populate is called again with the drawing settings.
float TextGenerator::GetPreferredWidth(TextGenerator* self, mrt::String* str, TextGenerationSettings settings)
{
    settings.horizontalOverflow = HorizontalWrapMode::Overflow;
    settings.verticalOverflow = VerticalWrapMode::Overflow;
    settings.updateBounds = true;
    Populate(self, str, settings);
    return get_rectExtents(self).m_Width;
}
// Leaves horizontalOverflow as the caller set it, unlike the width measurement, because wrapping
// at the given width decides how many lines there are and so how tall the text is. It replaces the
// generator's current layout in the same way.
float TextGenerator::GetPreferredHeight(TextGenerator* self, mrt::String* str, TextGenerationSettings settings)
{
    settings.verticalOverflow = VerticalWrapMode::Overflow;
    settings.updateBounds = true;
    Populate(self, str, settings);
    return get_rectExtents(self).m_Height;
}

// Fills the list on the first request after a generation and returns it as it is until the next
// one. The caller gets the generator's own list, not a copy, so one kept across a later Populate
// changes contents when this getter is called again. The flag is set after the fill, so a fill
// that raises is retried on the next call.
mrt::ListObject* TextGenerator::get_verts(TextGenerator* self)
{
    if (!NotNull(self)->m_CachedVerts)
    {
        GetVertices(self, self->m_Verts);
        self->m_CachedVerts = true;
    }
    return self->m_Verts;
}
// Has its own flag, so reading characters doesn't fetch vertices or lines; each list costs a
// native call only when it is asked for.
mrt::ListObject* TextGenerator::get_characters(TextGenerator* self)
{
    if (!NotNull(self)->m_CachedCharacters)
    {
        GetCharacters(self, self->m_Characters);
        self->m_CachedCharacters = true;
    }
    return self->m_Characters;
}
mrt::ListObject* TextGenerator::get_lines(TextGenerator* self)
{
    if (!NotNull(self)->m_CachedLines)
    {
        GetLines(self, self->m_Lines);
        self->m_CachedLines = true;
    }
    return self->m_Lines;
}
// Fills whichever list is passed and neither reads nor sets the cached flag, so each direct call
// crosses to native code. get_verts adds the caching on top.
void TextGenerator::GetVertices(TextGenerator* self, mrt::ListObject* vertices)
{
    CallInternal<"OrvexEngine.TextGenerator::GetVerticesInternal(System.Object)">(self, vertices);
}
void TextGenerator::GetCharacters(TextGenerator* self, mrt::ListObject* characters)
{
    CallInternal<"OrvexEngine.TextGenerator::GetCharactersInternal(System.Object)">(self, characters);
}
void TextGenerator::GetLines(TextGenerator* self, mrt::ListObject* lines)
{
    CallInternal<"OrvexEngine.TextGenerator::GetLinesInternal(System.Object)">(self, lines);
}
// The array forms bypass the member lists and their flags: each call asks native code again, so a
// caller that needs the array repeatedly should keep it.
mrt::Array* TextGenerator::GetVerticesArray(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::GetVerticesArray()", mrt::Array*>(self);
}
mrt::Array* TextGenerator::GetCharactersArray(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::GetCharactersArray()", mrt::Array*>(self);
}
mrt::Array* TextGenerator::GetLinesArray(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::GetLinesArray()", mrt::Array*>(self);
}
Rect TextGenerator::get_rectExtents(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::get_rectExtents()", Rect>(self);
}
// The count comes from the native generator and not from m_Verts, so it doesn't depend on whether
// get_verts has refilled the list since the last generation.
int32_t TextGenerator::get_vertexCount(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::get_vertexCount()", int32_t>(self);
}
int32_t TextGenerator::get_characterCount(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::get_characterCount()", int32_t>(self);
}
int32_t TextGenerator::get_lineCount(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::get_lineCount()", int32_t>(self);
}
int32_t TextGenerator::get_fontSizeUsedForBestFit(TextGenerator* self)
{
    return CallInternal<"OrvexEngine.TextGenerator::get_fontSizeUsedForBestFit()", int32_t>(self);
}
// Derives the visible characters from the vertex count, at four vertices each with one quad left
// out. With 24 vertices that is (24 - 4) / 4 = 5, capped at the text's length, so a text of 3
// gives 3. With no vertices the quotient is -1, which is raised to 0. A null or empty last text
// returns 0 without a native call.
int32_t TextGenerator::get_characterCountVisible(TextGenerator* self)
{
    mrt::String* last = NotNull(self)->m_LastString;
    if (last == nullptr || last->length == 0)
        return 0;
    return Mathf::Min(last->length, Mathf::Max(0, (get_vertexCount(self) - 4) / 4));
}
}

// Generated text hands its vertices to managed code as they are.
static_assert(sizeof(OrvexEngine::UIVertex) == sizeof(TextRenderingPrivate::UIVertex), "UIVertex sizes");
// Equal sizes alone wouldn't catch two fields of the same type trading places, such as uv0 and
// uv1, so the offsets are checked too. A change to either struct that breaks the match stops the
// build instead of scrambling vertices at run time.
static_assert(offsetof(OrvexEngine::UIVertex, normal) == offsetof(TextRenderingPrivate::UIVertex, normal) &&
                  offsetof(OrvexEngine::UIVertex, color) == offsetof(TextRenderingPrivate::UIVertex, color) &&
                  offsetof(OrvexEngine::UIVertex, uv0) == offsetof(TextRenderingPrivate::UIVertex, uv0) &&
                  offsetof(OrvexEngine::UIVertex, uv1) == offsetof(TextRenderingPrivate::UIVertex, uv1) &&
                  offsetof(OrvexEngine::UIVertex, tangent) == offsetof(TextRenderingPrivate::UIVertex, tangent),
              "the managed UIVertex has the native layout");

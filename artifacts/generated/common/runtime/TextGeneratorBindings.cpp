// OrvexEngine.TextGenerator: the native generator behind m_Ptr (made by Init,
// freed by Dispose_cpp), its populate call and the read-outs of its
// vertices, characters and lines as arrays or into the caller's lists.
#include <cstring>

#include "Runtime/Math/Rect.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextGenerator.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

using TextRenderingPrivate::TextGenerator;

namespace
{
void TextGenerator_Init(ScriptingObjectPtr self)
{
    // Has to come before the other calls on this object, since they work on the record that is
    // stored here.
    NewScriptingRecord<TextGenerator>(self);
}

// Clears m_Ptr as it frees: the finaliser after an explicit Dispose frees
// nothing again, and later calls raise "GetRef".
void TextGenerator_Dispose_cpp(ScriptingObjectPtr self)
{
    DeleteScriptingRecord<TextGenerator>(self);
}

// Packs the flat argument list into one settings value and lays the text out with it. The entry is
// bound by name alone, so the order and width of these parameters must follow the managed
// declaration; swapping two of the same type would compile and mix up settings.
ScriptingBool TextGenerator_INTERNAL_CALL_Populate_Internal_cpp(
    ScriptingObjectPtr self, ScriptingStringPtr str, ScriptingObjectPtr font, const ColorRGBAf* color,
    int32_t fontSize, float scaleFactor, float lineSpacing, int32_t style, ScriptingBool richText,
    ScriptingBool resizeTextForBestFit, int32_t resizeTextMinSize, int32_t resizeTextMaxSize,
    int32_t verticalOverflow, int32_t horizontalOverflow, ScriptingBool updateBounds, int32_t anchor, float extentsX,
    float extentsY, float pivotX, float pivotY, ScriptingBool generateOutOfBounds)
{
    // Looked up first, so a disposed generator raises before any argument is converted.
    TextGenerator& generator = ScriptingRecord<TextGenerator>(self);
    TextRenderingPrivate::TextGeneratorSettings settings;
    // The converter is a temporary that dies at the end of this statement, so the settings must
    // own their characters rather than point into it.
    settings.text = ScriptingUTF8String(str).Get();
    // A null or destroyed font arrives in the settings as null.
    settings.font = ScriptingObjectArgument<TextRenderingPrivate::Font>(font);
    // Without a colour the text gets transparent black; otherwise the float colour is packed into
    // its 32-bit form.
    settings.color = color != nullptr ? ColorRGBA32(*color) : ColorRGBA32(0, 0, 0, 0);
    settings.fontSize = fontSize;
    settings.fontStyle = style;
    settings.scaleFactor = scaleFactor;
    settings.lineSpacing = lineSpacing;
    // Managed booleans cross as numbers, and any value other than zero counts as true. The other
    // flags below are read the same way.
    settings.richText = richText != 0;
    settings.resizeTextForBestFit = resizeTextForBestFit != 0;
    settings.resizeTextMinSize = resizeTextMinSize;
    settings.resizeTextMaxSize = resizeTextMaxSize;
    // The overflow modes, like the style above and the anchor below, are managed enum values
    // passed on as plain integers, with no range check here.
    settings.verticalOverflow = verticalOverflow;
    settings.horizontalOverflow = horizontalOverflow;
    settings.updateBounds = updateBounds != 0;
    settings.textAnchor = anchor;
    // Extents and pivot cross as loose floats, x before y, and are joined into vectors here.
    settings.generationExtents = Vector2f(extentsX, extentsY);
    settings.pivot = Vector2f(pivotX, pivotY);
    settings.generateOutOfBounds = generateOutOfBounds != 0;
    generator.Populate(settings);
    // The record is looked up again instead of reusing the reference above, so a generator
    // disposed while Populate ran would raise here rather than be read after it was freed.
    return ToScriptingBool(ScriptingRecord<TextGenerator>(self).IsPopulated());
}

Rectf TextGenerator_get_rectExtents(ScriptingObjectPtr self)
{
    const Vector2f extents = ScriptingRecord<TextGenerator>(self).GetRectExtents();
    // Only the size comes from the generator; the corner is fixed at the origin. Extents of 200 by
    // 50 give the rectangle (0, 0, 200, 50).
    return Rectf(0.0f, 0.0f, extents.x, extents.y);
}

int32_t TextGenerator_get_vertexCount(ScriptingObjectPtr self)
{
    // The same count sizes the array made by GetVerticesArray, so a script sees equal numbers from
    // both.
    return ScriptingRecord<TextGenerator>(self).GetVertexCount();
}

int32_t TextGenerator_get_characterCount(ScriptingObjectPtr self)
{
    return ScriptingRecord<TextGenerator>(self).GetCharacterCount();
}

int32_t TextGenerator_get_lineCount(ScriptingObjectPtr self)
{
    return ScriptingRecord<TextGenerator>(self).GetLineCount();
}

int32_t TextGenerator_get_fontSizeUsedForBestFit(ScriptingObjectPtr self)
{
    return ScriptingRecord<TextGenerator>(self).GetFontSizeUsed();
}

const WellKnownScriptingClasses& Classes()
{
    // The class table must be loaded before any read-out runs, because the pointer is followed
    // without a test.
    return *GetWellKnownScriptingClasses();
}

// The list rule: every value of the array, valid or not, the list's _items
// replaced only when too short, the elements beyond left as they were. A
// null list is refused before the record is looked at.
template<class Element>
void FillList(ScriptingObjectPtr self, ScriptingObjectPtr list,
              const dynamic_array<Element>& (TextGenerator::*values)() const, ScriptingClassPtr elementClass)
{
    if (list == nullptr)
        ThrowArgumentError("The results list cannot be null");
    // The member pointer selects which result is read. This is a reference to the generator's own
    // storage, not a copy, so the generator must not be populated again or freed until the copy
    // below is done.
    const dynamic_array<Element>& from = (ScriptingRecord<TextGenerator>(self).*values)();
    // With 400 vertices, a list whose array holds 256 gets a new one, while a list whose array
    // holds 500 keeps it and its slots 400 to 499 stay untouched.
    const ScriptingListFill fill = BeginScriptingListFill(list, from.size(), elementClass);
    // An empty result has no element 0 to take the address of, so the copy is skipped. The raw
    // copy relies on Element having the same size and field order as the managed structure.
    if (!from.empty())
        std::memcpy(ScriptingArrayElementAddress(fill.items, 0, sizeof(Element)), from.data(),
                    from.size() * sizeof(Element));
    // Runs for an empty result too, so every fill that was begun is also ended.
    EndScriptingListFill(fill, from.size(), false);
}

void TextGenerator_GetVerticesInternal(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    // Element is deduced from the getter, but the managed class is paired with it by hand. The
    // compiler would not notice uiVertex being passed along with GetCharacters.
    FillList(self, list, &TextGenerator::GetVertices, Classes().uiVertex);
}

void TextGenerator_GetCharactersInternal(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    FillList(self, list, &TextGenerator::GetCharacters, Classes().uiCharInfo);
}

void TextGenerator_GetLinesInternal(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    FillList(self, list, &TextGenerator::GetLines, Classes().uiLineInfo);
}

ScriptingArrayPtr TextGenerator_GetVerticesArray(ScriptingObjectPtr self)
{
    // Each call builds a new managed array, whereas the list variant reuses the caller's storage.
    // The length is taken from GetVertexCount, so that count must never exceed the elements behind
    // data().
    const TextGenerator& generator = ScriptingRecord<TextGenerator>(self);
    return ScriptingArrayFromData(Classes().uiVertex, generator.GetVertices().data(),
                                  static_cast<size_t>(generator.GetVertexCount()), sizeof(TextRenderingPrivate::UIVertex));
}

ScriptingArrayPtr TextGenerator_GetCharactersArray(ScriptingObjectPtr self)
{
    const TextGenerator& generator = ScriptingRecord<TextGenerator>(self);
    // Class, data, count and element size must all describe the character type; a wrong size would
    // shift every element after the first.
    return ScriptingArrayFromData(Classes().uiCharInfo, generator.GetCharacters().data(),
                                  static_cast<size_t>(generator.GetCharacterCount()),
                                  sizeof(TextRenderingPrivate::UICharInfo));
}

ScriptingArrayPtr TextGenerator_GetLinesArray(ScriptingObjectPtr self)
{
    const TextGenerator& generator = ScriptingRecord<TextGenerator>(self);
    // Follows the same pattern with the line type, and leaves the generator unchanged.
    return ScriptingArrayFromData(Classes().uiLineInfo, generator.GetLines().data(),
                                  static_cast<size_t>(generator.GetLineCount()), sizeof(TextRenderingPrivate::UILineInfo));
}
}

void CollectTextGeneratorBindings(std::vector<InternalCallEntry>& entries)
{
    // The strings are the keys the managed side is matched by, so renaming a managed method means
    // changing its string here as well.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.TextGenerator::Init", &TextGenerator_Init),
        InternalCall("OrvexEngine.TextGenerator::Dispose_cpp", &TextGenerator_Dispose_cpp),
        InternalCall("OrvexEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp",
                     &TextGenerator_INTERNAL_CALL_Populate_Internal_cpp),
        InternalCall("OrvexEngine.TextGenerator::get_rectExtents", &TextGenerator_get_rectExtents),
        InternalCall("OrvexEngine.TextGenerator::get_vertexCount", &TextGenerator_get_vertexCount),
        InternalCall("OrvexEngine.TextGenerator::GetVerticesInternal", &TextGenerator_GetVerticesInternal),
        InternalCall("OrvexEngine.TextGenerator::GetVerticesArray", &TextGenerator_GetVerticesArray),
        InternalCall("OrvexEngine.TextGenerator::get_characterCount", &TextGenerator_get_characterCount),
        InternalCall("OrvexEngine.TextGenerator::GetCharactersInternal", &TextGenerator_GetCharactersInternal),
        InternalCall("OrvexEngine.TextGenerator::GetCharactersArray", &TextGenerator_GetCharactersArray),
        InternalCall("OrvexEngine.TextGenerator::get_lineCount", &TextGenerator_get_lineCount),
        InternalCall("OrvexEngine.TextGenerator::GetLinesInternal", &TextGenerator_GetLinesInternal),
        InternalCall("OrvexEngine.TextGenerator::GetLinesArray", &TextGenerator_GetLinesArray),
        InternalCall("OrvexEngine.TextGenerator::get_fontSizeUsedForBestFit", &TextGenerator_get_fontSizeUsedForBestFit),
    });
}

#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// The managed side of text layout: the generation settings, the generator
// with its result cache (the same string with equal settings returns the
// last outcome without generating again; the vertex, character and line
// lists are fetched once per generation, when first read), the glyph and
// vertex records, and the font and canvas callbacks native code raises.
namespace OrvexEngine
{
enum class FontStyle : int32_t
{
    Normal = 0,
    Bold = 1,
    Italic = 2,
    BoldAndItalic = 3,
};
enum class TextAnchor : int32_t
{
    UpperLeft = 0, UpperCenter = 1, UpperRight = 2, MiddleLeft = 3, MiddleCenter = 4, MiddleRight = 5,
    LowerLeft = 6, LowerCenter = 7, LowerRight = 8,
};
enum class VerticalWrapMode : int32_t
{
    Truncate = 0,
    Overflow = 1,
};
enum class HorizontalWrapMode : int32_t
{
    Wrap = 0,
    Overflow = 1,
};

struct Font : Object
{
    // Font.FontTextureRebuildCallback().
    struct FontTextureRebuildCallback : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    // The static event's type: a handler taking the font.
    struct TextureRebuiltHandler : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    struct Statics
    {
        TextureRebuiltHandler* textureRebuilt;
    };
    FontTextureRebuildCallback* m_FontTextureRebuildCallback;
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    static bool get_dynamic(Font* self);
    static void add_textureRebuilt(TextureRebuiltHandler* value);
    static void remove_textureRebuilt(TextureRebuiltHandler* value);
    // Native code's call: the static event first, then (NullReferenceException
    // for a null font) the font's own callback.
    static void InvokeTextureRebuilt_Internal(Font* font);
};

struct Canvas : Behaviour
{
    // Canvas.WillRenderCanvases().
    struct WillRenderCanvases : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    struct Statics
    {
        WillRenderCanvases* willRenderCanvases;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static void add_willRenderCanvases(WillRenderCanvases* value);
    static void remove_willRenderCanvases(WillRenderCanvases* value);
    static void SendWillRenderCanvases();
};

struct TextGenerationSettings
{
    Font* font;
    Color color;
    int32_t fontSize;
    float lineSpacing;
    bool richText;
    float scaleFactor;
    FontStyle fontStyle;
    TextAnchor textAnchor;
    bool resizeTextForBestFit;
    int32_t resizeTextMinSize;
    int32_t resizeTextMaxSize;
    bool updateBounds;
    VerticalWrapMode verticalOverflow;
    HorizontalWrapMode horizontalOverflow;
    Vector2 generationExtents;
    Vector2 pivot;
    bool generateOutOfBounds;
    static const mrt::ClassDef kClassDef;

    // As 8-bit colours (clamped, times 255, truncated).
    static bool CompareColors(Color left, Color right);
    static bool CompareVector2(Vector2 left, Vector2 right);
    // Approximate and quantised; generateOutOfBounds takes no part.
    bool Equals(const TextGenerationSettings& other) const;
};

struct UIVertex
{
    Vector3 position;
    Vector3 normal;
    Color32 color;
    Vector2 uv0;
    Vector2 uv1;
    Vector4 tangent;
    static const mrt::ClassDef kClassDef;

    // (255, 255, 255, 255), (1, 0, 0, -1), and the vertex made of them at
    // the origin facing back (the class's static fields, set in this order).
    static Color32 s_DefaultColor();
    static Vector4 s_DefaultTangent();
    static UIVertex simpleVert();
};
struct UIVertexStatics
{
    Color32 s_DefaultColor;
    Vector4 s_DefaultTangent;
    UIVertex simpleVert;
};

struct UICharInfo
{
    Vector2 cursorPos;
    float charWidth;
    static const mrt::ClassDef kClassDef;
};

struct UILineInfo
{
    int32_t startCharIdx;
    int32_t height;
    static const mrt::ClassDef kClassDef;
};

struct CharacterInfo
{
    int32_t index;
    Rect uv;
    Rect vert;
    float width;
    int32_t size;
    FontStyle style;
    bool flipped;  // one byte, 0 or 1
    int32_t ascent;
    static const mrt::ClassDef kClassDef;

    int32_t advance() const { return static_cast<int32_t>(width); }
    int32_t glyphWidth() const { return static_cast<int32_t>(vert.m_Width); }
    int32_t glyphHeight() const { return static_cast<int32_t>(-vert.m_Height); }
    int32_t bearing() const { return static_cast<int32_t>(vert.m_XMin); }
    int32_t minX() const { return static_cast<int32_t>(vert.m_XMin); }
    int32_t maxX() const { return static_cast<int32_t>(vert.m_XMin + vert.m_Width); }
    int32_t minY() const { return ascent + static_cast<int32_t>(vert.m_YMin + vert.m_Height); }
    int32_t maxY() const { return ascent + static_cast<int32_t>(vert.m_YMin); }
    Vector2 uvBottomLeftUnFlipped() const { return {uv.m_XMin, uv.m_YMin}; }
    Vector2 uvBottomRightUnFlipped() const { return {uv.m_XMin + uv.m_Width, uv.m_YMin}; }
    Vector2 uvTopRightUnFlipped() const { return {uv.m_XMin + uv.m_Width, uv.m_YMin + uv.m_Height}; }
    Vector2 uvTopLeftUnFlipped() const { return {uv.m_XMin, uv.m_YMin + uv.m_Height}; }
    Vector2 uvBottomLeft() const { return uvBottomLeftUnFlipped(); }
    Vector2 uvTopRight() const { return uvTopRightUnFlipped(); }
    // A transposed glyph trades the bottom-right and top-left corners.
    Vector2 uvBottomRight() const { return flipped ? uvTopLeftUnFlipped() : uvBottomRightUnFlipped(); }
    Vector2 uvTopLeft() const { return flipped ? uvBottomRightUnFlipped() : uvTopLeftUnFlipped(); }
};

struct TextGenerator : mrt::Object
{
    void* m_Ptr;
    mrt::String* m_LastString;
    TextGenerationSettings m_LastSettings;  // as the caller passed them
    bool m_HasGenerated;
    bool m_LastValid;
    mrt::ListObject* m_Verts;
    mrt::ListObject* m_Characters;
    mrt::ListObject* m_Lines;
    bool m_CachedVerts;
    bool m_CachedCharacters;
    bool m_CachedLines;
    static const mrt::ClassDef kClassDef;

    // The lists pre-sized for initialCapacity characters, then the native state.
    static TextGenerator* New(int32_t initialCapacity = 50);
    static void Init(TextGenerator* self);
    // Frees the native state once; later calls do nothing.
    static void Dispose(TextGenerator* self);
    static void Dispose_cpp(TextGenerator* self);
    static void Invalidate(TextGenerator* self) { NotNull(self)->m_HasGenerated = false; }
    // The last result when a generation ran since the last Invalidate with
    // an equal string and equal settings; else PopulateAlways.
    static bool Populate(TextGenerator* self, mrt::String* str, const TextGenerationSettings& settings);
    static bool PopulateAlways(TextGenerator* self, mrt::String* str, const TextGenerationSettings& settings);
    // Without a live dynamic font: no size, style or best-fit overrides
    // (each dropped with its warning).
    static TextGenerationSettings ValidatedSettings(const TextGenerationSettings& settings);
    static float GetPreferredWidth(TextGenerator* self, mrt::String* str, TextGenerationSettings settings);
    static float GetPreferredHeight(TextGenerator* self, mrt::String* str, TextGenerationSettings settings);

    // The generator's own lists, filled once per generation.
    static mrt::ListObject* get_verts(TextGenerator* self);
    static mrt::ListObject* get_characters(TextGenerator* self);
    static mrt::ListObject* get_lines(TextGenerator* self);
    static void GetVertices(TextGenerator* self, mrt::ListObject* vertices);
    static void GetCharacters(TextGenerator* self, mrt::ListObject* characters);
    static void GetLines(TextGenerator* self, mrt::ListObject* lines);
    static mrt::Array* GetVerticesArray(TextGenerator* self);
    static mrt::Array* GetCharactersArray(TextGenerator* self);
    static mrt::Array* GetLinesArray(TextGenerator* self);
    static Rect get_rectExtents(TextGenerator* self);
    static int32_t get_vertexCount(TextGenerator* self);
    static int32_t get_characterCount(TextGenerator* self);
    static int32_t get_lineCount(TextGenerator* self);
    static int32_t get_fontSizeUsedForBestFit(TextGenerator* self);
    // min(length, max(0, (vertexCount - 4) / 4)); 0 without text.
    static int32_t get_characterCountVisible(TextGenerator* self);
};

// A List<T> of the element class with the capacity.
mrt::ListObject* NewList(const mrt::ClassDef* elementClass, int32_t capacity);

static_assert(sizeof(UIVertex) == 60 && offsetof(UIVertex, color) == 24 && offsetof(UIVertex, uv0) == 28 &&
                  offsetof(UIVertex, tangent) == 44,
              "the natives copy whole 60-byte vertices");
static_assert(sizeof(CharacterInfo) == 56 && offsetof(CharacterInfo, flipped) == 48 && offsetof(CharacterInfo, ascent) == 52,
              "glyph records in field order, flipped one byte");
static_assert(sizeof(UICharInfo) == 12 && sizeof(UILineInfo) == 8, "character and line records");
}

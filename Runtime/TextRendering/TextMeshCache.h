#pragma once
// The process-wide cache of generated text meshes, keyed by the text and
// every setting that affects the layout. An entry not asked for during more
// than 5 frames goes at the next frame's text step; a font change flushes
// them all. A caller never keeps an entry across frames: it asks again
// every frame, which keeps the entry alive. Main thread only.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/TextRendering/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

namespace TextRenderingPrivate
{
class Font;

struct CachedTextMesh
{
    // By instance ID: whatever destroys every object (a scene's teardown)
    // may take the mesh before the cache goes, which leaves it null here
    // rather than dangling; the next request of the entry builds it again.
    PPtr<Mesh> mesh;
    int32_t font = 0;
    Rectf rect;
    int anchor = 0;
    bool pixelCorrect = false;
    float wrapWidth = 0.0f;
    int alignment = 0;
    float lineSpacing = 1.0f;
    float tabSize = 4.0f;
    bool richText = false;
    int fontSize = 0;
    int fontStyle = 0;
    ColorRGBA32 color{255, 255, 255, 255};
    UTF16String text;
    dynamic_array<Vector2f> cursorPositions{kMemFont};
    int lastUsedFrame = 0;

    CachedTextMesh() = default;
    CachedTextMesh(const CachedTextMesh&) = delete;
    CachedTextMesh& operator=(const CachedTextMesh&) = delete;
    ~CachedTextMesh();

    Mesh* GetMesh() const;

    // The cursor before character index (clamped to the text) in the
    // rectangle's space; unshifted: the same without the anchor's origin.
    Vector2f GetCursorPosition(const Rectf& rect, int index, Vector2f* unshifted = nullptr) const;
    // The character at a point of the rectangle's space.
    int GetCharacterIndexAt(const Rectf& rect, const Vector2f& point) const;
};

// Anchor 9 matches an entry of any anchor and alignment; alignment 3 takes
// the anchor's column. Never null; a null font means the built-in default.
CachedTextMesh* GetCachedTextMesh(const UTF16String& text, Font* font, int anchor, int alignment, bool richText,
                                  bool pixelCorrect, ColorRGBA32 color, int fontSize, float wrapWidth, float tabSize,
                                  float lineSpacing, int fontStyle);
// Destroys the entries unused for more than 5 frames (once a frame).
void ExpireCachedTextMeshes();
// Destroys every entry: their texture coordinates are stale.
void FlushCachedTextMeshes();
size_t GetCachedTextMeshCount();
// Regenerates the mesh of every live text mesh component.
void UpdateAllTextMeshes();
// The built-in "Arial.ttf", kept by its instance ID and looked up again when
// it has gone; null (logged) without one.
Font* GetBuiltinDefaultFont();

// The font's texture by instance ID: its own when it resolves, else its
// default material's "_MainTex", else 0.
int32_t GetFontTexture(const Font& font);
// Gives the GUI its style drawing (GUIStyleDraw.cpp); when the text classes
// register.
void InstallGUIStyleDrawing();

// The origin of an entry's text inside rect for its anchor.
Vector2f GetTextAnchorPosition(const CachedTextMesh& entry, const Rectf& rect);
}

#pragma once
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"

struct InputEvent;
class GfxDevice;

// One rectangle of the GUI's clip stack: where it lies on the screen (cut to
// its parent), as pushed, its scroll offsets and the render offset.
struct GUIClipEntry
{
    Rectf physicalRect;
    Rectf rect;
    Vector2f scrollOffset;
    Vector2f globalScrollOffset;
    Vector2f renderOffset;
};

// The nested clip rectangles of a GUI pass and the GUI matrix: GUI code
// draws in the innermost clip's local pixels (origin top left, y down); the
// current event's mouse values follow the innermost clip, and on repaint the
// device's matrices and the clip texture's matrix do. Main thread.
struct GUIClipState
{
    dynamic_array<GUIClipEntry> stack;
    Matrix4x4f matrix;
    Matrix4x4f inverseMatrix;
    Vector2f absoluteMousePosition{0.0f, 0.0f};
    Vector2f absoluteLastMousePosition{0.0f, 0.0f};
    Rectf visibleRect{0.0f, 0.0f, 0.0f, 0.0f};
    int mouseInsideClip = 0;

    GUIClipState()
    {
        matrix.SetIdentity();
        inverseMatrix.SetIdentity();
    }
};

namespace GUIClip
{
// The pass's root clip (local equals absolute), the matrix identity.
void Begin(GUIClipState& state, InputEvent& event);
// Pops the root; reports an imbalance except on used or ignored events, and
// gives the event its absolute mouse values back.
void End(GUIClipState& state, InputEvent& event);
void Push(GUIClipState& state, InputEvent& event, const Rectf& screenRect, const Vector2f& scrollOffset,
          const Vector2f& renderOffset, bool resetOffset);
// Never pops the root.
void Pop(GUIClipState& state, InputEvent& event);
// A matrix that cannot be inverted is refused (the previous one stays).
void SetMatrix(GUIClipState& state, InputEvent& event, const Matrix4x4f& matrix);
// After an exception in GUI code.
void Reset(GUIClipState& state);
Vector2f AbsoluteToLocal(const GUIClipState& state, const Vector2f& point);
// The event's mouse values for the top entry and, on repaint, the device's
// viewport and matrices and the clip texture's matrix.
void Apply(GUIClipState& state, InputEvent& event);
}

// The device's "_GUIClipTextureMatrix" for a rectangle: it maps it onto the
// opaque centre of the clip texture (a zero size masks everything).
Matrix4x4f GUIClipTextureMatrix(const Rectf& rect);
void SetGUIClipRect(const Rectf& rect);

// ---- the clip texture and the GUI's clip materials
class Texture;
namespace Orvex
{
class Material;
}
// The texture library installs the clip texture's maker when its classes
// register (the object model cannot make textures).
typedef Texture* (*GUIClipTextureMaker)();
void SetGUIClipTextureMaker(GUIClipTextureMaker maker);
// The clip texture, made on first request and published as the global
// shader texture "_GUIClipTexture"; null without a maker.
Texture* GetGUIClipTexture();
// The materials of "Internal-GUITextureClip.shader" (textures) and
// "Internal-GUITextureClipText.shader" (text), made once (hide flags 61)
// after the clip texture; null while the shader is missing.
Orvex::Material* GetGUIClipMaterial();
Orvex::Material* GetGUIClipTextMaterial();
// The two built-in shaders' sources: alpha times the clip texture sampled
// through "_GUIClipTextureMatrix" at the vertex's GUI position.
const char* GetGUIClipShaderText();
const char* GetGUIClipTextShaderText();

/*
 * Maintains the GUI's nested clip rectangles and turns them into mouse coordinates, device
 * matrices and a mask for the clip shaders. Begin saves the event's absolute mouse values and
 * pushes a root entry; Push, Pop and SetMatrix change the state and end in Apply, which derives
 * the event's local values from the saved ones; End puts the absolute values back. On repaint
 * Apply also sets the projection and the clip texture's matrix. The second half creates the clip
 * texture and two materials on demand and remembers them by instance ID, so a destroyed one is
 * noticed and made again.
 */
#include "Runtime/IMGUI/GUIClip.h"

#include <cmath>
#include <limits>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"

namespace
{
void LogClipError(const char* text)
{
    LogMessage(text, 0, "", __LINE__, kLogModeError, 0);
}

// (x, y, 0) through a column-major matrix with perspective division; (0, 0)
// where w vanishes.
Vector2f TransformPoint(const Matrix4x4f& m, const Vector2f& p)
{
    const float* e = m.GetPtr();
    const float w = e[15] + e[3] * p.x + e[7] * p.y;
    // Written as a negated test so that a NaN w also takes this path.
    if (!(std::fabs(w) > 1e-7f))
        return Vector2f(0.0f, 0.0f);
    return Vector2f((e[12] + e[0] * p.x + e[4] * p.y) / w, (e[13] + e[1] * p.x + e[5] * p.y) / w);
}

// The scroll offset of 10000 cancels the rectangle's corner of -10000, so local equals absolute:
// 50 - 10000 + 10000 = 50. The root spans -10000 to 30000 on both axes, which leaves room for
// coordinates left of and above the screen.
const GUIClipEntry kRootEntry = {Rectf(-10000.0f, -10000.0f, 40000.0f, 40000.0f),
                                 Rectf(-10000.0f, -10000.0f, 40000.0f, 40000.0f), Vector2f(10000.0f, 10000.0f),
                                 Vector2f(0.0f, 0.0f), Vector2f(0.0f, 0.0f)};

bool UsedOrIgnored(const InputEvent& event)
{
    return event.type == InputEvent::kIgnore || event.type == InputEvent::kUsed;
}

// Maps the clip's local pixels to the whole render target through the projection alone; the
// masking is left to the clip texture. Take the root on a target 800 wide: s.x is 40000 / 800 = 50
// and both corner and origin are -10000. Local x 400 becomes 50 * (400 - 10000) = -480000, the
// ortho range starts at -500000 and is 40000 wide, so the point lands at 0.5, the middle of the
// target.
void SetRepaintDeviceState(GUIClipState& state, const GUIClipEntry& top)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // Rounded to whole pixels, so that a clip at a fractional position does not shift its content
    // by part of a pixel.
    const float px = std::floor(top.physicalRect.x - top.renderOffset.x + 0.5f);
    const float py = std::floor(top.physicalRect.y - top.renderOffset.y + 0.5f);
    const float pw = top.physicalRect.width < 0.0f ? 0.0f : std::trunc(top.physicalRect.width + 0.5f);
    const float ph = top.physicalRect.height < 0.0f ? 0.0f : std::trunc(top.physicalRect.height + 0.5f);
    // The target's size: the device's answer, else its first colour
    // surface's (an active render texture's), else the screen's.
    int width = device->GetCurrentTargetWidth();
    int height = device->GetCurrentTargetHeight();
    // One missing dimension replaces both, so width and height come from the same source.
    if (width <= 0 || height <= 0)
        if (const RenderSurfaceBase* target = device->GetActiveRenderColorSurface(0))
        {
            width = target->width;
            height = target->height;
        }
    if (width <= 0 || height <= 0)
        if (const CameraRegistry* registry = GetCameraRegistry())
        {
            width = static_cast<int>(registry->GetWindowRect().width);
            height = static_cast<int>(registry->GetWindowRect().height);
        }
    // Without a size the divisions below would be by zero; the device keeps its previous viewport,
    // matrices and clip rectangle.
    if (width <= 0 || height <= 0)
        return;
    const Vector2f s(pw / float(width), ph / float(height));
    const Vector2f corner = TransformPoint(state.matrix, Vector2f(px, py));
    Matrix4x4f m1;
    m1.SetIdentity();
    m1.Get(0, 0) = s.x;
    m1.Get(1, 1) = s.y;
    m1.Get(0, 3) = corner.x * s.x;
    m1.Get(1, 3) = corner.y * s.y;
    device->SetViewport(RectInt{0, 0, width, height});
    // The local position of the clip's visible top left corner, taken through the GUI matrix like
    // the corner above, so the two stay comparable when the GUI is scaled.
    const Vector2f origin = TransformPoint(state.matrix, Vector2f(-top.scrollOffset.x, -top.scrollOffset.y));
    const Vector2f v(origin.x * s.x, origin.y * s.y);
    const float rw = std::floor(top.physicalRect.width + 0.5f);
    const float rh = std::floor(top.physicalRect.height + 0.5f);
    Matrix4x4f ortho;
    // Bottom is passed as the larger value, which makes y run downwards.
    ortho.SetOrtho(v.x, v.x + rw, v.y + rh, v.y, -1.0f, 100.0f);
    // Vertices meet the GUI matrix first, then the scale and shift, then the ortho projection. The
    // view matrix is identity because everything is already in this product.
    device->SetProjectionMatrix(ortho * m1 * state.matrix);
    device->SetViewMatrix(Matrix4x4f::identity);
    // Relies on Apply having stored visibleRect before it calls this function.
    SetGUIClipRect(state.visibleRect);
}
}

namespace GUIClip
{
void Begin(GUIClipState& state, InputEvent& event)
{
    // The absolute values must be saved before Apply, which overwrites the event's position with a
    // local one.
    state.absoluteMousePosition = event.mousePosition;
    state.absoluteLastMousePosition = event.mousePosition - event.delta;
    state.matrix.SetIdentity();
    state.inverseMatrix.SetIdentity();
    // Drops entries an unbalanced earlier pass may have left behind.
    state.stack.resize_uninitialized(0);
    state.stack.push_back(kRootEntry);
    Apply(state, event);
}

void End(GUIClipState& state, InputEvent& event)
{
    // An empty stack means there was no Begin, or a Reset since; the event's mouse values are then
    // left as they are.
    if (state.stack.empty())
    {
        if (!UsedOrIgnored(event))
            LogClipError("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
        return;
    }
    if (state.stack.size() != 1 && !UsedOrIgnored(event))
        LogClipError("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    // Removes one entry even when several remain; the next Begin clears the rest.
    state.stack.pop_back();
    event.mousePosition = state.absoluteMousePosition;
    // Begin stored the last position as position minus delta, so this difference gives back the
    // delta the event came with, for scroll events too.
    event.delta = state.absoluteMousePosition - state.absoluteLastMousePosition;
}

// Adds a clip given in the parent's local pixels. Whatever the parent cuts off at the left or top
// moves into the scroll offset, so local coordinates still count from the uncut corner. Example:
// the parent lies at y 100 with scroll -30, and a 50 high rectangle is pushed at y 0. It would
// start at 70, so 30 pixels are cut: y0 is 100, the scroll is -30, the height is 20, and absolute
// y 100 reads as local 30.
void Push(GUIClipState& state, InputEvent& event, const Rectf& screenRect, const Vector2f& scrollOffset,
          const Vector2f& renderOffset, bool resetOffset)
{
    if (state.stack.empty())
    {
        LogClipError("GUIClip pushing empty stack not allowed.");
        return;
    }
    const GUIClipEntry parent = state.stack.back();
    const Rectf& pr = parent.physicalRect;
    Vector2f s = scrollOffset;
    float x0 = screenRect.x + pr.x + parent.scrollOffset.x;
    float y0 = screenRect.y + pr.y + parent.scrollOffset.y;
    // The far edges are taken before the cut; afterwards they would move along with the corner and
    // the clip would keep its full size.
    float x1 = x0 + screenRect.width;
    float y1 = y0 + screenRect.height;
    if (x0 < pr.x)
    {
        s.x += x0 - pr.x;
        x0 = pr.x;
    }
    if (y0 < pr.y)
    {
        s.y += y0 - pr.y;
        y0 = pr.y;
    }
    // The outer max gives a clip that lies wholly outside its parent a size of zero instead of a
    // negative one: a left edge at 400 against a parent ending at 300 yields x1 = 400.
    x1 = std::max(std::min(x1, pr.x + pr.width), x0);
    y1 = std::max(std::min(y1, pr.y + pr.height), y0);
    GUIClipEntry entry;
    entry.physicalRect = Rectf(x0, y0, x1 - x0, y1 - y0);
    entry.rect = screenRect;
    entry.scrollOffset = s;
    entry.globalScrollOffset = parent.globalScrollOffset + s;
    // The render offset is subtracted from the physical corner on repaint. Resetting it to scroll
    // plus corner makes local (0, 0) land on the target's own origin when renderOffset is zero, as
    // drawing into a separate target needs; otherwise offsets add up through the nesting.
    entry.renderOffset = resetOffset ? Vector2f(s.x + x0 + renderOffset.x, s.y + y0 + renderOffset.y)
                                     : parent.renderOffset + renderOffset;
    state.stack.push_back(entry);
    Apply(state, event);
}

void Pop(GUIClipState& state, InputEvent& event)
{
    // The last entry is the root, which End removes.
    if (state.stack.size() < 2)
    {
        LogClipError("Invalid GUIClip stack popping");
        return;
    }
    state.stack.pop_back();
    Apply(state, event);
}

void SetMatrix(GUIClipState& state, InputEvent& event, const Matrix4x4f& matrix)
{
    // Inverted into a local first, so a refused matrix leaves both stored matrices untouched and
    // still matching.
    Matrix4x4f inverse;
    if (!InvertMatrix4x4(matrix, inverse))
    {
        LogClipError("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you "
                     "scale by 0 on Z-axis?");
        return;
    }
    state.matrix = matrix;
    state.inverseMatrix = inverse;
    // With no pass running there is no clip to apply it to, and the next Begin sets the matrix
    // back to identity.
    if (!state.stack.empty())
        Apply(state, event);
}

// Touches only the stack. Until the next Begin, Push and Pop log an error and do nothing, and
// AbsoluteToLocal answers (0, 0).
void Reset(GUIClipState& state)
{
    state.stack.resize_uninitialized(0);
}

Vector2f AbsoluteToLocal(const GUIClipState& state, const Vector2f& point)
{
    if (state.stack.empty())
        return Vector2f(0.0f, 0.0f);
    const GUIClipEntry& top = state.stack.back();
    // The inverse matrix comes first because the clip rectangles lie in the space before the GUI
    // matrix. With a scale of 2 and an unscrolled clip at x 100, absolute 300 becomes 150 and then
    // local 50.
    const Vector2f p = TransformPoint(state.inverseMatrix, point);
    return Vector2f(p.x - top.scrollOffset.x - top.physicalRect.x, p.y - top.scrollOffset.y - top.physicalRect.y);
}

void Apply(GUIClipState& state, InputEvent& event)
{
    if (state.stack.empty())
        return;
    const GUIClipEntry& top = state.stack.back();
    // Starts from the saved absolute position, not the event's current one, so repeated calls do
    // not pile up offsets.
    event.mousePosition = AbsoluteToLocal(state, state.absoluteMousePosition);
    const Vector2f mouse = TransformPoint(state.inverseMatrix, state.absoluteMousePosition);
    const Rectf& r = top.physicalRect;
    // Left and top edges count as inside, right and bottom do not: neighbouring clips never both
    // claim the mouse, and an empty clip never does.
    state.mouseInsideClip = mouse.x >= r.x && mouse.x < r.x + r.width && mouse.y >= r.y && mouse.y < r.y + r.height;
    // Both ends are converted, so the delta follows the GUI scale: at scale 2 a move of 10 reads
    // as 5. Scroll events keep the delta they have.
    if (event.type != InputEvent::kScrollWheel)
        event.delta = event.mousePosition - AbsoluteToLocal(state, state.absoluteLastMousePosition);
    state.visibleRect = Rectf(-top.scrollOffset.x, -top.scrollOffset.y, r.width, r.height);
    if (event.type == InputEvent::kRepaint)
        SetRepaintDeviceState(state, top);
}
}

// Maps the rectangle's edges to 0.0625 and 0.9375 of the texture. For x 100 and width 200, sx is
// 0.004375 and the shift is -0.375, so 100 gives 0.0625 and 300 gives 0.9375; points outside fall
// into the border.
Matrix4x4f GUIClipTextureMatrix(const Rectf& rect)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float sx = rect.width > 0.0f ? 0.875f / rect.width : infinity;
    const float sy = rect.height > 0.0f ? 0.875f / rect.height : infinity;
    Matrix4x4f m;
    m.SetIdentity();
    float* e = m.GetPtr();
    e[0] = sx;
    e[5] = sy;
    e[10] = 0.0f;
    e[12] = 0.0625f - rect.x * sx;
    e[13] = 0.0625f - rect.y * sy;
    e[14] = 1.0f;
    return m;
}

void SetGUIClipRect(const Rectf& rect)
{
    GfxDevice* device = GetGfxDevicePtr();
    int index = -1;
    // Does nothing without a device or when the parameter name is unknown.
    if (device == nullptr || !FindBuiltinMatrix("_GUIClipTextureMatrix", index))
        return;
    device->GetBuiltinParamValues().GetMatrix(index) = GUIClipTextureMatrix(rect);
}

// ---- the clip texture and the clip materials

namespace
{
GUIClipTextureMaker g_ClipTextureMaker = nullptr;
// By instance ID: a scene clean-up may destroy them behind our back.
InstanceID g_ClipTexture = 0;
// Indexed like kClipShaderNames; 0 means not made yet.
InstanceID g_ClipMaterials[2] = {};
const char* const kClipShaderNames[2] = {"Internal-GUITextureClip.shader", "Internal-GUITextureClipText.shader"};
constexpr uint32_t kClipHideFlags = 61;

// Returns the remembered material while it is loaded and still has a shader, otherwise makes a new
// one. Failures leave the ID at 0, so the next call tries again.
Orvex::Material* ClipMaterial(int which)
{
    if (g_ClipMaterials[which] != 0)
        if (Orvex::Material* material = dynamic_cast<Orvex::Material*>(FindLoadedObject(g_ClipMaterials[which])))
            if (material->GetShader() != nullptr)
                return material;
    g_ClipMaterials[which] = 0;
    // Called for its effect: it publishes the global texture that the material's shader samples. A
    // null result does not stop the material from being made.
    GetGUIClipTexture();
    BuiltinResourceManager& builtins = GetBuiltinResourceManager();
    if (builtins.FindResourceInstanceID(Shader::kClassID, kClipShaderNames[which]) == 0)
        return nullptr;
    Shader* shader = builtins.GetResource<Shader>(kClipShaderNames[which]);
    if (shader == nullptr)
        return nullptr;
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, kClipHideFlags);
    if (material != nullptr)
        g_ClipMaterials[which] = material->GetInstanceID();
    return material;
}

// The vertex's GUI position through the clip matrix gives the clip texture's
// coordinates; the texture shader multiplies "_MainTex" by the vertex
// colour, the text shader takes the font texture's alpha only.
#define ORVEX_GUI_CLIP_SHADER(NAME, FRAGMENT)                                                                      \
    "Shader \"" NAME "\" {\n"                                                                                      \
    "Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"                                                   \
    "SubShader {\n"                                                                                                \
    "  Tags { \"ForceSupported\" = \"True\" }\n"                                                                   \
    "  Pass {\n"                                                                                                   \
    "    Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n"                                          \
    "    Blend SrcAlpha OneMinusSrcAlpha\n"                                                                        \
    "    Program \"vp\" {\n"                                                                                       \
    "      SubProgram \"gles \" { \"!!GLES\n"                                                                      \
    "varying vec2 uv;\n"                                                                                           \
    "varying vec2 clipUV;\n"                                                                                       \
    "varying vec4 shade;\n"                                                                                        \
    "#ifdef VERTEX\n"                                                                                              \
    "uniform mat4 glstate_matrix_mvp;\n"                                                                           \
    "uniform mat4 _GUIClipTextureMatrix;\n"                                                                        \
    "attribute vec4 _glesVertex;\n"                                                                                \
    "attribute vec4 _glesColor;\n"                                                                                 \
    "attribute vec4 _glesMultiTexCoord0;\n"                                                                        \
    "void main() {\n"                                                                                              \
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"                                                          \
    "  shade = _glesColor;\n"                                                                                      \
    "  uv = _glesMultiTexCoord0.xy;\n"                                                                             \
    "  clipUV = (_GUIClipTextureMatrix * vec4(_glesVertex.xy, 0.0, 1.0)).xy;\n"                                    \
    "}\n"                                                                                                          \
    "#endif\n"                                                                                                     \
    "#ifdef FRAGMENT\n"                                                                                            \
    "precision highp float;\n"                                                                                     \
    "uniform sampler2D _MainTex;\n"                                                                                \
    "uniform sampler2D _GUIClipTexture;\n"                                                                         \
    "void main() {\n" FRAGMENT "  gl_FragColor.a *= texture2D(_GUIClipTexture, clipUV).a;\n"                       \
    "}\n"                                                                                                          \
    "#endif\n"                                                                                                     \
    "\" }\n"                                                                                                       \
    "    }\n"                                                                                                      \
    "  }\n"                                                                                                        \
    "}\n"                                                                                                          \
    "Fallback Off\n"                                                                                               \
    "}\n"
}

void SetGUIClipTextureMaker(GUIClipTextureMaker maker)
{
    g_ClipTextureMaker = maker;
}

Texture* GetGUIClipTexture()
{
    if (g_ClipTexture != 0)
        if (Texture* texture = dynamic_cast<Texture*>(FindLoadedObject(g_ClipTexture)))
            return texture;
    // A remembered texture that is gone is forgotten here, so a failed attempt below is repeated
    // on the next request.
    g_ClipTexture = 0;
    if (g_ClipTextureMaker == nullptr || GetGfxDevicePtr() == nullptr)
        return nullptr;
    Texture* texture = g_ClipTextureMaker();
    if (texture == nullptr)
        return nullptr;
    g_ClipTexture = texture->GetInstanceID();
    // Done only on creation; later requests return early and rely on the global property still
    // being set.
    SetGlobalShaderTexture(texture, FastPropertyName::FromText("_GUIClipTexture"));
    return texture;
}

Orvex::Material* GetGUIClipMaterial()
{
    return ClipMaterial(0);
}

Orvex::Material* GetGUIClipTextMaterial()
{
    return ClipMaterial(1);
}

const char* GetGUIClipShaderText()
{
    // The macro joins string literals, so both arguments must be literals and the result lives as
    // long as the program. The fragment part has to write gl_FragColor, whose alpha the shared
    // ending then multiplies by the clip texture's.
    return ORVEX_GUI_CLIP_SHADER("Hidden/Internal-GUITextureClip",
                                 "  gl_FragColor = texture2D(_MainTex, uv) * shade;\n");
}

const char* GetGUIClipTextShaderText()
{
    // Colour comes from the vertex alone; the font texture contributes only coverage through its
    // alpha.
    return ORVEX_GUI_CLIP_SHADER("Hidden/Internal-GUITextureClipText",
                                 "  gl_FragColor = vec4(shade.rgb, shade.a * texture2D(_MainTex, uv).a);\n");
}

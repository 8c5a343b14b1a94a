// A style's drawing: background, image and text of a control. Compiled with
// the text library (fonts, the text mesh cache and mesh drawing live there),
// which installs it as the object model's style drawing when its classes
// register.
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/GUITextureDrawing.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/UTF16String.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Utilities/TextConversion.h"
#include "Runtime/Utilities/dynamic_array.h"

using TextRenderingPrivate::CachedTextMesh;

namespace
{
// Padding wider or taller than the rect gives a negative width or height. RequestTextMesh passes
// such a room on to FitScale, which turns the negative ratio into 0.
Rectf Shrink(const Rectf& rect, const RectOffset& by)
{
    return Rectf(rect.x + by.m_Left, rect.y + by.m_Top, rect.width - by.m_Left - by.m_Right,
                 rect.height - by.m_Top - by.m_Bottom);
}

// The image's scale inside the given room: never above 1, never below 0.
float FitScale(float a, float b)
{
    // Taking the smaller of the two axis ratios keeps the image's proportions: a 200 by 100 image
    // in a 100 by 100 room has ratios 0.5 and 1, so the scale is 0.5.
    const float f = std::min(a, b);
    return f > 1.0f ? 1.0f : f < 0.0f ? 0.0f : f;
}

// Asks the text mesh cache for the content's text, wrapped to the padded rect. Returns null when
// there is no text rendering, and Draw then lays the control out as if it had no text.
CachedTextMesh* RequestTextMesh(const GUIStyle& style, const Rectf& rect, const GUIContent& content,
                                const Texture* image, const ColorRGBA32& color)
{
    TextRendering::ITextRendering* text = GetITextRendering();
    if (text == nullptr)
        return nullptr;
    const Rectf room = Shrink(rect, style.m_Offsets[GUIStyle::kPadding]);
    // Stays 0 for a style without word wrap.
    float wrapWidth = 0.0f;
    if (style.m_WordWrap)
    {
        wrapWidth = room.width;
        // At image position 0 the image takes width away from the text. The width test also keeps
        // the horizontal ratio below from dividing by zero.
        if (style.m_ImagePosition == 0 && image != nullptr && image->GetDataWidth() > 0)
        {
            const float w = float(image->GetDataWidth()), h = float(image->GetDataHeight());
            // The scaled image width is rounded to whole units: a 64 by 32 image in a 200 by 16
            // room has scale 0.5, so 32 comes off and the text wraps at 168.
            wrapWidth -= std::floor(w * FitScale(room.width / w, room.height / h) + 0.5f);
        }
    }
    // The content's units are lent to the cache, which copies what it keeps:
    // redrawing unchanged text allocates nothing.
    const UTF16String& units = content.text;
    // Size goes in the low 32 bits and style in the high 32: size 12 with style 1 packs to
    // 0x10000000C. The casts through uint32_t keep a negative size from spreading its sign into
    // the style half.
    const int64_t sizeAndStyle = int64_t(uint64_t(uint32_t(style.m_FontSize)) | (uint64_t(uint32_t(style.m_FontStyle)) << 32));
    // Alignment 3: the lines follow the anchor's column.
    return text->GetCachedTextMesh(units, style.GetCurrentFont(), style.m_Alignment, 3, style.m_RichText, true, color,
                                   sizeAndStyle, wrapWidth, 16.0f, 1.0f);
}

// clip: the GUI clip rectangle in force.
void DrawText(const GUIStyle& style, const CachedTextMesh& entry, const Rectf& rect, const Rectf& clip)
{
    GfxDevice* device = GetGfxDevicePtr();
    Orvex::Material* material = GetGUIClipTextMaterial();
    Mesh* mesh = entry.GetMesh();
    // No device state has changed yet, so leaving here has nothing to restore.
    if (device == nullptr || material == nullptr || mesh == nullptr)
        return;
    static const int kColor = FastPropertyName::FromText("_Color");
    static const int kMainTex = FastPropertyName::FromText("_MainTex");
    // The text's colour is in its vertices.
    material->SetColor(kColor, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f));
    // Uses the same font lookup as RequestTextMesh, so the texture matches the font the mesh was
    // requested with.
    if (TextRenderingPrivate::Font* font = style.GetCurrentFont())
        material->SetTexture(kMainTex, PPtr<Texture>(TextRenderingPrivate::GetFontTexture(*font)).Dereference());
    // Both matrices are replaced for this one mesh and put back at the end; the controls drawn
    // afterwards rely on them.
    const Matrix4x4f view = device->GetViewMatrix();
    const Matrix4x4f world = device->GetWorldMatrix();
    const Vector2f origin = TextRenderingPrivate::GetTextAnchorPosition(entry, rect);
    // The view matrix alone moves the mesh to its anchor position. With an origin at x 30, a clip
    // that starts at x 100 becomes 70 in the mesh's own coordinates.
    Matrix4x4f translation;
    translation.SetTranslate(Vector3f(origin.x, origin.y, 0.0f));
    device->SetViewMatrix(translation);
    device->SetWorldMatrix(Matrix4x4f::identity);
    // The clip shader samples at the mesh's own vertex positions: the clip
    // moves against the translation for the text's draw.
    SetGUIClipRect(Rectf(clip.x - origin.x, clip.y - origin.y, clip.width, clip.height));
    Shader* shader = material->GetShader();
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : -1;
    // A pass for which SetPass returns null is skipped; the remaining passes still draw.
    for (int pass = 0; pass < material->GetPassCount(); ++pass)
        if (const ChannelAssignments* channels = material->SetPass(pass, GetGlobalShaderState(), subShader))
            DrawMeshWithChannels(*channels, *mesh, 0);
    // Draw may still draw the image after the text, so the clip has to be back in GUI coordinates.
    SetGUIClipRect(clip);
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
}

}

namespace TextRenderingPrivate
{
void InstallGUIStyleDrawing()
{
    SetGUIStyleDrawFunction([](const GUIStyle& style, GUIState& state, const Rectf& rect, const GUIContent& content,
                               bool hover, bool active, bool on, bool keyboard) {
        // The last four arguments are all bool, so swapping two of them would compile without a
        // warning; keep them in Draw's order.
        style.Draw(state, rect, content, hover, active, on, keyboard);
    });
}

// Prefers the font's own texture and falls back to the main texture of its material. Returns an
// instance ID, 0 when there is neither, which DrawText turns back into a texture.
int32_t GetFontTexture(const Font& font)
{
    if (font.GetTexture().Dereference() != nullptr)
        return font.GetTexture().GetInstanceID();
    static const int kMainTex = FastPropertyName::FromText("_MainTex");
    if (Orvex::Material* material = font.GetMaterial().Dereference())
        if (Texture* texture = material->GetTexture(kMainTex))
            return texture->GetInstanceID();
    return 0;
}
}

// Tries the style's own font, then the GUI's default font, then the built-in one. A reference that
// no longer resolves counts as unset and moves on to the next.
TextRenderingPrivate::Font* GUIStyle::GetCurrentFont() const
{
    using TextRenderingPrivate::Font;
    if (Font* own = m_Font.Dereference())
        return own;
    if (Font* fallback = PPtr<Font>(GetGUIDefaultFont()).Dereference())
        return fallback;
    return TextRenderingPrivate::GetBuiltinDefaultFont();
}

// Draws the background first, then the text, then the image, all under the GUI clip. The text mesh
// is requested before the layout, because the layout needs its measured size.
void GUIStyle::Draw(GUIState& state, const Rectf& rect, const GUIContent& content, bool hover, bool active, bool on,
                    bool keyboard) const
{
    if (GetGfxDevicePtr() == nullptr)
        return;
    // A fixed size of 0 means that the rect decides.
    const float w = m_FixedWidth != 0.0f ? m_FixedWidth : rect.width;
    const float h = m_FixedHeight != 0.0f ? m_FixedHeight : rect.height;
    // The edges are rounded, not the size, so neighbours stay flush. With x 10.4 and width 20.3
    // the edges are 10 and 31; a control starting at 30.7 also begins at 31.
    const float x0 = std::floor(rect.x + 0.5f), y0 = std::floor(rect.y + 0.5f);
    const float x1 = std::floor(rect.x + w + 0.5f), y1 = std::floor(rect.y + h + 0.5f);
    const Rectf visible = state.clip.visibleRect;
    // Tests the vertical extent only, and touching edges still count as visible. Written as a
    // negation so that a NaN coordinate returns as well.
    if (!(visible.y <= y1 && y0 <= visible.y + visible.height))
        return;
    const Rectf drawn(x0, y0, x1 - x0, y1 - y0);
    const bool enabled = state.enabled != 0;
    // The window passes switch hoverEnabled off for controls that a window covers, so the hover
    // flag counts only while it is on.
    const int chosen = ChooseState(hover && GetGUIGlobalState().hoverEnabled, active, on, keyboard, enabled);

    // The background.
    SetGUIClipRect(visible);
    if (Texture* background = m_States[chosen].m_Background.Dereference())
    {
        ColorRGBAf color = state.color * state.backgroundColor;
        // A disabled control is drawn at half its alpha; text and image get the same below.
        if (!enabled)
            color.a *= 0.5f;
        const RectOffset& over = m_Offsets[kOverflow];
        const RectOffset& border = m_Offsets[kBorder];
        // Overflow grows the background outwards without moving the content: 4 on the left and
        // right turns a width of 100 into 108 and shifts x by 4 to the left.
        const Rectf grown(drawn.x - over.m_Left, drawn.y - over.m_Top, drawn.width + over.m_Left + over.m_Right,
                          drawn.height + over.m_Top + over.m_Bottom);
        DrawGUITexture(grown, background, border.m_Left, border.m_Right, border.m_Top, border.m_Bottom,
                       ColorRGBA32(color), GetGUIClipMaterial());
    }

    // The content.
    ColorRGBAf tint = state.color * state.contentColor;
    // The text multiplies the state's own text colour into the tint, while the image takes the
    // tint alone.
    ColorRGBAf textColor = m_States[chosen].m_TextColor * tint;
    if (!enabled)
    {
        tint.a *= 0.5f;
        textColor.a *= 0.5f;
    }
    // Image position 3 drops the image and position 2 drops the text.
    Texture* image = content.image != 0 && m_ImagePosition != 3 ? PPtr<Texture>(content.image).Dereference() : nullptr;
    CachedTextMesh* text = m_ImagePosition == 2 || content.text.empty()
                               ? nullptr
                               : RequestTextMesh(*this, drawn, content, image, ColorRGBA32(textColor));
    const Vector2f textSize = text != nullptr ? Vector2f(text->rect.width, text->rect.height) : Vector2f(0.0f, 0.0f);
    const Vector2f imageSize = image != nullptr ? Vector2f(float(image->GetDataWidth()), float(image->GetDataHeight()))
                                                : Vector2f(0.0f, 0.0f);
    const Rectf inner = Shrink(drawn, m_Offsets[kPadding]);
    const ContentLayout layout = LayoutContent(inner, imageSize, textSize);
    bool narrowed = false;
    Rectf clip = visible;
    // The clip is narrowed only if the style clips and the content overflows the padded rect on at
    // least one axis.
    if (m_TextClipping != 0 && (layout.size.x > inner.width || layout.size.y > inner.height))
    {
        clip = inner;
        // The clip follows the content and clip offsets, and is then cut to the visible rect so
        // that it cannot open up more than the GUI clip allows.
        clip.Move(m_ContentOffset.x + m_ClipOffset.x, m_ContentOffset.y + m_ClipOffset.y);
        clip.Clip(visible);
        // The background is already drawn; an empty clip leaves out just the content. The device
        // still has the visible rect, as the narrowed one was not set.
        if (clip.width == 0.0f || clip.height == 0.0f)
            return;
        SetGUIClipRect(clip);
        narrowed = true;
    }
    else
        SetGUIClipRect(visible);
    if (layout.text.width != 0.0f && text != nullptr)
        DrawText(*this, *text, layout.text, clip);
    if (layout.image.width != 0.0f && image != nullptr)
        DrawGUITexture(layout.image, image, 0, 0, 0, 0, ColorRGBA32(tint), GetGUIClipMaterial());
    // The next drawing expects the whole visible rect in force.
    if (narrowed)
        SetGUIClipRect(visible);
}

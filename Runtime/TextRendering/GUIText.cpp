/*
 * Draws a GUI element's text and reports its rectangle on screen. Both paths choose a font and
 * material, then ask the text mesh cache for the laid-out text with the same parameters, so that
 * they agree on its size. Placement follows one of two modes: pixel-correct text snaps to whole
 * pixels and adds the pixel offset, while other text is scaled with the transform in a 0 to 1
 * view.
 */
#include "Runtime/TextRendering/GUIText.h"

#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/UTF16String.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Transform/Transform.h"

namespace TextRenderingPrivate
{
IMPLEMENT_REGISTER_CLASS(GUIText, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(GUIText)

GUIText::GUIText(MemLabelId label, ObjectCreationMode mode) : GUIElement(label, mode)
{
}

GUIText::~GUIText() = default;

void GUIText::RegisterClassCallbacks()
{
    ReplacePlaceholderClass(kClassID, &RegisterClass_GUIText);
}

template<class TransferFunction>
void GUIText::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Text, "m_Text", kPlainEditorMask);
    // The text has a variable length, so the stream is realigned before the fields that follow.
    transfer.Align();
    transfer.Transfer(m_Anchor, "m_Anchor", kPlainEditorMask);
    transfer.Transfer(m_Alignment, "m_Alignment", kPlainEditorMask);
    transfer.Transfer(m_PixelOffset, "m_PixelOffset");
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_TabSize, "m_TabSize");
    transfer.Transfer(m_Font, "m_Font");
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_FontSize, "m_FontSize");
    transfer.Transfer(m_FontStyle, "m_FontStyle");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Transfer(m_PixelCorrect, "m_PixelCorrect");
    transfer.Transfer(m_RichText, "m_RichText");
}

void GUIText::Reset()
{
    Super::Reset();
    m_Alignment = 0;
    m_Anchor = 0;
    m_LineSpacing = 1.0f;
    m_TabSize = 4.0f;
    m_PixelCorrect = true;
    m_PixelOffset = Vector2f(0.0f, 0.0f);
}

bool GUIText::ChooseFontAndMaterial(Font*& font, Orvex::Material*& material) const
{
    font = m_Font.Dereference();
    material = m_Material.Dereference();
    // A font without an explicit material brings its own. The built-in default fills in only what
    // is still missing, so a component's font or material is kept when just the other is absent.
    // The outputs are meaningful only when true is returned.
    if (font != nullptr && material == nullptr)
        material = font->GetMaterial().Dereference();
    if (font != nullptr && material != nullptr)
        return true;
    Font* fallback = GetBuiltinDefaultFont();
    if (fallback == nullptr)
    {
        ORVEX_LOG("Couldn't load default font!");
        return false;
    }
    Orvex::Material* fallbackMaterial = fallback->GetMaterial().Dereference();
    if (fallbackMaterial == nullptr)
    {
        ORVEX_LOG_ERROR("Couldn't load default font material!");
        return false;
    }
    if (font == nullptr)
        font = fallback;
    if (material == nullptr)
        material = fallbackMaterial;
    return true;
}

CachedTextMesh* GUIText::RequestMesh(Font* font) const
{
    const UTF16String text(m_Text);
    return GetCachedTextMesh(text, font, m_Anchor, m_Alignment, m_RichText, m_PixelCorrect, m_Color, m_FontSize, 0.0f,
                             m_TabSize, m_LineSpacing, m_FontStyle);
}

Vector2f GUIText::AnchorOf(const CachedTextMesh& entry) const
{
    // The rect is built from the text's own size, not the screen: for text 100 by 20 it is (0, 0,
    // -100, 40). The result is an offset that callers add to the element's position.
    return GetTextAnchorPosition(entry, Rectf(0.0f, 0.0f, -entry.rect.width, 2.0f * entry.rect.height));
}

void GUIText::RenderGUIElement(const Rectf& cameraRect)
{
    GfxDevice* device = GetGfxDevicePtr();
    Font* font = nullptr;
    Orvex::Material* material = nullptr;
    // Empty text is tested before the font is chosen, so it never causes a lookup of the default
    // font.
    if (device == nullptr || m_Text.empty() || !ChooseFontAndMaterial(font, material))
        return;
    CachedTextMesh* entry = RequestMesh(font);
    Mesh* cached = entry != nullptr ? entry->GetMesh() : nullptr;
    if (cached == nullptr || cached->GetVertexCount() == 0)
        return;
    const float w = entry->rect.width;
    const Vector2f anchor = AnchorOf(*entry);
    float ox = anchor.x;
    // Alignment 1 moves the mesh by half the text's width and 2 by all of it. In pixel-correct
    // mode the half is rounded to keep whole pixels: a width of 101 gives 51, not 50.5.
    if (m_Alignment == 1)
        ox += m_PixelCorrect ? std::floor(w / 2.0f + 0.5f) : w / 2.0f;
    else if (m_Alignment == 2)
        ox += w;
    const Transform* transform = GetTransformPtr();
    const Vector3f p = transform != nullptr ? transform->GetPosition() : Vector3f::zero;

    DeviceMatrixScope matrices(*device);
    Matrix4x4f world, step;
    if (m_PixelCorrect)
    {
        SetPixelOrthoMatrixForRect(*device, Rectf(0.0f, 0.0f, cameraRect.width, cameraRect.height), true, false);
        // Rounded to the nearest pixel: 0.5 of an 801-pixel width is 400.5 and gives 401.
        const float px = std::floor(p.x * cameraRect.width + m_PixelOffset.x + 0.5f);
        const float py = std::floor(p.y * cameraRect.height + m_PixelOffset.y + 0.5f);
        world.SetTranslate(Vector3f(px, py, 0.0f));
        // The last factor applies first: a vertex is shifted by the anchor, flipped in y, then
        // moved to the pixel position, so (x, y) lands at (px + ox + x, py + anchor.y - y).
        world *= step.SetScale(Vector3f(1.0f, -1.0f, 1.0f));
        world *= step.SetTranslate(Vector3f(ox, -anchor.y, 0.0f));
    }
    else
    {
        device->SetProjectionMatrix(RectToOrthoMatrix(Rectf(0.0f, 0.0f, 1.0f, 1.0f)));
        device->SetViewMatrix(Matrix4x4f::identity);
        const Vector3f s = transform != nullptr ? transform->GetLossyScale() : Vector3f::zero;
        const float k = font->GetPixelScale();
        // sy carries a minus sign to flip y, as the pixel branch does with its -1. The offsets are
        // multiplied by the scale because the translation applies after scaling. Without a
        // transform the scale is zero and the text collapses to a point.
        const float sx = s.x * k * 0.05f, sy = s.y * k * -0.05f;
        world.SetTranslate(Vector3f(p.x + ox * sx, p.y - anchor.y * sy, 0.0f));
        world *= step.SetScale(Vector3f(sx, sy, 1.0f));
    }
    device->SetWorldMatrix(world);
    Shader* shader = material->GetShader();
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : -1;
    for (int pass = 0; pass < material->GetPassCount(); ++pass)
        if (const ChannelAssignments* channels = material->SetPass(pass, GetGlobalShaderState(), subShader))
            DrawMeshWithChannels(*channels, *cached, 0);
}

Rectf GUIText::GetScreenRect(const Rectf& cameraRect)
{
    Font* font = nullptr;
    Orvex::Material* material = nullptr;
    if (m_Text.empty() || !ChooseFontAndMaterial(font, material))
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    CachedTextMesh* entry = RequestMesh(font);
    if (entry == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const CameraRegistry* cameras = GetCameraRegistry();
    const Rectf window = cameras != nullptr ? cameras->GetWindowRect() : Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const float vw = window.width, vh = window.height;
    const float w = entry->rect.width, h = entry->rect.height;
    const Vector2f anchor = AnchorOf(*entry);
    const Transform* transform = GetTransformPtr();
    const Vector3f p = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    Rectf rect;
    if (m_PixelCorrect)
        rect = Rectf(std::floor(m_PixelOffset.x + vw * p.x + 0.5f) + anchor.x,
                     std::floor(vh * p.y + m_PixelOffset.y + 0.5f) + anchor.y, w, -h);
    else
    {
        const Vector3f s = transform != nullptr ? transform->GetLossyScale() : Vector3f::zero;
        const float k = font->GetPixelScale();
        const float sx = s.x * k * 0.05f, sy = s.y * k * -0.05f;
        rect = Rectf(vw * (p.x + anchor.x * sx), vh * (p.y - anchor.y * sy), vw * w * sx, vh * h * sy);
    }
    // Above, y is the top edge and the height is negative, unless a negative y scale made it
    // positive. The rect is turned over so that y 300 with height -20 becomes y 280 with height
    // 20.
    if (rect.height < 0.0f)
    {
        rect.height = -rect.height;
        rect.y -= rect.height;
    }
    return rect;
}
}

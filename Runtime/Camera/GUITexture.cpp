/*
 * Draws a textured nine-slice rectangle whose place comes from the transform, in fractions of the
 * camera's size, plus a pixel inset. Each element owns a property sheet for the shared GUI
 * material's shader. RenderGUIElement rebuilds that sheet when the texture's data size or mip
 * shift differs from the cached values, then fills one chunk of the dynamic buffer and draws it
 * once per shader pass. GetScreenRect serves both this drawing and the layer's hit test, so the
 * two use the same unrounded rectangle.
 */
#include "Runtime/Camera/GUITexture.h"

#include <cmath>

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/GUITextureDrawing.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

namespace
{
int MipShiftOf(const Texture& texture)
{
    // The master texture limit drops top mip levels, so a texture without mips has a shift of 0.
    return texture.HasMipMap() ? GetMasterTextureLimit() : 0;
}
}

IMPLEMENT_REGISTER_CLASS(GUITexture, nullptr, nullptr, &ForgetGUITextureMaterial)
IMPLEMENT_OBJECT_SERIALIZE(GUITexture)

GUITexture::GUITexture(MemLabelId label, ObjectCreationMode mode)
    : GUIElement(label, mode), m_CachedMipShift(GetMasterTextureLimit())
{
}

GUITexture::~GUITexture()
{
    ThreadSharedObject::Release(m_Sheet, kMemShader);
}

template<class TransferFunction>
void GUITexture::Transfer(TransferFunction& transfer)
{
    // The sheet and the cached sizes are not transferred; they are derived again after loading and
    // when drawing.
    Super::Transfer(transfer);
    transfer.Transfer(m_Texture, "m_Texture", kPlainEditorMask);
    transfer.Transfer(m_Color, "m_Color", kPlainEditorMask);
    transfer.Transfer(m_PixelInset, "m_PixelInset");
    transfer.Transfer(m_LeftBorder, "m_LeftBorder");
    transfer.Transfer(m_RightBorder, "m_RightBorder");
    transfer.Transfer(m_TopBorder, "m_TopBorder");
    transfer.Transfer(m_BottomBorder, "m_BottomBorder");
}

void GUITexture::Reset()
{
    Super::Reset();
    // The values match the member initialisers in the class. The texture reference is left alone.
    m_Color = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
    m_LeftBorder = m_RightBorder = m_TopBorder = m_BottomBorder = 0;
    m_PixelInset = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
}

void GUITexture::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // On a new element the cached size is still 0 by 0, so this sheet gets the plain scale. The
    // first draw sees the real size and builds it again.
    UpdateMaterialSheet();
}

void GUITexture::CleanupBeforeDelete()
{
    // Only the textures are let go here; the sheet itself is kept until the destructor releases
    // it.
    if (m_Sheet != nullptr)
        m_Sheet->DetachTextures();
    Super::CleanupBeforeDelete();
}

Texture* GUITexture::GetTexture() const
{
    return m_Texture.Dereference();
}

void GUITexture::SetTexture(Texture* texture)
{
    m_Texture = texture;
}

void GUITexture::UpdateMaterialSheet()
{
    Orvex::Material* material = GetGUITextureMaterial();
    Texture* texture = GetTexture();
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    // Leaving before the release below also keeps the old sheet when the material or its shader is
    // missing.
    if (texture == nullptr || shader == nullptr)
        return;
    ThreadSharedObject::Release(m_Sheet, kMemShader);
    m_Sheet = shader->CreatePropertySheet();
    // The cached width and height decide whether the padded-storage scale applies, so a caller
    // must update them first.
    if (m_Sheet != nullptr)
        SetGUITextureProperty(*m_Sheet, *texture, m_CachedWidth, m_CachedHeight, false);
}

Rectf GUITexture::GetScreenRect(const Rectf& cameraRect)
{
    const Transform* transform = GetTransformPtr();
    const Vector3f p = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    const Vector3f s = transform != nullptr ? transform->GetLossyScale() : Vector3f::zero;
    const float W = cameraRect.width, H = cameraRect.height;
    const Rectf& inset = m_PixelInset;
    // With W 800, position 0.5, scale 0.25 and an inset of x 10, width 20, xMin is 10 + 800 *
    // 0.375 = 310 and xMax is 30 + 800 * 0.625 = 530. The inset's x moves both edges, its width
    // only the far one. Without a transform just the inset remains.
    const float xMin = inset.x + W * (p.x - s.x / 2.0f);
    const float yMin = inset.y + H * (p.y - s.y / 2.0f);
    const float xMax = inset.x + inset.width + W * (p.x + s.x / 2.0f);
    const float yMax = inset.y + inset.height + H * (p.y + s.y / 2.0f);
    return Rectf(xMin, yMin, xMax - xMin, yMax - yMin);
}

void GUITexture::BuildQuad(const Rectf& r, int width, int height, OverlayVertex* vertices) const
{
    // A size of 0 becomes 1 so that the border divisions below stay defined.
    const float w = width != 0 ? static_cast<float>(width) : 1.0f;
    const float h = height != 0 ? static_cast<float>(height) : 1.0f;
    // Edges are rounded, not the width: x 10.4 with width 5.3 runs from 10 to 16. Elements that
    // share an edge therefore stay flush.
    const float x0 = RoundGUICoordinate(r.x), x3 = RoundGUICoordinate(r.x + r.width);
    const float y0 = RoundGUICoordinate(r.y), y3 = RoundGUICoordinate(r.y + r.height);
    // Borders keep their pixel size while the middle stretches. From 100 to 300 with borders of 16
    // and a texture 64 wide, xs is 100, 116, 284, 300 and us is 0, 0.25, 0.75, 1.
    const float xs[4] = {x0, x0 + m_LeftBorder, x3 - m_RightBorder, x3};
    const float us[4] = {0.0f, m_LeftBorder / w, 1.0f - m_RightBorder / w, 1.0f};
    const float ys[4] = {y0, y0 + m_BottomBorder, y3 - m_TopBorder, y3};
    const float vs[4] = {0.0f, m_BottomBorder / h, 1.0f - m_TopBorder / h, 1.0f};
    const ColorRGBA32 color(m_Color);
    // Vertices must be written as row * 4 + column, the numbering WriteNineSliceIndices assumes.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            *vertices++ = OverlayVertex{xs[column], ys[row], 0.0f, color, us[column], vs[row]};
}

void GUITexture::RenderGUIElement(const Rectf& cameraRect)
{
    Texture* texture = GetTexture();
    GfxDevice* device = GetGfxDevicePtr();
    if (texture == nullptr || device == nullptr)
        return;
    const int width = texture->GetDataWidth(), height = texture->GetDataHeight();
    const int mipShift = MipShiftOf(*texture);
    // The null test makes an earlier failed build be tried again at each draw.
    if (width != m_CachedWidth || height != m_CachedHeight || mipShift != m_CachedMipShift || m_Sheet == nullptr)
    {
        // Stored before the call, since UpdateMaterialSheet reads the size from these fields.
        m_CachedWidth = width;
        m_CachedHeight = height;
        m_CachedMipShift = mipShift;
        UpdateMaterialSheet();
    }
    Orvex::Material* material = GetGUITextureMaterial();
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    DynamicVBO* vbo = device->GetDynamicVBO();
    // The index must be shown to be non-negative and in range here, because it is used unchecked
    // below.
    if (runtime == nullptr || m_Sheet == nullptr || vbo == nullptr || runtime->activeSubShader < 0 ||
        static_cast<size_t>(runtime->activeSubShader) >= runtime->subshaders.size())
        return;

    DeviceMatrixScope matrices(*device);
    // The origin is 0, 0 because GetScreenRect uses only the camera rectangle's width and height,
    // never its x and y.
    SetPixelOrthoMatrixForRect(*device, Rectf(0.0f, 0.0f, cameraRect.width, cameraRect.height), true, false);
    void* vertexMemory = nullptr;
    void* indexMemory = nullptr;
    // 16 vertices form the 4 x 4 grid; its 9 cells take 6 indices each, 54 in all.
    if (!vbo->ReserveChunk(sizeof(OverlayVertex), 16, 54, kPrimitiveTriangles, &vertexMemory, &indexMemory) ||
        vertexMemory == nullptr || indexMemory == nullptr)
        return;
    BuildQuad(GetScreenRect(cameraRect), width, height, static_cast<OverlayVertex*>(vertexMemory));
    WriteNineSliceIndices(static_cast<uint16_t*>(indexMemory));
    // The chunk is committed once, before the loop, and each pass then draws that same chunk.
    vbo->CommitChunk(16, 54);

    const Prismel::SubShader& subShader = *runtime->subshaders[static_cast<size_t>(runtime->activeSubShader)];
    // Bounded by both the vector's size and passCount, whichever is smaller.
    for (size_t pass = 0; pass < subShader.passes.size() && static_cast<int>(pass) < subShader.passCount; ++pass)
    {
        if (subShader.passes[pass] == nullptr)
            continue;
        device->AddSetPassCall();
        const ChannelAssignments* channels =
            subShader.passes[pass]->ApplyPass(0, m_Sheet, GetGlobalShaderState(), runtime, static_cast<int>(pass));
        if (channels != nullptr)
            vbo->DrawLastChunk(*channels, GetOverlayVertexDeclaration(*device, *channels));
    }
}

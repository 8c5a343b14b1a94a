/*
 * Draws lens flares as quads strung along the line from a light through the screen centre.
 * LensFlare copies its values into a slot of the flare manager when it is added, reloaded or
 * moved, and FlareLayer signs its game object's camera up with the same manager. Drawing runs the
 * other way: Flare::Render takes a camera-space point, reserves a chunk of the device's dynamic
 * buffer and has BuildElement write four vertices per element into it. The handle in LensFlare
 * ties the halves together; -1 means that no slot is held.
 */
#include "Runtime/Camera/Flare.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// A cast back from void* is right only for the type that went in, so the receiver has to arrive as
// an Object* and is cast to that first.
void LensFlareTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<LensFlare*>(static_cast<Object*>(receiver))->OnTransformChanged();
}

void LensFlarePostInitialize()
{
    RegisterMessageHandler(LensFlare::kClassID, kMessageOnTransformChanged, &LensFlareTransformChanged,
                           MessageIdentifier::kParameterInt);
}

Camera* CameraOfLayer(const Component& layer)
{
    const GameObject* go = layer.GetGameObjectPtr();
    return go != nullptr ? static_cast<Camera*>(go->FindComponentWithExactClassID(Camera::kClassID)) : nullptr;
}
}

IMPLEMENT_REGISTER_CLASS(Flare, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Flare)
IMPLEMENT_REGISTER_CLASS(LensFlare, &LensFlarePostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LensFlare)
IMPLEMENT_REGISTER_CLASS(FlareLayer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(FlareLayer)

template<class TransferFunction>
void FlareElement::Transfer(TransferFunction& transfer)
{
    // The stored fields take 4 + 4 + 4 + 16 + 4 = 32 bytes, the last 4 being the flags.
    // kMinimumByteSize repeats that sum and has to follow when a field is added or dropped.
    transfer.Transfer(m_ImageIndex, "m_ImageIndex", kPlainEditorMask);
    transfer.Transfer(m_Position, "m_Position", kPlainEditorMask);
    transfer.Transfer(m_Size, "m_Size", kPlainEditorMask);
    transfer.Transfer(m_Color, "m_Color", kPlainEditorMask);
    transfer.Transfer(m_UseLightColor, "m_UseLightColor");
    transfer.Transfer(m_Rotate, "m_Rotate");
    transfer.Transfer(m_Zoom, "m_Zoom");
    transfer.Transfer(m_Fade, "m_Fade");
}
INSTANTIATE_TEMPLATE_TRANSFER(FlareElement)

// ---- Flare

Flare::Flare(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

template<class TransferFunction>
void Flare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FlareTexture, "m_FlareTexture", kPlainEditorMask);
    transfer.Transfer(m_TextureLayout, "m_TextureLayout", kPlainEditorMask);
    transfer.Transfer(m_Elements, "m_Elements", kPlainEditorMask);
    transfer.Transfer(m_UseFog, "m_UseFog");
}

void Flare::Reset()
{
    Super::Reset();
    m_Elements.assign(1, FlareElement());
    m_UseFog = true;
    m_TextureLayout = 0;
}

void Flare::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // -1 marks the half texel as not measured. Loaded data may name another texture, so the next
    // BuildElement measures again.
    m_HalfTexelX = m_HalfTexelY = -1.0f;
}

Texture* Flare::GetTexture() const
{
    return m_FlareTexture.Dereference();
}

// Measured once and then kept. Without a texture the result is 0, which is kept as well and leaves
// the image rectangles without an inset.
void Flare::EnsureHalfTexel()
{
    if (m_HalfTexelX != -1.0f || m_HalfTexelY != -1.0f)
        return;
    const Texture* texture = GetTexture();
    m_HalfTexelX = texture != nullptr ? 0.5f * texture->GetTexelSizeX() : 0.0f;
    m_HalfTexelY = texture != nullptr ? 0.5f * texture->GetTexelSizeY() : 0.0f;
}

// Layout 0 gives image 0 the top half and images 1 to 4 a 2 x 2 grid below. Layout 1 stacks images
// 1 and 2 on the lower left and puts small cells, two a row, on the lower right from image 3 on.
// Higher layouts are square grids of layout - 1 cells a side. The index is not clamped: one past
// the sheet gives coordinates above 1.
void Flare::GetImageRect(int layout, uint32_t n, float hx, float hy, float out[4])
{
    float x0, x1, y0, y1;
    if (layout <= 0)
    {
        // A negative layout reads as the first one.
        if (n == 0)
        {
            x0 = hx, x1 = 1.0f - hx, y0 = hy, y1 = 0.5f - hy;
        }
        else
        {
            const float c = static_cast<float>((n - 1) & 1u), r = static_cast<float>((n - 1) >> 1);
            x0 = 0.5f * c + hx, x1 = 0.5f * (c + 1) - hx;
            y0 = 0.5f + 0.25f * r + hy, y1 = 0.5f + 0.25f * (r + 1) - hy;
        }
    }
    else if (layout == 1)
    {
        if (n == 0)
            x0 = 0, x1 = 1.0f - hx, y0 = 0, y1 = 0.5f - hy;
        else if (n == 1)
            x0 = 0, x1 = 0.5f - hx, y0 = 0.5f, y1 = 0.75f - hy;
        else if (n == 2)
            x0 = 0, x1 = 0.5f - hx, y0 = 0.75f, y1 = 1.0f - hy;
        else
        {
            const float c = static_cast<float>((n - 3) & 1u), r = static_cast<float>((n - 3) >> 1);
            x0 = 0.5f + 0.25f * c + hx, x1 = 0.5f + 0.25f * (c + 1) - hx;
            y0 = 0.5f + 0.125f * r + hy, y1 = 0.5f + 0.125f * (r + 1) - hy;
        }
    }
    else
    {
        // Layout 5 gives g = 4; image 6 is then column 2 of row 1, x 0.5 to 0.75 and y 0.25 to 0.5
        // before the inset.
        const uint32_t g = static_cast<uint32_t>(layout - 1);
        const float c = static_cast<float>(n % g), r = static_cast<float>(n / g), fg = static_cast<float>(g);
        x0 = c / fg + hx, x1 = (c + 1) / fg - hx, y0 = r / fg + hy, y1 = (r + 1) / fg - hy;
    }
    out[0] = x0, out[1] = x1, out[2] = y0, out[3] = y1;
}

void Flare::BuildElement(const FlareElement& element, const Vector3f& p, const ColorRGBAf& lightColor,
                         float brightness, OverlayVertex* out)
{
    EnsureHalfTexel();
    float rect[4];
    GetImageRect(m_TextureLayout, element.m_ImageIndex, m_HalfTexelX, m_HalfTexelY, rect);
    const float x0 = rect[0], x1 = rect[1], y0 = rect[2], y1 = rect[3];
    // A light almost at the screen centre has no usable direction; the x axis stands in and no
    // division by zero happens.
    float dx = 1.0f, dy = 0.0f;
    const float length2 = p.x * p.x + p.y * p.y;
    if (length2 > 1e-5f)
    {
        const float length = std::sqrt(length2);
        dx = p.x / length, dy = p.y / length;
    }
    // Growing with depth keeps the size on screen independent of distance. In front of the camera
    // p.z is negative and so is s for a positive size: corner 0 then lands at the upper right,
    // which is why it takes x1 and the image's top edge.
    float s = element.m_Size * p.z * 0.01f;
    if (element.m_Zoom)
        s *= brightness;
    // Unrotated, a = b = s gives an upright square of half side s. Rotated, the corners lie along
    // the line to the centre and across it, at 1.4 (about the square root of 2) times s, so the
    // square keeps nearly the same size.
    const float a = element.m_Rotate ? 1.4f * s * dx : s;
    const float b = element.m_Rotate ? 1.4f * s * dy : s;
    // With p.x = 4, position 0 gives 4, position 1 gives 0 and position 1.5 gives -2, beyond the
    // centre.
    const float cx = (1.0f - element.m_Position) * p.x, cy = (1.0f - element.m_Position) * p.y;
    const float g = LinearToGammaSpace(brightness);
    ColorRGBAf c;
    // m_Fade matters only to elements in the light's colour; the others are dimmed by the
    // brightness whatever it says.
    if (element.m_UseLightColor)
    {
        c = element.m_Color * lightColor;
        if (element.m_Fade)
            c = c * g;
    }
    else
        c = element.m_Color * g;
    const ColorRGBA32 color = ToActiveColorSpace(ColorRGBA32(c));
    out[0] = OverlayVertex{cx - a, cy - b, p.z, color, x1, 1.0f - y0};
    out[1] = OverlayVertex{cx + b, cy - a, p.z, color, x0, 1.0f - y0};
    out[2] = OverlayVertex{cx + a, cy + b, p.z, color, x0, 1.0f - y1};
    out[3] = OverlayVertex{cx - b, cy + a, p.z, color, x1, 1.0f - y1};
}

bool Flare::Render(const Vector3f& p, const ColorRGBAf& lightColor, const ChannelAssignments& channels,
                   float brightness)
{
    GfxDevice* device = GetGfxDevicePtr();
    DynamicVBO* vbo = device != nullptr ? device->GetDynamicVBO() : nullptr;
    const uint64_t vertices = uint64_t(m_Elements.size()) * 4;
    if (vbo == nullptr || vertices == 0 || vertices > 0xFFFFFFFFu)
        return false;
    // Applied before the elements are built, so fog shrinks zooming elements as well as dimming
    // them.
    if (m_UseFog)
        brightness *= 1.0f - GetRenderSettings().GetFogFactorAt(p.z);
    void* memory = nullptr;
    if (!vbo->ReserveChunk(sizeof(OverlayVertex), static_cast<uint32_t>(vertices), 0, kPrimitiveQuads, &memory,
                           nullptr) ||
        memory == nullptr)
        return false;
    OverlayVertex* out = static_cast<OverlayVertex*>(memory);
    for (const FlareElement& element : m_Elements)
    {
        BuildElement(element, p, lightColor, brightness, out);
        out += 4;
    }
    vbo->CommitChunk(static_cast<uint32_t>(vertices), 0);
    vbo->DrawLastChunk(channels, GetOverlayVertexDeclaration(*device, channels));
    return true;
}

// ---- LensFlare

LensFlare::LensFlare(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void LensFlare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Flare, "m_Flare", kPlainEditorMask);
    transfer.Transfer(m_Color, "m_Color", kPlainEditorMask);
    transfer.Transfer(m_Brightness, "m_Brightness");
    transfer.Transfer(m_FadeSpeed, "m_FadeSpeed");
    transfer.Transfer(m_IgnoreLayers, "m_IgnoreLayers");
    transfer.Transfer(m_Directional, "m_Directional");
}

void LensFlare::Reset()
{
    Super::Reset();
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f);
    m_Brightness = 1.0f;
    m_FadeSpeed = 3.0f;
    m_IgnoreLayers = BitField(6);
    m_Directional = false;
}

void LensFlare::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if ((mode & 1) == 0 && m_Handle != -1)
        UpdateFlareEntry();
}

// A reused slot still holds its former flare's values, so the entry is written at once. A second
// call without RemoveFromManager in between would lose the first handle.
void LensFlare::AddToManager()
{
    m_Handle = GetFlareManager().AddFlare();
    UpdateFlareEntry();
}

void LensFlare::RemoveFromManager()
{
    // Clearing the handle stops later transform messages from writing into a slot that may by then
    // belong to another flare.
    GetFlareManager().DeleteFlare(m_Handle);
    m_Handle = -1;
}

void LensFlare::OnTransformChanged()
{
    if (m_Handle != -1)
        UpdateFlareEntry();
}

void LensFlare::UpdateFlareEntry()
{
    if (m_Handle == -1)
        return;
    const Transform* transform = GetTransformPtr();
    // For a directional flare this is the way the light travels; the manager looks for its source
    // in the opposite direction.
    Vector3f position = Vector3f::zero;
    if (transform != nullptr)
        position = m_Directional ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)) : transform->GetPosition();
    const GameObject* go = GetGameObjectPtr();
    // Masking with 31 keeps the shift within 32 bits. Without a game object the flare counts as
    // layer 0.
    const uint32_t owner = go != nullptr ? 1u << (go->GetLayer() & 31u) : 1u;
    GetFlareManager().UpdateFlare(m_Handle, m_Flare.Dereference(), position, m_Directional, m_Color, owner,
                                  m_IgnoreLayers.m_Bits, m_Brightness, m_FadeSpeed);
}

// ---- FlareLayer

template<class TransferFunction>
void FlareLayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void FlareLayer::AddToManager()
{
    if (Camera* camera = CameraOfLayer(*this))
        GetFlareManager().AddCamera(*camera);
}

void FlareLayer::RemoveFromManager()
{
    if (Camera* camera = CameraOfLayer(*this))
        GetFlareManager().RemoveCamera(*camera);
}

/*
 * Keeps a table of halo discs and draws them in one batch from a render queue callback. A Halo
 * component gets a handle from the manager when it is added, then copies its colour, size, layer
 * and world position into the table under that handle on load and on transform changes. The
 * drawing pass reads the table alone, moves each entry into camera space and writes one fan of
 * vertices per visible halo. The material they share is cached by instance ID and looked up again
 * at each draw.
 */
#include "Runtime/Camera/HaloManager.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DeferredRenderLoop.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// 0 while nothing is cached. GetHiddenShaderMaterial may rewrite it, and GetHaloMaterial compares
// the value before and after to spot a new material.
int32_t g_HaloMaterialID = 0;

// The untyped pointer goes back to Object first and then down to Halo, so the compiler can adjust
// the address if the two differ.
void HaloTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<Halo*>(static_cast<Object*>(receiver))->OnTransformChanged();
}

void HaloPostInitialize()
{
    RegisterMessageHandler(Halo::kClassID, kMessageOnTransformChanged, &HaloTransformChanged,
                           MessageIdentifier::kParameterInt);
}

// Drops the ID alone; the material object is not destroyed here.
void ForgetHaloMaterial()
{
    g_HaloMaterialID = 0;
}

uint32_t LayerMaskOf(const Component& component)
{
    // Layer 5 gives 1 << 5 = 32. Masking with 31 keeps the shift below the width of the type, and
    // a component without a game object counts as layer 0.
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? 1u << (go->GetLayer() & 31u) : 1u;
}

// The colour of a halo at camera depth z (z <= -size): faded out over the
// last radius before the camera, in steps of 1/256.
ColorRGBA32 FadedHaloColor(ColorRGBA32 color, float z, float size)
{
    if (z > -2.0f * size)
    {
        // With size 2 and z = -3 this is 382.5 - 255 + 0.5 = 128, so scale is 129 and a channel of
        // 255 becomes 128. At z = -size the scale is 1, which turns every channel to 0; at twice
        // the size it would be 256, no change, so the fade starts without a jump. A size of 0 does
        // not reach this division, because z <= -size then fails the test above.
        const float t = std::floor(-255.0f * z / size - 255.0f + 0.5f);
        const uint32_t scale = static_cast<uint32_t>(std::clamp(t, 0.0f, 255.0f)) + 1;
        color = ColorRGBA32(static_cast<uint8_t>(color.r * scale / 256), static_cast<uint8_t>(color.g * scale / 256),
                            static_cast<uint8_t>(color.b * scale / 256), static_cast<uint8_t>(color.a * scale / 256));
    }
    return ToActiveColorSpace(color);
}

OverlayVertex* WriteHaloFan(OverlayVertex* out, const Vector3f& p, float w, ColorRGBA32 color)
{
    // The centre is raised a third of the radius towards the camera, so the fan is a shallow cone
    // and not a flat square.
    const OverlayVertex c{p.x, p.y, p.z + 0.333f * w, color, 0.5f, 0.5f};
    auto rim = [&](float dx, float dy, float u, float v) {
        return OverlayVertex{p.x + dx, p.y + dy, p.z, color, u, v};
    };
    // The centre stands between each two rim points, so every second triangle is empty and eight
    // real ones remain. The doubled centre at both ends makes the triangles that join one halo to
    // the next empty too.
    const OverlayVertex strip[21] = {
        c, c, rim(-w, 0, 0, 0.5f), c, rim(-w, -w, 0, 0), c, rim(0, -w, 0.5f, 0), c, rim(w, -w, 1, 0),
        c, rim(w, 0, 1, 0.5f), c, rim(w, w, 1, 1), c, rim(0, w, 0.5f, 1), c, rim(-w, w, 0, 1),
        c, rim(-w, 0, 0, 0.5f), c, c};
    std::copy(strip, strip + 21, out);
    return out + 21;
}
}

IMPLEMENT_REGISTER_CLASS(HaloManager, nullptr, nullptr, &ForgetHaloMaterial)
IMPLEMENT_OBJECT_SERIALIZE(HaloManager)
IMPLEMENT_REGISTER_CLASS(Halo, &HaloPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Halo)
IMPLEMENT_REGISTER_CLASS(HaloLayer, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(HaloLayer)

HaloManager::HaloManager(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

template<class TransferFunction>
void HaloManager::Transfer(TransferFunction& transfer)
{
    // The table is not serialized; its entries come from AddHalo at run time.
    Super::Transfer(transfer);
}

template<class TransferFunction>
void HaloLayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void HaloManager::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // A second load must not add the callback twice. Without a registry the flag stays false, so a
    // later load tries again.
    if (m_Registered)
        return;
    if (CameraRegistry* registry = GetCameraRegistry())
    {
        registry->AddRenderable(this, kRenderQueue);
        m_Registered = true;
    }
}

void HaloManager::CleanupBeforeDelete()
{
    // Unregisters before the base class cleans up, so the registry keeps no pointer to a dying
    // manager.
    if (m_Registered)
        if (CameraRegistry* registry = GetCameraRegistry())
            registry->RemoveRenderable(this);
    m_Registered = false;
    Super::CleanupBeforeDelete();
}

int HaloManager::AddHalo()
{
    HaloEntry entry;
    // Entries are appended and erased in order, so the last handle is the highest. From 1, 2, 3,
    // deleting 2 makes the next handle 4, but deleting 3 gives out 3 again: an owner must forget
    // its handle once it is deleted.
    entry.handle = m_Halos.empty() ? 1 : m_Halos.back().handle + 1;
    // A handle that wrapped would read as "none" or collide with live ones.
    if (entry.handle <= 0)
        return 0;
    m_Halos.push_back(entry);
    return entry.handle;
}

void HaloManager::UpdateHalo(int handle, ColorRGBA32 color, uint32_t layerMask, const Vector3f& position, float size)
{
    for (HaloEntry& entry : m_Halos)
        if (entry.handle == handle)
        {
            entry.position = position;
            entry.color = color;
            entry.size = size;
            entry.layerMask = layerMask;
            return;
        }
}

void HaloManager::DeleteHalo(int handle)
{
    for (size_t i = 0; i < m_Halos.size(); ++i)
        if (m_Halos[i].handle == handle)
        {
            // Erasing in place, not swapping with the last entry, keeps the handles rising as
            // AddHalo needs.
            m_Halos.erase(m_Halos.begin() + i);
            return;
        }
}

const HaloEntry* HaloManager::FindHalo(int handle) const
{
    for (const HaloEntry& entry : m_Halos)
        if (entry.handle == handle)
            return &entry;
    return nullptr;
}

Orvex::Material* GetHaloMaterial()
{
    // A new material whenever the cache changed: also when the cached one
    // was destroyed (or lost its shader) and made again.
    const int32_t cached = g_HaloMaterialID;
    Orvex::Material* material = GetHiddenShaderMaterial(g_HaloMaterialID, "Hidden/Internal-Halo", "Internal-Halo.shader");
    if (material != nullptr && g_HaloMaterialID != cached)
    {
        // The built-in falloff disc, from the texture library when it is there.
        static const int kFalloff = FastPropertyName::FromText("_HaloFalloff");
        if (Texture* falloff = GetHookedBuiltinTexture(kDeferredTextureHalo))
            material->SetTexture(kFalloff, falloff);
    }
    return material;
}

void HaloManager::RenderRenderable(const CameraCullOutput& cullOutput)
{
    if (m_Halos.empty() || cullOutput.replacement.shader != nullptr)
        return;
    Orvex::Material* material = GetHaloMaterial();
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    GfxDevice* device = GetGfxDevicePtr();
    const CameraRegistry* registry = GetCameraRegistry();
    const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
    DynamicVBO* vbo = device != nullptr ? device->GetDynamicVBO() : nullptr;
    if (shader == nullptr || camera == nullptr || vbo == nullptr)
        return;
    // Halos past the cap are left out in table order. The cap allows 3120 * 21 = 65520 vertices in
    // the chunk.
    const size_t n = std::min<size_t>(m_Halos.size(), kMaxDrawnHalos);
    void* memory = nullptr;
    if (!vbo->ReserveChunk(sizeof(OverlayVertex), static_cast<uint32_t>(n * kVerticesPerHalo), 0,
                           kPrimitiveTriangleStrip, &memory, nullptr) ||
        memory == nullptr)
        return;
    const Matrix4x4f& worldToCamera = camera->GetWorldToCameraMatrix();
    const uint32_t mask = camera->GetCullingMask();
    OverlayVertex* out = static_cast<OverlayVertex*>(memory);
    uint32_t drawn = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const HaloEntry& entry = m_Halos[i];
        const float w = entry.size;
        // The camera looks down negative z: a halo of size 5 is dropped at z = -4 and kept at z =
        // -5. The negated comparison below also drops a depth that is not a number.
        const Vector3f p = worldToCamera.MultiplyPoint3(entry.position);
        // In front of the camera by at least its radius, on a layer it sees.
        if (!(p.z <= -w) || (entry.layerMask & mask) == 0)
            continue;
        out = WriteHaloFan(out, p, w, FadedHaloColor(entry.color, p.z, w));
        ++drawn;
    }
    // Space was reserved for all n halos, but just the written fans are committed. This comes
    // before the early return so that the reservation is closed even when nothing is drawn.
    vbo->CommitChunk(drawn * kVerticesPerHalo, 0);
    if (drawn == 0)
        return;
    // Saved because the device is shared with whatever draws next; both matrices are put back even
    // if the pass can't be set.
    const Matrix4x4f world = device->GetWorldMatrix();
    const Matrix4x4f view = device->GetViewMatrix();
    // The vertices are in camera space.
    device->SetViewMatrix(Matrix4x4f::identity);
    device->SetWorldMatrix(Matrix4x4f::identity);
    const int subShader = shader->GetActiveSubShaderIndex();
    if (const ChannelAssignments* channels = material->SetPassWithShader(0, shader, GetGlobalShaderState(), subShader))
        vbo->DrawLastChunk(*channels, GetOverlayVertexDeclaration(*device, *channels));
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
}

HaloManager* GetHaloManagerPtr()
{
    return dynamic_cast<HaloManager*>(GetManagerFromContext(kHaloManager));
}

Halo::Halo(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void Halo::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Color, "m_Color", kPlainEditorMask);
    transfer.Transfer(m_Size, "m_Size", kPlainEditorMask);
}

void Halo::Reset()
{
    Super::Reset();
    m_Color = ColorRGBA32(128, 128, 128, 255);
    m_Size = 5.0f;
}

void Halo::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Pushes freshly loaded values into an entry that already exists. Without a handle there is
    // nothing to update, and AddToManager writes the entry later.
    if ((mode & 1) == 0 && m_Handle != 0)
        WriteEntry();
    // Called for its side effect: the material is made at load and not at the first draw.
    GetHaloMaterial();
}

void Halo::AddToManager()
{
    HaloManager* manager = GetHaloManagerPtr();
    if (manager == nullptr)
        return;
    // AddHalo can return 0 when the handles run out; WriteEntry then does nothing.
    m_Handle = manager->AddHalo();
    WriteEntry();
}

void Halo::RemoveFromManager()
{
    if (HaloManager* manager = GetHaloManagerPtr())
        manager->DeleteHalo(m_Handle);
    // Cleared even without a manager, so later transform messages are ignored.
    m_Handle = 0;
}

void Halo::OnTransformChanged()
{
    if (m_Handle != 0)
        WriteEntry();
}

void Halo::WriteEntry()
{
    HaloManager* manager = GetHaloManagerPtr();
    const Transform* transform = GetTransformPtr();
    if (manager == nullptr || m_Handle == 0)
        return;
    // The position is copied, so the drawing pass needs no transform. A halo without one sits at
    // the world origin.
    manager->UpdateHalo(m_Handle, m_Color, LayerMaskOf(*this),
                        transform != nullptr ? transform->GetPosition() : Vector3f::zero, m_Size);
}

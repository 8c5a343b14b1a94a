/*
 * Draws the projector's material over the renderers a camera has found visible. AddToManager
 * enters the projector in the camera registry at the queue GetRenderQueue gives, and
 * RenderRenderable does the drawing for the registry's current camera. It builds its matrices once
 * per call from the transform and the frustum fields, culls the visible entries against the
 * projector's own frustum, then draws the rest pass by pass. The frustum fields are public and the
 * matrix code divides by values made from them, so CheckConsistency has to run after a change and
 * before a draw.
 */
#include "Runtime/Lighting/Projector.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"

namespace
{
constexpr int kAfterOpaqueQueue = 2501;

void ProjectorPostInitialize()
{
    RegisterRenamedField("Projector", "m_IsOrthoGraphic", "m_Orthographic");
    RegisterRenamedField("Projector", "m_OrthoGraphicSize", "m_OrthographicSize");
}

// A magnitude below 1e-8 becomes 1e-8 with its sign.
float AwayFromZero(float value)
{
    // Zero gives 1e-8 and -3e-9 gives -1e-8, while NaN fails the comparison and passes through
    // unchanged.
    if (std::fabs(value) < 1e-8f)
        return value < 0.0f ? -1e-8f : 1e-8f;
    return value;
}

Matrix4x4f Scaling(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetScale(Vector3f(x, y, z));
    return m;
}

Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(x, y, z));
    return m;
}

// The identity with its first row (0, 0, 1, 0): x becomes the projector's z.
Matrix4x4f ZIntoX()
{
    Matrix4x4f m;
    m.SetIdentity();
    m.Get(0, 0) = 0.0f;
    m.Get(0, 2) = 1.0f;
    return m;
}

// The device's built-in matrix of the name; null when it has none.
Matrix4x4f* BuiltinMatrix(GfxDevice& device, const char* name)
{
    int index = -1;
    return FindBuiltinMatrix(name, index) ? &device.GetBuiltinParamValues().GetMatrix(index) : nullptr;
}
}

IMPLEMENT_REGISTER_CLASS(Projector, &ProjectorPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Projector)

Projector::Projector(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

Projector::~Projector() = default;

template<class TransferFunction>
void Projector::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_NearClipPlane, "m_NearClipPlane", kPlainEditorMask);
    transfer.Transfer(m_FarClipPlane, "m_FarClipPlane", kPlainEditorMask);
    transfer.Transfer(m_FieldOfView, "m_FieldOfView", kPlainEditorMask);
    transfer.Transfer(m_AspectRatio, "m_AspectRatio");
    transfer.Transfer(m_Orthographic, "m_Orthographic");
    // The bool is smaller than the float that follows, so the stream is aligned again here; stored
    // data depends on this step and on the field order.
    transfer.Align();
    transfer.Transfer(m_OrthographicSize, "m_OrthographicSize");
    transfer.Transfer(m_Material, "m_Material", kPlainEditorMask);
    transfer.Transfer(m_IgnoreLayers, "m_IgnoreLayers");
}

void Projector::Reset()
{
    Super::Reset();
    m_NearClipPlane = 0.1f;
    m_FarClipPlane = 100.0f;
    m_FieldOfView = 60.0f;
    m_AspectRatio = 1.0f;
    m_Orthographic = false;
    m_OrthographicSize = 10.0f;
    m_IgnoreLayers = BitField(0);
}

void Projector::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Orthographic)
    {
        // An orthographic frustum may have negative planes, or far below near; just the gap is
        // widened to 0.01, on the side where far already lies. Near 5 with far 4.995 gives far
        // 4.99, and equal planes give near + 0.01.
        if (std::fabs(m_FarClipPlane - m_NearClipPlane) < 0.01f)
            m_FarClipPlane = m_FarClipPlane < m_NearClipPlane ? m_NearClipPlane - 0.01f : m_NearClipPlane + 0.01f;
    }
    else
    {
        // The negated comparisons also catch NaN. Near is settled first because far's limit is
        // built on it: 0 and 0 become 0.01 and 0.02.
        if (!(m_NearClipPlane >= 0.01f))
            m_NearClipPlane = 0.01f;
        if (!(m_FarClipPlane >= m_NearClipPlane + 0.01f))
            m_FarClipPlane = m_NearClipPlane + 0.01f;
    }
    // A zero angle, aspect or size would flatten the frustum and make the projection divide by
    // zero.
    m_FieldOfView = AwayFromZero(m_FieldOfView);
    m_AspectRatio = AwayFromZero(m_AspectRatio);
    m_OrthographicSize = AwayFromZero(m_OrthographicSize);
}

Orvex::Material* Projector::GetMaterial() const
{
    return m_Material.Dereference();
}

void Projector::SetMaterial(Orvex::Material* material)
{
    m_Material = PPtr<Orvex::Material>(material);
}

int Projector::GetRenderQueue() const
{
    const Orvex::Material* material = GetMaterial();
    if (material == nullptr)
        return kAfterOpaqueQueue;
    const int queue = material->GetActualRenderQueue();
    return queue == 2000 ? kAfterOpaqueQueue : queue;
}

void Projector::AddToManager()
{
    CameraRegistry* registry = GetCameraRegistry();
    if (registry == nullptr)
        return;
    // Taken out first, so that a repeated call leaves one entry, at the queue the material has
    // now.
    registry->RemoveRenderable(this);
    registry->AddRenderable(this, GetRenderQueue());
}

void Projector::RemoveFromManager()
{
    if (CameraRegistry* registry = GetCameraRegistry())
        registry->RemoveRenderable(this);
}

Matrix4x4f Projector::GetProjectionMatrix() const
{
    Matrix4x4f projection;
    if (m_Orthographic)
    {
        // The size is half the height: size 10 with aspect 1.5 spans -15 to 15 across and -10 to
        // 10 up.
        const float w = m_AspectRatio * m_OrthographicSize, h = m_OrthographicSize;
        projection.SetOrtho(-w, w, -h, h, m_NearClipPlane, m_FarClipPlane);
    }
    else
        projection.SetPerspective(m_FieldOfView, m_AspectRatio, m_NearClipPlane, m_FarClipPlane);
    return projection;
}

Projector::Matrices Projector::SetupProjectorMatrices() const
{
    // The transform's scale is left out, so scaling the object does not resize the projection.
    const Transform* transform = GetTransformPtr();
    Matrix4x4f world;
    if (transform != nullptr)
        world = transform->GetWorldToLocalMatrixNoScale();
    else
        world.SetIdentity();
    const Matrix4x4f projection = GetProjectionMatrix();
    const Matrix4x4f flipZ = Scaling(1.0f, 1.0f, -1.0f);
    const float farPlane = m_FarClipPlane, nearPlane = m_NearClipPlane;
    Matrices out;
    // The product applies from right to left: world to local, x and y halved, z negated for a
    // projection that looks down -z, then the offset. As the offset comes before the divide by w
    // it adds 0.5 w, so the frustum's edges at -1 and 1 end at 0 and 1.
    out.projector = Translation(0.5f, 0.5f, 0.0f) * projection * flipZ * Scaling(0.5f, 0.5f, 1.0f) * world;
    out.distance = ZIntoX() * Scaling(1.0f / farPlane, 1.0f / farPlane, 1.0f / farPlane) * world;
    // The clip matrix turns x into (z - near) / (far - near): near 10, far 110 and z 60 give 0.5.
    // The division relies on the gap CheckConsistency keeps between the planes.
    const float range = 1.0f / (farPlane - nearPlane);
    out.clip = ZIntoX() * Scaling(range, range, range) * Translation(-nearPlane, -nearPlane, -nearPlane) * world;
    // Culling leaves out the halving and the offset, since the planes are taken from the usual -1
    // to 1 clip range.
    out.culling = projection * flipZ * world;
    return out;
}

void Projector::RenderRenderable(const CameraCullOutput& cullOutput)
{
    Orvex::Material* material = GetMaterial();
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    GfxDevice* device = GetGfxDevicePtr();
    const CameraRegistry* registry = GetCameraRegistry();
    const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
    if (shader == nullptr || device == nullptr || camera == nullptr || cullOutput.replacement.shader != nullptr)
        return;
    const GameObject* gameObject = GetGameObjectPtr();
    const int layer = gameObject != nullptr ? gameObject->GetLayer() : 0;
    // This tests the projector's own layer, not those it draws on; layer 8 needs bit 0x100 in the
    // camera's mask.
    if ((camera->GetCullingMask() & (1u << (layer & 31))) == 0)
        return;
    const Prismel::RuntimeShader* runtime = shader->GetRuntimeShader();
    const int passCount = runtime != nullptr && !runtime->subshaders.empty() && runtime->subshaders[0] != nullptr
                              ? runtime->subshaders[0]->passCount
                              : 0;
    DeviceMatrixScope matrices(*device);
    const Matrices projector = SetupProjectorMatrices();
    Plane planes[6];
    // The culling matrix starts from world space, so the planes can be tested against worldAABB
    // directly.
    ExtractClipPlanes(projector.culling, planes);
    GlobalShaderState& globals = GetGlobalShaderState();
    // Looked up once: the names are searched, the slots stay.
    Matrix4x4f* const projectorMatrix = BuiltinMatrix(*device, "_Projector");
    Matrix4x4f* const distanceMatrix = BuiltinMatrix(*device, "_ProjectorDistance");
    Matrix4x4f* const clipMatrix = BuiltinMatrix(*device, "_ProjectorClip");
    for (const VisibleRendererEntry& entry : cullOutput.visibleEntries)
    {
        BaseRenderer* renderer = entry.renderer;
        if (renderer == nullptr || m_IgnoreLayers.IsSet(renderer->GetLayer() & 31))
            continue;
        // The box and world matrix read below must be current before the frustum test and the
        // matrix products use them.
        if (renderer->IsTransformDirty())
        {
            renderer->UpdateTransformAndBounds();
            renderer->ClearTransformDirty();
        }
        const TransformInfo& info = renderer->GetTransformInfo();
        if (!IntersectAABBFrustumFull(info.worldAABB, planes))
            continue;
        if (projectorMatrix != nullptr)
            *projectorMatrix = projector.projector * info.worldMatrix;
        if (distanceMatrix != nullptr)
            *distanceMatrix = projector.distance * info.worldMatrix;
        if (clipMatrix != nullptr)
            *clipMatrix = projector.clip * info.worldMatrix;
        SetupObjectMatrix(info.worldMatrix, static_cast<int>(info.transformType));
        for (int pass = 0; pass < passCount; ++pass)
        {
            const ChannelAssignments* channels = material->SetPassWithShader(pass, shader, globals, 0);
            if (channels == nullptr)
                continue;
            // The slot's own material is read for its ignoreProjector flag alone; a slot without a
            // material or shader is still drawn, with the projector's pass.
            for (int slot = 0; slot < renderer->GetMaterialCount(); ++slot)
            {
                const Orvex::Material* own = renderer->GetMaterialID(slot).Dereference();
                const Shader* ownShader = own != nullptr ? own->GetShader() : nullptr;
                if (ownShader != nullptr && ownShader->GetRuntimeShader() != nullptr &&
                    ownShader->GetRuntimeShader()->ignoreProjector)
                    continue;
                renderer->Render(renderer->GetSubsetIndex(slot), *channels);
            }
        }
    }
}

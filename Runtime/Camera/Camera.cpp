#include "Runtime/Camera/Camera.h"

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/CameraRegistry.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Camera, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Camera)

Camera::Camera(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_PixelRect(0.0f, 0.0f, 1.0f, 1.0f), m_ImageFilters(label)
{
    UpdateImplicitProjection();
}

Camera::~Camera()
{
    // Cameras made outside the object model are not deleted through it.
    if (CameraRegistry* registry = GetCameraRegistryPtr())
        registry->RemoveCamera(this);
}

template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void Camera::CleanupBeforeDelete()
{
    if (CameraRegistry* registry = GetCameraRegistryPtr())
        registry->RemoveCamera(this);
    m_ImageFilters.clear();
    Super::CleanupBeforeDelete();
}

void Camera::AddImageFilter(Object* behaviour, ImageFilterCallback callback, bool transformsToLDR, bool opaque)
{
    for (const ImageFilter& filter : m_ImageFilters)
        if (filter.behaviour == behaviour && filter.callback == callback)
            return;
    m_ImageFilters.push_back(ImageFilter{behaviour, callback, transformsToLDR, opaque});
}

void Camera::RemoveImageFilter(Object* behaviour, ImageFilterCallback callback)
{
    for (size_t i = 0; i < m_ImageFilters.size(); ++i)
        if (m_ImageFilters[i].behaviour == behaviour && m_ImageFilters[i].callback == callback)
        {
            m_ImageFilters.erase(m_ImageFilters.begin() + i);
            return;
        }
}

void Camera::ApplyImageFilters(Object* source, Object* destination)
{
    // A filter's script may add or remove filters, or destroy this camera:
    // the run goes over a copy, and each filter is looked for again by its
    // behaviour's ID before it is called.
    dynamic_array<ImageFilter> filters(m_ImageFilters, kMemTempAlloc);
    dynamic_array<InstanceID> owners(kMemTempAlloc);
    for (const ImageFilter& filter : filters)
        owners.push_back(filter.behaviour != nullptr ? filter.behaviour->GetInstanceID() : 0);
    const InstanceID self = GetInstanceID();
    for (size_t i = 0; i < filters.size(); ++i)
    {
        if (self != 0 && FindLoadedObject(self) != this)
            return;
        if (filters[i].behaviour == nullptr || (owners[i] != 0 && FindLoadedObject(owners[i]) != filters[i].behaviour))
            continue;
        filters[i].callback(filters[i].behaviour, source, destination);
    }
}

Rectf Camera::GetScreenViewportRect() const
{
    if (const RenderTexture* target = GetTargetTexture())
        return Rectf(0.0f, 0.0f, static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    return m_PixelRect;
}

RenderTexture* Camera::GetTargetTexture() const
{
    return m_TargetTexture.Dereference();
}

void Camera::SetTargetTexture(RenderTexture* texture)
{
    m_TargetTexture = texture;
}

void Camera::SetScreenViewportRect(const Rectf& rect)
{
    m_PixelRect = rect;
    UpdateImplicitProjection();
}

void Camera::SetOrthographic(bool orthographic)
{
    m_Orthographic = orthographic;
    UpdateImplicitProjection();
}

void Camera::SetFieldOfView(float degrees)
{
    m_FieldOfView = degrees;
    UpdateImplicitProjection();
}

void Camera::SetOrthographicSize(float size)
{
    m_OrthographicSize = size;
    UpdateImplicitProjection();
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_Projection = matrix;
    m_ImplicitProjection = false;
}

void Camera::ResetProjectionMatrix()
{
    m_ImplicitProjection = true;
    UpdateImplicitProjection();
}

void Camera::SetProjectionState(const ProjectionState& state)
{
    m_Projection = state.matrix;
    m_ImplicitProjection = state.implicit;
    UpdateImplicitProjection();
}

void Camera::UpdateImplicitProjection()
{
    if (!m_ImplicitProjection)
        return;
    const float aspect = m_PixelRect.height > 0.0f ? m_PixelRect.width / m_PixelRect.height : 1.0f;
    if (m_Orthographic)
        m_Projection.SetOrtho(-m_OrthographicSize * aspect, m_OrthographicSize * aspect, -m_OrthographicSize,
                              m_OrthographicSize, m_Near, m_Far);
    else
        m_Projection.SetPerspective(m_FieldOfView, aspect, m_Near, m_Far);
}

Rectf Camera::GetPixelRect(bool dropScreenOffset) const
{
    Rectf rect = m_PixelRect;
    const CameraRegistry* registry = GetCameraRegistryPtr();
    if (dropScreenOffset && registry != nullptr)
    {
        rect.x -= registry->GetWindowRect().x;
        rect.y -= registry->GetWindowRect().y;
    }
    return rect;
}

namespace
{
// Main thread.
bool g_ApplyPassStencil = true;
int g_SceneFogMode = 0;
}

bool GetApplyPassStencil()
{
    return g_ApplyPassStencil;
}

void SetApplyPassStencil(bool apply)
{
    g_ApplyPassStencil = apply;
}

int GetSceneFogMode()
{
    return g_SceneFogMode;
}

void SetSceneFogMode(int mode)
{
    g_SceneFogMode = mode;
}

#include "Runtime/Camera/Camera.h"

Camera::Camera() : m_PixelRect(0.0f, 0.0f, 1.0f, 1.0f)
{
    UpdateImplicitProjection();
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

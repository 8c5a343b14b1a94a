#pragma once
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"

// The part of a camera that the player uses until cameras are built: its
// pixel rectangle on the screen, its projection (automatic from the field of
// view or the orthographic size and the rectangle's aspect, or one set by
// hand) and a render step. The camera subsystem grows this class in place.
class Camera
{
public:
    // What a capture saves of a camera's projection and puts back.
    struct ProjectionState
    {
        Matrix4x4f matrix;
        bool implicit = true;
    };

    Camera();
    virtual ~Camera() = default;

    const Rectf& GetScreenViewportRect() const { return m_PixelRect; }
    void SetScreenViewportRect(const Rectf& rect);

    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool orthographic);
    void SetFieldOfView(float degrees);
    void SetOrthographicSize(float size);

    const Matrix4x4f& GetProjectionMatrix() const { return m_Projection; }
    // A projection set by hand, kept until ResetProjectionMatrix.
    void SetProjectionMatrix(const Matrix4x4f& matrix);
    // Back to the automatic projection.
    void ResetProjectionMatrix();
    bool IsImplicitProjection() const { return m_ImplicitProjection; }

    ProjectionState GetProjectionState() const { return {m_Projection, m_ImplicitProjection}; }
    void SetProjectionState(const ProjectionState& state);

    // Draws the camera's view into the current render target.
    virtual void Render() {}

private:
    void UpdateImplicitProjection();

    Rectf m_PixelRect;
    Matrix4x4f m_Projection;
    float m_FieldOfView = 60.0f;
    float m_OrthographicSize = 5.0f;
    float m_Near = 0.3f;
    float m_Far = 1000.0f;
    bool m_Orthographic = false;
    bool m_ImplicitProjection = true;
};

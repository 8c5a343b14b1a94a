#pragma once
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/dynamic_array.h"

class RenderTexture;

// The camera component (class 20), as far as the player and the scripting
// bridge use it so far: its pixel rectangle on the screen, its projection
// (automatic from the field of view or the orthographic size and the
// rectangle's aspect, or one set by hand), a render step, and the image
// filters that script behaviours put on it. It joins no manager yet; the
// camera subsystem grows this class in place (its stored fields, joining
// the camera registry, culling and rendering).
class Camera : public Behaviour
{
    REGISTER_DERIVED_CLASS(Camera, Behaviour, 20)
    DECLARE_OBJECT_SERIALIZE()
public:
    // What a capture saves of a camera's projection and puts back.
    struct ProjectionState
    {
        Matrix4x4f matrix;
        bool implicit = true;
    };

    // An image effect: called with the source and destination render
    // textures (null while there are none) when the camera applies its
    // image effects.
    typedef void (*ImageFilterCallback)(Object* behaviour, Object* source, Object* destination);
    struct ImageFilter
    {
        Object* behaviour;
        ImageFilterCallback callback;
        bool transformsToLDR;
        bool opaque;
    };

    // Objects are made by class ID; code that only draws may make its own.
    explicit Camera(MemLabelId label = kMemBaseObject, ObjectCreationMode mode = kCreateDefault);
    ~Camera() override;

    void AddToManager() override {}
    void RemoveFromManager() override {}
    // A camera that goes leaves the camera registry.
    void CleanupBeforeDelete() override;

    // The rectangle a grab copies: the pixel rectangle, or (0, 0, width,
    // height) of the camera's own target texture when it has one.
    Rectf GetScreenViewportRect() const;
    void SetScreenViewportRect(const Rectf& rect);
    // The render texture the camera draws into instead of the screen (none:
    // null). Not stored yet.
    RenderTexture* GetTargetTexture() const;
    void SetTargetTexture(RenderTexture* texture);
    // The viewport in pixels; dropScreenOffset takes the window rectangle's
    // position off (relative to the window, not the screen).
    Rectf GetPixelRect(bool dropScreenOffset = false) const;

    // Rendering in high dynamic range (grab passes then take texture format 9
    // instead of 7); off at start.
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }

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

    // ---- image filters, applied in the order they were added
    // A second add of the same behaviour and callback changes nothing.
    void AddImageFilter(Object* behaviour, ImageFilterCallback callback, bool transformsToLDR, bool opaque);
    void RemoveImageFilter(Object* behaviour, ImageFilterCallback callback);
    // Calls every filter in order; filters added or removed meanwhile take
    // effect with the next application.
    void ApplyImageFilters(Object* source, Object* destination);
    const dynamic_array<ImageFilter>& GetImageFilters() const { return m_ImageFilters; }

private:
    void UpdateImplicitProjection();

    Rectf m_PixelRect;
    PPtr<RenderTexture> m_TargetTexture;
    Matrix4x4f m_Projection;
    float m_FieldOfView = 60.0f;
    float m_OrthographicSize = 5.0f;
    float m_Near = 0.3f;
    float m_Far = 1000.0f;
    bool m_Orthographic = false;
    bool m_ImplicitProjection = true;
    bool m_HDR = false;
    dynamic_array<ImageFilter> m_ImageFilters;
};

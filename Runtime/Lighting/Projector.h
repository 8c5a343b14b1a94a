#pragma once
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/BitField.h"

class Shader;
namespace Orvex
{
class Material;
}

// Projects its material onto the renderers in front of it (a blob shadow, a
// slide): a perspective or orthographic frustum of its own, registered with
// the camera registry at its material's queue; at that queue it draws every
// renderer the camera sees that lies in its frustum and not on an ignored
// layer again, with the three projector matrices. Main thread.
class Projector : public Behaviour, public Renderable
{
    REGISTER_DERIVED_CLASS(Projector, Behaviour, 119)
    DECLARE_OBJECT_SERIALIZE()
public:
    Projector(MemLabelId label, ObjectCreationMode mode);
    ~Projector() override;

    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void RenderRenderable(const CameraCullOutput& cullOutput) override;

    // 2501 without a material, else the material's queue with 2000 taken
    // as 2501 (after the opaque geometry it projects onto).
    int GetRenderQueue() const;

    struct Matrices
    {
        Matrix4x4f projector;
        Matrix4x4f distance;
        Matrix4x4f clip;
        Matrix4x4f culling;
    };
    // The three shader matrices and the culling matrix of the current
    // transform and frustum.
    Matrices SetupProjectorMatrices() const;
    Matrix4x4f GetProjectionMatrix() const;

    Orvex::Material* GetMaterial() const;
    void SetMaterial(Orvex::Material* material);

    float m_NearClipPlane = 0.1f;
    float m_FarClipPlane = 100.0f;
    float m_FieldOfView = 60.0f;
    float m_AspectRatio = 1.0f;
    bool m_Orthographic = false;
    float m_OrthographicSize = 10.0f;
    BitField m_IgnoreLayers;

private:
    PPtr<Orvex::Material> m_Material;
};

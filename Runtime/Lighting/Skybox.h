#pragma once
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"

class Camera;
namespace Orvex
{
class Material;
}

// A camera's own sky (class 45): its material replaces the scene's while the
// component is enabled and has one. It joins no manager and has no update.
class Skybox : public Behaviour
{
    REGISTER_DERIVED_CLASS(Skybox, Behaviour, 45)
    DECLARE_OBJECT_SERIALIZE()
public:
    Skybox(MemLabelId label, ObjectCreationMode mode);

    void AddToManager() override {}
    void RemoveFromManager() override {}

    Orvex::Material* GetCustomSkybox() const;
    void SetCustomSkybox(Orvex::Material* material);

    // The camera's sky material: its enabled Skybox component's, else the
    // render settings' (null: no sky).
    static Orvex::Material* GetCameraSkyboxMaterial(const Camera& camera);
    // Draws the sky around the camera behind everything: the six-sided cube
    // (a material of exactly six passes, one face a pass, grab passes
    // skipped) or the sphere once per pass lit "ALWAYS", "VERTEX" or
    // "FORWARDBASE", with the sun for procedural skies and no ambient. The
    // device's matrices come back afterwards.
    static void DrawSkybox(Orvex::Material* material, const Camera& camera);
    // The sky with the device's matrices as they are and a black sun (the
    // GI environment capture): for a six-sided sky only the cube face of
    // that index with its pass, else the sphere's passes.
    static void DrawSkyForCapture(Orvex::Material* material, const Vector3f& sunDirection, int cubeFace);
    // The two sky meshes' buffers released (at shutdown, while a device
    // exists).
    static void ReleaseSkyMeshes();

    // The sky sphere's vertices, three a triangle, as they go to its buffer.
    static std::vector<Vector3f> BuildSkySphere();

private:
    PPtr<Orvex::Material> m_CustomSkybox;
};

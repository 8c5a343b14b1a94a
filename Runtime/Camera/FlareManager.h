#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Object;
typedef int32_t InstanceID;
namespace Orvex
{
class Material;
}

// One lens flare: where it stands (a world point, or a direction for a flare
// infinitely far away) and how it is drawn.
struct FlareEntry
{
    ColorRGBAf color = ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f position = Vector3f::zero;
    InstanceID flare = 0;  // the flare asset, 0 for none
    uint32_t ownerLayerMask = 0xFFFFFFFFu;
    uint32_t ignoreLayers = 0xFFFFFFFFu;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

// The process's flare table (slots of deleted entries are reused) with one
// fade value per entry for every camera whose flare layer is enabled. Lights
// and lens-flare components keep their entries here; a camera draws the
// flares after its scene. Main thread.
class FlareManager
{
public:
    // The index of the entry: the first unused slot, else a new one; its
    // fade starts at 0 for every camera.
    int AddFlare();
    // Nothing for a handle outside the table.
    void UpdateFlare(int handle, const Object* flare, const Vector3f& position, bool directional,
                     const ColorRGBAf& color, uint32_t ownerLayerMask, uint32_t ignoreLayers, float brightness,
                     float fadeSpeed);
    void DeleteFlare(int handle);

    // Null for a handle outside the table.
    const FlareEntry* GetFlare(int handle) const;
    size_t GetFlareCount() const { return m_Flares.size(); }

    // The camera's fades, one 0 per entry (made again when it has them).
    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);
    // Null for a camera without fades.
    const std::vector<float>* GetFades(const Camera& camera) const;

    // Each used entry's fade for the camera moves towards its visibility (0
    // or 1: inside the viewport, before the far plane, not occluded by the
    // ray-cast module) by fade speed x delta time, half as fast out.
    void Update(Camera& camera, float deltaTime);
    // The current camera's visible flares over its picture, in camera space
    // with the "Hidden/Internal-Flare" material; first Update with the frame's
    // delta time.
    void RenderFlares();

private:
    dynamic_array<FlareEntry> m_Flares{kMemRenderer};
    // By camera instance ID: a camera that went can never be reached.
    std::map<InstanceID, std::vector<float>> m_CameraFades;
};

// Made on first use.
FlareManager& GetFlareManager();

// The flare material made from "Hidden/Internal-Flare" (hide flags 61) on
// first use, null while the shader is missing.
Orvex::Material* GetFlareMaterial();

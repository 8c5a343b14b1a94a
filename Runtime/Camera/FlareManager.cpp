/*
 * Keeps a table of lens flares and, for each registered camera, one fade value per slot that rises
 * while the flare is seen and falls while it is hidden. Owners write their entries through a
 * handle, which is the slot's index, so slots are marked unused and reused instead of being
 * removed. RenderFlares first lets Update move the current camera's fades, testing each used entry
 * against the viewport and with a ray, and then draws the entries whose fade is above 0, with the
 * fade multiplied into their brightness.
 */
#include "Runtime/Camera/FlareManager.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"

namespace
{
int32_t g_FlareMaterialID = 0;

// 0 or 1: whether the entry is seen from the camera.
float FlareVisibility(const Camera& camera, const FlareEntry& entry)
{
    const Vector3f eye = camera.GetPosition();
    Vector3f v;
    if (entry.directional)
        // Behind the camera the projection mirrors the point to the front:
        // also the screen position of the opposite direction, where it draws.
        v = camera.WorldToViewport(eye + entry.position);
    else
    {
        v = camera.WorldToViewport(entry.position);
        // Behind the camera the mirrored screen position would count it as
        // seen (and it would draw behind the eye).
        if (!(v.z < camera.GetFarClipPlane()) || !(v.z > 0.0f))
            return 0.0f;
    }
    // Written as a negated test so that a NaN coordinate counts as unseen.
    if (!(v.x > 0.0f && v.x < 1.0f && v.y > 0.0f && v.y < 1.0f))
        return 0.0f;
    IRaycast* raycast = GetIRaycast();
    if (raycast == nullptr)
        return 1.0f;
    Vector3f direction;
    float length;
    if (entry.directional)
    {
        // The source lies against the light's direction, so the ray runs that way for a fixed
        // length. For a point flare the ray ends at the flare itself, and colliders behind it do
        // not count.
        direction = -entry.position;
        length = 10000.0f;
    }
    else
    {
        direction = entry.position - eye;
        length = Magnitude(direction);
    }
    const float norm = Magnitude(direction);
    // The eye stands exactly on the flare: there is no direction to normalise, and nothing can lie
    // in between.
    if (!(norm > 0.0f))
        return 1.0f;
    RaycastHit hit;
    return raycast->Raycast(Ray(eye, direction / norm), length, ~entry.ignoreLayers, hit) ? 0.0f : 1.0f;
}
}

// A reused slot keeps its old values until UpdateFlare is called, so the caller has to do that
// next. Its fades are cleared here, or the new flare would start at the brightness the old one had
// reached.
int FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Flares.size(); ++i)
        if (!m_Flares[i].used)
        {
            m_Flares[i].used = true;
            for (auto& [camera, fades] : m_CameraFades)
                if (i < fades.size())
                    fades[i] = 0.0f;
            return static_cast<int>(i);
        }
    m_Flares.push_back(FlareEntry());
    // A new slot lengthens every camera's list too; the fades already there keep their values.
    for (auto& [camera, fades] : m_CameraFades)
        fades.resize(m_Flares.size(), 0.0f);
    return static_cast<int>(m_Flares.size() - 1);
}

void FlareManager::UpdateFlare(int handle, const Object* flare, const Vector3f& position, bool directional,
                               const ColorRGBAf& color, uint32_t ownerLayerMask, uint32_t ignoreLayers,
                               float brightness, float fadeSpeed)
{
    if (handle < 0 || static_cast<size_t>(handle) >= m_Flares.size())
        return;
    FlareEntry& entry = m_Flares[static_cast<size_t>(handle)];
    // Keeping the ID and not the pointer lets RenderFlares notice that the asset is gone, instead
    // of reading a deleted object.
    entry.flare = flare != nullptr ? flare->GetInstanceID() : 0;
    entry.position = position;
    entry.directional = directional;
    entry.color = color;
    entry.ownerLayerMask = ownerLayerMask;
    entry.ignoreLayers = ignoreLayers;
    entry.brightness = brightness;
    entry.fadeSpeed = fadeSpeed;
}

// The slot stays in the table, since removing it would shift the later indices that others hold as
// handles. A handle of -1, from a component without a slot, is ignored.
void FlareManager::DeleteFlare(int handle)
{
    if (handle >= 0 && static_cast<size_t>(handle) < m_Flares.size())
        m_Flares[static_cast<size_t>(handle)].used = false;
}

const FlareEntry* FlareManager::GetFlare(int handle) const
{
    if (handle < 0 || static_cast<size_t>(handle) >= m_Flares.size())
        return nullptr;
    return &m_Flares[static_cast<size_t>(handle)];
}

void FlareManager::AddCamera(Camera& camera)
{
    std::vector<float>& fades = m_CameraFades[camera.GetInstanceID()];
    fades.assign(m_Flares.size(), 0.0f);
}

void FlareManager::RemoveCamera(Camera& camera)
{
    m_CameraFades.erase(camera.GetInstanceID());
}

const std::vector<float>* FlareManager::GetFades(const Camera& camera) const
{
    const auto found = m_CameraFades.find(camera.GetInstanceID());
    return found != m_CameraFades.end() ? &found->second : nullptr;
}

void FlareManager::Update(Camera& camera, float deltaTime)
{
    const auto found = m_CameraFades.find(camera.GetInstanceID());
    if (found == m_CameraFades.end() || m_Flares.empty())
        return;
    std::vector<float>& fades = found->second;
    fades.resize(m_Flares.size(), 0.0f);
    for (size_t i = 0; i < m_Flares.size(); ++i)
    {
        const FlareEntry& entry = m_Flares[i];
        if (!entry.used)
            continue;
        // With fade speed 3 and a delta of 0.1 the fade rises by 0.3 or falls by 0.15; the clamps
        // below stop it at exactly 1 or 0.
        const float step = entry.fadeSpeed * deltaTime;
        const float target = FlareVisibility(camera, entry);
        float& f = fades[i];
        // Fading out takes twice as long as fading in.
        if (target > f)
            f = std::min(1.0f, f + step);
        else if (target < f)
            f = std::max(0.0f, f - step * 0.5f);
    }
}

Orvex::Material* GetFlareMaterial()
{
    return GetHiddenShaderMaterial(g_FlareMaterialID, "Hidden/Internal-Flare", "Internal-Flare.shader");
}

void FlareManager::RenderFlares()
{
    Orvex::Material* material = GetFlareMaterial();
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    const CameraRegistry* registry = GetCameraRegistry();
    Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
    GfxDevice* device = GetGfxDevicePtr();
    if (shader == nullptr || camera == nullptr || device == nullptr || GetFades(*camera) == nullptr)
        return;
    const TimeManager* time = GetTimeManagerPtr();
    // Outside play the step counts as a whole second: at the default speed 3 even fading out moves
    // by 1.5, so flares appear and vanish at once.
    Update(*camera, IsWorldPlaying() && time != nullptr ? time->GetDeltaTime() : 1.0f);
    const std::vector<float>& fades = *GetFades(*camera);

    const Matrix4x4f world = device->GetWorldMatrix();
    const Matrix4x4f view = device->GetViewMatrix();
    // The vertices are in camera space; the projection stays the camera's.
    device->SetViewMatrix(Matrix4x4f::identity);
    device->SetWorldMatrix(Matrix4x4f::identity);
    static const int kFlareTexture = FastPropertyName::FromText("_FlareTexture");
    const Matrix4x4f& worldToCamera = camera->GetWorldToCameraMatrix();
    const ChannelAssignments* channels = nullptr;
    const Texture* lastTexture = nullptr;
    const int subShader = shader->GetActiveSubShaderIndex();
    for (size_t i = 0; i < m_Flares.size() && i < fades.size(); ++i)
    {
        const FlareEntry& entry = m_Flares[i];
        if (!entry.used || !(fades[i] > 0.0f))
            continue;
        // The cast also gives null for a null object, so a missing asset and an ID of some other
        // kind of object are both skipped below.
        Flare* flare = dynamic_cast<Flare*>(FindLoadedObject(entry.flare));
        Texture* texture = flare != nullptr ? flare->GetTexture() : nullptr;
        if (texture == nullptr)
            continue;
        Vector3f p;
        // The direction becomes a point at twice the near plane distance on the side the light
        // comes from. With a near plane of 0.3, light shining straight into the camera lands at z
        // = -0.6.
        if (entry.directional)
            p = worldToCamera.MultiplyVector3(entry.position) * -(2.0f * camera->GetNearClipPlane());
        else
            p = worldToCamera.MultiplyPoint3(entry.position);
        // The texture goes into the global properties before the pass is set, because setting the
        // pass reads that state. Neighbouring flares that share a texture skip both steps.
        if (texture != lastTexture || channels == nullptr)
        {
            GetGlobalShaderState().globalProperties.SetTexture(kFlareTexture, texture);
            channels = material->SetPassWithShader(0, shader, GetGlobalShaderState(), subShader);
            lastTexture = texture;
        }
        if (channels != nullptr)
            flare->Render(p, entry.color, *channels, fades[i] * entry.brightness);
    }
    // Later drawing relies on the matrices it had set, so both go back once the last flare is
    // drawn.
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
}

FlareManager& GetFlareManager()
{
    static FlareManager manager;
    return manager;
}

/*
 * Renders a picture of each tree prototype into one strip texture and derives the squash and fade
 * of the billboards from the view's pitch. The constructor fixes the layout from the database's
 * records and makes two textures and a disabled camera; if one of them is missing the atlas stays
 * disabled and Update does nothing. Update compares the main camera's angles with those of the
 * last rendering, picks the working or the final texture, and leaves the pending angles that
 * Render then takes. The database is held by raw pointer and must outlive the last Update.
 */
#include "Runtime/Terrain/TreeImposterAtlas.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

namespace
{
constexpr float kPi = 3.14159265358979f;

// A slot's share of the atlas: 256 x min(R, 1) pixels and a one-pixel gap.
float ImposterSlot(float ratio)
{
    return 256.0f * std::min(ratio, 1.0f);
}

// Brings a difference of angles into (-pi, pi], so a turn across the 0/360 degree seam counts as
// small. From 6.2830 to 0.0005 the difference is -6.2825, which becomes about 0.0007.
float WrapAngle(float a)
{
    a = std::fmod(a, 2.0f * kPi);
    if (a > kPi)
        a -= 2.0f * kPi;
    else if (a <= -kPi)
        a += 2.0f * kPi;
    return a;
}

RenderTexture* MakeImposterTexture(int width, bool mipMaps)
{
    Object* object = Object::Produce(RenderTexture::kClassID, 0, kMemTexture, kCreateDefault);
    if (object == nullptr || !object->IsDerivedFrom<RenderTexture>())
        return nullptr;
    RenderTexture* texture = static_cast<RenderTexture*>(object);
    texture->Reset();
    texture->SetHideFlags(kTerrainObjectHideFlags);
    texture->SetName("Tree Imposter Texture");
    texture->SetWidth(width);
    texture->SetHeight(TreeImposterAtlas::kHeight);
    texture->SetColorFormat(0);
    texture->SetDepthFormat(RenderTexture::kDepth16);
    texture->SetMipMap(mipMaps);
    texture->SetSRGBReadWrite(false);
    texture->SetMipBias(-1.0f);
    texture->OnAfterLoad(4);
    return texture;
}
}  // namespace

// Rounds the summed slots to the nearer power of two, a tie going up. Ratios 0.5, 1 and 1 sum to
// 129 + 257 + 257 = 643, which lies 131 above 512 and 381 below 1024, so the width is 512. With no
// prototypes p / 2 is 0 and the clamp gives 1.
int TreeImposterAtlas::ComputeWidth(const float* ratios, size_t count)
{
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i)
        sum += ImposterSlot(ratios[i]) + 1.0f;
    const int c = int(std::min(std::trunc(sum + 0.5f), float(kMaxWidth)));
    int p = 1;
    while (p < c)
        p *= 2;
    const int width = c - p / 2 < p - c ? p / 2 : p;
    return std::clamp(width, 1, kMaxWidth);
}

TreeImposterAtlas::TreeImposterAtlas(TreeDatabase* database)
    : m_Database(database), m_LastPitch(std::numeric_limits<float>::infinity()),
      m_LastYaw(std::numeric_limits<float>::infinity())
{
    for (int c = 0; c < 4; ++c)
        m_Orientation[c] = Vector4f(c == 0, c == 1, c == 2, c == 3);
    if (database == nullptr || !RenderTexture::IsEnabled())
        return;
    const dynamic_array<TreePrototypeRecord>& records = database->GetPrototypeRecords();
    dynamic_array<float> ratios(kMemTempAlloc);
    // A bad ratio must not reach the sums: NaN or infinity counts as 1, a negative value as 0.
    for (const TreePrototypeRecord& record : records)
        ratios.push_back(std::isfinite(record.aspectRatio) ? std::max(record.aspectRatio, 0.0f) : 1.0f);
    m_Width = ComputeWidth(ratios.data(), ratios.size());
    float sum = 0.0f;
    for (float ratio : ratios)
        sum += ImposterSlot(ratio) + 1.0f;
    float total = 0.0f;
    const float pixel = 1.0f / float(m_Width);
    for (float ratio : ratios)
    {
        // Shares are fractions of the unrounded sum, so the strip still fits when the width was
        // rounded or capped. In a 512 pixel atlas with sum 643, ratio 0.5 gets 128 / 643, about
        // 102 pixels, less one pixel on each side to keep neighbours apart.
        const float share = sum > 0.0f ? ImposterSlot(ratio) / sum : 0.0f;
        m_Rectangles.push_back(Rectf(total + pixel, 0.0f, share - 2.0f * pixel, 1.0f));
        total += share;
    }

    RenderTexture* working = MakeImposterTexture(m_Width, false);
    RenderTexture* final = MakeImposterTexture(m_Width, true);
    m_Working = working;
    m_Final = final;
    GameObject* go = CreateGameObjectWithHideFlags("Imposter Camera", false, kTerrainObjectHideFlags, "Camera", nullptr);
    Camera* camera = go != nullptr ? go->QueryComponent<Camera>() : nullptr;
    if (working == nullptr || final == nullptr || camera == nullptr)
    {
        if (go != nullptr)
            DestroyGameObjectHierarchy(*go);
        DestroyTerrainObject(m_Working);
        DestroyTerrainObject(m_Final);
        return;
    }
    m_CameraObject = go;
    // Disabled before it is active: it never joins the registry and renders
    // only when the atlas asks.
    camera->SetEnabled(false);
    // Matches m_UsingFinal, which starts true; the first Update finds no known angles and moves to
    // the working texture.
    camera->SetTargetTexture(final);
    camera->SetClearFlags(Camera::kClearSolidColor);
    camera->SetBackgroundColor(ColorRGBAf(0.2f, 0.2f, 0.2f, 0.0f));
    camera->SetOrthographic(true);
    // No scene layer is drawn by this camera; Render issues the tree meshes itself.
    camera->SetCullingMask(0);
    go->Activate();
    m_Enabled = true;
}

TreeImposterAtlas::~TreeImposterAtlas()
{
    // The camera goes before the textures because it targets one of them.
    if (GameObject* go = m_CameraObject)
        DestroyGameObjectHierarchy(*go);
    m_CameraObject = PPtr<GameObject>();
    DestroyTerrainObject(m_Working);
    DestroyTerrainObject(m_Final);
}

Camera* TreeImposterAtlas::GetImposterCamera() const
{
    GameObject* go = m_CameraObject;
    return go != nullptr ? go->QueryComponent<Camera>() : nullptr;
}

RenderTexture* TreeImposterAtlas::GetTexture() const
{
    return m_UsingFinal ? static_cast<RenderTexture*>(m_Final) : static_cast<RenderTexture*>(m_Working);
}

bool TreeImposterAtlas::Update(Camera& mainCamera)
{
    Camera* camera = GetImposterCamera();
    GfxDevice* device = GetGfxDevicePtr();
    if (!m_Enabled || camera == nullptr || device == nullptr)
        return false;
    const bool beganFrame = !device->IsInsideFrame();
    // A frame begun here is also ended here; one already open is left to its owner.
    if (beganFrame)
        device->BeginFrame();
    bool changed = false;
    bool render = true;
    // The last view is drawn once more into the final texture, with the angles already rendered
    // rather than the camera's current ones, so the picture does not shift at the switch.
    if (m_UnchangedFrames >= kStillFrames && !m_UsingFinal)
    {
        m_UsingFinal = true;
        camera->SetTargetTexture(m_Final);
        m_PendingPitch = m_LastPitch;
        m_PendingYaw = m_LastYaw;
        changed = true;
    }
    else
    {
        const Transform* transform = mainCamera.GetTransformPtr();
        const Vector3f euler =
            transform != nullptr ? QuaternionToEuler(transform->GetRotation()) : Vector3f::zero;
        m_PendingPitch = euler.x;
        m_PendingYaw = euler.y;
        const RenderTexture* inUse = GetTexture();
        const bool known = std::isfinite(m_LastPitch) && std::isfinite(m_LastYaw);
        // The comparison is with the last rendering, not the previous frame, so slow turns add up:
        // at 0.06 degrees a frame the second frame is 0.12 away and renders again. A texture that
        // is not created also forces a rendering.
        if (inUse != nullptr && inUse->IsCreated() && known && std::fabs(WrapAngle(euler.x - m_LastPitch)) < kTurnLimit &&
            std::fabs(WrapAngle(euler.y - m_LastYaw)) < kTurnLimit)
        {
            ++m_UnchangedFrames;
            render = false;
        }
        else
        {
            m_UnchangedFrames = 0;
            if (m_UsingFinal)
            {
                m_UsingFinal = false;
                camera->SetTargetTexture(m_Working);
                changed = true;
            }
        }
    }
    if (render)
        Render();
    if (beganFrame)
        device->EndFrame();
    return changed;
}

void TreeImposterAtlas::Render()
{
    Camera* camera = GetImposterCamera();
    GfxDevice* device = GetGfxDevicePtr();
    CameraRegistry* registry = GetCameraRegistry();
    if (camera == nullptr || device == nullptr || registry == nullptr)
        return;
    ++m_RenderCount;
    // Stored only past the early return, so an update that could not render leaves the old angles
    // and the next one tries again.
    m_LastPitch = m_PendingPitch;
    m_LastYaw = m_PendingYaw;
    Transform& transform = camera->GetGameObject().GetComponentTransform();
    // The rotation must be set before the matrix and the forward direction are read below.
    transform.SetRotation(EulerToQuaternion(Vector3f(m_LastPitch, m_LastYaw, 0.0f)));
    const Matrix4x4f toWorld = camera->GetCameraToWorldMatrix();
    for (int c = 0; c < 4; ++c)
        m_Orientation[c] = toWorld.GetColumn(c);

    // The current camera, target, viewport and matrices come back afterwards.
    DeviceStateSnapshot snapshot;
    snapshot.Save(*device);
    GlobalShaderState& globals = GetGlobalShaderState();
    camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    camera->SetClearFlags(Camera::kClearSolidColor);
    camera->PrepareDeviceForEffects(globals);
    // The whole strip is cleared once here. The slots are then drawn with kClearNothing, so none
    // of them wipes its neighbours.
    camera->ClearTarget(false);

    const dynamic_array<TreePrototypeRecord>& records = m_Database->GetPrototypeRecords();
    const Vector3f forward = transform.TransformDirection(Vector3f(0, 0, 1));
    // The rectangles date from construction, so records beyond their count have no slot and are
    // skipped.
    for (size_t i = 0; i < records.size() && i < m_Rectangles.size(); ++i)
    {
        const TreePrototypeRecord& record = records[i];
        Mesh* mesh = PPtr<Mesh>(record.mesh);
        if (mesh == nullptr || record.billboardMaterials.empty())
            continue;
        const float H = record.treeHeight, W = record.treeWidth;
        // Aims at the middle of the tree's height and backs away along the view. With H 10 and W 4
        // the camera stands 28 away and the orthographic half-height is 5, so a slot of aspect 0.4
        // covers 10 by 4.
        transform.SetPosition(Vector3f(0, record.treeVisibleHeight - H * 0.5f, 0) - forward * (2.0f * (H + W)));
        camera->SetClearFlags(Camera::kClearNothing);
        camera->SetNormalizedViewportRect(m_Rectangles[i]);
        camera->SetAspect(std::min(record.aspectRatio, 1.0f));
        camera->SetOrthographicSize(std::max(H, W) * 0.5f);
        camera->PrepareDeviceForEffects(globals);
        for (size_t m = 0; m < record.billboardMaterials.size(); ++m)
        {
            Orvex::Material* material = record.billboardMaterials[m];
            if (material == nullptr)
                continue;
            const Shader* shader = material->GetShader();
            const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
            for (int pass = 0; pass < material->GetPassCount(); ++pass)
            {
                const ChannelAssignments* channels = material->SetPass(pass, globals, subShader);
                if (channels == nullptr)
                    continue;
                device->SetWorldMatrix(Matrix4x4f());
                DrawMeshWithChannels(*channels, *mesh, int(m));
            }
        }
    }
    snapshot.Restore(*device);
}

void TreeImposterAtlas::GetBillboardFade(float& squash, float& fade) const
{
    // Before the first rendering the pitch is unknown: a level view.
    float a = std::isfinite(m_LastPitch) ? m_LastPitch * (180.0f / kPi) : 0.0f;
    // Maps a pitch such as 350 to -10, so that its absolute value measures the tilt from level.
    if (a > 90.0f)
        a -= 360.0f;
    squash = 1.0f - std::cos(a * (kPi / 180.0f));
    float t = 0.0f;
    if (std::fabs(a) >= 40.0f)
        t = std::clamp((std::fabs(a) - 40.0f) / 50.0f, 0.0f, 1.0f);
    // At 60 degrees t is 0.4 and the smooth curve gives 0.48 - 0.128 = 0.352. The floor of 0.1
    // holds up to about 50 degrees.
    fade = std::max(3.0f * t * t - 2.0f * t * t * t, 0.1f);
}

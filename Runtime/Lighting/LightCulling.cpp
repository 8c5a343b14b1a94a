#include "Runtime/Lighting/LightCulling.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Lighting/Light.h"

namespace
{
float MainLightScore(const Light& light)
{
    return light.GetImportance() * (light.GetShadows().m_Type != 0 ? 16.0f : 1.0f);
}

ActiveLight MakeRecord(Light& light)
{
    ActiveLight record;
    record.light = &light;
    record.lightmapState = light.GetLightmapState();
    record.cullingMask = light.GetCullingMask();
    record.hasCookie = light.GetCookie() != nullptr;
    record.renderMode = light.GetRenderMode();
    record.type = light.GetType();
    record.importance = light.GetImportance();
    return record;
}

// The volume's corners: the spot's apex and far square, or the point's cube.
int LightVolumeCorners(const Light& light, Vector3f out[8])
{
    const Vector3f p = light.GetWorldPosition();
    const float range = light.GetRange();
    if (light.GetType() == kLightSpot)
    {
        const Matrix4x4f world = light.GetWorldMatrix();
        const Vector3f forward = NormalizeSafe(world.GetAxisZ());
        const Vector3f right = NormalizeSafe(world.GetAxisX());
        const Vector3f up = NormalizeSafe(world.GetAxisY());
        const float cot = light.GetSpotCotangent();
        const float half = cot != 0.0f ? range / cot : range;
        const Vector3f far = p + forward * range;
        out[0] = p;
        out[1] = far + right * half + up * half;
        out[2] = far - right * half + up * half;
        out[3] = far + right * half - up * half;
        out[4] = far - right * half - up * half;
        return 5;
    }
    for (int i = 0; i < 8; ++i)
        out[i] = p + Vector3f((i & 1) ? range : -range, (i & 2) ? range : -range, (i & 4) ? range : -range);
    return 8;
}

// The normalised viewport rectangle of the volume's corners in front of the
// camera; the whole view when a corner lies behind it.
bool LightScreenRect(const Vector3f* corners, int count, const Matrix4x4f& worldToClip, Rectf& out)
{
    float minX = 1.0f, minY = 1.0f, maxX = -1.0f, maxY = -1.0f;
    for (int i = 0; i < count; ++i)
    {
        const Vector4f clip = worldToClip.MultiplyVector4(Vector4f(corners[i].x, corners[i].y, corners[i].z, 1.0f));
        if (clip.w <= 1e-5f)
        {
            out = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
            return true;
        }
        minX = std::min(minX, clip.x / clip.w);
        minY = std::min(minY, clip.y / clip.w);
        maxX = std::max(maxX, clip.x / clip.w);
        maxY = std::max(maxY, clip.y / clip.w);
    }
    minX = std::max(minX, -1.0f);
    minY = std::max(minY, -1.0f);
    maxX = std::min(maxX, 1.0f);
    maxY = std::min(maxY, 1.0f);
    out = Rectf((minX + 1.0f) * 0.5f, (minY + 1.0f) * 0.5f, (maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
    return maxX > minX || maxY > minY;
}
}

bool IsLightRealtimeForCamera(const Light& light, uint32_t cameraCullingMask)
{
    if (light.GetType() == kLightArea)
        return false;
    if (light.GetActuallyLightmapped() && light.GetLightmapping() != 1)
        return false;
    if ((light.GetCullingMask() & cameraCullingMask) == 0)
        return false;
    return light.GetIntensity() >= 0.001f && light.HasEffect();
}

int ChooseMainLight(Light* const* directional, int count)
{
    int best = -1;
    float bestScore = -1.0f;
    for (int i = 0; i < count; ++i)
    {
        if (directional[i]->GetRenderMode() == kLightRenderNotImportant)
            continue;
        const float score = MainLightScore(*directional[i]);
        if (score > bestScore)
        {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

void CullLightsForCamera(const CullSettings& settings, float nearPlane, float farPlane, ActiveLights& out)
{
    out.Clear();
    LightManager::LightList& all = GetLightManager().GetAllLights();
    if (all.empty())
        return;
    dynamic_array<Light*> directional(kMemTempAlloc);
    dynamic_array<Light*> local(kMemTempAlloc);
    for (LightListNode& node : all)
    {
        Light& light = *node.GetData();
        if (!IsLightRealtimeForCamera(light, settings.cullingMask))
            continue;
        if (light.GetType() == kLightDirectional)
            directional.push_back(&light);
        else
            local.push_back(&light);
    }

    const int main = ChooseMainLight(directional.data(), static_cast<int>(directional.size()));
    auto addDirectional = [&](Light& light) {
        ActiveLight record = MakeRecord(light);
        record.shadowsInView = true;
        record.onScreen = true;
        record.bounds = AABB(Vector3f::zero, Vector3f::infinityVec);
        record.screenRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
        out.lights.push_back(record);
        out.hasShadowedDirectional |= light.GetShadows().m_Type != 0;
    };
    if (main >= 0)
    {
        addDirectional(*directional[static_cast<size_t>(main)]);
        out.hasMainLight = true;
    }
    for (size_t i = 0; i < directional.size(); ++i)
        if (static_cast<int>(i) != main)
            addDirectional(*directional[i]);
    out.counts[kLightGroupDirectional] = static_cast<int>(out.lights.size());

    // Local lights: visible when their sphere reaches into the view, off
    // screen but fading when it lies within one more radius of it.
    struct Candidate
    {
        Light* light;
        int index;
        bool onScreen;
        float fade;
        Rectf rect;
    };
    dynamic_array<Candidate> candidates(kMemTempAlloc);
    for (size_t i = 0; i < local.size(); ++i)
    {
        Light& light = *local[i];
        const float radius =
            light.GetType() == kLightSpot ? light.GetRange() * light.GetSpotInverseCosine() : light.GetRange();
        const float d = DistanceOutsidePlanes(light.GetWorldPosition(), settings.planes, settings.planeCount);
        Candidate candidate{&light, static_cast<int>(i), false, 1.0f, Rectf()};
        if (d < radius)
        {
            Vector3f corners[8];
            const int count = LightVolumeCorners(light, corners);
            Rectf rect;
            const bool valid = LightScreenRect(corners, count, settings.worldToClip, rect);
            if (valid && !(rect.width > 0.00001f && rect.height > 0.00001f))
                continue;
            candidate.onScreen = valid;
            candidate.rect = valid ? rect : Rectf();
        }
        else if (d < 2.0f * radius)
            candidate.fade = 1.0f - (d - radius) / radius;
        else
            continue;
        candidates.push_back(candidate);
    }

    const Vector3f forward = NormalizeSafe(settings.farPlane.normal);
    const float planeOffset = -Dot(forward, settings.position);
    const int groups[4][2] = {{kLightSpot, 1}, {kLightPoint, 1}, {kLightSpot, 0}, {kLightPoint, 0}};
    for (int g = 0; g < 4; ++g)
    {
        const int type = groups[g][0];
        const bool wantOnScreen = groups[g][1] != 0;
        int added = 0;
        for (const Candidate& candidate : candidates)
        {
            Light& light = *candidate.light;
            if (light.GetType() != type || candidate.onScreen != wantOnScreen)
                continue;
            ActiveLight record = MakeRecord(light);
            record.onScreen = candidate.onScreen;
            record.offScreen = !candidate.onScreen;
            record.screenRect = candidate.rect;
            record.fade = candidate.fade;
            record.index = candidate.index;
            record.position = light.GetWorldPosition();
            record.range = light.GetRange();
            Vector3f corners[8];
            const int count = LightVolumeCorners(light, corners);
            MinMaxAABB box;
            float nearest = 1e30f, farthest = -1e30f;
            for (int c = 0; c < count; ++c)
            {
                box.Encapsulate(corners[c]);
                const float z = Dot(forward, corners[c]) + planeOffset;
                nearest = std::min(nearest, z);
                farthest = std::max(farthest, z);
            }
            record.bounds = AABB(box);
            record.crossesNearPlane = nearPlane * 1.001f >= nearest;
            record.crossesFarPlane = farPlane * 0.999f <= farthest;
            record.shadowsInView = light.GetShadows().m_Type != 0;
            out.lights.push_back(record);
            ++added;
        }
        out.counts[1 + g] = added;
    }
}

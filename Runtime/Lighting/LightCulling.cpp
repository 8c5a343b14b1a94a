/*
 * Builds a camera's list of active lights and the shadow records that go with it.
 * CullLightsForCamera drives the steps: registered lights are filtered and split, directional
 * records are appended at once, and spot and point lights are tested in jobs whose merged results
 * become the local records. The active list is ordered by group with a count per group, so the
 * steps must append in that order. The jobs share one LocalLightCulling on the caller's stack, and
 * its results may be read after the fence is synced. A shadow record is made after the active
 * record it refers to, then handed to caster culling.
 */
#include "Runtime/Lighting/LightCulling.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Geometry/FrustumGeometry.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/PolyhedronProjection.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/JobRanges.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
const int kMaximumLightCullingJobs = kMaxJobRanges;
const int kMinimumLightsPerJob = 16;

// Casting shadows multiplies the score by 16, so a shadowed light of importance 1 (score 16) beats
// an unshadowed one of importance 10.
float MainLightScore(const Light& light)
{
    return light.GetImportance() * (light.GetShadows().m_Type != 0 ? 16.0f : 1.0f);
}

// Takes over the values that depend on the light alone. The caller must still set visibility,
// screen rectangle and bounds, which depend on the camera or differ between directional and local
// lights.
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

// The spot's apex and the four corners of its far square (a cycle).
void GetSpotLightCorners(const Light& light, Vector3f out[5])
{
    // The cotangent is that of half the spot angle (30 degrees gives 3.732). It reaches 0 at a
    // half angle of 90 degrees, where the far square has no finite size, so 1 stands in for it.
    const float cot = light.GetSpotCotangent();
    CalculatePyramidPoints(light.GetWorldMatrix(), out, light.GetRange(), cot != 0.0f ? cot : 1.0f);
}

// One job's slice of the light list. The start and count are fixed before scheduling; visible and
// offscreen are the job's results. Both result lists begin at start in their own arrays and have
// room for count entries, so neighbouring jobs cannot overlap.
struct LocalLightChunk
{
    int start;
    int count;
    int visible;
    int offscreen;
};

// The working data of one cull's local lights; each job writes only its
// chunk's slices.
struct LocalLightCulling
{
    // Labels in parentheses: braces would make numeric arrays of one element.
    LocalLightCulling()
        : lights(kMemTempJobAlloc), spheres(kMemTempJobAlloc), visible(kMemTempJobAlloc), offscreen(kMemTempJobAlloc),
          fades(kMemTempJobAlloc), rects(kMemTempJobAlloc), rectValid(kMemTempJobAlloc),
          sphereFloats(kMemTempJobAlloc), castsShadows(kMemTempJobAlloc)
    {
    }
    // Lights, spheres, rects, rectValid and castsShadows share one index per light, and
    // sphereFloats holds four values per light in the same order. The visible and offscreen arrays
    // hold such indices, while fades runs parallel to offscreen, not to lights.
    dynamic_array<Light*> lights;
    dynamic_array<Sphere> spheres;
    dynamic_array<int> visible;
    dynamic_array<int> offscreen;
    dynamic_array<float> fades;
    dynamic_array<Rectf> rects;
    dynamic_array<uint8_t> rectValid;
    // For the occlusion filter: centre and range per light, and whether it
    // casts shadows.
    dynamic_array<float> sphereFloats;
    dynamic_array<uint8_t> castsShadows;
    const OcclusionQueryState* occlusion = nullptr;
    const CullSettings* settings = nullptr;
    Vector3f forward;
    float nearPlane = 0.0f;
    int visibleCount = 0;
    int offscreenCount = 0;
    int chunkCount = 0;
    LocalLightChunk chunks[kMaximumLightCullingJobs];
};

// Sorts each light of the chunk by how far its sphere's centre lies outside the cull planes: under
// one radius it is visible, under two it is kept as off-screen with a fade, and beyond that it is
// dropped.
void CullLocalLightChunk(void* userData, unsigned index)
{
    LocalLightCulling& data = *static_cast<LocalLightCulling*>(userData);
    LocalLightChunk& chunk = data.chunks[index];
    const CullSettings& settings = *data.settings;
    chunk.visible = 0;
    chunk.offscreen = 0;
    for (int i = chunk.start; i < chunk.start + chunk.count; ++i)
    {
        const size_t at = static_cast<size_t>(i);
        data.rectValid[at] = 0;
        const Sphere& sphere = data.spheres[at];
        const float radius = sphere.GetRadius();
        const float d = DistanceOutsidePlanes(sphere.GetCenter(), settings.planes, settings.planeCount);
        if (d < radius)
        {
            data.visible[static_cast<size_t>(chunk.start + chunk.visible++)] = i;
            // The rectangle is stored by light index, not by slot, so it stays valid when the
            // visible list is filtered or compacted later. A failed projection leaves the light
            // visible with rectValid 0, which SetupLocalLights handles.
            data.rectValid[at] = ComputeLightScreenRect(*data.lights[at], settings.position, data.forward,
                                                        data.nearPlane, settings.worldToClip, data.rects[at])
                                     ? 1
                                     : 0;
        }
        else if (d < 2.0f * radius)
        {
            const size_t slot = static_cast<size_t>(chunk.start + chunk.offscreen++);
            data.offscreen[slot] = i;
            // Falls linearly from 1 at one radius to 0 at two: with radius 10, a distance of 12
            // gives 0.8 and 15 gives 0.5.
            data.fades[slot] = 1.0f - (d - radius) / radius;
        }
    }
    // The occlusion query ran before this job: lights it hides go.
    if (data.occlusion != nullptr && data.occlusion->active && chunk.visible > 0)
    {
        // Filters the chunk's visible slice in place: the whole index array is passed with the
        // slice's start, and count goes in as the number of lights and is read back as the number
        // left. Off-screen lights are not tested for occlusion.
        OcclusionLightCullContext context;
        context.lightSpheres = data.sphereFloats.data();
        context.lightFlags = data.castsShadows.data();
        context.lightIndices = data.visible.data();
        context.visibility = data.occlusion->visibility;
        int32_t count = chunk.visible;
        GetIUmbra()->OcclusionCullLights(context, chunk.start, count);
        chunk.visible = count;
    }
}

// Closes the gaps between the chunks' results in place, keeping the order. With chunks starting at
// 0 and 20 that have 5 and 3 visible lights, entries 20 to 22 move to 5 to 7. The write position
// cannot pass the read position, because earlier chunks have at most as many results as lights, so
// chunks must be visited in ascending order.
void CombineLocalLightChunks(void* userData)
{
    LocalLightCulling& data = *static_cast<LocalLightCulling*>(userData);
    data.visibleCount = 0;
    data.offscreenCount = 0;
    for (int c = 0; c < data.chunkCount; ++c)
    {
        const LocalLightChunk& chunk = data.chunks[c];
        for (int i = 0; i < chunk.visible; ++i)
            data.visible[static_cast<size_t>(data.visibleCount++)] = data.visible[static_cast<size_t>(chunk.start + i)];
        for (int i = 0; i < chunk.offscreen; ++i)
        {
            const size_t from = static_cast<size_t>(chunk.start + i);
            data.offscreen[static_cast<size_t>(data.offscreenCount)] = data.offscreen[from];
            data.fades[static_cast<size_t>(data.offscreenCount++)] = data.fades[from];
        }
    }
}

// Links the two records both ways: the shadow record keeps the active light's index, and the
// active light keeps a pointer to the shadow record. The index stays right only while the active
// list keeps its order.
ShadowedLight* AddShadowedLight(CameraCullOutput& output, int activeIndex)
{
    ShadowedLight* record = ORVEX_NEW(ShadowedLight, kMemRenderer)();
    record->activeLightIndex = activeIndex;
    record->cameraCullingMask = output.sceneCullSettings.cullingMask;
    // The filter points into the output itself, so the output must stay at its address while the
    // record is in use.
    record->filter.data = &output.shadowCullData;
    output.shadowedLights.push_back(record);
    output.activeLights.lights[static_cast<size_t>(activeIndex)].shadowedLight = record;
    return record;
}

// A light whose shadows may be seen and which casts them gets a record.
bool WantsShadowRecord(const ActiveLight& active)
{
    return active.shadowsInView && active.onScreen && active.light->GetShadows().m_Type != 0;
}
}

bool ComputeLightScreenRect(const Light& light, const Vector3f& cameraPosition, const Vector3f& cameraForward,
                            float nearPlane, const Matrix4x4f& worldToClip, Rectf& out)
{
    // The volume's faces, corner by corner: the spot's pyramid (the far
    // square and four triangles) or the point light's cube.
    Vector3f corners[24];
    uint8_t counts[6];
    int faceCount = 0;
    int at = 0;
    if (light.GetType() == kLightSpot)
    {
        Vector3f pyramid[5];
        GetSpotLightCorners(light, pyramid);
        // A -1 marks a triangle. The pyramid gives 4 + 4 * 3 = 16 corners and the cube below 6 * 4
        // = 24, which is exactly what the corner array holds.
        static const int kFaces[5][4] = {{1, 2, 3, 4}, {0, 1, 2, -1}, {0, 2, 3, -1}, {0, 3, 4, -1}, {0, 4, 1, -1}};
        for (const auto& face : kFaces)
        {
            counts[faceCount++] = face[3] < 0 ? 3 : 4;
            for (int v = 0; v < 4 && face[v] >= 0; ++v)
                corners[at++] = pyramid[face[v]];
        }
    }
    else
    {
        const Vector3f p = light.GetWorldPosition();
        const float r = light.GetRange();
        Vector3f cube[8];
        // Bits 0, 1 and 2 of i choose the signs of x, y and z, so corner 5 is (+r, -r, +r). The
        // face table depends on this numbering and lists each face's corners as a cycle.
        for (int i = 0; i < 8; ++i)
            cube[i] = p + Vector3f((i & 1) ? r : -r, (i & 2) ? r : -r, (i & 4) ? r : -r);
        static const int kFaces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
        for (const auto& face : kFaces)
        {
            counts[faceCount++] = 4;
            for (int v : face)
                corners[at++] = cube[v];
        }
    }
    const Vector3f nearPoint = cameraPosition + cameraForward * nearPlane;
    const float s = Dot(nearPoint, cameraForward);
    // The cut lies slightly beyond the near plane. The margin grows with the range and the plane's
    // offset so that it is not lost to float rounding far from the origin: range 10 and s = 0.3
    // move it by 0.0001 * 10.3 = 0.00103.
    const Plane cut(cameraForward, -s - 0.0001f * (light.GetRange() + std::fabs(s)));
    return ProjectPolyhedronToRect(corners, counts, faceCount, cut, worldToClip, out);
}

// Decides whether the light takes part in this camera's culling at all; GatherLights drops the
// others before any record or sphere is made.
bool IsLightRealtimeForCamera(const Light& light, uint32_t cameraCullingMask)
{
    if (light.GetType() == kLightArea)
        return false;
    // A light that is really lightmapped stays out unless its lightmapping value is 1, the one
    // case where it still lights in real time.
    if (light.GetActuallyLightmapped() && light.GetLightmapping() != 1)
        return false;
    // One shared layer is enough: masks 0x5 and 0x4 overlap, 0x5 and 0x2 do not.
    if ((light.GetCullingMask() & cameraCullingMask) == 0)
        return false;
    return light.GetIntensity() >= 0.001f && light.HasEffect();
}

// Returns the index of the highest score, or -1 when the list is empty or every light is marked
// not important.
int ChooseMainLight(Light* const* directional, int count)
{
    int best = -1;
    // Starting below 0 lets a light with a score of 0 still be chosen; the strict comparison below
    // keeps the earlier light on a tie.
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

namespace
{
// Walks the light manager's list in order: directional lights to their list,
// spot and point lights to the local list with their bounding spheres.
void GatherLights(uint32_t cameraCullingMask, dynamic_array<Light*>& directional, LocalLightCulling& local)
{
    for (LightListNode& node : GetLightManager().GetAllLights())
    {
        Light& light = *node.GetData();
        if (!IsLightRealtimeForCamera(light, cameraCullingMask))
            continue;
        // Area lights were already rejected by IsLightRealtimeForCamera, so the error branch is
        // reached by values outside the LightType enum.
        const int type = light.GetType();
        if (type == kLightDirectional)
            directional.push_back(&light);
        else if (type == kLightSpot || type == kLightPoint)
        {
            local.lights.push_back(&light);
            // The sphere is centred on the apex, so for a spot it must reach the rim of the cone's
            // flat end, at range / cos(half angle): range 10 at 30 degrees gives about 10.35.
            const float radius = type == kLightSpot ? light.GetRange() * light.GetSpotInverseCosine() : light.GetRange();
            local.spheres.push_back(Sphere(light.GetWorldPosition(), radius));
            const Vector3f& p = light.GetWorldPosition();
            // Four floats per light, pushed together with the sphere and the shadow flag so that
            // one index fits all the arrays.
            for (float v : {p.x, p.y, p.z, radius})
                local.sphereFloats.push_back(v);
            local.castsShadows.push_back(light.GetShadows().m_Type != 0 ? 1 : 0);
        }
        else
            LogMessage("Unsupported light type", 0, "", __LINE__, kLogModeError, light.GetInstanceID());
    }
}

// The main directional light first, then the others in list order.
void SetupDirectionalLights(const dynamic_array<Light*>& directional, ActiveLights& out)
{
    out.hasShadowedDirectional = false;
    const int main = ChooseMainLight(directional.data(), static_cast<int>(directional.size()));
    // A directional light has no position to cull by, so it counts as on screen with unlimited
    // bounds and the full screen rectangle, and its shadows as in view.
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
        // The main light goes to index 0, and the loop below skips it so that it is not listed
        // twice.
        addDirectional(*directional[static_cast<size_t>(main)]);
        out.hasMainLight = true;
    }
    for (size_t i = 0; i < directional.size(); ++i)
        if (static_cast<int>(i) != main)
            addDirectional(*directional[i]);
    // The list's size equals the directional count only because these records are the first ones
    // appended after the clear.
    out.counts[kLightGroupDirectional] = static_cast<int>(out.lights.size());
}

void AddDirectionalShadowRecords(CameraCullOutput& output)
{
    ActiveLights& out = output.activeLights;
    const ShadowCullData& shadowData = output.shadowCullData;
    for (int i = 0; i < out.counts[kLightGroupDirectional]; ++i)
    {
        if (!WantsShadowRecord(out.lights[static_cast<size_t>(i)]))
            continue;
        const Light& light = *out.lights[static_cast<size_t>(i)].light;
        ShadowedLight& record = *AddShadowedLight(output, i);
        record.casterTest = kShadowCastersDirectional;
        record.filter.lightCullingMask = light.GetCullingMask();
        // Lightmap state 1 means baked light with real-time light for unbaked objects, so the
        // filter is told to leave lightmapped ones out.
        record.filter.skipLightmapped = light.GetLightmapState() == 1;
        record.casterPlaneCount =
            ComputeCasterPlanes(shadowData.shadowCullPlanes, shadowData.frustumCorners, kLightDirectional,
                                NormalizeSafe(light.GetWorldMatrix().GetAxisZ()), 0, record.casterPlanes);
    }
}

// At most 16 contiguous chunks, one job each, and the combine step; nothing
// without local lights (the fence stays empty).
JobFence ScheduleLocalLightCulling(LocalLightCulling& local, const CameraCullOutput& output)
{
    JobFence fence;
    const int localCount = static_cast<int>(local.lights.size());
    if (localCount == 0)
        return fence;
    const size_t n = static_cast<size_t>(localCount);
    // All arrays get their full size before scheduling, since the jobs write into them
    // concurrently and a later resize could move them. These three may start uninitialised because
    // slots are read only up to the counts the jobs report.
    local.visible.resize_uninitialized(n);
    local.offscreen.resize_uninitialized(n);
    local.fades.resize_uninitialized(n);
    local.rects.resize_initialized(n, Rectf());
    local.rectValid.resize_initialized(n, uint8_t(0));
    JobRange ranges[kMaxJobRanges];
    local.chunkCount = SplitJobRanges(ranges, localCount, kMinimumLightsPerJob, GetJobQueueThreadCount());
    for (int c = 0; c < local.chunkCount; ++c)
    {
        local.chunks[c].start = ranges[c].first;
        local.chunks[c].count = ranges[c].count;
    }
    // Must be set before scheduling, as the jobs read it. They also wait for the occlusion fence,
    // so the query's visibility is finished when they filter with it.
    local.occlusion = output.occlusionQuery;
    ScheduleJobForEachDepends(fence, &CullLocalLightChunk, &local, local.chunkCount, output.occlusionFence,
                              &CombineLocalLightChunks);
    return fence;
}

// Waits for the jobs on every way out, an exception included: they write
// into the working data on this stack frame.
struct LocalCullingWait
{
    JobFence& fence;
    ~LocalCullingWait() { SyncFence(fence); }
};

// The local records: on-screen spot, on-screen point, off-screen spot,
// off-screen point.
void SetupLocalLights(const LocalLightCulling& local, CameraCullOutput& output, float nearPlane, float farPlane)
{
    ActiveLights& out = output.activeLights;
    const SceneCullSettings& settings = output.sceneCullSettings;
    const bool haveShadowData = output.hasShadowCullData;
    const ShadowCullData& shadowData = output.shadowCullData;
    const Vector3f& forward = local.forward;
    // With this offset, Dot(forward, point) + planeOffset is the depth of a point in front of the
    // camera, in the same terms as nearPlane and farPlane.
    const float planeOffset = -Dot(forward, settings.position);
    // Without shadow data the far plane takes the place of the shadow distance. A distance that
    // does not pass the near plane leaves no light with shadows in view.
    const float shadowDistance = haveShadowData ? shadowData.shadowDistance : farPlane;
    const bool shadowRange = shadowDistance > nearPlane;
    auto makeLocal = [&](int index, bool onScreen, const Rectf& rect, float fade) {
        Light& light = *local.lights[static_cast<size_t>(index)];
        const Sphere& sphere = local.spheres[static_cast<size_t>(index)];
        ActiveLight record = MakeRecord(light);
        record.onScreen = onScreen;
        record.offScreen = !onScreen;
        record.screenRect = rect;
        record.fade = fade;
        record.index = index;
        record.position = light.GetWorldPosition();
        record.range = light.GetRange();
        const float r = sphere.GetRadius();
        const float z = Dot(forward, sphere.GetCenter()) + planeOffset;
        float nearest = z - r;
        if (light.GetType() == kLightPoint)
        {
            record.bounds = AABB(sphere.GetCenter(), Vector3f(r, r, r));
            // Tests a sphere widened by 1.27: with near 0.3, depth 12 and radius 10, 12 - 12.7 =
            // -0.7 counts as crossing although the sphere itself starts at depth 2. A light wholly
            // behind the near plane sets the flag too.
            record.crossesNearPlane = nearPlane * 1.001f >= z - 1.27f * r;
            record.crossesFarPlane = farPlane * 0.999f <= z + 1.27f * r;
        }
        else
        {
            Vector3f pyramid[5];
            GetSpotLightCorners(light, pyramid);
            MinMaxAABB box;
            // The smallest and largest depth of the five corners; the start values are replaced by
            // the first corner.
            float e = 1e30f, f = -1e30f;
            for (const Vector3f& point : pyramid)
            {
                box.Encapsulate(point);
                const float depth = Dot(forward, point) + planeOffset;
                e = std::min(e, depth);
                f = std::max(f, depth);
            }
            record.crossesNearPlane = nearPlane * 1.001f >= e;
            record.crossesFarPlane = farPlane * 0.999f <= f;
            // Both the sphere and the pyramid give a lower limit for the depth, so the larger one
            // is the tighter. A spot pointing away from the camera gains most, as its sphere also
            // reaches back behind the apex.
            nearest = std::max(nearest, e);
            record.bounds = AABB(box);
        }
        // Changes the record alone. It is still appended to the group being built and counted
        // there, so an on-screen group can hold records whose onScreen flag is false.
        const auto offScreenNow = [&record] {
            record.onScreen = false;
            record.offScreen = true;
            record.screenRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
        };
        if (light.GetType() == kLightSpot && farPlane < nearest)
            offScreenNow();

        bool inView = nearest < shadowDistance && shadowRange;
        if (inView && haveShadowData && shadowData.useSphereCulling)
        {
            // Spheres overlap when their centres are no further apart than the sum of the radii,
            // compared as squares to avoid a root: radii 10 and 50 allow a squared distance up to
            // 3600. The light's bounds must also pass the six shadow cull planes.
            const float reach = r + shadowData.shadowCullRadius;
            inView = SqrMagnitude(sphere.GetCenter() - shadowData.shadowCullCenter) <= reach * reach &&
                     IntersectAABBPlaneBounds(record.bounds, shadowData.shadowCullPlanes, 6);
        }
        record.shadowsInView = inView;
        // A light in lightmap state 1 is kept on screen only where its shadows may be in view.
        if (record.lightmapState == 1 && !inView)
            offScreenNow();
        out.lights.push_back(record);
    };

    // Visible lights without a rectangle join the off-screen ones.
    dynamic_array<int> offscreen(kMemTempAlloc);
    dynamic_array<float> fades(kMemTempAlloc);
    // Copied first so that these lights come before the visible ones without a rectangle, which
    // the next loop appends.
    for (int i = 0; i < local.offscreenCount; ++i)
    {
        offscreen.push_back(local.offscreen[static_cast<size_t>(i)]);
        fades.push_back(local.fades[static_cast<size_t>(i)]);
    }
    // The position in this array is also the offset added to the group constants, so the order
    // must match that of the groups: spot, then point.
    const int types[2] = {kLightSpot, kLightPoint};
    for (int t = 0; t < 2; ++t)
    {
        const size_t before = out.lights.size();
        for (int v = 0; v < local.visibleCount; ++v)
        {
            const int index = local.visible[static_cast<size_t>(v)];
            if (local.lights[static_cast<size_t>(index)]->GetType() != types[t])
                continue;
            const Rectf& rect = local.rects[static_cast<size_t>(index)];
            // No rectangle could be made for this light, so it is kept at full fade instead of
            // being dropped. The type check above lets each light get here in one of the two
            // passes only, so it is added once.
            if (local.rectValid[static_cast<size_t>(index)] == 0)
            {
                offscreen.push_back(index);
                fades.push_back(1.0f);
                continue;
            }
            // A rectangle thinner than this in either direction covers practically nothing, and
            // the light is dropped from both lists.
            if (rect.width > 0.00001f && rect.height > 0.00001f)
                makeLocal(index, true, rect, 1.0f);
        }
        out.counts[kLightGroupOnscreenSpot + t] = static_cast<int>(out.lights.size() - before);
    }
    // Has to follow the loop above, which still adds to the off-screen list.
    for (int t = 0; t < 2; ++t)
    {
        const size_t before = out.lights.size();
        for (size_t o = 0; o < offscreen.size(); ++o)
            if (local.lights[static_cast<size_t>(offscreen[o])]->GetType() == types[t])
                makeLocal(offscreen[o], false, Rectf(0.0f, 0.0f, 0.0f, 0.0f), fades[o]);
        out.counts[kLightGroupOffscreenSpot + t] = static_cast<int>(out.lights.size() - before);
    }
}

void AddLocalShadowRecords(CameraCullOutput& output)
{
    ActiveLights& out = output.activeLights;
    const ShadowCullData& shadowData = output.shadowCullData;
    // Starts behind the directional records, which were handled earlier. Off-screen lights are
    // passed over by WantsShadowRecord, including those moved off screen after their rectangle was
    // known.
    for (int i = out.counts[kLightGroupDirectional]; i < static_cast<int>(out.lights.size()); ++i)
    {
        if (!WantsShadowRecord(out.lights[static_cast<size_t>(i)]))
            continue;
        const ActiveLight& active = out.lights[static_cast<size_t>(i)];
        const Light& light = *active.light;
        ShadowedLight& record = *AddShadowedLight(output, i);
        record.filter.lightCullingMask = light.GetCullingMask();
        record.filter.skipLightmapped = active.lightmapState == 1;
        record.casterPlaneCount = ComputeCasterPlanes(shadowData.shadowCullPlanes, shadowData.frustumCorners,
                                                      light.GetType(), light.GetWorldPosition(), 0,
                                                      record.casterPlanes);
        if (light.GetType() == kLightPoint)
        {
            record.casterTest = kShadowCastersPoint;
            record.filter.lightSphere = Sphere(light.GetWorldPosition(), light.GetRange());
        }
        else
        {
            record.casterTest = kShadowCastersSpot;
            Matrix4x4f projection;
            // The tiny near distance lets the spot's planes start almost at the apex, so casters
            // right in front of the light are included.
            projection.SetPerspectiveCotan(light.GetSpotCotangent(), 0.0001f, light.GetRange());
            Matrix4x4f flip;
            flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
            // The product applies from right to left: world to light space, then z negated for the
            // projection, then the projection. The planes therefore come out in world space, where
            // casters can be tested directly.
            ExtractClipPlanes(projection * flip * light.GetWorldToLightMatrix(), record.spotPlanes);
        }
    }
}
}

// Needs the scene cull settings, and any shadow cull data and occlusion query, filled in the
// output beforehand. The active list is rebuilt from scratch, while shadow records are added after
// those already present.
void CullLightsForCamera(CameraCullOutput& output, float nearPlane, float farPlane)
{
    ActiveLights& out = output.activeLights;
    const SceneCullSettings& settings = output.sceneCullSettings;
    out.Clear();
    if (GetLightManager().GetAllLights().empty())
        return;
    const size_t registered = GetLightManager().GetLightCount();
    // Reserved once: appending never moves the records.
    out.lights.reserve(registered);
    // Each registered light gets at most one shadow record per call, so this room is enough.
    output.shadowedLights.reserve(output.shadowedLights.size() + registered);

    dynamic_array<Light*> directional(kMemTempAlloc);
    LocalLightCulling local;
    local.settings = &settings;
    local.nearPlane = nearPlane;
    // The far plane faces the camera.
    local.forward = NormalizeSafe(settings.farPlane.normal * -1.0f);
    GatherLights(settings.cullingMask, directional, local);
    SetupDirectionalLights(directional, out);
    // Remembers where this call's records begin, because the list may already hold others.
    const int firstDirectionalShadow = static_cast<int>(output.shadowedLights.size());
    if (output.hasShadowCullData)
        AddDirectionalShadowRecords(output);
    {
        JobFence localFence = ScheduleLocalLightCulling(local, output);
        // Declared after the fence and the working data, so it is destroyed before both. From the
        // closing brace on, the combined counts and lists are ready for SetupLocalLights.
        const LocalCullingWait wait{localFence};
        // Directional casters on this thread while the jobs run.
        const int directionalShadows = static_cast<int>(output.shadowedLights.size()) - firstDirectionalShadow;
        if (directionalShadows > 0 && output.shadowCullData.camera != nullptr)
            CullShadowCastersDirectional(directionalShadows, *output.shadowCullData.camera, output);
    }
    if (local.lights.empty())
        return;
    SetupLocalLights(local, output, nearPlane, farPlane);
    // Local lights are already listed at this point; leaving here only means that none of them
    // gets a shadow record.
    if (!output.hasShadowCullData || !ShadowsPossible(false) || settings.renderingPath == 0)
        return;
    const int firstLocalShadow = static_cast<int>(output.shadowedLights.size());
    AddLocalShadowRecords(output);
    // Passes the half-open range of records just added, so the directional ones are not culled a
    // second time.
    CullShadowCastersLocal(firstLocalShadow, static_cast<int>(output.shadowedLights.size()),
                           kCasterCullingDropLightmapped, output);
}

/*
 * Finds the renderers that cast shadows for each shadowed light and the cascades they fall into.
 * SetupShadowCullData captures the camera's planes, corners and stable sphere, and
 * ComputeCasterPlanes turns such planes and corners into the planes that bound a light's casters.
 * The two CullShadowCasters functions schedule jobs per light: an optional occlusion preparation,
 * then range jobs that write into separate slices of the light's caster arrays, then a combine
 * step that closes the gaps. Those arrays and counts are final only once the light's fence is
 * done. ComputeCascadeMasks works on a finished array of casters and narrows each one to the
 * cascades it can reach.
 */
#include "Runtime/Lighting/ShadowCulling.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/FrustumGeometry.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/JobRanges.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

// Falls back to 1 without quality settings. In this code 0 turns the stable sphere off, any other
// value turns it on, and the sphere test in ComputeCascadeMasks runs for 1 alone.
int GetShadowProjection()
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().shadowProjection : 1;
}

// The share of the shadow distance by which the stable sphere's centre lies ahead of the camera,
// from 0 to 0.4. A narrow view pushes the centre further out: a field of view of 60 gives c = 2/3
// and a factor of about 0.267, while 180 gives 0.
float GetSphereFactor(const Camera& camera)
{
    if (camera.GetOrthographic())
        return 0.4f;
    const float c = 1.0f - camera.GetFieldOfView() / 180.0f;
    if (c < 0.0f)
        return 0.0f;
    return c > 1.0f ? 0.4f : 0.4f * c;
}

namespace
{
Vector3f ViewDirection(const Camera& camera)
{
    return NormalizeSafe(camera.GetCameraToWorldMatrix().GetAxisZ() * -1.0f);
}

void ComputeFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f corners[8])
{
    for (int i = 0; i < 8; ++i)
    {
        // The bits of i choose the corner: bit 0 right, bit 1 top, bit 2 far, so corner 5 is
        // right, bottom, far. SharedEdge and each step that pairs corner i with i + 4 depend on
        // this order.
        const Vector3f ndc((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
        Vector3f world;
        // A corner whose perspective divide fails becomes the origin, so the array never holds an
        // undefined point.
        if (!clipToWorld.PerspectiveMultiplyPoint3(ndc, world))
            world = Vector3f::zero;
        corners[i] = world;
    }
}
}

// The sphere always reaches exactly to the shadow distance on the view axis, as b d + (1 - b) d =
// d. With distance 100 and a field of view of 60 the centre lies about 26.7 ahead and the radius
// is about 73.3. Turning the camera moves the centre but leaves the radius alone. When it returns
// false, centre and radius are not written.
bool ComputeStableSphere(const Camera& camera, Vector3f& centre, float& radius)
{
    if (GetShadowProjection() == 0)
        return false;
    const float b = GetSphereFactor(camera);
    const float distance = camera.GetShadowDistance();
    centre = camera.GetPosition() + ViewDirection(camera) * (b * distance);
    radius = (1.0f - b) * distance;
    return true;
}

// w tells the two cases apart: 1 for the stable sphere, 0 for the camera's position with the
// shadow distance as radius. The radius has to be assigned in the second case because
// ComputeStableSphere leaves it unset.
Vector4f GetShadowFadeCenterAndType(const Camera& camera, float& distance, float& radius)
{
    distance = camera.GetShadowDistance();
    Vector3f centre;
    if (ComputeStableSphere(camera, centre, radius))
        return Vector4f(centre.x, centre.y, centre.z, 1.0f);
    radius = distance;
    const Vector3f p = camera.GetPosition();
    return Vector4f(p.x, p.y, p.z, 0.0f);
}

// Order matters here: the projection check needs the far corners still on the camera's far plane,
// so they are pulled in to the shadow distance only afterwards. The result keeps plain pointers to
// the camera and the scene data, so both have to outlive its use.
void SetupShadowCullData(const Camera& camera, ShadowCullData& out, const SceneCullSettings* sceneData,
                         const ReplacementShaderSpec& replacement)
{
    out = ShadowCullData();
    out.camera = &camera;
    out.cameraPosition = camera.GetPosition();
    out.viewDirection = ViewDirection(camera);
    out.nearClip = camera.GetNearClipPlane();
    out.farClip = camera.GetFarClipPlane();
    out.shadowDistance = camera.GetShadowDistance();
    out.shadowDistanceOverFar = out.farClip != 0.0f ? out.shadowDistance / out.farClip : 0.0f;
    const Rectf pixels = camera.GetPixelRect(false);
    out.viewportWidth = static_cast<int>(pixels.width);
    out.viewportHeight = static_cast<int>(pixels.height);
    out.worldToClip = camera.GetWorldToClipMatrix();
    InvertMatrix4x4(out.worldToClip, out.clipToWorld);
    ComputeFrustumCorners(out.clipToWorld, out.frustumCorners);

    // A projection whose frustum edges do not run from the eye (oblique or
    // odd explicit ones) is replaced by a plain perspective one for culling.
    out.shadowCullMatrix = out.worldToClip;
    if (!camera.GetOrthographic() && out.nearClip > 0.0f)
    {
        const Vector3f& p = out.cameraPosition;
        for (int edge = 0; edge < 4; ++edge)
        {
            const Vector3f& n = out.frustumCorners[edge];
            const Vector3f& f = out.frustumCorners[edge + 4];
            // When the edges run from the eye, stretching the near corner's offset by far / near
            // lands on the far corner: with near 0.5 and far 100 the factor is 200.
            const Vector3f extended = p + (n - p) * (out.farClip / out.nearClip);
            // Both sides are squared, so the 0.01 allows a miss of a tenth of the edge's length.
            // One bad edge is enough to switch to the plain projection.
            if (SqrMagnitude(extended - f) > 0.01f * SqrMagnitude(f - n))
            {
                Matrix4x4f projection;
                projection.SetPerspective(camera.GetFieldOfView(), camera.GetAspect(), out.nearClip, out.farClip);
                out.shadowCullMatrix = projection * camera.GetWorldToCameraMatrix();
                break;
            }
        }
    }
    ExtractClipPlanes(out.shadowCullMatrix, out.shadowCullPlanes);
    const Vector3f& forward = out.viewDirection;
    // The distance of a point to this plane is the shadow distance minus its view depth: at shadow
    // distance 100, depth 30 gives 70 and depth 120 gives -20, which is outside.
    out.shadowCullPlane = Plane(forward * -1.0f, Dot(forward, out.cameraPosition) + out.shadowDistance);
    // Has to follow the extraction, which fills this slot with the projection's own far plane.
    out.shadowCullPlanes[kCasterPlaneFar] = out.shadowCullPlane;
    // Corners of the shadow range: the far ones pulled in along the edges.
    const float span = out.farClip - out.nearClip;
    // Depth grows linearly along a frustum edge, so one share serves all four: near 1, far 1001
    // and shadow distance 101 give 0.1. An empty depth range leaves the corners where they are.
    const float share = span > 0.0f ? (out.shadowDistance - out.nearClip) / span : 1.0f;
    for (int i = 0; i < 4; ++i)
        out.frustumCorners[i + 4] = out.frustumCorners[i] + (out.frustumCorners[i + 4] - out.frustumCorners[i]) * share;

    Vector3f centre;
    float radius = 0.0f;
    out.useSphereCulling = ComputeStableSphere(camera, centre, radius);
    if (out.useSphereCulling)
    {
        out.shadowCullCenter = centre;
        out.shadowCullRadius = radius;
    }
    out.shadowCullSquareRadius = out.shadowCullRadius * out.shadowCullRadius;

    const float* distances = camera.GetLayerCullDistances();
    for (int i = 0; i < 32; ++i)
        out.layerShadowDistances[i] = distances[i];
    out.layerCullSpherical = camera.GetLayerCullSpherical();
    out.shadowOrigin = out.cameraPosition;
    // This plane passes through the eye facing backwards, so a point's distance to it is its
    // negative view depth.
    out.layerCullPlane = Plane(forward * -1.0f, Dot(forward, out.cameraPosition));
    out.sceneData = sceneData;
    out.replacement = replacement;
}

// ---- caster planes

namespace
{
// The frustum edge two planes share, as corner indices (near then far
// corners: bit 0 right, bit 1 top, bit 2 far).
bool SharedEdge(int a, int b, int& c0, int& c1)
{
    // Each plane fixes one bit of the corner index: bit is that bit's mask and value its state on
    // the plane. The default case is the far plane.
    auto fixed = [](int plane, int& bit, int& value) {
        switch (plane)
        {
            case kCasterPlaneLeft: bit = 1; value = 0; return;
            case kCasterPlaneRight: bit = 1; value = 1; return;
            case kCasterPlaneBottom: bit = 2; value = 0; return;
            case kCasterPlaneTop: bit = 2; value = 2; return;
            case kCasterPlaneNear: bit = 4; value = 0; return;
            default: bit = 4; value = 4; return;
        }
    };
    int bitA, valueA, bitB, valueB;
    fixed(a, bitA, valueA);
    fixed(b, bitB, valueB);
    // Two planes on the same axis, such as left and right, have no edge in common.
    if (bitA == bitB)
        return false;
    // The one bit neither plane fixes runs along the edge. Right and top fix 1 and 2, which leaves
    // 4, so the edge joins corners 3 and 7.
    const int free = 7 & ~bitA & ~bitB;
    c0 = valueA | valueB;
    c1 = c0 | free;
    return true;
}
}

// Expects plane normals that point into the frustum. A plane is kept when the light leaves the
// frustum through it, or when a local light lies on its inner side, because nothing beyond such a
// plane can throw a shadow back in. For a directional light, each edge between a kept and a
// dropped plane can add a plane through that edge along the light's direction, which closes the
// volume towards the light. Returns how many planes were written, capped at
// kMaxShadowCasterPlanes.
int ComputeCasterPlanes(const Plane cameraPlanes[6], const Vector3f corners[8], int lightType,
                        const Vector3f& lightPointOrDirection, uint32_t excludedPlanes, Plane out[10])
{
    const bool directional = lightType == kLightDirectional;
    const Vector3f& l = lightPointOrDirection;
    bool facing[6] = {};
    bool usable[6] = {};
    bool used[6] = {};
    int count = 0;
    Vector3f inside = Vector3f::zero;
    for (int i = 0; i < 8; ++i)
        inside += corners[i];
    inside /= 8.0f;

    for (int i = 0; i < 6; ++i)
    {
        Plane plane = cameraPlanes[i];
        if (directional)
        {
            used[i] = true;
            usable[i] = true;
            facing[i] = Dot(plane.normal, l) < 0.0f;
            if (!facing[i])
                continue;
        }
        else
        {
            const float e = Dot(plane.normal, l) + plane.distance;
            if (e <= -0.01f)
                continue;
            used[i] = true;
            facing[i] = true;
            usable[i] = e >= 0.01f;
            // A light barely outside the plane pushes it outwards until the light lies on it: e =
            // -0.004 raises the distance by 0.004. This way rounding does not drop a plane that
            // the light touches.
            if (e < 0.0f)
                plane.distance -= e;
        }
        // Exclusion only keeps the plane out of the result. Its flags stay set, so an edge that
        // starts from another plane can still use it as its second plane.
        if ((excludedPlanes & (1u << i)) == 0 && count < kMaxShadowCasterPlanes)
            out[count++] = plane;
    }

    auto addEdge = [&](int a, int b) {
        if (count >= kMaxShadowCasterPlanes || (excludedPlanes & (1u << a)) != 0)
            return;
        if (!used[a] || !used[b] || !usable[a] || !usable[b] || facing[a] == facing[b])
            return;
        int c0, c1;
        if (!SharedEdge(a, b, c0, c1))
            return;
        const Vector3f p0 = corners[c0];
        const Vector3f edge = corners[c1] - p0;
        const Vector3f towards = directional ? l : l - p0;
        Vector3f normal = Cross(edge, towards);
        const float length = Magnitude(normal);
        // An edge that is tiny or almost parallel to the light defines no stable plane, and the
        // division below would blow up.
        if (length < 0.001f)
            return;
        normal /= length;
        Plane plane(normal, -Dot(normal, p0));
        // The cross product's sign depends on the order of the corners, so the plane is turned
        // until the frustum's centre is on its positive side.
        if (plane.GetDistanceToPoint(inside) < 0.0f)
            plane = Plane(normal * -1.0f, -plane.distance);
        out[count++] = plane;
    };
    // Neighbours in this order share a frustum edge, and the & 3 wraps from top back to left.
    // These four edges and the four around each cap make up all twelve.
    const int ring[4] = {kCasterPlaneLeft, kCasterPlaneBottom, kCasterPlaneRight, kCasterPlaneTop};
    for (int i = 0; i < 4; ++i)
        addEdge(ring[i], ring[(i + 1) & 3]);
    for (int cap : {static_cast<int>(kCasterPlaneNear), static_cast<int>(kCasterPlaneFar)})
        for (int i = 0; i < 4; ++i)
            addEdge(cap, ring[i]);
    return count;
}

// ---- caster culling jobs

namespace
{
const int kMinimumCastersPerJob = 4096;

// start is used twice: as the first node in the list and as the first slot of the range's slice in
// the caster array. kept is written by the range's job and read by the combine step.
struct CasterRange
{
    int list;
    int start;
    int count;
    int kept;
};

// One record per shadowed light, freed by its combine step.
struct CasterCullingRecord
{
    ShadowedLight* light;
    RendererNodeList lists[kCullListCount];
    // A job's index is its position in this array, so the array must not change once the jobs are
    // scheduled.
    dynamic_array<CasterRange> ranges{kMemTempJobAlloc};
    // Filters a directional light's final lists (the scene culling's own).
    CullingNodeCallback callback = nullptr;
    void* userData = nullptr;
};

// What the occlusion module's caster culling of one light is prepared with,
// freed by its job. A directional light's cascade boxes are built in the job
// from the cascades' slices of the shadow range.
struct CasterOcclusionSetup
{
    ShadowedLight* light;
    OcclusionVisibility* visibility;
    const OcclusionData* data;
    float towards[3];
    int cascadeCount = 0;
    Vector3f sliceCorners[kMaxShadowCascades][8];
    Vector3f axes[3];
};

// Runs before the light's range jobs, which depend on it and look at occlusionWorkspace to choose
// their path. If the module is absent or the preparation fails, the workspace ends up null and
// those jobs test every node of their range themselves.
void PrepareCasterOcclusionJob(void* userData)
{
    CasterOcclusionSetup* setup = static_cast<CasterOcclusionSetup*>(userData);
    IUmbra* umbra = GetIUmbra();
    AABB boxes[kMaxShadowCascades];
    for (int k = 0; k < setup->cascadeCount; ++k)
    {
        // The bounds start inverted so that the first corner sets both ends.
        Vector3f low(INFINITY, INFINITY, INFINITY), high(-INFINITY, -INFINITY, -INFINITY);
        for (const Vector3f& corner : setup->sliceCorners[k])
            for (int a = 0; a < 3; ++a)
            {
                const float along = Dot(corner, setup->axes[a]);
                low[a] = std::min(low[a], along);
                high[a] = std::max(high[a], along);
            }
        boxes[k].FromMinMax(low, high);
    }
    ShadowedLight& light = *setup->light;
    if (umbra == nullptr ||
        !umbra->PrepareShadowCulling(light.occlusionWorkspace, setup->visibility, setup->data, setup->towards,
                                     setup->cascadeCount > 0 ? boxes : nullptr, setup->cascadeCount))
    {
        if (umbra != nullptr)
            umbra->DestroyShadowCullingWorkspace(light.occlusionWorkspace);
        light.occlusionWorkspace = nullptr;
    }
    ORVEX_DELETE(setup, kMemTempJobAlloc);
}

// Each cascade's slice of the camera's shadow range (split distances as the
// light's map will have them).
int ComputeCascadeSlices(const ShadowCullData& cull, Vector3f slices[kMaxShadowCascades][8])
{
    const int count = cull.camera != nullptr ? GetDirectionalCascadeCount(*cull.camera) : 1;
    float splits[5] = {cull.nearClip, cull.shadowDistance}, fractions[5] = {0.0f, 1.0f};
    if (count > 1)
        ComputeCascadeSplits(count, splits, fractions, cull.nearClip, cull.shadowDistance);
    // The culling data's far corners lie at the shadow distance.
    const float span = cull.shadowDistance - cull.nearClip;
    for (int k = 0; k < count; ++k)
    {
        // The slice's ends as fractions of the shadow range: near 1, distance 101 and a split at
        // 26 give 0.25. An empty range would divide by zero, so its slices span 0 to 1 instead.
        const float t0 = span > 0.0f ? (splits[k] - cull.nearClip) / span : 0.0f;
        const float t1 = span > 0.0f ? (splits[k + 1] - cull.nearClip) / span : 1.0f;
        LerpFrustumCorners(cull.frustumCorners, slices[k], t0, t1);
    }
    return count;
}

// A caster has to pass every test, and the layer bit goes first as the cheapest. The & 31 keeps
// the shift within the mask's 32 bits. Spot lights are also tested against the six planes of their
// own cone volume before the caster planes.
bool PassesCasterTests(const ShadowedLight& light, const RendererNode& node, const AABB& bounds)
{
    if (((light.cameraCullingMask >> (static_cast<uint32_t>(node.layer) & 31u)) & 1u) == 0)
        return false;
    const bool filtered = light.casterTest == kShadowCastersPoint
                              ? PassesShadowCasterSphereFilter(light.filter, node, bounds)
                              : PassesShadowCasterFilter(light.filter, node, bounds);
    if (!filtered)
        return false;
    if (light.casterTest == kShadowCastersSpot && !IntersectAABBPlaneBounds(bounds, light.spotPlanes, 6))
        return false;
    return IntersectAABBPlaneBounds(bounds, light.casterPlanes, light.casterPlaneCount);
}

// Writes the surviving node indices from the start of its own slice. It never keeps more than
// range.count of them, so jobs running side by side do not touch each other's slots.
void CullCasterRangeJob(void* userData, unsigned index)
{
    CasterCullingRecord& record = *static_cast<CasterCullingRecord*>(userData);
    CasterRange& range = record.ranges[index];
    const RendererNodeList& list = record.lists[range.list];
    int* out = record.light->casters[range.list].data() + range.start;
    int kept = 0;
    if (record.light->occlusionWorkspace != nullptr)
    {
        // The occlusion module picks the casters of the range first.
        OcclusionShadowCasterContext context;
        context.workspace = record.light->occlusionWorkspace;
        context.bounds = list.bounds;
        context.indices = record.light->casters[range.list].data();
        context.staticList = range.list == kCullListStatic;
        const int picked = GetIUmbra()->CullShadowCasterRange(context, range.start, range.count,
                                                              static_cast<int32_t>(index));
        for (int k = 0; k < picked && k < range.count; ++k)
        {
            // The picks are filtered in place: kept never passes k, so no pick is overwritten
            // before it is read. An index outside the range is dropped before it reaches the node
            // and bounds arrays.
            const int i = out[k];
            if (i >= range.start && i < range.start + range.count &&
                PassesCasterTests(*record.light, list.nodes[i], list.bounds[i]))
                out[kept++] = i;
        }
    }
    else
        for (int i = range.start; i < range.start + range.count; ++i)
            if (PassesCasterTests(*record.light, list.nodes[i], list.bounds[i]))
                out[kept++] = i;
    range.kept = kept;
}

// Runs after all range jobs and moves each slice down against the one before it. If the range at 0
// kept 100 and the range at 4096 kept 50, those 50 move to slot 100 and the count becomes 150.
void CombineCasterRanges(void* userData)
{
    CasterCullingRecord* record = static_cast<CasterCullingRecord*>(userData);
    ShadowedLight& light = *record->light;
    for (int& count : light.casterCounts)
        count = 0;
    for (const CasterRange& range : record->ranges)
    {
        int* base = light.casters[range.list].data();
        int& count = light.casterCounts[range.list];
        // count never exceeds range.start, so the copy always moves down and std::copy handles the
        // overlap. When they are equal the slice is already in place.
        if (count != range.start && range.kept > 0)
            std::copy(base + range.start, base + range.start + range.kept, base + count);
        count += range.kept;
    }
    // The callback expects a list without gaps, so it runs after the moves. The clamp keeps its
    // answer from going negative or growing the list past its valid entries.
    if (record->callback != nullptr)
        for (int k = 0; k < kCullListCount; ++k)
            if (light.casterCounts[k] > 0)
            {
                const int kept = record->callback(record->lists[k], light.casters[k].data(), light.casterCounts[k],
                                                  record->userData);
                light.casterCounts[k] = std::clamp(kept, 0, light.casterCounts[k]);
            }
    ORVEX_DELETE(record, kMemTempJobAlloc);
}

// Schedules the lights from first up to end, with end cut to the array's size. The jobs hold
// pointers to each ShadowedLight, so the lights must stay alive, with their planes and filters
// already filled in, until their fences are done.
void ScheduleCasterCulling(int first, int end, CameraCullOutput& output)
{
    const SceneCullSettings& settings = output.sceneCullSettings;
    end = std::min(end, static_cast<int>(output.shadowedLights.size()));
    // With occlusion each light's module culling is prepared against the
    // camera's visibility: the query has to be done first.
    IUmbra* umbra = GetIUmbra();
    const OcclusionQueryState* occlusion = output.occlusionQuery;
    if (umbra != nullptr && occlusion != nullptr && first < end)
        SyncFence(output.occlusionFence);
    // Read after the sync above, when the query has finished.
    const bool occluding = umbra != nullptr && occlusion != nullptr && occlusion->active;
    const unsigned workers = GetJobQueueThreadCount();
    for (int s = std::max(first, 0); s < end; ++s)
    {
        ShadowedLight& light = *output.shadowedLights[static_cast<size_t>(s)];
        const ActiveLight& active = output.activeLights.lights[static_cast<size_t>(light.activeLightIndex)];
        const bool directional = active.type == kLightDirectional;
        // The module's preparation runs first, as a job of its own; the
        // ranges depend on it.
        JobFence prepared;
        // A light that already has a workspace is not prepared again. Its prepared fence then
        // stays empty, as it does without occlusion.
        if (occluding && light.occlusionWorkspace == nullptr)
        {
            light.occlusionWorkspace = umbra->CreateShadowCullingWorkspace();
            CasterOcclusionSetup* setup = ORVEX_NEW(CasterOcclusionSetup, kMemTempJobAlloc)();
            setup->light = &light;
            setup->visibility = occlusion->visibility;
            setup->data = occlusion->data;
            // Towards the light: against its direction, or from the casters to it.
            const Matrix4x4f& world = active.light->GetWorldMatrix();
            const Vector3f towards =
                directional ? NormalizeSafe(world.GetAxisZ()) * -1.0f : active.light->GetWorldPosition();
            setup->towards[0] = towards.x;
            setup->towards[1] = towards.y;
            setup->towards[2] = towards.z;
            if (directional)
            {
                // Only directional lights get slices and axes; the others keep cascadeCount at 0,
                // so the module receives no boxes.
                setup->cascadeCount = ComputeCascadeSlices(output.shadowCullData, setup->sliceCorners);
                setup->axes[0] = NormalizeSafe(world.GetAxisX());
                setup->axes[1] = NormalizeSafe(world.GetAxisY());
                setup->axes[2] = NormalizeSafe(world.GetAxisZ());
            }
            ScheduleJob(prepared, &PrepareCasterOcclusionJob, setup);
        }
        CasterCullingRecord* record = ORVEX_NEW(CasterCullingRecord, kMemTempJobAlloc)();
        record->light = &light;
        if (directional)
        {
            record->callback = settings.callback;
            record->userData = settings.userData;
        }
        for (int k = 0; k < kCullListCount; ++k)
        {
            const RendererNodeList& list = settings.lists[k];
            record->lists[k] = list;
            // Sized before the jobs start: they only write their slices.
            light.casters[k].resize_uninitialized(static_cast<size_t>(std::max(list.count, 0)));
            // A light without any range has no combine step to set its counts, so they have to be
            // cleared here.
            light.casterCounts[k] = 0;
            JobRange split[kMaxJobRanges];
            const int made = SplitJobRanges(split, list.count, kMinimumCastersPerJob, workers);
            // Ranges are added list by list; CombineCasterRanges needs each list's ranges in
            // ascending order to move slices down without overwriting any.
            for (int j = 0; j < made; ++j)
                record->ranges.push_back(CasterRange{k, split[j].first, split[j].count, 0});
        }
        // With nothing to cull no combine step will free the record, so it is freed here. The
        // light takes over the preparation's fence after its old one is waited for, because that
        // job still writes to the light.
        if (record->ranges.empty())
        {
            ORVEX_DELETE(record, kMemTempJobAlloc);
            SyncFence(light.fence);
            light.fence = prepared;
            continue;
        }
        // From here on the record belongs to the combine step, which deletes it.
        ScheduleJobForEachDepends(light.fence, &CullCasterRangeJob, record, static_cast<int>(record->ranges.size()),
                                  prepared, &CombineCasterRanges);
    }
}
}

// Takes the last count entries of shadowedLights, so the directional lights have to be at the end
// of the array at this point: 5 lights and a count of 2 schedule lights 3 and 4.
void CullShadowCastersDirectional(int count, const Camera&, CameraCullOutput& output)
{
    const int end = static_cast<int>(output.shadowedLights.size());
    ScheduleCasterCulling(std::max(end - count, 0), end, output);
}

void CullShadowCastersLocal(int first, int end, uint32_t options, CameraCullOutput& output)
{
    end = std::min(end, static_cast<int>(output.shadowedLights.size()));
    // The filter is changed before scheduling because the jobs read it. The option only preserves
    // a skipLightmapped that is already set; it does not set one.
    if ((options & kCasterCullingDropLightmapped) == 0)
        for (int s = std::max(first, 0); s < end; ++s)
            output.shadowedLights[static_cast<size_t>(s)]->filter.skipLightmapped = false;
    ScheduleCasterCulling(first, end, output);
}

// Each mask starts with all cascades set and loses bit k when the caster cannot reach cascade k.
// With three cascades, a caster that misses only the middle one ends with binary 101, or 5. A
// disabled cascade is not tested, so its bit stays set.
void ComputeCascadeMasks(ShadowCaster* casters, int casterCount, const ShadowCascadeInfo* cascades, int cascadeCount,
                         const Matrix4x4f& lightRotation, const Vector3f& lightDirection, const ShadowCullData& shadowData)
{
    const int projection = GetShadowProjection();
    // A single cascade without the stable sphere leaves nothing to test, so the casters keep the
    // masks they came with.
    if ((projection == 0 && cascadeCount <= 1) || casters == nullptr || casterCount <= 0)
        return;
    cascadeCount = std::clamp(cascadeCount, 1, static_cast<int>(kMaxShadowCascades));
    const Vector3f axisX = NormalizeSafe(lightRotation.GetAxisX());
    const Vector3f axisY = NormalizeSafe(lightRotation.GetAxisY());
    Plane planes[kMaxShadowCascades][kMaxShadowCasterPlanes];
    int planeCounts[kMaxShadowCascades] = {};
    float sphereX[kMaxShadowCascades] = {}, sphereY[kMaxShadowCascades] = {};
    const float span = shadowData.shadowDistance - shadowData.nearClip;
    for (int k = 0; k < cascadeCount; ++k)
    {
        const ShadowCascadeInfo& cascade = cascades[k];
        if (!cascade.enabled)
            continue;
        if (cascadeCount > 1)
        {
            // Planes 0 to 3 are left out, along with the edges that start from them. The first
            // cascade drops its near plane and the last its far one, so only the splits between
            // cascades narrow the casters: of three cascades, the first gets its far side, the
            // second both and the third its near side.
            uint32_t excluded = 0xFu;
            if (k == 0)
                excluded |= 1u << kCasterPlaneNear;
            if (k == cascadeCount - 1)
                excluded |= 1u << kCasterPlaneFar;
            Plane camera[6];
            // Works on a copy, as the near and far planes are replaced for each cascade while the
            // shared culling data has to stay as it is.
            std::copy(shadowData.shadowCullPlanes, shadowData.shadowCullPlanes + 6, camera);
            const Vector3f& eye = shadowData.cameraPosition;
            const Vector3f& view = shadowData.viewDirection;
            const Vector3f nearPoint = eye + view * cascade.splitNear;
            const Vector3f farPoint = eye + view * cascade.splitFar;
            // Both planes face into the slice, which is what ComputeCasterPlanes expects of its
            // input.
            camera[kCasterPlaneNear] = Plane(view, -Dot(view, nearPoint));
            camera[kCasterPlaneFar] = Plane(view * -1.0f, Dot(view, farPoint));
            // The slice's corners along the range's edges.
            Vector3f corners[8];
            const float t0 = span > 0.0f ? (cascade.splitNear - shadowData.nearClip) / span : 0.0f;
            const float t1 = span > 0.0f ? (cascade.splitFar - shadowData.nearClip) / span : 1.0f;
            for (int i = 0; i < 4; ++i)
            {
                const Vector3f& n = shadowData.frustumCorners[i];
                const Vector3f edge = shadowData.frustumCorners[i + 4] - n;
                corners[i] = n + edge * t0;
                corners[i + 4] = n + edge * t1;
            }
            planeCounts[k] =
                ComputeCasterPlanes(camera, corners, kLightDirectional, lightDirection, excluded, planes[k]);
        }
        if (projection == 1)
        {
            // Only the position across the light's direction counts: a caster can be anywhere
            // along that direction and still throw its shadow onto the sphere.
            sphereX[k] = Dot(cascade.sphereCentre, axisX);
            sphereY[k] = Dot(cascade.sphereCentre, axisY);
        }
    }
    const uint32_t all = (1u << cascadeCount) - 1u;
    for (int c = 0; c < casterCount; ++c)
    {
        ShadowCaster& caster = casters[c];
        uint32_t mask = all;
        const AABB& bounds = *caster.bounds;
        const float x = Dot(bounds.GetCenter(), axisX), y = Dot(bounds.GetCenter(), axisY);
        const float reach = Magnitude(bounds.GetExtent());
        for (int k = 0; k < cascadeCount; ++k)
        {
            const ShadowCascadeInfo& cascade = cascades[k];
            if (!cascade.enabled)
                continue;
            if (projection == 1)
            {
                const float dx = x - sphereX[k], dy = y - sphereY[k];
                // Compares two circles across the light, the caster's being half its bounds'
                // diagonal. An offset of (30, 40) with reach 4 and sphere radius 45 gives 2500
                // against 49 squared, 2401, so the cascade is dropped.
                const float limit = reach + cascade.sphereRadius;
                if (dx * dx + dy * dy > limit * limit)
                    mask &= ~(1u << k);
            }
            // Planes were built only for more than one cascade, and a cascade the sphere test
            // already removed needs no second test.
            if (cascadeCount > 1 && (mask & (1u << k)) != 0 &&
                !IntersectAABBPlaneBounds(bounds, planes[k], planeCounts[k]))
                mask &= ~(1u << k);
        }
        caster.cascadeMask = mask;
    }
}

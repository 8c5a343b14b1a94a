/*
 * Works out what one camera sees and leaves visible renderer entries, active lights and shadow
 * data in a CameraCullOutput. CullWithSettings drives it: it runs pre-cull scripts, has
 * FillSceneCullSettings gather node lists, planes and LOD masks, schedules jobs that write visible
 * indices, and has those indices turned into entries. The node tests and caster filters keep no
 * state and work from a node, its bounds and a settings or filter struct. Settings and jobs point
 * straight into the scene's and the output's arrays, so the scene is locked while they run, and
 * their fences are waited on before the output's storage is released.
 */
#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Camera/PerObjectLights.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Lighting/SceneCullingJobs.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Transform/Transform.h"

namespace
{
CallbackArray<AfterCullingCallback> g_AfterCullingCallbacks;

// One box-against-plane test: the box lies entirely on the plane's outside.
bool IsOutsidePlane(const AABB& box, const Plane& plane)
{
    // Adds the box's half size along the normal to the centre's signed distance, which gives the
    // corner farthest to the inside. With normal (1,0,0), distance 0, centre x -3 and extent x 2
    // the sum is -1, so the box is outside. With extent 3 it is 0, and a touching box counts as
    // inside.
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    const Vector3f& n = plane.normal;
    return n.x * c.x + n.y * c.y + n.z * c.z + plane.distance + std::fabs(n.x) * e.x + std::fabs(n.y) * e.y +
               std::fabs(n.z) * e.z <
           0.0f;
}
}

CallbackArray<AfterCullingCallback>& GetAfterCullingCallbacks()
{
    return g_AfterCullingCallbacks;
}

void ReplacementShaderSpec::Set(Shader* shader, const char* tag, ReplacementShaderSpec& out)
{
    out.shader = shader;
    // The null test comes before the first character is read, so a null tag and an empty tag both
    // end as -1 without a lookup.
    out.tagID = tag != nullptr && *tag != '\0' ? Prismel::GetShaderTagID(tag) : -1;
}

// ---- node tests

bool IsVisibleLayerAndLOD(const RendererNode& node, const SceneCullSettings& settings)
{
    // Masking the layer with 31 keeps the shift within 32 bits. Layer 5 passes a mask of 0x20,
    // since 0x20 >> 5 leaves bit 0 set.
    if (((settings.cullingMask >> (static_cast<uint32_t>(node.layer) & 31u)) & 1u) == 0)
        return false;
    if (node.renderer == nullptr || node.pendingRemoval)
        return false;
    // A zero mask means that LOD does not restrict the node, so no LOD data are needed for it.
    if (node.lodMask == 0)
        return true;
    // LOD data that does not reach the node's group leaves the node out
    // rather than reading past the arrays.
    if (node.lodArrayIndex >= settings.lodDataCount || settings.lodData == nullptr)
        return false;
    const LODDataEntry& data = settings.lodData[node.lodArrayIndex];
    if (node.lodGroupIndex >= data.count || data.activeMasks == nullptr)
        return false;
    // One shared bit is enough: a node mask of 0b0110 against an active mask of 0b0010 is visible,
    // against 0b0001 it is not.
    return (node.lodMask & data.activeMasks[node.lodGroupIndex]) != 0;
}

// Reads only the optimized planes, so PrepareCullingPlanes must have run on these settings first.
bool IsNodeInFrustum(const AABB& bounds, const CullSettings& settings)
{
    return IntersectAABBPlaneBoundsOptimized(bounds, settings.optimizedPlanes, settings.optimizedPlaneCount);
}

bool IsNodeWithinLayerDistance(const RendererNode& node, const AABB& bounds, const CullSettings& settings)
{
    // The meaning of this value depends on layerCullMode: a radius around lodPosition in spherical
    // mode, a ready plane constant in planar mode. FillCullSettings writes the distances and the
    // mode together, and they have to stay matched.
    const float distance = settings.layerFarDistances[static_cast<uint32_t>(node.layer) & 31u];
    if (settings.layerCullMode == kLayerCullSpherical)
    {
        // Zero switches the limit off in spherical mode only. In planar mode zero is an ordinary
        // plane constant.
        if (distance == 0.0f)
            return true;
        // Only the box's centre is measured, so a large box is dropped once its centre passes the
        // radius, even if its near side is still within. Comparing squares avoids a root: with
        // radius 10, a centre 11 away gives 121 > 100 and fails.
        return SqrMagnitude(bounds.m_Center - settings.lodPosition) <= distance * distance;
    }
    if (settings.layerCullMode == kLayerCullPlanar)
        return !IsOutsidePlane(bounds, Plane(settings.farPlane.normal, distance));
    return true;
}

void PrepareCullingPlanes(CullSettings& settings, const Plane* planes, int count)
{
    // A negative count becomes zero. The plain and the optimized arrays have separate limits, so
    // planeCount can be lower than the number of planes handed to PrepareOptimizedPlanes.
    count = count < 0 ? 0 : (count > kMaxOptimizedPlanes ? kMaxOptimizedPlanes : count);
    for (int i = 0; i < count && i < kMaxCullingPlanes; ++i)
        settings.planes[i] = planes[i];
    settings.planeCount = count < kMaxCullingPlanes ? count : kMaxCullingPlanes;
    settings.optimizedPlaneCount = PrepareOptimizedPlanes(planes, count, settings.optimizedPlanes);
}

// The planes come out in whatever space the matrix maps from: world-to-clip gives world planes,
// and world-to-clip times an object's world matrix gives planes in that object's local space.
void ExtractClipPlanes(const Matrix4x4f& m, Plane planes[6])
{
    const Vector4f r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2), r3 = m.GetRow(3);
    // A point is inside when -w <= x <= w in clip space, and likewise for y and z. Row 3 plus row
    // 0 yields w + x, which is negative past the left side: x = -2, w = 1 gives -1. The normals
    // therefore point inward. ComputeFrustumPlanes relies on slots 4 and 5 being near and far.
    const Vector4f rows[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    for (int i = 0; i < 6; ++i)
    {
        planes[i] = Plane(rows[i].x, rows[i].y, rows[i].z, rows[i].w);
        const float length = Magnitude(planes[i].normal);
        // Normal and distance are divided by the same length, so the plane stays where it is while
        // its distances become true lengths: (0,0,2) with 6 becomes (0,0,1) with 3. A zero normal
        // is left alone to avoid dividing by zero.
        if (length > 0.0f)
        {
            planes[i].normal /= length;
            planes[i].distance /= length;
        }
    }
}

bool IsWithinShadowDistance(const ShadowCullData& data, const AABB& bounds)
{
    if (!data.useSphereCulling)
        return IntersectAABBPlaneBounds(bounds, &data.shadowCullPlane, 1);
    // A centre inside the sphere already proves overlap, so the root and the full box test are
    // needed only for boxes whose centre lies outside or on the edge.
    if (SqrMagnitude(bounds.GetCenter() - data.shadowCullCenter) < data.shadowCullSquareRadius)
        return true;
    return IntersectAABBSphere(bounds, Sphere(data.shadowCullCenter, std::sqrt(data.shadowCullSquareRadius)));
}

namespace
{
bool IsCasterWithinLayerShadowDistance(const ShadowCasterFilter& filter, const RendererNode& node, const AABB& bounds)
{
    const ShadowCullData& data = *filter.data;
    // Zero means the layer has no shadow distance of its own, and the caster passes.
    const float distance = data.layerShadowDistances[node.layer & 31];
    if (distance == 0.0f)
        return true;
    if (data.layerCullSpherical)
        return SqrMagnitude(bounds.GetCenter() - data.shadowOrigin) <= distance * distance;
    // Raising a plane's distance moves it outward against its inward normal. With normal (0,0,-1),
    // base distance 0, layer distance 50 and no offset, a point at z = 40 scores 10 and is kept,
    // while one at z = 60 scores -10 and is out.
    const Plane plane(data.layerCullPlane.normal, data.layerCullPlane.distance + distance + data.layerPlaneOffset);
    return IntersectAABBPlaneBounds(bounds, &plane, 1);
}
}

bool PassesShadowCasterFilter(const ShadowCasterFilter& filter, const RendererNode& node, const AABB& bounds)
{
    const BaseRenderer* renderer = node.renderer;
    if (renderer == nullptr || node.pendingRemoval || renderer->GetCastShadows() == 0)
        return false;
    // 0xFFFF is the raw index treated here as having no lightmap. Other values, whatever they
    // refer to, exclude the caster when skipLightmapped is set.
    if (filter.skipLightmapped && renderer->GetLightmapIndexRaw() != 0xFFFF)
        return false;
    if ((filter.lightCullingMask & (1u << (node.layer & 31))) == 0)
        return false;
    return IsCasterWithinLayerShadowDistance(filter, node, bounds);
}

bool PassesShadowCasterSphereFilter(const ShadowCasterFilter& filter, const RendererNode& node, const AABB& bounds)
{
    return PassesShadowCasterFilter(filter, node, bounds) && IntersectAABBSphere(bounds, filter.lightSphere);
}

bool PassesShadowCasterLightViewFilter(const ShadowCasterFilter& filter, const RendererNode& node, const AABB& bounds)
{
    if (!PassesShadowCasterFilter(filter, node, bounds))
        return false;
    const TransformInfo& info = node.renderer->GetTransformInfo();
    Plane planes[6];
    // Folding in the world matrix brings the light's planes into the renderer's local space, so
    // its local box can be tested without being rotated and grown into a world box. The bounds
    // parameter serves only the common filter above.
    ExtractClipPlanes(filter.lightWorldToClip * info.worldMatrix, planes);
    return IntersectAABBPlaneBounds(info.localAABB, planes, 6);
}

int CullShadowCasterNodes(const AABB* bounds, int* indices, int count, const Plane* planes, int planeCount)
{
    // Compacts the index array in place and keeps its order. kept never runs ahead of i, so no
    // unread index is overwritten. If 7 fails in {4, 7, 9}, the array starts {4, 9} and 2 is
    // returned; slots past the returned count hold leftovers.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (IntersectAABBPlaneBounds(bounds[indices[i]], planes, planeCount))
            indices[kept++] = indices[i];
    return kept;
}

// ---- the cull output

CameraCullOutput::CameraCullOutput()
    : visibleEntries(kMemRenderer),
      willRenderList(kMemRenderer),
      shadowCasters(kMemRenderer),
      perObjectLightOffsets(kMemRenderer),
      perObjectLightPairs(kMemRenderer),
      shadowedLights(kMemRenderer),
      lodData(kMemRenderer)
{
    // The initializer list labels the single arrays; the elements of visibleStorage get their
    // label here.
    for (dynamic_array<int>& storage : visibleStorage)
        storage.set_memory_label(kMemRenderer);
}

CameraCullOutput::~CameraCullOutput()
{
    Destroy();
}

// The node culling and visible entry fences are not waited on here, because CullWithSettings syncs
// both itself before it finishes a cull.
void CameraCullOutput::SyncJobs()
{
    SyncFence(occlusionFence);
    SyncFence(perObjectLightFence);
    for (ShadowedLight* light : shadowedLights)
        SyncFence(light->fence);
}

void CameraCullOutput::GetObjectLights(const VisibleRendererEntry* entry, const PerObjectLightPair*& lights,
                                       int& count) const
{
    lights = nullptr;
    count = 0;
    const size_t entryCount = visibleEntries.size();
    // The offsets hold one element more than the entries, so that the last entry also has an end.
    // Until lists of that size exist, the result is null and zero. This method does not wait on
    // perObjectLightFence; SyncJobs does.
    if (entry == nullptr || entryCount == 0 || perObjectLightOffsets.size() != entryCount + 1)
        return;
    // The index comes from the pointer's position, so entry must point into visibleEntries itself,
    // not at a copy.
    const size_t index = static_cast<size_t>(entry - visibleEntries.data());
    if (index >= entryCount)
        return;
    // An entry owns the pairs from its own offset up to the next one. With offsets {0, 2, 5},
    // entry 1 starts at pair 2 and has a count of 3.
    const int32_t begin = perObjectLightOffsets[index];
    const int32_t end = perObjectLightOffsets[index + 1];
    if (begin >= 0 && end >= begin && static_cast<size_t>(end) <= perObjectLightPairs.size())
    {
        lights = perObjectLightPairs.data() + begin;
        count = end - begin;
    }
}

void CameraCullOutput::ReleaseOcclusionQuery()
{
    // Both fences come first, because culling jobs may still be using the visibility object that
    // is about to be destroyed.
    SyncFence(occlusionFence);
    SyncFence(nodeCullingFence);
    if (occlusionState.visibility != nullptr)
    {
        // The module made it; the object array is the static visible list's.
        if (IUmbra* umbra = GetIUmbra())
            umbra->DestroyVisibility(occlusionState.visibility, false);
    }
    // occlusionQuery points at occlusionState, so the pointer is cleared together with the state
    // it refers to.
    occlusionState = OcclusionQueryState();
    occlusionQuery = nullptr;
    useOcclusion = false;
}

void CameraCullOutput::ReleaseShadowedLights()
{
    for (ShadowedLight* light : shadowedLights)
    {
        // The light's job must be done before its workspace and then the light itself are freed;
        // the output owns both.
        SyncFence(light->fence);
        if (light->occlusionWorkspace != nullptr)
            if (IUmbra* umbra = GetIUmbra())
                umbra->DestroyShadowCullingWorkspace(light->occlusionWorkspace);
        ORVEX_DELETE(light, kMemRenderer);
    }
    shadowedLights.clear();
    // Active lights keep plain pointers to the lights just deleted, so these are reset to avoid
    // leaving them dangling.
    for (ActiveLight& active : activeLights.lights)
        active.shadowedLight = nullptr;
}

void CameraCullOutput::Destroy()
{
    // All job fences held directly by the output are waited on before any storage goes, since jobs
    // read and write these arrays by pointer.
    SyncFence(occlusionFence);
    SyncFence(nodeCullingFence);
    SyncFence(visibleEntriesFence);
    SyncFence(perObjectLightFence);
    ReleaseShadowedLights();
    hasShadowCullData = false;
    // Must precede the clearing of visibleStorage, because the occlusion query writes its visible
    // objects into the static list's array.
    ReleaseOcclusionQuery();
    for (int k = 0; k < kCullListCount; ++k)
    {
        visibleStorage[k].clear();
        visibleLists[k] = VisibleIndexList();
    }
    visibleEntries.clear();
    willRenderList.clear();
    activeLights.Clear();
    shadowCasters.clear();
    perObjectLightOffsets.clear();
    perObjectLightPairs.clear();
    lodData.clear();
    culled = false;
}

// ---- visible entries

void BuildVisibleEntries(CameraCullOutput& output)
{
    // Needs finished visible lists, which is why the job version is scheduled behind
    // nodeCullingFence. Entries are appended list by list, and what is already in visibleEntries
    // stays; Destroy is what empties it.
    const SceneCullSettings& settings = output.sceneCullSettings;
    for (int k = 0; k < kCullListCount; ++k)
    {
        const RendererNodeList& list = settings.lists[k];
        const VisibleIndexList& visible = output.visibleLists[k];
        output.visibleEntries.reserve(output.visibleEntries.size() + static_cast<size_t>(visible.count));
        for (int i = 0; i < visible.count; ++i)
        {
            // Visible indices are relative to their own list, so index 3 of one list and index 3
            // of another are different nodes.
            const RendererNode& node = list.nodes[visible.indices[i]];
            if (node.needsWillRenderMessage)
                output.willRenderList.push_back(node.renderer);
            // Its transform data are copied once the scripts have run.
            VisibleRendererEntry& entry = output.visibleEntries.push_back();
            entry.renderer = node.renderer;
            // Repeats the bounds checks of IsVisibleLayerAndLOD before touching the LOD arrays. If
            // one fails, lodFade keeps the value the new entry started with.
            if (node.lodMask != 0 && node.lodArrayIndex < settings.lodDataCount && settings.lodData != nullptr)
            {
                const LODDataEntry& data = settings.lodData[node.lodArrayIndex];
                if (node.lodGroupIndex < data.count && data.fades != nullptr && data.activeMasks != nullptr)
                    entry.lodFade = CalculateLODFade(node.lodGroupIndex, node.lodMask, data.activeMasks, data.fades);
            }
        }
    }
}

void BuildVisibleEntriesJob(void* output)
{
    BuildVisibleEntries(*static_cast<CameraCullOutput*>(output));
}

// ---- the camera's side

namespace
{
void DropRemovedEntries(const RendererScene& scene, CameraCullOutput& output)
{
    // Collects the removed renderers as sorted pointers so that each entry needs only a binary
    // search. Entries are matched by address alone and the renderers are never dereferenced here.
    dynamic_array<const BaseRenderer*> removed(kMemTempAlloc);
    for (const int32_t handle : scene.GetPendingRemovals())
        if (handle >= 0 && handle < scene.GetNodeCount())
            removed.push_back(scene.GetNodes()[static_cast<size_t>(handle)].renderer);
    std::sort(removed.begin(), removed.end());
    // Surviving entries slide down over dropped ones in order, then the array is cut to the number
    // kept.
    size_t kept = 0;
    for (size_t i = 0; i < output.visibleEntries.size(); ++i)
        if (!std::binary_search(removed.begin(), removed.end(), output.visibleEntries[i].renderer))
            output.visibleEntries[kept++] = output.visibleEntries[i];
    output.visibleEntries.resize_uninitialized(kept);
}
}

void Camera::CullForRender(Shader* replacementShader, const char* replacementTag, CameraCullOutput& output)
{
    CullRequest request;
    request.camera = this;
    // With kCullEvenWhenDisabled, an inactive camera is culled too. CullPlain leaves the flag out,
    // so there an inactive camera stops after its pre-cull events.
    request.flags = kCullEvenWhenDisabled | kCullLightsAndShadows | (m_OcclusionCulling ? kCullUseOcclusion : 0u);
    ReplacementShaderSpec::Set(replacementShader, replacementTag, request.replacement);
    CullWithSettings(request, output);
}

void Camera::CullPlain(CameraCullOutput& output)
{
    CullRequest request;
    request.camera = this;
    request.flags = kCullLightsAndShadows | (m_OcclusionCulling ? kCullUseOcclusion : 0u);
    CullWithSettings(request, output);
}

void Camera::ComputeFrustumPlanes(Plane planes[6], float& baseDistance) const
{
    ExtractClipPlanes(GetWorldToClipMatrix(), planes);
    if (m_ImplicitWorldToCamera)
    {
        // The camera looks along the negative Z axis, so near and far are rebuilt from its
        // position and that axis. At z = 10 with axis (0,0,1), near 1 and far 100, the near plane
        // is (0,0,-1) with 9 and the far plane (0,0,1) with 90.
        const Matrix4x4f toWorld = GetCameraToWorldMatrix();
        const Vector3f p = toWorld.GetPosition();
        const Vector3f axis = toWorld.GetAxisZ();
        const float length = Magnitude(axis);
        const Vector3f a = length > 1e-5f ? axis / length : Vector3f::zero;
        planes[4] = Plane(a * -1.0f, Dot(p, a) - m_NearClip);
        planes[5] = Plane(a, -Dot(p, a) + m_FarClip);
        // This is the constant of a far-facing plane through the camera itself, -10 in that
        // example; adding a distance moves the plane that far ahead. The other branch gets its
        // base by subtracting the far clip from the extracted far plane.
        baseDistance = -Dot(p, a);
    }
    else
        baseDistance = planes[5].distance - m_FarClip;
}

void Camera::FillCullSettings(CullSettings& settings) const
{
    settings.worldToClip = GetWorldToClipMatrix();
    settings.position = GetPosition();
    settings.lodPosition = settings.position;
    Plane planes[6];
    float base = 0.0f;
    ComputeFrustumPlanes(planes, base);
    settings.orthographic = m_Orthographic;
    settings.fieldOfView = m_FieldOfView;
    settings.orthographicSize = m_OrthographicSize;
    settings.pixelHeight = static_cast<int32_t>(GetPixelRect(false).height);
    PrepareCullingPlanes(settings, planes, 6);
    settings.farPlane = planes[5];
    settings.cullingMask = m_CullingMask;
    if (m_LayerCullSpherical)
    {
        // Copied unchanged, because IsNodeWithinLayerDistance treats these as radii and reads zero
        // as no limit.
        for (int i = 0; i < kLayerCount; ++i)
            settings.layerFarDistances[i] = m_LayerCullDistances[i];
        settings.layerCullMode = kLayerCullSpherical;
    }
    else
    {
        // Stored as finished plane constants for the far plane's normal. With base -10, a layer
        // distance of 50 gives 40, which cuts at z = -40, 50 units ahead of a camera at z = 10.
        // Zero falls back to the far clip.
        for (int i = 0; i < kLayerCount; ++i)
            settings.layerFarDistances[i] = base + (m_LayerCullDistances[i] != 0.0f ? m_LayerCullDistances[i] : m_FarClip);
        settings.layerCullMode = kLayerCullPlanar;
    }
}

void Camera::FillSceneCullSettings(const CullRequest& request, CameraCullOutput& output)
{
    RendererScene& scene = GetRendererScene();
    SceneCullSettings& settings = output.sceneCullSettings;
    settings = SceneCullSettings();
    // Occlusion needs the scene's data and the module that reads it.
    IUmbra* umbra = GetIUmbra();
    settings.occlusionData =
        (request.flags & kCullUseOcclusion) != 0 && umbra != nullptr ? scene.GetOcclusionData() : nullptr;
    settings.portalStates = settings.occlusionData != nullptr ? scene.GetPortalStates() : nullptr;
    // Waits for jobs of an earlier cull and drops their query before the visible arrays they write
    // into are resized below.
    output.ReleaseOcclusionQuery();

    const int staticCount = scene.GetStaticNodeCount();
    // The static nodes are the first staticCount elements of the scene's arrays, so the list is
    // just a shorter view of them.
    settings.lists[kCullListStatic] = RendererNodeList{scene.GetBounds().data(), scene.GetNodes().data(), staticCount};
    settings.lists[kCullListDynamic] =
        RendererNodeList{scene.GetDynamicBounds(), scene.GetDynamicNodes(), scene.GetDynamicNodeCount()};
    const IntermediateRenderers& sceneIntermediates = scene.GetIntermediateRenderers();
    settings.lists[kCullListSceneIntermediate] = RendererNodeList{
        sceneIntermediates.GetBounds(), sceneIntermediates.GetNodes(), static_cast<int>(sceneIntermediates.size())};
    settings.lists[kCullListCameraIntermediate] =
        RendererNodeList{m_IntermediateRenderers.GetBounds(), m_IntermediateRenderers.GetNodes(),
                         static_cast<int>(m_IntermediateRenderers.size())};
    // terrainRenderers has to be filled before this call; CullWithSettings collects it first.
    settings.lists[kCullListTerrain] = output.terrainRenderers;

    for (int k = 0; k < kCullListCount; ++k)
    {
        const int count = settings.lists[k].count;
        // Sized for the case that every node is visible, so a list never has to grow while jobs
        // write through the raw indices pointer.
        output.visibleStorage[k].resize_uninitialized(static_cast<size_t>(count));
        output.visibleLists[k].indices = output.visibleStorage[k].data();
        output.visibleLists[k].count = 0;
        output.visibleLists[k].capacity = count;
    }
    if (settings.occlusionData != nullptr && staticCount > 0)
    {
        // The query's visible objects are written straight into the static
        // list's visible array.
        OcclusionQueryState& state = output.occlusionState;
        state = OcclusionQueryState();
        state.data = settings.occlusionData;
        state.portalStates = settings.portalStates;
        state.visibleObjects = output.visibleStorage[kCullListStatic].data();
        // umbra needs no null test here, since occlusionData is set only when the module was
        // found. If no visibility object is made, active stays false and occlusion is off.
        state.visibility = umbra->CreateVisibility(state.data, state.visibleObjects);
        state.active = state.visibility != nullptr;
        output.occlusionQuery = &state;
        output.useOcclusion = state.active;
    }
    output.ReleaseShadowedLights();
    output.activeLights.Clear();
    output.hasShadowCullData = false;

    FillCullSettings(settings);
    settings.callback = request.callback;
    settings.userData = request.userData;
    settings.cullLights = (request.flags & kCullLightsAndShadows) != 0;
    // A negative path counts as 1, which also turns forwardPath on.
    const int path = m_RenderingPath < 0 ? 1 : m_RenderingPath;
    settings.renderingPath = path;
    settings.forwardPath = path == 1;
    settings.visibleLists = output.visibleLists;

    // Every manager's masks and fades for this camera, indexed by manager
    // index; slots without a manager stay empty.
    dynamic_array<LODGroupManager*> managers(kMemTempAlloc);
    CollectLODGroupManagers(this, managers);
    output.lodData.resize_initialized(managers.size(), LODDataEntry());
    const float deltaTime = GetTimeManagerPtr() != nullptr ? GetTimeManager().GetDeltaTime() : 0.0f;
    for (size_t i = 0; i < managers.size(); ++i)
        if (LODGroupManager* manager = managers[i])
        {
            // The manager is handed the settings, so the camera values written by FillCullSettings
            // must be in place by now.
            output.lodData[i] = manager->CalculateLODMasks(settings, this, deltaTime);
            manager->GarbageCollectCameraLODData();
        }
    // Taken after the array has its final size; resizing lodData later would leave the settings
    // with a stale pointer.
    settings.lodData = output.lodData.data();
    settings.lodDataCount = output.lodData.size();
}

void Camera::CullWithSettings(const CullRequest& request, CameraCullOutput& output)
{
    // Callbacks and scripts run in the middle of a cull, and one that culls this same camera would
    // overwrite the output state and flags still in use.
    if (m_IsCulling)
    {
        LogMessage("Recursive culling with the same camera is not possible.", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    if (!HasUsableFrustum())
        return;
    // Read before scripts run, because afterwards the object may be gone and only a lookup by ID
    // can tell. No member may be touched until that lookup succeeds.
    const InstanceID self = GetInstanceID();
    if (GetGameObjectPtr() != nullptr)
    {
        MessageData data;
        SendMessage(kMessageOnPreCull, data);
        // A pre-cull script may destroy the camera.
        if (self != 0 && FindLoadedObject(self) != this)
            return;
    }
    FireManagedCameraEvent(kManagedPreCull);
    if (self != 0 && FindLoadedObject(self) != this)
        return;
    // Checked after the pre-cull events, so a script that disables the camera there still stops
    // this cull, unless the request carries kCullEvenWhenDisabled.
    if (!IsActiveAndEnabled() && (request.flags & kCullEvenWhenDisabled) == 0)
        return;
    // Set after the last early return, so that no return path leaves the camera marked as culling.
    m_IsCulling = true;

    // The terrain module prepares its terrains for a camera that sees
    // something and hands over its renderers as list 4.
    output.terrainRenderers = RendererNodeList();
    if (ITerrainManager* terrains = GetITerrainManager())
    {
        if (m_CullingMask != 0)
            terrains->CullAllTerrains(*this, m_CullingMask);
        terrains->CollectTreeRenderers(output.terrainRenderers);
    }

    RendererScene& scene = GetRendererScene();
    // Pending bounds changes are applied before the settings take pointers to the bounds arrays,
    // so the jobs test current boxes.
    scene.ApplyDirtyBounds();
    FillSceneCullSettings(request, output);
    output.replacement = request.replacement.shader != nullptr ? request.replacement : ReplacementShaderSpec();
    if (output.sceneCullSettings.cullLights)
    {
        SetupShadowCullData(*this, output.shadowCullData, &output.sceneCullSettings, output.replacement);
        output.hasShadowCullData = true;
    }

    // The scene's arrays must not move while the jobs read them.
    scene.SetLocked(true);
    SceneCullSettings& settings = output.sceneCullSettings;
    ScheduleSceneCullingJobs(output.occlusionFence, output.nodeCullingFence, settings, output.visibleLists,
                             output.occlusionQuery);
    // Chained to node culling because the job reads the indices and counts which that step writes.
    ScheduleJobDepends(output.visibleEntriesFence, &BuildVisibleEntriesJob, &output, output.nodeCullingFence);
    if (settings.cullLights)
        CullLightsForCamera(output, m_NearClip, m_FarClip);
    SyncFence(output.nodeCullingFence);
    // A failed query left occlusion off for this culling.
    output.useOcclusion = output.occlusionQuery != nullptr && output.occlusionQuery->active;
    // Caster jobs read renderers that the callbacks and scripts below may
    // change.
    for (ShadowedLight* light : output.shadowedLights)
        SyncFence(light->fence);
    g_AfterCullingCallbacks.Invoke(output.visibleLists, settings.lists);
    // willRenderList and visibleEntries are filled by this job, so neither may be read earlier.
    SyncFence(output.visibleEntriesFence);

    // Scripts run while the table is locked: renderers they remove wait for
    // the pending removals, renderers they add wait for the next update. A
    // script may destroy a renderer: each is found again by its ID first.
    dynamic_array<InstanceID> willRender(kMemTempAlloc);
    // All IDs are taken before the first message goes out, since one renderer's script may destroy
    // another further down the list.
    for (BaseRenderer* renderer : output.willRenderList)
        willRender.push_back(static_cast<Renderer*>(renderer)->GetInstanceID());
    for (size_t i = 0; i < willRender.size(); ++i)
    {
        Renderer* renderer = static_cast<Renderer*>(output.willRenderList[i]);
        // The lookup compares addresses first, and only a match lets the renderer be dereferenced.
        if (FindLoadedObject(willRender[i]) != renderer || renderer->GetGameObjectPtr() == nullptr)
            continue;
        MessageData data;
        renderer->SendMessage(kMessageOnWillRenderObject, data);
    }
    scene.SetLocked(false);
    // Renderers taken out of the scene while it was locked (by those scripts,
    // by after-culling callbacks, or earlier and not yet applied) are not
    // drawn: their entries go before anything reads through them.
    if (!scene.GetPendingRemovals().empty())
        DropRemovedEntries(scene, output);

    for (VisibleRendererEntry& entry : output.visibleEntries)
    {
        BaseRenderer& renderer = *entry.renderer;
        // OnWillRenderObject scripts may have moved renderers, so outdated transforms and bounds
        // are recomputed before the entry takes its copy.
        if (renderer.IsTransformDirty() || renderer.IsBoundsDirty())
        {
            renderer.UpdateTransformAndBounds();
            renderer.ClearTransformDirty();
        }
        entry.transformInfo = renderer.GetTransformInfo();
    }
    // Comes after removed entries are dropped, because light offsets are matched to entries by
    // position. Changing the order or number of visibleEntries afterwards would give objects the
    // wrong lights.
    if (settings.cullLights)
        BuildPerObjectLightLists(output.perObjectLightFence, settings.renderingPath, output.visibleEntries,
                                 output.activeLights, output.perObjectLightOffsets, output.perObjectLightPairs);
    output.culled = true;
    m_IsCulling = false;
}

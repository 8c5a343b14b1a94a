#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/LightCulling.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Shader;
struct RendererNode;
struct OcclusionData;
struct OcclusionVisibility;
struct OcclusionBuffer;
struct OcclusionShadowWorkspace;

enum CullRequestFlags : uint32_t
{
    kCullEvenWhenDisabled = 1,
    kCullUseOcclusion = 2,
    kCullLightsAndShadows = 4
};

enum LayerCullMode
{
    kLayerCullNone = 0,
    kLayerCullPlanar = 1,
    kLayerCullSpherical = 2
};

enum CullingListIndex
{
    kCullListStatic = 0,
    kCullListDynamic = 1,
    kCullListSceneIntermediate = 2,
    kCullListCameraIntermediate = 3,
    kCullListTerrain = 4,
    kCullListCount = 5
};

struct ReplacementShaderSpec
{
    Shader* shader = nullptr;
    int tagID = -1;  // -1: no tag
    static void Set(Shader* shader, const char* tag, ReplacementShaderSpec& out);
};

// One list of nodes culling reads.
struct RendererNodeList
{
    const AABB* bounds = nullptr;
    const RendererNode* nodes = nullptr;
    int count = 0;
};

// Indices into one node list that survived culling; the storage is sized to
// the list, so jobs never allocate.
struct VisibleIndexList
{
    int* indices = nullptr;
    int count = 0;
    int capacity = 0;
};

// May drop further indices of a job's survivors (on a job thread); returns
// the new count.
typedef int (*CullingNodeCallback)(const RendererNodeList& list, int* visible, int count, void* userData);

struct CullRequest
{
    Camera* camera = nullptr;
    ReplacementShaderSpec replacement;
    uint32_t flags = 0;
    CullingNodeCallback callback = nullptr;
    void* userData = nullptr;
};

// The active-LOD masks and fade values of one LOD group manager.
struct LODDataEntry
{
    const uint8_t* activeMasks = nullptr;
    const float* fades = nullptr;
    size_t count = 0;
};

enum
{
    kMaxCullingPlanes = 10,
    kMaxOptimizedPlanes = 12
};

struct CullSettings
{
    bool orthographic = false;
    Vector3f position;
    float fieldOfView = 60.0f;
    float orthographicSize = 5.0f;
    int32_t pixelHeight = 0;
    Plane planes[kMaxCullingPlanes];
    int32_t planeCount = 0;
    uint32_t cullingMask = 0;
    float layerFarDistances[32] = {};
    int32_t layerCullMode = kLayerCullNone;
    // The planes regrouped four at a time for the fast box test.
    Vector4f optimizedPlanes[kMaxOptimizedPlanes];
    int32_t optimizedPlaneCount = 0;
    Matrix4x4f worldToClip;
    Vector3f lodPosition;
    float stereoSeparation = 0.0f;
    Matrix4x4f stereoProjection;
    Matrix4x4f stereoView;
    // The far plane whose distance the planar layer distances replace.
    Plane farPlane;
};

struct SceneCullSettings : CullSettings
{
    RendererNodeList lists[kCullListCount];
    const LODDataEntry* lodData = nullptr;
    size_t lodDataCount = 0;
    bool forwardPath = false;
    bool cullLights = false;
    int32_t renderingPath = 1;
    VisibleIndexList* visibleLists = nullptr;
    const OcclusionData* occlusionData = nullptr;
    const uint32_t* portalStates = nullptr;
    void* visibilityState = nullptr;
    CullingNodeCallback callback = nullptr;
    void* userData = nullptr;
};

struct VisibleRendererEntry
{
    TransformInfo transformInfo;
    BaseRenderer* renderer = nullptr;
    float lodFade = 0.0f;
    bool hasAdditionalLightList = false;
};

struct PerObjectLightPair
{
    int32_t lightIndex;
    float importance;
};

// Where shadows are cast for a camera: its view cut off at the shadow
// distance, and with stable-fit shadows a sphere around that range; per layer
// an extra shadow distance (0: unlimited) measured from the shadow origin
// (spherical) or along the layer plane moved by the distance and a fixed
// offset.
struct ShadowCullData
{
    const Camera* camera = nullptr;
    Vector3f cameraPosition = Vector3f::zero;
    Vector3f viewDirection = Vector3f::zero;
    float shadowDistance = 0.0f;
    float nearClip = 0.0f;
    float farClip = 0.0f;
    float shadowDistanceOverFar = 0.0f;
    int viewportWidth = 0;
    int viewportHeight = 0;
    Matrix4x4f worldToClip;
    Matrix4x4f clipToWorld;
    // Near corners (left bottom, right bottom, left top, right top), then
    // the far ones in the same order.
    Vector3f frustumCorners[8];
    Matrix4x4f shadowCullMatrix;
    // Left, right, bottom, top, near, and far at the shadow distance.
    Plane shadowCullPlanes[6];
    // The stable sphere (radius 1e15 when there is none).
    bool useSphereCulling = false;
    Vector3f shadowCullCenter = Vector3f::zero;
    float shadowCullRadius = 1e15f;
    float shadowCullSquareRadius = 0.0f;
    bool layerCullSpherical = false;
    Vector3f shadowOrigin = Vector3f::zero;
    Plane shadowCullPlane;
    Plane layerCullPlane;
    float layerPlaneOffset = 0.0f;
    float layerShadowDistances[32] = {};
    const SceneCullSettings* sceneData = nullptr;
    ReplacementShaderSpec replacement;
};

// One camera's occlusion query: the main visibility, whose object indices
// are the static list's visible array, and whether the query worked.
struct OcclusionQueryState
{
    const OcclusionData* data = nullptr;
    const uint32_t* portalStates = nullptr;
    OcclusionVisibility* visibility = nullptr;
    int32_t* visibleObjects = nullptr;
    int32_t visibleCount = 0;
    bool active = false;
};

// The local lights one occlusion filter call sees: per light its sphere
// (centre x, y, z and range), its flag (non-zero: the kit's light query may
// drop it; zero: it is kept once its box passes), and the index array the
// call compacts; the camera's visibility.
struct OcclusionLightCullContext
{
    const float* lightSpheres = nullptr;
    const uint8_t* lightFlags = nullptr;
    int32_t* lightIndices = nullptr;
    OcclusionVisibility* visibility = nullptr;
};

// One shadow-caster range for the occlusion kit: the light's workspace, the
// node list's bounds, and the index array whose slice the range fills.
struct OcclusionShadowCasterContext
{
    OcclusionShadowWorkspace* workspace = nullptr;
    const AABB* bounds = nullptr;
    int32_t* indices = nullptr;
    bool staticList = false;
};

// What one camera's culling leaves for its render: every job fence it
// holds is waited for before the output goes.
struct CameraCullOutput
{
    CameraCullOutput();
    ~CameraCullOutput();
    CameraCullOutput(const CameraCullOutput&) = delete;
    CameraCullOutput& operator=(const CameraCullOutput&) = delete;

    // Waits for the light-list and shadow jobs.
    void SyncJobs();
    // Waits for the shadow-caster jobs, then frees the shadowed-light records.
    void ReleaseShadowedLights();
    // Waits for the query's jobs, then frees its visibility.
    void ReleaseOcclusionQuery();
    // Waits for everything, then frees what the culling filled.
    void Destroy();
    const VisibleIndexList& GetVisibleList(int list) const { return visibleLists[list]; }
    // The per-object lights of one of the visible entries (after the
    // light-list jobs): its run of the pairs, none when the lists were not
    // made or do not hold a whole run for it.
    void GetObjectLights(const VisibleRendererEntry* entry, const PerObjectLightPair*& lights, int& count) const;

    JobFence occlusionFence;
    JobFence nodeCullingFence;
    VisibleIndexList visibleLists[kCullListCount];
    dynamic_array<int> visibleStorage[kCullListCount];
    bool useOcclusion = false;
    // Points at occlusionState while the culling uses occlusion.
    OcclusionQueryState* occlusionQuery = nullptr;
    OcclusionQueryState occlusionState;
    JobFence visibleEntriesFence;
    dynamic_array<VisibleRendererEntry> visibleEntries;
    dynamic_array<BaseRenderer*> willRenderList;
    ActiveLights activeLights;
    dynamic_array<int> shadowCasters;
    JobFence perObjectLightFence;
    dynamic_array<int32_t> perObjectLightOffsets;
    dynamic_array<PerObjectLightPair> perObjectLightPairs;
    // Owned; each waited for before it goes.
    dynamic_array<ShadowedLight*> shadowedLights;
    SceneCullSettings sceneCullSettings;
    dynamic_array<LODDataEntry> lodData;
    RendererNodeList terrainRenderers;
    // Valid while hasShadowCullData.
    ShadowCullData shadowCullData;
    bool hasShadowCullData = false;
    ReplacementShaderSpec replacement;
    bool culled = false;
};

// Run after every culling with the output's visible lists and the five
// node lists (the renderer scene's visibility pass is one of them).
typedef void (*AfterCullingCallback)(const VisibleIndexList* visibleLists, const RendererNodeList* nodeLists);
CallbackArray<AfterCullingCallback>& GetAfterCullingCallbacks();

// ---- the node tests, shared by the culling jobs and the shadow code
bool IsVisibleLayerAndLOD(const RendererNode& node, const SceneCullSettings& settings);
bool IsNodeWithinLayerDistance(const RendererNode& node, const AABB& bounds, const CullSettings& settings);
// The four-at-a-time box test against the settings' planes.
bool IsNodeInFrustum(const AABB& bounds, const CullSettings& settings);
// Regroups the first count planes into the settings' fast-test data.
void PrepareCullingPlanes(CullSettings& settings, const Plane* planes, int count);
// The six planes (normalised, pointing in) of the volume that the matrix
// maps to the clip cube.
void ExtractClipPlanes(const Matrix4x4f& worldToClip, Plane planes[6]);

bool IsWithinShadowDistance(const ShadowCullData& data, const AABB& bounds);

// What one light's shadow-caster culling keeps of a node list.
struct ShadowCasterFilter
{
    const ShadowCullData* data = nullptr;
    uint32_t lightCullingMask = 0xFFFFFFFFu;
    bool skipLightmapped = false;
    Sphere lightSphere;           // for the sphere filter
    Matrix4x4f lightWorldToClip;  // for the light-view filter
};
// A caster: it casts shadows, is not skipped for a lightmap, its layer is in
// the light's mask and it is within its layer's shadow distance.
bool PassesShadowCasterFilter(const ShadowCasterFilter& filter, const RendererNode& node, const AABB& bounds);
// ... and its bounds touch the light's sphere.
bool PassesShadowCasterSphereFilter(const ShadowCasterFilter& filter, const RendererNode& node, const AABB& bounds);
// ... and its local bounds touch the light's view, taken into the renderer's space.
bool PassesShadowCasterLightViewFilter(const ShadowCasterFilter& filter, const RendererNode& node,
                                       const AABB& bounds);

enum
{
    kMaxShadowCasterPlanes = 10
};

enum ShadowCasterTest
{
    kShadowCastersDirectional = 0,  // the caster planes alone
    kShadowCastersPoint = 1,        // and the light's sphere
    kShadowCastersSpot = 2          // and the spot's frustum
};

// One light whose shadows may be seen: its caster planes (the view extruded
// towards the light) and, per node list, the casters that survived them.
// Made by light culling, filled by caster-culling jobs; read after its fence.
struct ShadowedLight
{
    int activeLightIndex = -1;
    int casterTest = kShadowCastersDirectional;
    Plane casterPlanes[kMaxShadowCasterPlanes];
    int casterPlaneCount = 0;
    Plane spotPlanes[6];
    uint32_t cameraCullingMask = 0xFFFFFFFFu;
    ShadowCasterFilter filter;
    dynamic_array<int> casters[kCullListCount];
    int casterCounts[kCullListCount] = {};
    // With occlusion: the module's caster culling for this light, prepared
    // against the camera's visibility; its survivors are then plane-tested.
    OcclusionShadowWorkspace* occlusionWorkspace = nullptr;
    JobFence fence;
};

// Keeps, in place, the indices of the range whose bounds pass the box test
// against the planes; returns the kept count.
int CullShadowCasterNodes(const AABB* bounds, int* indices, int count, const Plane* planes, int planeCount);

// The visible-entry builder: the will-render list and one entry per survivor.
void BuildVisibleEntries(CameraCullOutput& output);
void BuildVisibleEntriesJob(void* output);

#pragma once
#include <cstdint>

#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Camera;
class Matrix4x4f;
struct CameraCullOutput;
struct ShadowCascadeInfo;
struct ShadowCaster;
struct ReplacementShaderSpec;
struct SceneCullSettings;
struct ShadowCullData;

// The current quality level's shadow projection (0 close fit, 1 stable
// fit); stable fit without quality settings.
int GetShadowProjection();

// How far ahead of the camera the stable sphere sits, as a share of the
// shadow distance.
float GetSphereFactor(const Camera& camera);
// The sphere around the shadow range (stable fit only).
bool ComputeStableSphere(const Camera& camera, Vector3f& centre, float& radius);
// Where shadows fade: the stable sphere's centre with type 1, else the camera
// position with type 0 (in w); distance is the shadow distance, radius the
// sphere's (the shadow distance without one).
Vector4f GetShadowFadeCenterAndType(const Camera& camera, float& distance, float& radius);
void SetupShadowCullData(const Camera& camera, ShadowCullData& out, const SceneCullSettings* sceneData,
                         const ReplacementShaderSpec& replacement);

enum
{
    kCasterPlaneLeft = 0,
    kCasterPlaneRight = 1,
    kCasterPlaneBottom = 2,
    kCasterPlaneTop = 3,
    kCasterPlaneNear = 4,
    kCasterPlaneFar = 5
};
// The planes that bound everything that can cast a shadow into the volume of
// cameraPlanes (left, right, bottom, top, near, far) and corners (near then
// far: left bottom, right bottom, left top, right top) from a light shining
// along lightPointOrDirection (directional) or standing there: the planes
// facing the light and the planes through the silhouette edges and the
// light. Bits of excludedPlanes name planes left out. At most 10; returns
// the count.
int ComputeCasterPlanes(const Plane cameraPlanes[6], const Vector3f corners[8], int lightType,
                        const Vector3f& lightPointOrDirection, uint32_t excludedPlanes, Plane out[10]);

// The caster-culling jobs of shadowed lights; each record's fence completes
// when its lists are final. Directional: the count records light culling
// has just added for the camera's directional lights (run while the local
// lights are culled). Local: records [first, end); with
// kCasterCullingDropLightmapped a mixed light's lightmapped casters go.
enum
{
    kCasterCullingDropLightmapped = 1
};
void CullShadowCastersDirectional(int count, const Camera& camera, CameraCullOutput& output);
void CullShadowCastersLocal(int first, int end, uint32_t options, CameraCullOutput& output);

// Which cascades each caster of a directional light is drawn into: all of
// them, less (stable fit) those whose sphere its bounds miss across the
// light and (several cascades) those whose caster planes it lies outside.
// Nothing changes with close fit and one cascade.
void ComputeCascadeMasks(ShadowCaster* casters, int casterCount, const ShadowCascadeInfo* cascades, int cascadeCount,
                         const Matrix4x4f& lightRotation, const Vector3f& lightDirection, const ShadowCullData& shadowData);

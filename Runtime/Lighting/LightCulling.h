#pragma once
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
struct CameraCullOutput;
struct ShadowedLight;

// A light visible to a camera.
struct ActiveLight
{
    Light* light = nullptr;
    ShadowedLight* shadowedLight = nullptr;  // its shadow-caster record, null when it casts none here
    bool shadowsInView = false;
    bool onScreen = false;
    int lightmapState = 0;
    uint32_t cullingMask = 0;
    bool crossesNearPlane = false;
    bool crossesFarPlane = false;
    AABB bounds;
    Rectf screenRect;
    bool hasCookie = false;
    int renderMode = 0;
    int type = 0;
    int index = -1;
    Vector3f position;
    float range = 0.0f;
    float importance = 0.0f;
    bool offScreen = false;
    float fade = 1.0f;
};

enum ActiveLightGroup
{
    kLightGroupDirectional = 0,
    kLightGroupOnscreenSpot = 1,
    kLightGroupOnscreenPoint = 2,
    kLightGroupOffscreenSpot = 3,
    kLightGroupOffscreenPoint = 4,
    kLightGroupCount = 5
};

// The lights of one camera's culling in five consecutive groups: the main
// directional light first, the other directional lights, on-screen spot,
// on-screen point, off-screen spot and off-screen point lights.
struct ActiveLights
{
    dynamic_array<ActiveLight> lights{kMemRenderer};
    bool hasMainLight = false;
    int counts[kLightGroupCount] = {};
    bool hasShadowedDirectional = false;

    void Clear()
    {
        lights.clear_keep_capacity();
        hasMainLight = false;
        for (int& count : counts)
            count = 0;
        hasShadowedDirectional = false;
    }
    int GetGroupStart(int group) const
    {
        int start = 0;
        for (int i = 0; i < group; ++i)
            start += counts[i];
        return start;
    }
};

// A light takes part in a camera's culling only when it passes.
bool IsLightRealtimeForCamera(const Light& light, uint32_t cameraCullingMask);
// The main directional light among the candidates: the first with the
// strictly greatest score; never one with render mode 2.
int ChooseMainLight(Light* const* directional, int count);

// Fills the output's active lights from the light manager's lights, for the
// camera whose culling settings (planes, position, world-to-clip matrix,
// rendering path) and shadow data the output holds, with its near and far
// distances; makes the shadowed-light records of the lights whose shadows may
// be seen and starts their caster culling. Local lights are culled on the job
// system while the directional casters are.
void CullLightsForCamera(CameraCullOutput& output, float nearPlane, float farPlane);

// The normalised viewport rectangle of a spot or point light's volume, cut
// at the camera's near plane; false when nothing of it is left.
bool ComputeLightScreenRect(const Light& light, const Vector3f& cameraPosition, const Vector3f& cameraForward,
                            float nearPlane, const Matrix4x4f& worldToClip, Rectf& out);

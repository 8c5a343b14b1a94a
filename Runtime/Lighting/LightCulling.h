#pragma once
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
struct CullSettings;

// A light visible to a camera.
struct ActiveLight
{
    Light* light = nullptr;
    void* shadowedLight = nullptr;  // the light's shadow record, none yet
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

// Fills the active lights from the light manager's lights for a camera with
// the given culling settings (its planes, position and world-to-clip
// matrix), near and far.
void CullLightsForCamera(const CullSettings& settings, float nearPlane, float farPlane, ActiveLights& out);

#pragma once
// A ray-cast module for tests: a ray hits when its layer mask shares a bit
// with the blocking layers (every collider is taken to lie on the ray);
// each cast is counted and its ray, length and mask kept.
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace orvex::test
{
class FakeRaycast : public IRaycast
{
public:
    bool Raycast(const Ray& ray, float distance, uint32_t layerMask, RaycastHit& hit) override
    {
        ++casts;
        lastRay = ray;
        lastDistance = distance;
        lastMask = layerMask;
        if ((layerMask & blockingLayers) == 0)
            return false;
        hit.distance = distance * 0.5f;
        return true;
    }
    GameObject* GetHitGameObject(const RaycastHit&) override { return nullptr; }

    uint32_t blockingLayers = 0;
    int casts = 0;
    Ray lastRay;
    float lastDistance = 0.0f;
    uint32_t lastMask = 0;
};

// Installs the module for a scope.
struct ScopedRaycast
{
    explicit ScopedRaycast(IRaycast* module) { SetIRaycast(module); }
    ~ScopedRaycast() { SetIRaycast(nullptr); }
    ScopedRaycast(const ScopedRaycast&) = delete;
    ScopedRaycast& operator=(const ScopedRaycast&) = delete;
};
}

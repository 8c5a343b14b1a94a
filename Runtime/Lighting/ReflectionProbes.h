#pragma once
#include <cstdint>

typedef int32_t InstanceID;

// The reflection-probe manager: for now the scene's default reflection (the
// cube map the render settings hand over, with its intensity) and the
// per-frame update the camera registry runs between the off-screen and the
// on-screen cameras. Made and destroyed by the render settings' class
// callbacks. Main thread.
class ReflectionProbes
{
public:
    struct DefaultData
    {
        InstanceID cubemap = 0;
        float intensity = 1.0f;
    };

    // Stores the default reflection and rebuilds it.
    void SetDefaultReflection(InstanceID cubemap, float intensity);
    const DefaultData& GetDefaultData() const { return m_Default; }
    // Renders the real-time probes due this frame: none exist yet.
    void Update() {}

private:
    DefaultData m_Default;
};

void CreateReflectionProbes();
void DestroyReflectionProbes();
// Null before creation and after destruction.
ReflectionProbes* GetReflectionProbesPtr();

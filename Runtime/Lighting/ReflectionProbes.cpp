#include "Runtime/Lighting/ReflectionProbes.h"

namespace
{
ReflectionProbes* g_ReflectionProbes = nullptr;
}

void ReflectionProbes::SetDefaultReflection(InstanceID cubemap, float intensity)
{
    m_Default.cubemap = cubemap;
    m_Default.intensity = intensity;
}

void CreateReflectionProbes()
{
    if (g_ReflectionProbes == nullptr)
        g_ReflectionProbes = new ReflectionProbes();
}

void DestroyReflectionProbes()
{
    delete g_ReflectionProbes;
    g_ReflectionProbes = nullptr;
}

ReflectionProbes* GetReflectionProbesPtr()
{
    return g_ReflectionProbes;
}

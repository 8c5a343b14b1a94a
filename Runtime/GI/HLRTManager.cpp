#include "Runtime/GI/HLRTManager.h"

HLRTManager* HLRTManager::Create(const Enlighten::UpdateManagerProperties& properties)
{
    HLRTManager* manager = Enlighten::NewKitObject<HLRTManager>(properties);
    // A manager that cannot be made still ends the group it was to own.
    if (manager == nullptr && properties.m_ThreadGroup != nullptr)
        properties.m_ThreadGroup->Release();
    return manager;
}

Enlighten::BaseSystem* HLRTManager::CreateSystem(const Geo::GeoGuid& guid)
{
    return Enlighten::NewKitObject<AtlasedSystem>(guid);
}

Enlighten::UpdateManagerProperties MakeGIUpdateManagerProperties(Enlighten::IGpuTextureAllocator* allocator,
                                                                 Enlighten::IThreadGroup* group)
{
    Enlighten::UpdateManagerProperties properties;
    properties.m_GpuTextureAllocator = allocator;
    properties.m_IrradianceOutputFormat = 6;
    properties.m_CubemapOutputFormat = 6;
    properties.m_OutputFormatByteOrder = 1;
    properties.m_SolveType = 1;
    properties.m_DynamicObjectOutputFormat = 4;
    properties.m_ThreadGroup = group;
    properties.m_WorkerThreadAffinity = -1;
    return properties;
}

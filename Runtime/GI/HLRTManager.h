#pragma once
#include "Platform/Enlighten/EnlightenUpdateManager.h"

// The runtime's update manager: the kit's, except that the systems it makes
// are the engine's atlased systems (whose output goes into shared atlas
// textures).

// A radiosity system of the engine (its atlas placement comes with the
// runtime's atlases).
class AtlasedSystem : public Enlighten::CpuSystem
{
public:
    using CpuSystem::CpuSystem;
};

class HLRTManager : public Enlighten::MultithreadCpuUpdateManager
{
public:
    // Through the kit's memory hook; null when it gives nothing. The kit
    // owns properties.m_ThreadGroup from here.
    static HLRTManager* Create(const Enlighten::UpdateManagerProperties& properties);
    using MultithreadCpuUpdateManager::MultithreadCpuUpdateManager;
    // An AtlasedSystem from the memory hook, or null.
    Enlighten::BaseSystem* CreateSystem(const Geo::GeoGuid& guid) override;
};

// The properties the runtime creates its manager with: the texture
// allocator, output formats 6 (cube maps then ask for texture format 3),
// byte order 1, solve type 1, dynamic-object format 4, the thread group, no
// limiter or thread-creation command, any processor.
Enlighten::UpdateManagerProperties MakeGIUpdateManagerProperties(Enlighten::IGpuTextureAllocator* allocator,
                                                                 Enlighten::IThreadGroup* group);

#pragma once
#include "Platform/Enlighten/EnlightenUpdateManager.h"
#include "Runtime/Utilities/Hash128.h"

// What the runtime changes on the kit's worker, as commands posted from the
// main thread (queued while the kit's update thread runs, else done at
// once): the environment GUID of systems, probe sets and cube maps, and a
// system's albedo and emission bytes. The bytes stay the repository's; the
// runtime removes a system from the kit and flushes before it frees them.

inline Geo::GeoGuid ToGeoGuid(const Hash128& guid)
{
    return Geo::GeoGuid{guid.hashData.u64[0], guid.hashData.u64[1]};
}

template<class TObject, class TParam>
void PostSetParameter(Enlighten::MultithreadCpuUpdateManager& manager, const Hash128& guid,
                      void (TObject::*operation)(TParam), const TParam& value)
{
    Enlighten::PostCommand(manager.GetWorker(),
                           Enlighten::SetParameterCommand<TObject, TParam>(ToGeoGuid(guid), operation, value));
}

// The emissive scale the runtime sends with every system's albedo.
constexpr float kGIEmissiveScale = 97.0f;

inline void PostSystemEnvironment(Enlighten::MultithreadCpuUpdateManager& manager, const Hash128& system,
                                  const Hash128& environment)
{
    PostSetParameter(manager, system, &Enlighten::BaseSystem::SetEnvironmentGuid, ToGeoGuid(environment));
}
inline void PostProbeSetEnvironment(Enlighten::MultithreadCpuUpdateManager& manager, const Hash128& probeSet,
                                    const Hash128& environment)
{
    PostSetParameter(manager, probeSet, &Enlighten::BaseProbeSet::SetEnvironmentGuid, ToGeoGuid(environment));
}
inline void PostCubeMapEnvironment(Enlighten::MultithreadCpuUpdateManager& manager, const Hash128& cubeMap,
                                   const Hash128& environment)
{
    PostSetParameter(manager, cubeMap, &Enlighten::BaseCubeMap::SetEnvironmentGuid, ToGeoGuid(environment));
}
inline void PostSystemAlbedo(Enlighten::MultithreadCpuUpdateManager& manager, const Hash128& system,
                             void* albedoBytes, void* emissiveBytes)
{
    Enlighten::SystemAlbedoData data;
    data.albedoTexture = albedoBytes;
    data.emissiveTexture = emissiveBytes;
    data.emissiveScale = kGIEmissiveScale;
    PostSetParameter(manager, system, &Enlighten::BaseSystem::SetAlbedoData, data);
}

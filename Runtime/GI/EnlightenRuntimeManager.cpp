/*
 * Drives the kit's update manager from the scene manager's callbacks. Lights and the environment
 * go to the kit as they change, while albedo passes through two queues: m_AlbedoRequests holds
 * systems to rasterise and m_AlbedoReady those whose bytes can be sent. Update first repairs
 * systems and probe sets, then drains both queues, runs the kit and uploads the atlases. The maps
 * keyed by guid and the present sets record what the kit currently holds, so they must be cleared
 * whenever the kit's content is thrown away. The update manager is made on first use and again
 * when the worker count changes.
 */
#include "Runtime/GI/EnlightenRuntimeManager.h"

#include <cstring>
#include <new>

#include "Platform/SystemInfo.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/GIInputLighting.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/GI/HLRTThreadGroup.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
EnlightenRuntimeManager* g_Runtime = nullptr;
Geo::AnsiAllocator* g_KitAllocator = nullptr;

void InitializeRuntimeCallback(void*)
{
    InitializeEnlightenRuntime();
}

void CleanupRuntimeCallback(void*)
{
    CleanupEnlightenRuntime();
}

// Constructed during static initialisation, so both callbacks are registered before the engine
// runs its initialisation list.
const InitCleanupRegistration g_EnlightenRuntimeRegistration(&InitializeRuntimeCallback, &CleanupRuntimeCallback, 0);

const GISettings& SettingsOrDefaults()
{
    // The static default outlives the call, so the returned reference stays valid even with no
    // lightmap settings loaded.
    static const GISettings kDefaults;
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? settings->GetGISettings() : kDefaults;
}

const EnlightenSceneMapping* SceneMapping()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? &settings->GetEnlightenSceneMapping() : nullptr;
}

LightProbes* SceneLightProbes()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr && settings->HasLightProbes() ? settings->GetLightProbes() : nullptr;
}

bool RealtimeLightmapsOn()
{
    return SettingsOrDefaults().m_EnableRealtimeLightmaps != 0;
}

// The resolution every system and probe set must have been baked for.
constexpr int32_t kEnvironmentResolution = 8;
}

EnlightenRuntimeManager* GetEnlightenRuntimeManagerPtr()
{
    return g_Runtime;
}

bool IsEnlightenRuntimeManagerCreated()
{
    return g_Runtime != nullptr;
}

void RequireEnlightenRuntime() {}

// Order matters: the kit's allocator is installed before anything can allocate through it, and the
// scene manager exists before the runtime, whose constructor registers with it. A second call with
// a live runtime does nothing.
void InitializeEnlightenRuntime()
{
    if (g_Runtime != nullptr)
        return;
    if (void* memory = NewWithLabel(sizeof(Geo::AnsiAllocator), kMemGI, true, 16, "", __LINE__))
    {
        g_KitAllocator = new (memory) Geo::AnsiAllocator();
        Geo::SetMemoryAllocator(g_KitAllocator);
    }
    GISceneManager::Create();
    if (!IsGISceneManagerCreated())
        return;
    if (void* memory = NewWithLabel(sizeof(EnlightenRuntimeManager), kMemGI, true, 16, "", __LINE__))
    {
        g_Runtime = new (memory) EnlightenRuntimeManager();
        SetIEnlighten(g_Runtime);
    }
}

void CleanupEnlightenRuntime()
{
    if (g_Runtime != nullptr)
    {
        // The interface is withdrawn only if it still points at this runtime, so another
        // implementation registered since then is left in place.
        if (GetIEnlighten() == g_Runtime)
            SetIEnlighten(nullptr);
        // The global is emptied before the destructor runs, so code reached from the destructor
        // sees no runtime instead of a half-destroyed one. The object came from placement new,
        // hence the explicit destructor call and the free under the same label.
        EnlightenRuntimeManager* runtime = g_Runtime;
        g_Runtime = nullptr;
        runtime->~EnlightenRuntimeManager();
        FreeWithLabel(runtime, kMemGI);
    }
    // The scene manager goes after the runtime, because the runtime's destructor still unregisters
    // from it. The allocator goes last, so kit memory released by the steps above still has its
    // hook.
    GISceneManager::Destroy();
    if (g_KitAllocator != nullptr)
    {
        Geo::SetMemoryAllocator(nullptr);
        g_KitAllocator->~AnsiAllocator();
        FreeWithLabel(g_KitAllocator, kMemGI);
        g_KitAllocator = nullptr;
    }
}

// m_Atlases takes a reference to m_Repository, so the repository must stay declared before it in
// the class: members are built in declaration order and destroyed in reverse.
EnlightenRuntimeManager::EnlightenRuntimeManager() : m_Atlases(m_Repository), m_SHOutput(kMemGI)
{
    if (GISceneManager* scene = GetGISceneManagerPtr())
        scene->AddClient(this);
    m_ProcessorCount = GetProcessorCount();
}

EnlightenRuntimeManager::~EnlightenRuntimeManager()
{
    if (GISceneManager* scene = GetGISceneManagerPtr())
        scene->RemoveClient(this);
    if (m_UpdateManager != nullptr)
    {
        m_UpdateManager->Release();
        m_UpdateManager = nullptr;
    }
    FreeWithLabel(m_EnvironmentBuffer, kMemGI);
    m_EnvironmentBuffer = nullptr;
    // The light probes may point at m_SHRecord, which is a member of this object. The pointer is
    // cleared here, and only when it is ours, or it would dangle after destruction.
    if (LightProbes* probes = SceneLightProbes())
        if (probes->GetRealtimeProbeData() == &m_SHRecord)
            probes->SetRealtimeProbeData(nullptr);
    m_Atlases.ReleaseAll();
}

uint32_t EnlightenRuntimeManager::GetUpdateFlags() const
{
    // Without lightmap settings there is no scene data to keep in step.
    if (GetLightmapSettingsPtr() == nullptr || !RealtimeLightmapsOn())
        return 0;
    // The two values differ only in the bit worth 4, which is set while the world is not playing.
    return IsWorldPlaying() ? 120u : 124u;
}

// With baked lightmaps off the mask is 7, whatever the real-time setting says. With them on it is
// 4 if real-time lightmaps are on too, otherwise 0.
uint32_t EnlightenRuntimeManager::GetLightmappingMask() const
{
    const GISettings& settings = SettingsOrDefaults();
    if (!settings.m_EnableBakedLightmaps)
        return 7;
    return settings.m_EnableRealtimeLightmaps ? 4 : 0;
}

// The environment counts for this runtime when baked lightmaps are off, or when real-time
// lightmaps are on and the lighting mode is 0. For example, mode 1 with both kinds on gives the
// default hash, while mode 0 gives the base class's hash.
Hash128 EnlightenRuntimeManager::GetEnvironmentHash() const
{
    const GISettings& settings = SettingsOrDefaults();
    if ((settings.m_EnvironmentLightingMode == 0 && settings.m_EnableRealtimeLightmaps) ||
        !settings.m_EnableBakedLightmaps)
        return GISceneManagerClient::GetEnvironmentHash();
    return Hash128();
}

void EnlightenRuntimeManager::ReleaseAlbedoBuffers()
{
    GISceneManagerClient::ReleaseAlbedoBuffers();
    m_Repository.FreeAllAlbedoBuffers();
}

// An unknown guid gives a default hash, so callers can pass the result straight to a repository
// lookup.
Hash128 EnlightenRuntimeManager::GetDataHash(const Hash128& guid) const
{
    auto found = m_DataHashes.find(guid);
    return found != m_DataHashes.end() ? found->second : Hash128();
}

void EnlightenRuntimeManager::ClearKitRecords()
{
    m_DataHashes.clear();
    m_Systems.clear();
    m_ProbeSets.clear();
    m_PresentSystems.Clear();
    m_PresentProbeSets.Clear();
}

// Replaces any existing manager: pending commands are flushed and the shutdown step run before its
// release. The records are then emptied, so the next repair pass finds nothing present and adds
// the scene's systems and probe sets to the new manager.
bool EnlightenRuntimeManager::CreateUpdateManager()
{
    if (m_UpdateManager != nullptr)
    {
        m_UpdateManager->FlushCommands();
        m_UpdateManager->ShutdownStep();
        m_UpdateManager->Release();
        m_UpdateManager = nullptr;
    }
    ClearKitRecords();
    // The scene manager hands every light and the environment over again.
    m_LightSet.Clear();
    // With the stored hash reset, the current environment no longer matches what was last applied.
    m_EnvironmentHash.Reset();
    m_WorkerThreadCount = CalculateGIWorkerThreadCount(m_ProcessorCount);
    HLRTThreadGroup* group = HLRTThreadGroup::Create(m_WorkerThreadCount);
    m_UpdateManager = HLRTManager::Create(MakeGIUpdateManagerProperties(&m_TextureAllocator, group));
    if (m_UpdateManager == nullptr)
        return false;
    m_UpdateManager->SetAtlasTextures(&m_Atlases);
    // Its thread starts the workers first: waited for, so that the kit is
    // running (and has said so on the console) when the frame goes on.
    m_UpdateManager->StartUpdateThread();
    m_UpdateManager->FlushCommands();
    // Forced, because m_WorkerProperties may already equal the settings from the previous manager
    // while the new one has received nothing.
    return PushWorkerProperties(true);
}

HLRTManager* EnlightenRuntimeManager::GetUpdateManager()
{
    if (m_UpdateManager == nullptr)
        CreateUpdateManager();
    return m_UpdateManager;
}

// Sends the three scales and thresholds only when one differs from the last values stored, when
// flag 5 is set, or when forced. Flag 5 is cleared here, so it causes a single push. A successful
// push also resets the update counters to -1.
bool EnlightenRuntimeManager::PushWorkerProperties(bool force)
{
    const GISettings& settings = SettingsOrDefaults();
    const float bounce = settings.m_BounceScale, indirect = settings.m_IndirectOutputScale,
                temporal = settings.m_TemporalCoherenceThreshold;
    Enlighten::UpdateManagerWorkerProperties& p = m_WorkerProperties;
    if (!force && bounce == p.m_BounceScale && !p.m_Flags[5] && indirect == p.m_IndirectOutputScale &&
        temporal == p.m_TemporalCoherenceThreshold)
        return true;
    p.m_SixthSetting = 0.2f;
    p.m_Flags[5] = false;
    p.m_Flags[0] = false;
    p.m_BounceScale = bounce;
    p.m_IndirectOutputScale = indirect;
    p.m_TemporalCoherenceThreshold = temporal;
    // When called from CreateUpdateManager the pointer is already set, so this returns it and does
    // not recurse.
    HLRTManager* manager = GetUpdateManager();
    if (manager == nullptr || !manager->SetWorkerProperties(p))
        return false;
    manager->SetUpdateCounters(-1);
    return true;
}

void EnlightenRuntimeManager::Update()
{
    if (m_UpdateManager == nullptr && !CreateUpdateManager())
        return;
    if (m_UpdateManager == nullptr)
        return;
    // The lightmap settings' CPU share changed the worker count.
    if (m_WorkerThreadCount != CalculateGIWorkerThreadCount(m_ProcessorCount) && !CreateUpdateManager())
        return;
    HLRTManager* manager = GetUpdateManager();
    if (manager == nullptr)
        return;
    RepairSystems();
    if (LightProbes* probes = SceneLightProbes())
        RepairProbeSets(*probes);
    // The queue is taken over before the loop, so a request made while rasterising waits for the
    // next frame. The clear is needed because a moved-from vector has no guaranteed content.
    const std::vector<Hash128> requests = std::move(m_AlbedoRequests);
    m_AlbedoRequests.clear();
    for (const Hash128& guid : requests)
        RasteriseSystemAlbedo(guid);
    if (!PushWorkerProperties(false))
        ORVEX_LOG_ERROR("EnlightenRuntimeManager: Failed to set worker properties.\n");
    // Taken after the rasterising loop, which appends to this list: a system requested before this
    // frame is therefore rasterised and sent within it.
    const std::vector<Hash128> ready = std::move(m_AlbedoReady);
    m_AlbedoReady.clear();
    for (const Hash128& guid : ready)
        SendSystemAlbedo(guid);
    manager->Update();
    // Uploading follows the kit's update so that its finished output is picked up; sets that
    // nothing refers to are released only afterwards.
    m_Atlases.UploadChanged();
    m_Atlases.ReleaseUnreferencedSets();
}

// Removals run before additions, so a light listed in both is taken out and put back with its new
// values. The light set records each added light even when its object is not loaded or cannot be
// converted; the kit gets only converted ones.
void EnlightenRuntimeManager::ApplyLightChanges(const GILightChanges& changes)
{
    HLRTManager* manager = GetUpdateManager();
    bool changed = false;
    for (const GILightRecord& record : changes.removed)
    {
        if (manager != nullptr)
            manager->RemoveLight(ToGeoGuid(record.key));
        m_LightSet.Erase(record.key);
        changed = true;
    }
    for (const GILightRecord& record : changes.added)
    {
        m_LightSet.Append(record);
        m_LightSet.MarkChanged();
        const Light* light = dynamic_cast<const Light*>(FindLoadedObject(record.instanceID));
        Enlighten::InputLight input;
        if (light != nullptr && manager != nullptr && ConvertLightToInputLight(*light, input))
        {
            manager->SetLight(ToGeoGuid(record.key), input);
            changed = true;
        }
    }
    if (changed && manager != nullptr)
        manager->SetUpdateCounters(-1);
}

void EnlightenRuntimeManager::ApplyEnvironment(const Hash128& hash)
{
    HLRTManager* manager = GetUpdateManager();
    if (manager != nullptr)
    {
        const Geo::GeoGuid environment = ToGeoGuid(m_EnvironmentGuid);
        if (hash.IsValid())
        {
            // The buffer takes 96 bytes per squared unit of resolution: at 8 that is 96 * 8 * 8 =
            // 6144 bytes, or 1536 floats. It is reallocated only when this size changes. The
            // stored size stays 0 after a failed allocation, so the next call tries again.
            const uint32_t size = uint32_t(96 * m_EnvironmentResolution * m_EnvironmentResolution);
            if (size != m_EnvironmentBufferSize)
            {
                FreeWithLabel(m_EnvironmentBuffer, kMemGI);
                m_EnvironmentBufferSize = 0;
                m_EnvironmentBuffer = static_cast<float*>(NewWithLabel(size, kMemGI, true, 16, "", __LINE__));
                if (m_EnvironmentBuffer != nullptr)
                    m_EnvironmentBufferSize = size;
            }
            // Without a buffer or a successful capture, the kit is only told that the environment
            // changed, and no new values are sent.
            if (m_EnvironmentBuffer != nullptr && CaptureEnvironmentCube(m_EnvironmentResolution, m_EnvironmentBuffer))
                manager->SetEnvironment(environment, m_EnvironmentResolution, m_EnvironmentBuffer);
            else
                manager->EnvironmentChanged(environment);
            manager->MarkEverythingForUpdate();
            manager->SetUpdateCounters(-1);
        }
        else
        {
            manager->EnvironmentChanged(environment);
            manager->MarkEverythingForUpdate();
        }
    }
    // The base class gets the hash in every case, even without a manager.
    GISceneManagerClient::ApplyEnvironment(hash);
}

// Empties the kit and the guid maps but leaves m_PresentProbeSets filled, since the loop walks it.
// Reset clears that set later through ClearKitRecords.
void EnlightenRuntimeManager::RemoveAllProbeSetsFromKit()
{
    if (m_UpdateManager == nullptr)
        return;
    for (const GIKeyGuidRecord& record : m_PresentProbeSets)
    {
        m_UpdateManager->RemoveProbeSet(ToGeoGuid(record.guid));
        m_DataHashes.erase(record.guid);
        m_ProbeSets.erase(record.guid);
    }
    m_UpdateManager->FlushCommands();
}

// The caller must ensure that the update manager exists. The removal is flushed before the records
// go, so the kit has processed it by then.
void EnlightenRuntimeManager::RemoveSystemFromKit(const Hash128& guid)
{
    m_UpdateManager->RemoveSystem(ToGeoGuid(guid));
    m_UpdateManager->FlushCommands();
    m_DataHashes.erase(guid);
    m_Systems.erase(guid);
}

// Empties the runtime but keeps the update manager alive for the next scene. Removals are posted
// and flushed, and the cleanup step run, before the repository is cleared, because the kit reads
// the repository's data directly.
void EnlightenRuntimeManager::Reset()
{
    GISceneManagerClient::Reset();
    m_AlbedoRequests.clear();
    m_AlbedoReady.clear();
    if (m_UpdateManager != nullptr)
    {
        for (const GIKeyGuidRecord& record : m_PresentSystems)
            m_UpdateManager->RemoveSystem(ToGeoGuid(record.guid));
        RemoveAllProbeSetsFromKit();
        m_UpdateManager->FlushCommands();
        m_UpdateManager->CleanupStep();
    }
    // The kit has let go of everything: the data it read can go.
    m_Repository.ClearAll();
    m_WorkerProperties = Enlighten::UpdateManagerWorkerProperties();
    m_Atlases.ReleaseAll();
    m_EnvironmentResolution = kEnvironmentResolution;
    FreeWithLabel(m_EnvironmentBuffer, kMemGI);
    m_EnvironmentBuffer = nullptr;
    m_EnvironmentBufferSize = 0;
    m_EnvironmentGuid = Hash128(~uint64_t(0), ~uint64_t(0));
    ClearKitRecords();
}

bool EnlightenRuntimeManager::RasteriseSystemAlbedo(const Hash128& systemGuid)
{
    const GISettings& settings = SettingsOrDefaults();
    if (!RenderSystemAlbedoAndEmission(systemGuid, settings.m_EnableRealtimeLightmaps != 0,
                                       !settings.m_EnableBakedLightmaps))
        return false;
    m_AlbedoReady.push_back(systemGuid);
    return true;
}

// m_DataHashes translates the system's guid into the hash that the repository is keyed by. A
// system without loaded data gives false and nothing is posted.
bool EnlightenRuntimeManager::SendSystemAlbedo(const Hash128& systemGuid)
{
    RadiosityData* data = m_Repository.FindSystem(GetDataHash(systemGuid));
    if (data == nullptr || m_UpdateManager == nullptr)
        return false;
    PostSystemAlbedo(*m_UpdateManager, systemGuid, data->GetAlbedoBuffer(), data->GetEmissiveBuffer());
    return true;
}

bool EnlightenRuntimeManager::RefreshAllAlbedo()
{
    bool all = true;
    std::vector<Hash128> guids;
    for (const auto& entry : m_Systems)
        guids.push_back(entry.first);
    // The call stands before "&& all" so that every system is still rasterised after one has
    // failed; the result is true only if all succeeded, or if there were none.
    for (const Hash128& guid : guids)
        all = RasteriseSystemAlbedo(guid) && all;
    return all;
}

Texture2D* EnlightenRuntimeManager::GetSystemTexture(const Hash128& radiosityHash, int i) const
{
    // LowerBound gives the first record whose key is not less than the hash, which may belong to
    // another system, so the key is compared as well. The record's guid then leads to the kit's
    // system, and the cast picks out those that have an atlas.
    const GIKeyGuidRecord* record = m_PresentSystems.LowerBound(radiosityHash);
    if (record == m_PresentSystems.end() || !(record->key == radiosityHash))
        return nullptr;
    auto system = m_Systems.find(record->guid);
    if (system == m_Systems.end())
        return nullptr;
    const AtlasedSystem* atlased = dynamic_cast<const AtlasedSystem*>(system->second);
    return atlased != nullptr ? GIAtlasTextures::GetSetTexture(atlased->GetAtlasSet(), i) : nullptr;
}

void EnlightenRuntimeManager::PublishRealtimeLightmaps()
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return;
    // The atlases call back with a radiosity hash, which is resolved to a set by the same two
    // lookups as in GetSystemTexture; null means that no such system is present.
    m_Atlases.PublishRealtimeLightmaps(*settings, [this](const Hash128& radiosityHash) -> const GIAtlasTextureSet* {
        const GIKeyGuidRecord* record = m_PresentSystems.LowerBound(radiosityHash);
        if (record == m_PresentSystems.end() || !(record->key == radiosityHash))
            return nullptr;
        auto system = m_Systems.find(record->guid);
        const AtlasedSystem* atlased =
            system != m_Systems.end() ? dynamic_cast<const AtlasedSystem*>(system->second) : nullptr;
        return atlased != nullptr ? atlased->GetAtlasSet() : nullptr;
    });
}

bool EnlightenRuntimeManager::UpdateRendererEmission(Renderer& renderer, const ColorRGBAf& colour)
{
    const EnlightenSceneMapping* mapping = SceneMapping();
    const EnlightenRendererInformation* info =
        mapping != nullptr ? mapping->FindRenderer(renderer.GetInstanceID()) : nullptr;
    // The mapping's stored index is outside data: checked before use.
    if (info == nullptr || info->systemId < 0 || size_t(info->systemId) >= mapping->m_Systems.size())
        return false;
    const EnlightenSystemInformation& system = mapping->m_Systems[size_t(info->systemId)];
    if (!UpdateMaterialEmission(info->instanceHash, m_Repository.FindSystem(system.radiositySystemHash), colour))
        return false;
    // The emissive bytes are already written, so the system skips rasterising and goes straight to
    // the ready list. The data was found by the radiosity hash, but the queue holds input hashes,
    // which SendSystemAlbedo translates back.
    m_AlbedoReady.push_back(system.inputSystemHash);
    return true;
}

// A material change can alter albedo as well as emission, so the whole system is queued for
// rasterising, not just for sending.
bool EnlightenRuntimeManager::UpdateRendererMaterials(InstanceID renderer)
{
    const EnlightenSceneMapping* mapping = SceneMapping();
    if (mapping == nullptr || mapping->FindRenderer(renderer) == nullptr)
        return false;
    m_AlbedoRequests.push_back(mapping->GetInputSystemHashOfRenderer(renderer));
    return true;
}

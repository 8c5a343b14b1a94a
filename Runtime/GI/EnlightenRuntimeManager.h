#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "Platform/Enlighten/EnlightenUpdateManager.h"
#include "Runtime/GI/GIAtlasTextures.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GIGpuTextures.h"
#include "Runtime/GI/GIKeySet.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Utilities/dynamic_array.h"

class HLRTManager;
class LightProbes;
class Renderer;

// The engine's real-time GI runtime: the GI scene manager's only client and
// the only owner of the kit's update manager. It keeps the kit's systems
// and probe sets equal to the loaded scene's precomputed data, hands the
// kit the scene's lights, environment and the systems' albedo, runs one kit
// update a frame, uploads the atlas textures the kit wrote and publishes
// them to the lightmap settings; probe output goes straight into the
// records the light probes read. Main thread; the kit's objects are touched
// only through the update manager and posted commands.
class EnlightenRuntimeManager : public GISceneManagerClient, public IEnlighten
{
public:
    // Registers with the GI scene manager (which must exist).
    EnlightenRuntimeManager();
    ~EnlightenRuntimeManager() override;

    // The scene manager's client operations.
    int GetPriority() const override { return 3; }
    uint32_t GetUpdateFlags() const override;
    void OnGlobalCallback16() override { RefreshAllAlbedo(); }
    void OnGlobalCallback17() override { RefreshAllAlbedo(); }
    void OnSceneLoaded(const char* scenePath) override;
    int SpareHook1() override { return 1; }
    void SpareHook2() override {}
    int SpareHook3() override { return 0; }
    void ApplyLightChanges(const GILightChanges& changes) override;
    void ApplyEnvironment(const Hash128& hash) override;
    uint32_t GetLightmappingMask() const override;
    void Update() override;
    void Reset() override;
    int SpareHook12() override { return 1; }
    void ReleaseAlbedoBuffers() override;
    Hash128 GetEnvironmentHash() const override;

    // A renderer's animated emission into its system's emissive bytes (sent
    // with the next frame's albedo); false when the mapping does not list it.
    bool UpdateRendererEmission(Renderer& renderer, const ColorRGBAf& colour) override;
    // The renderer's system rasterised again next frame.
    bool UpdateRendererMaterials(InstanceID renderer) override;

    // True when a manager exists afterwards (an earlier one's content and
    // the records of it are thrown away; loaded data and atlases stay).
    bool CreateUpdateManager();
    // Made first when missing; null when that fails.
    HLRTManager* GetUpdateManager();
    HLRTManager* GetExistingUpdateManager() const { return m_UpdateManager; }
    bool PushWorkerProperties(bool force);
    bool RasteriseSystemAlbedo(const Hash128& systemGuid);
    bool SendSystemAlbedo(const Hash128& systemGuid);
    bool RefreshAllAlbedo();
    void PublishRealtimeLightmaps();
    // Texture i (0 to 2) of the atlas of the system present under the
    // radiosity hash, or null.
    Texture2D* GetSystemTexture(const Hash128& radiosityHash, int i) const;

    // Make the kit's systems and probe sets (present: the runtime's own
    // records) equal to the desired data hashes; the change count (0 when
    // the set hashes match).
    int RepairSystemState(GIKeySet<GIKeyGuidRecord>& present, const GIKeySet<GIKeyRecord>& desired);
    int RepairProbeSetState(GIKeySet<GIKeyGuidRecord>& present, const GIKeySet<GIKeyRecord>& desired,
                            LightProbes& lightProbes);

    RadiosityDataRepository& GetRepository() { return m_Repository; }
    GIAtlasTextures& GetAtlasTextures() { return m_Atlases; }
    const GIKeySet<GIKeyGuidRecord>& GetPresentSystems() const { return m_PresentSystems; }
    const GIKeySet<GIKeyGuidRecord>& GetPresentProbeSets() const { return m_PresentProbeSets; }
    const Enlighten::UpdateManagerWorkerProperties& GetWorkerProperties() const { return m_WorkerProperties; }
    int32_t GetWorkerThreadCount() const { return m_WorkerThreadCount; }
    int32_t GetEnvironmentResolution() const { return m_EnvironmentResolution; }
    const float* GetEnvironmentBuffer() const { return m_EnvironmentBuffer; }
    uint32_t GetEnvironmentBufferSize() const { return m_EnvironmentBufferSize; }
    const Hash128& GetEnvironmentGuid() const { return m_EnvironmentGuid; }
    const dynamic_array<float>& GetSHOutput() const { return m_SHOutput; }
    const std::vector<Hash128>& GetAlbedoRequests() const { return m_AlbedoRequests; }
    const std::vector<Hash128>& GetAlbedoReady() const { return m_AlbedoReady; }
    Hash128 GetDataHash(const Hash128& guid) const;

    // Floats per probe of the SH output.
    enum { kSHOutputFloatsPerProbe = 12 };

private:
    void ClearKitRecords();
    void RemoveAllProbeSetsFromKit();
    void RemoveSystemFromKit(const Hash128& guid);
    bool ApplySystemChanges(const std::vector<Hash128>& added, const std::vector<GIKeyGuidRecord>& removed);
    bool ApplyProbeSetChanges(const std::vector<Hash128>& added, const std::vector<GIKeyGuidRecord>& removed,
                              LightProbes& lightProbes);
    void RepairSystems();
    void RepairProbeSets(LightProbes& lightProbes);
    void AttachSHOutput(LightProbes& lightProbes);

    std::vector<Hash128> m_AlbedoRequests;
    std::vector<Hash128> m_AlbedoReady;
    RadiosityDataRepository m_Repository;
    int32_t m_WorkerThreadCount = 1;
    HLRTManager* m_UpdateManager = nullptr;
    Enlighten::UpdateManagerWorkerProperties m_WorkerProperties;
    OrvexGPUTextureAllocator m_TextureAllocator;
    std::map<Hash128, Hash128> m_DataHashes;
    std::map<Hash128, Enlighten::BaseSystem*> m_Systems;
    GIAtlasTextures m_Atlases;
    std::map<Hash128, Enlighten::BaseProbeSet*> m_ProbeSets;
    dynamic_array<float> m_SHOutput;
    RealtimeProbeData m_SHRecord;
    GIKeySet<GIKeyGuidRecord> m_PresentSystems;
    GIKeySet<GIKeyGuidRecord> m_PresentProbeSets;
    int32_t m_EnvironmentResolution = 8;
    float* m_EnvironmentBuffer = nullptr;
    uint32_t m_EnvironmentBufferSize = 0;
    Hash128 m_EnvironmentGuid = Hash128(0, 8);
    int32_t m_ProcessorCount = 1;
};

// The runtime between the engine's initialisation and clean-up, or null.
EnlightenRuntimeManager* GetEnlightenRuntimeManagerPtr();
bool IsEnlightenRuntimeManagerCreated();
// What the initialisation registration runs (tests drive them too): the
// kit's memory hook, the scene manager and the runtime, its interface
// registered; the clean-up undoes them in reverse.
void InitializeEnlightenRuntime();
void CleanupEnlightenRuntime();
// Does nothing: the player calls it so that a static link keeps the
// runtime's start-up registration.
void RequireEnlightenRuntime();
